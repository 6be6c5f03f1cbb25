// Files as the user sees them: the attachment menu, picking with the size
// limit, the upload dialog's states and Enter rules, thumbnails, and the file
// view of bubbles with its shared downloads. Screenshots of each.

#include "fake_platform.h"
#include "fake_time.h"
#include "file/file_download.h"
#include "file/file_transfer_limits.h"
#include "file/file_upload.h"
#include "file/file_upload_helpers.h"
#include "models/conversation.h"
#include "models/file_data.h"
#include "models/message.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/media/attachment.h"
#include "ui/widgets/media/file_upload_picking.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "ui/widgets/modal_dialog.h"
#include "util/settings.h"

#include <QBuffer>
#include <QDir>
#include <QGridLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace vx;

namespace {

// Base time in milliseconds for the whole suite. The fake clocks start here and messages are dated
// at or before it, so kNow - 1000 is an earlier message and the order in a conversation doesn't
// depend on when the tests run.
constexpr qint64 kNow = 1'700'000'000'000;

// A picture with something to recognise: sky, sun, hills.
QImage landscape(int w, int h)
{
    // An image made this way starts with undefined pixels. The gradient fill below covers the
    // whole rectangle, so the result is the same on each run.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x4F, 0x8F, 0xD8));
    sky.setColorAt(1, QColor(0xC9, 0xE4, 0xF5));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xFF, 0xC1, 0x07));
    p.setPen(Qt::NoPen);
    // The centre follows width and height, but both radii come from the height, so the sun stays
    // round at any aspect ratio. At 1200 x 800 it sits at (900, 224) with a radius of 96.
    p.drawEllipse(QPointF(w * 0.75, h * 0.28), h * 0.12, h * 0.12);
    p.setBrush(QColor(0x38, 0x8E, 0x3C));
    p.drawPolygon(QPolygonF({QPointF(0, h), QPointF(w * 0.35, h * 0.45), QPointF(w * 0.7, h), QPointF(0, h)}));
    p.setBrush(QColor(0x2E, 0x7D, 0x32));
    p.drawPolygon(QPolygonF({QPointF(w * 0.4, h), QPointF(w * 0.75, h * 0.55), QPointF(w, h * 0.8), QPointF(w, h)}));
    return image;
}

// Encodes in memory. A buffer has no file name from which Qt could take the format, so the caller
// has to name it ("PNG", "JPEG").
QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// True only if the file opened and took every byte. An existing file of that name is truncated
// first, and the QFile closes itself on return, so the code under test can open the path right
// away.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A descriptor that can be downloaded; `seed` keeps checksums apart.
std::shared_ptr<FileData> descriptor(int fileType, const QString& name, qint64 size, char seed, bool withKey = true)
{
    // The seed goes into both the object name and the checksum: 'S' (83) gives "obj83" and 32
    // bytes of 'S'. Key and nonce are the same for all descriptors, so two descriptors with one
    // seed would look like the same stored file. Without a key the optional stays empty.
    return std::make_shared<FileData>(
        FileData::from_values(QStringLiteral("obj%1").arg(int(seed)), name, size, fileType, QByteArray(32, seed),
                              withKey ? std::optional<QByteArray>(QByteArray(32, 'k')) : std::nullopt,
                              QByteArray(8, 'n'), std::nullopt, std::nullopt));
}

std::shared_ptr<Message> fileMessage(const std::shared_ptr<FileData>& fd, bool received = true)
{
    auto m = std::make_shared<Message>(QStringLiteral("Not yet supported by the version of Android app you are using"),
                                       kNow);
    m->isFile = true;
    // The descriptor is shared, not copied. Two messages built from one fd therefore refer to the
    // same file, which is what twoBubblesShareOneDownload needs.
    m->fileData = fd;
    m->isReceived = received;
    m->uuid = m->globalID;
    return m;
}

