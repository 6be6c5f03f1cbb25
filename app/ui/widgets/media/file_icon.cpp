/*
 * Maps a file kind to a glyph and a colour, leaving the size at FileIcon's default of 40.
 * Attachments go through the same table, after a named document has been narrowed to a finer kind
 * by its file name.
 */
#include "ui/widgets/media/file_icon.h"

#include "file/file_upload_helpers.h"
#include "models/file_data.h"
#include "ui/theme.h"

namespace vx {
namespace {

const QColor& kGrey = theme::kGrey;
const QColor& kRed = theme::kFileRed;
const QColor& kLightBlueAccent = theme::kFileBlue;
const QColor& kLightGreen = theme::kFileGreen;
const QColor& kBrown = theme::kFileBrown;

} // namespace

FileIcon iconFileIcon(int fileType)
{
    switch (fileType) {
    case file_type::video:
        return {QStringLiteral("play_circle_filled"), kGrey};
    case file_type::audio:
        return {QStringLiteral("audiotrack"), kGrey};
    case file_type::pdf:
        return {QStringLiteral("picture_as_pdf"), kRed};
    case file_type::wordProcessing:
        return {QStringLiteral("description"), kLightBlueAccent};
    case file_type::presentation:
        return {QStringLiteral("slideshow"), kGrey};
    case file_type::spreadsheet:
        return {QStringLiteral("table_chart"), kLightGreen};
    case file_type::archive:
        return {QStringLiteral("archive"), kBrown};
    case file_type::sound:
        return {QStringLiteral("music_note"), kLightGreen};
    default:
        return {QStringLiteral("insert_drive_file"), kGrey};
    }
}

FileIcon getIconForAttachment(int fileType, const std::optional<QString>& fileName)
{
    // The name counts only for documents: a video keeps its video icon whatever it is called. A
    // kind without a case of its own ends in the default, the plain file glyph in grey.
    if (fileType == file_type::document && fileName) return iconFileIcon(getFileTypeFromFileName(*fileName));
    return iconFileIcon(fileType);
}

} // namespace vx
