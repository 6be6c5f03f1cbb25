// Sending a message: shown at once as pending, transmitted 4 s later
// and then on the one retry scheme until the phone's copy confirms it; the
// schedule's clock stands still while the relay is down or the phone silent.

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "models/outbox.h"
#include "relay/link_watch.h"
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
    if (const auto registry = _registry.lock()) {
        registry->sortByRecent();
        registry->notifyConversationListChanged();
    }
}

void Conversation::discardUnsent(const std::shared_ptr<Message>& message)
{
    if (!message || !message->isPending) return;
    remove(message.get());
    _updateLastUpdateTime();
    notifyConversationChanged();
    if (const auto registry = _registry.lock()) {
        registry->sortByRecent();
        registry->notifyConversationListChanged();
    }
}

QCoro::Task<> Conversation::_deliver(std::weak_ptr<Conversation> weak, std::shared_ptr<Message> message)
{
    // The sending policy's clock runs only while the relay is up and the
    // phone answers: a message written while either is gone waits, and one
    // whose attempts are interrupted goes on where it left off. A transmission
    // counts towards the five only when the phone spoke after it (its copy, or
    // the answer to a probe), so a message fails only when the phone could
    // have confirmed it and did not.
    Outbox* outbox = nullptr;
    if (const auto conversation = weak.lock()) {
        if (const auto registry = conversation->registry()) outbox = registry->outbox();
    }
    if (!outbox) co_return; // no session to send through: the message stays pending
    LinkWatch& link = outbox->link();
    const RetryPolicy policy{retryBaseMs, retryMaxDelayMs, maxSendAttempts};
    int attempts = 0; // transmissions made
    int counted = 0;  // transmissions the phone could have received
    try {
        QCoro::Task<> firstWait = link.connectedFor(firstAttemptDelayMs);
        co_await firstWait;
        log(QStringLiteral("Message sending: delayed attempt"));
        while (message->isPending) {
            // A transmission goes out only while the phone can be reached.
            // The tasks are built as their own statements: this compiler
            // mishandles temporaries inside a co_await expression.
            QCoro::Task<> reachable = link.connectedFor(0);
            co_await reachable;
            if (!message->isPending) break;
            {
                const auto conversation = weak.lock();
                if (!conversation) co_return;                  // the registry was cleared: nobody to send for
                if (!conversation->holds(*message)) co_return; // taken back by the user
                const auto registry = conversation->registry();
                if (!registry || !registry->outbox()) co_return; // the session went with its link
                log(QStringLiteral("Message sending: Repeated attempt"));
                ++attempts;
                registry->outbox()->sendTextMessage(*message, *conversation);
            }
            const LinkWatch::Mark mark = link.mark();
            // The wait of the one retry scheme after the counted-th failure;
            // none after the last transmission.
            if (counted + 1 < policy.maxAttempts) {
                QCoro::Task<> backOff = link.connectedFor(policy.delayAfter(counted + 1, retryRandom()()));
                co_await backOff;
            }
            if (!message->isPending) break;
            QCoro::Task<bool> heard = link.heardSince(mark);
            const bool phoneSpoke = co_await heard;
            if (!message->isPending) break;
            // Unheard, the phone went quiet: the same step goes out again once it answers.
            if (phoneSpoke && ++counted >= policy.maxAttempts) break;
        }
    } catch (const LinkEnded&) {
        co_return; // logout: what was pending goes with the session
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
