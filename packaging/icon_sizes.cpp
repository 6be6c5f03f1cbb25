// Writes the application icon in the sizes of the hicolor theme:
//   vx_icon_sizes SOURCE.png OUTPUT_DIR NAME SIZE...
// gives OUTPUT_DIR/hicolor/<SIZE>x<SIZE>/apps/NAME.png for each size.

#include <QDir>
#include <QImage>
#include <cstdio>

// Decodes the source once and scales each size from that full image, so no icon is made from an
// already reduced one. The first failure ends the run with 1, and icons written before it stay.
int main(int argc, char* argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SOURCE.png OUTPUT_DIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "vx_icon_sizes: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        // toInt() gives 0 for text that is no number, so this refuses it too. Nothing is enlarged:
        // a 256x256 source refuses 512.
        if (size <= 0 || size > source.width() || size > source.height()) {
            std::fprintf(stderr, "vx_icon_sizes: no icon of size %s from a %dx%d source\n", argv[i], source.width(),
                         source.height());
            return 1;
        }
        // One arg(size) fills both %2 places: 48 gives hicolor/48x48/apps.
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        // A source that is not square is stretched to a square.
        const QImage scaled = source.convertToFormat(QImage::Format_ARGB32)
                                  .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!QDir().mkpath(dir) || !scaled.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) {
            std::fprintf(stderr, "vx_icon_sizes: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
