#pragma once

#include <QString>

namespace vx {

// The folder "VantyxDesktop" in the system's temporary directory, where files
// in transit, downloads and thumbnails live while the pairing lasts. When that
// name is taken by a symbolic link, by something that is not a folder or by a
// folder of another user, a fresh private folder beside it is used instead.
QString dataFolderPath();

// Deletes the data folder with its content; logs when it is gone afterwards.
void deleteDataFolder();

// The data folder, created when missing with access for the owner only
// (0700). Throws vx::Error when no private folder can be made.
QString ensureDataFolder();

// A private (0700) folder `name` inside the data folder, created when missing;
// refused like the data folder itself when it is a link or not ours.
QString ensureDataSubfolder(const QString& name);

} // namespace vx
