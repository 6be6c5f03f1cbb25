#include "util/safe_image.h"

#include <QBuffer>
#include <QCache>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <algorithm>

namespace vx::safe_image {

namespace {

const QByteArray kPngMagic("\x89PNG\r\n\x1a\n", 8);
const QByteArray kJpegMagic("\xFF\xD8\xFF", 3);

// The closing marker is there: a PNG's IEND chunk, a JPEG's end-of-image marker
// after its first scan.
bool complete(const QByteArray& data, const QByteArray& format)
{
    if (format == "png") return data.lastIndexOf("IEND") > 8;
    const qsizetype scan = data.indexOf(QByteArray("\xFF\xDA", 2));
    return scan > 0 && data.lastIndexOf(QByteArray("\xFF\xD9", 2)) > scan;
}

QString checkSize(QSize size, const Limits& limits)
{
    if (!size.isValid() || size.isEmpty()) return QStringLiteral("unreadable image header");
    const qint64 w = size.width(), h = size.height();
    if (std::max(w, h) > std::min(w, h) * limits.maxAspect)
        return QStringLiteral("image too narrow (%1 × %2)").arg(w).arg(h);
    if (w > limits.maxSide || h > limits.maxSide || w * h > limits.maxPixels)
        return QStringLiteral("image too large (%1 × %2)").arg(w).arg(h);
    return {};
}

// Reads the header of `data` with the decoder of its format only; the reason
// when it is refused.
QString openReader(QImageReader& reader, QBuffer& buffer, const QByteArray& data, const Limits& limits)
{
    const QByteArray format = formatOf(data);
    if (format.isEmpty()) return QStringLiteral("not a PNG or JPEG image");
    if (!complete(data, format)) return QStringLiteral("the image is cut short");
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    reader.setFormat(format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // Our own limit is far below this one; it only guards what Qt allocates.
    reader.setAllocationLimit(int(limits.maxPixels * 4 / (1024 * 1024)) + 1);
    if (!reader.canRead()) return QStringLiteral("not a PNG or JPEG image");
    return checkSize(reader.size(), limits);
}

Result decode(const QByteArray& data, QSize box, Fit fit, const Limits& limits)
{
    if (data.isEmpty()) return {{}, QStringLiteral("no image data")};
    if (!box.isValid() || box.isEmpty()) return {{}, QStringLiteral("no room for the image")};
    QBuffer buffer;
    QImageReader reader;
    if (QString reason = openReader(reader, buffer, data, limits); !reason.isEmpty()) return {{}, reason};
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    // Sizes below are of the picture as stored; a quarter turn shows it on its side.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize target = turned ? box.transposed() : box;
    if (fit == Fit::Cover) {
        const QSize crop = target.scaled(stored, Qt::KeepAspectRatio);
        reader.setClipRect(QRect(QPoint((stored.width() - crop.width()) / 2, (stored.height() - crop.height()) / 2),
                                 crop.expandedTo(QSize(1, 1))));
        reader.setScaledSize(target);
    } else {
        reader.setScaledSize(stored.scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull()) return {{}, QStringLiteral("the image could not be decoded")};
    return {image, {}};
}

// Decoded thumbnails by content and box, so that a bubble made again for the
// same message does not decode again. Main thread only.
QCache<QByteArray, Result>& cache()
{
    static QCache<QByteArray, Result> c(24 * 1024 * 1024); // cost in bytes
    return c;
}

} // namespace

QByteArray formatOf(const QByteArray& head)
{
    if (head.startsWith(kPngMagic)) return QByteArrayLiteral("png");
    if (head.startsWith(kJpegMagic)) return QByteArrayLiteral("jpeg");
    return {};
}

Result fromData(const QByteArray& data, QSize box, Fit fit, const Limits& limits)
{
    QByteArray key = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    key += QByteArray::number(box.width()) + 'x' + QByteArray::number(box.height()) + '/' +
           QByteArray::number(int(fit)) + '/' + QByteArray::number(limits.maxSide) + '/' +
           QByteArray::number(limits.maxPixels) + '/' + QByteArray::number(limits.maxAspect);
    if (const Result* hit = cache().object(key)) return *hit;
    Result result = decode(data, box, fit, limits);
    cache().insert(key, new Result(result), std::max<qsizetype>(1, result.image.sizeInBytes()));
    return result;
}

Result fromFile(const QString& path, QSize box, Fit fit, const Limits& limits)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {{}, QStringLiteral("the file cannot be read")};
    if (file.size() > kMaxFileBytes) return {{}, QStringLiteral("the file is too large to show")};
    return decode(file.readAll(), box, fit, limits);
}

} // namespace vx::safe_image