// Lets a download that was started against nowhere fail and settle.
void stopIfRunning(const std::shared_ptr<DownloadRegisterEntry>& entry)
{
    // Only a running entry is stopped, but events are processed either way, so a failure that is
    // already queued can be delivered here instead of in the middle of the next test.
    if (entry->isDownloading) entry->stopDownload();
    QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a matching _data
// slot once per row. Two things outlive a single test: the temporary directory and the
// DownloadRegister, whose entries pile up until cleanupTestCase. New tests therefore need their
// own descriptor seed, or they meet an entry that an earlier test has already started, stopped or
// marked as ready.
class TestMedia : public QObject {
    Q_OBJECT

private:
    // Removed with its content when the test object goes. All tests write into this one directory,
    // so a reused file name overwrites the earlier file.
    QTemporaryDir _tmp;

    QString tmpFile(const QString& name) const { return _tmp.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        // On Unix, Qt takes its temporary path from TMPDIR, so temporary files created there
        // during the tests land in _tmp and vanish with it. It has to be set before any test asks
        // for that path.
        qputenv("TMPDIR", _tmp.path().toUtf8());
        // Nothing listens here, and nothing waits for the link to come back:
        // uploads and downloads fail at once.
        settings().objectStoreUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
        transferLimits().resumeGiveUpMs = 0;
        // Saving a picture does not create missing directories, so without this the screenshot
        // checks would fail on a fresh checkout.
        QDir().mkpath(test::outputDir());
    }

    // Runs after each test and after each data row. Rows must not see each other's state: both
    // rows of sendPhotoWithThumbnail use contact 46 and expect exactly two messages in the
    // conversation.
    void cleanup() { MasterController::destroyInstance(); }

    void cleanupTestCase()
    {
        // Running downloads are stopped before the register is emptied, because clearing it only
        // drops its own references. Events are processed inside the loop, so nothing that reacts
        // to them may add or remove entries.
        for (const auto& e : DownloadRegister::instance().entries)
            stopIfRunning(e);
        DownloadRegister::instance().entries.clear();
        MasterController::destroyInstance();
    }

    // ---- Attachment menu ----

    void rowValue_data()
    {
        // The rows fit clamp(3v - (2 - position), 0, 1): each row of the menu opens during its own
        // third of the animation, the last position first. Position 2 at 0.2 gives 0.6 and at 0.4
        // is capped at 1; position 1 at 0.5 gives 0.5; position 0 at 0.6 is still 0 and at 0.9
        // reaches 0.7.
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("v");
        QTest::addColumn<double>("expected");
        QTest::newRow("closed") << 0 << 0.0 << 0.0;
        QTest::newRow("document first") << 2 << 0.2 << 0.6;
        QTest::newRow("photo not yet") << 0 << 0.6 << 0.0;
        QTest::newRow("video half") << 1 << 0.5 << 0.5;
        QTest::newRow("photo last") << 0 << 0.9 << 0.7;
        QTest::newRow("open") << 0 << 1.0 << 1.0;
        QTest::newRow("document full early") << 2 << 0.4 << 1.0;
    }

    void rowValue()
    {
        QFETCH(int, position);
        QFETCH(double, v);
        QFETCH(double, expected);
        // Compared with a tolerance, since values such as 0.9 and 0.7 have no exact binary form
        // and the arithmetic may be off in the last digits.
        QVERIFY(qAbs(Attachment::rowValue(position, v) - expected) < 1e-9);
    }

    void attachmentMenuPicks_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("extensions");
        // The extensions are compared as a list, so their order counts as well as their content.
        QTest::newRow("photo") << 0 << "Upload photo" << QStringList{"bmp", "gif", "jpeg", "jpg", "png"};
        QTest::newRow("video") << 1 << "Upload video"
                               << QStringList{"avi", "flv", "mkv", "mov", "mp4", "mpeg", "webm", "wmv"};
        QTest::newRow("document") << 2 << "Upload media" << QStringList{};
    }

    void attachmentMenuPicks()
    {
        QFETCH(int, row);
        QFETCH(QString, prompt);
        QFETCH(QStringList, extensions);
        test::FakeTimeSource clock(kNow);
        // Stands in for the system's file dialog and records how often it was asked, with which
        // prompt and which filters. No answer is set, so the pick ends like a cancelled one and no
        // upload dialog gets in the way.
        test::FakeRegistration<test::FakeFileDialog> dialog(platform::names::fileSelector);
        Conversation* c = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        QWidget window;
        window.resize(900, 700);
        auto* screen = new ConversationScreen(c, test::sessionOf(window), &window);
        screen->setGeometry(0, 0, 900, 700);
        window.show();
        DetailPage* page = screen->page();
        Attachment* menu = page->attachmentMenu();
        QVERIFY(!menu->isVisible());

        QTest::mouseClick(page->editor()->attachButton(), Qt::LeftButton);
        // The menu opens with an animation. The macro keeps the event loop running until it
        // reaches 1.0, and only then are position and button rectangles worth checking.
        QTRY_COMPARE(menu->controllerValue(), 1.0);
        QVERIFY(menu->isVisible());
        // Anchored 10 px from the right and 50 px from the bottom of the page.
        QCOMPARE(menu->geometry().right(), page->width() - 10 - 1);
        // QRect::bottom() and right() name the last pixel inside the rectangle, hence the extra 1.
        // On a page 600 px high, a menu ending 50 px above the edge has its bottom at 549.
        QCOMPARE(menu->geometry().bottom(), page->height() - 50 - 1);
        // The menu is opened the same way in each row, so one picture is enough and the rows don't
        // overwrite each other's file.
        if (row == 0) QVERIFY(window.grab().save(test::outputDir() + "/attachment_menu.png"));

        // The label card does nothing; the round button picks and closes.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->buttonRect(row).center() - QPoint(80, 0));
        // The click 80 px to the left of the button's centre hits the label card, so the dialog
        // must not have been asked yet.
        QCOMPARE(dialog.fake->calls, 0);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->buttonRect(row).center());
        QCOMPARE(dialog.fake->calls, 1);
        QCOMPARE(dialog.fake->prompt, prompt);
        // "No filters at all" is mapped to an empty list, which is what the document row expects.
        // The check comes first because first() must not be called on an empty list.
        QCOMPARE(dialog.fake->filters.isEmpty() ? QStringList() : dialog.fake->filters.first().extensions, extensions);
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(menu->controllerValue(), 0.0);
    }

    // ---- Picking ----

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("alert");
        // The limit is inclusive: a file of exactly kMaxUploadSize bytes gets the upload dialog,
        // and one byte more gets the alert.
        QTest::newRow("exactly 150 MB") << kMaxUploadSize << false;
        QTest::newRow("one byte more") << kMaxUploadSize + 1 << true;
    }

    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, alert);
        test::FakeRegistration<test::FakeFileDialog> dialog(platform::names::fileSelector);
        // The size is part of the name, so the two rows work on separate files.
        const QString path = tmpFile(QStringLiteral("big-%1.bin").arg(size));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size)); // sparse: no 150 MB written
        }
        dialog.fake->answer = path;
        Conversation* c = test::conversations().findOrCreateContactBy(43, "Finn", std::nullopt);
        // Counts the requests to put the focus back into the conversation's text field. Whichever
        // dialog was shown and however it was closed, exactly one request is expected.
        int focusAsked = 0;
        auto focus = c->textFieldFocusStream().listen([&](const bool&) { ++focusAsked; });
        QWidget window;
        window.resize(800, 600);
        window.show();
        // The QPointer turns null when the dialog is destroyed, so waiting for !shown below checks
        // that it is deleted and not merely hidden.
        QPointer<ModalDialog> shown = pickFile(&window, 4, *c);
        QVERIFY(shown);
        auto* body = shown->findChild<VisualMediaUploadWidget*>();
        // An oversized file must not get an upload widget at all, so its presence tells the two
        // dialogs apart. The alert also has to be answered with its button, while the upload
        // dialog may be dismissed by a click beside it.
        QCOMPARE(body != nullptr, !alert);
        QCOMPARE(shown->closesOnOutsideClick(), !alert);
        if (alert) {
            QCOMPARE(shown->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("Vantyx"));
            QCOMPARE(shown->findChild<QLabel*>("dialogText")->text(),
                     QStringLiteral("Maximum file size supported is 150 MB"));
            QVERIFY(window.grab().save(test::outputDir() + "/size_alert.png"));
            QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(5, 5)); // a click outside leaves it open
            // The pointer is tested first: had the click closed the dialog, isVisible() would be
            // called on null.
            QVERIFY(shown && shown->isVisible());
            const auto buttons = shown->findChildren<QPushButton*>();
            QCOMPARE(buttons.size(), 1);
            QCOMPARE(buttons.first()->text(), QStringLiteral("OK"));
            QTest::mouseClick(buttons.first(), Qt::LeftButton);
            QTRY_VERIFY(!shown);
            QTRY_COMPARE(focusAsked, 1);
        } else {
            QCOMPARE(body->entry()->sizeInBytes, size);
            // The detail line is the size with three digits, followed by the file's suffix in
            // capitals. The limit gives "150 MB", where 1536 bytes in uploadDialogStatesAndEnter
            // give "1.50 KB".
            QCOMPARE(body->findChild<QLabel*>("fileDetail")->text(), QStringLiteral("150 MB  BIN"));
            QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(5, 5)); // a click outside closes without result
            QTRY_VERIFY(!shown);
            QTRY_COMPARE(focusAsked, 1);
        }
        // Neither closing the alert nor dismissing the upload dialog may leave a message in the
        // conversation.
        QVERIFY(c->messages.isEmpty());
    }

    void cancelledPickDoesNothing()
    {
        // The fake has no answer set, which plays the user cancelling. pickFile then returns null,
        // although the dialog was asked once.
        test::FakeRegistration<test::FakeFileDialog> dialog(platform::names::fileSelector);
        Conversation* c = test::conversations().findOrCreateContactBy(44, "Gus", std::nullopt);
        QWidget window;
        QVERIFY(!pickFile(&window, 0, *c));
        QCOMPARE(dialog.fake->calls, 1);
        // The argument is a file kind, not a row of the menu: row 2 of the attachment menu does
        // open a picker, but kind 2 is turned down before the dialog is asked, so the count stays
        // at 1.
        QVERIFY(!pickFile(&window, 2, *c)); // not a kind of the menu: no dialog
        QCOMPARE(dialog.fake->calls, 1);
    }

    // ---- Upload dialog ----

    void uploadDialogStatesAndEnter()
    {
        const QString path = tmpFile(QStringLiteral("notes.pdf"));
        QVERIFY(writeFile(path, QByteArray(1536, 'x')));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Built directly instead of through pickFile, so no modal dialog closes around it and its
        // done signal can be counted. The size is passed in and matches the file: 1536 / 1024 =
        // 1.5, shown as "1.50 KB".
        auto* w = new VisualMediaUploadWidget(path, 4, 1536, &window);
        layout->addWidget(w);
        window.show();
        window.activateWindow();
        // A widget reports hasFocus() only while its window is active, so the focus checks below
        // depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy done(w, &VisualMediaUploadWidget::done);
        const auto entry = w->entry();
        QCOMPARE(w->findChild<QLabel*>("fileName")->text(), QStringLiteral("notes.pdf"));
        QCOMPARE(w->findChild<QLabel*>("fileDetail")->text(), QStringLiteral("1.50 KB  PDF"));
        QCOMPARE(w->captionField()->maxLength(), 100);
        QCOMPARE(w->okButton()->text(), QStringLiteral("Upload"));
        QVERIFY(w->okButton()->isVisible());
        QVERIFY(!w->progressBar()->isVisible());

        // Enter in state 0 uploads and the field keeps the focus.
        w->captionField()->setFocus();
        QTest::keyClicks(w->captionField(), "  ");
        QTest::keyClick(w->captionField(), Qt::Key_Return);
        // Encryption may already be finished when this line runs, so any state from encrypted
        // onwards is accepted too. The comparison relies on the order of the enum's values.
        QVERIFY(entry->state == UploadRegisterEntry::encrypting || entry->state >= UploadRegisterEntry::encrypted);
        QVERIFY(w->captionField()->hasFocus());
        // Encrypted: the upload starts by itself; nothing listens at the store,
        // so it fails, and the dialog says so with the reason and offers Retry.
        QTRY_COMPARE(entry->state, int(UploadRegisterEntry::uploading));
        QTRY_COMPARE(w->progressLabel()->text(), QStringLiteral("Upload failed"));
        QVERIFY(w->progressBar()->isVisible());
        // Only the start of the reason is compared, because the rest of the text depends on how
        // the connection failed.
        QVERIFY2(w->errorLabel()->text().startsWith(QStringLiteral("tus request failed")),
                 qPrintable(w->errorLabel()->text()));
        QVERIFY(w->okButton()->isVisible());
        QCOMPARE(w->okButton()->text(), QStringLiteral("Retry"));
        QTest::keyClick(w->captionField(), Qt::Key_Return);
        QCoreApplication::processEvents();
        // Enter must not finish the dialog after a failed upload. Events are processed first, so a
        // late done signal would still be counted here.
        QCOMPARE(done.count(), 0);
        QCOMPARE(entry->state, int(UploadRegisterEntry::uploading));

        // Uploaded: "Send"; Enter sends.
        entry->state = UploadRegisterEntry::uploaded;
        entry->mediaUrl = QStringLiteral("abc");
        entry->getStream().add(QVariant(3));
        QTRY_COMPARE(w->okButton()->text(), QStringLiteral("Send"));
        QVERIFY(w->okButton()->isVisible());
        QVERIFY(!w->progressBar()->isVisible());
        QTest::keyClick(w->captionField(), Qt::Key_Return);
        QCOMPARE(done.count(), 1);
        // The signal carries one bool, and true means send. It must come exactly once, since a
        // second one could send the file twice.
        QCOMPARE(done.first().first().toBool(), true);
    }

    void uploadDialogEncrypting()
    {
        const QString path = tmpFile(QStringLiteral("beach.png"));
        QVERIFY(writeFile(path, encode(landscape(1200, 800), "PNG")));
        test::FakeRegistration<test::FakeFileDialog> dialog(platform::names::fileSelector);
        dialog.fake->answer = path;
        Conversation* c = test::conversations().findOrCreateContactBy(45, "Hana", std::nullopt);
        QWidget window;
        window.resize(900, 760);
        window.setObjectName(QStringLiteral("chat"));
        window.setStyleSheet(QStringLiteral("#chat{background:#ECE5DD;}"));
        window.show();
        QPointer<ModalDialog> shown = pickFile(&window, 0, *c);
        QVERIFY(shown);
        auto* w = shown->findChild<VisualMediaUploadWidget*>();
        QVERIFY(w);
        // 32767 is QLineEdit's own default, so for photos no limit has been set, whereas the
        // dialog in uploadDialogStatesAndEnter stops at 100 characters.
        QCOMPARE(w->captionField()->maxLength(), 32767); // no limit for photos
        const QPixmap preview = w->findChild<QLabel*>("preview")->pixmap();
        // The preview is scaled down with its proportions kept: 1200 x 800 divided by 4 is 300 x
        // 200.
        QCOMPARE(preview.size(), QSize(300, 200));
        QTest::keyClicks(w->captionField(), "At the beach");
        // As it shows while the worker runs.
        const auto entry = w->entry();
        // The button is not pressed, so no worker runs and the entry can be set by hand. A real
        // encryption would move on before the label and the screenshot could be checked.
        entry->state = UploadRegisterEntry::encrypting;
        entry->encodingProgress = 42;
        entry->getStream().add(QVariant(42.0));
        QTRY_COMPARE(w->progressLabel()->text(), QStringLiteral("Encrypting ..."));
        // The bar counts in tenths of a percent, so 42 % is a value of 420.
        QCOMPARE(w->progressBar()->value(), 420);
        QVERIFY(!w->okButton()->isVisible());
        QVERIFY(w->cancelButton()->isVisible());
        QVERIFY(window.grab().save(test::outputDir() + "/upload_encrypting.png"));
        entry->getStream().add(QVariant(2)); // encryption failed: only Cancel
        // After the failure the button must stay hidden, which leaves Cancel as the way out.
        // Pressing it closes the dialog, and the conversation stays empty.
        QTRY_VERIFY(w->encodingFailed());
        QVERIFY(!w->okButton()->isVisible());
        QTest::mouseClick(w->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!shown);
        QVERIFY(c->messages.isEmpty());
    }

    void sendPhotoWithThumbnail_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("withCaption");
        // The caption must arrive without its outer spaces, so " Sunset " becomes "Sunset", and
        // one made only of spaces counts as no caption.
        QTest::newRow("caption") << " Sunset " << true;
        QTest::newRow("only spaces") << "   " << false;
    }

    void sendPhotoWithThumbnail()
    {
        QFETCH(QString, caption);
        QFETCH(bool, withCaption);
        test::FakeTimeSource clock(kNow);
        const QString path = tmpFile(QStringLiteral("wide.png"));
        QVERIFY(writeFile(path, encode(landscape(3000, 2000), "PNG")));
        test::FakeRegistration<test::FakeFileDialog> dialog(platform::names::fileSelector);
        dialog.fake->answer = path;
        Conversation* c = test::conversations().findOrCreateContactBy(46, "Ivy", std::nullopt);
        auto quoted = std::make_shared<Message>(QStringLiteral("send me the photo"), kNow - 1000);
        c->addOrUpdateMessage(quoted);
        // The quoted message is set as the reply before picking. Sending has to attach it to the
        // new message and clear it in the conversation, or the next message would quote it as
        // well.
        c->setReplyMessage(quoted);
        QWidget window;
        window.resize(800, 700);
        window.show();
        QPointer<ModalDialog> shown = pickFile(&window, 0, *c);
        auto* w = shown->findChild<VisualMediaUploadWidget*>();
        QTest::keyClicks(w->captionField(), caption);
        const auto entry = w->entry();
        // Plays a finished upload without a server. The values are set before the event, because
        // the message's descriptor is built from the entry: "xyz" has to turn up again as its
        // mediaUrl.
        entry->state = UploadRegisterEntry::uploaded;
        entry->mediaUrl = QStringLiteral("xyz");
        entry->fileChecksum = QByteArray(32, 'c');
        entry->getStream().add(QVariant(3));
        QTRY_VERIFY(w->okButton()->isVisible());
        QTest::mouseClick(w->okButton(), Qt::LeftButton);
        QTRY_VERIFY(!shown);
        // Two messages: the quoted one and the new one. The list keeps the newest first, so
        // first() is the one just sent.
        QCOMPARE(c->messages.size(), 2);
        const auto sent = c->messages.first();
        QVERIFY(sent->isFile && sent->isPending);
        QCOMPARE(sent->quotedMessage, quoted);
        QVERIFY(!c->replyMessage);
        const FileData& fd = *sent->fileData;
        QCOMPARE(fd.fileType, file_type::image);
        QCOMPARE(fd.fileName, std::optional<QString>(QStringLiteral("wide.png")));
        QCOMPARE(fd.mediaUrl, QStringLiteral("xyz"));
        // A missing caption and an empty one are treated alike, so the test doesn't fix which of
        // the two is stored.
        QCOMPARE(fd.caption.has_value() && !fd.caption->isEmpty(), withCaption);
        if (withCaption) QCOMPARE(*fd.caption, QStringLiteral("Sunset"));
        QVERIFY(fd.thumbnail);
        // The thumbnail is a PNG 30 px wide with the proportions kept: 3000 x 2000 becomes 30 x
        // 20.
        QCOMPARE(QImage::fromData(*fd.thumbnail, "PNG").size(), QSize(30, 20));
    }

    void thumbnailOrientation_data()
    {
        QTest::addColumn<int>("transformation");
        QTest::addColumn<QSize>("size");
        // The width is fixed at 30 and the height follows the picture as it is shown, not as it is
        // stored. A quarter turn shows 3000 x 2000 as 2000 x 3000, and 3000 * 30 / 2000 = 45, so
        // the height may exceed the width. Half a turn keeps the proportions.
        QTest::newRow("upright") << int(QImageIOHandler::TransformationNone) << QSize(30, 20);
        QTest::newRow("turned a quarter") << int(QImageIOHandler::TransformationRotate90) << QSize(30, 45);
        QTest::newRow("upside down") << int(QImageIOHandler::TransformationRotate180) << QSize(30, 20);
    }

    void thumbnailOrientation()
    {
        QFETCH(int, transformation);
        QFETCH(QSize, size);
        QImage photo = landscape(3000, 2000);
        photo.setPixelColor(0, 0, Qt::red); // the stored top-left corner
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "JPEG");
        // The JPEG keeps the turn as metadata beside the unturned pixels. Code that ignored it
        // would still return 30 x 20 for the quarter turn, and that row would fail.
        writer.setTransformation(QImageIOHandler::Transformations(transformation));
        QVERIFY(writer.write(photo));
        const QImage thumb = QImage::fromData(_getThumbnail(jpeg), "PNG");
        QCOMPARE(thumb.size(), size);
    }

    // ---- File view in bubbles ----

    void automaticDownload_data()
    {
        QTest::addColumn<int>("fileType");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("starts");
        // Images and audio are fetched as soon as their view is built; videos and documents wait
        // for a click. Without a key there is still an entry, but nothing starts.
        QTest::newRow("image") << file_type::image << true << true;
        QTest::newRow("audio") << file_type::audio << true << true;
        QTest::newRow("video waits") << file_type::video << true << false;
        QTest::newRow("document waits") << file_type::document << true << false;
        QTest::newRow("pdf waits") << file_type::pdf << true << false;
        QTest::newRow("image without key") << 0 << false << false;
    }

    void automaticDownload()
    {
        QFETCH(int, fileType);
        QFETCH(bool, withKey);
        QFETCH(bool, starts);
        // Static, so that it keeps counting from row to row (11, 12, ...). Each row gets its own
        // name and checksum; with a fixed seed the register would hand out the previous row's
        // entry, already stopped.
        static char seed = 10;
        const auto fd = descriptor(fileType, QStringLiteral("f.bin"), 4000, ++seed, withKey);
        MultiMediaWidget view(fileMessage(fd), DownloadRegister::instance());
        QVERIFY(view.entry());
        QCOMPARE(view.entry()->isDownloading, starts);
        QCOMPARE(view.sizeHint(),
                 (fileType == file_type::image || fileType == file_type::video) ? QSize(300, 300) : QSize(300, 50));
        if (!withKey) {
            view.activate(); // a click cannot start what cannot be fetched
            QVERIFY(!view.entry()->isDownloading);
        }
        // The entry belongs to the register as well and outlives the view, so a running download
        // has to be stopped here.
        stopIfRunning(view.entry());
    }

    // A failed automatic download is repeated once after the delay and never
    // by rebuilding the bubble; one the user stopped, or started by a click,
    // is not repeated by itself. (Nothing listens at the store: every
    // download fails at once.)
    void automaticRepetition_data()
    {
        // The attempts include the first automatic one. "wait" is that one plus its single
        // repetition, "stop" only the first, and "click" the first, the repetition and the one
        // started by hand.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("attempts");
        QTest::newRow("fails twice, then waits") << "wait" << 2;
        QTest::newRow("stopped by a click") << "stop" << 1;
        QTest::newRow("a click after the repetition") << "click" << 3;
    }

    void automaticRepetition()
    {
        QFETCH(QString, action);
        QFETCH(int, attempts);
        // The wait before a repetition runs on this clock, so it passes only when the test
        // advances it, not while the macros below run the event loop.
        test::FakeTimeSource clock(kNow);
        static char seed = 30;
        const auto message = fileMessage(descriptor(file_type::image, QStringLiteral("again.jpg"), 4000, ++seed));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        window.show();
        // Declared after the window and so destroyed before it. The layout makes the window the
        // parent of the view; in the other order the window would delete the view and the pointer
        // would delete it again.
        std::unique_ptr<MultiMediaWidget> view;
        const auto rebuild = [&] {
            // The new view is built before the assignment destroys the old one, so for a moment
            // two views share the entry, and neither may start it again.
            view = std::make_unique<MultiMediaWidget>(message, DownloadRegister::instance());
            layout->addWidget(view.get());
            view->show();
        };
        rebuild();
        const auto entry = view->entry();
        QVERIFY(entry->isDownloading);
        // Starts at 1 because the first view began its download while being built, before this
        // listener was attached.
        int started = 1, failed = 0;
        auto sub = entry->getStream().listen([&](const DownloadEvent& e) {
            if (e.kind == DownloadEvent::Kind::requested) ++started;
            if (e.kind == DownloadEvent::Kind::failed) ++failed;
        });
        const qint64 delay = transferLimits().automaticRetryDelayMs;
        const auto click = [&] { QTest::mouseClick(view.get(), Qt::LeftButton, {}, view->actionRect().center()); };

        if (action == QLatin1String("stop")) {
            click();
            QVERIFY(!entry->isDownloading);
        } else {
            QTRY_COMPARE(failed, 1);
            // After the first failure a repetition is due. Rebuilding the view meanwhile must
            // neither start it early nor drop it; only advancing the clock by the full delay
            // starts it.
            QVERIFY(entry->retryPending());
            rebuild();
            QVERIFY(!entry->isDownloading);
            clock.advance(delay);
            QVERIFY(entry->isDownloading);
            QTRY_COMPARE(failed, 2);
        }
        // Reached in all three cases, either after the user's stop or after the second failure:
        // nothing is scheduled any more, and rebuilding the bubble twice changes nothing.
        QVERIFY(!entry->retryPending());
        for (int i = 0; i < 2; ++i) {
            rebuild();
            QVERIFY(!entry->isDownloading);
        }
        if (action == QLatin1String("click")) {
            click();
            QVERIFY(entry->isDownloading);
            // A download started by hand fails as well, but unlike the first automatic one it does
            // not schedule a repetition.
            QTRY_COMPARE(failed, 3);
            QVERIFY(!entry->retryPending());
        }
        // Goes well past the delay, so any repetition left over would have fired by now and show
        // up in the number of attempts.
        clock.advance(10 * delay);
        QVERIFY(!entry->isDownloading);
        QCOMPARE(started, attempts);
    }

    void twoBubblesShareOneDownload()
    {
        test::FakeTimeSource clock(kNow);
        const auto fd = descriptor(file_type::image, QStringLiteral("shared.jpg"), 2'000'000, 'S');
        Conversation* a = test::conversations().findOrCreateContactBy(50, "Jo", std::nullopt);
        Conversation* b = test::conversations().findOrCreateContactBy(51, "Kim", std::nullopt);
        // Earlier tests leave their entries in the register, so only the growth can be checked:
        // two bubbles may add one entry.
        const auto before = DownloadRegister::instance().entries.size();
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* first =
            new ReceivedMessagesWidget(fileMessage(fd), *a, 0, {}, nullptr, test::bubbleServicesOf(window), &window);
        auto* forwarded =
            new SentMessageWidget(fileMessage(fd, false), *b, 0, {}, nullptr, test::bubbleServicesOf(window), &window);
        layout->addWidget(first);
        layout->addWidget(forwarded);
        window.show();
        QVERIFY(first->mediaWidget() && forwarded->mediaWidget());
        const auto entry = first->mediaWidget()->entry();
        QCOMPARE(forwarded->mediaWidget()->entry(), entry);
        QCOMPARE(DownloadRegister::instance().entries.size(), before + 1);
        QVERIFY(entry->isDownloading);
        // Progress is written once, to the shared entry, and both footers show it. It is cut and
        // not rounded: 42.9 gives "42%".
        entry->progress = 42.9;
        QCOMPARE(first->mediaWidget()->footerText(), QStringLiteral("42%"));
        QCOMPARE(forwarded->mediaWidget()->footerText(), QStringLiteral("42%"));
        // A click on either ring stops the one download for both.
        first->mediaWidget()->activate();
        QVERIFY(!entry->isDownloading);
        // Once stopped, the footer goes back to type and size, also in the bubble that was not
        // clicked: 2,000,000 / 1,048,576 = 1.907, shown as 1.91 MB.
        QCOMPARE(forwarded->mediaWidget()->footerText(), QStringLiteral("JPG 1.91 MB"));
    }

    void clickOpensReadyFile()
    {
        // Records the addresses to be opened, so that no viewer starts on the machine running the
        // tests.
        test::FakeRegistration<test::FakeLinks> links(platform::names::urlLauncher);
        const QString path = tmpFile(QStringLiteral("report.pdf"));
        QVERIFY(writeFile(path, QByteArray("%PDF-1.4\n")));
        const auto fd = descriptor(file_type::pdf, QStringLiteral("report.pdf"), 9, 'P');
        MultiMediaWidget view(fileMessage(fd), DownloadRegister::instance());
        QVERIFY(!view.entry()->isDownloading);
        view.activate(); // a document starts on the click
        QVERIFY(view.entry()->isDownloading);
        view.activate(); // and stops on the next
        QVERIFY(!view.entry()->isDownloading);
        // Plays a finished download. The same click that started and stopped the download before
        // must now open the local file, passed on as a file URL.
        view.entry()->isReady = true;
        view.entry()->localPath = path;
        QTest::mouseClick(&view, Qt::LeftButton, {}, view.actionRect().center());
        QCOMPARE(links.fake->launched, QList<QUrl>{QUrl::fromLocalFile(path)});
    }

    void bubbleScreenshots()
    {
        test::FakeTimeSource clock(kNow);
        const QImage photo = landscape(1200, 800);
        const QString photoPath = tmpFile(QStringLiteral("received.jpg"));
        QVERIFY(writeFile(photoPath, encode(photo, "JPEG")));
        const QString videoPath = tmpFile(QStringLiteral("clip.mp4"));
        QVERIFY(writeFile(videoPath, QByteArray(5000, 'v')));
        const QString pdfPath = tmpFile(QStringLiteral("Quarterly report 2026 final.pdf"));
        QVERIFY(writeFile(pdfPath, QByteArray("%PDF-1.4\n")));

        auto image = descriptor(file_type::image, QStringLiteral("received.jpg"), 245'760, 'I');
        // The four files cover different looks: a photo with a tiny thumbnail, a video with a
        // larger one, a video with none, and a PDF with a caption.
        image->thumbnail = _getThumbnail(encode(photo, "PNG"));
        auto video = descriptor(file_type::video, QStringLiteral("clip.mp4"), 12'582'912, 'V');
        video->thumbnail = encode(landscape(300, 169), "PNG");
        auto bare = descriptor(file_type::video, QStringLiteral("screen.mov"), 3'500'000, 'W');
        auto pdf = descriptor(file_type::pdf, QStringLiteral("Quarterly report 2026 final.pdf"), 1'572'864, 'D');
        pdf->caption = QStringLiteral("Numbers for Monday");

        Conversation* c = test::conversations().findOrCreateContactBy(60, "Lena", std::nullopt);
        // Builds a new window on each call, so the bubbles are created from what the register
        // holds at that moment. That is why the same lambda serves for before and after.
        auto shoot = [&](const QString& name) {
            QWidget window;
            window.setAttribute(Qt::WA_StyledBackground);
            window.setObjectName(QStringLiteral("chat"));
            window.setStyleSheet(QStringLiteral("#chat{background:#ECE5DD;}"));
            window.resize(900, 760);
            auto* grid = new QGridLayout(&window);
            int cell = 0;
            for (const auto& fd : {image, video, bare, pdf}) {
                auto* bubble = new ReceivedMessagesWidget(fileMessage(fd), *c, 0, {}, nullptr,
                                                          test::bubbleServicesOf(window), &window);
                // Fills a grid of two columns: cell 1 goes to row 0, column 1, and cell 2 to row
                // 1, column 0.
                grid->addWidget(bubble, cell / 2, cell % 2, Qt::AlignTop);
                ++cell;
            }
            // The empty third row takes the spare height, which keeps the bubbles together at the
            // top.
            grid->setRowStretch(2, 1);
            window.show();
            QCoreApplication::processEvents();
            QVERIFY(window.grab().save(test::outputDir() + name));
        };
        // Before: the image downloads by itself (shown at 42 %), the others wait.
        {
            // The probe creates the image's entry and starts its download. That is stopped before
            // the entry is marked as running at 42.9, so no late failure changes the state while
            // the picture is taken.
            MultiMediaWidget probe(fileMessage(image), DownloadRegister::instance());
            QVERIFY(probe.entry()->isDownloading);
            stopIfRunning(probe.entry());
            probe.entry()->isDownloading = true;
            probe.entry()->progress = 42.9;
        }
        shoot(QStringLiteral("/media_before_download.png"));
        // After: every file is here.
        const QList<std::pair<std::shared_ptr<FileData>, QString>> ready{
            {image, photoPath}, {video, videoPath}, {bare, videoPath}, {pdf, pdfPath}};
        for (const auto& [fd, path] : ready) {
            // Asking with the descriptor's own values returns the entry its bubble uses. The
            // optionals are dereferenced unchecked, so each descriptor listed here must have a
            // key.
            auto entry =
                DownloadRegister::instance().getFile(fd->mediaUrl, *fd->fileName, *fd->fileChecksum,
                                                     *fd->fileEncryptionKey, *fd->fileNonce, fd->fileTotalSize);
            // Has to be reset for the image, whose entry was marked as running by hand for the
            // first picture.
            entry->isDownloading = false;
            entry->isReady = true;
            entry->localPath = path;
        }
        shoot(QStringLiteral("/media_after_download.png"));
    }

    // File messages in a conversation page, sent and received, with a caption
    // and without.
    void conversationWithFiles()
    {
        test::FakeTimeSource clock(kNow);
        const QString photoPath = tmpFile(QStringLiteral("sent.jpg"));
        QVERIFY(writeFile(photoPath, encode(landscape(800, 1000), "JPEG")));
        auto photo = descriptor(file_type::image, QStringLiteral("sent.jpg"), 180'000, 'X');
        auto sheet = descriptor(file_type::document, QStringLiteral("budget.xlsx"), 48'213, 'Y');
        sheet->caption = QStringLiteral("The budget, as promised");
        // The photo's entry is created and marked as ready before the screen exists, so its bubble
        // finds the file at once and doesn't start a download.
        auto ready = DownloadRegister::instance().getFile(photo->mediaUrl, *photo->fileName, *photo->fileChecksum,
                                                          *photo->fileEncryptionKey, *photo->fileNonce, 180'000);
        ready->isReady = true;
        ready->localPath = photoPath;
        Conversation* c = test::conversations().findOrCreateContactBy(70, "Mia", std::nullopt);
        auto text = std::make_shared<Message>(QStringLiteral("Can you send the photo and the budget?"), kNow - 60'000);
        text->isReceived = true;
        c->addOrUpdateMessage(text);
        auto sentPhoto = fileMessage(photo, false);
        // The three messages lie 60, 50 and 40 seconds before the clock's time, which fixes their
        // order on the page. The two sent ones get different statuses, so the picture shows both
        // marks.
        sentPhoto->creationTime = kNow - 50'000;
        sentPhoto->status = message_status::read;
        c->addOrUpdateMessage(sentPhoto);
        auto sentSheet = fileMessage(sheet, false);
        sentSheet->creationTime = kNow - 40'000;
        sentSheet->status = message_status::delivered;
        c->addOrUpdateMessage(sentSheet);
        QWidget window;
        window.resize(900, 800);
        auto* screen = new ConversationScreen(c, test::sessionOf(window), &window);
        screen->setGeometry(0, 0, 900, 800);
        window.show();
        clock.advance(0);
        QCoreApplication::processEvents();
        QVERIFY(window.grab().save(test::outputDir() + "/conversation_files.png"));
        // Showing the page must not start the document's download, which waits for a click as in
        // automaticDownload.
        QVERIFY(!DownloadRegister::instance()
                     .getFile(sheet->mediaUrl, *sheet->fileName, *sheet->fileChecksum, *sheet->fileEncryptionKey,
                              *sheet->fileNonce, 0)
                     ->isDownloading);
    }
};

// Supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT is defined
// in this source file, so the generated .moc has to be included after it.
QTEST_MAIN(TestMedia)
#include "test_media.moc"
