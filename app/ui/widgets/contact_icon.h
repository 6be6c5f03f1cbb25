#pragma once

#include <QPointer>
#include <QWidget>

namespace vx {

class NetworkImageSSL;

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
    // on the image decoder's worker and cut to the circle's square. The
    // initials stay while it is decoded, and when it is refused:
    // pictureRefusal() then says why.
    void setPictureData(const QByteArray& bytes);
    QString pictureRefusal() const { return _refusal; }
    bool hasPicture() const { return !_picture.isNull(); }

    // Shows the picture of the icon's address from `pictures`, now if it is
    // there, else when it arrives; the initials stay until then.
    void setPictureSource(NetworkImageSSL* pictures);
    // Lets `view` draw again whenever a picture arrives.
    static void repaintOnPictures(NetworkImageSSL& pictures, QWidget* view);

    // The initials: two characters for a group, one for a contact, upper-cased.
    // Characters are whole user-perceived characters (an emoji with its skin
    // tone or joined sequence, a letter with its accents), counted from the
    // first one that is not white space.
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
    QPointer<NetworkImageSSL> _pictures;
    QByteArray _dataKey; // the picture data's job at the image decoder
    QString _refusal;
    bool _hearsDecoder = false;
};

} // namespace vx
