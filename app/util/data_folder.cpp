#include "util/data_folder.h"

#include "platform/interfaces.h"
#include "util/log.h"

#include <QDir>

namespace vx {

QString dataFolderPath()
{
    QString temp = QDir::tempPath();
    if (auto* paths = platform::get<platform::Paths>(platform::names::pathProvider)) temp = paths->temporaryDirectory();
    return QDir(temp).filePath(QStringLiteral("VantyxDesktop"));
}

void deleteDataFolder()
{
    QDir folder(dataFolderPath());
    if (folder.exists()) folder.removeRecursively();
    if (!folder.exists()) log(QStringLiteral("Application data not exist"));
}

} // namespace vx
