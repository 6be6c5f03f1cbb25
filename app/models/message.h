#pragma once

#include "models/file_data.h"

#include <QList>
#include <QString>
#include <memory>

namespace command {
class RichMessage;
}

namespace vx {

// Delivery and read times of a group message for one recipient.
struct MessageRecipient {
    QString name;
    qint64 timeRead = 0;
    qint64 timeDelivered = 0;
    QString profileUrl;
};

// Values of Message::status that the desktop interprets.
namespace message_status {
inline constexpr int sent = 10;
inline constexpr int delivered = 8;
inline constexpr int read = 9;
inline constexpr int removed = -2;
} // namespace message_status

// Values of Message::type that the desktop interprets.
namespace message_type {
inline constexpr int yellowNoteA = -3;
inline constexpr int yellowNoteB = -6;
inline constexpr int placeholder = -14;
inline constexpr int unreadMarker = 500;
inline constexpr int local = -1;
} // namespace message_type

// One entry of a conversation's history, keyed by globalID: a message of the
// user or of a correspondent, a status line, or the unread marker.
class Message {
public:
    // All fields at their initial values; globalID stays empty.
    Message() = default;
    // A message written on this desktop: isReceived false and a fresh globalID.
    Message(QString text, qint64 creationTime);

    // Built from a wire RichMessage; absent wire fields give the wire defaults.
    static std::shared_ptr<Message> fromRichProto(const command::RichMessage& rich);
    // The unread marker: type 500, globalID = uuid = id, a status entry made now.
    static std::shared_ptr<Message> createStatusMessage(const QString& id, const QString& text);

    // Sets globalID to a new version-4 UUID as 32 lower-case hex digits.
    void generateGlobalID();
    // Merges a newer version of the same message into this one.
    void copy(const Message& newer);

    qint64 creationTime = 0;
    qint64 readTime = 0;
    qint64 deliveredOrReceivedTime = 0;
    bool isReceived = false;
    bool isStatus = false;
    QString text;
    QString globalID;
    bool isGroupMessage = false;
    bool isPending = false;
    bool isFailed = false;
    bool isFile = false;
    int type = message_type::local;
    QString uuid;
    std::shared_ptr<FileData> fileData;
    int status = 0;
    QString senderName = QStringLiteral("You");
    std::shared_ptr<Message> quotedMessage;
    QList<MessageRecipient> messageRecipientList;
};

// A fresh version-4 UUID as 32 lower-case hexadecimal digits without hyphens.
QString newGlobalID();

} // namespace vx
