// libFuzzer target: arbitrary relay payloads through opening and packet
// processing, with and without the pairing's key (see packet_harness.h).

#include "packet_harness.h"
#include "util/log.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    // The drop lines would drown the fuzzer's own output.
    vx::setLogSink([](const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vx::fuzz::runPacketInput(data, size);
    return 0;
}
