// A whole pairing against the local sandbox over real HTTPS: QR code, scan by
// the simulated phone, hand-over, the relay connection through the real broker
// and the first data, in the sealed and in the unsealed mode. The log of the
// whole pairing is scanned for credentials.

#include "file/file_download.h"
#include "file/file_upload.h"
#include "models/conversation.h"
#include "models/message.h"
#include "protocol/request_maker.h"
#include "sandbox.h"
#include "session/master_controller.h"
#include "session/qr_manager.h"
#include "session/session_end.h"
#include "session_conversations.h"
#include "test_env.h"
#include "transfer_tls.h"
#include "util/data_folder.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace vx;

// Drives a real MasterController through pairing, everyday traffic, refreshes and logout, steering
// the service and the simulated phone by HTTP posts to one sandbox shared by the whole run. A test
// sets the sandbox options, replaces the controller, subscribes to its life cycle and starts a log
// capture before getQR(), because an event or log line from before that point would be lost. The
// sandbox keeps its options and pairings from row to row, so a test sets what it depends on and
// picks out its own pairing by id. The answers of the sandbox supply the ids by which messages and
// files are then awaited on the desktop side.
class TestPairingWithSandbox : public QObject {
    Q_OBJECT

    test::Sandbox _sandbox;

    // True unless the answer carries an "error" field. The options stay in force in the sandbox
    // until they are posted again.
    bool setOptions(const QJsonObject& options)
    {
        return !_sandbox.post(QStringLiteral("/options"), options).contains("error");
    }

    // The newest pairing the service issued.
    QString newestPairing()
    {
        // Takes the last entry of the list, so call it as soon as a code has arrived and before
        // the next one is requested. With no pairing yet it gives an empty string.
        const QJsonArray pairings = _sandbox.get(QStringLiteral("/state")).value("pairings").toArray();
        return pairings.isEmpty() ? QString() : pairings.last().toObject().value("id").toString();
    }

    // Plays the phone scanning the code of the given pairing; false when the sandbox answers with
    // an error.
    bool scan(const QString& pairing)
    {
        return !_sandbox.post(QStringLiteral("/scan"), {{"pairing", pairing}}).contains("error");
    }

    // The phone's first group conversation, as the desktop lists it.
    Conversation* phoneGroup(QString* conversationID = nullptr)
    {
        // The id comes from the phone's side but the desktop's object is looked up by name.
        // conversationID is filled even when the desktop does not know the group and the result is
        // null, and a second group is not tried, so callers check the pointer first.
        const QJsonArray all = _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray();
        for (const auto& v : all) {
            const QJsonObject c = v.toObject();
            if (c.value("kind").toString() != QLatin1String("group")) continue;
            if (conversationID) *conversationID = c.value("conversationID").toString();
            const auto found = test::conversations().findConversation(c.value("name").toString());
            return found.isEmpty() ? nullptr : found.first();
        }
        return nullptr;
    }

