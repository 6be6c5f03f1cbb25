// libFuzzer target: names, message texts, server, organisation and file names
// through every label factory, the dialogs and the screens that show them
// (see text_harness.h): none may be taken for markup, whatever the text.

#include "text_harness.h"
#include "util/log.h"
#include "util/settings.h"

#include <QApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed, as in fuzz_packet: the fuzzer ends through exit().
    static auto* app = new QApplication(*argc, *argv);
    Q_UNUSED(app);
    vx::setLogSink([](const QString&) {});
    vx::settings().objectStoreUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vx::fuzz::runHostileText(data, size);
    return 0;
}
