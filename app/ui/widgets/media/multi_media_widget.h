#pragma once

#include "util/broadcast_channel.h"
#include "util/safe_image.h"

#include <QImage>
#include <QWidget>
#include <memory>

namespace vx {

class DownloadRegister;
class DownloadRegisterEntry;
struct DownloadEvent;
class Message;

// The file view inside the bubble of a file message. Before the file is here:
// the blurred thumbnail (or the placeholder) under a download ring for images
// and videos, a row with a small ring, icon, name and size for other files;
// images and audio download by themselves. Once here: the image inline, the
// video box with its play icon, or the file row; a click opens the file with
// the system's default application. Every bubble of one file shares the
// register's entry, and with it the download and its progress.
class MultiMediaWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBox = 300;
    static constexpr int kCover = 280;
    static constexpr int kRowHeight = 50;
    static constexpr int kFailedHeight = 72;

    MultiMediaWidget(std::shared_ptr<Message> message, DownloadRegister& downloads, QWidget* parent = nullptr);
    ~MultiMediaWidget() override;

    QSize sizeHint() const override;
    // The file row's name and details at the text size `factor` (1 is the
    // normal size); the row's height follows them.
    void setTextScale(double factor);
    // The height of the file row (documents, audio) at the current text size.
    int rowHeight() const;
    QSize minimumSizeHint() const override { return sizeHint(); }

    const std::shared_ptr<DownloadRegisterEntry>& entry() const { return _entry; }
    bool isListening() const { return _subscription.isActive(); }
    bool isVisualMedia() const;
    // The text under the ring: "42%" while downloading, "waiting for
    // connection" while the download waits for its link, "queued" while it
    // waits for a slot, why it was refused ("Over 150 MB: not
    // downloaded"), else "PDF 1.50 MB".
    QString footerText() const;
    // Where a click starts or stops the download, or opens the ready file.
    QRect actionRect() const;
    // A click at the action area: start, stop or open.
    void activate();

    // Why a received image is not shown (not PNG or JPEG, too large, cut
    // short...); empty while it shows, is not here or is being decoded.
    QString imageFailure();
    // Why the thumbnail is not shown; empty while it shows, is being decoded,
    // or when there is none.
    QString thumbnailFailure() const { return _thumbnailFailure; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Space or Enter: the click's action.
    void keyPressEvent(QKeyEvent* event) override;

private:
    double _scale = 1.0;
    void onEntryEvent(const DownloadEvent& event);
    // What a screen reader says: "Download, report.pdf, PDF 20 MB".
    void updateAccessibleName();
    void openFile();
    void loadReadyImage();
    void takeReady(const safe_image::Result& result, bool fresh);
    void takeCover(const safe_image::Result& result);
    void onDecoded(const QByteArray& key, const safe_image::Result& result);
    void paintImageFailure(QPainter& p);
    void paintThumbnailFailure(QPainter& p);
    void paintVisualThumb(QPainter& p);
    void paintGenericThumb(QPainter& p);
    void paintReadyImage(QPainter& p);
    void paintReadyVideo(QPainter& p);
    void paintFileRow(QPainter& p, bool withRing);
    // The blurred thumbnail (or placeholder), decoded once by the image
    // decoder's worker; empty until it is back.
    const QImage& coverImage();

    std::shared_ptr<Message> _message;
    std::shared_ptr<DownloadRegisterEntry> _entry;
    Subscription _subscription;
    QImage _cover;        // the blurred thumbnail or placeholder, made once
    QByteArray _coverKey; // the thumbnail's job at the image decoder
    bool _coverMade = false;
    bool _hasThumbnail = false; // the thumbnail decoded
    QString _thumbnailFailure;  // why it was refused
    QImage _ready;              // the downloaded image, loaded once
    QString _readyPath;
    QByteArray _readyKey; // its job at the image decoder
    bool _readyKnown = false;
    QString _readyFailure; // why the downloaded image is not shown
    int _readyHeight = 0;  // the inline image's height when it was here at creation
};

} // namespace vx
