#pragma once

#include "models/group_detail.h"
#include "util/broadcast_channel.h"

#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace vx {

class Conversation;
class NetworkImageSSL;
class Session;

// One participant of a group: avatar, two lines, and the "Group Admin" tag.
class GroupParticipantRowWidget : public QWidget {
    Q_OBJECT

public:
    GroupParticipantRowWidget(const GroupParticipant& participant, bool flag, QWidget* parent = nullptr);
    const GroupParticipant& participant() const { return _participant; }
    QString firstLine() const;
    QString secondLine() const;
    // Draws the participant's picture from `pictures` once it is there.
    void setPictureSource(NetworkImageSSL* pictures);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    GroupParticipant _participant;
    NetworkImageSSL* _pictures = nullptr;
};

// The shared frame of the details panels: the close button and the large avatar.
class DetailsPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 300;
    static constexpr int kWindowMargin = 105; // the panel is the window's height less this

    DetailsPanel(Conversation& conversation, std::function<void()> onClose, QWidget* parent);
    Conversation& conversation() const { return _conversation; }
    QWidget* closeButton() const { return _close; }

protected:
    QVBoxLayout* body() const { return _body; }

private:
    Conversation& _conversation;
    QWidget* _close = nullptr;
    QVBoxLayout* _body = nullptr;
};

// The details of a group: the number of participants and one row for each,
// redrawn on every change of the conversation list.
class GroupInfoWidget : public DetailsPanel {
    Q_OBJECT

public:
    GroupInfoWidget(Conversation& conversation, Session& session, std::function<void()> onClose,
                    QWidget* parent = nullptr);
    QWidget* spinner() const { return _spinner; }
    QLabel* countLabel() const { return _count; }
    QList<GroupParticipantRowWidget*> rows() const { return _rows; }

private:
    void redraw();
    // A click on a participant in the roster opens that contact's conversation.
    void onParticipant(const GroupParticipant& participant);

    Session& _session;
    QWidget* _part = nullptr;
    QVBoxLayout* _partLayout = nullptr;
    QWidget* _spinner = nullptr;
    QLabel* _count = nullptr;
    QList<GroupParticipantRowWidget*> _rows;
    Subscription _subscription;
};

// The details of a contact: the number, and the server with the organisation.
class ContactInfoWidget : public DetailsPanel {
    Q_OBJECT

public:
    ContactInfoWidget(Conversation& conversation, std::function<void()> onClose, QWidget* parent = nullptr);
    QLabel* numberLabel() const { return _number; }
    QLabel* serverLabel() const { return _server; }

private:
    QLabel* _number = nullptr;
    QLabel* _server = nullptr;
};

} // namespace vx
