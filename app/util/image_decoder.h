#pragma once

#include "util/safe_image.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <memory>
#include <optional>

namespace vx {

// Pictures from outside (thumbnails, avatars, received image files) decoded
// through the safe image loader on a worker thread, so that no picture holds
// the event loop however it was crafted. Each job goes to the worker as a copy
// of its bytes (or its file's path); its result comes back as a queued reply,
// handled on the main thread, where it enters the cache and `decoded` tells
// the views to draw again. One worker decodes one job at a time: a crafted
// picture delays the pictures behind it, never the window, and the memory of
// only one decoding is in use at once.
//
// Everything but the worker runs on the main thread; no lock is taken.
class ImageDecoder : public QObject {
    Q_OBJECT
public:
    struct Job {
        QByteArray data; // the picture's bytes; or, when empty,
        QString path;    // the file to read them from
        QSize box;
        safe_image::Fit fit = safe_image::Fit::Cover;
        safe_image::Limits limits = safe_image::kThumbnailLimits;
        double blurSigma = 0; // above 0: the decoded picture is blurred with this Gaussian
        bool keep = true;     // false: the result is handed over but not cached
    };

    // Decoded pictures by content and box: 24 MiB of pixels, the least
    // recently drawn going first.
    static constexpr qint64 kCacheBytes = 24LL * 1024 * 1024;

    // The application's decoder, made on first use and gone with the
    // application.
    static ImageDecoder& shared();

    explicit ImageDecoder(QObject* parent = nullptr);
    ~ImageDecoder() override;

    // The key of a job's result: the hash of its bytes (for a file its path,
    // size and time), with the box, fit, limits and blur.
    static QByteArray keyOf(const Job& job);

    // The job's result when it is known: from the cache, or at once when the
    // bytes are refused unread (too many of them). Otherwise none, and the
    // decoding starts unless it is under way; `decoded` follows.
    std::optional<safe_image::Result> request(const QByteArray& key, const Job& job);
    std::optional<safe_image::Result> cached(const QByteArray& key) const;

    int pendingCount() const { return static_cast<int>(_pending.size()); }
    // Forgets every result; replies to decodings under way are dropped.
    void clear();

    // A Gaussian blur of the image (three box passes).
    static QImage blurred(const QImage& image, double sigma);

signals:
    void decoded(const QByteArray& key, const vx::safe_image::Result& result);

private:
    void deliver(quint64 generation, const QByteArray& key, const safe_image::Result& result);

    QThreadPool _worker;
    QCache<QByteArray, safe_image::Result> _cache;
    QHash<QByteArray, bool> _pending; // key -> keep
    quint64 _generation = 0;
};

} // namespace vx
