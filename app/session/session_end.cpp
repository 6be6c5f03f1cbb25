#include "session/session_end.h"

#include "file/file_download.h"
#include "file/file_upload.h"
#include "models/conversation_registry.h"
#include "session/master_controller.h"
#include "util/data_folder.h"

namespace vx {

void stopAllTransfers()
{
    DownloadRegister::instance().stopAll();
    UploadRegisterEntry::abortAll();
}

void endSession(MasterController& controller)
{
    controller.closeConnection();
    controller.conversations().clear();
    // No worker may write into the data folder once it is deleted.
    stopAllTransfers();
    deleteDataFolder();
}

} // namespace vx
