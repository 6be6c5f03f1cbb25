// Transfers against servers that misbehave. Normal paths go to the sandbox's
// object store (a real tus server over mutual TLS); hostile ones to a small
// HTTPS server scripted by each case, which presents the object store's own
// certificate so that the client trusts it as it would the store. Downloads:
// a body longer than declared is cut off, a silent transfer that may not wait
// for its link fails after the (shortened) stall period, a failed automatic download is repeated once and
// then waits for a click, and a file whose stored copy is gone is fetched
// again. Uploads: a creation answered with anything but 201, foreign and http
// locations and impossible offsets are refused, a stall fails, and every
// failure shows in the dialog with Retry.

#include "fake_platform.h"
#include "fake_time.h"
#include "file/file_download.h"
#include "file/file_transfer_limits.h"
#include "file/file_upload.h"
#include "file/file_upload_helpers.h"
#include "models/conversation.h"
#include "models/file_data.h"
#include "models/message.h"
#include "sandbox.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "transfer_fixture.h"
#include "transfer_limits/scripted_https_server.h"
#include "transfer_tls.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/media/file_upload_picking.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "ui/widgets/modal_dialog.h"
#include "util/data_folder.h"
#include "util/settings.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace vx;
using test::BubbleWindow;
using test::enciphered;
using test::randomBytes;
using test::ScriptedHttpsServer;
using test::sha256;
using test::slug;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

// A photo with something to recognise: sky, sun and a hill.
QByteArray photoPng(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x4F, 0x8F, 0xD8));
    sky.setColorAt(1, QColor(0xC9, 0xE4, 0xF5));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xC1, 0x07));
    p.drawEllipse(QPointF(w * 0.75, h * 0.28), h * 0.12, h * 0.12);
    p.setBrush(QColor(0x38, 0x8E, 0x3C));
    p.drawPolygon(QPolygonF({QPointF(0, h), QPointF(w * 0.45, h * 0.45), QPointF(w, h)}));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A received file message whose descriptor describes `plain` under a fresh key.
std::shared_ptr<Message> receivedFile(const QByteArray& plain, const QString& name, int fileType,
                                      const QString& mediaUrl, QByteArray* key = nullptr, QByteArray* nonce = nullptr)
{
    const QByteArray k = randomBytes(32, QRandomGenerator::global()->generate()),
                     n = randomBytes(8, QRandomGenerator::global()->generate());
    if (key) *key = k;
    if (nonce) *nonce = n;
    auto fd = std::make_shared<FileData>(
        FileData::from_values(mediaUrl, name, plain.size(), fileType, sha256(plain), k, n, std::nullopt, std::nullopt));
    if (fileType == file_type::image) fd->thumbnail = _getThumbnail(plain);
    return test::receivedFileMessage(fd, kNow);
}

} // namespace

class TestTransferLimits : public test::TransferTestBase {
    Q_OBJECT

private:
    QUrl _storeUrl;
    ScriptedHttpsServer _hostile;
    test::KnockCounter _elsewhere;

    // Encrypts and uploads `plain` to the sandbox's store; returns the message that carries it.
    std::shared_ptr<Message> storedFile(const QByteArray& plain, const QString& name, int fileType)
    {
        auto entry = test::uploadThroughEntry(writeTemp(name, plain), fileType, plain.size());
        if (!entry) return {};
        const std::optional<QByteArray> thumb =
            fileType == file_type::image ? std::optional(_getThumbnail(plain)) : std::nullopt;
        return test::receivedFileMessage(entry->toFileData(std::nullopt, thumb), kNow);
    }

