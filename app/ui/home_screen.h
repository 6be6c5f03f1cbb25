#pragma once

#include <QWidget>

namespace vx {

class Session;

// The paired home: the main page in a 350-pixel column; the rest of the
// window is left to the conversation pane opened beside it.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 350;
    explicit HomeScreen(Session& session, QWidget* parent = nullptr);
    QWidget* column() const { return _column; }

private:
    QWidget* _column;
};

} // namespace vx
