#pragma once

#include <QWidget>

namespace vx {

class Conversation;

// The placeholder of the conversation pane before a conversation is opened.
class InitialConversationWidget : public QWidget {
    Q_OBJECT
public:
    explicit InitialConversationWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The conversation pane's page for one conversation.
class ConversationScreen : public QWidget {
    Q_OBJECT
public:
    explicit ConversationScreen(Conversation* conversation, QWidget* parent = nullptr);
    Conversation* conversation() const { return _conversation; }

private:
    Conversation* _conversation;
};

} // namespace vx
