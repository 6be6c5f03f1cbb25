#pragma once

#include <QString>

namespace vx {

// The folder "VantyxDesktop" in the system's temporary directory, where files
// in transit, downloads and thumbnails live while the pairing lasts.
QString dataFolderPath();

// Deletes the data folder with its content; logs when it is gone afterwards.
void deleteDataFolder();

} // namespace vx
