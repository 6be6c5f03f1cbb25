// Pictures and files from outside as the user meets them: the safe image
// loader on ordinary and crafted pictures, thumbnails in bubbles, a received
// image that cannot be shown, and opening received programs, scripts and
// launchers only after a confirmation in the window.

#include "crafted_jpeg.h"
#include "crafted_png.h"
#include "fake_platform.h"
#include "file/file_download.h"
#include "models/conversation.h"
#include "models/file_data.h"
#include "models/message.h"
#include "session/master_controller.h"
#include "test_env.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "ui/widgets/modal_dialog.h"
#include "util/image_decoder.h"
#include "util/safe_image.h"
#include "util/settings.h"

#include <QBuffer>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QtEndian>

using namespace vx;

namespace {

// Takes ordinary and malformed pictures, scripts and programs along the paths a received file
// follows, and checks what is shown, refused or opened. Bytes go straight to safe_image, into a
// contact icon, or into a message built by fileMessage(), whose download arrive() marks as
// finished before a MultiMediaWidget is made for it. Widgets get pictures from the shared
// ImageDecoder, which answers later, so tests wait with decoderIdle() or QTRY checks before
// judging the result. The decoder's cache and the DownloadRegister outlive a single test, so
// messages carry distinct seeds and the cache is cleared where a count of pending jobs matters.
QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Red by default, because the checks on drawn pictures look for red pixels.
QImage solid(int w, int h, QColor color = Qt::red)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A real PNG whose header then claims w × h (with the header's checksum made
// to match, as a crafted file would have it).
QByteArray declaredPng(quint32 w, quint32 h)
{
    // The pixel data still belongs to a 4 × 4 picture, so a refusal over the size has to come from
    // the header alone.
    return test::withDeclaredSize(encode(solid(4, 4), "PNG"), w, h);
}

// A 1 × 1 GIF, byte for byte.
const QByteArray kGif = QByteArray::fromHex("47494638396101000100800000ff0000000000"
                                            "21f90401000000002c00000000010001000002024401003b");

// A PNG of noise: incompressible, `side` × `side`, well inside the pixel bounds.
QByteArray noisePng(int side)
{
    // All four channels carry noise. At side 420 that is 420 × 420 × 4 = 705,600 bytes before
    // encoding, which lies between the 512 KiB thumbnail bound (524,288) and 1 MiB (1,048,576).
    QImage image(side, side, QImage::Format_ARGB32);
    // The start value must not be zero, since shifts and XORs would then yield zeros forever.
    // Being fixed, it gives the same picture on each run.
    quint32 x = 2463534242u;
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int i = 0; i < side; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            line[i] = x;
        }
    }
    return encode(image, "PNG");
}

// Waits until the image decoder has answered every job.
bool decoderIdle()
{
    // qWaitFor runs the event loop while it waits, so answers posted to this thread can arrive. It
    // returns false if jobs are still pending after 20 seconds.
    return QTest::qWaitFor([] { return ImageDecoder::shared().pendingCount() == 0; }, 20000);
}

// True only if the file opened and every byte was accepted. The directory must already exist; the
// file is closed when f goes out of scope, before a caller reads it back.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The seed makes both the object name and the 32-byte checksum, and it is what tells messages
// apart, as they share one id. The tests use separate ranges: 21 to 40 for thumbnails in bubbles,
// 41 to 48 for opening, 61 to 64 for refused thumbnails, and the letters f and g. More rows in the
// thumbnail table would run into the range of opening().
std::shared_ptr<Message> fileMessage(int fileType, const QString& name, char seed,
                                     const std::optional<QByteArray>& thumbnail = std::nullopt)
{
    // No key: nothing starts downloading by itself.
    auto fd = std::make_shared<FileData>(FileData::from_values(QStringLiteral("obj%1").arg(int(seed)), name, 1234,
                                                               fileType, QByteArray(32, seed), std::nullopt,
                                                               QByteArray(8, 'n'), std::nullopt, thumbnail));
    auto m = std::make_shared<Message>(QStringLiteral("file"), 1'700'000'000'000);
    m->isFile = true;
    m->isReceived = true;
    m->fileData = fd;
    return m;
}

