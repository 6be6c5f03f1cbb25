#pragma once

#include "models/contact.h"
#include "util/broadcast_channel.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>
#include <optional>

class QLineEdit;
class QListView;

namespace vx {

class ContactDirectory;
class NetworkImageSSL;
class Session;
class TextScale;

// The contacts drawn by the contacts page: the directory's roster itself while
// no search is active (so a refreshed roster shows at the next redraw), or the
// result of the last search.
class ContactListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ContactListModel(const ContactDirectory& contacts, QObject* parent = nullptr);
    void showRoster();
    void showFiltered(QList<Contact> contacts);
    void redraw();
    QList<Contact> shownContacts() const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const QList<Contact>& shown() const;

    const ContactDirectory& _contacts;
    std::optional<QList<Contact>> _filtered;
};

// Paints a contact row: avatar, name and the plain number.
class ContactRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // With `pictures`, rows show the contacts' pictures as they arrive; with
    // `scale`, their text (and height) follows the text size.
    explicit ContactRowDelegate(QObject* parent = nullptr, NetworkImageSSL* pictures = nullptr,
                                const TextScale* scale = nullptr);
    static constexpr int kHeight = 64;
    // The height of a row at the text size `factor` (1 is the normal size).
    static int height(double factor);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    double factor() const;

    NetworkImageSSL* _pictures;
    const TextScale* _scale;
};

// The contacts page from which the user starts a new chat.
class ContactPage : public QWidget {
    Q_OBJECT
public:
    explicit ContactPage(Session& session, QWidget* parent = nullptr);

    void openConversation(int index);
    QList<Contact> shownContacts() const { return _model->shownContacts(); }
    QLineEdit* searchField() const { return _search; }
    QListView* listView() const { return _list; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onSearchChanged(const QString& text);

    Session& _session;
    ContactListModel* _model;
    QLineEdit* _search;
    QListView* _list;
    Subscription _listSubscription;
};

} // namespace vx