    static QString targetOf(const std::shared_ptr<DownloadRegisterEntry>& entry)
    {
        return QDir(dataFolderPath())
            .filePath(entry->folderName + QLatin1Char('/') + DownloadRegisterEntry::safeFileName(entry->fileName));
    }

private slots:
    void initTestCase()
    {
        QString error;
        VXTLSInfo tls;
        QVERIFY2(startSandbox(tls, error), qPrintable(error));
        test::useTransferTls(tls);
        _storeUrl = QUrl(_sandbox.address(QStringLiteral("objectStoreUrl")));

        // The object store's own certificate (for 127.0.0.1 and localhost) lies beside the trust anchor.
        const QDir certs = QFileInfo(_sandbox.address(QStringLiteral("caFile"))).dir();
        QFile cert(certs.filePath(QStringLiteral("objectstore.pem"))),
            key(certs.filePath(QStringLiteral("objectstore-key.pem")));
        QVERIFY(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        QVERIFY(_hostile.listen(cert.readAll(), key.readAll()));
        QVERIFY(_elsewhere.port() != 0);
    }

    void init()
    {
        QVERIFY2(_sandbox.isRunning(), _sandbox.whyGone().constData());
        settings().objectStoreUrl = _storeUrl;
        transferLimits() = TransferLimits{};
        _hostile.handler = nullptr;
        _hostile.leaveBodyUnread.clear();
        _hostile.requests.clear();
        _elsewhere.knocks = 0;
    }

    void cleanup()
    {
        _hostile.handler = nullptr; // it refers to the finished case's locals
        test::conversations().clear();
    }

    void cleanupTestCase() { stopSandbox(); }

    // ---- Downloads ----

    // The object store sends more than the descriptor declares, or goes
    // silent. The first is cut off at once (the stall period is long), the
    // second fails after the shortened stall period; nothing stays on disk
    // and the file never grows past the declared size. The honest answer
    // shows that the scripted server serves a good file.
    void downloadFromHostileStore_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<qint64>("stallMs");
        QTest::addColumn<QString>("reason");
        QTest::newRow("honest answer") << "honest" << qint64(60000) << "";
        QTest::newRow("length above the declared size")
            << "long header" << qint64(60000) << "object store announced 400000 bytes for a file of 100000";
        QTest::newRow("one byte too many")
            << "one more" << qint64(60000) << "object store sent more than the file's 100000 bytes";
        QTest::newRow("endless body") << "endless" << qint64(60000)
                                      << "object store sent more than the file's 100000 bytes";
        QTest::newRow("silent before the answer") << "silent" << qint64(300) << "no progress for 0.3 s";
        QTest::newRow("silent in the middle of the body") << "half" << qint64(300) << "no progress for 0.3 s";
    }

