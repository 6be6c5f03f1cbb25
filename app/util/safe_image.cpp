#include "util/safe_image.h"

#include <QBuffer>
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
    if (format == "jpeg" && jpegScanCount(data) > kMaxJpegScans)
        return QStringLiteral("image in too many scans (over %1)").arg(kMaxJpegScans);
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    reader.setFormat(format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // Our own limit is far below this one; it only guards what Qt allocates.
    reader.setAllocationLimit(int(limits.maxPixels * 4 / (1024LL * 1024)) + 1);
    if (!reader.canRead()) return QStringLiteral("not a PNG or JPEG image");
    return checkSize(reader.size(), limits);
}

Result decode(const QByteArray& data, QSize box, Fit fit, const Limits& limits)
{
    if (QString reason = refusedUnread(data.size(), limits); !reason.isEmpty()) return {{}, reason};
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

} // namespace

QByteArray formatOf(const QByteArray& head)
{
    if (head.startsWith(kPngMagic)) return QByteArrayLiteral("png");
    if (head.startsWith(kJpegMagic)) return QByteArrayLiteral("jpeg");
    return {};
}

int jpegScanCount(const QByteArray& data, int stopAbove)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    int scans = 0;
    qsizetype i = 2; // after the start-of-image marker
    while (i + 1 < n && scans <= stopAbove) {
        // Between segments only a marker may stand: the decoder skips anything
        // else up to the next one, and so does this count.
        if (p[i] != 0xFF) {
            ++i;
            continue;
        }
        const uchar code = p[i + 1];
        if (code == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (code == 0xD9) break; // end of image
        // Markers without a length: the image's start, restarts, TEM, and a
        // stuffed zero that stands where no marker may.
        if (code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || code == 0x01 || code == 0x00) {
            i += 2;
            continue;
        }
        if (i + 3 >= n) break;
        const qsizetype length = (qsizetype(p[i + 2]) << 8) | p[i + 3];
        if (length < 2) { // a broken length: the decoder looks for the next marker
            i += 2;
            continue;
        }
        i += 2 + length;
        if (code != 0xDA) continue;
        ++scans;
        // The entropy-coded data of the scan runs to the next marker that is
        // not a stuffed zero or a restart.
        while (i + 1 < n) {
            if (p[i] == 0xFF && p[i + 1] != 0x00 && !(p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7) && p[i + 1] != 0xFF) break;
            ++i;
        }
    }
    return scans;
}

QString refusedUnread(qint64 size, const Limits& limits)
{
    if (size <= 0) return QStringLiteral("no image data");
    if (size > limits.maxBytes) return QStringLiteral("image file too large (%1 KB)").arg((size + 1023) / 1024);
    return {};
}

Result fromData(const QByteArray& data, QSize box, Fit fit, const Limits& limits)
{
    return decode(data, box, fit, limits);
}

Result fromFile(const QString& path, QSize box, Fit fit, const Limits& limits)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {{}, QStringLiteral("the file cannot be read")};
    if (QString reason = refusedUnread(file.size(), limits); !reason.isEmpty()) return {{}, reason};
    return decode(file.read(limits.maxBytes), box, fit, limits);
}

} // namespace vx::safe_image
