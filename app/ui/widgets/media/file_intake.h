#pragma once

#include <QString>
#include <QStringList>

class QMimeData;
class QWidget;

namespace vx {

class Conversation;

// The most files taken from one paste or drop; the rest are left out, and a
// note says so.
inline constexpr int kMaxFilesAtOnce = 30;

// What a paste or a drop brings as files: local regular files of its file
// URLs (folders, other schemes and missing files are left out), or else a
// picture from the clipboard written as a PNG into the data folder (PNG bytes
// as they come, checked to be a PNG; a picture in memory encoded once).
struct FileIntake {
    QStringList files;
    bool tooMany = false;       // more than kMaxFilesAtOnce were offered
    bool imageTooLarge = false; // the picture is over the upload limit
};

// True when `data` carries a local file URL: what a drop may bring.
bool offersLocalFiles(const QMimeData* data);
// True when `data` carries a local file URL or a picture: what a paste may bring.
bool offersFilesOrImage(const QMimeData* data);

// Turns `data` into files. A picture is only taken when `data` has no URLs.
FileIntake takeFiles(const QMimeData* data);

// Opens the upload dialog for each file in turn (the next when the one
// before has closed), each sent as a message of its own, after the note for
// too many files or an oversized picture when there is one.
void openUploadDialogs(QWidget* context, const FileIntake& intake, Conversation& conversation);

} // namespace vx
