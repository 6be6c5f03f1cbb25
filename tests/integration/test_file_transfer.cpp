// Uploads and downloads against the sandbox's object store: a real tus server
// over mutual TLS, reached with a client certificate obtained from the
// sandbox's pairing service in the test. At the end, a whole pairing carries
// files both ways: the phone deciphers and checks what the desktop sent, and
// the desktop deciphers what the phone sent.

#include "fake_time.h"
#include "file/file_download.h"
#include "file/file_upload.h"
#include "file/file_upload_tus.h"
#include "models/conversation.h"
#include "models/message.h"
#include "sandbox.h"
#include "session/master_controller.h"
#include "session/qr_manager.h"
#include "session_conversations.h"
#include "transfer_fixture.h"
#include "transfer_tls.h"
#include "util/data_folder.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslKey>
#include <QtTest>

using namespace vx;
using test::randomBytes;
using test::sha256;

// Runs uploads and downloads end to end against a live sandbox, comparing what comes back with the
// bytes that went in. Test cases push random content through an upload entry, take the address,
// checksum, key and nonce from that entry, and hand them to the download register to get the file
// back. Progress and outcome are read from event streams, so listeners are attached before a
// transfer starts. The sandbox and its TLS material are set up once and shared by the cases. Slots
// run in declaration order, which matters because the last one swaps the TLS source and the
// controller for its own pairing.
class TestFileTransfer : public test::TransferTestBase {
    Q_OBJECT

private:
    // Filled by startSandbox before the first case. Later cases copy it or read its trusted
    // certificates, so a case that needs different material changes a copy, not this field.
    VXTLSInfo _tls;

    // Encrypts and uploads `content` through an entry; returns the entry in state 4.
    std::shared_ptr<UploadRegisterEntry> uploadThroughEntry(const QByteArray& content, const QString& name,
                                                            QList<double>* uploadProgress = nullptr)
    {
        // QVERIFY cannot be used here because it returns without a value. A failed write therefore
        // comes back as a null entry, and callers must check the pointer before using it.
        const QString path = writeTemp(name, content);
        if (path.isEmpty()) return {};
        return test::uploadThroughEntry(path, file_type::document, content.size(), uploadProgress);
    }

private slots:
    // Qt Test runs this before each case and each data row. When the sandbox has died, the row
    // fails here with the reason instead of running into a long timeout.
    void init() { QVERIFY2(_sandbox.isRunning(), _sandbox.whyGone().constData()); }

    void initTestCase()
    {
        // A client certificate from the pairing service, for the object store.
        QString error;
        // This must succeed first, since it fills _tls, which the next line hands to the
        // transfers. A failure here makes Qt Test skip all the cases.
        QVERIFY2(startSandbox(_tls, error), qPrintable(error));
        test::useTransferTls(_tls);
    }

    void cleanupTestCase() { stopSandbox(); }

