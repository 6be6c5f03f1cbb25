// libFuzzer target: arbitrary relay payloads through opening and packet
// processing, with and without the pairing's key (see packet_harness.h), and
// every message they leave in the registry laid out and painted as a bubble.

#include "bubble_layout.h"
#include "packet_harness.h"
#include "util/log.h"
#include "util/settings.h"

#include <QApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the fuzzer ends the process through exit(), after
    // Qt's own thread storage is gone, and the application's destructor
    // would then reach for the font cache to drop the built-in icon font.
    static auto* app = new QApplication(*argc, *argv);
    Q_UNUSED(app);
    // The drop lines would drown the fuzzer's own output.
    vx::setLogSink([](const QString&) {});
    // Bubbles of images start downloads: let them go nowhere.
    vx::settings().objectStoreUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vx::fuzz::runPacketInput(data, size, [] { vx::fuzz::layOutBubbles(); });
    return 0;
}
