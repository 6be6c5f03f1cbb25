#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <optional>

class QCommandLineParser;

namespace vx {

// The three service addresses and the extra trust anchor of the pairing
// service. Built-in defaults come from the build; the host may override them
// from its command line before App starts.
struct Settings {
    QUrl pairingUrl;
    QUrl objectStoreUrl; // always ends with "/"
    QString downloadUrl; // opened with "https://" in front when it has no "http"
    QString caFile;      // empty when none was given
    QList<QSslCertificate> pairingCaCertificates;

    static Settings defaults();
};

// The settings in force.
Settings& settings();

// Declares --pairing-url, --object-store-url, --download-url and --ca-file.
void addSettingsOptions(QCommandLineParser& parser);

// Reads the options over the defaults; on a malformed value returns none and
// sets `error` to a message for the user.
std::optional<Settings> settingsFromCommandLine(const QCommandLineParser& parser, QString& error);

} // namespace vx
