#include "util/image_decoder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace vx {

namespace {

// One box-blur pass of radius r over premultiplied ARGB lines.
void boxPass(const QImage& src, QImage& dst, int r, bool horizontal)
{
    const int w = src.width(), h = src.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    const double scale = 1.0 / (2 * r + 1);
    // A channel's mean; the sums are never negative, so adding a half and truncating rounds.
    auto channel = [scale](double sum) { return int(sum * scale + 0.5); }; // NOLINT(bugprone-incorrect-roundings)
    auto px = [&](const QImage& img, int line, int i) -> QRgb {
        i = std::clamp(i, 0, length - 1);
        return horizontal ? reinterpret_cast<const QRgb*>(img.constScanLine(line))[i]
                          : reinterpret_cast<const QRgb*>(img.constScanLine(i))[line];
    };
    for (int line = 0; line < lines; ++line) {
        double a = 0, rr = 0, g = 0, b = 0;
        for (int i = -r; i <= r; ++i) {
            const QRgb c = px(src, line, i);
            a += qAlpha(c), rr += qRed(c), g += qGreen(c), b += qBlue(c);
        }
        for (int i = 0; i < length; ++i) {
            const QRgb out = qRgba(channel(rr), channel(g), channel(b), channel(a));
            if (horizontal)
                reinterpret_cast<QRgb*>(dst.scanLine(line))[i] = out;
            else
                reinterpret_cast<QRgb*>(dst.scanLine(i))[line] = out;
            const QRgb add = px(src, line, i + r + 1), sub = px(src, line, i - r);
            a += qAlpha(add) - qAlpha(sub);
            rr += qRed(add) - qRed(sub);
            g += qGreen(add) - qGreen(sub);
            b += qBlue(add) - qBlue(sub);
        }
    }
}

safe_image::Result run(const ImageDecoder::Job& job)
{
    safe_image::Result result = job.data.isEmpty() ? safe_image::fromFile(job.path, job.box, job.fit, job.limits)
                                                   : safe_image::fromData(job.data, job.box, job.fit, job.limits);
    if (result.ok() && job.blurSigma > 0) result.image = ImageDecoder::blurred(result.image, job.blurSigma);
    return result;
}

} // namespace

ImageDecoder& ImageDecoder::shared()
{
    static QPointer<ImageDecoder> decoder;
    if (!decoder) decoder = new ImageDecoder(QCoreApplication::instance());
    return *decoder;
}

ImageDecoder::ImageDecoder(QObject* parent) : QObject(parent), _cache(kCacheBytes)
{
    _worker.setMaxThreadCount(1);
    _worker.setObjectName(QStringLiteral("image-decoder"));
}

ImageDecoder::~ImageDecoder()
{
    // Jobs not yet started are dropped; the one under way ends first, and
    // its reply, posted to this object, goes with it.
    _worker.clear();
    _worker.waitForDone();
}

QByteArray ImageDecoder::keyOf(const Job& job)
{
    QByteArray key;
    if (job.data.size() > job.limits.maxBytes) {
        // Refused unread: not worth hashing.
        key = "over:" + QByteArray::number(job.data.size());
    } else if (!job.data.isEmpty()) {
        key = QCryptographicHash::hash(job.data, QCryptographicHash::Sha1);
    } else {
        const QFileInfo file(job.path);
        key = "file:" + job.path.toUtf8() + '/' + QByteArray::number(file.size()) + '/' +
              QByteArray::number(file.lastModified().toMSecsSinceEpoch());
    }
    const safe_image::Limits& l = job.limits;
    key += '/' + QByteArray::number(job.box.width()) + 'x' + QByteArray::number(job.box.height()) + '/' +
           QByteArray::number(int(job.fit)) + '/' + QByteArray::number(l.maxSide) + '/' +
           QByteArray::number(l.maxPixels) + '/' + QByteArray::number(l.maxAspect) + '/' +
           QByteArray::number(l.maxBytes) + '/' + QByteArray::number(job.blurSigma);
    return key;
}

std::optional<safe_image::Result> ImageDecoder::cached(const QByteArray& key) const
{
    if (const safe_image::Result* hit = _cache.object(key)) return *hit;
    return std::nullopt;
}

std::optional<safe_image::Result> ImageDecoder::request(const QByteArray& key, const Job& job)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (auto hit = cached(key)) return hit;
    // Bytes beyond the bound are not handed to the worker at all.
    if (!job.data.isEmpty()) {
        if (QString reason = safe_image::refusedUnread(job.data.size(), job.limits); !reason.isEmpty())
            return safe_image::Result{{}, reason};
    }
    if (auto at = _pending.find(key); at != _pending.end()) {
        at.value() = at.value() || job.keep;
        return std::nullopt;
    }
    _pending.insert(key, job.keep);
    const quint64 generation = _generation;
    _worker.start([this, generation, key, job] {
        const safe_image::Result result = run(job);
        // The reply, queued to the main thread. The decoder waits for its
        // worker before it goes, and a reply still queued then goes with it.
        QMetaObject::invokeMethod(
            this, [this, generation, key, result] { deliver(generation, key, result); }, Qt::QueuedConnection);
    });
    return std::nullopt;
}

void ImageDecoder::deliver(quint64 generation, const QByteArray& key, const safe_image::Result& result)
{
    if (generation != _generation) return;
    const auto at = _pending.find(key);
    if (at == _pending.end()) return;
    const bool keep = at.value();
    _pending.erase(at);
    if (keep) _cache.insert(key, new safe_image::Result(result), std::max<qsizetype>(1, result.image.sizeInBytes()));
    emit decoded(key, result);
}

void ImageDecoder::clear()
{
    ++_generation;
    _worker.clear();
    _pending.clear();
    _cache.clear();
}

QImage ImageDecoder::blurred(const QImage& image, double sigma)
{
    if (image.isNull()) return image;
    // Three box passes of these widths approximate a Gaussian of this sigma.
    const int n = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const int m = int(std::lround((12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4)));
    QImage a = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage b(a.size(), a.format());
    for (int i = 0; i < n; ++i) {
        const int r = ((i < m ? wl : wu) - 1) / 2;
        boxPass(a, b, r, true);
        boxPass(b, a, r, false);
    }
    return a;
}

} // namespace vx
