#pragma once

// What the transfer tests share: a sandbox whose object store they upload to
// and download from (its link through the conditions relay), the files they
// make, and a shown bubble of a received file.

#include "sandbox.h"

#include <QByteArray>
#include <QGridLayout>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

namespace vx {
class Conversation;
struct FileData;
class Message;
class MultiMediaWidget;
class ReceivedMessagesWidget;
class UploadRegisterEntry;
} // namespace vx

namespace vx::test {

// `size` bytes that follow from `seed`.
QByteArray randomBytes(qint64 size, quint32 seed);
// What the object store holds for a file: the Salsa20 stream over it.
QByteArray enciphered(const QByteArray& plain, const QByteArray& key, const QByteArray& nonce);
QByteArray sha256(const QByteArray& bytes);
// A data tag as a file name: spaces and slashes become underscores.
QString slug(const char* tag);

// A received message that carries the file `fileData` describes.
std::shared_ptr<Message> receivedFileMessage(std::shared_ptr<FileData> fileData, qint64 timeMs);

// Encrypts the file at `path` and uploads it through an upload entry, as the
// upload dialog does; the entry once uploaded, or none. `progress`, when
// given, gets the upload's progress events (the encryption's left out).
std::shared_ptr<UploadRegisterEntry> uploadThroughEntry(const QString& path, int fileType, qint64 size,
                                                        QList<double>* progress = nullptr);

// A window with the bubble of a received file, shown on the chat's background.
struct BubbleWindow {
    QWidget window;
    QPointer<ReceivedMessagesWidget> bubble;
    Qt::Alignment alignment;

    explicit BubbleWindow(QSize size = QSize(900, 420), Qt::Alignment align = Qt::AlignTop);
    // Builds the bubble of `message` (again), as the conversation page does on every redraw.
    MultiMediaWidget* show(const std::shared_ptr<Message>& message, Conversation& conversation);
    void click(MultiMediaWidget* media);
    bool shoot(const QString& name);
};

// The base of a transfer test: a temporary folder for its files and the
// sandbox, whose object store it reaches with a client certificate of the
// pairing service.
class TransferTestBase : public QObject {
    Q_OBJECT

protected:
    // Starts the sandbox with no scan and no unasked messages, makes the
    // temporary folder the files' (TMPDIR), points the object store setting at
    // the sandbox and fetches a client certificate into `tls`.
    bool startSandbox(VXTLSInfo& tls, QString& error);

    // Stops every download, then the sandbox, and ends the controller.
    void stopSandbox();

    // Writes `bytes` to a file of the temporary folder; its path, or none.
    QString writeTemp(const QString& name, const QByteArray& bytes);

    // Conditions on the link to the object store, and the link as it was.
    bool setLink(QJsonObject conditions);
    bool restoreLink();
    // The requests the object store saw since they were last cleared, of one method.
    QList<QJsonObject> storeRequests(const QString& method);

    QTemporaryDir _tmp;
    Sandbox _sandbox;
};

} // namespace vx::test
