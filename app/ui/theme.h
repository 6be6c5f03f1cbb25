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

// Greys and text.
inline const QColor kPrimaryText = argb(0xFF212121);
inline const QColor kBodyText = argb(0xFF333333);
inline const QColor kStrongGrey = argb(0xFF424242);
inline const QColor kDatePillText = argb(0xFF505050);
inline const QColor kMoreIcon = argb(0xFF555555);
inline const QColor kSecondaryIcon = argb(0xFF757575);
inline const QColor kLightGrey = argb(0xFFEEEEEE);
inline const QColor kRowHover = argb(0xFFF0F0F0);
inline const QColor kPaleBackground = argb(0xFFF5F5F5);
inline const QColor kUpdateBackground = argb(0xFFF5F7F8);
inline const QColor kBlack87 = QColor(0, 0, 0, 222); // primary text on light backgrounds
inline const QColor kBlack54 = QColor(0, 0, 0, 138); // secondary text, icons, the dialog scrim
inline const QColor kBlack38 = QColor(0, 0, 0, 97);  // disabled text and icons

// States.
inline const QColor kSuccess = argb(0xFF43A047);
inline const QColor kPending = argb(0xFFFBC02D);
inline const QColor kWaiting = argb(0xFF9E9E9E); // a transfer that waits for the link
inline const QColor kSend = argb(0xFF2E7D32);
inline const QColor kFailureText = argb(0xFFC62828);
inline const QColor kMediaError = argb(0xFFB00020);
inline const QColor kNotice = argb(0xFFE65100);
inline const QColor kNoticeBackground = argb(0xFFFFF3E0);
inline const QColor kLink = argb(0xFF448AFF);

// Shadows and veils.
inline const QColor kDialogShadow = QColor(0, 0, 0, 90);
inline const QColor kCardShadow = QColor(0, 0, 0, 60);
inline const QColor kBubbleShadow = QColor(0, 0, 0, 22);
inline const QColor kHairlineShadow = QColor(0, 0, 0, 18);
inline const QColor kHoverVeil = QColor(0, 0, 0, 12);
inline const QColor kOptionDivider = QColor(0, 0, 0, 25);
inline const QColor kBadgeVeil = QColor(0, 0, 0, 40);
inline const QColor kPillVeil = QColor(0, 0, 0, 110);
inline const QColor kLightVeil = QColor(255, 255, 255, 150);
inline const QColor kDatePillVeil = QColor(255, 255, 255, 102);

// The pairing screen's texts on the primary colour.
inline const QColor kOnPrimaryError = QColor(255, 255, 255, 200);
inline const QColor kOnPrimaryHint = QColor(255, 255, 255, 180);
inline const QColor kOnPrimaryFaint = QColor(255, 255, 255, 120);

// Message bubbles.
inline const QColor kSentBubble = argb(0xFFDCF8C6);
inline const QColor kSentHighlight = QColor(0x60, 0x7D, 0x8B, 102);
inline const QColor kReceivedHighlight = QColor(255, 255, 255, 61);
inline const QColor kQuoteBackground = QColor(0xDD, 0xDB, 0xD1, 128);
inline const QColor kNoteCard = argb(0xFFFEF3C5);
inline const QColor kStatusCard = argb(0xFFE1F3FB);

// Media boxes.
inline const QColor kMediaBackdrop = argb(0xFFCFD8DC);
inline const QColor kMediaDark = argb(0xFF455A64);
inline const QColor kProgressTrack = argb(0xFFDCDCE6);
inline const QColor kPalePlay = argb(0xFFE6E6F0);

// File icons by kind.
inline const QColor kFileRed = argb(0xFFF44336);
inline const QColor kFileBlue = argb(0xFF40C4FF);
inline const QColor kFileGreen = argb(0xFF8BC34A);
inline const QColor kFileBrown = argb(0xFF795548);

// Style sheets of the widgets that are styled by sheet rather than painted.
namespace style {
QString popupMenu();                        // the message and conversation menus
QString flatToolButton();                   // a borderless, transparent tool button
QString slimScrollBar();                    // an 8 px vertical scroll bar without arrows
QString plainBackground();                  // rows on the plain row colour
QString whiteBackground();                  // a plain white area
QString transparentScrollArea();            // a scroll area showing its parent's background
QString headerButton();                     // a round white-hover button in a dark header
QString backButton();                       // the back arrow of a page header
QString headerMenu();                       // the menu of the conversation list header
QString noticeBadge();                      // the "unsealed" notice in the list header
QString noticeText();                       // its text
QString tryAgainButton();                   // the outlined button on the pairing screen
QString moreButton();                       // the three-dot button of the conversation header
QString sidePanel(const QString& selector); // a white side panel with a line at its left
QString namedWhiteBackground(const QString& objectName);
QString infoPanel();                          // the message information panel
QString infoContent();                        // its content
QString card(const QString& objectName);      // a white card with rounded corners
QString dialogTextButton();                   // a dialog's text button in the primary colour
QString dialogText();                         // a dialog's message text
QString glyphButton(const QColor& color);     // a round icon button of the composer
QString emojiToggle(bool open);               // the emoji button, lit while its panel is open
QString optionList();                         // the mention options above the composer
QString composer();                           // the composer's background
QString composerField();                      // the composer's text field
QString bubbleReplyButton();                  // the reply button beside a bubble
QString bubbleMenuButton(const QColor& card); // the menu arrow on a bubble of that colour
QString conversationPage();                   // the chat background of a conversation page
QString conversationList();                   // its message list
QString conversationHeader();                 // its header bar
QString conversationDivider();                // the line above the composer
QString jumpButton();                         // the round "jump to the end" button
QString forwardSearch();                      // the search field of the forward dialog
QString errorBanner();                        // a red banner with an error text
QString forwardNames();                       // the names chosen in the forward dialog
QString uploadOption();                       // an entry of the attachment menu
QString fileName();                           // a file's name in the upload dialog
QString fileDetail();                         // its size and extension
QString captionLabel();                       // the caption's label
QString captionField();                       // the caption field
QString progressLabel(bool failed);           // the upload progress text
QString progressBar(const QColor& chunk);     // the upload progress bar in a colour
QString waitingLabel();                       // "waiting for connection" under a transfer
} // namespace style

// The Material Icons font at a pixel size; glyphs are drawn by their names
// ("check", "done_all", "schedule", ...), which the font turns into icons.
QFont iconFont(int pixelSize);

// An icon glyph rendered into a pixmap of side `size`.
QPixmap iconPixmap(const QString& glyph, int size, const QColor& color);

// Every label of the program is made by one of these, so that text from the
// phone, a contact or a server is never taken for markup.
// A label of plain text (Qt::PlainText): its characters show as they are, tags
// and all, whatever the text.
QLabel* textLabel(const QString& text, QWidget* parent);
// A plain-text label in a pixel size, colour and weight.
QLabel* label(const QString& text, int px, const QColor& color, QWidget* parent, QFont::Weight weight = QFont::Normal);
// The one way to a label that renders rich text, for a fixed text the program
// writes itself; it never takes outside text (escape such text first). Marked
// with the property kRichTextProperty, which the tests look for.
QLabel* richLabel(const QString& fixedHtml, QWidget* parent);
inline constexpr const char* kRichTextProperty = "vxRichText";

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
