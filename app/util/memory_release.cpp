#include "util/memory_release.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vx {

void releaseFreedMemorySoon()
{
#ifdef __GLIBC__
    static QPointer<QTimer> quiet;
    if (!quiet) {
        if (!QCoreApplication::instance()) return;
        quiet = new QTimer(QCoreApplication::instance());
        quiet->setSingleShot(true);
        quiet->setInterval(1000);
        QObject::connect(quiet, &QTimer::timeout, [] { malloc_trim(0); });
    }
    quiet->start(); // each call moves the release after the last one
#endif
}

} // namespace vx
