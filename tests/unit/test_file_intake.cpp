// Files that come in without the attachment menu: a picture or copied files
// pasted into the composer with Ctrl+V, and files dropped onto the open
// conversation, each opening the upload dialog as picking does.

#include "fake_time.h"
#include "file/file_upload.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "models/file_data.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/media/file_intake.h"
#include "ui/widgets/media/file_upload_picking.h"
#include "ui/widgets/modal_dialog.h"
#include "util/data_folder.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>

using namespace vx;

namespace {

// A picture with shapes and colours that a lossy or wrong copy would not keep.
QImage picture()
{
    // The format matters to the picture test: QImage equality also compares formats, so that test
    // converts the file it reads back to ARGB32 before comparing it with this image.
    QImage image(320, 200, QImage::Format_ARGB32);
    image.fill(QColor(0x20, 0x60, 0xA0));
    QPainter p(&image);
    p.fillRect(QRect(20, 20, 120, 80), QColor(0xF0, 0xC0, 0x10));
    p.setBrush(QColor(0x30, 0xA0, 0x40));
    p.drawEllipse(QPoint(230, 120), 60, 50);
    // Drawn over an opaque background, so the strip becomes a blended, still opaque colour and not
    // see-through pixels.
    p.fillRect(QRect(0, 190, 320, 10), QColor(255, 255, 255, 128));
    return image;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as failure too. The file is flushed and closed when f goes out of
    // scope, so the bytes are on disk once the caller goes on.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A window with the conversation open, the composer holding the keyboard.
struct OpenConversation {
    // Parent of the screen, which is therefore deleted with it and needs no delete of its own. A
    // test's OpenConversation is gone before cleanup() destroys the MasterController instance.
    QWidget window;
    ConversationScreen* screen = nullptr;
    Conversation* conversation = nullptr;

    explicit OpenConversation(qint64 id)
    {
        conversation = test::conversations().findOrCreateContactBy(id, "Eve", std::nullopt);
        window.resize(900, 700);
        screen = new ConversationScreen(conversation, test::sessionOf(window), &window);
        screen->setGeometry(0, 0, 900, 700);
        window.show();
        // Activation may take effect later, and a widget has no keyboard focus in an inactive
        // window. That is why tests that paste set the focus and then wait for hasFocus() before
        // pressing a key.
        window.activateWindow();
    }
    DetailPage* page() const { return screen->page(); }
    ComposerField* field() const { return page()->editor()->field(); }
    // Looked up anew at each call, because dialogs follow one another here. To see one particular
    // dialog go away, hold it in a QPointer instead.
    ModalDialog* dialog() { return ModalDialog::of(&window); }
    // Null both when no dialog is up and when the dialog holds something else, such as the notice
    // in moreFilesThanTheCap(), which checks dialog() and upload() separately for that reason.
    VisualMediaUploadWidget* upload() { return dialog() ? dialog()->findChild<VisualMediaUploadWidget*>() : nullptr; }
};

// Brings `data` over the page at `at` as a drag does: the enter and move reach
// the widget under the point that takes drops, then the drop; true when the
// drop was accepted.
bool dropOnto(QWidget* window, QPoint at, QMimeData* data)
{
    // Starts at the deepest child under the point and climbs to the nearest ancestor that takes
    // drops. With no child there, or no such ancestor, the result is false.
    QWidget* target = window->childAt(at);
    while (target && !target->acceptDrops())
        target = target->parentWidget();
    if (!target) return false;
    // Drag events carry positions in the receiver's own coordinates, while `at` is in the
    // window's.
    const QPoint local = target->mapFrom(window, at);
    // The order is that of a real drag: a widget that refuses the enter gets no move, and one that
    // refuses the move gets no drop, so a refusal at any stage ends in false.
    QDragEnterEvent enter(local, Qt::CopyAction | Qt::LinkAction, data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(local, Qt::CopyAction | Qt::LinkAction, data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    if (!move.isAccepted()) return false;
    QDropEvent drop(QPointF(local), Qt::CopyAction | Qt::LinkAction, data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

} // namespace

class TestFileIntake : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _tmp;
    // Empty until initTestCase() sets it; file() and urls() give usable paths only after that.
    QString _files; // a folder with files to copy, paste and drop

    // Only builds the path and does not look at the disk, so it also serves for names that are
    // meant to be missing, such as gone.txt.
    QString file(const QString& name) const { return QDir(_files).filePath(name); }
    QList<QUrl> urls(const QStringList& names) const
    {
        QList<QUrl> list;
        for (const QString& n : names)
            list.append(n.contains(QLatin1String("://")) ? QUrl(n) : QUrl::fromLocalFile(file(n)));
        return list;
    }

    // Cancels the upload dialogs that open one after another; their files in order.
    QStringList cancelEach(OpenConversation& open)
    {
        QStringList seen;
        // Ends at the first moment no upload dialog is up, so the result is an empty list when
        // none opened at all, which is what the refused drops expect.
        while (open.upload()) {
            VisualMediaUploadWidget* body = open.upload();
            seen.append(QFileInfo(body->entry()->file).fileName());
            // Turns null when this dialog is deleted. Asking open.dialog() instead could already
            // return the next one, and the wait would not end.
            QPointer<ModalDialog> shown = open.dialog();
            // QVERIFY returns without a value and cannot be used in this function. The marker text
            // makes the caller's comparison fail and shows which step went wrong.
            if (!test::ui::click(body->cancelButton())) return seen << QStringLiteral("<cannot click>");
            if (!QTest::qWaitFor([&] { return !shown; }, 5000)) return seen << QStringLiteral("<still open>");
            // Gives the next file's dialog its chance to open before the loop looks again.
            QCoreApplication::processEvents();
        }
        return seen;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        // Both variables are changed before the first test runs, so code that reads them later
        // sees this test's folder and no runtime folder of the user's session.
        qputenv("TMPDIR", _tmp.path().toUtf8());
        qunsetenv("XDG_RUNTIME_DIR");
        _files = _tmp.filePath(QStringLiteral("files"));
        // Creates _files and the folder inside it in one call, so it has to come before the writes
        // below.
        QVERIFY(QDir().mkpath(_files + QStringLiteral("/holiday")));
        QVERIFY(writeFile(file("notes.txt"), "some notes"));
        QVERIFY(writeFile(file("report.pdf"), "%PDF-1.4"));
        // Not a real movie, so the kind 1 that the tests expect for it cannot come from the
        // content.
        QVERIFY(writeFile(file("clip.mov"), QByteArray(64, 'v')));
        // Three files more than the cap. With the 30 that the notice names, these are part-00.bin
        // to part-32.bin; the zero padding keeps the names in number order.
        for (int i = 0; i < kMaxFilesAtOnce + 3; ++i)
            QVERIFY(writeFile(file(QStringLiteral("part-%1.bin").arg(i, 2, 10, QLatin1Char('0'))), "x"));
        QDir().mkpath(test::outputDir());
    }

    void cleanup()
    {
        // The clipboard is shared by the whole process, and cleanup() also runs after a failed
        // test, so nothing held by one test reaches the next.
        QGuiApplication::clipboard()->clear();
        MasterController::destroyInstance();
    }

    void cleanupTestCase() { removeDataFolders(); }

    void pastedPictureOpensThePhotoDialog_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("picture in memory") << "image";
        QTest::newRow("png bytes") << "png";
        QTest::newRow("png type, other bytes") << "fake";
    }

    void pastedPictureOpensThePhotoDialog()
    {
        QFETCH(QString, held);
        OpenConversation open(51);
        open.field()->setFocus();
        QTRY_VERIFY(open.field()->hasFocus());
        const QImage original = picture();
        QByteArray png;
        {
            // The inner scope closes the buffer before png is used.
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly) && original.save(&buffer, "PNG"));
        }
        if (held == "image") {
            QGuiApplication::clipboard()->setImage(original);
        } else {
            auto* data = new QMimeData;
            // The "fake" row puts bytes that are no PNG under the PNG type, so the type's name
            // alone must not be enough to open a dialog.
            data->setData(QStringLiteral("image/png"), held == "png" ? png : QByteArray("GIF89a<b>not</b>"));
            // The clipboard takes ownership of the data, so it is made with new and not deleted
            // here.
            QGuiApplication::clipboard()->setMimeData(data);
        }

        QVERIFY(test::ui::pressKey(Qt::Key_V, Qt::ControlModifier));
        if (held == "fake") {
            // Refused: no dialog, and nothing of it in the text.
            QCoreApplication::processEvents();
            QVERIFY(!open.dialog());
            QVERIFY(open.field()->toPlainText().isEmpty());
            return;
        }
        QTRY_VERIFY(open.upload());
        VisualMediaUploadWidget* body = open.upload();
        QCOMPARE(body->entry()->fileType, 0); // a photo, with its preview
        const QString written = body->entry()->file;
        // The slash is added so that a sibling folder whose name merely begins the same way does
        // not pass.
        QVERIFY2(written.startsWith(dataFolderPath() + QLatin1Char('/')), qPrintable(written));
        QVERIFY(written.endsWith(QLatin1String(".png")));
        QCOMPARE(body->entry()->sizeInBytes, QFileInfo(written).size());
        // The mask leaves only the read bits of group and others, which must both be off: 0600
        // gives an empty set, 0644 does not.
        QCOMPARE(QFileInfo(written).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        // Naming the format makes the load fail unless the content really is PNG, whatever the
        // file is called.
        const QImage back(written, "PNG");
        QCOMPARE(back.convertToFormat(QImage::Format_ARGB32), original);
        if (held == "png") {
            QFile f(written);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), png); // taken as it was, not decoded and encoded again
        }
        QVERIFY(open.field()->toPlainText().isEmpty()); // nothing of it went into the text
        // Only one row takes the grab, since both would write to the same file name.
        if (held == "image") QVERIFY(open.window.grab().save(test::outputDir() + "/paste_upload_dialog.png"));
        QCOMPARE(cancelEach(open).size(), 1);
    }

