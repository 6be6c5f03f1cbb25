#include "ui/master_page.h"

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "platform/interfaces.h"
#include "session/screen_services.h"
#include "ui/accessibility.h"
#include "ui/detail_page.h"
#include "ui/home_screen.h"
#include "ui/initial_conversation_widget.h"
#include "ui/item_roles.h"
#include "ui/routes.h"
#include "ui/session.h"
#include "ui/shortcuts.h"
#include "ui/theme.h"
#include "ui/theme_choice.h"
#include "ui/widgets/conversation_row.h"
#include "ui/widgets/row_activation.h"
#include "util/launch.h"
#include "util/log.h"
#include "util/time_format.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vx {

namespace {
QCoro::Task<> fetchVersion(QPointer<MasterPage> page)
{
    auto* info = platform::get<platform::PackageInfo>(platform::names::packageInfo);
    if (!info) co_return;
    QString version;
    try {
        const platform::PackageInfo::Info package = co_await info->fromPlatform();
        version = package.version;
    } catch (const std::exception& e) {
        log(QStringLiteral("Package information unavailable: ") + QString::fromUtf8(e.what()));
        co_return; // the menu stays empty
    }
    if (!page) co_return;
    QMetaObject::invokeMethod(page, "applyVersion", Qt::QueuedConnection, Q_ARG(QString, version));
}

QToolButton* iconButton(const QString& glyph, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setIcon(QIcon(theme::iconPixmap(glyph, 22, Qt::white)));
    b->setIconSize(QSize(22, 22));
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(theme::style::headerButton());
    return b;
}
} // namespace

ConversationListModel::ConversationListModel(const Session& session, QObject* parent)
    : QAbstractListModel(parent), _session(session)
{
}

void ConversationListModel::setConversations(QList<Conversation*> conversations, QList<MessageMatch> matches, bool more)
{
    beginResetModel();
    _conversations = std::move(conversations);
    _matches = std::move(matches);
    _more = more && !_matches.isEmpty();
    endResetModel();
}

int ConversationListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    const qsizetype section = _matches.isEmpty() ? 0 : 1 + _matches.size() + (_more ? 1 : 0);
    return static_cast<int>(_conversations.size() + section);
}

const MessageMatch* ConversationListModel::matchAt(int row) const
{
    const qsizetype at = row - _conversations.size() - 1;
    return at >= 0 && at < _matches.size() ? &_matches.at(at) : nullptr;
}

Qt::ItemFlags ConversationListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // The header and the note are passed over by the keys and a click.
    if (index.row() < _conversations.size() || matchAt(index.row())) return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::NoItemFlags;
}

QVariant ConversationListModel::matchData(int row, int role) const
{
    const MessageMatch* match = matchAt(row);
    if (!match) {
        if (role == item_role::rowKind) return row == _conversations.size() ? search_row::header : search_row::more;
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return row == _conversations.size()
                       ? QStringLiteral("Messages")
                       : QStringLiteral("More results: only the newest %1 are shown").arg(MessageSearch::kMaxRows);
        return {};
    }
    const auto snippet = [match] { return snippetAround(findableText(*match->message), match->hit); };
    const auto date = [match] { return time_format::timestampToLastSeen(match->message->creationTime); };
    switch (role) {
    case item_role::rowKind:
        return search_row::message;
    case item_role::matchName:
        return match->conversation->name;
    case item_role::matchSnippet:
        return QVariant::fromValue(snippet());
    case item_role::matchDate:
        return date();
    case Qt::DisplayRole:
        return snippet().text;
    case Qt::AccessibleTextRole:
        return match->conversation->name + QStringLiteral(", ") + snippet().text + QStringLiteral(", ") + date();
    default:
        return {};
    }
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (index.row() >= _conversations.size()) return matchData(index.row(), role);
    Conversation* c = _conversations.at(index.row());
    switch (role) {
    case item_role::rowKind:
        return search_row::conversation;
    case item_role::conversation:
        return QVariant::fromValue(static_cast<void*>(c));
    case item_role::selected: {
        const Conversation* selected = _session.selectedConversation();
        return selected && selected->uid == c->uid;
    }
    case Qt::DisplayRole:
        return c->name;
    case Qt::AccessibleTextRole:
        return describeConversation(*c);
    default:
        return {};
    }
}

