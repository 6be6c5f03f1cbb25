#include "ui/widgets/media/file_intake.h"

#include "file/file_upload_helpers.h"
#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "ui/widgets/media/file_upload_picking.h"
#include "ui/widgets/modal_dialog.h"
#include "util/data_folder.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/safe_image.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QUuid>

namespace vx {

namespace {

// A local file a person can send: a regular file (or a link to one) that exists.
bool isSendableFile(const QUrl& url, QString* path)
{
    if (!url.isLocalFile()) return false;
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile()) return false;
    *path = info.absoluteFilePath();
    return true;
}

constexpr QLatin1String kPngType("image/png");

// Writes the PNG bytes under a fresh name into the data folder; empty when
// they cannot be written, or are over the upload limit (`tooLarge` set).
QString writePng(const QByteArray& png, bool* tooLarge)
{
    if (png.size() > kMaxUploadSize) {
        *tooLarge = true;
        return {};
    }
    try {
        const QString name = QStringLiteral("image-%1.png").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        QFile file(QDir(ensureDataFolder()).filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner) ||
            file.write(png) != png.size()) {
            log(QStringLiteral("Pasted image could not be written"));
            file.remove();
            return {};
        }
        return file.fileName();
    } catch (const Error& e) {
        log(e.message());
        return {};
    }
}

void openNext(const QPointer<QWidget>& context, const std::weak_ptr<ConversationRegistry>& registry, const QString& uid,
              QStringList files);

// Opens the next dialog once `dialog` is gone: from the loop, not from inside
// its destruction, where the keyboard moving to the new dialog would still
// reach the old one.
void openAfter(ModalDialog* dialog, const QPointer<QWidget>& context,
               const std::weak_ptr<ConversationRegistry>& registry, const QString& uid, const QStringList& files)
{
    QObject::connect(dialog, &QObject::destroyed, context, [context, registry, uid, files] {
        QMetaObject::invokeMethod(
            context, [context, registry, uid, files] { openNext(context, registry, uid, files); },
            Qt::QueuedConnection);
    });
}

void openNext(const QPointer<QWidget>& context, const std::weak_ptr<ConversationRegistry>& registry, const QString& uid,
              QStringList files)
{
    // The page went away or was left meanwhile: the rest is dropped.
    if (!context || !context->isVisible() || files.isEmpty()) return;
    const auto conversations = registry.lock();
    Conversation* conversation = conversations ? conversations->findByUID(uid) : nullptr;
    if (!conversation) return;
    const QString file = files.takeFirst();
    ModalDialog* dialog = openUploadDialog(context, file, uploadKindOf(file), *conversation);
    if (!dialog || files.isEmpty()) return;
    openAfter(dialog, context, registry, uid, files);
}

} // namespace

bool offersLocalFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

bool offersFilesOrImage(const QMimeData* data)
{
    if (!data) return false;
    return offersLocalFiles(data) || (!data->hasUrls() && (data->hasFormat(kPngType) || data->hasImage()));
}

FileIntake takeFiles(const QMimeData* data)
{
    FileIntake intake;
    if (!data) return intake;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            QString path;
            if (!isSendableFile(url, &path) || intake.files.contains(path)) continue;
            if (intake.files.size() == kMaxFilesAtOnce) {
                intake.tooMany = true;
                break;
            }
            intake.files.append(path);
        }
        return intake;
    }
    QByteArray png;
    if (data->hasFormat(kPngType)) {
        // The picture as the clipboard holds it: not decoded here, only
        // written; the upload dialog reads it as it reads a picked photo.
        png = data->data(kPngType);
        if (safe_image::formatOf(png) != "png") {
            log(QStringLiteral("Pasted image is not a PNG"));
            return intake;
        }
    } else if (data->hasImage()) {
        // A picture held in memory (copied inside this program): encoded once.
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull()) return intake;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            log(QStringLiteral("Pasted image could not be encoded"));
            return intake;
        }
    } else {
        return intake;
    }
    const QString file = writePng(png, &intake.imageTooLarge);
    if (!file.isEmpty()) intake.files.append(file);
    return intake;
}

void openUploadDialogs(QWidget* context, const FileIntake& intake, Conversation& conversation)
{
    const QPointer<QWidget> page(context);
    const std::weak_ptr<ConversationRegistry> registry = conversation.registry();
    const QString uid = conversation.uid;
    QString note;
    if (intake.imageTooLarge)
        note = QStringLiteral("Maximum file size supported is 150 MB");
    else if (intake.tooMany)
        note = QStringLiteral("At most %1 files can be sent at once; the first %1 are opened.").arg(kMaxFilesAtOnce);
    if (note.isEmpty()) {
        openNext(page, registry, uid, intake.files);
        return;
    }
    ModalDialog* alert = showAlert(context, QStringLiteral("Vantyx"), note, QStringLiteral("OK"), [registry, uid] {
        const auto conversations = registry.lock();
        if (Conversation* c = conversations ? conversations->findByUID(uid) : nullptr) c->setTextFieldFocus();
    });
    if (!alert || intake.files.isEmpty()) return;
    openAfter(alert, page, registry, uid, intake.files);
}

} // namespace vx
