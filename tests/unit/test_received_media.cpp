// Pictures and files from outside as the user meets them: the safe image
// loader on ordinary and crafted pictures, thumbnails in bubbles, a received
// image that cannot be shown, and opening received programs, scripts and
// launchers only after a confirmation in the window.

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
#include "util/safe_image.h"
#include "util/settings.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QtEndian>

using namespace vx;

namespace {

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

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
    return test::withDeclaredSize(encode(solid(4, 4), "PNG"), w, h);
}

// A 1 × 1 GIF, byte for byte.
const QByteArray kGif = QByteArray::fromHex("47494638396101000100800000ff0000000000"
                                            "21f90401000000002c00000000010001000002024401003b");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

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
    const FileData& fd = *m->fileData;
    auto entry =
        DownloadRegister::instance().getFile(fd.mediaUrl, *fd.fileName, *fd.fileChecksum, {}, *fd.fileNonce, 1234);
    entry->isReady = true;
    entry->localPath = path;
}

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
    QTemporaryDir _tmp;

private slots:
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        settings().objectStoreUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
        QDir().mkpath(test::outputDir());
    }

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
        QTest::newRow("JPEG, fitted in the box") << encode(solid(640, 480), "JPEG") << 1 << QSize(300, 225) << "";
        QTest::newRow("small picture grows to cover") << encode(solid(40, 30), "PNG") << 0 << box << "";
        QTest::newRow("strip inside 1:20") << encode(solid(2000, 100), "PNG") << 0 << box << "";
        const QByteArray strip = encode(solid(1, 2500), "PNG");
        QTest::newRow("1 x 2500 PNG") << strip << 0 << QSize() << "too narrow";
        QTest::newRow("30000 x 30000 declared") << declaredPng(30000, 30000) << 0 << QSize() << "too large";
        QTest::newRow("4096 x 1 declared side beyond the bound")
            << declaredPng(4096, 1024) << 0 << QSize() << "too large";
        QTest::newRow("GIF") << kGif << 0 << QSize() << "not a PNG or JPEG";
        QTest::newRow("BMP") << encode(solid(64, 64), "BMP") << 0 << QSize() << "not a PNG or JPEG";
        const QByteArray jpeg = encode(solid(800, 600), "JPEG");
        QTest::newRow("truncated JPEG") << jpeg.left(jpeg.size() / 2) << 0 << QSize() << "cut short";
        const QByteArray png = encode(QImage(QStringLiteral(":/assets/default_placeholder.png")), "PNG");
        QTest::newRow("truncated PNG") << png.left(png.size() / 2) << 0 << QSize() << "cut short";
        QTest::newRow("PNG signature over garbage")
            << QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, '\x7f') + "IEND" << 0 << QSize() << "unreadable";
        QTest::newRow("nothing") << QByteArray() << 0 << QSize() << "no image data";
        QTest::newRow("text") << QByteArray("#!/bin/sh\necho hi\n") << 0 << QSize() << "not a PNG or JPEG";
    }

    void loader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, fit);
        QFETCH(QSize, size);
        QFETCH(QString, refusal);
        if (QByteArray(QTest::currentDataTag()) == "1 x 2500 PNG") QVERIFY(bytes.size() < 200);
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
        // The same bytes as a file.
        const QString path = _tmp.filePath(QStringLiteral("loader.bin"));
        QVERIFY(writeFile(path, bytes));
        const auto f =
            safe_image::fromFile(path, QSize(300, 300), fit ? safe_image::Fit::Contain : safe_image::Fit::Cover);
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
        p.end();
        const auto r = safe_image::fromData(encode(wide, "PNG"), QSize(100, 100), safe_image::Fit::Cover);
        QVERIFY(r.ok());
        QCOMPARE(r.image.size(), QSize(100, 100));
        for (const QPoint& at : {QPoint(2, 50), QPoint(50, 50), QPoint(97, 50)})
            QCOMPARE(QColor(r.image.pixel(at)).red(), 255);
    }

    void avatarPicture()
    {
        ContactIcon icon(QStringLiteral("Ann"), false, QString(), 20);
        QVERIFY(!icon.setPictureData(encode(solid(1, 2500), "PNG")));
        QVERIFY(!icon.setPictureData(kGif));
        QVERIFY(icon.setPictureData(encode(solid(640, 480), "JPEG")));
        const QImage shown = icon.grab().toImage();
        QVERIFY(QColor(shown.pixel(20, 20)).red() > 200);
    }

    // ---- Thumbnails in bubbles ----

    void thumbnailInBubble_data()
    {
        QTest::addColumn<QByteArray>("thumbnail");
        QTest::addColumn<bool>("shown");
        QTest::newRow("JPEG") << encode(solid(320, 240), "JPEG") << true;
        QTest::newRow("1 x 2500 PNG") << encode(solid(1, 2500), "PNG") << false;
        QTest::newRow("30000 x 30000 declared") << declaredPng(30000, 30000) << false;
        QTest::newRow("GIF") << kGif << false;
        QTest::newRow("BMP") << encode(solid(64, 64), "BMP") << false;
    }

    void thumbnailInBubble()
    {
        QFETCH(QByteArray, thumbnail);
        QFETCH(bool, shown);
        static char seed = 20;
        for (int type : {file_type::image, file_type::video}) { // before an image or a video is here
            MultiMediaWidget view(fileMessage(type, QStringLiteral("p.jpg"), ++seed, thumbnail),
                                  DownloadRegister::instance());
            QCOMPARE(view.sizeHint(), QSize(300, 300));
            const QImage drawn = view.grab().toImage();
            // Away from the ring: the blurred red thumbnail, or the placeholder.
            const QColor corner = drawn.pixelColor(30, 150);
            QCOMPARE(corner.red() > 200 && corner.green() < 80, shown);
        }
    }

    // ---- A received image that cannot be shown ----

    void failedImageSaysSo()
    {
        const QString gifPath = _tmp.filePath(QStringLiteral("holiday.jpg")); // a GIF by its bytes
        QVERIFY(writeFile(gifPath, kGif));
        const QString jpgPath = _tmp.filePath(QStringLiteral("fine.jpg"));
        QVERIFY(writeFile(jpgPath, encode(solid(600, 300), "JPEG")));
        auto bad = fileMessage(file_type::image, QStringLiteral("holiday.jpg"), 'g');
        auto good = fileMessage(file_type::image, QStringLiteral("fine.jpg"), 'f');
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
        QVERIFY(badView->imageFailure().contains(QStringLiteral("not a PNG or JPEG")));
        QCOMPARE(badView->sizeHint(), QSize(300, MultiMediaWidget::kFailedHeight));
        QVERIFY(goodView->imageFailure().isEmpty());
        QCOMPARE(goodView->sizeHint(), QSize(300, 150));
        QVERIFY(window.grab().save(test::outputDir() + "/received_image_not_shown.png"));
    }

    // ---- Opening received files ----

    void opening_data()
    {
        QTest::addColumn<int>("fileType");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asks");
        QFile elf(QStringLiteral("/bin/true"));
        QVERIFY(elf.open(QIODevice::ReadOnly));
        const QByteArray program = elf.readAll();
        QTest::newRow("desktop launcher")
            << file_type::document << "Photos.desktop"
            << QByteArray("[Desktop Entry]\nType=Application\nName=Photos\nExec=sh -c 'echo owned'\n") << true;
        QTest::newRow("shell script") << file_type::document << "install.sh" << QByteArray("#!/bin/sh\necho owned\n")
                                      << true;
        QTest::newRow("script named as a document")
            << file_type::document << "invoice.pdf" << QByteArray("#!/bin/sh\necho owned\n") << true;
        QTest::newRow("program named as text") << file_type::document << "notes.txt" << program << true;
        QTest::newRow("script named as a photo")
            << file_type::image << "holiday.jpg" << QByteArray("#!/usr/bin/env python3\nprint('owned')\n") << true;
        QTest::newRow("document") << file_type::document << "report.pdf" << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
                                  << false;
        QTest::newRow("text") << file_type::document << "notes.txt" << QByteArray("shopping: milk, bread\n") << false;
        QTest::newRow("photo") << file_type::image << "photo.jpg" << encode(solid(60, 40), "JPEG") << false;
    }

    void opening()
    {
        QFETCH(int, fileType);
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asks);
        static char seed = 40;
        test::FakeRegistration<test::FakeLinks> links(platform::names::urlLauncher);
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
            QCOMPARE(links.fake->launched, opened);
            QVERIFY(!ModalDialog::of(view));
            return;
        }
        // Asked first, naming the risk; nothing opened yet.
        ModalDialog* dialog = ModalDialog::of(view);
        QVERIFY(dialog);
        QVERIFY(links.fake->launched.isEmpty());
        auto* text = dialog->findChild<QLabel*>(QStringLiteral("dialogText"));
        QVERIFY(text && text->text().contains(name) &&
                text->text().contains(QStringLiteral("run it on this computer")));
        QVERIFY(window.grab().save(test::outputDir() + "/open_received_" +
                                   QString(QTest::currentDataTag()).replace(' ', '_') + ".png"));
        // Cancel: closed, nothing opened.
        QPushButton* cancel = dialogButton(dialog, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
        QTRY_VERIFY(!ModalDialog::of(view));
        QVERIFY(links.fake->launched.isEmpty());
        // Asked again on the next click; Open opens it, once.
        QTest::mouseClick(view, Qt::LeftButton, {}, view->actionRect().center());
        dialog = ModalDialog::of(view);
        QVERIFY(dialog);
        QPushButton* open = dialogButton(dialog, QStringLiteral("Open"));
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
        QTRY_VERIFY(!ModalDialog::of(view));
        QCOMPARE(links.fake->launched, opened);
    }
};

QTEST_MAIN(TestReceivedMedia)
#include "test_received_media.moc"
