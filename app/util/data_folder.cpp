#include "util/data_folder.h"

#include "platform/interfaces.h"
#include "util/errors.h"
#include "util/log.h"

#include <QDir>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {
namespace {

QString temporaryDirectory()
{
    QString temp = QDir::tempPath();
    if (auto* paths = platform::get<platform::Paths>(platform::names::pathProvider)) temp = paths->temporaryDirectory();
    return temp;
}

QString defaultPath()
{
    return QDir(temporaryDirectory()).filePath(QStringLiteral("VantyxDesktop"));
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
// stable name per user beside the default, then the user's runtime folder.
// Stable names let a later start find what a crash left behind.
QStringList replacementCandidates()
{
    QStringList out;
    out << defaultPath() + QStringLiteral("-") + QString::number(::geteuid());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        out << QDir(runtime).filePath(QStringLiteral("VantyxDesktop"));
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
    return QFile::decodeName(pattern);
}

// Removes `path` with its content when it is a folder of ours (never a link).
void removeIfOurs(const QString& path)
{
    if (check(path) == Usable::Yes) QDir(path).removeRecursively();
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
    const QString path = defaultPath();
    if (makePrivate(path)) return path;
    log(QStringLiteral("Data folder is not private, using a fresh one"));
    replacement = makeReplacement();
    return replacement;
}

QString ensureDataSubfolder(const QString& name)
{
    const QString path = QDir(ensureDataFolder()).filePath(name);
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
    removeIfOurs(defaultPath());
    for (const QString& candidate : replacementCandidates())
        removeIfOurs(candidate);
}

} // namespace vx
