// Vantyx: owns the process and the main window; everything else lives in App.

#include "main_window.h"
#include "session/master_controller.h"
#include "signal_watch.h"
#include "single_instance.h"
#include "util/data_folder.h"
#include "util/log.h"
#include "util/settings.h"
#include "util/startup_trace.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

namespace {
// For the smoke test and the start-up benchmark: report the first frame on
// stdout and optionally save it as an image.
void watchFirstFrame(MainWindow& window, const QElapsedTimer& sinceStart)
{
    const QString shot = qEnvironmentVariable("VX_FIRST_FRAME_SHOT");
    const bool report = qEnvironmentVariableIsSet("VX_REPORT_FIRST_FRAME") || !shot.isEmpty();
    if (!report) return;
    QObject::connect(&window, &MainWindow::firstFrame, &window, [&window, &sinceStart, shot] {
        if (!shot.isEmpty()) window.grab().save(shot);
        std::printf("first frame after %lld ms: \"%s\" %dx%d\n", static_cast<long long>(sinceStart.elapsed()),
                    qPrintable(window.windowTitle()), window.width(), window.height());
        std::fflush(stdout);
    });
}

// Qt's X11 connection ends the process through exit(1) when the display goes
// away, right after this warning. Decrypted files go first; then the process
// ends at once: exit() would tear libraries down under threads that still run
// (a key being made, a network lookup), which has crashed.
QtMessageHandler gPreviousMessageHandler = nullptr;

void watchForLostDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool displayLost = message.startsWith(QLatin1String("The X11 connection broke"));
    if (displayLost) vx::removeDataFoldersNow();
    if (gPreviousMessageHandler) gPreviousMessageHandler(type, context, message);
    if (displayLost) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vantyx"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VX_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantyx"));
}

struct Options {
    QCommandLineOption help;
    QCommandLineOption version;
};

Options describeOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("Vantyx Desktop: your phone's messenger on the desktop."));
    Options options{parser.addHelpOption(), parser.addVersionOption()};
    vx::addSettingsOptions(parser);
    return options;
}

// --help and --version print and end without opening a window, so they work
// where there is no display.
bool asksForTextOnly(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView arg(argv[i]);
        if (arg == "-h" || arg == "-?" || arg == "--help" || arg == "-v" || arg == "--version") return true;
    }
    return false;
}

int printTextOnly(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    nameApplication();
    QCommandLineParser parser;
    const Options options = describeOptions(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "Vantyx: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(options.help)) parser.showHelp(0);
    parser.showVersion();
}

} // namespace

int main(int argc, char* argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    vx::startupMark("main");
    if (asksForTextOnly(argc, argv)) return printTextOnly(argc, argv);
    gPreviousMessageHandler = qInstallMessageHandler(&watchForLostDisplay);
    QApplication app(argc, argv);
    vx::startupMark("application made");
    nameApplication();
    QGuiApplication::setDesktopFileName(QStringLiteral(VX_APP_ID));
    // Closing the last window ends the process, and with it the relay connection.
    QApplication::setQuitOnLastWindowClosed(true);

    QCommandLineParser parser;
    describeOptions(parser);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "Vantyx: %s\n", qPrintable(parser.errorText()));
        return 2;
    }

    // A second start only brings the running Vantyx to the front.
    SingleInstance instance(SingleInstance::nameFromEnvironment());
    if (!instance.claim()) {
        QStringList given;
        for (const QString& name : parser.optionNames())
            given << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        // Values are not repeated in the log; other arguments only counted.
        if (const qsizetype others = parser.positionalArguments().size())
            given << QStringLiteral("and %1 other argument(s)").arg(others);
        if (!given.isEmpty())
            vx::log(QStringLiteral("Vantyx is already running: ignoring the options of this start: %1")
                        .arg(given.join(QLatin1Char(' '))));
        if (!instance.askToRaise(5000)) {
            vx::log(QStringLiteral("Vantyx is already running but did not answer"));
            return 1;
        }
        vx::log(QStringLiteral("Vantyx is already running: raised its window"));
        return 0;
    }

    QString error;
    const auto settings = vx::settingsFromCommandLine(parser, error);
    if (!settings) {
        std::fprintf(stderr, "Vantyx: %s\n", qPrintable(error));
        return 2;
    }
    vx::settings() = *settings;

    int rc = 0;
    {
        SignalWatch signalWatch;
        MainWindow window;
        watchFirstFrame(window, sinceStart);
        QObject::connect(&instance, &SingleInstance::raiseRequested, &window, [&window] { raiseWindow(window); });
        rc = app.exec();
        vx::MasterController::destroyInstance();
    }
    return rc;
}
