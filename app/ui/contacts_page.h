#pragma once

#include <QWidget>

namespace vx {

// The contacts page from which the user starts a new chat.
class ContactPage : public QWidget {
    Q_OBJECT
public:
    explicit ContactPage(QWidget* parent = nullptr);
};

} // namespace vx
