#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace command {
class FileData;
}

namespace vx {

// The in-memory file descriptor of a file message. Made once, from
// the wire or from an uploaded file, and never changed afterwards, so messages
// may share it.
struct FileData {
    std::optional<QByteArray> thumbnail;
    qint64 fileTotalSize = 0;
    std::optional<QByteArray> fileEncryptionKey;
    std::optional<QByteArray> fileChecksum;
    QString mediaUrl;
    std::optional<QByteArray> fileNonce;
    std::optional<QString> caption{QString()};
    std::optional<QString> fileName{QString()};
    int fileType = 0;

    static FileData from_proto(const command::FileData& wire);
    static FileData from_values(const QString& mediaUrl, const std::optional<QString>& fileName, qint64 fileTotalSize,
                                int fileType, const std::optional<QByteArray>& fileChecksum,
                                const std::optional<QByteArray>& fileEncryptionKey,
                                const std::optional<QByteArray>& fileNonce, const std::optional<QString>& caption,
                                const std::optional<QByteArray>& thumbnail);

    // The wire form; throws vx::Error when key, checksum, nonce or file name is missing.
    command::FileData to_proto() const;

    // True exactly when the address is set and key, checksum and nonce are present.
    bool isAvailableForDownload() const;
};

} // namespace vx
