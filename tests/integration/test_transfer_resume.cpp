// Transfers whose link to the object store breaks half-way, against the
// sandbox through its conditions relay (the link's bandwidth is limited so that
// "half-way" can be caught). The link either goes down (connections closed,
// connects refused) or silent (nothing passes, connects hang: only the stall
// guard notices). An upload goes on from the offset the store reports, on the
// same upload; a download asks for the rest with a range request. Both say
// "waiting for connection" meanwhile, and both can be given up, leaving
// nothing behind. Periods are shortened; the link's outage is real.

#include "fake_platform.h"
#include "file/file_download.h"
#include "file/file_transfer_limits.h"
#include "file/file_upload.h"
#include "file/file_upload_helpers.h"
#include "file/file_upload_tus.h"
#include "models/conversation.h"
#include "models/file_data.h"
#include "models/message.h"
#include "sandbox.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "transfer_fixture.h"
#include "transfer_tls.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/media/file_upload_picking.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "ui/widgets/modal_dialog.h"
#include "util/data_folder.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>

using namespace vx;
using test::BubbleWindow;
using test::enciphered;
using test::randomBytes;
using test::sha256;
using test::slug;

namespace {

constexpr qint64 kMiB = 1024LL * 1024;
constexpr qint64 kFileSize = 30 * kMiB;
constexpr qint64 kNow = 1'700'000'000'000;

// The upload dialog of a picked file, opened over a window of its own.
struct UploadDialog {
    test::FakeRegistration<test::FakeFileDialog> files{platform::names::fileSelector};
    QWidget window;
    QPointer<ModalDialog> dialog;
    VisualMediaUploadWidget* body = nullptr;

    bool open(const QString& path, Conversation& conversation)
    {
        files.fake->answer = path;
        window.setAttribute(Qt::WA_StyledBackground);
        window.setObjectName(QStringLiteral("chat"));
        window.setStyleSheet(QStringLiteral("#chat{background:#ECE5DD;}"));
        window.resize(700, 560);
        window.show();
        dialog = pickFile(&window, 4, conversation);
        body = dialog ? dialog->findChild<VisualMediaUploadWidget*>() : nullptr;
        return body != nullptr;
    }
    bool shoot(const QString& name) { return window.grab().save(test::outputDir() + QLatin1Char('/') + name); }
};

} // namespace

class TestTransferResume : public test::TransferTestBase {
    Q_OBJECT

private:
    QString _objects; // where the object store keeps its uploads

    static int linesWith(const test::LogCapture& log, const QString& text)
    {
        return int(log.lines().filter(text).size());
    }

    // Encrypts and uploads `plain` over a healthy link; returns the received message that carries it.
    std::shared_ptr<Message> storedFile(const QByteArray& plain, const QString& name)
    {
        auto entry = test::uploadThroughEntry(writeTemp(name, plain), 4, plain.size());
        if (!entry) return {};
        return test::receivedFileMessage(entry->toFileData(std::nullopt, std::nullopt), kNow);
    }

private slots:
    void initTestCase()
    {
        QString error;
        VXTLSInfo tls;
        QVERIFY2(startSandbox(tls, error), qPrintable(error));
        test::useTransferTls(tls);
        // The state folder holds certs/ and objects/.
        QDir state = QFileInfo(_sandbox.address(QStringLiteral("caFile"))).dir();
        QVERIFY(state.cdUp());
        _objects = state.filePath(QStringLiteral("objects"));
    }

    void init()
    {
        QVERIFY2(_sandbox.isRunning(), _sandbox.whyGone().constData());
        QVERIFY(restoreLink());
        transferLimits() = TransferLimits{};
        transferLimits().stallTimeoutMs = 2000;
        transferLimits().resumeBackoffMs = {100, 200, 400};
        transferLimits().resumeGiveUpMs = 120000;
    }

    void cleanup()
    {
        QVERIFY(restoreLink());
        test::conversations().clear();
    }

    void cleanupTestCase() { stopSandbox(); }

