#pragma once

#include <QByteArray>
#include <QFile>

// A figure of /proc/<pid>/status in KiB (VmRSS:, VmHWM:, RssAnon:, ...), or 0.
inline qint64 processStatusKb(qint64 pid, const char* field)
{
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// A figure of /proc/self/status in KiB, or 0.
inline qint64 statusKb(const char* field)
{
    return processStatusKb(0, field);
}

#include <QMap>
#include <QString>

// Resident memory of a process (0: this one) in KiB by what it holds, from
// /proc/<pid>/smaps: "fonts" (font files mapped), "Qt libraries", "other
// libraries", "heap and anonymous" (malloc arenas, thread stacks, pixmaps),
// "other files".
inline QMap<QString, qint64> residentByKind(qint64 pid)
{
    QMap<QString, qint64> kinds;
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/smaps").arg(pid) : QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly)) return kinds;
    QString kind;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        const bool header = (line.at(0) >= '0' && line.at(0) <= '9') || (line.at(0) >= 'a' && line.at(0) <= 'f');
        if (header && line.contains('-')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            const QByteArray path = parts.size() >= 6 ? parts.mid(5).join(' ') : QByteArray();
            if (path.isEmpty() || path.startsWith('[')) {
                kind = QStringLiteral("heap and anonymous");
            } else if (path.endsWith(".ttf") || path.endsWith(".otf") || path.endsWith(".ttc") ||
                       path.contains("fontconfig")) {
                kind = QStringLiteral("fonts");
            } else if (path.contains("libQt6")) {
                kind = QStringLiteral("Qt libraries");
            } else if (path.contains(".so")) {
                kind = QStringLiteral("other libraries");
            } else {
                kind = QStringLiteral("other files");
            }
            continue;
        }
        if (line.startsWith("Rss:")) kinds[kind] += line.mid(4).trimmed().split(' ').first().toLongLong();
    }
    return kinds;
}
