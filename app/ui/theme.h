#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>

class QFrame;
class QLabel;
class QToolButton;
class QLineEdit;
class QListView;
class QWidget;
#include <QString>

namespace vx::theme {

inline QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

inline const QColor kPrimary = argb(0xFF235A71); // dark teal of the pairing screen and badges
inline const QColor kHeader = argb(0xFF112F3B);  // page headers
inline const QColor kChatBackground = argb(0xFFECE5DD);
inline const QColor kWhite = argb(0xFFFFFFFF);
inline const QColor kRowSelected = argb(0xFFE0E0E0);
inline const QColor kRowPlain = argb(0xFFFAFAFA);
inline const QColor kDarkGrey = argb(0xFF616161);
inline const QColor kGrey = argb(0xFF9E9E9E);
inline const QColor kTickBlue = argb(0xFF4FC3F7);
inline const QColor kError = argb(0xFFE53935);
inline const QColor kDivider = argb(0xFFE6E6E6);

// The Material Icons font at a pixel size; glyphs are drawn by their names
// ("check", "done_all", "schedule", ...), which the font turns into icons.
QFont iconFont(int pixelSize);

// An icon glyph rendered into a pixmap of side `size`.
QPixmap iconPixmap(const QString& glyph, int size, const QColor& color);

// A label in a pixel size, colour and weight.
QLabel* label(const QString& text, int px, const QColor& color, QWidget* parent, QFont::Weight weight = QFont::Normal);

// The parts the list pages share.
// A dark page header, 60 pixels high, with white text.
QWidget* pageHeader(QWidget* parent);
// `field` set up as a rounded search field (icon, hint, 50 characters) in a padded box.
QWidget* searchBox(QLineEdit* field, const QString& placeholder, QWidget* parent);
// A thin horizontal divider.
QFrame* divider(QWidget* parent);
// The round close button at the top of a side panel.
QToolButton* panelCloseButton(const QString& objectName, QWidget* parent);
// A list of painted rows: no frame or selection, hover tracking, a slim scroll bar.
void styleRowList(QListView* list);

} // namespace vx::theme
