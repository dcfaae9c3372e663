// Qorpak: unpacks a RAR archive set. With --extract it runs without a
// window (no display needed); otherwise it opens the window.
#include <QApplication>
#include <clocale>
#include <iostream>

#include "unpacker/QorpakHeadless.h"
#include "unpacker/gui/FrmMainQorpak.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (qor::isQorpakHeadlessCall(args)) {
        std::setlocale(LC_ALL, "");
        return qor::runQorpakHeadless(args, std::cout, std::cerr);
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("qorpak");
    qor::TFormMainQorpak window;
    window.show();
    window.handleCommandLine(QApplication::arguments().mid(1));
    return app.exec();
}
