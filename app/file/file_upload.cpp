/*
 * Takes a picked file through encryption and upload until it can be described in a message.
 * startEncoding() hands a copy of the key, nonce and paths to a background worker, whose messages
 * come back through _onEncoderMessage() and set the path and checksum of the ciphertext. upload()
 * needs that path, drives a tus client and fills in mediaUrl, after which toFileData() is allowed.
 * Fields are updated before the matching event goes out, so a listener can read them at once. A
 * process-wide list of weak pointers lets abortAll() reach the entries without keeping them alive.
 */
#include "file/file_upload.h"

#include "file/file_upload_encoder.h"
#include "util/data_folder.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/secure_memory.h"
#include "util/settings.h"
#include "util/utils.h"

#include <QDir>
#include <QFile>
#include <sodium.h>

namespace vx {
namespace {

QByteArray secureRandom(int size)
{
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure.
    if (sodium_init() < 0) throw Error(QStringLiteral("libsodium cannot be initialised"));
    QByteArray bytes(size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<size_t>(size));
    return bytes;
}

// Every entry alive, for logout.
std::vector<std::weak_ptr<UploadRegisterEntry>>& liveEntries()
{
    static std::vector<std::weak_ptr<UploadRegisterEntry>> entries;
    return entries;
}

// One source for all entries. It is read when upload() builds a tus client, so a later change does
// not touch a client that already exists.
TlsSource& uploadTlsSource()
{
    static TlsSource source;
    return source;
}

} // namespace

std::shared_ptr<UploadRegisterEntry> UploadRegisterEntry::create(const QString& file, int fileType, qint64 sizeInBytes)
{
    // The constructor is private, which rules out make_shared. Shared ownership is required
    // because upload() calls shared_from_this().
    auto entry = std::shared_ptr<UploadRegisterEntry>(new UploadRegisterEntry(file, fileType, sizeInBytes));
    auto& live = liveEntries();
    // Expired entries are dropped at each creation, which keeps the list from growing with every
    // file ever picked.
    std::erase_if(live, [](const auto& weak) { return weak.expired(); });
    live.push_back(entry);
    return entry;
}

void UploadRegisterEntry::setTlsSource(TlsSource source)
{
    uploadTlsSource() = std::move(source);
}

void UploadRegisterEntry::abortAll()
{
    // The list is taken over first, so an entry created while the loop runs joins a fresh list and
    // does not disturb the iteration.
    const auto live = std::move(liveEntries());
    liveEntries().clear();
    for (const auto& weak : live) {
        // The lock holds the entry until its keys are wiped, even if its last other owner lets go
        // meanwhile.
        if (const auto entry = weak.lock()) {
            entry->abort();
            if (entry->encryptedFilePath) QFile::remove(*entry->encryptedFilePath);
            secureClear(entry->fileEncryptionKey);
            secureClear(entry->fileNonce);
        }
    }
}

// The members are initialised in the order of their declaration, so workerName must stay declared
// before encryptedFileName, which copies it. The ciphertext thus gets a random name on disk, while
// fileName keeps the last path segment: "/tmp/a/b.png" gives "b.png".
UploadRegisterEntry::UploadRegisterEntry(const QString& path, int type, qint64 size)
    : fileName(path.section(QLatin1Char('/'), -1)), fileEncryptionKey(secureRandom(kFileKeyBytes)),
      fileNonce(secureRandom(kFileNonceBytes)), sizeInBytes(size), fileType(type), workerName(generateRandomString()),
      encryptedFileName(workerName), file(path)
{
}

UploadRegisterEntry::~UploadRegisterEntry()
{
    // The worker's callback captures this, so the worker is retired before the members go.
    _stopWorker();
    secureClear(fileEncryptionKey);
}

void UploadRegisterEntry::_notify(const QVariant& event)
{
    // Events are not kept for later: who subscribes late has to read state and the progress
    // fields.
    if (listenerCount() > 0) _streamController.add(event);
}

// Also reached from inside the worker's own message callback, when _onEncoderMessage() handles a
// result or a failure.
void UploadRegisterEntry::_stopWorker()
{
    if (worker) {
        retireWorker(worker);
    }
}

void UploadRegisterEntry::startEncoding()
{
    // The order of the enum's values matters here: encrypted, uploading and uploaded answer with 1
    // at once, while encryptionFailed (-1) lies below and may start again.
    if (state >= encrypted) {
        _notify(1);
        return;
    }
    state = encrypting;
    QString outputPath;
    try {
        // A missing data folder ends in event 2, just as a failure inside the worker does, so
        // callers need no handler of their own.
        outputPath = QDir(ensureDataFolder()).filePath(encryptedFileName);
    } catch (const Error& e) {
        log(QStringLiteral("Encryption failed: %1").arg(e.message()));
        state = encryptionFailed;
        encodingProgress = 0;
        _notify(2);
        return;
    }
    FileEncoder encoder;
    encoder.key = fileEncryptionKey;
    encoder.nonce = fileNonce;
    encoder.source = file;
    encoder.outputPath = outputPath;
    // A call while an encryption still runs replaces it: both would write to the same output path.
    _stopWorker();
    worker = std::make_unique<BackgroundWorker>(
        workerName, &_context, [this](const QVariant& message) { _onEncoderMessage(message); },
        [encoder](ReplyPort& port) {
            encodeInBackground(FileEncoderCustomObject{encoder, &port});
        });
}

void UploadRegisterEntry::_onEncoderMessage(const QVariant& message)
{
    // The type is looked at before the value: the first progress is a double 0.0, which must not
    // pass for the int 0 that reports the start.
    if (message.metaType() == QMetaType::fromType<FileEncoderResult>()) {
        const auto result = message.value<FileEncoderResult>();
        state = encrypted;
        // The encoder reports a chunk's progress before counting that chunk, so a file read in one
        // chunk only ever reports 0; the result brings the 100.
        encodingProgress = 100;
        encryptedFilePath = result.path;
        fileChecksum = result.checksum;
        _stopWorker();
        _notify(1);
    } else if (message.typeId() == QMetaType::Double) {
        encodingProgress = message.toDouble();
        _notify(encodingProgress);
    } else if (message.typeId() == QMetaType::Int && message.toInt() == -1) {
        state = encryptionFailed;
        encodingProgress = 0;
        _stopWorker();
        _notify(2);
    } else if (message.typeId() == QMetaType::Int && message.toInt() == 0) {
        state = encrypting;
        encodingProgress = 0;
        _notify(0);
    }
}

QCoro::Task<> UploadRegisterEntry::upload()
{
    // The upload outlives the dialog that started it.
    const auto self = shared_from_this();
    // Checks the path rather than the state, so that a failed upload, still in state 3, can be
    // repeated.
    if (!encryptedFilePath) throw Error(QStringLiteral("UploadRegisterEntry is in invalid state %1").arg(state));
    const QString path = *encryptedFilePath;
    // A new attempt of the same file at the same store goes on from where the
    // store stands, on the upload it already has.
    const QUrl endpoint = settings().objectStoreUrl;
    // A client paused by abort() is not used again; a new one takes the TLS material current at
    // that moment.
    if (!tusClient || tusClient->isPaused() || tusClient->endpoint != endpoint || tusClient->filePath != path) {
        tusClient =
            std::make_unique<CustomTusClient>(currentTlsMaterial(uploadTlsSource()), endpoint, path, kTusChunkSize);
    }
    state = uploading;
    uploadProgress = 0;
    uploadError.reset();
    waitingForConnection = false;
    // A double on purpose: the int 0 would announce the start of an encryption.
    _notify(0.0);
    CustomTusClient* client = tusClient.get();
    client->onWaiting = [this](bool waiting) {
        waitingForConnection = waiting;
        if (waiting)
            _notify(5);
        else
            _notify(uploadProgress);
    };
    auto onProgress = [this](double p) {
        uploadProgress = p;
        _notify(p);
    };
    auto onComplete = [this, client, path] {
        // Set before the state and the event, so a listener may call toFileData() as soon as it
        // sees 3.
        mediaUrl = CustomTusClient::lastSegment(client->uploadUrl);
        state = uploaded;
        _notify(3);
        QFile::remove(path);
    };
    // Built as its own statement: this compiler mishandles temporaries inside a
    // co_await expression (a lambda temporary is destroyed twice).
    QCoro::Task<> transfer = client->upload(std::move(onProgress), std::move(onComplete));
    try {
        co_await transfer;
    } catch (const std::exception& e) {
        // The dialog shows why and offers to try again.
        const auto* error = dynamic_cast<const Error*>(&e);
        uploadError = error ? error->message() : QString::fromUtf8(e.what());
        waitingForConnection = false;
        _notify(4);
        // Rethrown after the event: listeners learn of the failure from 4, the awaiting caller
        // from the exception.
        throw;
    }
}

void UploadRegisterEntry::abort()
{
    _stopWorker();
    if (tusClient) tusClient->pause();
}

void UploadRegisterEntry::cancel()
{
    // Pauses the client before terminate() asks the store to delete the upload, so that the
    // transfer is told to stop first.
    abort();
    waitingForConnection = false;
    if (tusClient) tusClient->terminate();
    if (encryptedFilePath) QFile::remove(*encryptedFilePath);
}

std::shared_ptr<FileData> UploadRegisterEntry::toFileData(const std::optional<QString>& caption,
                                                          const std::optional<QByteArray>& thumbnail) const
{
    if (state != uploaded) throw Error(QStringLiteral("UploadRegisterEntry is in invalid state %1").arg(state));
    return std::make_shared<FileData>(FileData::from_values(mediaUrl.value_or(QString()), fileName, sizeInBytes,
                                                            fileType, fileChecksum, fileEncryptionKey, fileNonce,
                                                            caption, thumbnail));
}

} // namespace vx
