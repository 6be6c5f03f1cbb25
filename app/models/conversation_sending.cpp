// Sending a message: shown at once as pending, transmitted 4 s later
// and then on the one retry scheme until the phone's copy confirms it; the
// schedule's clock stands still while the relay is down.

#include "models/conversation.h"
#include "protocol/request_maker.h"
#include "relay/link_watch.h"
#include "session/master_controller.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/retry.h"
#include "util/time_source.h"

namespace vx {

void Conversation::sendTextMessage(const QString& text)
{
    auto message = std::make_shared<Message>(text, nowMs());
    message->isPending = true;
    message->quotedMessage = replyMessage;
    sendMessage(message);
}

void Conversation::sendFileMessage(const std::shared_ptr<FileData>& fileData)
{
    auto message = std::make_shared<Message>(
        QStringLiteral("Not yet supported by the version of Android app you are using"), nowMs());
    message->isFile = true;
    message->fileData = fileData;
    message->isPending = true;
    message->quotedMessage = replyMessage;
    sendMessage(message);
}

void Conversation::sendMessage(const std::shared_ptr<Message>& message)
{
    {
        // The delivery task runs on by itself; each message has its own.
        auto task = _deliver(weak_from_this(), message);
    }
    addOrUpdateMessage(message);
    notifyConversationChanged();
    sortByRecent();
    notifyConversationListChanged();
}

void Conversation::discardUnsent(const std::shared_ptr<Message>& message)
{
    if (!message || !message->isPending) return;
    remove(message.get());
    _updateLastUpdateTime();
    notifyConversationChanged();
    sortByRecent();
    notifyConversationListChanged();
}

QCoro::Task<> Conversation::_deliver(std::weak_ptr<Conversation> weak, std::shared_ptr<Message> message)
{
    // The sending policy's clock runs only while the relay is up: a message
    // written during an outage waits, and one whose attempts an outage
    // interrupts goes on where it left off once the link is back. It fails
    // only when the phone, reachable all that time, never confirmed it.
    LinkWatch& link = MasterController::instance().relayLink;
    int attempts = 0;
    try {
        QCoro::Task<> firstWait = link.connectedFor(firstAttemptDelayMs);
        co_await firstWait;
        log(QStringLiteral("Message sending: delayed attempt"));
        // The task is built as its own statement: this compiler mishandles
        // temporaries inside a co_await expression.
        QCoro::Task<> delivery = retryWaiting(
            RetryPolicy{retryBaseMs, retryMaxDelayMs, maxSendAttempts},
            [&]() -> QCoro::Task<> {
                if (!message->isPending) co_return;
                // A transmission goes out only while the link is up.
                QCoro::Task<> linkUp = link.connectedFor(0);
                co_await linkUp;
                if (!message->isPending) co_return;
                const auto conversation = weak.lock();
                if (!conversation) co_return;                  // the registry was cleared: nobody to send for
                if (!conversation->holds(*message)) co_return; // taken back by the user
                log(QStringLiteral("Message sending: Repeated attempt"));
                ++attempts;
                MasterController::instance().requestMaker->sendTextMessage(*message, *conversation);
                throw MessageSendingFailedException();
            },
            [](const std::exception& e) { return dynamic_cast<const MessageSendingFailedException*>(&e) != nullptr; },
            [&link](qint64 ms) { return link.connectedFor(ms); });
        co_await delivery;
    } catch (const LinkEnded&) {
        co_return; // logout: what was pending goes with the session
    } catch (const MessageSendingFailedException&) {
        // the 5th transmission went unconfirmed
    } catch (const std::exception& e) {
        log(QStringLiteral("Message sending stopped: %1").arg(QString::fromUtf8(e.what())));
    }
    const auto conversation = weak.lock();
    if (!conversation || !conversation->holds(*message)) co_return;
    if (message->isPending) {
        log(QStringLiteral("Marking message as failed"));
        message->isFailed = true;
        conversation->notifyConversationChanged();
    } else {
        log(QStringLiteral("Message delivery success. Attempts: %1").arg(attempts));
    }
}

} // namespace vx
