#pragma once

#include <QWidget>

namespace vx {

// The centred date pill over the first message of a day ("Today", "Monday",
// "3 March"). It belongs to that message's item, so the list measures it with
// the bubble; it takes no focus and is read as its date.
class DaySeparator : public QWidget {
    Q_OBJECT

public:
    DaySeparator(const QString& label, double scale, QWidget* parent = nullptr);
    const QString& label() const { return _label; }
    // The height it takes above the message.
    int preferredHeight() const;
    QSize sizeHint() const override { return {200, preferredHeight()}; }
    // The pill itself, in the separator's coordinates.
    QRect pillRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _label;
    double _scale;
};

} // namespace vx
