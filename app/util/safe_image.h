#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QByteArray;

namespace vx::safe_image {

// The one way bytes from outside become a picture: thumbnails and avatars that
// come with messages and contacts, and received image files.
//
// - Only PNG and JPEG, told by their first bytes (the name and the sender's
//   word count for nothing); the decoder of that format is forced.
// - The size the header declares is checked before anything is decoded: no
//   side above `maxSide`, no more than `maxPixels`, no side more than
//   `maxAspect` times the other.
// - A file that ends before its closing marker (PNG IEND, JPEG EOI) is refused,
//   not shown half grey.
// - The bytes are bounded before anything is read (`maxBytes`), and a JPEG in
//   more than kMaxJpegScans scans is refused: a progressive decoder goes over
//   the whole picture once per scan, so its cost follows the scan count, not
//   the pixels. The scans are counted by walking the segments, in time linear
//   in the size.
// - Decoding is pure and runs on any thread; the screens decode through the
//   image decoder (util/image_decoder.h), never on the event loop.
// - The picture is cropped to the target box's shape first and then scaled
//   down (or up) to the box, so the result is never larger than the box.
struct Limits {
    int maxSide;
    qint64 maxPixels;
    int maxAspect;
    qint64 maxBytes;
};

// A libjpeg progressive picture has 10 scans, a baseline one 1 to 3; encoders
// that tune their progression stay far below this.
inline constexpr int kMaxJpegScans = 64;

// Thumbnails that come inside messages: the desktop makes them 30 pixels wide
// (a few hundred bytes of PNG) for photos and within 300 × 300 for videos,
// whose PNG stays under 360 KB even for pure noise with alpha; 512 KiB leaves
// room for the phone's own and none for a megabyte of crafted scans. At most
// 2048 × 2048 and 4 megapixels (16 MiB while decoding), 1:20 at the most.
inline constexpr qint64 kMaxThumbnailBytes = 512LL * 1024;
inline constexpr Limits kThumbnailLimits{2048, 4LL * 1024 * 1024, 20, kMaxThumbnailBytes};
// Profile pictures: drawn at 40 pixels and kept at 160; a phone's 1024 × 1024
// JPEG is 100 to 300 KB.
inline constexpr qint64 kMaxAvatarBytes = 1024LL * 1024;
inline constexpr Limits kAvatarLimits{2048, 4LL * 1024 * 1024, 20, kMaxAvatarBytes};
// Files larger than this are not read at all.
inline constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;
// Received image files: at most 8192 × 8192 and 16 megapixels (64 MiB while
// decoding), 1:20 at the most.
inline constexpr Limits kFileLimits{8192, 16LL * 1024 * 1024, 20, kMaxFileBytes};

enum class Fit {
    Cover,   // cut to the box's shape, centred, then scaled to fill the box
    Contain, // scaled to fit inside the box, keeping the shape
};

struct Result {
    QImage image;   // null when refused
    QString reason; // why it was refused; empty on success
    bool ok() const { return !image.isNull(); }
};

// "png" or "jpeg" for bytes that begin like one, else empty.
QByteArray formatOf(const QByteArray& head);

// The start-of-scan markers of a JPEG, counted up to its end-of-image marker
// (or its end) by walking its segments; the count stops at `stopAbove` + 1.
int jpegScanCount(const QByteArray& data, int stopAbove = kMaxJpegScans);

// Why `data` is refused before it is even read (empty, too many bytes), or
// empty.
QString refusedUnread(qint64 size, const Limits& limits);

Result fromData(const QByteArray& data, QSize box, Fit fit, const Limits& limits = kThumbnailLimits);
Result fromFile(const QString& path, QSize box, Fit fit, const Limits& limits = kFileLimits);

} // namespace vx::safe_image
