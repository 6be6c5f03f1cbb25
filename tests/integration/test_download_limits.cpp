// Received files within limits, against the sandbox's object store (a real
// tus server over mutual TLS, reached through its conditions relay): a
// declared size above 150 MB is refused and nothing is fetched; a file above
// the size that downloads by itself waits for a click or a key; three
// downloads run at once and the fourth waits its turn; a body that trickles
// fails after the (shortened) rate window; a file that does not fit in the
// free space is refused; a bogus descriptor of a file does not stand in the
// way of the genuine one.

#include "fake_time.h"
#include "file/file_download.h"
#include "file/file_transfer_limits.h"
#include "file/file_upload.h"
#include "file/file_upload_helpers.h"
#include "input_actions.h"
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
#include "ui/accessibility.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "util/data_folder.h"
#include "util/settings.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPainter>
#include <QtTest>

using namespace vx;
using test::BubbleWindow;
using test::randomBytes;
using test::slug;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

// A photo (sky, sun, hill) padded with zeros to `size` bytes; image readers stop at its end.
QByteArray photoOfSize(qint64 size, int seed)
{
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(0x4F, 0x8F, 0xD8));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xC1, 0x07));
    p.drawEllipse(QPointF(480, 110 + seed % 50), 48, 48);
    p.setBrush(QColor(0x38, 0x8E, 0x3C));
    p.drawPolygon(QPolygonF({QPointF(0, 400), QPointF(290, 180), QPointF(640, 400)}));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    if (bytes.size() < size) bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

std::shared_ptr<Message> messageWith(const FileData& fd)
{
    return test::receivedFileMessage(std::make_shared<FileData>(fd), kNow);
}

std::shared_ptr<DownloadRegisterEntry> entryOf(const FileData& fd)
{
    return DownloadRegister::instance().getFile(fd.mediaUrl, fd.fileName.value_or(QString()), *fd.fileChecksum,
                                                *fd.fileEncryptionKey, *fd.fileNonce, fd.fileTotalSize);
}