    void pastedFilesOpenOneDialogEach_data()
    {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QList<int>>("kinds");
        QTest::newRow("two files and a folder") << QStringList{"notes.txt", "holiday", "report.pdf"}
                                                << QStringList{"notes.txt", "report.pdf"} << QList<int>{4, 4};
        QTest::newRow("remote, missing and device left out")
            << QStringList{"https://example.org/a.png", "gone.txt", "clip.mov"} << QStringList{"clip.mov"}
            << QList<int>{1};
    }

    void pastedFilesOpenOneDialogEach()
    {
        QFETCH(QStringList, offered);
        QFETCH(QStringList, opened);
        QFETCH(QList<int>, kinds);
        OpenConversation open(52);
        open.field()->setFocus();
        QTRY_VERIFY(open.field()->hasFocus());
        auto* data = new QMimeData;
        QList<QUrl> list = urls(offered);
        // Exists but is not a regular file. It is added to both rows, so neither row's expected
        // list names it.
        list.append(QUrl::fromLocalFile(QStringLiteral("/dev/null")));
        data->setUrls(list);
        QGuiApplication::clipboard()->setMimeData(data);

        QVERIFY(test::ui::pressKey(Qt::Key_V, Qt::ControlModifier));
        QTRY_VERIFY(open.upload());
        QCOMPARE(open.upload()->entry()->fileType, kinds.first());
        QCOMPARE(cancelEach(open), opened);
        QVERIFY(open.field()->toPlainText().isEmpty());
        QVERIFY(open.conversation->messages.isEmpty());
    }

