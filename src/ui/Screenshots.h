#pragma once
// Pictures of the window for the documentation: one PNG per tab and tool
// window, named after it.

#include <QStringList>

namespace qor::ui {

class TFormMainQor46;

// Saves the pictures into folder and answers the files written.
QStringList saveScreenshots(TFormMainQor46& window, const QString& folder);

}  // namespace qor::ui