// Marks the message's file as downloaded to `path`.
void arrive(const std::shared_ptr<Message>& m, const QString& path)
{
    // The file name, checksum and nonce are dereferenced below, so the message must have them, as
    // those from fileMessage() do. The size 1234 repeats the one given there.
    const FileData& fd = *m->fileData;
    auto entry =
        DownloadRegister::instance().getFile(fd.mediaUrl, *fd.fileName, *fd.fileChecksum, {}, *fd.fileNonce, 1234);
    // The entry belongs to the register, so a widget made later for the same file finds it ready
    // with this path.
    entry->isReady = true;
    entry->localPath = path;
}

// Returns the first visible button with exactly this text, or null. Visibility depends on the
// parents too, so the window has to be shown before this is called.
QPushButton* dialogButton(ModalDialog* dialog, const QString& text)
{
    for (auto* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text && b->isVisible()) return b;
    }
    return nullptr;
}

} // namespace

class TestReceivedMedia : public QObject {
    Q_OBJECT

private:
    // Shared by all tests and removed with its contents when the test object is destroyed. File
    // names are reused between rows, for example loader.bin, which each row overwrites.
    QTemporaryDir _tmp;

private slots:
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        // Points the object store at the local machine, so a download that did start would not
        // reach a real server.
        settings().objectStoreUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
        // Saving a screenshot does not create missing directories, so the output directory has to
        // exist before the first save.
        QDir().mkpath(test::outputDir());
    }

    // Runs after the last test, while the application object still exists. Register entries and
    // the controller are singletons and would otherwise last until static destruction.
    void cleanupTestCase()
    {
        DownloadRegister::instance().entries.clear();
        MasterController::destroyInstance();
    }

    // ---- The loader ----

    void loader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("fit"); // 0 cover, 1 contain
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("refusal"); // part of the reason; empty: shown
        const QSize box(300, 300);
        QTest::newRow("PNG, cut to the box") << encode(solid(640, 480), "PNG") << 0 << box << "";
        // Contain keeps the proportions: 640 × 480 scaled to a width of 300 gives a height of 480
        // × 300 / 640 = 225.
        QTest::newRow("JPEG, fitted in the box") << encode(solid(640, 480), "JPEG") << 1 << QSize(300, 225) << "";
        QTest::newRow("small picture grows to cover") << encode(solid(40, 30), "PNG") << 0 << box << "";
        // 2000 by 100 is exactly 1:20, so the limit itself still counts as acceptable.
        QTest::newRow("strip inside 1:20") << encode(solid(2000, 100), "PNG") << 0 << box << "";
        const QByteArray strip = encode(solid(1, 2500), "PNG");
        QTest::newRow("1 x 2500 PNG") << strip << 0 << QSize() << "too narrow";
        QTest::newRow("30000 x 30000 declared") << declaredPng(30000, 30000) << 0 << QSize() << "too large";
        // The header declares 4096 × 1024. At 1:4 the shape is within the ratio limit, so the size
        // has to be the ground for refusal.
        QTest::newRow("4096 x 1 declared side beyond the bound")
            << declaredPng(4096, 1024) << 0 << QSize() << "too large";
        QTest::newRow("GIF") << kGif << 0 << QSize() << "not a PNG or JPEG";
        QTest::newRow("BMP") << encode(solid(64, 64), "BMP") << 0 << QSize() << "not a PNG or JPEG";
        const QByteArray jpeg = encode(solid(800, 600), "JPEG");
        // Half of the bytes still include a valid start, so the picture could be partly decoded.
        // The loader is expected to refuse it and not show the part that is there.
        QTest::newRow("truncated JPEG") << jpeg.left(jpeg.size() / 2) << 0 << QSize() << "cut short";
        // Needs the placeholder to be in the test's resources. A missing resource would encode to
        // no bytes at all, and the row would fail with "no image data" where it expects "cut
        // short".
        const QByteArray png = encode(QImage(QStringLiteral(":/assets/default_placeholder.png")), "PNG");
        QTest::newRow("truncated PNG") << png.left(png.size() / 2) << 0 << QSize() << "cut short";
        // Both the signature and a closing IEND are present with only filler between them, so the
        // expected reason is "unreadable" and not "cut short".
        QTest::newRow("PNG signature over garbage")
            << QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, '\x7f') + "IEND" << 0 << QSize() << "unreadable";
        QTest::newRow("nothing") << QByteArray() << 0 << QSize() << "no image data";
        const QByteArray progressive = test::progressiveJpeg(640, 480);
        QTest::newRow("progressive JPEG") << progressive << 1 << QSize(300, 225) << "";
        // 64 scans is the highest number accepted; the next row adds one more and is refused.
        QTest::newRow("progressive JPEG in 64 scans") << test::withScans(progressive, 64) << 1 << QSize(300, 225) << "";
        QTest::newRow("progressive JPEG in 65 scans")
            << test::withScans(progressive, 65) << 1 << QSize() << "too many scans";
        QTest::newRow("scan bomb: a scan 80,000 times, a megabyte")
            << test::scanBomb() << 0 << QSize() << "image file too large";
        // Fewer repeats bring the data below the byte limit that stops the row above, so the scan
        // count has to catch it.
        QTest::newRow("scan bomb: a scan 40,000 times, under the byte bound")
            << test::scanBomb(40'000) << 0 << QSize() << "too many scans";
        QTest::newRow("thumbnail over 512 KiB") << noisePng(420) << 0 << QSize() << "too large";
        QTest::newRow("text") << QByteArray("#!/bin/sh\necho hi\n") << 0 << QSize() << "not a PNG or JPEG";
    }

    // Runs each row twice, from memory and from a file with the thumbnail limits, and expects both
    // ways to agree. Some rows first check their own input, so that a refusal is known to come
    // from the limit the row is named for.
    void loader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, fit);
        QFETCH(QSize, size);
        QFETCH(QString, refusal);
        const QByteArray tag(QTest::currentDataTag());
        // A single-colour strip compresses to under 200 bytes, so no limit on bytes could have
        // refused it.
        if (tag == "1 x 2500 PNG") QVERIFY(bytes.size() < 200);
        // The prefix "progressive JPEG in " is 20 characters long, so mid(20, 2) reads the 64 or
        // 65 from the row's name. Renaming these rows breaks the check. The limit of 1000 lets the
        // count run past the usual stop.
        if (tag.startsWith("progressive JPEG in"))
            QCOMPARE(safe_image::jpegScanCount(bytes, 1000), tag.mid(20, 2).toInt());
        if (tag.startsWith("scan bomb")) {
            QVERIFY2(bytes.size() < 1024LL * 1024, QByteArray::number(bytes.size()));
            QCOMPARE(safe_image::jpegScanCount(bytes), safe_image::kMaxJpegScans + 1); // stops counting there
            // With a limit above the real number, the count runs to the end and confirms how many
            // scans the data holds.
            QCOMPARE(safe_image::jpegScanCount(bytes, 1'000'000), tag.contains("80,000") ? 80'000 : 40'000);
            // As a received file, within the files' byte bound, its scans refuse it.
            const QString file = _tmp.filePath(QStringLiteral("bomb.jpg"));
            QVERIFY(writeFile(file, bytes));
            // No limits are passed here, so the defaults for files apply and the larger bomb is no
            // longer stopped by its size in bytes.
            const auto asFile = safe_image::fromFile(file, QSize(300, 300), safe_image::Fit::Contain);
            QVERIFY2(asFile.reason.contains(QStringLiteral("too many scans")), qPrintable(asFile.reason));
        }
        // Above the thumbnail limit yet below 1 MiB, so the row tests that particular limit and
        // not a larger one.
        if (tag == "thumbnail over 512 KiB")
            QVERIFY(bytes.size() > safe_image::kMaxThumbnailBytes && bytes.size() < 1024LL * 1024);
        const auto r =
            safe_image::fromData(bytes, QSize(300, 300), fit ? safe_image::Fit::Contain : safe_image::Fit::Cover);
        if (refusal.isEmpty()) {
            QVERIFY2(r.ok(), qPrintable(r.reason));
            QCOMPARE(r.image.size(), size);
            QVERIFY(r.reason.isEmpty());
        } else {
            QVERIFY(!r.ok());
            QVERIFY2(r.reason.contains(refusal), qPrintable(r.reason));
        }
        // The same bytes as a file, with the same bounds.
        const QString path = _tmp.filePath(QStringLiteral("loader.bin"));
        QVERIFY(writeFile(path, bytes));
        // The file is judged with kThumbnailLimits, because the defaults for files allow more
        // bytes and the two results could then differ.
        const auto f =
            safe_image::fromFile(path, QSize(300, 300), fit ? safe_image::Fit::Contain : safe_image::Fit::Cover,
                                 safe_image::kThumbnailLimits);
        QCOMPARE(f.ok(), r.ok());
        if (f.ok()) QCOMPARE(f.image.size(), size);
    }

    void coverKeepsTheMiddle()
    {
        // Left third blue, middle red, right third green: the square cut of a
        // 3:1 picture is the red middle.
        QImage wide(900, 300, QImage::Format_RGB32);
        QPainter p(&wide);
        p.fillRect(0, 0, 300, 300, Qt::blue);
        p.fillRect(300, 0, 300, 300, Qt::red);
        p.fillRect(600, 0, 300, 300, Qt::green);
        // Painting has to end before the image is encoded.
        p.end();
        const auto r = safe_image::fromData(encode(wide, "PNG"), QSize(100, 100), safe_image::Fit::Cover);
        QVERIFY(r.ok());
        QCOMPARE(r.image.size(), QSize(100, 100));
        // Scaled to a height of 100 the picture is 300 wide, and the middle cut takes columns 100
        // to 199, all red. The outer points stay two pixels from the edges, where scaling may
        // blend in the neighbouring colour. Blue and green both have a red value of 0, so a
        // shifted cut fails.
        for (const QPoint& at : {QPoint(2, 50), QPoint(50, 50), QPoint(97, 50)})
            QCOMPARE(QColor(r.image.pixel(at)).red(), 255);
    }

    // Feeds one icon several pictures in turn. Results arrive later, so each step waits for its
    // own reason to replace the previous one; a good picture at the end must clear the reason and
    // be drawn.
    void avatarPicture()
    {
        ContactIcon icon(QStringLiteral("Ann"), false, QString(), 20);
        icon.setPictureData(encode(solid(1, 2500), "PNG"));
        QTRY_VERIFY(icon.pictureRefusal().contains(QStringLiteral("too narrow")));
        icon.setPictureData(kGif);
        QTRY_VERIFY(icon.pictureRefusal().contains(QStringLiteral("not a PNG or JPEG")));
        icon.setPictureData(test::withScans(test::progressiveJpeg(64, 64), 200));
        QTRY_VERIFY(icon.pictureRefusal().contains(QStringLiteral("too many scans")));
        // Checked after the refusals and before the good picture, so it shows that none of the
        // refused ones was kept.
        QVERIFY(!icon.hasPicture());
        icon.setPictureData(encode(solid(640, 480), "JPEG"));
        QTRY_VERIFY(icon.hasPicture());
        QVERIFY(icon.pictureRefusal().isEmpty());
        const QImage shown = icon.grab().toImage();
        // Above 200 and not exactly 255, which leaves room for the small colour changes of JPEG.
        QVERIFY(QColor(shown.pixel(20, 20)).red() > 200);
    }

    // ---- Thumbnails in bubbles ----

    void thumbnailInBubble_data()
    {
        QTest::addColumn<QByteArray>("thumbnail");
        QTest::addColumn<QString>("refusal"); // part of the line in the bubble; empty: shown
        QTest::newRow("JPEG") << encode(solid(320, 240), "JPEG") << "";
        QTest::newRow("PNG") << encode(solid(30, 20), "PNG") << "";
        // 12 scans is well under the limit of 64, so several scans alone are no ground for
        // refusal.
        QTest::newRow("progressive JPEG") << test::withScans(test::progressiveJpeg(320, 240), 12) << "";
        QTest::newRow("1 x 2500 PNG") << encode(solid(1, 2500), "PNG") << "too narrow";
        QTest::newRow("30000 x 30000 declared") << declaredPng(30000, 30000) << "too large";
        QTest::newRow("GIF") << kGif << "not a PNG or JPEG";
        QTest::newRow("BMP") << encode(solid(64, 64), "BMP") << "not a PNG or JPEG";
        QTest::newRow("scan bomb of a megabyte") << test::scanBomb() << "image file too large";
        QTest::newRow("scan bomb under the byte bound") << test::scanBomb(40'000) << "too many scans";
        QTest::newRow("thumbnail over 512 KiB") << noisePng(420) << "image file too large";
    }

    // Follows one thumbnail through a bubble: the first paint queues a decoding job, the answer
    // changes what is drawn, and a second bubble for the same message must get the same result
    // without a new job. A refusal has to be remembered just as a picture is.
    void thumbnailInBubble()
    {
        QFETCH(QByteArray, thumbnail);
        QFETCH(QString, refusal);
        const bool shown = refusal.isEmpty();
        // Static, so the seed keeps rising from row to row and each message gets its own object
        // name.
        static char seed = 20;
        // The blurred thumbnail is red away from the ring (the JPEG's own blue
        // middle is under the ring); the placeholder and the backdrop are not.
        auto thumbnailShows = [](MultiMediaWidget& view) {
            const QColor corner = view.grab().toImage().pixelColor(30, 150);
            // Green is checked as well, because a white or light grey area also has a high red
            // value.
            return corner.red() > 180 && corner.green() < 100;
        };
        for (int type : {file_type::image, file_type::video}) { // before an image or a video is here
            auto message = fileMessage(type, QStringLiteral("p.jpg"), ++seed, thumbnail);
            // Both passes use the same thumbnail bytes. A result kept from the earlier pass could
            // answer at once, and the pending count below would not be 1.
            ImageDecoder::shared().clear();
            {
                MultiMediaWidget view(message, DownloadRegister::instance());
                QCOMPARE(view.sizeHint(), QSize(300, 300));
                // Painting asks the worker and does not wait for it.
                view.grab();
                // Data above the byte limit is refused before it reaches the worker, so no job may
                // be pending for it.
                const bool refusedUnread = thumbnail.size() > safe_image::kMaxThumbnailBytes;
                QCOMPARE(ImageDecoder::shared().pendingCount(), refusedUnread ? 0 : 1);
                QVERIFY(decoderIdle());
                // The answer still has to reach the widget after the decoder is idle, hence the
                // repeated check.
                QTRY_COMPARE(thumbnailShows(view), shown);
                if (shown) {
                    QVERIFY(view.thumbnailFailure().isEmpty());
                } else {
                    QVERIFY2(view.thumbnailFailure().contains(refusal), qPrintable(view.thumbnailFailure()));
                }
            }
            // The bubble made again finds the picture in the cache.
            MultiMediaWidget again(message, DownloadRegister::instance());
            // Checked once without waiting. This call also paints the new bubble, so it must come
            // before the pending count, which would prove nothing about a bubble that had not yet
            // asked for its picture.
            QCOMPARE(thumbnailShows(again), shown);
            QCOMPARE(ImageDecoder::shared().pendingCount(), 0);
            QCOMPARE(again.thumbnailFailure().isEmpty(), shown);
        }
    }

    // Shows three refused thumbnails and one good one side by side, so that the reasons are
    // checked per bubble and the good one is seen to be unaffected by its neighbours.
    void refusedThumbnailsSayWhy()
    {
        QWidget window;
        window.setStyleSheet(QStringLiteral("background: white"));
        auto* row = new QHBoxLayout(&window);
        const QList<QByteArray> thumbnails{test::scanBomb(40'000), noisePng(420), declaredPng(30000, 30000),
                                           encode(solid(320, 240), "JPEG")};
        QList<MultiMediaWidget*> views;
        char seed = 60;
        for (const QByteArray& t : thumbnails) {
            views << new MultiMediaWidget(fileMessage(file_type::image, QStringLiteral("photo.jpg"), ++seed, t),
                                          DownloadRegister::instance(), &window);
            row->addWidget(views.last());
        }
        // Showing the window makes the bubbles paint, and painting is what requests the
        // thumbnails. Waiting for the decoder before that would find it idle with nothing done.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(decoderIdle());
        QTRY_VERIFY(!views[2]->thumbnailFailure().isEmpty());
        QVERIFY(views[0]->thumbnailFailure().contains(QStringLiteral("too many scans")));
        QVERIFY(views[1]->thumbnailFailure().contains(QStringLiteral("too large")));
        QVERIFY(views[3]->thumbnailFailure().isEmpty());
        // The line is drawn in the box, as plain text: white on the veil near the top.
        const QImage shot = views[0]->grab().toImage();
        // Looks for a single nearly white pixel in the strip where the line of text stands (x 20
        // to 279, y 14 to 29). This proves that something is written there without depending on
        // the font's exact shapes.
        bool white = false;
        for (int x = 20; x < 280 && !white; ++x)
            for (int y = 14; y < 30 && !white; ++y)
                white = shot.pixelColor(x, y).lightness() > 240;
        QVERIFY(white);
        QVERIFY(window.grab().save(test::outputDir() + "/thumbnails_refused.png"));
    }

    // ---- A received image that cannot be shown ----

    void failedImageSaysSo()
    {
        // The name promises a JPEG and the content is a GIF, so the refusal has to be based on the
        // bytes.
        const QString gifPath = _tmp.filePath(QStringLiteral("holiday.jpg")); // a GIF by its bytes
        QVERIFY(writeFile(gifPath, kGif));
        const QString jpgPath = _tmp.filePath(QStringLiteral("fine.jpg"));
        QVERIFY(writeFile(jpgPath, encode(solid(600, 300), "JPEG")));
        auto bad = fileMessage(file_type::image, QStringLiteral("holiday.jpg"), 'g');
        auto good = fileMessage(file_type::image, QStringLiteral("fine.jpg"), 'f');
        // Both files are marked as downloaded before the widgets exist, so these start with a
        // local file to decode and not with a download.
        arrive(bad, gifPath);
        arrive(good, jpgPath);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* badView = new MultiMediaWidget(bad, DownloadRegister::instance(), &window);
        auto* goodView = new MultiMediaWidget(good, DownloadRegister::instance(), &window);
        column->addWidget(badView);
        column->addWidget(goodView);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Decoded by the worker: the box keeps its full height meanwhile.
        QCOMPARE(badView->sizeHint(), QSize(300, 300));
        // The reason appears only once the worker has answered and the widget has been told.
        QTRY_VERIFY(badView->imageFailure().contains(QStringLiteral("not a PNG or JPEG")));
        QVERIFY(decoderIdle());
        QVERIFY(goodView->imageFailure().isEmpty());
        // The bubbles made again take their own heights at once.
        delete badView;
        delete goodView;
        // Made from the same messages, so the earlier results are available from the start and the
        // height is right without waiting for the decoder.
        badView = new MultiMediaWidget(bad, DownloadRegister::instance(), &window);
        goodView = new MultiMediaWidget(good, DownloadRegister::instance(), &window);
        column->addWidget(badView);
        column->addWidget(goodView);
        // Widgets added to a window that is already visible stay hidden until shown explicitly.
        badView->show();
        goodView->show();
        // Applies the layout now and not on a later pass of the event loop, so the screenshot
        // below has the new heights.
        column->activate();
        QCOMPARE(badView->sizeHint(), QSize(300, MultiMediaWidget::kFailedHeight));
        // 600 × 300 fitted to a width of 300 gives a height of 150.
        QCOMPARE(goodView->sizeHint(), QSize(300, 150));
        QVERIFY(badView->imageFailure().contains(QStringLiteral("not a PNG or JPEG")));
        QVERIFY(window.grab().save(test::outputDir() + "/received_image_not_shown.png"));
    }

    // ---- Opening received files ----

    void opening_data()
    {
        QTest::addColumn<int>("fileType");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asks");
        // A real program from the system supplies genuine executable bytes for the row that
        // disguises one as text.
        QFile elf(QStringLiteral("/bin/true"));
        QVERIFY(elf.open(QIODevice::ReadOnly));
        const QByteArray program = elf.readAll();
        // A launcher has neither a script's first line nor a program header, yet opening it can
        // run its Exec command, so it has to ask too.
        QTest::newRow("desktop launcher")
            << file_type::document << "Photos.desktop"
            << QByteArray("[Desktop Entry]\nType=Application\nName=Photos\nExec=sh -c 'echo owned'\n") << true;
        QTest::newRow("shell script") << file_type::document << "install.sh" << QByteArray("#!/bin/sh\necho owned\n")
                                      << true;
        // The extension is harmless and the first line names an interpreter, so the question must
        // depend on the content and not only on the name.
        QTest::newRow("script named as a document")
            << file_type::document << "invoice.pdf" << QByteArray("#!/bin/sh\necho owned\n") << true;
        QTest::newRow("program named as text") << file_type::document << "notes.txt" << program << true;
        // The same rule for a message of the image type: being sent as a picture does not skip the
        // question.
        QTest::newRow("script named as a photo")
            << file_type::image << "holiday.jpg" << QByteArray("#!/usr/bin/env python3\nprint('owned')\n") << true;
        // Contains bytes outside ASCII, which shows that binary content alone does not bring up
        // the question.
        QTest::newRow("document") << file_type::document << "report.pdf" << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
                                  << false;
        QTest::newRow("text") << file_type::document << "notes.txt" << QByteArray("shopping: milk, bread\n") << false;
        QTest::newRow("photo") << file_type::image << "photo.jpg" << encode(solid(60, 40), "JPEG") << false;
    }

    // Clicks the bubble's action area and follows both outcomes. Ordinary files are opened at once
    // without a dialog. The others must ask, open nothing on Cancel, ask again on the next click,
    // and open exactly once on Open.
    void opening()
    {
        QFETCH(int, fileType);
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asks);
        static char seed = 40;
        // Stands in for the platform's link opener and records the addresses, so nothing is really
        // started. It has to be registered before the first click.
        test::FakeRegistration<test::FakeLinks> links(platform::names::urlLauncher);
        // A directory for each row lets the file keep the name under test; two rows both use
        // notes.txt.
        QDir dir(_tmp.filePath(QString::number(++seed)));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        const QString path = dir.filePath(name);
        QVERIFY(writeFile(path, bytes));
        auto message = fileMessage(fileType, name, seed);
        arrive(message, path);

        QWidget window;
        window.resize(640, 480);
        auto* view = new MultiMediaWidget(message, DownloadRegister::instance(), &window);
        view->move(20, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<QUrl> opened{QUrl::fromLocalFile(path)};
        QTest::mouseClick(view, Qt::LeftButton, {}, view->actionRect().center());
        if (!asks) {
            // Comparing with a list of one address checks the target and also that it was opened
            // only once.
            QCOMPARE(links.fake->launched, opened);
            QVERIFY(!ModalDialog::of(view));
            return;
        }
        // Asked first, naming the risk; nothing opened yet.
        ModalDialog* dialog = ModalDialog::of(view);
        QVERIFY(dialog);
        QVERIFY(links.fake->launched.isEmpty());
        auto* text = dialog->findChild<QLabel*>(QStringLiteral("dialogText"));
        // The question has to name the file and say that it could run, so the user knows what is
        // being agreed to.
        QVERIFY(text && text->text().contains(name) &&
                text->text().contains(QStringLiteral("run it on this computer")));
        QVERIFY(window.grab().save(test::outputDir() + "/open_received_" +
                                   QString(QTest::currentDataTag()).replace(' ', '_') + ".png"));
        // Cancel: closed, nothing opened.
        QPushButton* cancel = dialogButton(dialog, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
        // The dialog may go away only after further events, so its absence is awaited. The check
        // that nothing was opened follows, once the Cancel has taken full effect.
        QTRY_VERIFY(!ModalDialog::of(view));
        QVERIFY(links.fake->launched.isEmpty());
        // Asked again on the next click; Open opens it, once.
        QTest::mouseClick(view, Qt::LeftButton, {}, view->actionRect().center());
        dialog = ModalDialog::of(view);
        // A cancelled question must not be remembered as an answer, so the second click has to
        // bring up a dialog again.
        QVERIFY(dialog);
        QPushButton* open = dialogButton(dialog, QStringLiteral("Open"));
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
        QTRY_VERIFY(!ModalDialog::of(view));
        // Still a single entry after two clicks on the file, so neither the cancelled round nor
        // the confirmed one opened it an extra time.
        QCOMPARE(links.fake->launched, opened);
    }
};

// Widgets, painting and screenshots need a full QApplication, which this macro creates before the
// tests run.
QTEST_MAIN(TestReceivedMedia)
#include "test_received_media.moc"
