#include "util/log.h"

#include <cstdio>

namespace vx {
namespace {
LogSink& sink()
{
    static LogSink current;
    return current;
}
} // namespace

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
