/*
 * Fills one grid of emoji from a catalog, either by tab or by search, and reports the one picked.
 * Tab changes, search text and opening the picker end in showTab or showSearch, which load the
 * shared list model; clicks, Enter and the skin tone menu end in choose, which notes the use and
 * emits chosen. The groups are read at the first showing, and the tab of recent emoji comes and
 * goes with the catalog, moving the other tabs by one while it is there.
 */
#include "ui/widgets/emoji_picker.h"

#include "ui/theme.h"
#include "ui/widgets/bubbles/message_bubbles.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QVBoxLayout>

namespace vx {

namespace {

constexpr int kCell = 40;

QString recentName()
{
    return QStringLiteral("Recently used");
}

// One emoji centred in its cell; a small corner mark tells that it comes in
// skin tones.
class EmojiDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Leaves a gap of 2 on each side. For a cell from 0 to 40 the frame ends at (38, 38), and
        // the corner mark spans (38, 38), (32, 38) and (38, 32).
        const QRectF cell = QRectF(option.rect).adjusted(2, 2, -2, -2);
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
            p->setPen(Qt::NoPen);
            p->setBrush(option.state & QStyle::State_Selected ? theme::kEmojiCellSelected : theme::kEmojiCell);
            p->drawRoundedRect(cell, 6, 6);
        }
        p->setFont(emojiFont(24));
        p->setPen(theme::kPrimaryText);
        p->drawText(option.rect, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
        if (index.data(EmojiListModel::HasTonesRole).toBool()) {
            QPolygonF mark;
            mark << cell.bottomRight() << cell.bottomRight() - QPointF(6, 0) << cell.bottomRight() - QPointF(0, 6);
            p->setPen(Qt::NoPen);
            p->setBrush(theme::kEmojiMark);
            p->drawPolygon(mark);
        }
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {kCell, kCell}; }
};

} // namespace

// The reset also clears the view's current cell, which is why showTab and showSearch set it again
// afterwards.
void EmojiListModel::setEmojis(QList<Emoji> emojis)
{
    beginResetModel();
    _emojis = std::move(emojis);
    endResetModel();
}

int EmojiListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_emojis.size());
}

QVariant EmojiListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _emojis.size()) return {};
    const Emoji& e = _emojis.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return e.text;
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return e.tones.isEmpty() ? e.name : e.name + QStringLiteral(" (skin tones: right click)");
    case HasTonesRole:
        return !e.tones.isEmpty();
    default:
        return {};
    }
}

EmojiPicker::EmojiPicker(EmojiCatalog& catalog, QWidget* parent) : QWidget(parent), _catalog(catalog)
{
    setObjectName(QStringLiteral("emojiPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("emojiSearch"));
    _search->setPlaceholderText(tr("Search emoji"));
    _search->setAccessibleName(tr("Search emoji"));
    _search->setClearButtonEnabled(true);
    _search->setFixedWidth(150);
    _search->installEventFilter(this);
    _tabs = new QTabBar(this);
    _tabs->setObjectName(QStringLiteral("emojiGroups"));
    _tabs->setFont(emojiFont(18));
    // Ten tabs (recently used and the nine groups) fit beside the search field.
    _tabs->setStyleSheet(theme::style::emojiTabs());
    _tabs->setDrawBase(false);
    _tabs->setExpanding(false);
    _tabs->setUsesScrollButtons(true);
    _tabs->setFocusPolicy(Qt::TabFocus);
    top->addWidget(_search);
    top->addWidget(_tabs, 1);
    column->addLayout(top);

    _model = new EmojiListModel(this);
    _grid = new QListView(this);
    _grid->setObjectName(QStringLiteral("emojiGrid"));
    _grid->setModel(_model);
    _grid->setItemDelegate(new EmojiDelegate(_grid));
    _grid->setViewMode(QListView::IconMode);
    _grid->setFlow(QListView::LeftToRight);
    _grid->setWrapping(true);
    _grid->setResizeMode(QListView::Adjust);
    _grid->setMovement(QListView::Static);
    _grid->setUniformItemSizes(true);
    _grid->setGridSize(QSize(kCell, kCell));
    _grid->setMouseTracking(true);
    _grid->setFrameShape(QFrame::NoFrame);
    _grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _grid->setSelectionMode(QAbstractItemView::SingleSelection);
    _grid->setAccessibleName(tr("Emoji"));
    _grid->installEventFilter(this);
    // Mouse context menu events arrive at the viewport, keys at the grid itself, so both are
    // watched.
    _grid->viewport()->installEventFilter(this);
    column->addWidget(_grid, 1);
    _empty = theme::textLabel(tr("No emoji found"), this);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->hide();
    column->addWidget(_empty, 1);

    // A tab click during a search ends the search. The tab bar already has its new index then, so
    // the textChanged handler shows the right tab.
    connect(_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (!_search->text().isEmpty())
            _search->clear(); // clearing shows the tab
        else
            showTab(index);
    });
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.trimmed().isEmpty())
            showTab(_tabs->currentIndex());
        else
            showSearch(text);
    });
    connect(_grid, &QListView::clicked, this,
            [this](const QModelIndex& index) { choose(_model->at(index.row()).text); });
}

void EmojiPicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ensureLoaded();
    // What was used lately comes first each time the picker opens.
    rebuildTabs();
    if (_hasRecentTab && _search->text().isEmpty()) {
        // setCurrentIndex emits nothing when the index is unchanged, so tab 0 is then reloaded
        // directly; otherwise emoji used since the last opening would be missing.
        if (_tabs->currentIndex() == 0)
            showTab(0);
        else
            _tabs->setCurrentIndex(0);
    }
    _search->setFocus();
}