    void uploadResumesFromTheStoresOffset_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("link down") << "down";
        QTest::newRow("link silent") << "blackhole";
    }

    // The link breaks with half of the file at the store: the dialog says
    // "waiting for connection" and the upload keeps asking; when the link is
    // back the upload goes on from the store's offset, on the upload created
    // at the start, and the store holds the file's ciphertext byte for byte.
    void uploadResumesFromTheStoresOffset()
    {
        QFETCH(QString, mode);
        const QByteArray plain = randomBytes(kFileSize, quint32(qHash(mode)));
        const QString path = writeTemp(slug(QTest::currentDataTag()) + ".bin", plain);
        QVERIFY(!path.isEmpty());
        Conversation* c = test::conversations().findOrCreateContactBy(91, "Ines", std::nullopt);
        UploadDialog shown;
        QVERIFY(shown.open(path, *c));
        VisualMediaUploadWidget* body = shown.body;
        const auto entry = body->entry();
        QVERIFY(setLink({{QStringLiteral("bandwidthBytesPerS"), int(8 * kMiB)}}));
        _sandbox.post(QStringLiteral("/store/requests/clear"));
        test::LogCapture log;
        QTest::mouseClick(body->okButton(), Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(entry->tusClient && !entry->tusClient->uploadUrl.isEmpty(), 30000);
        const QString object = QDir(_objects).filePath(CustomTusClient::lastSegment(entry->tusClient->uploadUrl));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(object).size() >= kFileSize / 2, 30000);
        QVERIFY(setLink({{QStringLiteral("mode"), mode}}));

        QTRY_VERIFY_WITH_TIMEOUT(body->waitingLabel()->isVisible(), 20000);
        QCOMPARE(body->waitingLabel()->text(), QStringLiteral("waiting for connection"));
        QCOMPARE(body->progressLabel()->text(), QStringLiteral("Uploading ..."));
        QVERIFY(!body->errorLabel()->isVisible());
        QVERIFY(!body->okButton()->isVisible());
        QVERIFY(body->cancelButton()->isVisible());
        QTRY_VERIFY(body->height() >= body->sizeHint().height()); // the dialog has made room for the hint
        QVERIFY(shown.shoot(QStringLiteral("upload_waiting_%1.png").arg(slug(QTest::currentDataTag()))));
        // It goes on asking while the link is away, and does not give up.
        QTRY_VERIFY_WITH_TIMEOUT(linesWith(log, QStringLiteral("Upload waits for the connection")) >= 3, 30000);
        QCOMPARE(entry->state, int(UploadRegisterEntry::uploading));
        QVERIFY(!entry->uploadError);

        QVERIFY(restoreLink());
        QTRY_COMPARE_WITH_TIMEOUT(entry->state, int(UploadRegisterEntry::uploaded), 60000);
        QTRY_COMPARE(body->okButton()->text(), QStringLiteral("Send"));
        QVERIFY(!body->waitingLabel()->isVisible());

        // One creation. After the break the store was asked for its offset,
        // had at least half of the file, and the next chunk started there;
        // no chunk went twice.
        QCOMPARE(storeRequests(QStringLiteral("POST")).size(), qsizetype(1));
        const QJsonArray all =
            _sandbox.get(QStringLiteral("/store/requests")).value(QStringLiteral("requests")).toArray();
        QList<qint64> offsets;
        qint64 resumedAt = -1;
        bool resumedThere = false;
        for (const auto& value : all) {
            const QJsonObject r = value.toObject();
            const QString method = r.value(QStringLiteral("method")).toString();
            const qint64 offset = qint64(r.value(QStringLiteral("uploadOffset")).toDouble(-1));
            const qint64 answered = qint64(r.value(QStringLiteral("answeredOffset")).toDouble(-1));
            if (method == QLatin1String("HEAD") && answered > 0) resumedAt = answered;
            if (method == QLatin1String("PATCH")) {
                if (resumedAt > 0 && offset == resumedAt) resumedThere = true;
                offsets << offset;
            }
        }
        QVERIFY2(resumedAt >= kFileSize / 2, qPrintable(QString::number(resumedAt)));
        qInfo("upload resumed at byte %lld of %lld", resumedAt, kFileSize);
        QVERIFY(resumedThere);
        QCOMPARE(offsets.first(), qint64(0));
        QVERIFY2(std::is_sorted(offsets.begin(), offsets.end()) &&
                     std::adjacent_find(offsets.begin(), offsets.end()) == offsets.end(),
                 qPrintable(QString::number(offsets.size())));

        // The store holds the ciphertext of the file, and it deciphers to the file.
        QFile stored(object);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QByteArray ciphertext = stored.readAll();
        QCOMPARE(qint64(ciphertext.size()), kFileSize);
        QCOMPARE(sha256(ciphertext), sha256(enciphered(plain, entry->fileEncryptionKey, entry->fileNonce)));
        QCOMPARE(sha256(enciphered(ciphertext, entry->fileEncryptionKey, entry->fileNonce)), *entry->fileChecksum);

        QTest::mouseClick(body->okButton(), Qt::LeftButton);
        QTRY_VERIFY(!shown.dialog);
        QCOMPARE(c->messages.size(), 1);
        QCOMPARE(c->messages.first()->fileData->mediaUrl, *entry->mediaUrl);
    }

    void downloadResumesWithARange_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("link down") << "down";
        QTest::newRow("link silent") << "blackhole";
    }

    // The link breaks with half of the file on disk: the bubble says
    // "waiting for connection"; when the link is back the rest is asked for
    // with a range request, and the file comes out whole.
    void downloadResumesWithARange()
    {
        QFETCH(QString, mode);
        const QByteArray plain = randomBytes(kFileSize, quint32(qHash(mode)) + 1);
        const auto message = storedFile(plain, QStringLiteral("received-%1.bin").arg(slug(QTest::currentDataTag())));
        QVERIFY(message);
        Conversation* c = test::conversations().findOrCreateContactBy(92, "Jonas", std::nullopt);
        BubbleWindow shown(QSize(700, 200), Qt::AlignTop | Qt::AlignLeft);
        MultiMediaWidget* media = shown.show(message, *c);
        const auto entry = media->entry();
        QVERIFY(!entry->isDownloading);
        QVERIFY(setLink({{QStringLiteral("bandwidthBytesPerS"), int(8 * kMiB)}}));
        _sandbox.post(QStringLiteral("/store/requests/clear"));
        test::LogCapture log;
        shown.click(media);
        QVERIFY(entry->isDownloading);

        QTRY_VERIFY_WITH_TIMEOUT(entry->progress >= 50, 30000);
        QVERIFY(setLink({{QStringLiteral("mode"), mode}}));
        QTRY_VERIFY_WITH_TIMEOUT(entry->waitingForConnection, 20000);
        QCOMPARE(media->footerText(), QStringLiteral("waiting for connection"));
        media->repaint();
        QVERIFY(shown.shoot(QStringLiteral("download_waiting_%1.png").arg(slug(QTest::currentDataTag()))));
        QTRY_VERIFY_WITH_TIMEOUT(linesWith(log, QStringLiteral("Download waits for the connection")) >= 3, 30000);
        QVERIFY(entry->isDownloading && !entry->isReady);

        QVERIFY(restoreLink());
        QTRY_VERIFY_WITH_TIMEOUT(entry->isReady, 60000);
        QVERIFY(!entry->waitingForConnection);
        QFile f(*entry->localPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(sha256(f.readAll()), sha256(plain));

        // The first request asked for the whole file; every later one for the
        // rest from where the file stood, at least half-way.
        const QList<QJsonObject> gets = storeRequests(QStringLiteral("GET"));
        QVERIFY(gets.size() >= 2);
        QVERIFY(!gets.first().contains(QStringLiteral("range")));
        qint64 previous = 0;
        for (qsizetype i = 1; i < gets.size(); ++i) {
            const QString range = gets[i].value(QStringLiteral("range")).toString();
            QVERIFY2(range.startsWith(QStringLiteral("bytes=")) && range.endsWith(QLatin1Char('-')), qPrintable(range));
            const qint64 from = range.mid(6, range.size() - 7).toLongLong();
            QVERIFY2(from >= kFileSize / 2 && from >= previous && from < kFileSize, qPrintable(range));
            previous = from;
        }
        qInfo("download resumed at byte %lld of %lld", previous, kFileSize);
        media->repaint();
        QVERIFY(shown.shoot(QStringLiteral("download_resumed_%1.png").arg(slug(QTest::currentDataTag()))));
    }

    void cancelUploadLeavesNothing_data()
    {
        QTest::addColumn<bool>("waiting");
        QTest::newRow("while waiting for the link") << true;
        QTest::newRow("while sending") << false;
    }

    // Cancel stops the upload and removes the encrypted copy; a store that can
    // be reached deletes what it held of it.
    void cancelUploadLeavesNothing()
    {
        QFETCH(bool, waiting);
        const QByteArray plain = randomBytes(kFileSize, waiting ? 7 : 8);
        const QString path = writeTemp(slug(QTest::currentDataTag()) + ".bin", plain);
        Conversation* c = test::conversations().findOrCreateContactBy(93, "Karin", std::nullopt);
        UploadDialog shown;
        QVERIFY(shown.open(path, *c));
        VisualMediaUploadWidget* body = shown.body;
        std::weak_ptr<UploadRegisterEntry> alive = body->entry();
        UploadRegisterEntry* entry = body->entry().get();
        QVERIFY(setLink({{QStringLiteral("bandwidthBytesPerS"), int(8 * kMiB)}}));
        _sandbox.post(QStringLiteral("/store/requests/clear"));
        QTest::mouseClick(body->okButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(entry->tusClient && !entry->tusClient->uploadUrl.isEmpty(), 30000);
        const QString encrypted = *entry->encryptedFilePath;
        const QString object = QDir(_objects).filePath(CustomTusClient::lastSegment(entry->tusClient->uploadUrl));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(object).size() >= kFileSize / 4, 30000);
        if (waiting) {
            QVERIFY(setLink({{QStringLiteral("mode"), QStringLiteral("down")}}));
            QTRY_VERIFY_WITH_TIMEOUT(body->waitingLabel()->isVisible(), 20000);
        }
        QVERIFY(QFile::exists(encrypted));

        QTest::mouseClick(body->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!shown.dialog);
        QVERIFY(!QFile::exists(encrypted));
        // The upload has ended: nothing holds the entry any more.
        QTRY_VERIFY_WITH_TIMEOUT(alive.expired(), 10000);
        QVERIFY(c->messages.isEmpty());
        if (!waiting) {
            // Reached, the store was asked to forget the upload.
            QTRY_COMPARE_WITH_TIMEOUT(storeRequests(QStringLiteral("DELETE")).size(), qsizetype(1), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(object), 10000);
        }
    }

    // A click on the bubble while the download waits for the link stops it:
    // it fails, and nothing of the file stays on disk.
    void cancelDownloadWhileWaiting()
    {
        const QByteArray plain = randomBytes(kFileSize, 9);
        const auto message = storedFile(plain, QStringLiteral("given-up.bin"));
        QVERIFY(message);
        Conversation* c = test::conversations().findOrCreateContactBy(94, "Lars", std::nullopt);
        BubbleWindow shown(QSize(700, 200), Qt::AlignTop | Qt::AlignLeft);
        MultiMediaWidget* media = shown.show(message, *c);
        const auto entry = media->entry();
        QVERIFY(setLink({{QStringLiteral("bandwidthBytesPerS"), int(8 * kMiB)}}));
        _sandbox.post(QStringLiteral("/store/requests/clear"));
        QList<DownloadEvent> events;
        auto sub = entry->getStream().listen([&](const DownloadEvent& e) { events << e; });
        shown.click(media);
        QTRY_VERIFY_WITH_TIMEOUT(entry->progress >= 30, 30000);
        QVERIFY(setLink({{QStringLiteral("mode"), QStringLiteral("down")}}));
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(DownloadEvent{DownloadEvent::Kind::waiting}), 20000);
        QVERIFY(entry->waitingForConnection);
        const QString target =
            QDir(dataFolderPath())
                .filePath(entry->folderName + QLatin1Char('/') + DownloadRegisterEntry::safeFileName(entry->fileName));
        QVERIFY(QFile::exists(target));

        shown.click(media);
        QTRY_VERIFY(events.contains(DownloadEvent{DownloadEvent::Kind::failed}));
        QVERIFY(!entry->isDownloading && !entry->isReady && !entry->waitingForConnection);
        QVERIFY(!entry->worker); // its wait ended with it: nothing more is asked
        QVERIFY(!QFile::exists(target));
        QCOMPARE(media->footerText(), QStringLiteral("BIN ") + fileSizeText(kFileSize));
        media->repaint();
        QVERIFY(shown.shoot(QStringLiteral("download_given_up.png")));
    }
};

QTEST_MAIN(TestTransferResume)
#include "test_transfer_resume.moc"