    void dropOnThePage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("local files") << "files" << true << QStringList{"notes.txt", "report.pdf"};
        QTest::newRow("local files onto the composer") << "composer" << true << QStringList{"notes.txt", "report.pdf"};
        QTest::newRow("only a folder") << "folder" << false << QStringList{};
        // The text is the path of a file that exists, so a path given as plain text must not be
        // taken for the file.
        QTest::newRow("text") << "text" << false << QStringList{};
        QTest::newRow("remote url") << "remote" << false << QStringList{};
    }

    void dropOnThePage()
    {
        QFETCH(QString, kind);
        QFETCH(bool, accepted);
        QFETCH(QStringList, opened);
        OpenConversation open(53);
        // Can live on the stack, unlike the clipboard's data: the events do not own it, and
        // dropOnto() sends them before it returns.
        QMimeData data;
        if (kind == "files" || kind == "composer")
            data.setUrls(urls({"notes.txt", "report.pdf"}));
        else if (kind == "folder")
            data.setUrls(urls({"holiday"}));
        else if (kind == "text")
            data.setText(file("notes.txt"));
        else
            data.setUrls(urls({"https://example.org/report.pdf"}));
        // Onto the history, well above the composer, or onto the composer's field.
        QWidget* under = kind == "composer" ? static_cast<QWidget*>(open.field()->viewport()) : open.page()->list();
        const QPoint at = under->mapTo(&open.window, under->rect().center());
        QCOMPARE(dropOnto(&open.window, at, &data), accepted);
        if (accepted) QTRY_VERIFY(open.upload());
        QCOMPARE(cancelEach(open), opened);
        QVERIFY(open.field()->toPlainText().isEmpty());
    }

    void droppedFilesSendOneMessageEach()
    {
        // Made before the window and so destroyed after it: the fake clock is in place for the
        // conversation's whole life.
        test::FakeTimeSource clock(1'700'000'000'000);
        OpenConversation open(56);
        QMimeData data;
        data.setUrls(urls({"notes.txt", "clip.mov"}));
        const QPoint at = open.page()->list()->mapTo(&open.window, open.page()->list()->rect().center());
        QVERIFY(dropOnto(&open.window, at, &data));
        for (const char* caption : {"first", "second"}) {
            QTRY_VERIFY(open.upload());
            VisualMediaUploadWidget* body = open.upload();
            QPointer<ModalDialog> shown = open.dialog();
            QVERIFY(test::ui::click(body->captionField()));
            QVERIFY(test::ui::type(QString::fromLatin1(caption)));
            // The upload itself is the upload dialog's own business: here it has ended.
            const auto entry = body->entry();
            // The entry is filled in before the stream event below, so a listener that reads it on
            // that event finds the finished upload.
            entry->state = UploadRegisterEntry::uploaded;
            entry->mediaUrl = QStringLiteral("obj-") + QString::fromLatin1(caption);
            entry->fileChecksum = QByteArray(32, caption[0]);
            entry->getStream().add(QVariant(3));
            QTRY_VERIFY(body->okButton()->isVisible());
            QVERIFY(test::ui::click(body->okButton()));
            // Waits for this dialog to go, or the next round could pick up the old one and type
            // its caption there.
            QTRY_VERIFY(!shown);
        }
        QCoreApplication::processEvents();
        QVERIFY(!open.dialog());
        QCOMPARE(open.conversation->messages.size(), 2);
        // The newest message comes first: the second file is at 0 and the first at 1. The size
        // check above returns on a mismatch, so both indexes exist here.
        const FileData& second = *open.conversation->messages.at(0)->fileData;
        const FileData& first = *open.conversation->messages.at(1)->fileData;
        QCOMPARE(first.fileName, std::optional<QString>(QStringLiteral("notes.txt")));
        QCOMPARE(first.caption, std::optional<QString>(QStringLiteral("first")));
        QCOMPARE(first.fileType, 4);
        QCOMPARE(second.fileName, std::optional<QString>(QStringLiteral("clip.mov")));
        QCOMPARE(second.caption, std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(second.fileType, 1);
    }

    void plainTextPasteStaysText()
    {
        OpenConversation open(54);
        open.field()->setFocus();
        QTRY_VERIFY(open.field()->hasFocus());
        auto* data = new QMimeData;
        const QString markup = QStringLiteral("<b>bold</b> <img src=\"/etc/passwd\"> & more");
        // Offers a rich version with different words, so inserting the HTML would give "Rich text"
        // and fail the comparison with the markup.
        data->setHtml(QStringLiteral("<p><b>Rich</b> <i>text</i></p>"));
        data->setText(markup);
        QGuiApplication::clipboard()->setMimeData(data);

        QVERIFY(test::ui::pressKey(Qt::Key_V, Qt::ControlModifier));
        QTRY_COMPARE(open.field()->toPlainText(), markup);
        QVERIFY(!open.dialog());
        // One plain run of characters: no bold, no picture.
        const QTextBlock block = open.field()->document()->firstBlock();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QVERIFY(!it.fragment().charFormat().isImageFormat());
            QVERIFY(it.fragment().charFormat().fontWeight() <= QFont::Normal);
        }
    }

    void moreFilesThanTheCap()
    {
        OpenConversation open(55);
        open.field()->setFocus();
        QTRY_VERIFY(open.field()->hasFocus());
        QStringList names;
        for (int i = 0; i < kMaxFilesAtOnce + 3; ++i)
            names.append(QStringLiteral("part-%1.bin").arg(i, 2, 10, QLatin1Char('0')));
        auto* data = new QMimeData;
        data->setUrls(urls(names));
        QGuiApplication::clipboard()->setMimeData(data);

        QVERIFY(test::ui::pressKey(Qt::Key_V, Qt::ControlModifier));
        QTRY_VERIFY(open.dialog());
        // The notice stands alone at first; the upload dialogs start only after its OK is clicked.
        QVERIFY(!open.upload());
        // The number is written out in the expected text, so a change of kMaxFilesAtOnce needs a
        // change here as well.
        QCOMPARE(open.dialog()->findChild<QLabel*>("dialogText")->text(),
                 QStringLiteral("At most 30 files can be sent at once; the first 30 are opened."));
        QVERIFY(open.window.grab().save(test::outputDir() + "/paste_too_many.png"));
        QVERIFY(test::ui::clickDialogButton(&open.window, QStringLiteral("OK")));
        QTRY_VERIFY(open.upload());
        // With a cap of 30 this expects part-00.bin to part-29.bin in order, and no dialog for the
        // last three.
        QCOMPARE(cancelEach(open), names.mid(0, kMaxFilesAtOnce));
    }
};

QTEST_MAIN(TestFileIntake)
#include "test_file_intake.moc"
