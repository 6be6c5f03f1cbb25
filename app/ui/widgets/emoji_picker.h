#pragma once

#include "util/emoji_catalog.h"

#include <QAbstractListModel>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QTabBar;

namespace vx {

// The emoji shown in the picker's grid.
class EmojiListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { HasTonesRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    void setEmojis(QList<Emoji> emojis);
    const Emoji& at(int row) const { return _emojis.at(row); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<Emoji> _emojis;
};

// The emoji panel of the composer: a search field, one tab per group (with
// "Recently used" first once something was chosen), and the grid. A click or
// Enter chooses the emoji as it is; an emoji that comes in skin tones (a small
// corner mark) offers them on a right click, the Menu key or Shift+F10.
// The catalog is read when the picker is first shown.
class EmojiPicker : public QWidget {
    Q_OBJECT
public:
    explicit EmojiPicker(EmojiCatalog& catalog, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return _search; }
    QTabBar* tabs() const { return _tabs; }
    QListView* grid() const { return _grid; }
    EmojiListModel* model() const { return _model; }
    // The skin-tone menu while it is open.
    QMenu* toneMenu() const { return _toneMenu; }
    // The name of the group or search shown ("Recently used", "Smileys & Emotion", "Search").
    QString shownName() const;

signals:
    void chosen(const QString& emoji);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureLoaded();
    void rebuildTabs();
    void showTab(int index);
    void showSearch(const QString& query);
    void choose(const QString& text);
    void offerTones(const QModelIndex& index, const QPoint& globalPos);

    EmojiCatalog& _catalog;
    bool _loaded = false;
    bool _hasRecentTab = false;
    QLineEdit* _search = nullptr;
    QTabBar* _tabs = nullptr;
    QListView* _grid = nullptr;
    QLabel* _empty = nullptr;
    EmojiListModel* _model = nullptr;
    QMenu* _toneMenu = nullptr;
};

} // namespace vx
