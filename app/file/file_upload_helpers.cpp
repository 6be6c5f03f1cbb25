#include "file/file_upload_helpers.h"

#include "models/file_data.h"
#include "platform/interfaces.h"
#include "util/data_folder.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/utils.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QUuid>
#include <cmath>

namespace vx {

int getFileTypeFromFileName(const QString& name)
{
    const QString ext = getFileExtension(name).toLower();
    if (ext == QLatin1String("pdf")) return file_type::pdf;
    if (ext == QLatin1String("zip")) return file_type::archive;
    static const QStringList presentation{QStringLiteral("ppt"), QStringLiteral("pptx")};
    static const QStringList document{QStringLiteral("doc"), QStringLiteral("docx")};
    static const QStringList spreadsheet{QStringLiteral("xls"), QStringLiteral("xlsx")};
    static const QStringList sound{QStringLiteral("wav"), QStringLiteral("wma"), QStringLiteral("mp3"),
                                   QStringLiteral("m4a"), QStringLiteral("aac"), QStringLiteral("flac"),
                                   QStringLiteral("amr"), QStringLiteral("opus")};
    static const QStringList video{QStringLiteral("mp4"), QStringLiteral("3gp"),  QStringLiteral("mpeg"),
                                   QStringLiteral("mpg"), QStringLiteral("webm"), QStringLiteral("mp2"),
                                   QStringLiteral("mpv"), QStringLiteral("mpe"),  QStringLiteral("m4v"),
                                   QStringLiteral("m4p"), QStringLiteral("avi"),  QStringLiteral("mov")};
    if (presentation.contains(ext)) return file_type::presentation;
    if (document.contains(ext)) return file_type::wordProcessing;
    if (spreadsheet.contains(ext)) return file_type::spreadsheet;
    if (sound.contains(ext)) return file_type::sound;
    if (video.contains(ext)) return file_type::video;
    return file_type::document;
}

QString fileSizeText(qint64 bytes)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    const int decimals = bytes % 1024 == 0 ? 0 : 2;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(units[unit]));
}

QByteArray _getThumbnail(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull() || image.width() <= 0) throw Error(QStringLiteral("cannot decode the image"));
    const int height = std::max(1, int(std::lround(double(image.height()) * 30.0 / double(image.width()))));
    const QImage small = image.scaled(30, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!small.save(&out, "PNG")) throw Error(QStringLiteral("cannot encode the thumbnail"));
    return png;
}

std::optional<QByteArray> _getThumbnailVideo(const QString& file)
{
    try {
        auto* service = platform::get<platform::VideoThumbnails>(platform::names::videoThumbnail);
        if (!service) return std::nullopt;
        // Each thumbnail gets a folder of its own so that videos of the same name never collide.
        const QString folder = ensureDataSubfolder(QUuid::createUuid().toString(QUuid::WithoutBraces));
        log(QStringLiteral("thumbnail file path: %1").arg(logId(folder)));
        const QString path = service->thumbnailFile(file, folder, 300, 300, 100);
        if (path.isEmpty()) return std::nullopt;
        QFile png(path);
        if (!png.open(QIODevice::ReadOnly)) return std::nullopt;
        return png.readAll();
    } catch (const std::exception& e) {
        log(QStringLiteral("Video thumbnail failed: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

} // namespace vx
