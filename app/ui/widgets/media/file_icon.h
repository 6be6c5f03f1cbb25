#pragma once

#include <QColor>
#include <QString>
#include <optional>

namespace vx {

// An icon of the Material Icons font, as drawn for a file kind.
struct FileIcon {
    QString glyph; // ligature name in the Material Icons font
    QColor color;
    int size = 40;
    bool operator==(const FileIcon& other) const = default;
};

FileIcon iconFileIcon(int fileType);
// The icon by name for documents (kind 4 with a name), else by kind.
FileIcon getIconForAttachment(int fileType, const std::optional<QString>& fileName);

} // namespace vx