    // QList::count returns qsizetype; the cast gives QCOMPARE two ints, as it needs both sides to
    // have the same type.
    static int count(const QList<LifeCycle>& list, LifeCycle value) { return static_cast<int>(list.count(value)); }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_sandbox.start({"--scan-delay-ms", "300", "--incoming-every-ms", "0"}, error), qPrintable(error));
        QVERIFY(_sandbox.useForPairing());
        // Transfers present the pairing's material, as the application wires them.
        test::setTransferTlsSource([] { return MasterController::instance().tlsInfo; });
    }

    // The controller goes first, while the services it is connected to are still running.
    void cleanupTestCase()
    {
        MasterController::destroyInstance();
        _sandbox.stop();
    }

    // The sealed flag decides the sandbox option, the file size and which key checks apply.
    void pairsThroughToReady_data()
    {
        QTest::addColumn<bool>("sealed");
        QTest::newRow("sealed") << true;
        QTest::newRow("unsealed") << false;
    }

    // Pairs once per row, sends traffic both ways, and at the end searches the captured log. The
    // traffic comes before the search on purpose: the log lines it causes are part of what is
    // searched.
    void pairsThroughToReady()
    {
        QFETCH(bool, sealed);
        // Posted for both rows, since the value from the previous row would otherwise still hold.
        QVERIFY(setOptions({{"unsealed", !sealed}}));
        // A fresh controller, so that no key, topic or contact of the previous row can satisfy the
        // checks below.
        MasterController::destroyInstance();
        auto& controller = MasterController::instance();
        QList<LifeCycle> lifeCycle;
        // Subscribed before getQR(), otherwise requestingQR could be missed and the comparison of
        // the first five codes would fail.
        auto subscription = controller.lifeCycleStream().listen([&](const LifeCycle& code) { lifeCycle << code; });
        test::LogCapture log;

        getQR(MasterController::instance());
        QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.contains(LifeCycle::ready), 90000);
        // Only the first five codes are fixed; later ones may follow. With fewer than five, mid()
        // returns a shorter list and the comparison fails.
        QCOMPARE(lifeCycle.mid(0, 5),
                 (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::qrReceived, LifeCycle::pairing,
                                   LifeCycle::fetchingInitialData, LifeCycle::ready}));
        QVERIFY(!test::conversations().all().isEmpty());
        // The communication key exists in the sealed mode only, which is why later uses of it are
        // guarded by the flag.
        QCOMPARE(controller.communicationKey.has_value(), sealed);
        QCOMPARE(controller.userTopic.value_or(QString()).startsWith("PRV/"), true);

        // A session's everyday traffic: a message in, one out, older history
        // asked for, a file received and downloaded.
        QString conversationID;
        // Fills conversationID too, which the posts to /message and /file below need.
        Conversation* group = phoneGroup(&conversationID);
        QVERIFY(group);
        const QString incomingText = QStringLiteral("Meet me at Rosalind's flat, 12 Larkspur Lane");
        const QJsonObject posted =
            _sandbox.post(QStringLiteral("/message"), {{"conversationID", conversationID}, {"text", incomingText}});
        QVERIFY(!posted.contains("error"));
        // Matched by the id the sandbox returned, not by text, so that no other message can be
        // taken for this one.
        QTRY_VERIFY_WITH_TIMEOUT(group->findMessageByGlobalID(posted.value("globalID").toString()), 30000);
        const QString outgoingText = QStringLiteral("On my way, Rosalind");
        group->sendTextMessage(outgoingText);
        // The answer is not awaited here, so history may arrive while the file steps below run.
        controller.requestMaker->requestMoreMessagesFor(*group, 0);
        const QString fileName = QStringLiteral("Rosalind tax return.pdf");
        // 4096 bytes when sealed and 4097 when not, so one transfer is a whole multiple of 4096
        // and the other is one byte over.
        const QJsonObject incomingFile =
            _sandbox.post(QStringLiteral("/file"),
                          {{"conversationID", conversationID}, {"fileName", fileName}, {"size", sealed ? 4096 : 4097}});
        QVERIFY(!incomingFile.contains("error"));
        std::shared_ptr<Message> fileMessage;
        // The assignment inside the condition is intended: it is repeated on every try and leaves
        // the found message in fileMessage once it is not null.
        QTRY_VERIFY_WITH_TIMEOUT(
            (fileMessage = group->findMessageByGlobalID(incomingFile.value("globalID").toString())), 30000);
        QVERIFY(fileMessage->fileData);
        // A copy: a later page of the history may give the message a new descriptor.
        const FileData fd = *fileMessage->fileData;
        // Optional fields the descriptor lacks are passed as empty values.
        auto download = DownloadRegister::instance().getFile(
            fd.mediaUrl, fd.fileName.value_or(QString()), fd.fileChecksum.value_or(QByteArray()),
            fd.fileEncryptionKey.value_or(QByteArray()), fd.fileNonce.value_or(QByteArray()), fd.fileTotalSize);
        download->startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(download->isReady, 30000);
        // Waits for this line as well as for isReady, so that it is in the capture before the log
        // is searched for the local path.
        QTRY_VERIFY(log.contains(QStringLiteral("Written file to: ")));

        // A packet of the phone's played again through the broker is dropped.
        if (sealed) {
            // Counted just before the replay, so that a duplicate accepted by the desktop would
            // show as one more message.
            const int messagesBefore = int(group->messages.size());
            QCOMPARE(_sandbox.post(QStringLiteral("/phone/replay")).value("replayed").toInt(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Dropped replayed packet")), 10000);
            QCOMPARE(int(group->messages.size()), messagesBefore);
        }

        // Neither the access token nor any private key reached the log.
        const QString all = log.lines().join('\n');
        // Without a minimum of lines, a capture that recorded nothing would pass all the "not in
        // the log" checks below.
        QVERIFY(log.lines().size() > 5);
        const QString token = controller.accessInfo.accessToken.value_or(QString());
        // An empty string is contained in any string, so a missing token is caught here, where the
        // failure is easier to read.
        QVERIFY(!token.isEmpty());
        QVERIFY(!all.contains(token));
        // Expects the key as header, one long base64 line and footer without a final newline,
        // which gives three parts. A key wrapped into several lines would fail here.
        const QList<QByteArray> pem = controller.tlsInfo->privateKey.split('\n');
        QVERIFY(pem.size() == 3);
        // Searches for characters 100 to 159 of the base64 line, so a log holding just part of the
        // key around there is found too. A line of 100 characters or fewer gives an empty sample,
        // which fails the check.
        QVERIFY(!all.contains(QString::fromLatin1(pem[1].trimmed().mid(100, 60))));
        if (sealed) {
            // Both usual spellings of the raw key are searched. Hex may be written in either case,
            // while base64 is case-sensitive.
            const QByteArray secret = controller.communicationKey->privateKey;
            QVERIFY(!all.contains(QString::fromLatin1(secret.toHex()), Qt::CaseInsensitive));
            QVERIFY(!all.contains(QString::fromLatin1(secret.toBase64())));
        }
        // Nor anything personal: names, texts, topics, object addresses, paths.
        QStringList personal{incomingText, outgoingText,         fileName,
                             fd.mediaUrl,  *download->localPath, controller.userTopic.value_or(QString())};
        // Takes the topics of all desktops the sandbox knows, including those of earlier pairings
        // in this run.
        for (const auto& state : _sandbox.get(QStringLiteral("/state")).value("desktops").toArray())
            personal << state.toObject().value("auxTopic").toString() << state.toObject().value("userTopic").toString();
        for (const auto& value : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray()) {
            const QJsonObject c = value.toObject();
            personal << c.value("name").toString() << c.value("conversationID").toString();
            // Texts under 6 characters are left out: something like "ok" could turn up in a log
            // line by chance.
            for (const auto& m : _sandbox.get(QStringLiteral("/conversations/") + c.value("conversationID").toString())
                                     .value("messages")
                                     .toArray())
                if (m.toObject().value("text").toString().size() >= 6)
                    personal << m.toObject().value("text").toString();
        }
        for (const Contact& contact : controller.contacts)
            personal << contact.name;
        for (const QString& value : personal) {
            // Short values could match by accident, and an empty one, such as the fallback for a
            // missing topic, would match always.
            if (value.size() < 4) continue;
            QVERIFY2(!all.contains(value), qPrintable(value));
        }
    }

    // The edges of a session against the real pairing service, broker and
    // phone: what a second pairing, a late answer and logout leave behind.
    void sessionHandOvers_data()
    {
        // The step texts are compared literally in sessionHandOvers(). The last one has no
        // comparison of its own and is handled by the final else, where a new or misspelt step
        // would end up too.
        QTest::addColumn<QString>("step");
        QTest::newRow("an older code scanned while paired") << "second activation";
        QTest::newRow("a QR answer after the scan") << "late QR answer";
        QTest::newRow("logout, then the next pairing") << "logout and pair again";
        QTest::newRow("logout while files move") << "logout during transfers";
    }

    // All rows share the first part: two codes are requested, the first is scanned and the session
    // becomes ready. The step then chooses what happens to that session.
    void sessionHandOvers()
    {
        QFETCH(QString, step);
        // The sealed mode is needed because communicationKey is dereferenced below. The test does
        // the scanning itself through scan(), so that it decides which code is used and when.
        QVERIFY(setOptions({{"unsealed", false}, {"scanDelayMs", -1}}));
        MasterController::destroyInstance();
        auto& controller = MasterController::instance();
        QList<LifeCycle> lifeCycle;
        auto subscription = controller.lifeCycleStream().listen([&](const LifeCycle& code) { lifeCycle << code; });
        test::LogCapture log;

        // Two codes on screen one after the other (a refresh); the phone scans the first.
        getQR(MasterController::instance());
        // The first code must be there before its id is read and the second requested; otherwise
        // the two ids could not be told apart.
        QTRY_COMPARE_WITH_TIMEOUT(count(lifeCycle, LifeCycle::qrReceived), 1, 30000);
        const QString first = newestPairing();
        getQR(MasterController::instance());
        QTRY_COMPARE_WITH_TIMEOUT(count(lifeCycle, LifeCycle::qrReceived), 2, 30000);
        const QString second = newestPairing();
        QVERIFY(first != second);
        QVERIFY(scan(first));
        QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.contains(LifeCycle::ready), 90000);
        // Topic, key and token of this session are kept so that the steps can prove they stayed
        // the same or, after logout, changed.
        const QString topic = controller.userTopic.value_or(QString());
        const QByteArray key = controller.communicationKey->privateKey;
        const QString token = controller.accessInfo.accessToken.value_or(QString());
        // Contacts must have arrived first, or finding none after logout would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.contacts.isEmpty(), 30000);
        // The other attempt ended once this pairing activated.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Pairing attempt failed: Pairing attempt abandoned")),
                                 30000);

        if (step == QLatin1String("second activation")) {
            // Someone scans the older code: its poll has ended, nothing changes.
            QVERIFY(scan(second));
            QString conversationID;
            Conversation* group = phoneGroup(&conversationID);
            QVERIFY(group);
            // A message that still gets through after the second scan shows that the session was
            // not replaced.
            const QJsonObject sent = _sandbox.post(QStringLiteral("/message"),
                                                   {{"conversationID", conversationID}, {"text", "still paired"}});
            QVERIFY(!sent.contains("error"));
            QTRY_VERIFY_WITH_TIMEOUT(group->findMessageByGlobalID(sent.value("globalID").toString()), 30000);
            // One pairing code in total: the scan of the second code started no new activation.
            QCOMPARE(count(lifeCycle, LifeCycle::pairing), 1);
            QCOMPARE(controller.userTopic.value_or(QString()), topic);
            QCOMPARE(controller.communicationKey->privateKey, key);
            const QJsonArray pairings = _sandbox.get(QStringLiteral("/state")).value("pairings").toArray();
            // isNull() holds for an explicit JSON null; a field that is absent altogether would
            // not pass.
            for (const auto& p : pairings) {
                if (p.toObject().value("id").toString() == second)
                    QVERIFY(p.toObject().value("answeredAt").isNull()); // never handed over
            }
        } else if (step == QLatin1String("late QR answer")) {
            // A refresh that answers after the scan shows no code over the paired client.
            const int abandoned = static_cast<int>(
                log.lines().count(QStringLiteral("Pairing attempt failed: Pairing attempt abandoned")));
            getQR(MasterController::instance());
            QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(log.lines().count(
                                          QStringLiteral("Pairing attempt failed: Pairing attempt abandoned"))),
                                      abandoned + 1, 30000);
            // Neither "Generating QR code..." nor a code was announced again.
            QCOMPARE(count(lifeCycle, LifeCycle::requestingQR), 2);
            QCOMPARE(count(lifeCycle, LifeCycle::qrReceived), 2);
            QCOMPARE(lifeCycle.last(), LifeCycle::ready);
            QCOMPARE(controller.accessInfo.accessToken.value_or(QString()), token);
        } else if (step == QLatin1String("logout and pair again")) {
            // The checks that follow do not wait, so endSession() must have cleared contacts,
            // conversations and credentials by the time it returns.
            endSession(MasterController::instance());
            QVERIFY(controller.contacts.isEmpty());
            QVERIFY(controller.findContact(QString()).isEmpty());
            QVERIFY(test::conversations().all().isEmpty());
            QVERIFY(!controller.communicationKey && !controller.tlsInfo && !controller.accessInfo.accessToken);
            // Emptied so that the counts and the order of the first five codes refer to the new
            // pairing alone.
            lifeCycle.clear();
            getQR(MasterController::instance());
            QTRY_COMPARE_WITH_TIMEOUT(count(lifeCycle, LifeCycle::qrReceived), 1, 30000);
            // Nothing of the old session shows while the next phone scans.
            QVERIFY(controller.contacts.isEmpty());
            QVERIFY(scan(newestPairing()));
            QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.contains(LifeCycle::ready), 90000);
            QCOMPARE(lifeCycle.mid(0, 5),
                     (QList<LifeCycle>{LifeCycle::requestingQR, LifeCycle::qrReceived, LifeCycle::pairing,
                                       LifeCycle::fetchingInitialData, LifeCycle::ready}));
            // A new pairing must bring its own topic and key, not reuse those of the session that
            // was ended.
            QVERIFY(controller.userTopic.value_or(QString()) != topic);
            QVERIFY(controller.communicationKey->privateKey != key);
        } else {
            // A file coming from the phone and one going to it, both under way.
            QString conversationID;
            Conversation* group = phoneGroup(&conversationID);
            QVERIFY(group);
            const QJsonObject incoming = _sandbox.post(
                QStringLiteral("/file"),
                {{"conversationID", conversationID}, {"fileName", "incoming.bin"}, {"size", 48 * 1024 * 1024}});
            QVERIFY(!incoming.contains("error"));
            std::shared_ptr<Message> fileMessage;
            QTRY_VERIFY_WITH_TIMEOUT(
                (fileMessage = group->findMessageByGlobalID(incoming.value("globalID").toString())), 30000);
            QVERIFY(fileMessage->fileData);
            // A reference is enough here: it is used just for the getFile() call that follows,
            // before the event loop can run and change the message.
            const FileData& fd = *fileMessage->fileData;
            auto download = DownloadRegister::instance().getFile(
                fd.mediaUrl, fd.fileName.value_or(QString()), fd.fileChecksum.value_or(QByteArray()),
                fd.fileEncryptionKey.value_or(QByteArray()), fd.fileNonce.value_or(QByteArray()), fd.fileTotalSize);
            QList<DownloadEvent> downloadEvents;
            // Listens before the download starts, so that both its events and its end at logout
            // are recorded.
            auto downloadSub = download->getStream().listen([&](const DownloadEvent& e) { downloadEvents << e; });

            QTemporaryDir source;
            const QString outgoing = source.filePath(QStringLiteral("outgoing.bin"));
            {
                // The inner block closes and flushes the file before its size is read for the
                // upload entry: 96 blocks of 1 MiB, or 100,663,296 bytes.
                QFile f(outgoing);
                QVERIFY(f.open(QIODevice::WriteOnly));
                const QByteArray block(1024LL * 1024, 'v');
                for (int i = 0; i < 96; ++i) // large enough to be still on its way at logout
                    f.write(block);
            }
            auto upload = UploadRegisterEntry::create(outgoing, file_type::document, QFileInfo(outgoing).size());
            // Keeps the upload's coroutine so that the test can see below that it has ended.
            std::optional<QCoro::Task<>> uploading;
            auto uploadSub = upload->getStream().listen([&](const QVariant& e) {
                // The stream carries different kinds of values; the integer 1 is the one on which
                // the upload itself is started.
                if (e.typeId() == QMetaType::Int && e.toInt() == 1) uploading.emplace(upload->upload());
            });
            upload->startEncoding();
            // The upload has to be under way before the download begins, so that logout meets both
            // in progress.
            QTRY_COMPARE_WITH_TIMEOUT(upload->state, int(UploadRegisterEntry::uploading), 60000);
            download->startDownload();
            // Progress above zero shows that data has arrived, so logout interrupts a running
            // transfer and not one still being set up.
            QTRY_VERIFY_WITH_TIMEOUT(download->isDownloading && download->progress > 0, 60000);

            endSession(MasterController::instance());
            // Checked without waiting: the download must have stopped, its worker gone and the
            // register emptied when endSession() returns.
            QVERIFY(!download->isDownloading && !download->isReady);
            QVERIFY(!download->worker);
            QVERIFY(DownloadRegister::instance().entries.empty());
            // The upload stops waiting for the object store and ends without a result.
            QTRY_VERIFY_WITH_TIMEOUT(uploading && uploading->isReady(), 30000);
            QVERIFY(upload->state != UploadRegisterEntry::uploaded);
            QVERIFY(!upload->mediaUrl);
            QVERIFY(!QFileInfo::exists(dataFolderPath()));
            // Nothing comes back: no worker writes into the folder afterwards.
            QCoreApplication::processEvents();
            // The second look comes after queued events have been delivered, as one of them could
            // have created the folder again.
            QVERIFY(!QFileInfo::exists(dataFolderPath()));
            // Whoever listens to the download must hear that it failed, and must not be told it is
            // ready.
            QVERIFY(downloadEvents.contains(DownloadEvent{DownloadEvent::Kind::failed}));
            QVERIFY(!downloadEvents.contains(DownloadEvent{DownloadEvent::Kind::ready}));
        }
        // Attempts still polling are ended before the controller they would report to is
        // destroyed.
        abandonPairingAttempts();
        MasterController::destroyInstance();
    }
};

QTEST_MAIN(TestPairingWithSandbox)
#include "test_pairing.moc"
