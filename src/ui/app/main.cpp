// qor: the desktop program. One instance per data folder; a second start
// hands its NZB file to the running one and ends.
//
//   qor [--data FOLDER] [NZB-FILE]

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "common/HomePathDefs.h"
#include "config/HomePath.h"
#include "shell/Engine.h"
#include "ui/FrmMain.h"
#include "ui/QtDispatcher.h"
#include "ui/Screenshots.h"
#include "ui/SingleInstance.h"
#include "ui/UiText.h"

using namespace qor;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("qor");
    QApplication::setApplicationDisplayName(ui::TFormMainQor46::kTitle);
    QApplication::setQuitOnLastWindowClosed(true);

    QCommandLineParser parser;
    parser.setApplicationDescription("Usenet binary downloader");
    parser.addHelpOption();
    QCommandLineOption dataOption("data", "The data folder for this run (else the one the locator file names).",
                                  "FOLDER");
    parser.addOption(dataOption);
    QCommandLineOption shotsOption("screenshots",
                                   "Saves a picture of every tab and tool window into FOLDER after SECONDS "
                                   "(--screenshot-delay, default 3) and ends.",
                                   "FOLDER");
    parser.addOption(shotsOption);
    QCommandLineOption delayOption("screenshot-delay", "Seconds before the pictures are taken.", "SECONDS", "3");
    parser.addOption(delayOption);
    parser.addPositionalArgument("nzb", "An NZB file to download.", "[NZB-FILE]");
    parser.process(app);

    const bool dataGiven = parser.isSet(dataOption);
    const std::string dataFolder = dataGiven ? QDir(parser.value(dataOption)).absolutePath().toStdString()
                                             : THomePath::loadLocation(locatorFilePath("qor"));
    // The running instance has another working folder: hand over a full path.
    const QStringList args = parser.positionalArguments();
    const QString nzb = args.isEmpty() ? QString() : QFileInfo(args.first()).absoluteFilePath();

    ui::TSingleInstance instance(ui::TSingleInstance::defaultSocketPath(QString::fromStdString(dataFolder)));
    if (!instance.listen()) {
        if (ui::TSingleInstance::sendToRunning(instance.socketPath(), nzb)) return 0;
        std::fprintf(stderr, "qor: another instance holds %s but does not answer\n",
                     instance.socketPath().toLocal8Bit().constData());
        return 1;
    }

    ui::applyLocaleNumberFormat();
    ui::TQtDispatcher dispatcher;
    TEngineOptions options;
    options.createMissingFiles = true;
    TEngine engine(THomePath(dataFolder, dataGiven), dispatcher, options);
    engine.loadFiles();

    int code = 0;
    {
        ui::TFormMainQor46 window(engine);
        QObject::connect(&instance, &ui::TSingleInstance::received, &window, &ui::TFormMainQor46::handOver);
        window.startUp(nzb);
        window.show();
        if (parser.isSet(shotsOption)) {
            // A fixed size: without a window manager nothing maximises.
            window.setWindowState(Qt::WindowNoState);
            window.resize(1280, 800);
            const QString folder = parser.value(shotsOption);
            QTimer::singleShot(std::max(0, parser.value(delayOption).toInt()) * 1000, &window, [&window, folder] {
                for (const QString& f : ui::saveScreenshots(window, folder)) std::printf("%s\n", f.toLocal8Bit().constData());
                std::fflush(stdout);
                window.confirmExit = false;
                window.close();
            });
        }
        code = app.exec();
    }
    try {
        engine.shutdown();
    } catch (...) {
    }
    dispatcher.close();
    return code;
}
