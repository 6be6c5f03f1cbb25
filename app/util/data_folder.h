#pragma once

#include <QString>

namespace vx {

// The folder "VantyxDesktop" in the session's runtime folder (in memory) when
// there is one, else in the system's temporary directory, where files in
// transit, downloads and thumbnails live while the pairing lasts. When that
// name is taken by a symbolic link, by something that is not a folder or by a
// folder of another user, a private folder of a stable per-user name is used
// instead (beside it, or in the user's runtime folder).
QString dataFolderPath();

// Deletes the data folder with its content; logs when it is gone afterwards.
void deleteDataFolder();

// Deletes the data folder and every replacement folder of ours, quietly: at
// start (what a crash left behind) and at exit.
void removeDataFolders();

// Makes every way out of the process through exit() (the end of main, or a
// library's call such as on a lost display) remove the data folders too.
void removeDataFoldersAtExit();

// What the exit handlers do, at once, for an end that is known to come: safe
// to call when the plugins are gone.
void removeDataFoldersNow();

// The data folder, created when missing with access for the owner only
// (0700). Throws vx::Error when no private folder can be made.
QString ensureDataFolder();

// A private (0700) folder `name` inside the data folder, created when missing;
// refused like the data folder itself when it is a link or not ours.
QString ensureDataSubfolder(const QString& name);

} // namespace vx
