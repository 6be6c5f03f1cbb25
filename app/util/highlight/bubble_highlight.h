#pragma once

#include <QObject>

namespace vx {

// The list index of the bubble painted in its highlight colour, -1 for none.
class BubbleHighlight : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    int value() const { return _value; }
    void setValue(int value)
    {
        if (value == _value) return;
        _value = value;
        emit changed(value);
    }

signals:
    void changed(int value);

private:
    int _value = -1;
};

} // namespace vx
