#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

namespace vx::test {

// A progressive JPEG of w × h made by Qt's writer: libjpeg's usual
// progression of 10 scans for a colour picture. A flat one (one colour) has
// scans of a few bytes.
inline QByteArray progressiveJpeg(int w, int h, int quality = 80, bool flat = false)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 40));
    if (!flat) {
        QPainter p(&image);
        p.setBrush(QColor(40, 90, 200));
        p.drawEllipse(QRect(w / 4, h / 4, w / 2, h / 2));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// The JPEG with its smallest scan (header and data, up to the next marker)
// repeated after the last one until it has `scans` scans in all, as a scan
// bomb has it: each repetition costs the decoder a pass over the whole
// picture for a few bytes of file.
inline QByteArray withScans(const QByteArray& jpeg, int scans)
{
    const QByteArray sos("\xFF\xDA", 2);
    const qsizetype eoi = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
    if (eoi < 0) return {};
    QByteArray smallest;
    int have = 0;
    for (qsizetype at = jpeg.indexOf(sos); at >= 0 && at < eoi; at = jpeg.indexOf(sos, at + 2)) {
        ++have;
        // The scan runs to the next marker that is not a stuffed zero or a restart.
        qsizetype end = at + 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
        while (end + 1 < jpeg.size() &&
               !(uchar(jpeg[end]) == 0xFF && jpeg[end + 1] != 0 && (uchar(jpeg[end + 1]) & 0xF8) != 0xD0))
            ++end;
        if (smallest.isEmpty() || end - at < smallest.size()) smallest = jpeg.mid(at, end - at);
    }
    QByteArray out = jpeg.left(eoi);
    out.reserve(out.size() + smallest.size() * qMax(0, scans - have) + 2);
    for (int i = have; i < scans; ++i)
        out += smallest;
    return out + jpeg.mid(eoi);
}

} // namespace vx::test

namespace vx::test {

// A 2,048 × 2,048 progressive JPEG whose smallest scan stands `scans` times,
// 12 bytes each (80,000 make about a megabyte): its size in pixels is
// ordinary, and a decoder spends seconds on it.
inline QByteArray scanBomb(int scans = 80'000)
{
    return withScans(progressiveJpeg(2048, 2048, 75, true), scans);
}

} // namespace vx::test