QByteArray contentOf(const std::shared_ptr<DownloadRegisterEntry>& entry)
{
    QFile f(entry->localPath.value_or(QString()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestDownloadLimits : public test::TransferTestBase {
    Q_OBJECT

private:
    // The GETs of objects the store saw since the last clear.
    QStringList storeGets()
    {
        QStringList paths;
        for (const QJsonObject& r : storeRequests(QStringLiteral("GET")))
            paths << r.value(QStringLiteral("path")).toString();
        return paths;
    }

    // Encrypts and uploads `plain` through an upload entry; the descriptor the message carries.
    std::optional<FileData> stored(const QByteArray& plain, const QString& name, int fileType)
    {
        const QString path = writeTemp(name, plain);
        if (path.isEmpty()) return std::nullopt;
        auto entry = test::uploadThroughEntry(path, fileType, plain.size());
        if (!entry) return std::nullopt;
        const std::optional<QByteArray> thumb =
            fileType == file_type::image ? std::optional(_getThumbnail(plain)) : std::nullopt;
        return *entry->toFileData(std::nullopt, thumb);
    }

private slots:
    void initTestCase()
    {
        installAccessibility(); // as the application does at start
        QString error;
        VXTLSInfo tls;
        QVERIFY2(startSandbox(tls, error), qPrintable(error));
        test::useTransferTls(tls);
    }

    void init()
    {
        QVERIFY2(_sandbox.isRunning(), _sandbox.whyGone().constData());
        QVERIFY(restoreLink());
        transferLimits() = TransferLimits{};
        _sandbox.post(QStringLiteral("/store/requests/clear"));
    }

    void cleanup()
    {
        QVERIFY(restoreLink());
        test::conversations().clear();
    }

    void cleanupTestCase() { stopSandbox(); }

    // A descriptor that declares more than 150 MB for a real object: the
    // bubble says it is not downloaded, and neither showing it nor clicking it
    // asks the store for a byte. At the limit itself a click fetches it (and
    // the object, shorter than declared, fails its check).
    void declaredSizeAboveTheLimit_data()
    {
        QTest::addColumn<int>("fileType");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("image declaring a terabyte") << file_type::image << qint64(1'000'000'000'000) << false;
        QTest::newRow("document a byte above the limit") << file_type::document << kMaxFileSize + 1 << false;
        QTest::newRow("document at the limit") << file_type::document << kMaxFileSize << true;
    }

    void declaredSizeAboveTheLimit()
    {
        QFETCH(int, fileType);
        QFETCH(qint64, declared);
        QFETCH(bool, fetched);
        const QByteArray plain = fileType == file_type::image ? photoOfSize(0, int(qstrlen(QTest::currentDataTag())))
                                                              : randomBytes(70000, quint32(declared));
        auto fd =
            stored(plain, slug(QTest::currentDataTag()) + (fileType == file_type::image ? ".png" : ".pdf"), fileType);
        QVERIFY(fd);
        fd->fileTotalSize = declared;
        _sandbox.post(QStringLiteral("/store/requests/clear"));
        Conversation* c = test::conversations().findOrCreateContactBy(91, "Mallory", std::nullopt);
        BubbleWindow shown;
        MultiMediaWidget* media = shown.show(messageWith(*fd), *c);
        const auto entry = media->entry();
        QVERIFY(!entry->isDownloading);
        QList<DownloadEvent> events;
        auto sub = entry->getStream().listen([&](const DownloadEvent& e) { events << e; });
        test::LogCapture log;
        QVERIFY(test::ui::click(media, media->actionRect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(DownloadEvent{DownloadEvent::Kind::failed}), 30000);
        QVERIFY(!entry->isReady);
        QCOMPARE(log.contains(QStringLiteral("Download refused: larger than 150 MB")), !fetched);
        if (fetched) {
            QCOMPARE(storeGets().size(), 1);
            QVERIFY(entry->refusal.isEmpty());
            return;
        }
        QCOMPARE(entry->refusal, QStringLiteral("Over 150 MB: not downloaded"));
        QCOMPARE(media->footerText(), entry->refusal);
        QVERIFY(media->accessibleName().contains(entry->refusal));
        QCOMPARE(storeGets(), QStringList());
        media->repaint();
        QVERIFY(shown.shoot(QStringLiteral("download_refused_%1.png").arg(slug(QTest::currentDataTag()))));
    }

    // Images up to 16 MiB download as their bubble shows; a byte more and the
    // bubble shows the size and the download action, which a click, or Tab
    // and Space, starts; a screen reader hears the action and the size.
    void largeFileWaitsForAClick_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("start");
        QTest::newRow("16 MiB downloads by itself") << qint64(16 * 1024 * 1024) << "itself";
        QTest::newRow("a byte more waits for a click") << qint64(16 * 1024 * 1024 + 1) << "click";
        QTest::newRow("a byte more waits for the keys") << qint64(16 * 1024 * 1024 + 1) << "keys";
    }

    void largeFileWaitsForAClick()
    {
        QFETCH(qint64, size);
        QFETCH(QString, start);
        const QByteArray plain = photoOfSize(size, int(qstrlen(QTest::currentDataTag())));
        const auto fd = stored(plain, slug(QTest::currentDataTag()) + ".png", file_type::image);
        QVERIFY(fd);
        _sandbox.post(QStringLiteral("/store/requests/clear"));
        Conversation* c = test::conversations().findOrCreateContactBy(92, "Noor", std::nullopt);
        BubbleWindow shown;
        MultiMediaWidget* media = shown.show(messageWith(*fd), *c);
        const auto entry = media->entry();
        if (start == QLatin1String("itself")) {
            QVERIFY(entry->isDownloading);
        } else {
            QVERIFY(!entry->isDownloading);
            QCOMPARE(media->footerText(), QStringLiteral("PNG ") + fileSizeText(size));
            QCOMPARE(media->accessibleName(),
                     QStringLiteral("Download, %1, PNG %2").arg(*fd->fileName, fileSizeText(size)));
            QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(media);
            QVERIFY(spoken);
            QCOMPARE(spoken->role(), QAccessible::Button);
            QCOMPARE(spoken->text(QAccessible::Name), media->accessibleName());
            media->repaint();
            QVERIFY(shown.shoot(QStringLiteral("download_waits_for_click.png")));
            QCOMPARE(storeGets(), QStringList());
            if (start == QLatin1String("click")) {
                QVERIFY(test::ui::click(media, media->actionRect().center()));
            } else {
                shown.window.activateWindow();
                for (int i = 0; i < 6 && QApplication::focusWidget() != media; ++i)
                    QVERIFY(test::ui::pressKey(Qt::Key_Tab));
                QCOMPARE(QApplication::focusWidget(), media);
                QVERIFY(test::ui::pressKey(Qt::Key_Space));
            }
            QVERIFY(entry->isDownloading);
        }
        QTRY_VERIFY_WITH_TIMEOUT(entry->isReady, 60000);
        QCOMPARE(contentOf(entry), plain);
        QCOMPARE(storeGets().size(), 1);
        shown.show(messageWith(*fd), *c)->repaint();
        QVERIFY(shown.shoot(QStringLiteral("download_large_%1.png").arg(slug(QTest::currentDataTag()))));
    }

    // Four documents asked for at once over a narrow link: three run, the
    // fourth waits (its bubble says "queued") and the store sees three GETs.
    // Stopping one of the three starts the fourth; all the others arrive whole.
    void threeDownloadsAtOnce()
    {
        QList<QByteArray> plains;
        QList<FileData> descriptors;
        for (int i = 0; i < 4; ++i) {
            plains << randomBytes(1024LL * 1024, quint32(100 + i));
            const auto fd = stored(plains.last(), QStringLiteral("report-%1.pdf").arg(i), file_type::document);
            QVERIFY(fd);
            descriptors << *fd;
        }
        _sandbox.post(QStringLiteral("/store/requests/clear"));
        QVERIFY(setLink({{QStringLiteral("bandwidthBytesPerS"), 256 * 1024}}));
        Conversation* c = test::conversations().findOrCreateContactBy(93, "Oskar", std::nullopt);
        std::vector<std::unique_ptr<BubbleWindow>> windows;
        QList<MultiMediaWidget*> views;
        QStringList order; // START and READY of each download, as they come
        std::vector<Subscription> subs;
        for (int i = 0; i < 4; ++i) {
            windows.push_back(std::make_unique<BubbleWindow>());
            views << windows.back()->show(messageWith(descriptors[i]), *c);
            subs.push_back(views.last()->entry()->getStream().listen([&order, i](const DownloadEvent& e) {
                if (e.kind == DownloadEvent::Kind::started || e.kind == DownloadEvent::Kind::ready)
                    order << QStringLiteral("%1 %2")
                                 .arg(e.kind == DownloadEvent::Kind::started ? QStringLiteral("START")
                                                                             : QStringLiteral("READY"))
                                 .arg(i);
            }));
        }
        for (MultiMediaWidget* view : views)
            QVERIFY(test::ui::click(view, view->actionRect().center()));
        auto& queue = DownloadRegister::instance().downloadSlots();
        QCOMPARE(queue.running(), 3);
        QCOMPARE(queue.waiting(), 1);
        const auto fourth = views[3]->entry();
        QVERIFY(fourth->isDownloading && fourth->queued);
        QCOMPARE(views[3]->footerText(), QStringLiteral("queued"));
        QTRY_COMPARE_WITH_TIMEOUT(storeGets().size(), 3, 15000);
        views[3]->repaint();
        QVERIFY(windows[3]->shoot(QStringLiteral("download_queued.png")));
        QVERIFY(!views[0]->entry()->isReady && !views[1]->entry()->isReady && !views[2]->entry()->isReady);
        QCOMPARE(storeGets().size(), 3);
        QVERIFY(!order.contains(QStringLiteral("START 3")));

        // A click on the second one stops it: the fourth takes its slot.
        QVERIFY(test::ui::click(views[1], views[1]->actionRect().center()));
        QVERIFY(!views[1]->entry()->isDownloading);
        QVERIFY(!fourth->queued);
        QCOMPARE(queue.running(), 3);
        QCOMPARE(queue.waiting(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(views[0]->entry()->isReady && views[2]->entry()->isReady && fourth->isReady, 60000);
        for (int i : {0, 2, 3})
            QCOMPARE(contentOf(views[i]->entry()), plains[i]);
        QCOMPARE(storeGets().size(), 4);
        QCOMPARE(queue.running(), 0);
        QVERIFY2(order.indexOf(QStringLiteral("START 3")) < order.indexOf(QStringLiteral("READY 3")),
                 qPrintable(order.join(", ")));
    }

    // A body slower than the minimum rate over the (shortened) window fails
    // and is not asked for again; the slow link of the demo passes.
    void tricklingBody_data()
    {
        QTest::addColumn<int>("bandwidth");
        QTest::addColumn<int>("latencyMs");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("ready");
        QTest::newRow("trickle of 2 KB/s") << 2 * 1024 << 0 << false << false;
        QTest::newRow("slow link of 64 KB/s") << 64 * 1024 << 200 << false << true;
        QTest::newRow("link goes silent in the body") << 64 * 1024 << 0 << true << true;
    }

    void tricklingBody()
    {
        QFETCH(int, bandwidth);
        QFETCH(int, latencyMs);
        QFETCH(bool, silent);
        QFETCH(bool, ready);
        const QByteArray plain = randomBytes(192LL * 1024, quint32(bandwidth));
        const auto fd = stored(plain, slug(QTest::currentDataTag()) + ".bin", file_type::document);
        QVERIFY(fd);
        _sandbox.post(QStringLiteral("/store/requests/clear"));
        QVERIFY(setLink({{QStringLiteral("bandwidthBytesPerS"), bandwidth}, {QStringLiteral("latencyMs"), latencyMs}}));
        transferLimits().slowWindowMs = 1000;
        const auto entry = entryOf(*fd);
        QList<DownloadEvent> events;
        auto sub = entry->getStream().listen([&](const DownloadEvent& e) { events << e; });
        test::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        if (silent) {
            transferLimits().stallTimeoutMs = 2000;
            transferLimits().resumeBackoffMs = {200};
        }
        entry->startDownload();
        if (silent) {
            // A silence is the stall period's: the download waits for the link and goes on.
            QTRY_VERIFY_WITH_TIMEOUT(entry->progress > 20, 30000);
            QVERIFY(setLink({{QStringLiteral("mode"), QStringLiteral("blackhole")}}));
            QTRY_VERIFY_WITH_TIMEOUT(events.contains(DownloadEvent{DownloadEvent::Kind::waiting}), 30000);
            QVERIFY(restoreLink());
        }
        const DownloadEvent end{ready ? DownloadEvent::Kind::ready : DownloadEvent::Kind::failed};
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(end), 60000);
        QCOMPARE(storeGets().size(), silent ? 2 : 1);
        if (ready) {
            QVERIFY(!log.contains(QStringLiteral("slower than")));
            QCOMPARE(contentOf(entry), plain);
            return;
        }
        // Well before the whole body could have come at that rate (96 s).
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY2(log.contains(QStringLiteral("Download failed: slower than 8 KB/s for 1 s")),
                     qPrintable(log.lines().join('\n')));
        QVERIFY(!log.contains(QStringLiteral("Download waits for the connection")));
        QVERIFY(!QFile::exists(QDir(dataFolderPath())
                                   .filePath(entry->folderName + QStringLiteral("/") +
                                             DownloadRegisterEntry::safeFileName(entry->fileName))));
    }

    // Free space is checked as the download starts: a file that does not fit
    // is refused with the figures in its bubble and nothing is fetched; one
    // that fits to the byte downloads.
    void freeSpaceChecked_data()
    {
        QTest::addColumn<qint64>("spare");
        QTest::addColumn<bool>("ready");
        QTest::newRow("one byte short") << qint64(-1) << false;
        QTest::newRow("fits to the byte") << qint64(0) << true;
    }

    void freeSpaceChecked()
    {
        QFETCH(qint64, spare);
        QFETCH(bool, ready);
        const QByteArray plain = randomBytes(300LL * 1024, quint32(spare + 7));
        const auto fd = stored(plain, slug(QTest::currentDataTag()) + ".zip", file_type::document);
        QVERIFY(fd);
        _sandbox.post(QStringLiteral("/store/requests/clear"));
        QStringList asked;
        // The disk as a full one would show it (no test machine has one to spare).
        transferLimits().freeBytes = [&](const QString& folder) {
            asked << folder;
            return qint64(plain.size()) + spare;
        };
        Conversation* c = test::conversations().findOrCreateContactBy(94, "Pia", std::nullopt);
        BubbleWindow shown;
        MultiMediaWidget* media = shown.show(messageWith(*fd), *c);
        const auto entry = media->entry();
        test::LogCapture log;
        QVERIFY(test::ui::click(media, media->actionRect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(!entry->isDownloading, 30000);
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().startsWith(dataFolderPath()));
        QCOMPARE(entry->isReady, ready);
        QCOMPARE(DownloadRegister::instance().downloadSlots().running(), 0); // a refusal gives its slot back
        media->repaint();
        QVERIFY(shown.shoot(QStringLiteral("download_free_space_%1.png").arg(slug(QTest::currentDataTag()))));
        if (ready) {
            QCOMPARE(contentOf(entry), plain);
            QCOMPARE(storeGets().size(), 1);
            return;
        }
        QCOMPARE(entry->refusal, QStringLiteral("Not enough space: 300 KB"));
        QVERIFY(log.contains(QStringLiteral("Download refused: 307200 bytes needed, 307199 free")));
        QCOMPARE(media->footerText(), entry->refusal);
        QCOMPARE(storeGets(), QStringList());
    }

    // A bogus descriptor of a photo arrives first (a wrong key, an address
    // the store does not have, a size above the limit) and its bubble fails
    // or refuses; the genuine descriptor of the same photo, in the next
    // bubble, downloads it. The failed entry's own repetition never runs.
    void bogusDescriptorFirst_data()
    {
        QTest::addColumn<QString>("bogus");
        QTest::addColumn<int>("bogusGets");
        QTest::newRow("wrong key") << "key" << 1;
        QTest::newRow("unknown address") << "address" << 1;
        QTest::newRow("size above the limit") << "size" << 0;
    }

    void bogusDescriptorFirst()
    {
        QFETCH(QString, bogus);
        QFETCH(int, bogusGets);
        test::FakeTimeSource clock(kNow);
        const QByteArray plain = photoOfSize(0, 60 + int(qstrlen(QTest::currentDataTag())));
        const auto genuine = stored(plain, slug(QTest::currentDataTag()) + ".png", file_type::image);
        QVERIFY(genuine);
        FileData forged = *genuine;
        if (bogus == QLatin1String("key")) forged.fileEncryptionKey = randomBytes(32, 5);
        if (bogus == QLatin1String("address")) forged.mediaUrl = QStringLiteral("0123456789abcdef0123456789abcdef");
        if (bogus == QLatin1String("size")) forged.fileTotalSize = 1'000'000'000'000;
        _sandbox.post(QStringLiteral("/store/requests/clear"));
        Conversation* c = test::conversations().findOrCreateContactBy(95, "Quinn", std::nullopt);
        BubbleWindow first;
        MultiMediaWidget* bogusView = first.show(messageWith(forged), *c);
        const auto bogusEntry = bogusView->entry();
        if (bogusGets > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(bogusEntry->hasFailed(), 30000);
            QVERIFY(bogusEntry->retryPending());
        } else {
            QVERIFY(!bogusEntry->isDownloading);
        }
        QCOMPARE(storeGets().size(), bogusGets);

        BubbleWindow second;
        MultiMediaWidget* genuineView = second.show(messageWith(*genuine), *c);
        const auto entry = genuineView->entry();
        QVERIFY(entry != bogusEntry);
        QVERIFY(entry->isDownloading);
        QTRY_VERIFY_WITH_TIMEOUT(entry->isReady, 30000);
        QCOMPARE(contentOf(entry), plain);
        const auto& entries = DownloadRegister::instance().entries;
        QCOMPARE(std::count(entries.begin(), entries.end(), bogusEntry), bogus == QLatin1String("size") ? 1 : 0);
        clock.advance(10 * transferLimits().automaticRetryDelayMs);
        QVERIFY(!bogusEntry->isDownloading);
        QCOMPARE(storeGets().size(), bogusGets + 1);
        genuineView = second.show(messageWith(*genuine), *c);
        QVERIFY(second.shoot(QStringLiteral("download_genuine_after_%1.png").arg(slug(QTest::currentDataTag()))));
    }
};

QTEST_MAIN(TestDownloadLimits)
#include "test_download_limits.moc"
