/*
 * Draws the attachment of a message and lets mouse or keyboard download, stop or open it. The
 * message's file descriptor and its entry in the download register together decide the size, the
 * painter and the action; events from the entry's stream trigger repaints. Pictures come from the
 * shared ImageDecoder, which either answers a request at once or later through onDecoded, where a
 * key tells which picture has arrived. The thumbnail and the received image each have their own
 * key and done flag, so painting can ask for them repeatedly without decoding again. A descriptor
 * without a checksum gets no entry, and its view can be painted but not activated.
 */
#include "ui/widgets/media/multi_media_widget.h"

#include "file/file_download.h"
#include "file/file_upload_helpers.h"
#include "models/file_data.h"
#include "models/message.h"
#include "ui/plain_text.h"
#include "ui/safe_open.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widgets/media/file_icon.h"
#include "util/image_decoder.h"
#include "util/log.h"
#include "util/safe_image.h"
#include "util/utils.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace vx {

namespace {

const QColor& kRingGrey = theme::kGrey;
const QColor& kSmallRing = theme::kPrimary;
const QColor& kSmallTrack = theme::kProgressTrack;
const QColor& kPalePlay = theme::kPalePlay;
const QColor& kCloseIcon = theme::kBlack38;
constexpr double kBlurSigma = 9.0;

// Sized in pixels, like the rest of the geometry here, so text and boxes keep their proportions.
QFont textFont(int px, int weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The placeholder under the ring, blurred once for every view.
const QImage& placeholderCover()
{
    // Built on the first call and kept for the life of the program. If the resource cannot be
    // loaded the image is null, and the painters draw only the backdrop.
    static const QImage cover = [] {
        const QImage placeholder(QStringLiteral(":/assets/default_placeholder.png"));
        if (placeholder.isNull()) return QImage();
        return ImageDecoder::blurred(placeholder.scaled(MultiMediaWidget::kCover, MultiMediaWidget::kCover,
                                                        Qt::KeepAspectRatio, Qt::SmoothTransformation),
                                     kBlurSigma);
    }();
    return cover;
}

// The icon in the ring: stop while downloading, a bar on a file that is never
// fetched, else download.
QString ringGlyph(const DownloadRegisterEntry* entry)
{
    // A running download comes first, so it can always be stopped. Without an entry the download
    // icon is shown. The names are drawn as text in the icon font.
    if (entry && entry->isDownloading) return QStringLiteral("close");
    if (entry && entry->isTooLarge()) return QStringLiteral("block");
    return QStringLiteral("file_download");
}

} // namespace

MultiMediaWidget::MultiMediaWidget(std::shared_ptr<Message> message, DownloadRegister& downloads, QWidget* parent)
    : QWidget(parent), _message(std::move(message))
{
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change on hover.
    setMouseTracking(true);
    const FileData* fd = _message->fileData.get();
    // The register is keyed by checksum: a descriptor without one has no entry
    // (and could never be downloaded).
    if (fd && fd->fileChecksum) {
        _entry = downloads.getFile(fd->mediaUrl, fd->fileName.value_or(QString()), *fd->fileChecksum,
                                   fd->fileEncryptionKey.value_or(QByteArray()), fd->fileNonce.value_or(QByteArray()),
                                   fd->fileTotalSize);
        _subscription = _entry->getStream().listen([this](const DownloadEvent& event) { onEntryEvent(event); });
        // Once per need: a failed automatic download does not start again with
        // every rebuild of the bubble (the entry repeats it once by itself).
        const bool automatic = fd->fileType == file_type::image || fd->fileType == file_type::audio;
        // Images and audio are fetched without a click; other kinds wait for the user. The
        // subscription above comes first, so events of the automatic start are seen.
        if (automatic && fd->isAvailableForDownload()) _entry->startAutomatically();
        // The download action is a button for the keyboard and screen readers too.
        setFocusPolicy(Qt::TabFocus);
        updateAccessibleName();
        // An image that is already here and decoded takes only its own height;
        // one that cannot be shown takes the notice's. While it is decoded,
        // and while a download finishes in view, the box keeps its full height.
        if (fd->fileType == file_type::image && _entry->isReady && _entry->localPath) {
            loadReadyImage();
            // The image is known at this point only if the decoder answered at once. Otherwise
            // _readyHeight is not set and sizeHint gives the full box.
            if (_readyKnown) _readyHeight = _ready.isNull() ? kFailedHeight : _ready.height();
        }
    }
    if (!_entry) updateAccessibleName();
    // The decoder is shared, so this slot also receives the results of other views and has to sort
    // them by key.
    connect(&ImageDecoder::shared(), &ImageDecoder::decoded, this, &MultiMediaWidget::onDecoded);
    // Must follow the code above, because sizeHint depends on _readyHeight.
    setFixedSize(sizeHint());
}

MultiMediaWidget::~MultiMediaWidget() = default;

bool MultiMediaWidget::isVisualMedia() const
{
    // A message without a descriptor is not visual media and gets the low file row instead of the
    // square box.
    const FileData* fd = _message->fileData.get();
    return fd && (fd->fileType == file_type::image || fd->fileType == file_type::video);
}

QSize MultiMediaWidget::sizeHint() const
{
    // The height of a picture that was ready at construction wins over the standard sizes; the
    // width is kBox in each case.
    if (_readyHeight > 0) return {kBox, _readyHeight};
    return isVisualMedia() ? QSize(kBox, kBox) : QSize(kBox, rowHeight());
}

void MultiMediaWidget::setTextScale(double factor)
{
    _scale = factor;
    // A larger text needs a higher file row, so the fixed size is set again. Visual media and
    // ready images keep their size, as sizeHint does not use the scale for them.
    setFixedSize(sizeHint());
    update();
}

int MultiMediaWidget::rowHeight() const
{
    // The larger of the two file rows: the one with the download ring.
    const QFontMetrics name(textFont(TextScale::scaled(14, _scale)));
    const QFontMetrics detail(textFont(TextScale::scaled(12, _scale)));
    // The same steps as in paintFileRow: 6 above, 2 between the lines, 6 below. With line heights
    // of 17 and 15 that is 6 + 17 + 2 + 15 + 6 = 46, used if it exceeds kRowHeight. A change to
    // one place must be made in the other.
    return std::max(kRowHeight, 6 + name.height() + 2 + detail.height() + 6);
}

void MultiMediaWidget::onEntryEvent(const DownloadEvent& event)
{
    updateAccessibleName();
    // A mere request changes the accessible name at most, so no repaint is needed.
    if (event.kind == DownloadEvent::Kind::requested) return;
    // Once the file is there, no more events are needed. activate() subscribes again if the file
    // has to be downloaded anew.
    if (event.kind == DownloadEvent::Kind::ready) _subscription.cancel();
    update();
}

QString MultiMediaWidget::footerText() const
{
    // The order is the priority: waiting for the connection, then queued, then the refusal of a
    // stopped download, then the percentage, and last the type and size. The percentage is cut,
    // not rounded, so 99.9 still shows as "99%".
    if (_entry && _entry->isDownloading && _entry->waitingForConnection)
        return QStringLiteral("waiting for connection");
    if (_entry && _entry->isDownloading && _entry->queued) return QStringLiteral("queued");
    if (_entry && !_entry->isDownloading && !_entry->refusal.isEmpty()) return _entry->refusal;
    if (_entry && _entry->isDownloading) return QString::number(int(_entry->progress)) + QStringLiteral("%");
    const FileData* fd = _message->fileData.get();
    const QString name = fd ? fd->fileName.value_or(QString()) : QString();
    return getFileExtension(name).toUpper() + QStringLiteral(" ") + fileSizeText(fd ? fd->fileTotalSize : 0);
}

QRect MultiMediaWidget::actionRect() const
{
    const bool ready = _entry && _entry->isReady && _entry->localPath;
    const FileData* fd = _message->fileData.get();
    if (ready) {
        // These areas must match what the painters draw. The 60 square is the play icon, the 120
        // square below is the ring of radius 60, and the 40 square at x = 5 is the small ring
        // centred on x = 25. For other ready files the whole view reacts.
        if (fd && fd->fileType == file_type::video) return {kBox / 2 - 30, kBox / 2 - 30, 60, 60};
        return rect();
    }
    if (isVisualMedia()) return {kBox / 2 - 60, kBox / 2 - 60, 120, 120};
    return {5, rowHeight() / 2 - 20, 40, 40};
}

void MultiMediaWidget::activate()
{
    if (!_entry) return;
    // Opening comes first, then stopping, then starting. A file that is neither ready, running nor
    // available falls through, and the click has no effect beyond the refresh.
    if (_entry->checkReady()) {
        openFile();
    } else if (_entry->isDownloading) {
        _entry->stopDownload();
    } else if (_message->fileData && _message->fileData->isAvailableForDownload()) {
        // The subscription may have ended with an earlier ready event. It is renewed before the
        // download starts, so that the first events are not lost, and an active one is kept.
        if (!_subscription.isActive())
            _subscription = _entry->getStream().listen([this](const DownloadEvent& event) { onEntryEvent(event); });
        _entry->startDownload();
    }
    // Stopping and starting change the action and the footer, so both are refreshed here without
    // waiting for an event.
    updateAccessibleName();
    update();
}

void MultiMediaWidget::updateAccessibleName()
{
    const FileData* fd = _message->fileData.get();
    // Direction controls in a received name could reorder the text around it, so they are removed
    // before it is joined with the action.
    const QString name = ui::withoutBidiControls(fd ? fd->fileName.value_or(QString()) : QString());
    // A file that cannot be fetched (nothing to download it from) is still named.
    QString action = QStringLiteral("File");
    if (_entry) {
        if (_entry->isReady && _entry->localPath)
            action = QStringLiteral("Open");
        else if (_entry->isDownloading)
            action = QStringLiteral("Stop download");
        else
            action = QStringLiteral("Download");
    }
    // For a running download at 42 percent this gives "Stop download, report.pdf, 42%".
    setAccessibleName(QStringList{action, name, footerText()}.join(QStringLiteral(", ")));
}

void MultiMediaWidget::keyPressEvent(QKeyEvent* event)
{
    const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The Enter key of the number pad carries the keypad modifier, so that one is ignored. With
    // any other modifier, such as Ctrl+Enter, the key goes to the base class and stays free for
    // others.
    if (!press || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return QWidget::keyPressEvent(event);
    activate();
}

void MultiMediaWidget::openFile()
{
    if (_entry && _entry->localPath) openReceivedFile(this, *_entry->localPath);
}

void MultiMediaWidget::loadReadyImage()
{
    // Painting calls this each time, so a path already asked for returns at once. A different path
    // discards the old verdict and starts again.
    if (!_entry || !_entry->localPath || _readyPath == *_entry->localPath) return;
    _readyPath = *_entry->localPath;
    _readyKnown = false;
    // The first field, the bytes, is empty because the decoder reads from the path. Contain fits
    // the whole picture into the box.
    const ImageDecoder::Job job{{}, _readyPath, QSize(kBox, kBox), safe_image::Fit::Contain, safe_image::kFileLimits};
    _readyKey = ImageDecoder::keyOf(job);
    // A result that is available at once is not fresh. Otherwise _readyKnown stays false until
    // onDecoded brings the result under this key.
    if (const auto result = ImageDecoder::shared().request(_readyKey, job)) takeReady(*result, false);
}

void MultiMediaWidget::takeReady(const safe_image::Result& result, bool fresh)
{
    _readyKnown = true;
    _ready = result.image;
    _readyFailure = result.reason;
    // Only a result just delivered by the decoder is logged, so rebuilding a view does not repeat
    // the message for the same image.
    if (!result.ok() && fresh) log(QStringLiteral("Received image not shown: ") + result.reason);
}

void MultiMediaWidget::takeCover(const safe_image::Result& result)
{
    _coverMade = true;
    _hasThumbnail = result.ok();
    _thumbnailFailure = result.reason;
    _cover = _hasThumbnail ? result.image : QImage();
    // The placeholder stands in only while the file is not ready. A ready video without a
    // thumbnail gets an empty cover and is painted on the dark background.
    if (!_hasThumbnail && !(_entry && _entry->isReady)) _cover = placeholderCover();
}

void MultiMediaWidget::onDecoded(const QByteArray& key, const safe_image::Result& result)
{
    // A view that has not asked for a picture has empty keys, and an empty key would match them.
    if (key.isEmpty()) return;
    // The flags make sure that a repeated signal for the same key, perhaps requested by another
    // view of the same picture, is not taken twice.
    if (key == _coverKey && !_coverMade) {
        takeCover(result);
        update();
    }
    if (key == _readyKey && !_readyKnown) {
        takeReady(result, true);
        update();
    }
}

QString MultiMediaWidget::imageFailure()
{
    const FileData* fd = _message->fileData.get();
    if (!fd || fd->fileType != file_type::image || !_entry || !_entry->isReady || !_entry->localPath) return {};
    // May start the decoding, which is why the method is not const. An empty answer means that the
    // image is fine or that its result is still to come.
    loadReadyImage();
    return _readyFailure;
}

void MultiMediaWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && actionRect().contains(event->position().toPoint())) activate();
}

void MultiMediaWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Uses the same area as the click, so the hand shows exactly where a release will act.
    setCursor(actionRect().contains(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

const QImage& MultiMediaWidget::coverImage()
{
    // A stored key means that the request is under way. The caller then gets an image that may be
    // null and must check it before drawing.
    if (_coverMade || !_coverKey.isEmpty()) return _cover; // made, or on its way
    const FileData* fd = _message->fileData.get();
    if (!fd || !fd->thumbnail || fd->thumbnail->isEmpty()) {
        takeCover({}); // no thumbnail: the placeholder, and no failure to tell
        return _cover;
    }
    // Decoded and blurred by the worker; the backdrop alone until then.
    const ImageDecoder::Job job{
        *fd->thumbnail, {}, QSize(kBox, kBox), safe_image::Fit::Cover, safe_image::kThumbnailLimits, kBlurSigma};
    // The key is stored before the request, so that onDecoded can recognise the answer and later
    // paints do not ask again.
    _coverKey = ImageDecoder::keyOf(job);
    if (const auto result = ImageDecoder::shared().request(_coverKey, job)) takeCover(*result);
    return _cover;
}

void MultiMediaWidget::paintThumbnailFailure(QPainter& p)
{
    if (_thumbnailFailure.isEmpty()) return;
    // Two plain lines at the top of the box: that the preview is missing, and why.
    const QFont title = textFont(11, QFont::DemiBold);
    const QFont detail = textFont(11);
    const QFontMetrics tm(title), dm(detail);
    const int inner = kBox - 40;
    // The reason is cut to kBox - 40. With 20 of padding the pill is then at most kBox - 20 wide,
    // leaving 10 on each side, as long as the title is no wider.
    const QString reason = dm.elidedText(_thumbnailFailure, Qt::ElideRight, inner);
    const int w =
        std::max(tm.horizontalAdvance(QStringLiteral("Preview not shown")), dm.horizontalAdvance(reason)) + 20;
    const QRectF pill((kBox - w) / 2.0, 12, w, tm.height() + dm.height() + 10);
    // The callers go on painting with their own pen, brush and font, so the state is put back at
    // the end.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kPillVeil);
    p.drawRoundedRect(pill, 10, 10);
    p.setPen(Qt::white);
    p.setFont(title);
    p.drawText(QRectF(pill.left(), pill.top() + 5, w, tm.height()), Qt::AlignCenter,
               QStringLiteral("Preview not shown"));
    p.setFont(detail);
    p.drawText(QRectF(pill.left(), pill.top() + 5 + tm.height(), w, dm.height()), Qt::AlignCenter, reason);
    p.restore();
}

void MultiMediaWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const FileData* fd = _message->fileData.get();
    // Without a descriptor the attachment is drawn as a document, kind 4.
    const int type = fd ? fd->fileType : 4;
    // Both are needed: the flag alone does not say where the file is. Ready files are told apart
    // before the rest, so audio and documents share the plain row when ready and the row with the
    // ring before that.
    const bool ready = _entry && _entry->isReady && _entry->localPath;
    if (ready && type == file_type::image)
        paintReadyImage(p);
    else if (ready && type == file_type::video)
        paintReadyVideo(p);
    else if (ready)
        paintFileRow(p, false);
    else if (isVisualMedia())
        paintVisualThumb(p);
    else
        paintGenericThumb(p);
}

void MultiMediaWidget::paintVisualThumb(QPainter& p)
{
    QPainterPath area;
    area.addRoundedRect(QRectF(0, 0, kBox, kBox), 8, 8);
    p.setClipPath(area);
    // The backdrop fills the box first, so something is visible while the cover is still being
    // decoded.
    p.fillRect(rect(), theme::kMediaBackdrop);
    const QImage& cover = coverImage();
    if (!cover.isNull()) p.drawImage(QPointF((kBox - cover.width()) / 2.0, (kBox - cover.height()) / 2.0), cover);
    p.setClipping(false);
    paintThumbnailFailure(p);

    const QPointF centre(kBox / 2.0, kBox / 2.0);
    const double radius = 60;
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kLightVeil);
    // The ring's pen is 7 wide and centred on the radius, so the veil stops 3.5 short, at the
    // inner edge of the ring.
    p.drawEllipse(centre, radius - 3.5, radius - 3.5);
    const double progress = _entry ? std::clamp(_entry->progress, 0.0, 100.0) : 0.0;
    const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPen pen(kRingGrey, 7);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock. The start of
    // 90 * 16 is the top, and the negative span runs clockwise: 25 percent gives -1440, a quarter
    // turn.
    if (progress > 0) p.drawArc(ring, 90 * 16, -int(std::lround(progress / 100.0 * 360 * 16)));
    const bool downloading = _entry && _entry->isDownloading;
    p.setFont(theme::iconFont(downloading ? 40 : 48));
    p.setPen(downloading ? kCloseIcon : kRingGrey);
    p.drawText(ring, Qt::AlignCenter, ringGlyph(_entry.get()));

    // The footer under the ring, on a pill so it reads on any thumbnail.
    p.setFont(textFont(13, QFont::DemiBold));
    const QString footer = footerText();
    // Measured with the font set just above; the extra 20 leaves 10 on each side of the text.
    const int textW = QFontMetrics(p.font()).horizontalAdvance(footer) + 20;
    const QRectF pill(centre.x() - textW / 2.0, ring.bottom() + 12, textW, 24);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kPillVeil);
    p.drawRoundedRect(pill, 12, 12);
    p.setPen(Qt::white);
    p.drawText(pill, Qt::AlignCenter, footer);
}