    // Chunks of 10 MiB: one PATCH for exactly 10 MiB, two for one byte more
    // (the server refuses a PATCH whose offset is not where the upload stands).
    void uploadInChunks_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<double>>("progress");
        // With nothing to send, the percentage still goes from 0 to 100, so listeners see a start
        // and an end for an empty file too.
        QTest::newRow("empty file") << qint64(0) << QList<double>{0.0, 100.0};
        QTest::newRow("exactly 10 MiB") << qint64(10485760) << QList<double>{0.0, 100.0};
        // The first chunk carries 10485760 of 10485761 bytes, about 99.99999 percent, and the last
        // byte needs a second chunk. That middle value lies roughly 0.00001 below 100, far more
        // than the 1e-9 tolerance of the comparison, so it cannot pass for the final 100.
        QTest::newRow("10 MiB and one byte")
            << qint64(10485761) << QList<double>{0.0, 10485760.0 / 10485761.0 * 100.0, 100.0};
        // Three full chunks give steps of a third. No empty fourth chunk follows, so 100 appears
        // once.
        QTest::newRow("30 MiB") << qint64(30 * 1024 * 1024) << QList<double>{0.0, 100.0 / 3, 200.0 / 3, 100.0};
    }

    void uploadInChunks()
    {
        QFETCH(qint64, size);
        QFETCH(QList<double>, progress);
        const QByteArray content = randomBytes(size, quint32(size));
        QList<double> seen;
        auto entry = uploadThroughEntry(content, QStringLiteral("chunks-%1.bin").arg(size), &seen);
        QVERIFY(entry);
        QCOMPARE(entry->state, 4);
        // The counts are compared first because a mismatch ends the case, which keeps progress[i]
        // in range in the loop below.
        QCOMPARE(seen.size(), progress.size());
        for (int i = 0; i < seen.size(); ++i)
            QVERIFY2(qAbs(seen[i] - progress[i]) < 1e-9, qPrintable(QString::number(seen[i])));
        // The entry keeps only the object's name, not a full address, hence the check that it
        // contains no slash.
        QVERIFY(entry->mediaUrl && !entry->mediaUrl->isEmpty() && !entry->mediaUrl->contains(QLatin1Char('/')));
        QVERIFY(!QFile::exists(*entry->encryptedFilePath)); // the encrypted copy is gone after the upload

        // What arrived deciphers to the file.
        QList<DownloadEvent> events;
        // Checksum, key and nonce come from the upload entry, so the download can only decipher if
        // the upload stored the values it really used.
        auto down =
            DownloadRegister::instance().getFile(*entry->mediaUrl, QStringLiteral("back.bin"), *entry->fileChecksum,
                                                 entry->fileEncryptionKey, entry->fileNonce, size);
        auto sub = down->getStream().listen([&](const DownloadEvent& e) { events << e; });
        down->startDownload();
        // The wait also ends on a failed event, so a broken download is reported at once by the
        // next check instead of after the full minute.
        QTRY_VERIFY_WITH_TIMEOUT(
            down->isReady || (!events.isEmpty() && events.last() == DownloadEvent{DownloadEvent::Kind::failed}), 60000);
        QVERIFY(down->isReady);
        QFile file(*down->localPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(sha256(file.readAll()), sha256(content));
    }

    // How a "location" resolves, and whether the client follows it: only to
    // the object store's own origin over https.
    void locationRules_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<bool>("followed");
        QTest::newRow("path only") << "/files/abc"
                                   << "https://127.0.0.1:4000/files/abc" << true;
        QTest::newRow("absolute") << "https://store.example:8443/xyz"
                                  << "https://store.example:8443/xyz" << false;
        // Of a comma-separated list, only the first address counts.
        QTest::newRow("list") << "/files/a1, /files/b2"
                              << "https://127.0.0.1:4000/files/a1" << true;
        // A location without a scheme takes https from the endpoint but keeps its own host and
        // port, so it is a foreign origin.
        QTest::newRow("no scheme") << "//other:99/o"
                                   << "https://other:99/o" << false;
        QTest::newRow("same origin spelled out") << "HTTPS://127.0.0.1:4000/u"
                                                 << "https://127.0.0.1:4000/u" << true;
        QTest::newRow("same host over http") << "http://127.0.0.1:4000/u"
                                             << "http://127.0.0.1:4000/u" << false;
        QTest::newRow("same host, other port") << "https://127.0.0.1:4001/u"
                                               << "https://127.0.0.1:4001/u" << false;
        // Without a port, https means 443, which differs from the endpoint's 4000.
        QTest::newRow("same host, default port") << "https://127.0.0.1/u"
                                                 << "https://127.0.0.1/u" << false;
        QTest::newRow("another name of the host") << "https://localhost:4000/u"
                                                  << "https://localhost:4000/u" << false;
    }

    void locationRules()
    {
        QFETCH(QString, location);
        QFETCH(QString, resolved);
        QFETCH(bool, followed);
        // A fixed endpoint, matching the addresses in the rows; these checks send nothing to the
        // sandbox.
        const QUrl endpoint(QStringLiteral("https://127.0.0.1:4000/"));
        const QUrl url = CustomTusClient::resolveLocation(endpoint, location);
        QCOMPARE(url.toString(), resolved);
        QCOMPARE(CustomTusClient::isOwnOrigin(endpoint, url), followed);
        QCOMPARE(CustomTusClient::lastSegment(QUrl(QStringLiteral("https://h/files/abc"))), QStringLiteral("abc"));
    }

    void uploadRefusedWithoutClientCertificate()
    {
        const QString path = _tmp.filePath(QStringLiteral("nocert.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(randomBytes(1000, 3));
        f.close();
        // Only the client's chain and key are removed from the copy. The trusted certificates
        // stay, so the missing client identity is the one difference from the material of the
        // other cases.
        VXTLSInfo noClient = _tls;
        noClient.certificateChain.clear();
        noClient.privateKey.clear();
        auto client = std::make_shared<CustomTusClient>(noClient, settings().objectStoreUrl, path);
        // Shared with the coroutine, which may outlive this case if it times out.
        auto failed = std::make_shared<bool>(false), completed = std::make_shared<bool>(false);
        // The lambda captures nothing and takes all it needs as parameters, because parameters are
        // copied into the coroutine's frame while captures would die with the lambda at the end of
        // this case.
        auto attempt = [](std::shared_ptr<CustomTusClient> c, std::shared_ptr<bool> failedFlag,
                          std::shared_ptr<bool> completedFlag) -> QCoro::Task<> {
            auto onProgress = [](double) {};
            auto onComplete = [completedFlag] { *completedFlag = true; };
            try {
                QCoro::Task<> t = c->upload(std::move(onProgress), std::move(onComplete));
                co_await t;
            } catch (const std::exception&) {
                *failedFlag = true;
            }
        };
        // The task runs up to its first suspension right here and goes on from the event loop,
        // which the wait below keeps turning. Its result is seen only through the two flags.
        attempt(client, failed, completed);
        QTRY_VERIFY_WITH_TIMEOUT(*failed, 20000);
        QVERIFY(!*completed);
    }

    // Failures: a missing object, a wrong checksum and a body shorter than the
    // descriptor all end in a failed event and leave no file.
    void downloadFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("404") << "404";
        QTest::newRow("wrong checksum") << "checksum";
        QTest::newRow("short body") << "short";
    }

    void downloadFailures()
    {
        QFETCH(QString, fault);
        // Static, so the first row uploads and the later rows reuse the object. If the upload
        // fails, the pointer stays null and the next row tries again.
        static std::shared_ptr<UploadRegisterEntry> uploaded;
        static QByteArray content;
        if (!uploaded) {
            content = randomBytes(150000, 5);
            uploaded = uploadThroughEntry(content, QStringLiteral("fault.bin"));
        }
        QVERIFY(uploaded);
        QString url = *uploaded->mediaUrl;
        QByteArray checksum = *uploaded->fileChecksum;
        qint64 size = content.size();
        if (fault == QLatin1String("404")) url = QStringLiteral("0123456789abcdef");
        // Flipping the lowest bit of the first byte is enough to make the checksum differ from
        // that of the content.
        if (fault == QLatin1String("checksum")) checksum[0] = char(checksum[0] ^ 1);
        // The descriptor now announces 151000 bytes for content of 150000.
        if (fault == QLatin1String("short")) size += 1000;
        // A checksum of its own for each case keeps the entries apart.
        if (fault != QLatin1String("checksum"))
            checksum[1] = char(checksum[1] ^ (fault == QLatin1String("404") ? 2 : 4));
        auto entry = DownloadRegister::instance().getFile(url, QStringLiteral("fault.bin"), checksum,
                                                          uploaded->fileEncryptionKey, uploaded->fileNonce, size);
        QList<DownloadEvent> events;
        auto sub = entry->getStream().listen([&](const DownloadEvent& e) { events << e; });
        entry->startDownload();
        // The checks that follow rely on failed being the last event: by then the entry must be
        // back to idle, with no path set.
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty() && events.last() == DownloadEvent{DownloadEvent::Kind::failed},
                                 30000);
        QVERIFY(!entry->isReady);
        QVERIFY(!entry->isDownloading);
        QVERIFY(!entry->localPath);
        QVERIFY(!QFile::exists(QDir(dataFolderPathFor(entry)).filePath(QStringLiteral("fault.bin"))));
    }

    // Qt Test calls only slots without parameters, so this helper is not run as a case although it
    // stands among the private slots.
    static QString dataFolderPathFor(const std::shared_ptr<DownloadRegisterEntry>& entry)
    {
        return QDir(dataFolderPath()).filePath(entry->folderName);
    }

    // Two different files of the same name both stay; a file that is gone is fetched again.
    void sameNameKeepsBoth()
    {
        const QByteArray a = randomBytes(70000, 11), b = randomBytes(90000, 12);
        // Two subfolders let both uploads carry the same file name while their sources stay
        // separate.
        QDir(_tmp.path()).mkpath(QStringLiteral("a"));
        QDir(_tmp.path()).mkpath(QStringLiteral("b"));
        auto ua = uploadThroughEntry(a, QStringLiteral("a/photo.jpg"));
        auto ub = uploadThroughEntry(b, QStringLiteral("b/photo.jpg"));
        QVERIFY(ua && ub);
        QList<std::shared_ptr<DownloadRegisterEntry>> entries;
        // The second download starts without waiting for the first, so the two same-named files
        // are in progress together.
        for (const auto& u : {ua, ub}) {
            auto e = DownloadRegister::instance().getFile(*u->mediaUrl, u->fileName, *u->fileChecksum,
                                                          u->fileEncryptionKey, u->fileNonce, u->sizeInBytes);
            e->startDownload();
            entries << e;
        }
        QTRY_VERIFY_WITH_TIMEOUT(entries[0]->isReady && entries[1]->isReady, 30000);
        // Both paths must differ although the name at the end is kept as it was, so it is the
        // folder that tells the files apart.
        QVERIFY(*entries[0]->localPath != *entries[1]->localPath);
        QVERIFY(entries[0]->localPath->endsWith(QStringLiteral("/photo.jpg")));
        QFile fa(*entries[0]->localPath), fb(*entries[1]->localPath);
        QVERIFY(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
        QCOMPARE(fa.readAll(), a);
        QCOMPARE(fb.readAll(), b);

        // The folder was emptied (logout): the entry fetches the file again.
        QVERIFY(QFile::remove(*entries[0]->localPath));
        QList<DownloadEvent> events;
        auto sub = entries[0]->getStream().listen([&](const DownloadEvent& e) { events << e; });
        entries[0]->startDownload();
        // isReady was already true from the first download, so the wait is for a new ready event.
        // The requested event checked next shows that the file was really fetched again.
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(DownloadEvent{DownloadEvent::Kind::ready}), 30000);
        QCOMPARE(events.first(), DownloadEvent{DownloadEvent::Kind::requested});
        QVERIFY(QFile::exists(*entries[0]->localPath));
        // Ready and present: only a ready event.
        events.clear();
        entries[0]->startDownload();
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events.first(), DownloadEvent{DownloadEvent::Kind::ready});
    }

    // Stopping mid-way fails the download and leaves no file; the next start runs to the end.
    void stopAndRestart()
    {
        const QByteArray content = randomBytes(40LL * 1024 * 1024, 21);
        auto up = uploadThroughEntry(content, QStringLiteral("big.bin"));
        QVERIFY(up);
        auto entry = DownloadRegister::instance().getFile(*up->mediaUrl, up->fileName, *up->fileChecksum,
                                                          up->fileEncryptionKey, up->fileNonce, up->sizeInBytes);
        QList<DownloadEvent> events;
        auto sub = entry->getStream().listen([&](const DownloadEvent& e) { events << e; });
        entry->startDownload();
        QVERIFY(entry->isDownloading);
        entry->startDownload(); // while downloading: only the current progress
        // No event loop turns between the start and this stop, so the 40 MiB transfer cannot have
        // finished by then.
        entry->stopDownload();
        QTRY_VERIFY(events.contains(DownloadEvent{DownloadEvent::Kind::failed}));
        QCOMPARE(events.at(0), DownloadEvent{DownloadEvent::Kind::requested});
        QCOMPARE(events.at(1).kind, DownloadEvent::Kind::progress);
        QVERIFY(!entry->isDownloading && !entry->isReady);
        QVERIFY(!QFile::exists(QDir(dataFolderPathFor(entry)).filePath(QStringLiteral("big.bin"))));
        // Cleared so that the started and ready events checked below can only come from the second
        // run.
        events.clear();
        entry->startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(entry->isReady, 60000);
        QVERIFY(events.contains(DownloadEvent{DownloadEvent::Kind::started}));
        QCOMPARE(events.last(), DownloadEvent{DownloadEvent::Kind::ready});
        QFile f(*entry->localPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(sha256(f.readAll()), sha256(content));
    }

    // A whole pairing carries files both ways. Runs last: it replaces the
    // controller's pairing.
    void roundTripThroughThePhone()
    {
        // Both settings are in place before the controller is destroyed and built anew, so the new
        // instance begins with the sandbox's pairing service and its certificates.
        settings().pairingUrl = QUrl(_sandbox.address(QStringLiteral("pairingUrl")));
        settings().pairingCaCertificates = QSslCertificate::fromData(_tls.trustedCertificates, QSsl::Pem);
        MasterController::destroyInstance();
        auto& controller = MasterController::instance();
        // From here transfers present the pairing's material, as the application wires them.
        test::setTransferTlsSource([] { return MasterController::instance().tlsInfo; });
        QList<LifeCycle> lifeCycle;
        auto lifeSub = controller.lifeCycleStream().listen([&](const LifeCycle& code) { lifeCycle << code; });
        QCoro::Task<> qr = getQR(MasterController::instance());
        Q_UNUSED(qr);
        // The phone can scan only after a QR code exists, so the scan is posted after this wait.
        // The listener was attached before getQR so that no state is missed.
        QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.contains(LifeCycle::qrReceived), 60000);
        _sandbox.post(QStringLiteral("/scan"));
        QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.contains(LifeCycle::ready), 90000);
        Conversation* conversation = nullptr;
        for (Conversation* c : test::conversations().all()) {
            // The uid is needed later to tell the phone where to send its file, so a conversation
            // without one will not do.
            if (!c->isGroup && !c->uid.isEmpty()) {
                conversation = c;
                break;
            }
        }
        QVERIFY(conversation);

        // Desktop to phone: the phone fetches, deciphers and checks the file.
        const QByteArray sent = randomBytes(3 * 1024 * 1024 + 77, 31);
        auto entry = uploadThroughEntry(sent, QStringLiteral("to phone.bin"));
        QVERIFY(entry);
        {
            // Only the send delay runs on a clock moved by hand.
            test::FakeTimeSource clock(QDateTime::currentMSecsSinceEpoch());
            conversation->sendFileMessage(entry->toFileData(QStringLiteral("for you"), std::nullopt));
            clock.advance(Conversation::firstAttemptDelayMs);
        }
        QJsonObject check;
        // The macro evaluates this lambda again on each poll, so every round asks the phone for a
        // fresh list. The entry is matched by mediaUrl and kept in check, whatever its verdict, so
        // a bad result fails below with the phone's full answer.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QJsonArray files =
                    _sandbox.get(QStringLiteral("/files")).value(QStringLiteral("files")).toArray();
                for (const auto& f : files) {
                    if (f.toObject().value(QStringLiteral("mediaUrl")).toString() == *entry->mediaUrl)
                        check = f.toObject();
                }
                return !check.isEmpty();
            }(),
            60000);
        QVERIFY2(check.value(QStringLiteral("ok")).toBool(), QJsonDocument(check).toJson().constData());
        QVERIFY(check.value(QStringLiteral("sizeOk")).toBool());
        QVERIFY(check.value(QStringLiteral("checksumOk")).toBool());
        QCOMPARE(check.value(QStringLiteral("fileName")).toString(), QStringLiteral("to phone.bin"));

        // Phone to desktop: the file message arrives and its file deciphers.
        const QByteArray received = randomBytes(2 * 1024 * 1024 + 5, 32);
        const QJsonObject answer = _sandbox.post(
            QStringLiteral("/file"), {{QStringLiteral("conversationID"), conversation->uid},
                                      {QStringLiteral("fileName"), QStringLiteral("from phone.bin")},
                                      {QStringLiteral("contentBase64"), QString::fromLatin1(received.toBase64())},
                                      {QStringLiteral("fileType"), 4}});
        const QString globalID = answer.value(QStringLiteral("globalID")).toString();
        QVERIFY2(!globalID.isEmpty(), QJsonDocument(answer).toJson().constData());
        std::shared_ptr<Message> message;
        // The assignment sits inside the condition, so each poll looks the message up again and
        // the pointer found is kept for the checks below.
        QTRY_VERIFY_WITH_TIMEOUT((message = conversation->findMessageByGlobalID(globalID)) != nullptr, 30000);
        QVERIFY(message->isFile && message->fileData);
        // A reference into the message, valid as long as the shared pointer above holds it.
        const FileData& fd = *message->fileData;
        QVERIFY(fd.isAvailableForDownload());
        QCOMPARE(fd.fileTotalSize, qint64(received.size()));
        QCOMPARE(fd.fileChecksum->toHex(), answer.value(QStringLiteral("sha256")).toString().toLatin1());
        auto down = DownloadRegister::instance().getFile(fd.mediaUrl, fd.fileName.value_or(QString()), *fd.fileChecksum,
                                                         *fd.fileEncryptionKey, *fd.fileNonce, fd.fileTotalSize);
        down->startDownload();
        // startDownload sets isDownloading before it returns, so this cannot end before the
        // transfer has begun. It stops on success or failure, and the next check tells which.
        QTRY_VERIFY_WITH_TIMEOUT(down->isReady || !down->isDownloading, 60000);
        QVERIFY(down->isReady);
        QFile file(*down->localPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), received);
    }
};

// Runs on a core application without a display, whose event loop drives the waits. The moc include
// is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestFileTransfer)
#include "test_file_transfer.moc"
