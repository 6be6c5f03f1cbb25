#include "util/startup_trace.h"

#include <QElapsedTimer>
#include <QtGlobal>
#include <cstdio>

namespace vx {

void startupMark(const char* what)
{
    static const bool enabled = qEnvironmentVariableIsSet("VX_STARTUP_TRACE");
    if (!enabled) return;
    static QElapsedTimer since;
    if (!since.isValid()) since.start();
    std::fprintf(stderr, "startup %7.1f %s\n", static_cast<double>(since.nsecsElapsed()) / 1e6, what);
}

} // namespace vx
