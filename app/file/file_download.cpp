#include "file/file_download.h"

#include "file/file_cipher.h"
#include "file/file_download_worker.h"
#include "file/file_transfer_limits.h"
#include "file/file_upload_helpers.h"
#include "session/master_controller.h"
#include "util/data_folder.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/secure_memory.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>

namespace vx {

namespace {

const QString kTooLarge = QStringLiteral("Over 150 MB: not downloaded");

} // namespace

DownloadRegisterEntry::DownloadRegisterEntry(const QString& url, const QString& name, const QByteArray& checksum,
                                             const QByteArray& key, const QByteArray& nonce, qint64 size,
                                             std::shared_ptr<DownloadSlots> sharedSlots)
    : mediaUrl(url), fileName(name), fileChecksum(checksum), fileEncryptionKey(key), fileNonce(nonce),
      sizeInBytes(size), folderName(QString::fromLatin1(checksum.toHex())),
      workerName(QString::fromLatin1(checksum.toHex())),
      _slots(sharedSlots ? std::move(sharedSlots) : std::make_shared<DownloadSlots>())
{
    if (isTooLarge()) refusal = kTooLarge;
}

DownloadRegisterEntry::~DownloadRegisterEntry()
{
    _stopWorker();
    // Nothing starts from a destructor (it may run as the program ends).
    _slots->release(std::exchange(_slot, 0), false);
    secureClear(fileEncryptionKey);
}

void DownloadRegisterEntry::_releaseSlot()
{
    // The next waiting download may start inside the release: this entry is settled first.
    queued = false;
    _slots->release(std::exchange(_slot, 0));
}

bool DownloadRegisterEntry::_refuse(const QString& shown, const QString& logged)
{
    if (shown.isEmpty()) return false;
    log(QStringLiteral("Download refused: ") + (logged.isEmpty() ? shown : logged));
    refusal = shown;
    _fail();
    return true;
}

QString DownloadRegisterEntry::safeFileName(const QString& name)
{
    QString last = name.section(QLatin1Char('/'), -1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) return QStringLiteral("file");
    return last;
}

void DownloadRegisterEntry::_notify(const QVariant& event)
{
    if (listenerCount() > 0) _streamController.add(event);
}

void DownloadRegisterEntry::_stopWorker()
{
    if (worker) {
        retireWorker(worker);
    }
}

bool DownloadRegisterEntry::checkReady()
{
    if (!isReady) return false;
    if (localPath && QFileInfo(*localPath).isFile()) return true;
    // The file is gone (the data folder was emptied): this is a new need.
    isReady = false;
    localPath.reset();
    progress = 0;
    _automaticStarted = false;
    _automaticRetriesUsed = 0;
    return false;
}

void DownloadRegisterEntry::startDownload()
{
    _start(false);
}

void DownloadRegisterEntry::startAutomatically()
{
    checkReady();
    if (isReady || isDownloading || _automaticStarted) return;
    // A large file waits for a click; one above the limit is never fetched.
    if (isTooLarge() || sizeInBytes > transferLimits().automaticDownloadMaxBytes) return;
    _automaticStarted = true;
    _start(true);
}

void DownloadRegisterEntry::_start(bool automatic)
{
    _retryTimer.cancel();
    if (checkReady()) {
        _notify(QStringLiteral("READY"));
        return;
    }
    if (isDownloading) {
        _notify(progress);
        return;
    }
    isDownloading = true;
    waitingForConnection = false;
    progress = 0;
    isReady = false;
    _failed = false;
    _automaticRun = automatic;
    if (!isTooLarge()) refusal.clear();
    _notify(0);

    if (fileChecksum.size() != 32 || fileEncryptionKey.size() != kFileKeyBytes || fileNonce.size() != kFileNonceBytes ||
        mediaUrl.isEmpty()) {
        log(QStringLiteral("Download failed: incomplete file descriptor"));
        _fail();
        return;
    }
    if (isTooLarge() && _refuse(kTooLarge, QStringLiteral("larger than 150 MB"))) return;
    try {
        _targetPath = QDir(ensureDataSubfolder(folderName)).filePath(safeFileName(fileName));
    } catch (const Error& e) {
        log(QStringLiteral("Download failed: %1").arg(e.message()));
        _fail();
        return;
    }
    queued = true;
    const quint64 ticket = _slots->request([this](quint64 granted) { _launch(granted); });
    if (queued) _slot = ticket; // waits; a start at once has taken its ticket already
}

void DownloadRegisterEntry::_launch(quint64 ticket)
{
    queued = false;
    _slot = ticket;
    // Checked as the download starts, when the downloads before it have taken their room.
    const qint64 free = freeBytesIn(QFileInfo(_targetPath).path());
    if (free >= 0 && free < sizeInBytes) {
        _refuse(QStringLiteral("Not enough space: %1").arg(fileSizeText(sizeInBytes)),
                QStringLiteral("%1 bytes needed, %2 free").arg(sizeInBytes).arg(free));
        return;
    }
    VXDownloader job;
    job.tlsInfo = MasterController::instance().tlsInfo.value_or(VXTLSInfo{});
    job.baseUrl = settings().objectStoreUrl;
    job.address = mediaUrl;
    job.key = fileEncryptionKey;
    job.nonce = fileNonce;
    job.targetPath = _targetPath;
    job.expectedSize = sizeInBytes;
    job.expectedChecksum = fileChecksum;
    job.stallTimeoutMs = transferLimits().stallTimeoutMs;
    job.resumeBackoffMs = transferLimits().resumeBackoffMs;
    job.resumeGiveUpMs = transferLimits().resumeGiveUpMs;
    job.minimumRate = transferLimits().minimumRateBytesPerS;
    job.rateWindowMs = transferLimits().slowWindowMs;
    _stopWorker();
    worker = std::make_unique<BackgroundWorker>(
        workerName, &_context, [this](const QVariant& message) { _onMessage(message); },
        [job](ReplyPort& port) {
            downloadInBackground(VXDownloaderCustomObject{job, &port});
        });
}

void DownloadRegisterEntry::stopDownload()
{
    if (isReady) return;
    _retryTimer.cancel();
    _stopWorker();
    if (!_targetPath.isEmpty()) QFile::remove(_targetPath);
    _fail();
}

void DownloadRegisterEntry::_fail()
{
    waitingForConnection = false;
    isReady = false;
    isDownloading = false;
    progress = 0;
    _failed = true;
    _releaseSlot();
    _notify(QStringLiteral("ERROR"));
}

void DownloadRegisterEntry::_onMessage(const QVariant& message)
{
    switch (message.typeId()) {
    case QMetaType::Double:
        _onProgress(message.toDouble());
        break;
    case QMetaType::Int:
        if (message.toInt() == -1) _onDownloadFailed();
        if (message.toInt() == 0) _onDownloadStart();
        if (message.toInt() == 1) _onWaiting();
        break; // 100: the body has ended, nothing to do
    case QMetaType::QString:
        _onDownloadComplete(message.toString());
        break;
    default:
        break;
    }
}

void DownloadRegisterEntry::_onProgress(double value)
{
    progress = value;
    waitingForConnection = false;
    _notify(value);
}

void DownloadRegisterEntry::_onWaiting()
{
    waitingForConnection = true;
    _notify(QStringLiteral("WAITING"));
}

void DownloadRegisterEntry::_onDownloadFailed()
{
    _stopWorker();
    _fail();
    // A failed automatic download is repeated a limited number of times; a
    // stop by the user or a click's own download is not.
    if (_automaticRun && _automaticRetriesUsed < transferLimits().automaticRetries) {
        ++_automaticRetriesUsed;
        _retryTimer = Timer::singleShot(transferLimits().automaticRetryDelayMs, [this] {
            if (!isReady && !isDownloading) _start(true);
        });
    }
}

void DownloadRegisterEntry::_onDownloadStart()
{
    isReady = false;
    isDownloading = true;
    progress = 0;
    _notify(QStringLiteral("START"));
}

void DownloadRegisterEntry::_onDownloadComplete(const QString& path)
{
    isReady = true;
    isDownloading = false;
    waitingForConnection = false;
    progress = 100;
    localPath = path;
    _stopWorker();
    _releaseSlot();
    _notify(QStringLiteral("READY"));
}

DownloadRegister& DownloadRegister::instance()
{
    static DownloadRegister registry;
    return registry;
}

void DownloadRegister::stopAll()
{
    auto stopping = std::move(entries);
    entries.clear();
    // The waiting ones first, so that no stop starts another download.
    std::stable_partition(stopping.begin(), stopping.end(), [](const auto& entry) { return entry->queued; });
    for (const auto& entry : stopping) {
        entry->stopDownload();
        secureClear(entry->fileEncryptionKey);
        secureClear(entry->fileNonce);
    }
    _usedFolders.clear(); // the data folder goes with them
}

std::shared_ptr<DownloadRegisterEntry> DownloadRegister::getFile(const QString& mediaUrl, const QString& fileName,
                                                                 const QByteArray& fileChecksum,
                                                                 const QByteArray& fileEncryptionKey,
                                                                 const QByteArray& fileNonce, qint64 sizeInBytes)
{
    for (const auto& entry : entries) {
        if (entry->fileChecksum == fileChecksum && entry->mediaUrl == mediaUrl &&
            entry->fileEncryptionKey == fileEncryptionKey && entry->fileNonce == fileNonce &&
            entry->sizeInBytes == sizeInBytes) {
            entry->checkReady(); // a ready entry whose file is gone is fetched again
            return entry;
        }
    }
    // Another descriptor of a file whose entry failed: the new one takes its place.
    const auto failed = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry->fileChecksum == fileChecksum && entry->hasFailed();
    });
    if (failed != entries.end()) {
        (*failed)->cancelRetry();
        entries.erase(failed);
    }
    return _generateEntry(mediaUrl, fileName, fileChecksum, fileEncryptionKey, fileNonce, sizeInBytes);
}

QString DownloadRegister::_folderNameFor(const QByteArray& fileChecksum)
{
    // Descriptors of one file each download into a folder of their own.
    const QString hex = QString::fromLatin1(fileChecksum.toHex());
    QString name = hex;
    for (int n = 2; _usedFolders.contains(name); ++n)
        name = hex + QLatin1Char('-') + QString::number(n);
    _usedFolders.insert(name);
    return name;
}

std::shared_ptr<DownloadRegisterEntry>
DownloadRegister::_generateEntry(const QString& mediaUrl, const QString& fileName, const QByteArray& fileChecksum,
                                 const QByteArray& fileEncryptionKey, const QByteArray& fileNonce, qint64 sizeInBytes)
{
    auto entry = std::make_shared<DownloadRegisterEntry>(mediaUrl, fileName, fileChecksum, fileEncryptionKey, fileNonce,
                                                         sizeInBytes, _slots);
    entry->folderName = _folderNameFor(fileChecksum);
    entries.push_back(entry);
    return entry;
}

} // namespace vx
