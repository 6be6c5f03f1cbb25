/*
 * Converts file descriptors between memory and the protobuf form, and builds them from separate
 * values. Reading is lenient and writing strict: from_proto keeps an absent key, checksum or nonce
 * as nullopt, and to_proto refuses a descriptor that lacks one. isAvailableForDownload tests the
 * same three plus the address, which to_proto does not check.
 */
#include "models/file_data.h"

#include "command.pb.h"
#include "util/errors.h"

namespace vx {
namespace {
// The length is passed explicitly because keys and checksums are binary: a zero byte would end a C
// string early.
QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
std::string toStd(const QByteArray& b)
{
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}
} // namespace

FileData FileData::from_proto(const command::FileData& wire)
{
    FileData d;
    // An empty thumbnail counts as none, while key, checksum and nonce are kept even when present
    // but empty.
    if (wire.has_thumbnail() && !wire.thumbnail().empty()) d.thumbnail = bytes(wire.thumbnail());
    d.fileTotalSize = static_cast<qint64>(wire.filetotalsize());
    if (wire.has_fileencryptionkey()) d.fileEncryptionKey = bytes(wire.fileencryptionkey());
    if (wire.has_filechecksum()) d.fileChecksum = bytes(wire.filechecksum());
    if (wire.has_filenonce()) d.fileNonce = bytes(wire.filenonce());
    d.mediaUrl = QString::fromStdString(wire.mediaurl());
    // Absent strings read as empty, so fileName always holds a value here and passes the name
    // check in to_proto.
    d.fileName = QString::fromStdString(wire.filename());
    d.caption = QString::fromStdString(wire.caption());
    d.fileType = static_cast<int>(wire.filetype());
    return d;
}

FileData FileData::from_values(const QString& mediaUrl, const std::optional<QString>& fileName, qint64 fileTotalSize,
                               int fileType, const std::optional<QByteArray>& fileChecksum,
                               const std::optional<QByteArray>& fileEncryptionKey,
                               const std::optional<QByteArray>& fileNonce, const std::optional<QString>& caption,
                               const std::optional<QByteArray>& thumbnail)
{
    FileData d;
    d.mediaUrl = mediaUrl;
    d.fileName = fileName;
    d.fileTotalSize = fileTotalSize;
    d.fileType = fileType;
    d.fileChecksum = fileChecksum;
    d.fileEncryptionKey = fileEncryptionKey;
    d.fileNonce = fileNonce;
    d.caption = caption;
    d.thumbnail = thumbnail;
    return d;
}

command::FileData FileData::to_proto() const
{
    // These checks test presence, not content: an empty name passes, nullopt throws. They run
    // before the wire message is built.
    if (!fileEncryptionKey) throw Error(QStringLiteral("File descriptor without encryption key"));
    if (!fileChecksum) throw Error(QStringLiteral("File descriptor without checksum"));
    if (!fileNonce) throw Error(QStringLiteral("File descriptor without nonce"));
    if (!fileName) throw Error(QStringLiteral("File descriptor without file name"));
    command::FileData wire;
    if (thumbnail) wire.set_thumbnail(toStd(*thumbnail));
    wire.set_filetotalsize(static_cast<quint64>(fileTotalSize));
    wire.set_fileencryptionkey(toStd(*fileEncryptionKey));
    wire.set_filechecksum(toStd(*fileChecksum));
    wire.set_filenonce(toStd(*fileNonce));
    wire.set_filetype(static_cast<quint32>(fileType));
    wire.set_filename(fileName->toStdString());
    wire.set_mediaurl(mediaUrl.toStdString());
    // A default FileData holds an empty caption, which is still set on the wire; nullopt leaves
    // the field unset.
    if (caption) wire.set_caption(caption->toStdString());
    return wire;
}

bool FileData::isAvailableForDownload() const
{
    return !mediaUrl.isEmpty() && fileEncryptionKey && fileChecksum && fileNonce;
}

} // namespace vx
