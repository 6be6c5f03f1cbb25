#include "util/log.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <cstdio>

namespace vx {
namespace {
LogSink& sink()
{
    static LogSink current;
    return current;
}
// A secret of this run: tokens cannot be matched against guessed values, nor
// across runs.
const QByteArray& runKey()
{
    static const QByteArray key = [] {
        QByteArray bytes(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        return bytes;
    }();
    return key;
}
} // namespace

QString logId(const QString& value)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(runKey());
    hash.addData(value.toUtf8());
    const QString token = QStringLiteral("#") + QString::fromLatin1(hash.result().left(4).toHex());
    static const bool detail = qEnvironmentVariable("VX_LOG_DETAIL") == QLatin1String("1");
    return detail ? token + QStringLiteral(" (") + value + QLatin1Char(')') : token;
}

void log(const QString& line)
{
    if (auto& s = sink()) {
        s(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

LogSink setLogSink(LogSink next)
{
    LogSink previous = std::move(sink());
    sink() = std::move(next);
    return previous;
}

} // namespace vx
