#pragma once

#include <QWidget>

namespace vx {

// A round avatar: the initials on the name's colour, under the profile picture
// when one is available.
class ContactIcon : public QWidget {
    Q_OBJECT
public:
    explicit ContactIcon(const QString& name, bool isGroup = false, const QString& profileUrl = QString(),
                         double radius = 20, int fontSize = 0, QWidget* parent = nullptr);

    void set(const QString& name, bool isGroup, const QString& profileUrl);
    void setPicture(const QPixmap& picture);
    // A picture as it came from outside, decoded through the safe image loader
    // and cut to the circle's square; false (the initials stay) when refused.
    bool setPictureData(const QByteArray& bytes);

    // The initials: two characters for a group, one for a contact, upper-cased.
    static QString initials(const QString& name, bool isGroup);

    QString repairedUrl() const { return _url; }
    QString text() const { return _initials; }
    quint32 color() const { return _color; }
    double radius() const { return _radius; }

    // Draws the avatar into `rect` (used by list delegates that paint rows).
    static void paintAvatar(QPainter& painter, const QRectF& rect, const QString& initials, quint32 color, int fontSize,
                            const QPixmap& picture = {});

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _initials;
    QString _url;
    quint32 _color = 0;
    double _radius;
    int _fontSize;
    QPixmap _picture;
};

} // namespace vx
