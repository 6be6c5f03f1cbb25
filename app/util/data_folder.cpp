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

QString makeReplacement()
{
    QByteArray pattern = QFile::encodeName(defaultPath() + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data())) throw Error(QStringLiteral("cannot create the data folder"));
    return QFile::decodeName(pattern);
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
    const QString path = dataFolderPath();
    QDir folder(path);
    // A link or a folder of another user under our name is never followed.
    if (check(path) == Usable::Yes) folder.removeRecursively();
    if (!folder.exists()) log(QStringLiteral("Application data not exist"));
}

} // namespace vx
