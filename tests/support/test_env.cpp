#include "test_env.h"

#include "util/log.h"

#include <QDir>

namespace vx::test {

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
