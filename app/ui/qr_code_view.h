#pragma once

#include <QString>
#include <QWidget>

namespace vx {

// A QR code in a white box with rounded corners: automatic symbol version,
// error-correction level L, square modules, a margin inside the box.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBoxSize = 250;
    static constexpr int kMargin = 10;
    static constexpr int kRadius = 8;

    explicit QrCodeView(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return _text; }
    // Modules per side of the current symbol, 0 when there is none.
    int modulesPerSide() const { return _width; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    int _width = 0;
    QByteArray _modules; // one byte per module, row by row; non-zero is dark
};

} // namespace vx
