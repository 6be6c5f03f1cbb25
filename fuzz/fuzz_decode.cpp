// libFuzzer target: arbitrary relay payloads through opening and packet
// processing only, with and without the pairing's key (see packet_harness.h).
// No widget is made, so each input costs what decoding and the store cost and
// the fuzzer reaches far more inputs than fuzz_packet, which also lays out
// and paints the bubbles. Its inputs have fuzz_packet's layout, and it reads
// fuzz_packet's kept inputs as seeds too.

#include "packet_harness.h"
#include "util/log.h"
#include "util/settings.h"

#include <QGuiApplication>
#include <google/protobuf/stubs/logging.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A GUI application, without widgets: what the processor reaches may ask
    // for the window or make pictures. Never destroyed, as in fuzz_packet: the
    // fuzzer ends the process through exit().
    static auto* app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
    vx::setLogSink([](const QString&) {});
    // Nor the parser's complaints about invalid UTF-8, one per input.
    google::protobuf::SetLogHandler(nullptr);
    vx::settings().objectStoreUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vx::fuzz::runPacketInput(data, size);
    return 0;
}