void MultiMediaWidget::paintGenericThumb(QPainter& p)
{
    const QPointF centre(25, rowHeight() / 2.0);
    const QRectF ring(centre.x() - 20, centre.y() - 20, 40, 40);
    QPen track(kSmallTrack, 2);
    track.setCapStyle(Qt::RoundCap);
    p.setPen(track);
    // The whole track is drawn first and the progress arc over it, so the ring is visible even at
    // zero.
    p.drawEllipse(ring);
    const double progress = _entry ? std::clamp(_entry->progress, 0.0, 100.0) : 0.0;
    if (progress > 0) {
        QPen pen(kSmallRing, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawArc(ring, 90 * 16, -int(std::lround(progress / 100.0 * 360 * 16)));
    }
    const bool downloading = _entry && _entry->isDownloading;
    p.setFont(theme::iconFont(downloading ? 20 : 24));
    p.setPen(downloading ? kCloseIcon : kRingGrey);
    p.drawText(ring, Qt::AlignCenter, ringGlyph(_entry.get()));
    // paintFileRow draws from x = 0, so the origin moves past the ring. The row takes the same 50
    // off its right edge when withRing is set; both values must change together.
    p.translate(50, 0);
    paintFileRow(p, true);
}

void MultiMediaWidget::paintFileRow(QPainter& p, bool withRing)
{
    const FileData* fd = _message->fileData.get();
    const QString name = ui::withoutBidiControls(fd ? fd->fileName.value_or(QString()) : QString());
    const FileIcon icon =
        getIconForAttachment(fd ? fd->fileType : 4, name.isEmpty() ? std::nullopt : std::optional<QString>(name));
    p.setFont(theme::iconFont(icon.size));
    p.setPen(icon.color);
    p.drawText(QRect(0, (rowHeight() - icon.size) / 2, icon.size, icon.size), Qt::AlignCenter, icon.glyph);
    const int left = icon.size + 8;
    const int right = (withRing ? kBox - 50 : kBox) - 4;
    // Cut by characters here and by pixel width when drawn, since 20 wide letters may still not
    // fit beside the icon. A missing name is shown as "File".
    const QString shown = truncateWithEllipsis(20, name.isEmpty() ? QStringLiteral("File") : name);
    // Follows the first three cases of footerText, so that its text replaces size and type only
    // when there is something to explain. A plain percentage is left out, as the ring already
    // shows it.
    const bool waiting = withRing && _entry &&
                         ((_entry->isDownloading && (_entry->waitingForConnection || _entry->queued)) ||
                          (!_entry->isDownloading && !_entry->refusal.isEmpty()));
    const QString detail =
        waiting ? footerText()
                : fileSizeText(fd ? fd->fileTotalSize : 0) + QStringLiteral("  ") + getFileExtension(name).toUpper();
    // The row without a ring uses smaller fonts, so the height from rowHeight is enough for both.
    const QFont nameFont =
        withRing ? textFont(TextScale::scaled(14, _scale)) : textFont(TextScale::scaled(13, _scale), QFont::DemiBold);
    const QFont detailFont = textFont(TextScale::scaled(withRing ? 12 : 10, _scale));
    p.setFont(nameFont);
    p.setPen(theme::kPrimaryText);
    const QFontMetrics nm(nameFont);
    p.drawText(QRect(left, 6, right - left, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(shown, Qt::ElideRight, right - left));
    p.setFont(detailFont);
    p.setPen(theme::kSecondaryIcon);
    // The line starts 2 below the name, the same spacing that rowHeight reserves.
    p.drawText(QRect(left, 6 + nm.height() + 2, right - left, QFontMetrics(detailFont).height()),
               Qt::AlignLeft | Qt::AlignVCenter, detail);
}

void MultiMediaWidget::paintReadyImage(QPainter& p)
{
    // Needed for a download that finished in view: its image was not requested by the constructor,
    // so the first paint asks for it.
    loadReadyImage();
    if (!_readyKnown) { // on its way from the worker
        QPainterPath area;
        area.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(area, theme::kMediaBackdrop);
        return;
    }
    // The result is in but holds no picture, so the notice with the reason takes its place.
    if (_ready.isNull()) {
        paintImageFailure(p);
        return;
    }
    // The picture sits against the right edge and is centred in height. One that is 100 wide and
    // 120 high, in a view 300 high, starts at x = kBox - 100 and y = 90.
    const QRectF target(kBox - _ready.width(), (height() - _ready.height()) / 2.0, _ready.width(), _ready.height());
    QPainterPath clip;
    clip.addRoundedRect(target, 8, 8);
    p.setClipPath(clip);
    p.drawImage(target, _ready);
}

void MultiMediaWidget::paintReadyVideo(QPainter& p)
{
    const FileData* fd = _message->fileData.get();
    const QImage& cover = coverImage(); // decoded once, with the thumbnail's verdict
    // Must come after coverImage(), which can set _hasThumbnail. The test also keeps out a
    // placeholder that takeCover stored while the file was not yet ready.
    const bool thumb = fd && fd->thumbnail && _hasThumbnail;
    QPainterPath area;
    area.addRoundedRect(QRectF(0, 0, kBox, kBox), 8, 8);
    p.setClipPath(area);
    p.fillRect(rect(), thumb ? theme::kMediaBackdrop : theme::kMediaDark);
    if (thumb && !cover.isNull())
        p.drawImage(QPointF((kBox - cover.width()) / 2.0, (kBox - cover.height()) / 2.0), cover);
    p.setClipping(false);
    paintThumbnailFailure(p);
    p.setFont(theme::iconFont(60));
    p.setPen(thumb ? kRingGrey : kPalePlay);
    // The icon is 60 high and is drawn in the 60 square of actionRect, so it sits exactly where
    // clicks are accepted.
    p.drawText(actionRect(), Qt::AlignCenter, QStringLiteral("play_circle_outline"));
}

void MultiMediaWidget::paintImageFailure(QPainter& p)
{
    // Centred in whatever height the view has: its own notice height, or the
    // full box when the download finished in view.
    p.translate(QPoint(0, (height() - kFailedHeight) / 2));
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kPaleBackground);
    p.drawRoundedRect(QRectF(0, 0, kBox, kFailedHeight), 8, 8);
    p.setFont(theme::iconFont(32));
    p.setPen(theme::kMediaError);
    p.drawText(QRect(8, (kFailedHeight - 32) / 2, 32, 32), Qt::AlignCenter, QStringLiteral("broken_image"));
    // The icon covers 8 to 40, so the text starts 10 to the right of it and ends 8 before the
    // edge.
    const int left = 50, right = kBox - 8;
    const QFont title = textFont(13, QFont::DemiBold);
    const QFont detail = textFont(11);
    const QFontMetrics tm(title), dm(detail);
    p.setFont(title);
    p.setPen(theme::kPrimaryText);
    p.drawText(QRect(left, 8, right - left, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Image could not be shown"));
    p.setFont(detail);
    p.setPen(theme::kSecondaryIcon);
    const FileData* fd = _message->fileData.get();
    const QString name = ui::withoutBidiControls(fd ? fd->fileName.value_or(QString()) : QString());
    p.drawText(QRect(left, 8 + tm.height() + 2, right - left, dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               dm.elidedText(_readyFailure, Qt::ElideRight, right - left));
    // Each line begins 2 below the one before. With heights of 16 for the title and 13 for the
    // details, the lines start at 8, 26 and 41.
    p.drawText(
        QRect(left, 8 + tm.height() + 4 + dm.height(), right - left, dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
        dm.elidedText(truncateWithEllipsis(20, name) + QStringLiteral("  ") + fileSizeText(fd ? fd->fileTotalSize : 0),
                      Qt::ElideRight, right - left));
}

} // namespace vx
