#pragma once

#include "file/file_download_slots.h"
#include "file/file_transfer_limits.h"
#include "file/file_worker.h"
#include "util/broadcast_channel.h"
#include "util/time_source.h"
#include "util/tls_material.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

namespace vx {

// What a download entry announces on its stream.
struct DownloadEvent {
    enum class Kind {
        requested, // a download was asked for
        started,   // the worker has started
        progress,  // `progress` percent of the file is here
        waiting,   // the connection dropped: it waits to resume (waitingForConnection, until the next progress)
        ready,     // the checked plain file is at localPath
        failed,    // the download failed or was stopped
    };
    Kind kind = Kind::requested;
    double progress = 0.0; // percent, for a progress event
    bool operator==(const DownloadEvent& other) const = default;
};

// One received file, shared by every bubble that shows it: downloads and
// deciphers it in a background worker into a folder of its own inside the
// data folder.
//
// Its stream announces a DownloadEvent for every change of the download.
//
// Bubbles start images and audio by themselves through startAutomatically():
// once per need, however often the bubble is rebuilt. A failed automatic
// download is repeated by itself at most transferLimits().automaticRetries
// times, each after transferLimits().automaticRetryDelayMs; after that only
// startDownload() (a click) starts it again. Only files up to
// transferLimits().automaticDownloadMaxBytes start by themselves; a file
// declared larger than kMaxFileSize, or larger than the free space of the
// data folder, is refused before anything is fetched (`refusal` says why).
// A download waits (`queued`) until one of the slots it is given is free.
class DownloadRegisterEntry {
public:
    DownloadRegisterEntry(const QString& mediaUrl, const QString& fileName, const QByteArray& fileChecksum,
                          const QByteArray& fileEncryptionKey, const QByteArray& fileNonce, qint64 sizeInBytes,
                          std::shared_ptr<DownloadSlots> sharedSlots = {},
                          std::shared_ptr<const TlsSource> tlsSource = {});
    ~DownloadRegisterEntry();
    DownloadRegisterEntry(const DownloadRegisterEntry&) = delete;
    DownloadRegisterEntry& operator=(const DownloadRegisterEntry&) = delete;

    QString mediaUrl;
    QString fileName;
    QByteArray fileChecksum;
    QByteArray fileEncryptionKey;
    QByteArray fileNonce;
    qint64 sizeInBytes = 0;
    bool isDownloading = false;
    double progress = 0.0;
    bool isReady = false;
    bool waitingForConnection = false; // downloading, but the connection dropped: it resumes when it is back
    bool queued = false;               // downloading, but waiting for a free slot
    // Why the file is not downloaded, as the bubble says it ("Over 150 MB: not
    // downloaded", "Not enough space: 20 MB"); empty unless it was refused
    // before any fetch.
    QString refusal;
    QString folderName; // the folder of its own inside the data folder
    std::optional<QString> localPath;
    QString workerName;
    std::unique_ptr<BackgroundWorker> worker;

    BroadcastChannel<DownloadEvent>& getStream() { return _streamController; }
    int listenerCount() const { return _streamController.listenerCount(); }

    void startDownload();
    void stopDownload();
    // The start of a bubble that shows the file: does nothing when the file is
    // here, downloading, or was already started automatically for this need.
    void startAutomatically();
    // True when the entry is ready and its file is still in place. A ready
    // entry whose file is gone (logout empties the data folder) goes back to
    // idle and counts as never started, so that it is fetched again.
    bool checkReady();
    // A repetition of a failed automatic download is waiting for its time.
    bool retryPending() const { return _retryTimer.isActive(); }
    void cancelRetry() { _retryTimer.cancel(); }
    // The last download failed or was refused (or stopped), and none runs.
    bool hasFailed() const { return _failed && !isDownloading && !isReady; }
    // The declared size is above the product's limit: it is never fetched.
    bool isTooLarge() const { return sizeInBytes < 0 || sizeInBytes > kMaxFileSize; }

    // The file name as it is saved: its last "/"-separated component, or
    // "file" when that is empty, "." or "..".
    static QString safeFileName(const QString& fileName);

private:
    void _notify(DownloadEvent::Kind kind, double value = 0.0);
    void _onMessage(const QVariant& message);
    void _onProgress(double value);
    void _onDownloadFailed();
    void _onDownloadStart();
    void _onWaiting();
    void _onDownloadComplete(const QString& path);
    void _stopWorker();
    void _fail();
    void _start(bool automatic);
    void _launch(quint64 ticket);
    void _releaseSlot();
    // Fails the download before any fetch: the bubble shows `shown`, the log
    // `logged` (or `shown`); false when `shown` is empty.
    bool _refuse(const QString& shown, const QString& logged = {});

    bool _automaticStarted = false; // an automatic download ran for the present need
    bool _automaticRun = false;     // the running or last download was started automatically
    int _automaticRetriesUsed = 0;
    Timer _retryTimer;
    bool _failed = false;
    std::shared_ptr<DownloadSlots> _slots;
    quint64 _slot = 0;                           // the ticket of the slot held or waited for
    std::shared_ptr<const TlsSource> _tlsSource; // the register's: the pairing's material as a download starts

    QString _targetPath;
    BroadcastChannel<DownloadEvent> _streamController;
    QObject _context; // receives the worker's messages on the main thread
};

// One entry per distinct descriptor (checksum, address, key, nonce and size)
// for the whole run: a bogus descriptor of a file cannot stand for the
// genuine one. A new descriptor of a file whose entry failed takes that
// entry's place.
class DownloadRegister {
public:
    static DownloadRegister& instance();

    std::vector<std::shared_ptr<DownloadRegisterEntry>> entries;
    DownloadSlots& downloadSlots() { return *_slots; }
    // Where downloads find the TLS material of the current pairing; without
    // one (or without a pairing) a download fails at its TLS handshake.
    void setTlsSource(TlsSource source) { *_tlsSource = std::move(source); }

    // Logout: stops every running download (their workers have ended on
    // return), wipes the file keys and forgets every entry.
    void stopAll();

    std::shared_ptr<DownloadRegisterEntry> getFile(const QString& mediaUrl, const QString& fileName,
                                                   const QByteArray& fileChecksum, const QByteArray& fileEncryptionKey,
                                                   const QByteArray& fileNonce, qint64 sizeInBytes);

private:
    DownloadRegister() = default;
    QString _folderNameFor(const QByteArray& fileChecksum);

    std::shared_ptr<DownloadSlots> _slots = std::make_shared<DownloadSlots>();
    std::shared_ptr<TlsSource> _tlsSource = std::make_shared<TlsSource>();
    QSet<QString> _usedFolders;
    std::shared_ptr<DownloadRegisterEntry> _generateEntry(const QString& mediaUrl, const QString& fileName,
                                                          const QByteArray& fileChecksum,
                                                          const QByteArray& fileEncryptionKey,
                                                          const QByteArray& fileNonce, qint64 sizeInBytes);
};

} // namespace vx
