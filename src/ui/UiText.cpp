/*
 * Sets the engine's number format from the user's locale group separator and decimal point, using
 * '.' when the locale gives no decimal point.
 */
#include "ui/UiText.h"

#include <QLocale>

namespace qor::ui {

void applyLocaleNumberFormat() {
    const QLocale locale;
    const QString decimal = locale.decimalPoint();
    setNumberFormat(NumberFormat{locale.groupSeparator().toStdString(),
                                 (decimal.isEmpty() ? QString('.') : decimal).toStdString()});
}

}  // namespace qor::ui