void ConversationListModel::refresh()
{
    if (!_conversations.isEmpty()) emit dataChanged(index(0), index(static_cast<int>(_conversations.size()) - 1));
}

PeerStatusIndicator::PeerStatusIndicator(LinkStatus& link, QWidget* parent) : QWidget(parent), _link(link)
{
    setObjectName(QStringLiteral("peerStatusIndicator"));
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    _subscription = link.onPeerStatus([this](const int& value) {
        _lastValue = value;
        refresh();
    });
    _lifeCycleSubscription = link.onLifeCycle([this](const LifeCycle&) { refresh(); });
    _phoneSubscription = link.onPhoneChange([this](const bool&) { refresh(); });
    _ageTimer = Timer::periodic(15000, [this] { refresh(); });
    refresh();
}

PeerLinkState PeerStatusIndicator::state() const
{
    if (!_link.relayUp()) return PeerLinkState::relayUnreachable;
    // A probe left unanswered says so too, whatever the last emission was.
    return isAlarmed() || !_link.phoneAnswering() ? PeerLinkState::phoneSilent : PeerLinkState::allWell;
}

void PeerStatusIndicator::refresh()
{
    const PeerLinkState now = state();
    const QString heard = lastHeardText(_link.lastPeerActivity(), nowMs());
    const QString name = peerLinkStateName(now) + QStringLiteral(", ") + heard;
    if (accessibleName() != name) setAccessibleName(name);
    QString why;
    switch (now) {
    case PeerLinkState::relayUnreachable:
        why = QStringLiteral("No connection to the relay: nothing reaches the phone until it is back.");
        break;
    case PeerLinkState::phoneSilent:
        why = QStringLiteral("The relay is reachable, but the phone has not answered. Click to ask again.");
        break;
    case PeerLinkState::allWell:
        why = QStringLiteral("Connected to the relay and the phone answers.");
        break;
    }
    const QString tip = peerLinkStateName(now) + QStringLiteral("\n") + why + QStringLiteral("\n") +
                        heard.at(0).toUpper() + heard.mid(1);
    if (toolTip() != tip) setToolTip(tip);
    update();
}

void PeerStatusIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PeerLinkState now = state();
    const bool alarmed = now != PeerLinkState::allWell;
    const qreal side = alarmed ? 28 : 24;
    const QRectF disc((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(Qt::NoPen);
    QColor fill = theme::argb(0xFF43A047);
    QString glyph = QStringLiteral("cloud_done");
    if (now == PeerLinkState::phoneSilent) {
        fill = theme::argb(0xFFE53935);
        glyph = QStringLiteral("cloud_off");
    } else if (now == PeerLinkState::relayUnreachable) {
        fill = theme::argb(0xFFF57C00);
        glyph = QStringLiteral("link_off");
    }
    p.setBrush(fill);
    p.drawEllipse(disc);
    p.setFont(theme::iconFont(alarmed ? 18 : 16));
    p.setPen(Qt::white);
    p.drawText(disc, Qt::AlignCenter, glyph);
}

void PeerStatusIndicator::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

void PeerStatusIndicator::keyPressEvent(QKeyEvent* event)
{
    // Space or Enter does what a click does.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

UnsealedIndicator::UnsealedIndicator(LinkStatus& link, QWidget* parent) : QWidget(parent), _link(link)
{
    setObjectName(QStringLiteral("unsealedIndicator"));
    setAccessibleName(QStringLiteral("Not end-to-end encrypted"));
    setToolTip(QStringLiteral("The phone paired without a device certificate: messages between it and this computer "
                              "are not end-to-end encrypted, only protected on their way to and from the relay."));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(24);
    setStyleSheet(theme::style::noticeBadge());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 10, 2);
    row->setSpacing(4);
    auto* icon = theme::textLabel(QString(), this);
    icon->setPixmap(theme::iconPixmap(QStringLiteral("lock_open"), 16, theme::kNotice));
    auto* text = theme::textLabel(QStringLiteral("Not encrypted"), this);
    QFont f = text->font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    text->setFont(f);
    text->setStyleSheet(theme::style::noticeText());
    row->addWidget(icon);
    row->addWidget(text);
    _subscription = _link.onLifeCycle([this](const LifeCycle&) { refresh(); });
    refresh();
}

void UnsealedIndicator::refresh()
{
    setVisible(_link.hasRelay() && !_link.sealed());
}

MasterPage::MasterPage(Session& session, QWidget* parent)
    : QWidget(parent), _session(session), _model(new ConversationListModel(session, this))
{
    setObjectName(QStringLiteral("MasterPage"));
    setAutoFillBackground(true);
    theme::setRoleColor(this, QPalette::Window, theme::kRowPlain);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    _connectionBanner = new ConnectionBanner(_session.link(), this);
    layout->addWidget(_connectionBanner);
    _banner = buildBanner();
    layout->addWidget(_banner);

    _search = new QLineEdit(this);
    layout->addWidget(theme::searchBox(_search, QStringLiteral("Search"), this));
    _search->setAccessibleName(QStringLiteral("Search conversations"));
    connect(_search, &QLineEdit::textChanged, this, &MasterPage::onSearchChanged);
    _search->installEventFilter(this);
    layout->addWidget(theme::divider(this));

    _list = new QListView(this);
    _list->setObjectName(QStringLiteral("conversationList"));
    _list->setAccessibleName(QStringLiteral("Conversations"));
    _list->setModel(_model);
    _list->setItemDelegate(
        new SearchRowDelegate(new ConversationRowDelegate(_list, &_session.pictures(), &_session.textScale()), _list));
    theme::styleRowList(_list);
    layout->addWidget(_list, 1);
    openRowOnClickOrEnter(_list, [this](int at) { openConversation(at); });
    connect(&_session, &Session::selectionChanged, this, [this] { _model->refresh(); });
    // A draft shows on its row as it is typed; the list and its search stay as they are.
    _draftSubscription = _session.conversations().draftStream().listen([this](const int&) { _model->refresh(); });

    _model->setConversations(_session.conversations().all());
    getAppVersion();
}

QWidget* MasterPage::buildHeader()
{
    auto* header = theme::pageHeader(this);
    header->setObjectName(QStringLiteral("masterHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(0);
    auto* title = theme::textLabel(QStringLiteral("Vantyx"), header);
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    row->addWidget(title);
    row->addSpacing(8);
    _peer = new PeerStatusIndicator(_session.link(), header);
    row->addWidget(_peer);
    row->addSpacing(8);
    _unsealed = new UnsealedIndicator(_session.link(), header);
    row->addWidget(_unsealed, 0, Qt::AlignVCenter);
    connect(_peer, &PeerStatusIndicator::tapped, this, [this] {
        log(QStringLiteral("checkPeerConnectionStatus"));
        _session.link().checkPeer();
    });
    row->addStretch(1);

    auto* newChat = iconButton(QStringLiteral("chat"), QStringLiteral("New chat"), header);
    newChat->setObjectName(QStringLiteral("newChat"));
    connect(newChat, &QToolButton::clicked, this, [this] {
        if (auto* nav = _session.navigator())
            nav->pushNamed(QStringLiteral("/ContactPage"), 0, HomeScreen::kColumnWidth);
    });
    row->addWidget(newChat);

    _menuButton = iconButton(QStringLiteral("more_vert"), QStringLiteral("Menu"), header);
    _menuButton->setObjectName(QStringLiteral("menu"));
    _menu = new QMenu(_menuButton);
    _menu->setStyleSheet(theme::style::headerMenu());
    _menuButton->setMenu(_menu);
    _menuButton->setPopupMode(QToolButton::InstantPopup);
    connect(_menu, &QMenu::triggered, this, [this](QAction* action) { choiceAction(action->data().toString()); });
    row->addWidget(_menuButton);
    return header;
}

QWidget* MasterPage::buildBanner()
{
    auto* banner = new QWidget(this);
    banner->setObjectName(QStringLiteral("updateBanner"));
    banner->setFixedHeight(60);
    banner->setAutoFillBackground(true);
    banner->setCursor(Qt::PointingHandCursor);
    banner->setFocusPolicy(Qt::TabFocus);
    banner->setAccessibleName(QStringLiteral("New update available. Click to download Vantyx"));
    QPalette bp = banner->palette();
    bp.setColor(QPalette::Window, theme::argb(0xFF1E88E5));
    bp.setColor(QPalette::WindowText, Qt::white);
    banner->setPalette(bp);
    auto* column = new QVBoxLayout(banner);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(2);
    auto* head = theme::textLabel(QStringLiteral("New update available"), banner);
    QFont hf = head->font();
    hf.setPixelSize(15);
    hf.setWeight(QFont::DemiBold);
    head->setFont(hf);
    auto* sub = theme::textLabel(QStringLiteral("Click to download Vantyx"), banner);
    column->addWidget(head);
    column->addWidget(sub);
    banner->installEventFilter(this);
    banner->setVisible(_session.link().updateAvailable());
    return banner;
}

void MasterPage::getAppVersion()
{
    fetchVersion(this);
}

void MasterPage::applyVersion(const QString& version)
{
    _versionLabel = QStringLiteral("v") + version;
    // The menu gains its items after the next frame.
    QTimer::singleShot(0, this, [this] {
        _menuEntries << _versionLabel << QStringLiteral("Logout");
        rebuildMenu();
    });
}

void MasterPage::rebuildMenu()
{
    _menu->clear();
    for (const QString& entry : _menuEntries) {
        QAction* action = _menu->addAction(entry);
        action->setData(entry);
    }
    // Beside the entries of the phone's session, the program's own: its look and its keys.
    _menu->addSeparator();
    addThemeMenu(_menu, _session.themeChoice())->setStyleSheet(theme::style::headerMenu());
    QAction* keys = _menu->addAction(QStringLiteral("Keyboard shortcuts"));
    keys->setData(keys->text());
}

bool MasterPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        // Down from the field into the rows it found.
        for (int row = 0; row < _model->rowCount(); ++row) {
            if (_model->flags(_model->index(row)) & Qt::ItemIsEnabled) {
                _list->setFocus(Qt::TabFocusReason);
                _list->setCurrentIndex(_model->index(row));
                return true;
            }
        }
    }
    if (watched == _banner && event->type() == QEvent::MouseButtonRelease) {
        openDownloadPage();
        return true;
    }
    if (watched == _banner && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            openDownloadPage();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MasterPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_started) return;
    _started = true;
    QTimer::singleShot(0, this, [this] {
        if (auto* nav = _session.navigator(); nav && !nav->canPop())
            nav->push(new InitialConversationWidget(), HomeScreen::kColumnWidth);
        _listSubscription = _session.conversations().convListStream().listen([this](const int&) { onListChanged(); });
    });
}

void MasterPage::onListChanged()
{
    // A change shows the whole list again, even while the search field holds text.
    _messageSearch.reset();
    _list->setUniformItemSizes(true);
    _model->setConversations(_session.conversations().all());
    _banner->setVisible(_session.link().updateAvailable());
}

void MasterPage::onSearchChanged(const QString& text)
{
    if (text.trimmed().isEmpty()) {
        // What was gathered stays for the next query while nothing changed.
        _messageSearch.search({}, QString());
        _list->setUniformItemSizes(true);
        _model->setConversations(_session.conversations().all());
        return;
    }
    QList<MessageMatch> matches = _messageSearch.search(_session.conversations().all(), text);
    // The message rows are lower than the conversations'.
    _list->setUniformItemSizes(matches.isEmpty());
    _model->setConversations(_session.conversations().findConversation(text), std::move(matches),
                             _messageSearch.more());
}

void MasterPage::openConversation(int index)
{
    const auto& shown = _model->conversations();
    if (const MessageMatch* match = _model->matchAt(index)) {
        openMatch(*match);
        return;
    }
    if (index < 0 || index >= shown.size()) return;
    _session.openConversation(shown.at(index));
}

void MasterPage::openMatch(const MessageMatch& match)
{
    // Copied: the list may change under the opening.
    const std::shared_ptr<Message> message = match.message;
    _session.openConversation(match.conversation);
    auto* nav = _session.navigator();
    auto* screen = nav ? qobject_cast<ConversationScreen*>(nav->topPage()) : nullptr;
    if (!screen || screen->conversation() != match.conversation) return;
    QPointer<DetailPage> page = screen->page();
    // Once the page has laid out its first items.
    QTimer::singleShot(0, page, [page, message] {
        if (page) page->moveToMessage(message);
    });
}

void MasterPage::choiceAction(const QString& text)
{
    if (text == QLatin1String("Logout")) logout();
    if (text == QLatin1String("Keyboard shortcuts")) showShortcutsDialog(this);
}

void MasterPage::logout()
{
    // The list and the search let go of the conversations before the registry frees them.
    _messageSearch.reset();
    _model->setConversations({});
    _session.logout();
}

} // namespace vx
