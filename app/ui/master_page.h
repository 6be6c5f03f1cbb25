#pragma once

#include <QWidget>

namespace vx {

// The conversation list beside the conversation pane.
class MasterPage : public QWidget {
    Q_OBJECT
public:
    explicit MasterPage(QWidget* parent = nullptr);
};

} // namespace vx
