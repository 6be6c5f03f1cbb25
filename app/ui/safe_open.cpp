#include "ui/safe_open.h"

#include "ui/plain_text.h"
#include "ui/widgets/modal_dialog.h"
#include "util/launch.h"
#include "util/log.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace vx {

namespace {

// Types that run code when the system opens them, and the types they inherit
// from (a shell script is also text/plain, so only these names count).
const char* const kRiskyTypes[] = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-mach-binary",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-ms-ne-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-bat",
    "application/x-shellscript",
    "application/x-csh",
    "application/x-desktop",
    "application/x-perl",
    "application/x-ruby",
    "application/x-php",
    "application/x-powershell",
    "application/x-tcl",
    "application/javascript",
    "text/javascript",
    "text/x-python",
    "text/x-python3",
    "application/x-python-bytecode",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/x-snap",
    "application/x-apple-diskimage",
    "application/x-msdos-program",
};

bool isRisky(const QMimeType& type)
{
    if (!type.isValid()) return false;
    for (const char* name : kRiskyTypes) {
        if (type.inherits(QString::fromLatin1(name))) return true;
    }
    return false;
}

} // namespace

FileKind fileKindOf(const QString& path)
{
    QMimeDatabase db;
    const QMimeType byContent = db.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    const QMimeType byName = db.mimeTypeForFile(QFileInfo(path).fileName(), QMimeDatabase::MatchExtension);
    FileKind kind;
    kind.mimeType = byContent.name();
    if (isRisky(byContent)) {
        kind.risky = true;
        kind.description = byContent.comment();
    } else if (isRisky(byName)) {
        kind.risky = true;
        kind.description = byName.comment();
    } else {
        kind.description = byContent.comment();
    }
    return kind;
}

QString programWarningText(const QString& fileName, const QString& kindDescription)
{
    // The dialog's labels are plain text; the name is quoted so that it stays
    // inside its quotes (see ui::quotedName). The arguments are put in at once,
    // so that a "%2" in the name stays as it is.
    return QStringLiteral("\u201C%1\u201D is a program, script or launcher (%2): opening it can run it on this "
                          "computer with your rights. Open it only if you trust the sender and expected this file.")
        .arg(ui::quotedName(fileName), ui::quotedName(kindDescription, 80));
}

ModalDialog* openReceivedFile(QWidget* context, const QString& path)
{
    const FileKind kind = fileKindOf(path);
    if (!kind.risky) {
        openWithDefaultApplication(path);
        return nullptr;
    }
    log(QStringLiteral("Asking before opening a received ") + kind.mimeType + QStringLiteral(" file"));
    const QString text =
        programWarningText(QFileInfo(path).fileName(), kind.description.isEmpty() ? kind.mimeType : kind.description);
    QWidget* content = ModalDialog::alertContent(QStringLiteral("Open a program?"), text,
                                                 {{QStringLiteral("Cancel"), [](ModalDialog& d) { d.finish(false); }},
                                                  {QStringLiteral("Open"), [path](ModalDialog& d) {
                                                       d.finish(true);
                                                       openWithDefaultApplication(path);
                                                   }}});
    return ModalDialog::open(context, content, false);
}

} // namespace vx
