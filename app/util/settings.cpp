#include "util/settings.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

namespace vx {
namespace {

const QString kPairing = QStringLiteral("pairing-url");
const QString kObjectStore = QStringLiteral("object-store-url");
const QString kDownload = QStringLiteral("download-url");
const QString kCaFile = QStringLiteral("ca-file");

std::optional<QUrl> httpsAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    if (!url.query().isEmpty() || !url.fragment().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
    return url;
}

} // namespace

Settings Settings::defaults()
{
    Settings s;
    s.pairingUrl = QUrl(QStringLiteral(VX_DEFAULT_PAIRING_URL));
    s.objectStoreUrl = QUrl(QStringLiteral(VX_DEFAULT_OBJECT_STORE_URL));
    s.downloadUrl = QStringLiteral(VX_DEFAULT_DOWNLOAD_URL);
    return s;
}

Settings& settings()
{
    static Settings current = Settings::defaults();
    return current;
}

void addSettingsOptions(QCommandLineParser& parser)
{
    parser.addOption({kPairing, QStringLiteral("Base address of the pairing service (https)."), QStringLiteral("url")});
    parser.addOption(
        {kObjectStore, QStringLiteral("Base address of the object store for files (https)."), QStringLiteral("url")});
    parser.addOption({kDownload, QStringLiteral("Address of the download page for updates."), QStringLiteral("url")});
    parser.addOption({kCaFile,
                      QStringLiteral("PEM file with an extra certificate authority trusted for the pairing service."),
                      QStringLiteral("file")});
}

std::optional<Settings> settingsFromCommandLine(const QCommandLineParser& parser, QString& error)
{
    Settings s = Settings::defaults();
    if (parser.isSet(kPairing)) {
        const QString value = parser.value(kPairing);
        const auto url = httpsAddress(value);
        if (!url) {
            error = QStringLiteral("--pairing-url: \"%1\" is not an https address such as https://pair.example.org")
                        .arg(value);
            return std::nullopt;
        }
        s.pairingUrl = *url;
    }
    if (parser.isSet(kObjectStore)) {
        const QString value = parser.value(kObjectStore);
        auto url = httpsAddress(value);
        if (!url) {
            error =
                QStringLiteral("--object-store-url: \"%1\" is not an https address such as https://files.example.org/")
                    .arg(value);
            return std::nullopt;
        }
        if (!url->path().endsWith(QLatin1Char('/'))) url->setPath(url->path() + QLatin1Char('/'));
        s.objectStoreUrl = *url;
    }
    if (parser.isSet(kDownload)) {
        const QString value = parser.value(kDownload).trimmed();
        const QString withScheme = value.contains(QLatin1String("http")) ? value : QStringLiteral("https://") + value;
        const QUrl url(withScheme, QUrl::StrictMode);
        if (value.isEmpty() || !url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
            error = QStringLiteral("--download-url: \"%1\" is not a web address").arg(value);
            return std::nullopt;
        }
        s.downloadUrl = value;
    }
    if (parser.isSet(kCaFile)) {
        const QString path = parser.value(kCaFile);
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("--ca-file: cannot read \"%1\"").arg(path);
            return std::nullopt;
        }
        const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (certificates.isEmpty()) {
            error = QStringLiteral("--ca-file: \"%1\" holds no PEM certificate").arg(path);
            return std::nullopt;
        }
        s.caFile = QFileInfo(path).absoluteFilePath();
        s.pairingCaCertificates = certificates;
    }
    return s;
}

} // namespace vx
