// Every kept input of the fuzz targets (their seeds and each input that once
// crashed, hung or broke a rule) replayed through the same entry points under
// the normal build: fuzz/corpus/<target>/.

#include "../../fuzz/bubble_layout.h"
#include "../../fuzz/input_harness.h"
#include "../../fuzz/packet_harness.h"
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

    void cleanupTestCase()
    {
        Conversation::clear();
        MasterController::destroyInstance();
    }

    void keptInputs_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<Entry>("entry");
        QTest::newRow("packet") << "fuzz_packet" << Entry([](const uint8_t* d, size_t n) {
            fuzz::runPacketInput(d, n, [] { fuzz::layOutBubbles(); });
        });
        QTest::newRow("pairing") << "fuzz_pairing" << Entry(&fuzz::runPairingAnswer);
        QTest::newRow("certificate") << "fuzz_certificate" << Entry(&fuzz::runCertificatePacket);
        QTest::newRow("links") << "fuzz_links" << Entry(&fuzz::runLinkText);
        QTest::newRow("image") << "fuzz_image" << Entry(&fuzz::runImageBytes);
        QTest::newRow("tus") << "fuzz_tus" << Entry(&fuzz::runTusHeaders);
    }

    void keptInputs()
    {
        QFETCH(QString, target);
        QFETCH(Entry, entry);
        test::LogCapture log; // the drop lines of hostile packets
        int inputs = 0;
        QDirIterator it(QStringLiteral(VX_SOURCE_DIR "/fuzz/corpus/") + target, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray input = file.readAll();
            entry(reinterpret_cast<const uint8_t*>(input.constData()), static_cast<size_t>(input.size()));
            ++inputs;
        }
        QVERIFY2(inputs > 0, qPrintable(target + QStringLiteral(" has no kept inputs")));
    }
};

QTEST_MAIN(TestFuzzInputs)
#include "test_fuzz_inputs.moc"
