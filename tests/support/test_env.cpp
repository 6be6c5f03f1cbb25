#include "test_env.h"

#include "util/log.h"
#include "util/settings.h"

#include <QDir>

namespace vx::test {

namespace {
// Screens that start pairing by themselves (the pairing screen) must not reach
// the built-in service: unless a test points the address at its own server,
// it leads to a closed port on loopback.
const bool kPairingStaysLocal = [] {
    settings().pairingUrl = QUrl(QStringLiteral("https://127.0.0.1:9"));
    return true;
}();
} // namespace

QString outputDir()
{
    QString dir = qEnvironmentVariable("VX_TEST_OUTPUT");
    if (dir.isEmpty()) dir = QStringLiteral(VX_BINARY_DIR "/test-output");
    QDir().mkpath(dir);
    return dir;
}

LogCapture::LogCapture()
{
    setLogSink([this](const QString& line) { _lines << line; });
}

LogCapture::~LogCapture()
{
    setLogSink({});
}

bool LogCapture::contains(const QString& needle) const
{
    for (const QString& line : _lines) {
        if (line.contains(needle)) return true;
    }
    return false;
}

} // namespace vx::test
