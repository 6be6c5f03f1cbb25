#pragma once

#include "ui/find/home_search.h"
#include "ui/widgets/link_status.h"
#include "util/broadcast_channel.h"
#include "util/time_source.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QListView;
class QToolButton;
class QMenu;

namespace vx {

class Conversation;
class LinkStatus;
class Session;

// The conversations drawn by the main page, in the order given; during a
// search, under them a "Messages" header and a row per message that matched.
class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ConversationListModel(const Session& session, QObject* parent = nullptr);
    void setConversations(QList<Conversation*> conversations, QList<MessageMatch> matches = {}, bool more = false);
    const QList<Conversation*>& conversations() const { return _conversations; }
    const QList<MessageMatch>& matches() const { return _matches; }
    // The match on that row, or null.
    const MessageMatch* matchAt(int row) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Repaints every row (selection or contents changed, same list).
    void refresh();

private:
    const Session& _session;
    QVariant matchData(int row, int role) const;

    QList<Conversation*> _conversations;
    QList<MessageMatch> _matches;
    bool _more = false;
};

// The peer-status indicator: green while all is well, red while the phone is
// being probed, orange while the relay itself is out of reach. Its tooltip
// and accessible name say which, and when the phone was last heard from.
class PeerStatusIndicator : public QWidget {
    Q_OBJECT
public:
    explicit PeerStatusIndicator(LinkStatus& link, QWidget* parent = nullptr);
    bool isAlarmed() const { return _lastValue == 0; }
    PeerLinkState state() const;
    // Reads the state again and renews the texts.
    void refresh();

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    LinkStatus& _link;
    int _lastValue = -1;
    Subscription _subscription;
    Subscription _lifeCycleSubscription;
    Subscription _phoneSubscription;
    Timer _ageTimer; // the relative time in the texts moves on
};

// Shown in the header while the pairing runs unsealed (the phone paired
// without a device certificate, so packets travel without the box): a warning
// a user can see and a screen reader names.
class UnsealedIndicator : public QWidget {
    Q_OBJECT
public:
    explicit UnsealedIndicator(LinkStatus& link, QWidget* parent = nullptr);
    // Shown exactly while the current pairing has no box key.
    void refresh();

private:
    LinkStatus& _link;
    Subscription _subscription;
};

// The conversation list beside the conversation pane: header, update banner,
// search and the list.
class MasterPage : public QWidget {
    Q_OBJECT
public:
    explicit MasterPage(Session& session, QWidget* parent = nullptr);

    void openConversation(int index);
    void choiceAction(const QString& text);
    void getAppVersion();

    const QList<Conversation*>& shownConversations() const { return _model->conversations(); }
    // The messages the search lists under the conversations, newest first.
    const QList<MessageMatch>& shownMatches() const { return _model->matches(); }
    QStringList menuEntries() const { return _menuEntries; }
    QLineEdit* searchField() const { return _search; }
    QListView* listView() const { return _list; }
    PeerStatusIndicator* peerIndicator() const { return _peer; }
    UnsealedIndicator* unsealedIndicator() const { return _unsealed; }
    QWidget* updateBanner() const { return _banner; }
    ConnectionBanner* connectionBanner() const { return _connectionBanner; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void applyVersion(const QString& version);

private:
    void onSearchChanged(const QString& text);
    void onListChanged();
    void openMatch(const MessageMatch& match);
    void logout();
    void rebuildMenu();
    QWidget* buildHeader();
    QWidget* buildBanner();

    Session& _session;
    ConversationListModel* _model;
    MessageSearch _messageSearch;
    QLineEdit* _search = nullptr;
    QListView* _list = nullptr;
    PeerStatusIndicator* _peer = nullptr;
    UnsealedIndicator* _unsealed = nullptr;
    QToolButton* _menuButton = nullptr;
    QMenu* _menu = nullptr;
    QWidget* _banner = nullptr;
    ConnectionBanner* _connectionBanner = nullptr;
    QString _versionLabel;
    QStringList _menuEntries;
    bool _started = false;
    Subscription _listSubscription;
    Subscription _draftSubscription;
};

} // namespace vx
