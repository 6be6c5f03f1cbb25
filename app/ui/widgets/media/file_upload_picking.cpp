/*
 * Lets the user choose a photo, video or document, encrypts and uploads it from a modal dialog
 * and, after confirmation, sends it as a file message. pickFile runs the open dialog and hands on
 * to openUploadDialog, which a file that already has a kind, such as one from uploadKindOf, can
 * enter directly. The dialog body follows an upload entry: the button or Enter starts the
 * encoding, an event from the entry starts the transfer, and each event redraws the body from the
 * entry's state. The body never sends anything itself: it emits done, and the dialog's finished
 * handler detaches it and builds the message.
 */
#include "ui/widgets/media/file_upload_picking.h"

#include "file/file_upload.h"
#include "file/file_upload_helpers.h"
#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "platform/interfaces.h"
#include "ui/theme.h"
#include "ui/widgets/media/file_icon.h"
#include "ui/widgets/modal_dialog.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/utils.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vx {

namespace {

const QColor& kLightGreen = theme::kFileGreen;
// The reason of a failed upload comes from the server's answers: shown as
// plain text, and no longer than this.
constexpr int kMaxReasonLength = 160;

// The parent owns the button, so callers keep a plain pointer to it.
QToolButton* optionButton(const QString& glyph, const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(theme::iconPixmap(glyph, 22, kLightGreen)));
    button->setIconSize(QSize(22, 22));
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setStyleSheet(theme::style::uploadOption());
    return button;
}

