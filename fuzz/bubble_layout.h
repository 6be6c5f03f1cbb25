#pragma once

// Lays out and paints, offscreen, the bubble of every message the registry
// holds, as the conversation page would: text with links, quotes, sender
// names, thumbnails and file rows. Needs a QApplication. Nothing is fetched:
// downloads a bubble starts are stopped and forgotten.

#include "file/file_download.h"
#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "models/message.h"
#include "session/master_controller.h"
#include "ui/session.h"
#include "ui/widgets/bubbles/message_bubbles.h"

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <memory>

namespace vx::fuzz {

inline void layOutBubbles(int maxPerConversation = 40)
{
    QImage canvas(640, 1200, QImage::Format_ARGB32_Premultiplied);
    Session session(MasterController::instance(), DownloadRegister::instance());
    const BubbleServices services{session.phone(), session.downloads()};
    for (Conversation* c : MasterController::instance().conversations().everyConversation()) {
        const int count = static_cast<int>(std::min<qsizetype>(c->messages.size(), maxPerConversation));
        for (int i = 0; i < count; ++i) {
            const std::shared_ptr<Message> m = c->messages.at(i);
            std::unique_ptr<QWidget> bubble;
            const QuotedTap noTap = [](const std::shared_ptr<Message>&) {};
            // The conversation page's choice of item.
            if (m->isReceived)
                bubble = std::make_unique<ReceivedMessagesWidget>(m, *c, i, noTap, nullptr, services);
            else if (!m->isStatus)
                bubble = std::make_unique<SentMessageWidget>(m, *c, i, noTap, nullptr, services);
            else if (m->type != 500 && m->type != -14)
                bubble = std::make_unique<StatusMessageWidget>(m);
            else
                continue;
            bubble->setFixedWidth(600);
            bubble->adjustSize();
            bubble->resize(600, std::min(bubble->sizeHint().height(), canvas.height()));
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            bubble->render(&painter);
        }
    }
    for (const auto& entry : DownloadRegister::instance().entries) {
        if (entry->isDownloading) entry->stopDownload();
    }
    DownloadRegister::instance().entries.clear();
}

} // namespace vx::fuzz
