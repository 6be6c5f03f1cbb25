#pragma once

#include <QByteArray>
#include <QFile>

// A figure of /proc/self/status in KiB (VmRSS:, VmHWM:, ...), or 0.
inline qint64 statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}
