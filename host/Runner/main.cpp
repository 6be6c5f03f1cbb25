// Vantyx: owns the process and the main window; everything else lives in App.

#include "main_window.h"
#include "session/master_controller.h"
#include "signal_watch.h"
#include "util/settings.h"
#include "util/startup_trace.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <cstdio>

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
} // namespace

int main(int argc, char* argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    vx::startupMark("main");
    QApplication app(argc, argv);
    vx::startupMark("application made");
    QApplication::setApplicationName(QStringLiteral("Vantyx"));
    QApplication::setApplicationVersion(QStringLiteral(VX_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Vantyx"));
    // Closing the last window ends the process, and with it the relay connection.
    QApplication::setQuitOnLastWindowClosed(true);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Vantyx Desktop: your phone's messenger on the desktop."));
    const auto helpOption = parser.addHelpOption();
    const auto versionOption = parser.addVersionOption();
    vx::addSettingsOptions(parser);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "Vantyx: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(helpOption)) parser.showHelp(0);
    if (parser.isSet(versionOption)) parser.showVersion();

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
        rc = app.exec();
        vx::MasterController::destroyInstance();
    }
    return rc;
}
