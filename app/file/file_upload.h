#pragma once

#include "file/file_upload_tus.h"
#include "file/file_worker.h"
#include "models/file_data.h"
#include "util/broadcast_channel.h"
#include "util/tls_material.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace vx {

// Carries one picked file from the pick to the upload: draws its key and
// nonce, has it encrypted in a background worker, uploads the ciphertext with
// tus and becomes the FileData of the file message.
//
// Events on the stream: 0 encryption started; a real number, the progress of
// the encryption (state 1) or of the upload (state 3); 1 encrypted; 2
// encryption failed; 3 uploaded; 4 the upload failed (the entry stays in
// state 3 with the reason in uploadError, and upload() may be called again);
// 5 the connection dropped and the upload waits for it (waitingForConnection),
// after which the current progress is emitted again once the object store
// answers. A new upload() of the same file goes on from the store's offset.
class UploadRegisterEntry : public std::enable_shared_from_this<UploadRegisterEntry> {
public:
    enum State { created = 0, encrypting = 1, encrypted = 2, encryptionFailed = -1, uploading = 3, uploaded = 4 };

    static std::shared_ptr<UploadRegisterEntry> create(const QString& file, int fileType, qint64 sizeInBytes);
    ~UploadRegisterEntry();
    UploadRegisterEntry(const UploadRegisterEntry&) = delete;
    UploadRegisterEntry& operator=(const UploadRegisterEntry&) = delete;

    std::optional<QString> mediaUrl;
    QString fileName;
    std::optional<QByteArray> fileChecksum;
    QByteArray fileEncryptionKey;
    QByteArray fileNonce;
    qint64 sizeInBytes = 0;
    int fileType = file_type::image;
    int state = created;
    QString workerName;
    QString encryptedFileName;
    double encodingProgress = 0.0;
    double uploadProgress = 0.0;
    QString file;
    std::optional<QString> encryptedFilePath;
    std::optional<QString> uploadError; // why the last upload failed; cleared when one starts
    bool waitingForConnection = false;  // the connection dropped; the upload resumes when it is back
    std::unique_ptr<CustomTusClient> tusClient;
    std::unique_ptr<BackgroundWorker> worker;

    BroadcastChannel<QVariant>& getStream() { return _streamController; }
    int listenerCount() const { return _streamController.listenerCount(); }

    void startEncoding();
    // Uploads the encrypted file; throws vx::Error when the exchange fails
    // (the entry then stays in state 3, sets uploadError and emits 4).
    QCoro::Task<> upload();
    void abort();
    // The user gave the file up: stops the upload, asks the object store to
    // delete what it holds of it and removes the encrypted copy.
    void cancel();
    // Logout: aborts every entry still alive (encryption workers have ended on
    // return, uploads stop waiting) and wipes their file keys.
    static void abortAll();
    // Where uploads find the TLS material of the current pairing; without one
    // (or without a pairing) an upload fails at its TLS handshake.
    static void setTlsSource(TlsSource source);
    // Throws vx::Error "UploadRegisterEntry is in invalid state N" outside state 4.
    std::shared_ptr<FileData> toFileData(const std::optional<QString>& caption,
                                         const std::optional<QByteArray>& thumbnail) const;

private:
    UploadRegisterEntry(const QString& file, int fileType, qint64 sizeInBytes);
    void _notify(const QVariant& event);
    void _onEncoderMessage(const QVariant& message);
    void _stopWorker();

    BroadcastChannel<QVariant> _streamController;
    QObject _context; // receives the worker's messages on the main thread
};

} // namespace vx