// Runs an upload to its end; a failure leaves the entry uploading with its
// reason (the dialog shows it) and is logged.
QCoro::Task<> runUpload(std::shared_ptr<UploadRegisterEntry> entry)
{
    // The entry is taken by value, so the coroutine holds its own share and the entry outlives the
    // dialog if that closes during the transfer. The exception must be caught here, as the callers
    // do not await the task and could not see it.
    try {
        QCoro::Task<> transfer = entry->upload();
        co_await transfer;
    } catch (const std::exception& e) {
        log(QStringLiteral("Upload failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Turns an uploaded entry into a file message of the conversation.
void sendUploaded(Conversation* conversation, const std::shared_ptr<UploadRegisterEntry>& entry, int kind,
                  const QString& file, const QString& caption)
{
    // The conversation may be gone by the time the dialog ends; then nothing is sent.
    if (!conversation) return;
    // A caption of nothing but spaces counts as none, so "  " gives no caption at all and " hi "
    // gives "hi".
    const QString trimmed = caption.trimmed();
    const std::optional<QString> shownCaption = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    std::optional<QByteArray> thumbnail;
    if (kind == file_type::image) {
        // A photo the decoder cannot read still goes out, without a preview.
        try {
            QFile source(file);
            // Thrown only to reach the handler below: an unreadable file and a failed decode both
            // end as a message without a thumbnail. The path goes through logId before it reaches
            // the log.
            if (!source.open(QIODevice::ReadOnly)) throw Error(QStringLiteral("cannot read %1").arg(logId(file)));
            thumbnail = _getThumbnail(source.readAll());
        } catch (const Error& e) {
            log(QStringLiteral("Thumbnail failed: %1").arg(e.message()));
        }
    } else if (kind == file_type::video) {
        thumbnail = _getThumbnailVideo(file);
    }
    try {
        // The reply is cleared only after the send has returned. If building or sending the
        // message throws an Error, the user's chosen reply stays in place.
        conversation->sendFileMessage(entry->toFileData(shownCaption, thumbnail));
        conversation->setReplyMessage(nullptr);
    } catch (const Error& e) {
        log(e.message());
    }
}

} // namespace

// Used twice for one file: as the title of the open dialog and as the heading of the upload
// dialog.
QString uploadDialogTitle(int kind)
{
    switch (kind) {
    case file_type::image:
        return QStringLiteral("Upload photo");
    case file_type::video:
        return QStringLiteral("Upload video");
    default:
        return QStringLiteral("Upload media");
    }
}

QStringList uploadFileFilter(int kind)
{
    // Extensions are lower case and without a dot. uploadKindOf compares against these same lists,
    // so an extension added here also changes how files without a menu choice are classified.
    if (kind == file_type::image)
        return {QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("jpeg"), QStringLiteral("jpg"),
                QStringLiteral("png")};
    if (kind == file_type::video)
        return {QStringLiteral("avi"), QStringLiteral("flv"),  QStringLiteral("mkv"),  QStringLiteral("mov"),
                QStringLiteral("mp4"), QStringLiteral("mpeg"), QStringLiteral("webm"), QStringLiteral("wmv")};
    // An empty list makes pickFile pass no filter, which is how documents of any extension can be
    // chosen.
    return {};
}

VisualMediaUploadWidget::VisualMediaUploadWidget(const QString& file, int kind, qint64 sizeInBytes, QWidget* parent)
    : QWidget(parent), _entry(UploadRegisterEntry::create(file, kind, sizeInBytes)), _kind(kind)
{
    // The entry exists already, made in the initialiser list. Listening starts here, before the
    // button that could start the encoding is created, so no event of the upload is missed.
    _subscription = _entry->getStream().listen([this](const QVariant& event) { onEntryEvent(event); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    if (kind == file_type::image) {
        _preview = theme::textLabel(QString(), this);
        _preview->setObjectName(QStringLiteral("preview"));
        _preview->setAlignment(Qt::AlignCenter);
        const QPixmap placeholder(QStringLiteral(":/assets/default_placeholder.png"));
        _preview->setPixmap(placeholder.scaledToWidth(300, Qt::SmoothTransformation));
        QImageReader reader(file);
        reader.setAutoTransform(true);
        // The size comes from the image header, before the photo is decoded, so a large photo can
        // be scaled while it is read. 4000 x 3000 becomes 300 x 225, while 200 x 100 is left as it
        // is. The size does not include the rotation applied by setAutoTransform, but the limit is
        // square, so a turned photo fits as well.
        QSize size = reader.size();
        if (size.isValid() && (size.width() > 300 || size.height() > 300)) {
            size.scale(300, 300, Qt::KeepAspectRatio);
            reader.setScaledSize(size);
        }
        const QImage photo = reader.read();
        // When the photo cannot be read, the placeholder set above stays.
        if (!photo.isNull()) _preview->setPixmap(QPixmap::fromImage(photo));
        column->addWidget(_preview, 0, Qt::AlignHCenter);
    } else {
        // The part after the last slash: "/a/b/report.pdf" gives "report.pdf".
        _name = file.section(QLatin1Char('/'), -1);
        _sizeText = fileSizeText(sizeInBytes);
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("fileRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(10);
        const FileIcon icon = iconFileIcon(getFileTypeFromFileName(_name));
        auto* iconLabel = theme::textLabel(QString(), row);
        iconLabel->setPixmap(theme::iconPixmap(icon.glyph, icon.size, icon.color));
        rowLayout->addWidget(iconLabel);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = theme::textLabel(truncateWithEllipsis(20, _name), row);
        name->setObjectName(QStringLiteral("fileName"));
        name->setStyleSheet(theme::style::fileName());
        auto* detail = theme::textLabel(_sizeText + QStringLiteral("  ") + getFileExtension(_name).toUpper(), row);
        detail->setObjectName(QStringLiteral("fileDetail"));
        detail->setStyleSheet(theme::style::fileDetail());
        texts->addWidget(name);
        texts->addWidget(detail);
        rowLayout->addLayout(texts, 1);
        row->setMinimumWidth(300);
        column->addWidget(row);
    }

    auto* captionLabel = theme::textLabel(QStringLiteral("Caption"), this);
    captionLabel->setStyleSheet(theme::style::captionLabel());
    column->addWidget(captionLabel);
    _caption = new QLineEdit(this);
    _caption->setObjectName(QStringLiteral("caption"));
    // Photos keep QLineEdit's own, much larger limit; captions of other kinds stop at 100
    // characters.
    if (kind != file_type::image) _caption->setMaxLength(100);
    _caption->setStyleSheet(theme::style::captionField());
    _caption->setMinimumWidth(300);
    connect(_caption, &QLineEdit::returnPressed, this, [this] { onEnter(); });
    column->addWidget(_caption);

    _barRow = new QWidget(this);
    auto* barColumn = new QVBoxLayout(_barRow);
    barColumn->setContentsMargins(0, 4, 0, 0);
    barColumn->setSpacing(4);
    _barLabel = theme::textLabel(QString(), _barRow);
    _barLabel->setStyleSheet(theme::style::progressLabel(false));
    _bar = new QProgressBar(_barRow);
    // The bar counts tenths of a percent, so it moves more smoothly than in whole percents; redraw
    // multiplies by 10 to match.
    _bar->setRange(0, 1000);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(6);
    _errorLabel = theme::textLabel(QString(), _barRow);
    _errorLabel->setObjectName(QStringLiteral("uploadError"));
    // Set explicitly, because QLabel's automatic format would render text that looks like markup.
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setWordWrap(true);
    _errorLabel->setMaximumWidth(300);
    _errorLabel->setStyleSheet(theme::style::progressLabel(false));
    _waitingLabel = theme::textLabel(QStringLiteral("waiting for connection"), _barRow);
    _waitingLabel->setObjectName(QStringLiteral("uploadWaiting"));
    _waitingLabel->setStyleSheet(theme::style::waitingLabel());
    barColumn->addWidget(_barLabel);
    barColumn->addWidget(_bar);
    barColumn->addWidget(_errorLabel);
    barColumn->addWidget(_waitingLabel);
    column->addWidget(_barRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _cancel = optionButton(QStringLiteral("cancel_presentation"), QStringLiteral("Cancel"), this);
    _ok = optionButton(QStringLiteral("file_upload"), QStringLiteral("Upload"), this);
    connect(_cancel, &QToolButton::clicked, this, [this] { cancel(); });
    // One button serves three steps. The action is chosen from the entry's state at the moment of
    // the click, not from the label, and in other states a click does nothing. The conditions must
    // stay in step with the labels that redraw sets.
    connect(_ok, &QToolButton::clicked, this, [this] {
        if (_entry->state == UploadRegisterEntry::created)
            upload();
        else if (uploadFailed())
            retryUpload();
        else if (_entry->state == UploadRegisterEntry::uploaded)
            sendNow();
    });
    buttons->addWidget(_cancel);
    buttons->addWidget(_ok);
    column->addLayout(buttons);
    // Brings the bar row and the button into line with the new entry before the widget is first
    // shown.
    redraw();
}

VisualMediaUploadWidget::~VisualMediaUploadWidget() = default;

QString VisualMediaUploadWidget::captionText() const
{
    return _caption->text();
}

bool VisualMediaUploadWidget::uploadFailed() const
{
    // Failure is not a state of its own: the entry stays in uploading and carries an error. Code
    // that tests for uploading alone therefore also matches a failed upload.
    return _entry->state == UploadRegisterEntry::uploading && _entry->uploadError.has_value();
}

// Derives every visible part from the entry and _encodingFailed and keeps no state of its own, so
// it may be called at any time and any number of times.
void VisualMediaUploadWidget::redraw()
{
    const int state = _entry->state;
    const bool failed = uploadFailed();
    if (failed) {
        QString reason = *_entry->uploadError;
        // The ellipsis counts towards the limit: a reason of 200 characters is cut to 159 plus the
        // ellipsis, 160 in all.
        if (reason.size() > kMaxReasonLength) reason = reason.left(kMaxReasonLength - 1) + QChar(0x2026);
        _errorLabel->setText(reason);
        _errorLabel->show();
    } else {
        _errorLabel->hide();
    }
    // A failure takes precedence, so the reason and the waiting notice are never shown together.
    const bool waiting = !failed && state == UploadRegisterEntry::uploading && _entry->waitingForConnection;
    _waitingLabel->setVisible(waiting);
    if (state == UploadRegisterEntry::encrypting || state == UploadRegisterEntry::uploading) {
        const bool encrypting = state == UploadRegisterEntry::encrypting;
        _barLabel->setText(failed       ? QStringLiteral("Upload failed")
                           : encrypting ? QStringLiteral("Encrypting ...")
                                        : QStringLiteral("Uploading ..."));
        _barLabel->setStyleSheet(theme::style::progressLabel(failed));
        const QColor chunk = failed       ? theme::kError
                             : encrypting ? theme::kPending
                             : waiting    ? theme::kWaiting
                                          : theme::kSuccess;
        _bar->setStyleSheet(theme::style::progressBar(chunk));
        // Encrypting and uploading share the one bar, each with its own percentage. The value is
        // clamped and then scaled to the bar's range: 42.37 gives 423, and 100 gives 1000.
        const double progress = encrypting ? _entry->encodingProgress : _entry->uploadProgress;
        _bar->setValue(int(std::clamp(progress, 0.0, 100.0) * 10));
        _barRow->show();
    } else {
        _barRow->hide();
    }
    if (_encodingFailed) { // NOLINT(bugprone-branch-clone): a failed encoding hides the button in any state
        _ok->hide();
    } else if (state == UploadRegisterEntry::created) {
        _ok->setText(QStringLiteral("Upload"));
        _ok->setIcon(QIcon(theme::iconPixmap(QStringLiteral("file_upload"), 22, kLightGreen)));
        _ok->show();
    } else if (failed) {
        _ok->setText(QStringLiteral("Retry"));
        _ok->setIcon(QIcon(theme::iconPixmap(QStringLiteral("refresh"), 22, kLightGreen)));
        _ok->show();
    } else if (state == UploadRegisterEntry::uploaded) {
        _ok->setText(QStringLiteral("Send"));
        _ok->setIcon(QIcon(theme::iconPixmap(QStringLiteral("send"), 22, kLightGreen)));
        _ok->show();
    } else {
        // While encrypting, and while an upload runs without an error, there is nothing to confirm
        // and only Cancel remains.
        _ok->hide();
    }
    // Showing and hiding rows changes the layout; this applies it at once instead of waiting for
    // the event loop.
    layout()->activate();
}

void VisualMediaUploadWidget::onEntryEvent(const QVariant& event)
{
    // Only a real int is read as a code. Without the type check, toInt would also convert a value
    // of another type, such as a double 1.0, and could start a transfer.
    if (event.typeId() == QMetaType::Int) {
        switch (event.toInt()) {
        case 1:
            redraw();
            // This is where encoding leads on to the transfer; upload() itself does not start it.
            runUpload(_entry);
            return;
        case 2:
            // Remembered here, since redraw and onEnter use this flag to withhold the Upload step
            // from then on.
            _encodingFailed = true;
            break;
        default:
            break;
        }
    }
    redraw();
}

void VisualMediaUploadWidget::upload()
{
    // Starts only the encoding. The callers have checked that the entry is still in its created
    // state.
    _entry->startEncoding();
    redraw();
}

void VisualMediaUploadWidget::retryUpload()
{
    // The guard keeps a call at the wrong moment from starting a second transfer beside a running
    // one.
    if (!uploadFailed()) return;
    runUpload(_entry);
    redraw();
}

void VisualMediaUploadWidget::cancel()
{
    // The entry is stopped first, because done leads to the dialog being finished and this widget
    // detached.
    _entry->cancel();
    emit done(false);
}

void VisualMediaUploadWidget::sendNow()
{
    emit done(true);
}

void VisualMediaUploadWidget::onEnter()
{
    // The button is hidden after a failed encoding, so Enter must check the flag too. A failed
    // upload is not retried by Enter; that takes the button.
    if (_entry->state == UploadRegisterEntry::created && !_encodingFailed) {
        upload();
        // Focus stays in the caption, so it can be edited during the upload and a second Enter
        // sends the file.
        _caption->setFocus();
    } else if (_entry->state == UploadRegisterEntry::uploaded) {
        sendNow();
    }
}

void VisualMediaUploadWidget::detach()
{
    // Events that arrive after the dialog has closed must not redraw its widgets.
    _subscription.cancel();
    _caption->clearFocus();
}

ModalDialog* pickFile(QWidget* context, int kind, Conversation& conversation)
{
    if (kind != file_type::image && kind != file_type::video && kind != file_type::document) return nullptr;
    auto* dialogs = platform::get<platform::FileDialog>(platform::names::fileSelector);
    if (!dialogs) {
        log(QStringLiteral("No open-file dialog available"));
        return nullptr;
    }
    QList<platform::FileDialog::Filter> filters;
    const QStringList extensions = uploadFileFilter(kind);
    // Only photo and video have extensions, so whatever is not a photo here is a video.
    if (!extensions.isEmpty())
        filters.append({kind == file_type::image ? QStringLiteral("Photo") : QStringLiteral("Video"), extensions});
    const std::optional<QString> picked = dialogs->openFile(uploadDialogTitle(kind), filters);
    // No value or an empty path both mean that nothing was chosen.
    if (!picked || picked->isEmpty()) return nullptr;
    return openUploadDialog(context, *picked, kind, conversation);
}

int uploadKindOf(const QString& file)
{
    // Goes by the name alone, not the content, and ignores case: "Clip.MP4" is a video, "a.tar.gz"
    // has the suffix "gz" and is a document, as is "README".
    const QString extension = QFileInfo(file).suffix().toLower();
    if (extension.isEmpty()) return file_type::document;
    if (uploadFileFilter(file_type::image).contains(extension)) return file_type::image;
    if (uploadFileFilter(file_type::video).contains(extension)) return file_type::video;
    return file_type::document;
}

ModalDialog* openUploadDialog(QWidget* context, const QString& file, int kind, Conversation& conversation)
{
    const qint64 size = QFileInfo(file).size();
    const QString uid = conversation.uid;
    // The conversation is looked up again when the dialog ends: a logout may
    // have emptied its registry meanwhile.
    const std::weak_ptr<ConversationRegistry> registry = conversation.registry();
    // Holds a weak pointer and a copy of the uid, not the conversation itself. The result is null
    // once the registry is gone or no longer knows the uid, so each caller has to check it.
    const auto find = [registry, uid]() -> Conversation* {
        const auto conversations = registry.lock();
        return conversations ? conversations->findByUID(uid) : nullptr;
    };
    auto focusComposer = [find] {
        if (Conversation* c = find()) c->setTextFieldFocus();
    };
    // A file of exactly the limit still passes. The check comes before the body is made, so no
    // upload entry is created for a file that is too large.
    if (size > kMaxUploadSize)
        return showAlert(context, QStringLiteral("Vantyx"), QStringLiteral("Maximum file size supported is 150 MB"),
                         QStringLiteral("OK"), focusComposer);

    auto* body = new VisualMediaUploadWidget(file, kind, size);
    auto* dialog = ModalDialog::open(context, ModalDialog::titledContent(uploadDialogTitle(kind), body), true);
    if (!dialog) return nullptr;
    QObject::connect(body, &VisualMediaUploadWidget::done, dialog,
                     [dialog](bool withResult) { dialog->finish(withResult); });
    // The dialog is the context object, so the connection ends with it. The conversation is found
    // only now, and sendUploaded accepts null.
    QObject::connect(dialog, &ModalDialog::finished, dialog, [body, find, kind, file, focusComposer](bool accepted) {
        body->detach();
        if (!accepted) {
            focusComposer();
            return;
        }
        sendUploaded(find(), body->entry(), kind, file, body->captionText());
    });
    body->captionField()->setFocus();
    return dialog;
}

} // namespace vx
