// Vantyx: owns the process and the main window; everything else lives in App.

#include "main_window.h"
#include "master_controller.h"
#include "util/settings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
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
        MainWindow window;
        rc = app.exec();
        vx::MasterController::destroyInstance();
    }
    return rc;
}
