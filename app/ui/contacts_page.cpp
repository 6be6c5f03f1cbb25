/*
 * Draws the page where a contact is picked to start a chat, and opens the conversation for the
 * chosen row. Typing in the search field switches the model between the live roster and a list of
 * matches; the delegate paints whichever is current from the model's roles. A click or Enter hands
 * back a row number, which is looked up in the same list the model is showing. The model refers to
 * the session's contact directory and copies nothing from it while no search is active, so the
 * session must outlive the page.
 */
#include "ui/contacts_page.h"

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "session/screen_services.h"
#include "ui/detail_page.h"
#include "ui/home_screen.h"
#include "ui/item_roles.h"
#include "ui/plain_text.h"
#include "ui/routes.h"
#include "ui/session.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/row_activation.h"
#include "util/network_image_ssl.h"
#include "util/vx_color_generator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace vx {

ContactListModel::ContactListModel(const ContactDirectory& contacts, QObject* parent)
    : QAbstractListModel(parent), _contacts(contacts)
{
}

const QList<Contact>& ContactListModel::shown() const
{
    // An unset filter means the roster; a set but empty one is a search without matches and shows
    // no rows, so the two must not be merged.
    return _filtered ? *_filtered : _contacts.roster();
}

void ContactListModel::showRoster()
{
    beginResetModel();
    _filtered.reset();
    endResetModel();
}

void ContactListModel::showFiltered(QList<Contact> contacts)
{
    beginResetModel();
    _filtered = std::move(contacts);
    endResetModel();
}

// Nothing stored changes here: the reset makes the view ask again for the row count and data,
// which picks up a roster that has changed. An active filter keeps its last result, since the
// search isn't run again.
void ContactListModel::redraw()
{
    beginResetModel();
    endResetModel();
}

// Returned by value, so the caller's list stays the same even if the roster or the filter changes
// while it is in use.
QList<Contact> ContactListModel::shownContacts() const
{
    return shown();
}

int ContactListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, and only the invalid root index has a count.
    if (parent.isValid()) return 0;
    return static_cast<int>(shown().size());
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const
{
    const QList<Contact>& list = shown();
    // The roster is read live, so an index made earlier may point past its present end.
    if (!index.isValid() || index.row() >= list.size()) return {};
    const Contact& c = list.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return c.name;
    case item_role::contactNumber:
        return QString::number(c.vxPin);
    case item_role::contactPicture:
        return c.profileUrl;
    default:
        return {};
    }
}

namespace {
constexpr int kContactNamePx = 14;
constexpr int kContactNumberPx = 12;
constexpr int kContactLineGap = 4;

QFont contactNameFont(const QFont& base, double factor)
{
    QFont f = base;
    f.setPixelSize(TextScale::scaled(kContactNamePx, factor));
    f.setWeight(QFont::Medium);
    return f;
}

QFont contactNumberFont(const QFont& base, double factor)
{
    QFont f = base;
    f.setPixelSize(TextScale::scaled(kContactNumberPx, factor));
    f.setWeight(QFont::Normal);
    return f;
}

// The heights of the name's and the number's lines.
std::pair<int, int> contactLines(const QFont& base, double factor)
{
    // The floors of 20 and 16 pixels keep the row from shrinking below its normal layout when the
    // font's own lines are lower.
    return {std::max(20, QFontMetrics(contactNameFont(base, factor)).height()),
            std::max(16, QFontMetrics(contactNumberFont(base, factor)).height())};
}
} // namespace

ContactRowDelegate::ContactRowDelegate(QObject* parent, NetworkImageSSL* pictures, const TextScale* scale)
    : QStyledItemDelegate(parent), _pictures(pictures), _scale(scale)
{
    // Pictures arrive after the first paint, so the parent should be the widget that shows the
    // rows, as the page's list is.
    if (_pictures) ContactIcon::repaintOnPictures(*_pictures, qobject_cast<QWidget*>(parent));
    // Every row takes the new height: the view lays its items out again.
    if (scale) connect(scale, &TextScale::changed, this, [this] { emit sizeHintChanged(QModelIndex()); });
}

double ContactRowDelegate::factor() const
{
    return _scale ? _scale->factor() : 1.0;
}

int ContactRowDelegate::height(double factor)
{
    const auto [name, number] = contactLines(QFont(), factor);
    // With the lowest line heights this is 12 + 20 + 4 + 16 + 12 = 64, exactly kHeight; lines of
    // 30 and 24 give 82.
    return std::max(kHeight, 12 + name + kContactLineGap + number + 12);
}

void ContactRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString number = index.data(item_role::contactNumber).toString();
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->fillRect(r, (option.state & QStyle::State_MouseOver) ? theme::kRowHover : theme::kRowPlain);
    // Centred vertically: in a row 64 high the 40 pixel avatar starts 12 below the top.
    const QRectF avatar(r.left() + 12, r.top() + (r.height() - 40) / 2.0, 40, 40);
    const QPixmap picture =
        _pictures ? _pictures->picture(index.data(item_role::contactPicture).toString()) : QPixmap();
    ContactIcon::paintAvatar(*p, avatar, ContactIcon::initials(name, false), VXColorGenerator::getColor(name.left(1)),
                             0, picture);
    // Text starts 12 + 40 + 12 = 64 from the row's left edge, the same inset the divider uses
    // below; change them together.
    const qreal x = avatar.right() + 12;
    const qreal width = r.right() - 12 - x;
    const double f = factor();
    // Measured from the default font, as in height(), so the text block fits the row height given
    // by sizeHint().
    const auto [nameHeight, numberHeight] = contactLines(QFont(), f);
    const qreal top = r.top() + (r.height() - (nameHeight + kContactLineGap + numberHeight)) / 2.0;
    const QFont nameFont = contactNameFont(QFont(), f);
    p->setFont(nameFont);
    p->setPen(theme::kPrimaryText);
    p->drawText(QRectF(x, top, width, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetricsF(nameFont).elidedText(ui::oneLine(name), Qt::ElideRight, width));
    const QFont numberFont = contactNumberFont(QFont(), f);
    p->setFont(numberFont);
    p->setPen(theme::kGrey);
    p->drawText(QRectF(x, top + nameHeight + kContactLineGap, width, numberHeight), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetricsF(numberFont).elidedText(number, Qt::ElideRight, width));
    // QRect::bottom() is the last pixel line inside the row, so the divider isn't covered by the
    // next row.
    p->fillRect(QRect(r.left() + 64, r.bottom(), r.width() - 64, 1), theme::kDivider);
    p->restore();
}

QSize ContactRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {350, height(factor())};
}

ContactPage::ContactPage(Session& session, QWidget* parent)
    : QWidget(parent), _session(session), _model(new ContactListModel(session.contacts(), this)),
      _search(new QLineEdit(this)), _list(new QListView(this))
{
    setObjectName(QStringLiteral("ContactPage"));
    setAutoFillBackground(true);
    theme::setRoleColor(this, QPalette::Window, theme::kRowPlain);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = theme::pageHeader(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 0, 16, 0);
    auto* back = new QToolButton(header);
    back->setObjectName(QStringLiteral("back"));
    back->setIcon(QIcon(theme::iconPixmap(QStringLiteral("arrow_back"), 22, Qt::white)));
    back->setIconSize(QSize(22, 22));
    back->setAutoRaise(true);
    back->setToolTip(QStringLiteral("Back"));
    back->setStyleSheet(theme::style::backButton());
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* nav = _session.navigator()) nav->pop();
    });
    row->addWidget(back);
    auto* title = theme::textLabel(QStringLiteral("New Chat"), header);
    QFont tf = title->font();
    tf.setPixelSize(18);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    row->addWidget(title, 1);
    layout->addWidget(header);

    layout->addWidget(theme::searchBox(_search, QStringLiteral("Search contact"), this));
    connect(_search, &QLineEdit::textChanged, this, &ContactPage::onSearchChanged);
    layout->addWidget(theme::divider(this));

    _list->setObjectName(QStringLiteral("contactList"));
    _list->setAccessibleName(QStringLiteral("Contacts"));
    _list->setModel(_model);
    _list->setItemDelegate(new ContactRowDelegate(_list, &_session.pictures(), &_session.textScale()));
    theme::styleRowList(_list);
    layout->addWidget(_list, 1);
    openRowOnClickOrEnter(_list, [this](int at) { openConversation(at); });

    // Any event on this stream redraws the rows, whatever its value.
    _listSubscription = _session.conversations().convListStream().listen([this](const int&) { _model->redraw(); });
    setFocusProxy(_search);
}

void ContactPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _search->setFocus();
    // Asks again once control is back in the event loop, in case something later in the showing
    // takes the focus. With the field as context, the call is dropped if the field is destroyed
    // first.
    QTimer::singleShot(0, _search, [this] { _search->setFocus(); });
}

void ContactPage::onSearchChanged(const QString& text)
{
    // Blanks alone count as no search; any other text reaches find() untrimmed.
    if (text.trimmed().isEmpty())
        _model->showRoster();
    else
        _model->showFiltered(_session.contacts().find(text));
}

void ContactPage::openConversation(int index)
{
    // This copy keeps the reference to the contact valid through the calls below.
    const QList<Contact> shown = _model->shownContacts();
    if (index < 0 || index >= shown.size()) return;
    const Contact& c = shown.at(index);
    // A contact without a picture address passes no value rather than an empty string.
    _session.openConversation(_session.conversations().findOrCreateContactBy(
        c.vxPin, c.name, c.profileUrl.isEmpty() ? std::nullopt : std::optional<QString>(c.profileUrl)));
}

} // namespace vx
