#pragma once

#include "util/log.h" // logId: what the log says for a value it may not name

#include <QString>
#include <QStringList>

namespace vx::test {

// Where tests write what a person should look at (screenshots).
QString outputDir();

// Collects the log while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const QStringList& lines() const { return _lines; }
    bool contains(const QString& needle) const;
    void clear() { _lines.clear(); }

private:
    QStringList _lines;
};

} // namespace vx::test
