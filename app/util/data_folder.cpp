#include "util/data_folder.h"

#include "platform/interfaces.h"
#include "util/errors.h"
#include "util/log.h"

#include <QDir>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {
namespace {

const QString kFolderName = QStringLiteral("VantyxDesktop");

platform::Paths* paths()
{
    return platform::get<platform::Paths>(platform::names::pathProvider);
}

QString temporaryDirectory()
{
    QString temp = QDir::tempPath();
    if (auto* p = paths()) temp = p->temporaryDirectory();
    return temp;
}

// The session's runtime folder when it has one that is fit for decrypted
// files: a folder of ours that nobody else may enter. It lives in memory and
// goes when the session ends, so not even a killed process leaves files on disk.
QString runtimeDirectory()
{
    QString runtime;
    if (auto* p = paths()) runtime = p->runtimeDirectory();
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) return {};
    struct stat info {};
    if (::stat(QFile::encodeName(runtime).constData(), &info) != 0) return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) return {};
    return runtime;
}

// Where data folders go, best first: the runtime folder, then the temporary one.
QStringList roots()
{
    QStringList out;
    const QString runtime = runtimeDirectory();
    if (!runtime.isEmpty()) out << runtime;
    const QString temp = temporaryDirectory();
    if (!out.contains(temp)) out << temp;
    return out;
}

QString defaultPath()
{
    return QDir(roots().first()).filePath(kFolderName);
}

QString stableReplacement(const QString& root)
{
    return QDir(root).filePath(kFolderName + QStringLiteral("-") + QString::number(::geteuid()));
}

// What the exit handlers remove: kept apart from the plugin registry, which
// may be gone by the time they run. Never freed.
QStringList& exitSweep()
{
    static auto* paths = new QStringList;
    return *paths;
}

void sweepAtExit(const QString& path)
{
    if (!exitSweep().contains(path)) exitSweep() << path;
}

// The private folder used instead of the default one in this run, if any.
QString& replacementPath()
{
    static QString path;
    return path;
}

enum class Usable { Missing, Yes, No };

// A folder is usable when it is a real folder (not a link) that belongs to us;
// its permissions are narrowed to the owner.
Usable check(const QString& path)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0) return errno == ENOENT ? Usable::Missing : Usable::No;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return Usable::No;
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) return Usable::No;
    return Usable::Yes;
}

// Creates `path` as a private folder; true when it is usable afterwards.
bool makePrivate(const QString& path)
{
    switch (check(path)) {
    case Usable::Yes:
        return true;
    case Usable::No:
        return false;
    case Usable::Missing:
        break;
    }
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    return check(path) == Usable::Yes;
}

// Where a private folder goes when the default name is taken, in order: one
// stable name per user beside the default, then the names in the other roots.
// Stable names let a later start find what a crash left behind.
QStringList replacementCandidates()
{
    const QStringList all = roots();
    QStringList out{stableReplacement(all.first())};
    for (qsizetype i = 1; i < all.size(); ++i)
        out << QDir(all[i]).filePath(kFolderName) << stableReplacement(all[i]);
    return out;
}

// Every name a data folder of ours may have, in this location and the ones
// used before (the temporary folder).
QStringList everyName()
{
    QStringList out;
    for (const QString& root : roots())
        out << QDir(root).filePath(kFolderName) << stableReplacement(root);
    return out;
}

QString makeReplacement()
{
    for (const QString& candidate : replacementCandidates()) {
        if (makePrivate(candidate)) return candidate;
    }
    // Every stable name is taken: a fresh one, cleaned at logout and exit of this run.
    QByteArray pattern = QFile::encodeName(defaultPath() + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data())) throw Error(QStringLiteral("cannot create the data folder"));
    QString fresh = QFile::decodeName(pattern);
    sweepAtExit(fresh);
    return fresh;
}

// Removes `path` with its content when it is a folder of ours (never a link).
void removeIfOurs(const QString& path)
{
    if (check(path) == Usable::Yes) QDir(path).removeRecursively();
}

void sweepNow()
{
    for (const QString& path : exitSweep())
        removeIfOurs(path);
}

// Exit handlers run in the reverse order of their registration: one made when
// a folder first appears runs before those of libraries set up since the
// start (OpenSSL's clean-up, say, after which a worker still running may crash).
void sweepFirstAtExit()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    std::atexit(&sweepNow);
}

} // namespace

QString dataFolderPath()
{
    const QString& replacement = replacementPath();
    if (!replacement.isEmpty() && check(replacement) == Usable::Yes) return replacement;
    return defaultPath();
}

QString ensureDataFolder()
{
    QString& replacement = replacementPath();
    if (!replacement.isEmpty() && check(replacement) == Usable::Yes) return replacement;
    replacement.clear();
    QString path = defaultPath();
    sweepFirstAtExit();
    if (makePrivate(path)) return path;
    log(QStringLiteral("Data folder is not private, using a fresh one"));
    replacement = makeReplacement();
    return replacement;
}

QString ensureDataSubfolder(const QString& name)
{
    QString path = QDir(ensureDataFolder()).filePath(name);
    if (!makePrivate(path)) throw Error(QStringLiteral("cannot create the data folder"));
    return path;
}

void deleteDataFolder()
{
    removeDataFolders();
    if (!QDir(dataFolderPath()).exists()) log(QStringLiteral("Application data not exist"));
}

void removeDataFolders()
{
    // A link or a folder of another user under one of our names is never followed.
    removeIfOurs(dataFolderPath());
    for (const QString& name : everyName()) {
        removeIfOurs(name);
        sweepAtExit(name);
    }
}

void removeDataFoldersNow()
{
    sweepNow();
}

void removeDataFoldersAtExit()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    for (const QString& name : everyName())
        sweepAtExit(name);
    // exit() comes from more places than the event loop's end: Qt's X11
    // connection calls it when the display is lost.
    std::atexit(&sweepNow);
    std::at_quick_exit(&sweepNow);
}

} // namespace vx
