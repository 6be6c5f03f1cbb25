#pragma once

#include <QWidget>

namespace vx {

// The placeholder of the conversation pane before a conversation is opened.
class InitialConversationWidget : public QWidget {
    Q_OBJECT
public:
    explicit InitialConversationWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vx
