#pragma once

#include "file/file_transfer_limits.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vx {

// The largest file that can be sent: 150 MB.
inline constexpr qint64 kMaxUploadSize = kMaxFileSize;

// The kind code of a file by the extension of its name (3 PDF, 9 ZIP, 7
// presentation, 6 document, 8 spreadsheet, 10 sound, 1 video, else 4).
int getFileTypeFromFileName(const QString& name);

// "512 B", "1.50 KB", "2 MB": powers of 1024, two decimals unless the byte
// count is a multiple of 1024.
QString fileSizeText(qint64 bytes);

// A 30 px wide PNG preview of an image (orientation from its metadata
// applied, nearest-neighbour); throws vx::Error when the image cannot be read.
QByteArray _getThumbnail(const QByteArray& bytes);

// A PNG frame of a video within 300 × 300, made by the platform's video
// thumbnail service into the data folder; none when it cannot be made.
std::optional<QByteArray> _getThumbnailVideo(const QString& file);

} // namespace vx
