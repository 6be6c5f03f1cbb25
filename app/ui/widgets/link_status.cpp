/*
 * Turns the state of the link to the relay and the phone into short texts and two one-line bands.
 * Each band builds its contents, subscribes to the link in its constructor and then calls
 * refresh(), which works out visibility afresh from the current state and ignores what the event
 * carried. The waiting note also listens to its conversation, because its visibility depends on
 * the pending messages as well.
 */
#include "ui/widgets/link_status.h"

#include "models/conversation.h"
#include "session/screen_services.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vx {

namespace {

// A session without a relay never counts as down, so neither band appears for it.
bool sessionLinkDown(const LinkStatus& link)
{
    return link.hasRelay() && !link.relayUp();
}

// A one-line band with an icon and a wrapped text; returns the text's label.
QLabel* buildBand(QWidget* band, const QString& glyph, const QString& text)
{
    band->setAttribute(Qt::WA_StyledBackground);
    band->setAutoFillBackground(true);
    theme::setRoleColor(band, QPalette::Window, theme::kBannerBackground);
    theme::setRoleColor(band, QPalette::WindowText, theme::kBannerText);
    band->setAccessibleName(text);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(8);
    auto* icon = theme::textLabel(QString(), band);
    theme::follow(icon, [icon, glyph] { icon->setPixmap(theme::iconPixmap(glyph, 16, theme::kBannerIcon)); });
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

// A lastMs later than nowMs counts as zero minutes and reads "just now". Divisions round down and
// hours run up to 48, so 2879 minutes give "47 h ago" and 2880 give "2 days ago"; "1 days ago"
// cannot occur.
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

ConnectionBanner::ConnectionBanner(LinkStatus& link, QWidget* parent) : QWidget(parent), _link(link)
{
    setObjectName(QStringLiteral("connectionBanner"));
    buildBand(this, QStringLiteral("sync"), kText);
    _subscription = link.onLifeCycle([this](const LifeCycle&) { refresh(); });
    refresh();
}

void ConnectionBanner::refresh()
{
    setVisible(sessionLinkDown(_link));
}

WaitingForLinkNote::WaitingForLinkNote(Conversation& conversation, LinkStatus& link, QWidget* parent)
    : QWidget(parent), _conversation(conversation), _link(link)
{
    setObjectName(QStringLiteral("waitingForLinkNote"));
    _label = buildBand(this, QStringLiteral("schedule"), kText);
    _label->setTextFormat(Qt::PlainText);
    _lifeCycleSubscription = link.onLifeCycle([this](const LifeCycle&) { refresh(); });
    _phoneSubscription = link.onPhoneChange([this](const bool&) { refresh(); });
    _conversationSubscription = conversation.stream().listen([this](const int&) { refresh(); });
    refresh();
}

// The two causes exclude each other: the phone counts as silent only while the relay is up.
// Messages are scanned only under one of them, and a single waiting message is enough to show the
// note.
void WaitingForLinkNote::refresh()
{
    bool waiting = false;
    const bool linkDown = sessionLinkDown(_link);
    const bool phoneSilent = _link.hasRelay() && !linkDown && !_link.phoneAnswering();
    if (linkDown || phoneSilent) {
        for (const auto& message : _conversation.messages) {
            // A failed message waits for the user's retry, not for the link.
            if (message->isPending && !message->isFailed && !message->isReceived) {
                waiting = true;
                break;
            }
        }
    }
    // With the link up and the phone answering this picks kPhoneText too, which stays unseen
    // because waiting is false then.
    const QString& text = linkDown ? kText : kPhoneText;
    if (_label->text() != text) {
        _label->setText(text);
        setAccessibleName(text);
    }
    setVisible(waiting);
}

} // namespace vx
