#pragma once

#include "file/file_worker.h"
#include "util/broadcast_channel.h"
#include "util/time_source.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

namespace vx {

// One received file, shared by every bubble that shows it: downloads and
// deciphers it in a background worker into a folder of its own inside the
// data folder.
//
// Events on the stream: 0 a download was requested; "START" the worker has
// started; a real number, the progress; "WAITING" the connection dropped and
// the download waits to resume (waitingForConnection, until the next
// progress); "READY" the checked plain file is at localPath; "ERROR" the
// download failed or was stopped.
//
// Bubbles start images and audio by themselves through startAutomatically():
// once per need, however often the bubble is rebuilt. A failed automatic
// download is repeated by itself at most transferLimits().automaticRetries
// times, each after transferLimits().automaticRetryDelayMs; after that only
// startDownload() (a click) starts it again.
class DownloadRegisterEntry {
public:
    DownloadRegisterEntry(const QString& mediaUrl, const QString& fileName, const QByteArray& fileChecksum,
                          const QByteArray& fileEncryptionKey, const QByteArray& fileNonce, qint64 sizeInBytes);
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
    std::optional<QString> localPath;
    QString workerName;
    std::unique_ptr<BackgroundWorker> worker;

    BroadcastChannel<QVariant>& getStream() { return _streamController; }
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

    // The file name as it is saved: its last "/"-separated component, or
    // "file" when that is empty, "." or "..".
    static QString safeFileName(const QString& fileName);

private:
    void _notify(const QVariant& event);
    void _onMessage(const QVariant& message);
    void _onProgress(double value);
    void _onDownloadFailed();
    void _onDownloadStart();
    void _onWaiting();
    void _onDownloadComplete(const QString& path);
    void _stopWorker();
    void _fail();
    void _start(bool automatic);

    bool _automaticStarted = false; // an automatic download ran for the present need
    bool _automaticRun = false;     // the running or last download was started automatically
    int _automaticRetriesUsed = 0;
    Timer _retryTimer;

    QString _targetPath;
    BroadcastChannel<QVariant> _streamController;
    QObject _context; // receives the worker's messages on the main thread
};

// One entry per distinct file (by checksum) for the whole run.
class DownloadRegister {
public:
    static DownloadRegister& instance();

    std::vector<std::shared_ptr<DownloadRegisterEntry>> entries;

    // Logout: stops every running download (their workers have ended on
    // return), wipes the file keys and forgets every entry.
    void stopAll();

    std::shared_ptr<DownloadRegisterEntry> getFile(const QString& mediaUrl, const QString& fileName,
                                                   const QByteArray& fileChecksum, const QByteArray& fileEncryptionKey,
                                                   const QByteArray& fileNonce, qint64 sizeInBytes);

private:
    DownloadRegister() = default;
    std::shared_ptr<DownloadRegisterEntry> _generateEntry(const QString& mediaUrl, const QString& fileName,
                                                          const QByteArray& fileChecksum,
                                                          const QByteArray& fileEncryptionKey,
                                                          const QByteArray& fileNonce, qint64 sizeInBytes);
};

} // namespace vx
