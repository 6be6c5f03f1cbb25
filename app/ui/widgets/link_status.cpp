#include "ui/widgets/link_status.h"

#include "models/conversation.h"
#include "session/master_controller.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vx {

namespace {

const QColor kBannerBackground(0xFF, 0xF8, 0xE1);
const QColor kBannerText(0x5D, 0x40, 0x37);
const QColor kBannerIcon(0xF5, 0x7C, 0x00);

bool sessionLinkDown(const MasterController& controller)
{
    return controller.mqttManager != nullptr && !controller.relayLink.isUp();
}

// A one-line band with an icon and a wrapped text; returns the text's label.
QLabel* buildBand(QWidget* band, const QString& glyph, const QString& text)
{
    band->setAttribute(Qt::WA_StyledBackground);
    band->setAutoFillBackground(true);
    QPalette pal = band->palette();
    pal.setColor(QPalette::Window, kBannerBackground);
    pal.setColor(QPalette::WindowText, kBannerText);
    band->setPalette(pal);
    band->setAccessibleName(text);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(8);
    auto* icon = theme::textLabel(QString(), band);
    icon->setPixmap(theme::iconPixmap(glyph, 16, kBannerIcon));
    icon->setFixedSize(16, 16);
    auto* label = theme::textLabel(text, band);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(label, 1);
    return label;
}

} // namespace

QString peerLinkStateName(PeerLinkState state)
{
    switch (state) {
    case PeerLinkState::relayUnreachable:
        return QStringLiteral("Relay unreachable");
    case PeerLinkState::phoneSilent:
        return QStringLiteral("Phone not answering");
    case PeerLinkState::allWell:
        break;
    }
    return QStringLiteral("Connected to the phone");
}

QString lastHeardText(qint64 lastMs, qint64 nowMs)
{
    if (lastMs <= 0) return QStringLiteral("nothing heard from the phone yet");
    const qint64 minutes = qMax<qint64>(0, nowMs - lastMs) / 60000;
    QString ago;
    if (minutes < 1)
        ago = QStringLiteral("just now");
    else if (minutes < 60)
        ago = QStringLiteral("%1 min ago").arg(minutes);
    else if (minutes < 48LL * 60)
        ago = QStringLiteral("%1 h ago").arg(minutes / 60);
    else
        ago = QStringLiteral("%1 days ago").arg(minutes / (24LL * 60));
    return QStringLiteral("last heard from the phone ") + ago;
}

ConnectionBanner::ConnectionBanner(MasterController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller)
{
    setObjectName(QStringLiteral("connectionBanner"));
    buildBand(this, QStringLiteral("sync"), kText);
    _subscription = controller.lifeCycleStream().listen([this](const LifeCycle&) { refresh(); });
    refresh();
}

void ConnectionBanner::refresh()
{
    setVisible(sessionLinkDown(_controller));
}

WaitingForLinkNote::WaitingForLinkNote(Conversation& conversation, MasterController& controller, QWidget* parent)
    : QWidget(parent), _conversation(conversation), _controller(controller)
{
    setObjectName(QStringLiteral("waitingForLinkNote"));
    _label = buildBand(this, QStringLiteral("schedule"), kText);
    _label->setTextFormat(Qt::PlainText);
    _lifeCycleSubscription = controller.lifeCycleStream().listen([this](const LifeCycle&) { refresh(); });
    _phoneSubscription = controller.relayLink.phoneStream().listen([this](const bool&) { refresh(); });
    _conversationSubscription = conversation.stream().listen([this](const int&) { refresh(); });
    refresh();
}

void WaitingForLinkNote::refresh()
{
    bool waiting = false;
    const bool linkDown = sessionLinkDown(_controller);
    const bool phoneSilent = _controller.mqttManager != nullptr && !linkDown && !_controller.relayLink.phoneAnswering();
    if (linkDown || phoneSilent) {
        for (const auto& message : _conversation.messages) {
            // A failed message waits for the user's retry, not for the link.
            if (message->isPending && !message->isFailed && !message->isReceived) {
                waiting = true;
                break;
            }
        }
    }
    const QString& text = linkDown ? kText : kPhoneText;
    if (_label->text() != text) {
        _label->setText(text);
        setAccessibleName(text);
    }
    setVisible(waiting);
}

} // namespace vx
