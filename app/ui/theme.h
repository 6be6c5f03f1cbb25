#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>

class QFrame;
class QLabel;
class QToolButton;
class QLineEdit;
class QListView;
class QWidget;
#include <QString>
#include <functional>

class QObject;

namespace vx::theme {

inline QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// The two colour schemes the program is drawn in.
enum class Scheme { Light, Dark };

// Every colour of the program, once per scheme: name, light, dark. The dark
// scheme is dark greys rather than black, with body text at 4.5:1 or more on
// the backgrounds it is drawn on.
// clang-format off
#define VX_THEME_COLOURS(X) \
    X(kPrimary,            argb(0xFF235A71), argb(0xFF1F4D5E)) /* pairing screen and badges */ \
    X(kAccentText,         argb(0xFF235A71), argb(0xFF7FC4DE)) /* the primary colour as text on a surface */ \
    X(kHeader,             argb(0xFF112F3B), argb(0xFF1F2C33)) /* page headers */ \
    X(kOnHeader,           argb(0xFFFFFFFF), argb(0xFFE9EDEF)) /* text and icons on a header */ \
    X(kChatBackground,     argb(0xFFECE5DD), argb(0xFF121B20)) \
    X(kWhite,              argb(0xFFFFFFFF), argb(0xFFFFFFFF)) \
    X(kSurface,            argb(0xFFFFFFFF), argb(0xFF1F272B)) /* dialogs, cards, panels, menus */ \
    X(kRowSelected,        argb(0xFFE0E0E0), argb(0xFF2E3B42)) \
    X(kRowPlain,           argb(0xFFFAFAFA), argb(0xFF1B2328)) \
    X(kDarkGrey,           argb(0xFF616161), argb(0xFFA9B3B8)) \
    X(kGrey,               argb(0xFF9E9E9E), argb(0xFF8A969C)) \
    X(kTickBlue,           argb(0xFF4FC3F7), argb(0xFF53BDEB)) \
    X(kError,              argb(0xFFE53935), argb(0xFFEF5350)) \
    X(kDivider,            argb(0xFFE6E6E6), argb(0xFF2F3A40)) \
    X(kPrimaryText,        argb(0xFF212121), argb(0xFFE6E9EB)) \
    X(kBodyText,           argb(0xFF333333), argb(0xFFDADFE2)) \
    X(kBubbleText,         argb(0xFF000000), argb(0xFFE9EDEF)) /* a message's text */ \
    X(kStrongGrey,         argb(0xFF424242), argb(0xFFC9D0D4)) \
    X(kDatePillText,       argb(0xFF505050), argb(0xFFC0C8CC)) \
    X(kMoreIcon,           argb(0xFF555555), argb(0xFFAEB7BC)) \
    X(kSecondaryIcon,      argb(0xFF757575), argb(0xFF9AA5AB)) \
    X(kLightGrey,          argb(0xFFEEEEEE), argb(0xFF2A353B)) \
    X(kRowHover,           argb(0xFFF0F0F0), argb(0xFF252F35)) \
    X(kPaleBackground,     argb(0xFFF5F5F5), argb(0xFF20292E)) \
    X(kUpdateBackground,   argb(0xFFF5F7F8), argb(0xFF1E272C)) \
    X(kFieldBackground,    argb(0xFFF0F0F0), argb(0xFF2A353B)) /* search fields, the composer's bar */ \
    X(kMenuBorder,         argb(0xFFE0E0E0), argb(0xFF3A464D)) /* menus, side panels */ \
    X(kMenuSelected,       argb(0xFFEEEEEE), argb(0xFF2E3B42)) \
    X(kScrollHandle,       argb(0xFFC8C8C8), argb(0xFF4A565C)) \
    X(kInputBorder,        argb(0xFFBDBDBD), argb(0xFF55626A)) \
    X(kDisabledIcon,       argb(0xFFBDBDBD), argb(0xFF5F6B71)) \
    X(kOptionBorder,       argb(0xFFD8D8D8), argb(0xFF3A464D)) \
    X(kMoreHover,          argb(0xFFDDDDDD), argb(0xFF2E3B42)) \
    X(kConversationHeader, argb(0xFFEDEDED), argb(0xFF1F2C33)) \
    X(kConversationDivider,argb(0xFFD6D6D6), argb(0xFF2F3A40)) \
    X(kEmojiOpen,          argb(0xFFDBE5EA), argb(0xFF2E4550)) /* the emoji button while its panel is open */ \
    X(kEmojiCell,          argb(0xFFECEFF1), argb(0xFF263035)) \
    X(kEmojiCellSelected,  argb(0xFFD6E4EA), argb(0xFF2E4550)) \
    X(kEmojiMark,          argb(0xFF90A4AE), argb(0xFF78909C)) \
    X(kErrorBannerBackground, argb(0xFFFFEBEE), argb(0xFF3B1E21)) \
    X(kErrorBannerText,    argb(0xFFD32F2F), argb(0xFFFF8A80)) \
    X(kUploadOptionText,   argb(0xFF37474F), argb(0xFFCFD8DC)) \
    X(kUploadOptionHover,  argb(0xFFF1F8E9), argb(0xFF2A3A2C)) \
    X(kSpellUnderline,     argb(0xFFE01B24), argb(0xFFFF6B6B)) \
    X(kFocusRing,          argb(0xFF1A73E8), argb(0xFF8AB4F8)) \
    X(kQrDark,             argb(0xFF000000), argb(0xFF000000)) /* the code stays dark on light for the phone's camera */ \
    X(kQrLight,            argb(0xFFFFFFFF), argb(0xFFFFFFFF)) \
    X(kBlack87,            QColor(0, 0, 0, 222), QColor(255, 255, 255, 222)) /* primary text on a surface */ \
    X(kBlack54,            QColor(0, 0, 0, 138), QColor(255, 255, 255, 160)) /* secondary text, icons */ \
    X(kBlack38,            QColor(0, 0, 0, 97), QColor(255, 255, 255, 110))  /* disabled text and icons */ \
    X(kScrim,              QColor(0, 0, 0, 138), QColor(0, 0, 0, 170))       /* behind a dialog */ \
    X(kSuccess,            argb(0xFF43A047), argb(0xFF66BB6A)) \
    X(kPending,            argb(0xFFFBC02D), argb(0xFFFDD835)) \
    X(kWaiting,            argb(0xFF9E9E9E), argb(0xFF8A969C)) /* a transfer that waits for the link */ \
    X(kSend,               argb(0xFF2E7D32), argb(0xFF66BB6A)) \
    X(kFailureText,        argb(0xFFC62828), argb(0xFFEF9A9A)) \
    X(kMediaError,         argb(0xFFB00020), argb(0xFFCF6679)) \
    X(kNotice,             argb(0xFFE65100), argb(0xFFFFB74D)) \
    X(kNoticeBackground,   argb(0xFFFFF3E0), argb(0xFF3A2A14)) \
    X(kLink,               argb(0xFF448AFF), argb(0xFF8AB4F8)) \
    X(kDialogShadow,       QColor(0, 0, 0, 90), QColor(0, 0, 0, 140)) \
    X(kCardShadow,         QColor(0, 0, 0, 60), QColor(0, 0, 0, 110)) \
    X(kBubbleShadow,       QColor(0, 0, 0, 22), QColor(0, 0, 0, 60)) \
    X(kHairlineShadow,     QColor(0, 0, 0, 18), QColor(0, 0, 0, 50)) \
    X(kHoverVeil,          QColor(0, 0, 0, 12), QColor(255, 255, 255, 16)) \
    X(kPressVeil,          QColor(0, 0, 0, 20), QColor(255, 255, 255, 24)) \
    X(kHeaderHover,        QColor(255, 255, 255, 30), QColor(255, 255, 255, 30)) \
    X(kOptionDivider,      QColor(0, 0, 0, 25), QColor(255, 255, 255, 30)) \
    X(kBadgeVeil,          QColor(0, 0, 0, 40), QColor(0, 0, 0, 80)) \
    X(kPillVeil,           QColor(0, 0, 0, 110), QColor(0, 0, 0, 140)) \
    X(kLightVeil,          QColor(255, 255, 255, 150), QColor(32, 44, 51, 190)) \
    X(kDatePillVeil,       QColor(255, 255, 255, 102), QColor(32, 44, 51, 210)) \
    X(kOnPrimaryError,     QColor(255, 255, 255, 200), QColor(255, 255, 255, 210)) /* pairing screen texts */ \
    X(kOnPrimaryHint,      QColor(255, 255, 255, 180), QColor(255, 255, 255, 190)) \
    X(kOnPrimaryFaint,     QColor(255, 255, 255, 120), QColor(255, 255, 255, 130)) \
    X(kSentBubble,         argb(0xFFDCF8C6), argb(0xFF0A4A3E)) \
    X(kReceivedBubble,     argb(0xFFFFFFFF), argb(0xFF202C33)) \
    X(kSentHighlight,      QColor(0x60, 0x7D, 0x8B, 102), QColor(0x9F, 0xD8, 0xC8, 70)) \
    X(kReceivedHighlight,  QColor(255, 255, 255, 61), QColor(255, 255, 255, 40)) \
    X(kQuoteBackground,    QColor(0xDD, 0xDB, 0xD1, 128), QColor(0, 0, 0, 70)) \
    X(kNoteCard,           argb(0xFFFEF3C5), argb(0xFF3D3620)) \
    X(kStatusCard,         argb(0xFFE1F3FB), argb(0xFF1C3440)) \
    X(kMediaBackdrop,      argb(0xFFCFD8DC), argb(0xFF37474F)) \
    X(kMediaDark,          argb(0xFF455A64), argb(0xFF263238)) \
    X(kProgressTrack,      argb(0xFFDCDCE6), argb(0xFF3A444A)) \
    X(kPalePlay,           argb(0xFFE6E6F0), argb(0xFF3A444A)) \
    X(kFileRed,            argb(0xFFF44336), argb(0xFFF44336)) \
    X(kFileBlue,           argb(0xFF40C4FF), argb(0xFF40C4FF)) \
    X(kFileGreen,          argb(0xFF8BC34A), argb(0xFF8BC34A)) \
    X(kFileBrown,          argb(0xFF795548), argb(0xFFA1887F)) \
    X(kBannerBackground,   argb(0xFFFFF8E1), argb(0xFF3A3220)) /* the connection banner */ \
    X(kBannerText,         argb(0xFF5D4037), argb(0xFFFFE0B2)) \
    X(kBannerIcon,         argb(0xFFF57C00), argb(0xFFFFB74D))
// clang-format on

// The colours of one scheme.
struct Palette {
#define VX_THEME_FIELD(name, light, dark) QColor name;
    VX_THEME_COLOURS(VX_THEME_FIELD)
#undef VX_THEME_FIELD
};

// The palette of a scheme.
Palette palette(Scheme scheme);

namespace detail {
// The colours drawn now; setScheme() replaces them. Read through the names below.
inline Palette current = palette(Scheme::Light);
} // namespace detail

// Each colour by its name, always of the scheme in force: a painter that reads
// it at paint time follows a change of scheme.
#define VX_THEME_NAME(name, light, dark) inline const QColor& name = detail::current.name;
VX_THEME_COLOURS(VX_THEME_NAME)
#undef VX_THEME_NAME

// The scheme in force.
Scheme scheme();
// Switches the program to `scheme` at once: the application palette, every
// style sheet made by style::, every widget that follows the theme, then a
// repaint of every widget. Does nothing when that scheme is already in force.
void setScheme(Scheme scheme);
// Runs `apply` now and again after each change of scheme, for as long as
// `owner` lives: for widgets that copied a colour into their palette or a pixmap.
void follow(QObject* owner, std::function<void()> apply);
// `color` as it is in the scheme in force: a colour of the palette follows a
// change of scheme, any other colour stays as given.
std::function<QColor()> liveColor(const QColor& color);
// Sets `role` of `widget`'s palette to `color`, again at each change of scheme
// when `color` is one of the palette's.
void setRoleColor(QWidget* widget, QPalette::ColorRole role, const QColor& color);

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
QString searchField();                        // a rounded search field
QString dividerLine();                        // a thin divider
QString panelClose();                         // the round close button of a side panel
QString emojiTabs();                          // the group tabs of the emoji panel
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
