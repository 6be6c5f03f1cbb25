/*
 * Builds messages from text written here, from the phone's wire form or as a local marker, and
 * merges newer state into an existing one. The constructor with text draws a fresh globalID, while
 * the factories take over the id they are given. copy changes the object in place, so whoever
 * shares the pointer sees the new state.
 */
#include "models/message.h"

#include "command.pb.h"
#include "util/log.h"
#include "util/time_source.h"

#include <QUuid>

namespace vx {

QString newGlobalID()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

Message::Message(QString body, qint64 createdAt) : creationTime(createdAt), text(std::move(body))
{
    generateGlobalID();
}

// Not for a message held in a MessageList, whose index would still file it under the old id.
void Message::generateGlobalID()
{
    globalID = newGlobalID();
}

std::shared_ptr<Message> Message::fromRichProto(const command::RichMessage& rich)
{
    auto m = std::make_shared<Message>();
    m->creationTime = static_cast<qint64>(rich.creationtime());
    m->text = QString::fromStdString(rich.text());
    m->isReceived = rich.isreceived();
    m->senderName = QString::fromStdString(rich.sendername());
    m->globalID = QString::fromStdString(rich.globalid());
    m->status = rich.status();
    m->isGroupMessage = rich.isgroupmessage();
    m->type = rich.type();
    m->uuid = QString::fromStdString(rich.uuid());
    m->readTime = static_cast<qint64>(rich.readtime());
    m->isStatus = rich.isstatus();
    m->deliveredOrReceivedTime = static_cast<qint64>(rich.deliveredorreceivedtime());
    // Recurses, so a quote inside a quote is kept too; without one the pointer stays null.
    if (rich.has_quotedmessage()) m->quotedMessage = fromRichProto(rich.quotedmessage());
    if (rich.grouprecipient_size() > 0) {
        QList<MessageRecipient> recipients;
        recipients.reserve(rich.grouprecipient_size());
        for (const auto& r : rich.grouprecipient()) {
            recipients.append(MessageRecipient{QString::fromStdString(r.name()), static_cast<qint64>(r.timeread()),
                                               static_cast<qint64>(r.timedelivered()),
                                               QString::fromStdString(r.profileurl())});
        }
        m->messageRecipientList = std::move(recipients);
        log(QStringLiteral("messageRecipientList %1").arg(m->messageRecipientList.size()));
    }
    m->isFile = rich.isfile();
    // If isfile is set but the descriptor is absent, protobuf supplies a default one: fileData is
    // non-null, yet isAvailableForDownload is false.
    if (m->isFile) m->fileData = std::make_shared<FileData>(FileData::from_proto(rich.filedata()));
    return m;
}

std::shared_ptr<Message> Message::createStatusMessage(const QString& id, const QString& text)
{
    auto m = std::make_shared<Message>();
    m->type = message_type::unreadMarker;
    m->globalID = id;
    m->uuid = id;
    m->text = text;
    m->isReceived = false;
    m->isStatus = true;
    m->creationTime = nowMs();
    return m;
}

void Message::copy(const Message& newer)
{
    if (&newer == this) return;
    // Text and recipients survive an update that leaves them empty, so copy cannot be used to
    // clear them.
    if (!newer.text.isEmpty()) text = newer.text;
    if (!newer.messageRecipientList.isEmpty()) messageRecipientList = newer.messageRecipientList;
    // creationTime and globalID are what MessageList sorts and indexes by, so a list holding this
    // message must be brought up to date after copy.
    creationTime = newer.creationTime;
    isReceived = newer.isReceived;
    senderName = newer.senderName;
    globalID = newer.globalID;
    status = newer.status;
    isGroupMessage = newer.isGroupMessage;
    type = newer.type;
    uuid = newer.uuid;
    readTime = newer.readTime;
    deliveredOrReceivedTime = newer.deliveredOrReceivedTime;
    // A message from fromRichProto is not pending, so copying it over a pending one ends the retry
    // loop in Conversation::_deliver, which watches this flag.
    isPending = newer.isPending;
    isFailed = newer.isFailed;
    // Unlike the text, the quote and fileData are replaced even by null; the pointers are shared,
    // not cloned.
    quotedMessage = newer.quotedMessage;
    isFile = newer.isFile;
    fileData = newer.fileData;
    isStatus = newer.isStatus;
}

} // namespace vx
