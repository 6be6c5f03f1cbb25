#pragma once

#include "util/broadcast_channel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;

namespace vx {

class Conversation;
class ModalDialog;
class UploadRegisterEntry;

// The kinds of the attachment menu: 0 photo, 1 video, 4 document.
QString uploadDialogTitle(int kind);
// The extensions the open dialog offers for a kind; empty for any file.
QStringList uploadFileFilter(int kind);

// The body of the upload dialog: the preview (photo) or the file's icon, name
// and size, the caption field, the "Encrypting ..." and "Uploading ..." bars,
// and "Cancel" beside "Upload" or "Send". An upload whose connection dropped
// shows "waiting for connection" under its bar until it goes on; Cancel gives
// the file up. A failed upload shows "Upload failed" with its reason, and
// "Retry" in place of "Upload". It owns the upload entry of the file.
class VisualMediaUploadWidget : public QWidget {
    Q_OBJECT

public:
    VisualMediaUploadWidget(const QString& file, int kind, qint64 sizeInBytes, QWidget* parent = nullptr);
    ~VisualMediaUploadWidget() override;

    const std::shared_ptr<UploadRegisterEntry>& entry() const { return _entry; }
    QLineEdit* captionField() const { return _caption; }
    QToolButton* cancelButton() const { return _cancel; }
    // "Upload" in state 0, "Retry" after a failed upload, "Send" in state 4,
    // hidden otherwise.
    QToolButton* okButton() const { return _ok; }
    QProgressBar* progressBar() const { return _bar; }
    QLabel* progressLabel() const { return _barLabel; }
    // The reason of a failed upload; hidden otherwise.
    QLabel* errorLabel() const { return _errorLabel; }
    // "waiting for connection" while the upload waits for its link; hidden otherwise.
    QLabel* waitingLabel() const { return _waitingLabel; }
    bool uploadFailed() const;
    bool encodingFailed() const { return _encodingFailed; }
    QString captionText() const;

    void upload();
    // Starts the upload of the encrypted file again after a failure.
    void retryUpload();
    void cancel();
    void sendNow();
    // Enter in the caption field: "Upload" in state 0, "Send" in state 4.
    void onEnter();
    // Stops listening to the entry (the dialog closed).
    void detach();

signals:
    // The dialog closes: with a result after "Send", without after "Cancel".
    void done(bool withResult);

private:
    void redraw();
    void onEntryEvent(const QVariant& event);

    std::shared_ptr<UploadRegisterEntry> _entry;
    int _kind;
    QString _name;
    QString _sizeText;
    QLabel* _preview = nullptr;
    QLineEdit* _caption = nullptr;
    QWidget* _barRow = nullptr;
    QProgressBar* _bar = nullptr;
    QLabel* _barLabel = nullptr;
    QLabel* _errorLabel = nullptr;
    QLabel* _waitingLabel = nullptr;
    QToolButton* _cancel = nullptr;
    QToolButton* _ok = nullptr;
    Subscription _subscription;
    bool _encodingFailed = false;
};

// The sending flow of a file: open dialog, size limit, upload dialog,
// thumbnail and the file message. Returns the alert or upload dialog it
// opened, or null when nothing was picked.
ModalDialog* pickFile(QWidget* context, int kind, Conversation& conversation);

// The kind a file is sent as when it comes without a menu choice (pasted or
// dropped): photo or video by the extensions the open dialog offers for them,
// else document.
int uploadKindOf(const QString& file);

// From the size limit on, what picking does with a file the user has chosen:
// the size alert, or the upload dialog and, after "Send", the file message.
ModalDialog* openUploadDialog(QWidget* context, const QString& file, int kind, Conversation& conversation);

} // namespace vx
