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
// - The picture is cropped to the target box's shape first and then scaled
//   down (or up) to the box, so the result is never larger than the box.
struct Limits {
    int maxSide;
    qint64 maxPixels;
    int maxAspect;
};

// Thumbnails and avatars: at most 2048 × 2048 and 4 megapixels (16 MiB while
// decoding), 1:20 at the most.
inline constexpr Limits kThumbnailLimits{2048, 4LL * 1024 * 1024, 20};
// Received image files: at most 8192 × 8192 and 16 megapixels (64 MiB while
// decoding), 1:20 at the most.
inline constexpr Limits kFileLimits{8192, 16LL * 1024 * 1024, 20};
// Files larger than this are not read at all.
inline constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;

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

Result fromData(const QByteArray& data, QSize box, Fit fit, const Limits& limits = kThumbnailLimits);
Result fromFile(const QString& path, QSize box, Fit fit, const Limits& limits = kFileLimits);

} // namespace vx::safe_image
