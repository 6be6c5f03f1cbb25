#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace command {
class FileData;
}

namespace vx {

// Values of FileData::fileType. Attachments are sent as image, video or
// document; the other kinds only choose the icon of a document by its name.
namespace file_type {
inline constexpr int image = 0;
inline constexpr int video = 1;
inline constexpr int audio = 2;
inline constexpr int pdf = 3;
inline constexpr int document = 4;
inline constexpr int wordProcessing = 6;
inline constexpr int presentation = 7;
inline constexpr int spreadsheet = 8;
inline constexpr int archive = 9;
inline constexpr int sound = 10;
} // namespace file_type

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
    int fileType = file_type::image;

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
