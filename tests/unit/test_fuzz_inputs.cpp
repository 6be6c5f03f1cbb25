// Every kept input of the fuzz targets (their seeds and each input that once
// crashed, hung or broke a rule) replayed through the same entry points under
// the normal build: fuzz/corpus/<target>/ (fuzz_decode, whose inputs have
// fuzz_packet's layout, replays both folders).

#include "../../fuzz/bubble_layout.h"
#include "../../fuzz/input_harness.h"
#include "../../fuzz/packet_harness.h"
#include "../../fuzz/text_harness.h"
#include "session/master_controller.h"
#include "test_env.h"
#include "util/settings.h"

#include <QDirIterator>
#include <QTest>
#include <functional>

using namespace vx;

using Entry = std::function<void(const uint8_t*, size_t)>;
Q_DECLARE_METATYPE(Entry)

class TestFuzzInputs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { settings().objectStoreUrl = QUrl(QStringLiteral("https://127.0.0.1:1/")); }

    void cleanupTestCase() { MasterController::destroyInstance(); }

    void keptInputs_data()
    {
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<Entry>("entry");
        QTest::newRow("decode") << QStringList{"fuzz_decode", "fuzz_packet"}
                                << Entry([](const uint8_t* d, size_t n) { fuzz::runPacketInput(d, n); });
        QTest::newRow("packet") << QStringList{"fuzz_packet"} << Entry([](const uint8_t* d, size_t n) {
            fuzz::runPacketInput(d, n, [] { fuzz::layOutBubbles(); });
        });
        // Every kept text input through all the screens, whatever its first byte.
        QTest::newRow("text") << QStringList{"fuzz_text"}
                              << Entry([](const uint8_t* d, size_t n) { fuzz::runHostileText(d, n, true); });
        QTest::newRow("pairing") << QStringList{"fuzz_pairing"} << Entry(&fuzz::runPairingAnswer);
        QTest::newRow("certificate") << QStringList{"fuzz_certificate"} << Entry(&fuzz::runCertificatePacket);
        QTest::newRow("links") << QStringList{"fuzz_links"} << Entry(&fuzz::runLinkText);
        QTest::newRow("image") << QStringList{"fuzz_image"} << Entry(&fuzz::runImageBytes);
        QTest::newRow("tus") << QStringList{"fuzz_tus"} << Entry(&fuzz::runTusHeaders);
    }

    void keptInputs()
    {
        QFETCH(QStringList, targets);
        QFETCH(Entry, entry);
        test::LogCapture log; // the drop lines of hostile packets
        int inputs = 0;
        for (const QString& target : targets) {
            QDirIterator it(QStringLiteral(VX_SOURCE_DIR "/fuzz/corpus/") + target, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray input = file.readAll();
                entry(reinterpret_cast<const uint8_t*>(input.constData()), static_cast<size_t>(input.size()));
                ++inputs;
            }
        }
        QVERIFY2(inputs > 0, qPrintable(targets.join(QStringLiteral(", ")) + QStringLiteral(" have no kept inputs")));
    }
};

QTEST_MAIN(TestFuzzInputs)
#include "test_fuzz_inputs.moc"