void EmojiPicker::ensureLoaded()
{
    if (_loaded) return;
    _loaded = true;
    // The first addTab makes that tab current and would emit currentChanged in the middle of
    // loading; showTab(0) fills the grid once at the end instead.
    const QSignalBlocker block(_tabs);
    for (const EmojiGroup& g : _catalog.groups()) {
        const int i = _tabs->addTab(g.icon);
        _tabs->setTabToolTip(i, g.name);
        _tabs->setAccessibleTabName(i, g.name);
    }
    showTab(0);
}

void EmojiPicker::rebuildTabs()
{
    const bool wantRecent = !_catalog.recent().isEmpty();
    if (wantRecent == _hasRecentTab) return;
    // Signals stay blocked until _hasRecentTab matches the tab bar. A handler run in between would
    // take tab 1 for the second group when it is the first.
    const QSignalBlocker block(_tabs);
    if (wantRecent) {
        _tabs->insertTab(0, QStringLiteral("🕘"));
        _tabs->setTabToolTip(0, recentName());
        _tabs->setAccessibleTabName(0, recentName());
    } else {
        _tabs->removeTab(0);
    }
    _hasRecentTab = wantRecent;
}

// The tool tip doubles as the tab's name, so new tabs need one.
QString EmojiPicker::shownName() const
{
    if (!_search->text().trimmed().isEmpty()) return QStringLiteral("Search");
    return _tabs->tabToolTip(_tabs->currentIndex());
}

void EmojiPicker::showTab(int index)
{
    // An empty tab bar has the index -1.
    if (index < 0) return;
    if (_hasRecentTab && index == 0) {
        _model->setEmojis(_catalog.recent());
    } else {
        // With the recent tab in front, tab 3 is group 2; without it, tab 3 is group 3. An index
        // past the last group gives an empty grid.
        const int group = index - (_hasRecentTab ? 1 : 0);
        const auto& groups = _catalog.groups();
        _model->setEmojis(group < groups.size() ? groups.at(group).emojis : QList<Emoji>());
    }
    _grid->scrollToTop();
    // Undoes what a search without matches has hidden.
    _grid->setVisible(true);
    _empty->setVisible(false);
    // A current cell lets Enter and the menu key work as soon as the grid has the focus.
    if (_model->rowCount() > 0) _grid->setCurrentIndex(_model->index(0));
}

void EmojiPicker::showSearch(const QString& query)
{
    _model->setEmojis(_catalog.search(query));
    _grid->scrollToTop();
    const bool any = _model->rowCount() > 0;
    _grid->setVisible(any);
    _empty->setVisible(!any);
    if (any) _grid->setCurrentIndex(_model->index(0));
}

// The grid is not reloaded here, so the cells stay in place while several emoji are picked; the
// new recent list shows the next time its tab is loaded.
void EmojiPicker::choose(const QString& text)
{
    _catalog.noteUsed(text);
    emit chosen(text);
}

void EmojiPicker::offerTones(const QModelIndex& index, const QPoint& globalPos)
{
    if (!index.isValid()) return;
    // A copy, because exec below runs its own event loop in which the model can be refilled.
    const Emoji e = _model->at(index.row());
    if (e.tones.isEmpty()) return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("emojiTones"));
    menu.setFont(emojiFont(22));
    QAction* plain = menu.addAction(e.text);
    plain->setToolTip(e.name);
    plain->setData(e.text);
    // toneNames runs parallel to tones and must be at least as long. Each action carries its emoji
    // as data, so the choice doesn't depend on the action's label.
    for (qsizetype t = 0; t < e.tones.size(); ++t) {
        QAction* a = menu.addAction(e.tones.at(t));
        a->setToolTip(e.toneNames.at(t));
        a->setData(e.tones.at(t));
    }
    menu.setToolTipsVisible(true);
    // Points at a menu on the stack, so it holds only while exec runs and is cleared right after.
    // exec returns null when the menu is dismissed.
    _toneMenu = &menu;
    QAction* picked = menu.exec(globalPos);
    _toneMenu = nullptr;
    if (picked) choose(picked->data().toString());
}

bool EmojiPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu && (watched == _grid || watched == _grid->viewport())) {
        // A right click offers the tones of the emoji under the pointer; the
        // Menu key those of the emoji the keyboard stands on.
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // The event may come from the grid or its viewport, whose coordinates may differ, so the
        // global position is mapped to the viewport.
        const QModelIndex index = menuEvent->reason() == QContextMenuEvent::Mouse
                                      ? _grid->indexAt(_grid->viewport()->mapFromGlobal(menuEvent->globalPos()))
                                      : _grid->currentIndex();
        if (index.isValid()) {
            const QRect cell = _grid->visualRect(index);
            offerTones(index, menuEvent->reason() == QContextMenuEvent::Mouse
                                  ? menuEvent->globalPos()
                                  : _grid->viewport()->mapToGlobal(cell.bottomLeft()));
        }
        // Also for a click between cells, so the event goes no further.
        return true;
    }
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // A search without matches hides the grid, and the focus then stays in the search field.
    if (watched == _search && key->key() == Qt::Key_Down && _grid->isVisible()) {
        _grid->setFocus();
        return true;
    }
    if (watched == _search && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && _model->rowCount() > 0) {
        choose(_model->at(0).text); // Enter in the search chooses the first match
        return true;
    }
    // Keys not handled here, such as the arrows, go on to the list view.
    if (watched == _grid) {
        const QModelIndex current = _grid->currentIndex();
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && current.isValid()) {
            choose(_model->at(current.row()).text);
            return true;
        }
        const bool menuKey =
            key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier));
        if (menuKey && current.isValid()) {
            offerTones(current, _grid->viewport()->mapToGlobal(_grid->visualRect(current).bottomLeft()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vx
