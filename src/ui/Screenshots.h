#pragma once
// Pictures of the window for the documentation: one PNG per tab and tool
// window, named after it.

#include <QStringList>
#include <functional>

class QWidget;

namespace qor::ui {

class TFormMainQor46;

// Saves the pictures into folder and answers the files written.
QStringList saveScreenshots(TFormMainQor46& window, const QString& folder);
// The message, compose and extracted-files windows and the file dialogs.
void saveMessageScreenshots(TFormMainQor46& window, const std::function<void(QWidget&, const QString&)>& save);

}  // namespace qor::ui
