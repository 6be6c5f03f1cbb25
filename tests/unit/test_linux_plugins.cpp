// The host's video thumbnails: the thumbnailer library is loaded on the first
// thumbnail, not with the program, and makes a picture of a real video.

#include "plugins/linux_plugins.h"
#include "test_env.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
bool thumbnailerMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libffmpegthumbnailer");
}
} // namespace

class TestLinuxPlugins : public QObject {
    Q_OBJECT

private slots:
    void videoThumbnails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("makesPicture");
        QTest::newRow("a video") << "video" << true;
        QTest::newRow("text named like a video") << "text" << false;
        QTest::newRow("no such file") << "missing" << false;
    }

    void videoThumbnails()
    {
        QFETCH(QString, kind);
        QFETCH(bool, makesPicture);
        static bool first = true;
        if (first) QVERIFY2(!thumbnailerMapped(), "the thumbnailer was loaded before the first thumbnail");

        QTemporaryDir dir;
        const QString video = dir.filePath(QStringLiteral("clip.avi"));
        if (kind == QLatin1String("video")) {
            // The sandbox's test video: 64x48, a ball crossing the frame.
            QProcess node;
            node.start(
                QStringLiteral("node"),
                {QStringLiteral("--input-type=module"), QStringLiteral("-e"),
                 QStringLiteral("const m = await import('%1/sandbox/src/media.js'); process.stdout.write(m.avi());")
                     .arg(QStringLiteral(VX_SOURCE_DIR))});
            QVERIFY(node.waitForFinished(30000));
            QFile out(video);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(node.readAllStandardOutput());
            QVERIFY(out.size() > 64LL * 48 * 3);
        } else if (kind == QLatin1String("text")) {
            QFile out(video);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("not a video at all\n");
        }

        host::LinuxVideoThumbnails thumbnails;
        const QString picture = thumbnails.thumbnailFile(video, dir.filePath(QStringLiteral("thumbs")), 300, 300, 100);
        if (first) {
            first = false;
            QVERIFY(thumbnailerMapped());
        }
        QCOMPARE(!picture.isEmpty(), makesPicture);
        if (!makesPicture) return;
        const QImage image(picture);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() <= 300 && image.height() <= 300);
        QCOMPARE(image.width() * 3, image.height() * 4); // the video's 4:3 kept
        image.save(vx::test::outputDir() + QStringLiteral("/video_thumbnail.png"));
    }
};

QTEST_MAIN(TestLinuxPlugins)
#include "test_linux_plugins.moc"
