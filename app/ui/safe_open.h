#pragma once

#include <QString>

class QWidget;

namespace vx {

class ModalDialog;

// What a received file is, told by its bytes (the system's MIME database with
// content matching) and, because the system's opener may go by the name, by its
// name too. `risky` for programs, scripts, desktop launchers, installers and
// packages: opening them can run something on this computer.
struct FileKind {
    QString mimeType;    // by content
    QString description; // e.g. "shell script"
    bool risky = false;
};
FileKind fileKindOf(const QString& path);

// The words of the "Open a program?" warning for a received file of that name
// and kind: the name is quoted as plain characters on one line, without
// direction overrides and cut in the middle, so that it cannot hide or turn
// the warning's own words.
QString programWarningText(const QString& fileName, const QString& kindDescription);

// Opens a received file with the system's default application. A risky one
// first asks, in a dialog over the window of `context`, naming the risk; it is
// opened only after "Open". Returns the dialog when it asked, else null.
ModalDialog* openReceivedFile(QWidget* context, const QString& path);

} // namespace vx