    void downloadFromHostileStore()
    {
        QFETCH(QString, behaviour);
        QFETCH(qint64, stallMs);
        QFETCH(QString, reason);
        const qint64 declared = 100000;
        const QByteArray plain = randomBytes(declared, quint32(qHash(behaviour)));
        QByteArray key, nonce;
        const auto message = receivedFile(plain, QStringLiteral("hostile.bin"), file_type::document,
                                          QStringLiteral("obj-") + slug(QTest::currentDataTag()), &key, &nonce);
        const QByteArray body = enciphered(plain, key, nonce);
        auto sent = std::make_shared<qint64>(0);
        _hostile.handler = [&](const ScriptedHttpsServer::Request&, QSslSocket& socket) {
            if (behaviour == QLatin1String("honest")) socket.write(ScriptedHttpsServer::answer(200, {}, body));
            if (behaviour == QLatin1String("long header"))
                socket.write("HTTP/1.1 200 OK\r\nContent-Length: 400000\r\n\r\n" + body);
            if (behaviour == QLatin1String("one more"))
                socket.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body + "x");
            if (behaviour == QLatin1String("endless")) {
                socket.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                ScriptedHttpsServer::streamForever(socket, sent);
            }
            if (behaviour == QLatin1String("half"))
                socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body.left(declared / 2));
        };
        settings().objectStoreUrl = _hostile.url();
        transferLimits().stallTimeoutMs = stallMs;
        transferLimits().resumeGiveUpMs = 0; // no waiting for the link: the first stall fails
        const FileData& fd = *message->fileData;
        auto entry = DownloadRegister::instance().getFile(fd.mediaUrl, *fd.fileName, *fd.fileChecksum,
                                                          *fd.fileEncryptionKey, *fd.fileNonce, fd.fileTotalSize);
        const QString target = targetOf(entry);
        QList<DownloadEvent> events;
        auto sub = entry->getStream().listen([&](const DownloadEvent& e) { events << e; });
        // Watches the file on disk while the transfer runs.
        qint64 largest = 0;
        QTimer watch;
        watch.setInterval(1);
        connect(&watch, &QTimer::timeout, this, [&] { largest = std::max(largest, QFileInfo(target).size()); });
        watch.start();
        test::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        entry->startDownload();

        const DownloadEvent end{reason.isEmpty() ? DownloadEvent::Kind::ready : DownloadEvent::Kind::failed};
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(end), 15000);
        const qint64 elapsed = clock.elapsed();
        watch.stop();
        QCOMPARE(_hostile.requests.size(), 1);
        QCOMPARE(_hostile.requests.first().method, QByteArray("GET"));
        QVERIFY2(largest <= declared, qPrintable(QString::number(largest)));
        if (reason.isEmpty()) {
            QVERIFY(entry->isReady);
            QFile f(*entry->localPath);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), plain);
            return;
        }
        QVERIFY(!entry->isReady && !entry->isDownloading);
        QVERIFY(!QFile::exists(target));
        QTRY_VERIFY2(log.contains(QStringLiteral("Download failed: ") + reason), qPrintable(log.lines().join('\n')));
        // A stall is not called before its time; a body too long is not waited out.
        if (stallMs < 1000) QVERIFY2(elapsed >= stallMs, qPrintable(QString::number(elapsed)));
        if (behaviour == QLatin1String("endless"))
            QVERIFY2(*sent < 64LL * 1024 * 1024, qPrintable(QString::number(*sent)));
    }

    // The connection is cut after half of the body. A store that serves
    // ranges is asked for the rest from where the file stands; one that does
    // not is asked for the whole file again, which starts the file over; an
    // answer with another part than asked for is refused.
    void downloadCutShort_data()
    {
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<QByteArray>("partStart");
        QTest::addColumn<QByteArray>("rangeAsked");
        QTest::addColumn<bool>("ready");
        QTest::newRow("store with ranges") << true << QByteArray("50000") << QByteArray("bytes=50000-") << true;
        QTest::newRow("store without ranges") << false << QByteArray() << QByteArray() << true;
        QTest::newRow("another part answered") << true << QByteArray("0") << QByteArray("bytes=50000-") << false;
    }

    void downloadCutShort()
    {
        QFETCH(bool, ranges);
        QFETCH(QByteArray, partStart);
        QFETCH(QByteArray, rangeAsked);
        QFETCH(bool, ready);
        const qint64 declared = 100000;
        const QByteArray plain = randomBytes(declared, quint32(qHash(QByteArray(QTest::currentDataTag()))));
        QByteArray key, nonce;
        const auto message = receivedFile(plain, QStringLiteral("cut.bin"), 4,
                                          QStringLiteral("cut-") + slug(QTest::currentDataTag()), &key, &nonce);
        const QByteArray body = enciphered(plain, key, nonce);
        const QByteArray acceptRanges = ranges ? "Accept-Ranges: bytes\r\n" : "";
        _hostile.handler = [&](const ScriptedHttpsServer::Request& request, QSslSocket& socket) {
            if (_hostile.requests.size() == 1) {
                socket.write("HTTP/1.1 200 OK\r\n" + acceptRanges + "Content-Length: 100000\r\n\r\n" +
                             body.left(declared / 2));
                socket.disconnectFromHost();
            } else if (request.headers.contains("range")) {
                const qint64 first = partStart.toLongLong();
                socket.write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + partStart + "-99999/100000\r\n" +
                             "Content-Length: " + QByteArray::number(declared - first) + "\r\n\r\n" + body.mid(first));
            } else {
                socket.write(ScriptedHttpsServer::answer(200, {}, body));
            }
        };
        settings().objectStoreUrl = _hostile.url();
        transferLimits().resumeBackoffMs = {50};
        const FileData& fd = *message->fileData;
        auto entry = DownloadRegister::instance().getFile(fd.mediaUrl, *fd.fileName, *fd.fileChecksum,
                                                          *fd.fileEncryptionKey, *fd.fileNonce, fd.fileTotalSize);
        QList<DownloadEvent> events;
        auto sub = entry->getStream().listen([&](const DownloadEvent& e) { events << e; });
        test::LogCapture log;
        entry->startDownload();
        const DownloadEvent end{ready ? DownloadEvent::Kind::ready : DownloadEvent::Kind::failed};
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(end), 15000);
        QVERIFY(events.contains(DownloadEvent{DownloadEvent::Kind::waiting}));
        QCOMPARE(_hostile.requests.size(), qsizetype(2));
        QVERIFY(!_hostile.requests[0].headers.contains("range"));
        QCOMPARE(_hostile.requests[1].headers.value("range"), rangeAsked);
        if (!ready) {
            QVERIFY(!QFile::exists(targetOf(entry)));
            QTRY_VERIFY(
                log.contains(QStringLiteral("Download failed: object store answered another part of the file")));
            return;
        }
        QFile f(*entry->localPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), plain);
        QCOMPARE(log.contains(QStringLiteral("Download starts over")), !ranges);
    }

    // An image downloads by itself when its bubble shows. When that fails it
    // is repeated once after the delay, and then no more: neither by the
    // timer nor by rebuilding the bubble. A click on the bubble fetches it.
    void failedAutomaticDownloadWaitsForAClick()
    {
        test::FakeTimeSource clock(kNow);
        const QByteArray plain = photoPng(900, 600);
        QByteArray key, nonce;
        const auto message = receivedFile(plain, QStringLiteral("harbour.png"), file_type::image,
                                          QStringLiteral("retry-photo"), &key, &nonce);
        const QByteArray body = enciphered(plain, key, nonce);
        bool healthy = false;
        _hostile.handler = [&](const ScriptedHttpsServer::Request&, QSslSocket& socket) {
            socket.write(healthy ? ScriptedHttpsServer::answer(200, {}, body)
                                 : ScriptedHttpsServer::answer(503, {}, "busy"));
        };
        settings().objectStoreUrl = _hostile.url();
        Conversation* c = test::conversations().findOrCreateContactBy(81, "Noor", std::nullopt);
        BubbleWindow shown;
        MultiMediaWidget* media = shown.show(message, *c);
        const auto entry = media->entry();
        QVERIFY(entry->isDownloading);
        QList<DownloadEvent> events;
        auto sub = entry->getStream().listen([&](const DownloadEvent& e) { events << e; });
        QTRY_COMPARE_WITH_TIMEOUT(events.count(DownloadEvent{DownloadEvent::Kind::failed}), 1, 15000);
        QCOMPARE(_hostile.requests.size(), 1);
        QVERIFY(entry->retryPending());

        // Rebuilt while the repetition waits: nothing starts.
        media = shown.show(message, *c);
        QVERIFY(!entry->isDownloading);
        clock.advance(transferLimits().automaticRetryDelayMs - 1);
        QVERIFY(!entry->isDownloading);
        clock.advance(1);
        QVERIFY(entry->isDownloading);
        QTRY_COMPARE_WITH_TIMEOUT(events.count(DownloadEvent{DownloadEvent::Kind::failed}), 2, 15000);
        QCOMPARE(_hostile.requests.size(), 2);
        QVERIFY(!entry->retryPending());

        // No third attempt by itself, however often the bubble is rebuilt.
        for (int i = 0; i < 3; ++i) {
            media = shown.show(message, *c);
            QVERIFY(!entry->isDownloading);
        }
        clock.advance(10 * transferLimits().automaticRetryDelayMs);
        QVERIFY(!entry->isDownloading);
        QCOMPARE(_hostile.requests.size(), 2);
        QCOMPARE(media->footerText(), QStringLiteral("PNG ") + fileSizeText(plain.size()));
        QVERIFY(shown.shoot(QStringLiteral("download_failed_waits_for_click.png")));

        // A click on the ring fetches it; the photo shows in the bubble.
        healthy = true;
        shown.click(media);
        QVERIFY(entry->isDownloading);
        QTRY_VERIFY_WITH_TIMEOUT(entry->isReady, 15000);
        QCOMPARE(_hostile.requests.size(), 3);
        QFile f(*entry->localPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), plain);
        media->repaint();
        QVERIFY(shown.shoot(QStringLiteral("download_retried_by_click.png")));
    }

    // Logout empties the data folder but the register keeps its entries: a
    // file whose copy is gone is fetched again, by a new bubble (images by
    // themselves, other files on a click) or by a click on the bubble that
    // still shows it.
    void storedCopyGoneIsFetchedAgain_data()
    {
        QTest::addColumn<int>("fileType");
        QTest::addColumn<bool>("newBubble");
        QTest::newRow("image in a new bubble") << file_type::image << true;
        QTest::newRow("document in a new bubble") << file_type::document << true;
        QTest::newRow("image in the bubble still shown") << file_type::image << false;
    }

    void storedCopyGoneIsFetchedAgain()
    {
        QFETCH(int, fileType);
        QFETCH(bool, newBubble);
        // A file of its own for each row: the register keys files by their content.
        const int rowMark = int(qstrlen(QTest::currentDataTag()));
        const QByteArray plain =
            fileType == file_type::image ? photoPng(640, 400 + rowMark) : randomBytes(50000, quint32(rowMark));
        const auto message = storedFile(
            plain, slug(QTest::currentDataTag()) + (fileType == file_type::image ? ".png" : ".pdf"), fileType);
        QVERIFY(message);
        Conversation* c = test::conversations().findOrCreateContactBy(82, "Oskar", std::nullopt);
        BubbleWindow shown;
        MultiMediaWidget* media = shown.show(message, *c);
        const auto entry = media->entry();
        if (fileType != file_type::image) shown.click(media);
        QTRY_VERIFY_WITH_TIMEOUT(entry->isReady, 30000);
        const QString first = *entry->localPath;
        QVERIFY(QFile::exists(first));

        deleteDataFolder(); // what logout does
        QVERIFY(!QFile::exists(first));
        if (newBubble) {
            media = shown.show(message, *c);
            QCOMPARE(entry->isDownloading, fileType == file_type::image);
            QCOMPARE(media->sizeHint().height(),
                     fileType == file_type::image ? MultiMediaWidget::kBox : MultiMediaWidget::kRowHeight);
            if (fileType != file_type::image) shown.click(media);
        } else {
            shown.click(media);
        }
        QVERIFY(entry->isDownloading);
        QTRY_VERIFY_WITH_TIMEOUT(entry->isReady, 30000);
        QFile f(*entry->localPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), plain);
        media->repaint();
        QVERIFY(shown.shoot(QStringLiteral("fetched_again_%1.png").arg(slug(QTest::currentDataTag()))));
    }

    // ---- Uploads ----

    // Each fault ends in "Upload failed" with its reason and "Retry" in the
    // dialog; nothing goes to a foreign or plain address; Retry against the
    // real store then uploads the file.
    void uploadFaultShowsInDialog_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArrayList>("seen");
        const QByteArrayList created{"POST"}, asked{"POST", "HEAD"}, sent{"POST", "HEAD", "PATCH"};
        QTest::newRow("creation answered 404")
            << "404" << qint64(2000) << "unexpected status code (404) while creating upload" << created;
        QTest::newRow("creation answered 200")
            << "200" << qint64(2000) << "unexpected status code (200) while creating upload" << created;
        QTest::newRow("location on another host")
            << "host" << qint64(2000) << "refused an upload address outside the object store" << created;
        QTest::newRow("location on another port")
            << "port" << qint64(2000) << "refused an upload address outside the object store" << created;
        QTest::newRow("location over http")
            << "http" << qint64(2000) << "refused an upload address without https" << created;
        QTest::newRow("offset equal to the size")
            << "equal" << qint64(2000) << "the object store reported offset 2000 for a file of 2000 bytes" << asked;
        QTest::newRow("offset beyond the size")
            << "beyond" << qint64(2000) << "the object store reported offset 9000 for a file of 2000 bytes" << asked;
        QTest::newRow("negative offset") << "negative" << qint64(2000)
                                         << "the object store reported offset -1 for a file of 2000 bytes" << asked;
        QTest::newRow("no answer to the chunk") << "silent" << qint64(2000) << "no progress for 0.3 s" << sent;
        QTest::newRow("chunk no longer read")
            << "unread" << qint64(12 * 1024 * 1024) << "no progress for 0.3 s" << sent;
    }

    void uploadFaultShowsInDialog()
    {
        QFETCH(QString, fault);
        QFETCH(qint64, size);
        QFETCH(QString, reason);
        QFETCH(QByteArrayList, seen);
        const QString path = writeTemp(slug(QTest::currentDataTag()) + ".bin", randomBytes(size, quint32(size)));
        QVERIFY(!path.isEmpty());
        QString location = QStringLiteral("/files/scripted");
        if (fault == QLatin1String("host")) location = _hostile.url(QStringLiteral("localhost")).toString() + "x";
        if (fault == QLatin1String("port")) location = QStringLiteral("https://127.0.0.1:%1/x").arg(_elsewhere.port());
        if (fault == QLatin1String("http")) location = QStringLiteral("http://127.0.0.1:%1/x").arg(_elsewhere.port());
        QByteArray offset = "0";
        if (fault == QLatin1String("equal")) offset = QByteArray::number(size);
        if (fault == QLatin1String("beyond")) offset = "9000";
        if (fault == QLatin1String("negative")) offset = "-1";
        if (fault == QLatin1String("unread")) _hostile.leaveBodyUnread = "PATCH";
        const int creationStatus = fault == QLatin1String("404") ? 404 : fault == QLatin1String("200") ? 200 : 201;
        _hostile.handler = [&](const ScriptedHttpsServer::Request& request, QSslSocket& socket) {
            const QList<std::pair<QByteArray, QByteArray>> tus{{"Tus-Resumable", "1.0.0"}};
            // A creation answer names a location whatever its status.
            if (request.method == "POST")
                socket.write(ScriptedHttpsServer::answer(
                    creationStatus, tus + QList<std::pair<QByteArray, QByteArray>>{{"Location", location.toUtf8()}}));
            if (request.method == "HEAD") {
                // A HEAD answer names the length but carries no body.
                socket.write("HTTP/1.1 200 OK\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: " + offset +
                             "\r\nUpload-Length: " + QByteArray::number(size) + "\r\nContent-Length: 0\r\n\r\n");
            }
            // PATCH: no answer.
        };
        settings().objectStoreUrl = _hostile.url();
        transferLimits().stallTimeoutMs = 300;
        transferLimits().resumeGiveUpMs = 0; // no waiting for the link: the first stall fails

        test::FakeRegistration<test::FakeFileDialog> files(platform::names::fileSelector);
        files.fake->answer = path;
        Conversation* c = test::conversations().findOrCreateContactBy(83, "Pia", std::nullopt);
        QWidget window;
        window.setAttribute(Qt::WA_StyledBackground);
        window.setObjectName(QStringLiteral("chat"));
        window.setStyleSheet(QStringLiteral("#chat{background:#ECE5DD;}"));
        window.resize(700, 560);
        window.show();
        QPointer<ModalDialog> dialog = pickFile(&window, file_type::document, *c);
        QVERIFY(dialog);
        auto* body = dialog->findChild<VisualMediaUploadWidget*>();
        QVERIFY(body);
        const auto entry = body->entry();
        QTest::mouseClick(body->okButton(), Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(body->progressLabel()->text(), QStringLiteral("Upload failed"), 30000);
        QCOMPARE(entry->state, int(UploadRegisterEntry::uploading));
        QVERIFY(body->errorLabel()->isVisible());
        QCOMPARE(body->errorLabel()->text(), reason);
        QVERIFY(body->okButton()->isVisible());
        QCOMPARE(body->okButton()->text(), QStringLiteral("Retry"));
        QVERIFY(body->cancelButton()->isVisible());
        QByteArrayList methods;
        for (const auto& r : _hostile.requests)
            methods << r.method;
        QCOMPARE(methods, seen);
        QCOMPARE(_elsewhere.knocks, 0);
        QVERIFY(window.grab().save(test::outputDir() +
                                   QStringLiteral("/upload_failed_%1.png").arg(slug(QTest::currentDataTag()))));

        // Retry, with the store behaving: the file goes up and "Send" appears.
        settings().objectStoreUrl = _storeUrl;
        transferLimits() = TransferLimits{};
        QTest::mouseClick(body->okButton(), Qt::LeftButton);
        QCOMPARE(body->progressLabel()->text(), QStringLiteral("Uploading ..."));
        QVERIFY(!body->errorLabel()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(entry->state, int(UploadRegisterEntry::uploaded), 60000);
        QTRY_COMPARE(body->okButton()->text(), QStringLiteral("Send"));
        QVERIFY(!body->errorLabel()->isVisible());
        QVERIFY(entry->mediaUrl && !entry->mediaUrl->isEmpty());
        QTest::mouseClick(body->okButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        QCOMPARE(c->messages.size(), 1);
        QCOMPARE(c->messages.first()->fileData->mediaUrl, *entry->mediaUrl);
    }
};

QTEST_MAIN(TestTransferLimits)
#include "test_transfer_limits.moc"
