// qor: the desktop program. One instance per data folder; a second start
// hands its NZB file to the running one and ends.
//
//   qor [--data FOLDER] [NZB-FILE]

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <algorithm>
#include <cstdio>

#include "common/HomePathDefs.h"
#include "config/HomePath.h"
#include "shell/Engine.h"
#include "ui/FrmMain.h"
#include "ui/FrmServerManager.h"
#include "ui/PCTraffic.h"
#include "ui/QtDispatcher.h"
#include "ui/FrmNewsgroupManager.h"
#include "ui/Screenshots.h"
#include "ui/SingleInstance.h"
#include "ui/UiText.h"
#ifdef QOR_WITH_QORPAK_LAUNCHER
#include "unpacker/PostProcessUnpacker.h"
#endif

using namespace qor;

namespace {

// SIGTERM and SIGINT (a logout, a kill) end the program the way "Exit" does,
// so the queues and the layout are saved: the handler only writes a byte
// that the main loop reads.
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &b, 1);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef QOR_WITH_QORPAK_LAUNCHER
    // Downloads from NZB files unpack their RAR sets like qor-cli's.
    useQorpakForPostProcessing();
#endif
    // The browser engine shares its OpenGL contexts with the window's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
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
        std::unique_ptr<QSocketNotifier> stopNotifier;
        if (::pipe2(stopPipe, O_CLOEXEC) == 0) {
            stopNotifier = std::make_unique<QSocketNotifier>(stopPipe[0], QSocketNotifier::Read);
            QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &window, [&window] {
                char b;
                [[maybe_unused]] const ssize_t n = ::read(stopPipe[0], &b, 1);
                window.confirmExit = false;
                window.close();
            });
            struct sigaction sa {};
            sa.sa_handler = onStopSignal;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGTERM, &sa, nullptr);
            sigaction(SIGINT, &sa, nullptr);
        }
        // The traffic pages follow the pool from its first worker on.
        auto* traffic = new TPageControlTraffic;
        traffic->followPool(engine.pool(), &engine.settings());
        window.setTrafficWidget(traffic);
        window.onBandwidthTick = [traffic] { traffic->updateTraffic(); };
        window.onServerSelected = [traffic](const std::string& server) { traffic->showServer(server); };
        window.serverManager = [](QWidget* parent, TEngine& e, const std::string& current) {
            return execServerManager(parent, e, current);
        };
        window.newsgroupManager = [](QWidget* parent, TEngine& e, const std::string& server) {
            return ui::execNewsgroupManager(parent, e, server, [&e] { e.resumeAll(); });
        };
        if (!dataGiven) window.locatorFile = locatorFilePath("qor");
        window.onDataFolderMoved = [&instance](const QString& folder) { instance.follow(folder); };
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
    // Jobs the shutdown let go are freed by calls still queued: they touch
    // the pool, so they run now, while the engine is there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    dispatcher.close();
    return code;
}
