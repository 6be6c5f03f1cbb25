/*
 * Holds the colour scheme in force, builds the style sheets and small widgets that use its
 * colours, and recolours the running program when the scheme changes. Colours are read from one
 * shared current palette. remember() files a sheet under its own text together with the function
 * that made it, and follow() keeps a function for what is not a sheet, such as widget palettes and
 * icons. setScheme() replaces the palette first, then remakes the sheets it recognises on the
 * widgets, then runs the followers and asks for a repaint. Colours that took neither way stay as
 * they were.
 */
#include "ui/theme.h"

#include "ui/app_look.h"

#include <QApplication>
#include <QHash>
#include <QPointer>
#include <algorithm>
#include <vector>

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QToolButton>

namespace vx::theme {

namespace {
// A function to run again when the scheme changes, tied to an object. The function may hold a bare
// pointer to that object, so it must not run once the QPointer has gone null.
struct Follower {
    QPointer<QObject> owner;
    std::function<void()> apply;
};

// The state shared by the whole theme. It has no lock, so it belongs to the thread that runs the
// widgets.
struct ThemeState {
    Scheme scheme = Scheme::Light;
    // Every style sheet handed out, by its text, with the way to make it again
    // in the scheme in force.
    QHash<QString, std::function<QString()>> sheets;
    std::vector<Follower> followers;
    size_t pruneAt = 64; // followers whose owner went are dropped when the list reaches this
};

// Built at the first call, so it is ready whatever the order in which other static objects are set
// up.
ThemeState& state()
{
    static ThemeState s;
    return s;
}

// The text of the sheet is its key, which is how setScheme() finds the recipe from styleSheet()
// alone, with no registration of the widget. The sheet must therefore be set unaltered: with
// anything appended the lookup misses and the old colours stay.
QString remember(const std::function<QString()>& make)
{
    QString sheet = make();
    state().sheets.insert(sheet, make);
    return sheet;
}

// A colour argument: when it is one of the palette's, the sheet made again
// takes that colour of the new scheme; any other colour stays as given.
std::function<QColor()> colourOf(const QColor& color)
{
    // A palette colour is recognised by its address, not its value: it must lie inside
    // detail::current. A copy with the same value lies elsewhere and counts as a fixed colour, so
    // callers have to pass the palette entry itself by reference.
    const auto* first = reinterpret_cast<const char*>(&detail::current);
    const auto* at = reinterpret_cast<const char*>(&color);
    if (at >= first && at < first + sizeof(Palette)) {
        // The pointer stays good across schemes because setScheme() assigns into detail::current
        // in place, so reading it later yields the new colour.
        const QColor* entry = &color;
        return [entry] { return *entry; };
    }
    return [color] { return color; };
}

// An opaque colour is written as #rrggbb. Otherwise name() would drop the alpha, so it is spelled
// out from 0 to 255: black with alpha 138 becomes rgba(0,0,0,138).
QString css(const QColor& c)
{
    return c.alpha() == 255
               ? c.name()
               : QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
} // namespace

// Runs the colour table through a macro that assigns the dark or the light column to the member
// named in the same row. A colour added to the table needs both columns and no change here.
Palette palette(Scheme scheme)
{
    Palette p;
    if (scheme == Scheme::Dark) {
#define VX_THEME_DARK(name, light, dark) p.name = dark;
        VX_THEME_COLOURS(VX_THEME_DARK)
#undef VX_THEME_DARK
    } else {
#define VX_THEME_LIGHT(name, light, dark) p.name = light;
        VX_THEME_COLOURS(VX_THEME_LIGHT)
#undef VX_THEME_LIGHT
    }
    return p;
}

Scheme scheme()
{
    return state().scheme;
}

void follow(QObject* owner, std::function<void()> apply)
{
    // Applied at once, so a caller has no need to set the first colours separately. It runs before
    // the list is touched, so the function may itself call follow().
    apply();
    ThemeState& s = state();
    // The limit moves with the number of living followers, so the list is not swept at each call.
    // With 64 entries of which 24 live, the next sweep is again at 64; with all 64 alive it is at
    // 128.
    if (s.followers.size() >= s.pruneAt) {
        std::erase_if(s.followers, [](const Follower& f) { return f.owner.isNull(); });
        s.pruneAt = std::max<size_t>(64, s.followers.size() * 2);
    }
    s.followers.push_back({owner, std::move(apply)});
}

// Callers should keep the returned function and call it whenever they draw. A colour taken from it
// once and stored would stay in the old scheme.
std::function<QColor()> liveColor(const QColor& color)
{
    return colourOf(color);
}

void setRoleColor(QWidget* widget, QPalette::ColorRole role, const QColor& color)
{
    // colourOf() runs here, while the argument still refers to the palette entry; inside the
    // lambda only its result is used. The widget's palette is read afresh at each run, so the
    // other roles keep what was set meanwhile.
    follow(widget, [widget, role, color = colourOf(color)] {
        QPalette pal = widget->palette();
        pal.setColor(role, color());
        widget->setPalette(pal);
    });
}

void setScheme(Scheme next)
{
    ThemeState& s = state();
    if (s.scheme == next) return;
    // The scheme and the palette both change before anything else, because the recipes and
    // followers below read them.
    s.scheme = next;
    detail::current = palette(next);
    // Without a QApplication there are no widgets to recolour. The new palette is in place and
    // whatever is built later uses it.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Comes before the followers, which start from each widget's palette and put their own roles
    // over it.
    QApplication::setPalette(applicationPalette(next));
    // Hidden widgets are in this list too, so a page out of sight has the new colours when it is
    // shown.
    const QList<QWidget*> widgets = QApplication::allWidgets();
    for (QWidget* w : widgets) {
        const QString sheet = w->styleSheet();
        if (sheet.isEmpty()) continue;
        // Sheets that hold no scheme colour, such as flatToolButton(), are not in the table and
        // are left as they are.
        const auto recipe = s.sheets.constFind(sheet);
        if (recipe == s.sheets.constEnd()) continue;
        // A copy: remembering the new sheet may grow the table the recipe lives in.
        const std::function<QString()> make = *recipe;
        // The new text is filed with the same recipe, so the next change of scheme finds this
        // widget again.
        w->setStyleSheet(remember(make));
    }
    std::erase_if(s.followers, [](const Follower& f) { return f.owner.isNull(); });
    const auto followers = s.followers; // an apply may add followers
    // Checked once more for each entry, since an earlier function may have destroyed the owner of
    // a later one.
    for (const Follower& f : followers)
        if (!f.owner.isNull()) f.apply();
    // The widgets are listed anew because a follower may have created or removed some. The repaint
    // reaches widgets that paint themselves with palette colours and have neither sheet nor
    // follower.
    for (QWidget* w : QApplication::allWidgets())
        w->update();
}

namespace style {
namespace {
// Has to be called inside a recipe, so that the accent is read again when the sheet is remade.
QString primary()
{
    return kAccentText.name();
}
} // namespace

QString popupMenu()
{
    // The colours are read inside the lambda. Captured from outside, they would stay those of the
    // scheme in force at the first call.
    return remember([] {
        return QStringLiteral("QMenu{background:%1;border:1px solid %2;padding:4px 0;}"
                              "QMenu::item{height:32px;padding:0 32px 0 16px;color:%3;"
                              "font-size:14px;}"
                              "QMenu::item:selected{background:%4;}")
            .arg(kSurface.name(), kMenuBorder.name(), css(kBlack87), kMenuSelected.name());
    });
}

// Holds no scheme colour, so there is nothing to remake and it is not remembered.
QString flatToolButton()
{
    return QStringLiteral("QToolButton{border:none;background:transparent;}");
}

QString slimScrollBar()
{
    // The zero heights remove the arrow buttons, and the minimum of 32 px keeps the handle easy to
    // grab in a long list. The radius of 4 px is half the width, which rounds its ends.
    return remember([] {
        return QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                              "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 32px; }"
                              "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                              "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(kScrollHandle.name());
    });
}

// A declaration without a selector also applies to the children of the widget it is set on. Where
// that is unwanted, a sheet with a selector is needed, as in namedWhiteBackground().
QString plainBackground()
{
    return remember([] { return QStringLiteral("background:%1;").arg(kRowPlain.name()); });
}

QString whiteBackground()
{
    return remember([] { return QStringLiteral("background:%1;").arg(kSurface.name()); });
}

QString transparentScrollArea()
{
    return QStringLiteral("QScrollArea{background:transparent;}");
}

QString headerButton()
{
    // The last rule hides the small arrow that Qt draws on a tool button with a menu.
    return remember([] {
        return QStringLiteral("QToolButton { border: none; padding: 6px; }"
                              "QToolButton:hover { background: %1; border-radius: 16px; }"
                              "QToolButton::menu-indicator { image: none; }")
            .arg(css(kHeaderHover));
    });
}

QString backButton()
{
    return QStringLiteral("QToolButton { border: none; padding: 6px; }");
}

QString headerMenu()
{
    return QStringLiteral("QMenu::item { min-height: 30px; max-height: 30px; padding: 0 24px; }");
}

QString noticeBadge()
{
    // The selector goes by object name: the badge must be called unsealedIndicator or it gets no
    // background.
    return remember([] {
        return QStringLiteral("#unsealedIndicator{background:%1;border-radius:12px;}").arg(kNoticeBackground.name());
    });
}

QString noticeText()
{
    return remember([] { return QStringLiteral("color:%1;").arg(kNotice.name()); });
}

// White and translucent white are fixed here, so the button looks the same in both schemes and is
// not remembered.
QString tryAgainButton()
{
    return QStringLiteral("QPushButton{color:white;font-size:15px;font-weight:600;padding:8px 22px;"
                          "border:1px solid rgba(255,255,255,160);border-radius:4px;}"
                          "QPushButton:hover{background:rgba(255,255,255,30);}");
}

QString moreButton()
{
    return remember([] {
        return QStringLiteral("QToolButton{border:none;border-radius:20px;}QToolButton:hover{background:%1;}"
                              "QToolButton::menu-indicator{image:none;}")
            .arg(kMoreHover.name());
    });
}

QString sidePanel(const QString& selector)
{
    // The selector is captured by value, because the recipe runs again long after this call. It is
    // joined to the finished text, so a percent sign in it is not taken for a placeholder.
    return remember([selector] {
        return selector +
               QStringLiteral("{background:%1;border-left:1px solid %2;}").arg(kSurface.name(), kMenuBorder.name());
    });
}

// The name selector keeps the background to the one widget with this object name, so its children
// do not take it over.
QString namedWhiteBackground(const QString& objectName)
{
    return remember([objectName] { return QStringLiteral("#%1{background:%2;}").arg(objectName, kSurface.name()); });
}

// Qt style sheets write the :: of a namespace as two dashes. Renaming the class or its namespace
// means changing this text, since a selector that matches nothing gives no error.
QString infoPanel()
{
    return remember([] {
        return QStringLiteral("vx--MessageInfoPopup{background:%1;border-left:1px solid %2;}")
            .arg(kRowPlain.name(), kMenuBorder.name());
    });
}

QString infoContent()
{
    return remember([] { return QStringLiteral("#infoContent{background:%1;}").arg(kRowPlain.name()); });
}

QString card(const QString& objectName)
{
    return remember([objectName] {
        return QStringLiteral("#%1{background:%2;border-radius:4px;}").arg(objectName, kSurface.name());
    });
}

QString dialogTextButton()
{
    return remember([] {
        // A copy of the accent with alpha 24 of 255, about 9 percent, so the hover is a faint
        // tint. It needs css(), as name() would make it opaque.
        QColor hover = kAccentText;
        hover.setAlpha(24);
        return QStringLiteral("QPushButton{border:none;padding:8px 12px;color:%1;font-size:14px;"
                              "font-weight:500;border-radius:4px;}"
                              "QPushButton:hover{background:%2;}")
            .arg(primary(), css(hover));
    });
}

QString dialogText()
{
    return remember([] { return QStringLiteral("color:%1;").arg(css(kBlack54)); });
}

QString glyphButton(const QColor& color)
{
    // colourOf() is called in the capture, while the argument still has its address in the
    // palette. Called inside the lambda on a captured copy, it would take the colour for a fixed
    // one.
    return remember([color = colourOf(color)] {
        return QStringLiteral("QToolButton{border:none;border-radius:20px;color:%1;background:transparent;}"
                              "QToolButton:hover{background:%2;}"
                              "QToolButton:disabled{color:%3;}")
            .arg(color().name(), css(kPressVeil), kDisabledIcon.name());
    });
}

QString emojiToggle(bool open)
{
    // The open state is part of the recipe, so a change of scheme keeps it. To open or close the
    // toggle, the caller sets the sheet for the other state.
    return remember([open] {
        return open ? QStringLiteral("QToolButton{border:none;border-radius:20px;color:%1;background:%2;}")
                          .arg(primary(), kEmojiOpen.name())
                    : QStringLiteral("QToolButton{border:none;border-radius:20px;color:%1;background:transparent;}"
                                     "QToolButton:hover{background:%2;}")
                          .arg(kSecondaryIcon.name(), css(kPressVeil));
    });
}

QString optionList()
{
    return remember([] {
        return QStringLiteral("vx--OptionList{background:%1;border:1px solid %2;border-radius:6px;}")
            .arg(kSurface.name(), kOptionBorder.name());
    });
}

QString composer()
{
    return remember([] { return QStringLiteral("vx--EditorWidget{background:%1;}").arg(kFieldBackground.name()); });
}

QString composerField()
{
    return remember([] {
        return QStringLiteral("QPlainTextEdit{background:%1;color:%2;border-radius:8px;padding:2px 6px;}")
            .arg(kSurface.name(), kPrimaryText.name());
    });
}

QString bubbleReplyButton()
{
    return remember([] {
        // At rest the surface colour has alpha 170, about two thirds, so the bubble shows through;
        // under the pointer it is opaque.
        QColor veil = kSurface;
        veil.setAlpha(170);
        return QStringLiteral("QToolButton{border:none;border-radius:16px;background:%1;}"
                              "QToolButton:hover{background:%2;}")
            .arg(css(veil), kSurface.name());
    });
}

QString bubbleMenuButton(const QColor& cardColor)
{
    return remember([color = colourOf(cardColor)] {
        // HexArgb puts the alpha in front, as in #80ffffff, and Qt reads eight digits in that
        // order. A translucent card colour thus keeps its alpha.
        return QStringLiteral("QToolButton{border:none;border-radius:12px;background:%1;}")
            .arg(color().name(QColor::HexArgb));
    });
}

QString conversationPage()
{
    return remember([] { return QStringLiteral("vx--DetailPage{background:%1;}").arg(kChatBackground.name()); });
}

QString conversationList()
{
    return remember(
        [] { return QStringLiteral("vx--ScrollablePositionedList{background:%1;}").arg(kChatBackground.name()); });
}

QString conversationHeader()
{
    return remember([] { return QStringLiteral("background:%1;").arg(kConversationHeader.name()); });
}

QString conversationDivider()
{
    return remember([] { return QStringLiteral("background:%1;").arg(kConversationDivider.name()); });
}

QString jumpButton()
{
    return remember([] {
        return QStringLiteral("QToolButton{border:none;border-radius:20px;background:%1;color:%2;}")
            .arg(kSurface.name(), kMoreIcon.name());
    });
}

QString forwardSearch()
{
    return remember([] {
        QColor field = kSurface;
        // Alpha 178 of 255 is about 70 percent, which lets the background tint the field.
        field.setAlpha(178);
        return QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid %3;"
                              "border-radius:18px;padding:0 12px;font-size:14px;}"
                              "QLineEdit:focus{border-color:%4;}")
            .arg(css(field), kPrimaryText.name(), kInputBorder.name(), primary());
    });
}

QString errorBanner()
{
    return remember([] {
        return QStringLiteral("QLabel{background:%1;color:%2;border-radius:4px;padding:6px 10px;font-size:13px;}")
            .arg(kErrorBannerBackground.name(), kErrorBannerText.name());
    });
}

QString forwardNames()
{
    return remember([] { return QStringLiteral("color:%1;font-size:13px;").arg(primary()); });
}

QString uploadOption()
{
    return remember([] {
        return QStringLiteral("QToolButton{font-size:14px;font-weight:600;color:%1;border:none;"
                              "padding:6px 10px;border-radius:4px;}"
                              "QToolButton:hover{background:%2;}")
            .arg(kUploadOptionText.name(), kUploadOptionHover.name());
    });
}

QString fileName()
{
    return remember(
        [] { return QStringLiteral("font-weight:bold;font-size:14px;color:%1;").arg(kPrimaryText.name()); });
}

QString fileDetail()
{
    return remember([] { return QStringLiteral("font-size:12px;color:%1;").arg(kSecondaryIcon.name()); });
}

QString captionLabel()
{
    return remember([] { return QStringLiteral("color:%1;font-weight:600;font-size:13px;").arg(kGrey.name()); });
}

QString captionField()
{
    return remember([] {
        return QStringLiteral("QLineEdit{background:%1;color:%2;border:none;border-bottom:1px solid %3;"
                              "padding:4px 0;font-size:14px;}QLineEdit:focus{border-bottom:2px solid %4;}")
            .arg(kSurface.name(), kPrimaryText.name(), kInputBorder.name(), primary());
    });
}

QString progressLabel(bool failed)
{
    // Like the toggle's state, failed is fixed in the recipe. A transfer that fails later needs
    // its label given a new sheet.
    return remember([failed] {
        return failed ? QStringLiteral("font-size:12px;font-weight:600;color:%1;").arg(kFailureText.name())
                      : QStringLiteral("font-size:12px;color:%1;").arg(kDarkGrey.name());
    });
}

QString waitingLabel()
{
    return remember(
        [] { return QStringLiteral("font-size:12px;font-style:italic;color:%1;").arg(kSecondaryIcon.name()); });
}

QString progressBar(const QColor& chunk)
{
    return remember([color = colourOf(chunk)] {
        return QStringLiteral("QProgressBar{border:none;background:%1;border-radius:3px;}"
                              "QProgressBar::chunk{background:%2;border-radius:3px;}")
            .arg(kLightGrey.name(), color().name());
    });
}

QString searchField()
{
    return remember([] {
        return QStringLiteral("QLineEdit { background: %1; color: %2; border: none; border-radius: 16px;"
                              " padding: 6px 8px; font-size: 14px; }")
            .arg(kFieldBackground.name(), kPrimaryText.name());
    });
}

QString dividerLine()
{
    return remember([] { return QStringLiteral("color: %1;").arg(kDivider.name()); });
}

QString panelClose()
{
    return remember([] {
        return QStringLiteral("QToolButton{border:none;border-radius:18px;background:%1;}"
                              "QToolButton:hover{background:%2;}")
            .arg(kSurface.name(), kMenuSelected.name());
    });
}

QString emojiTabs()
{
    // Tabs that are not selected carry a transparent line of the same 2 px, so selecting one does
    // not shift its content.
    return remember([] {
        return QStringLiteral("QTabBar::tab { padding: 3px 5px; min-width: 26px; border: none;"
                              " border-bottom: 2px solid transparent; background: transparent; }"
                              "QTabBar::tab:hover { background: %1; }"
                              "QTabBar::tab:selected { background: %2; border-bottom: 2px solid %3; }")
            .arg(kEmojiCell.name(), kEmojiCellSelected.name(), primary());
    });
}

} // namespace style

QFont iconFont(int pixelSize)
{
    // The font travels in the program's resources; it is read on the first
    // icon, not at start.
    static const QString family = [] {
        // A failed load gives -1 and an empty family. The name below then relies on a font of that
        // name installed on the system.
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QString loaded = id >= 0 ? QFontDatabase::applicationFontFamilies(id).value(0) : QString();
        return loaded.isEmpty() ? QStringLiteral("Material Icons") : loaded;
    }();
    QFont font(family);
    font.setPixelSize(pixelSize);
    // Keeps Qt from borrowing a glyph from another font when this one lacks it.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// The glyph is given by name, such as "search", which the font's ligatures draw as one icon. In a
// font without them the word itself would appear.
QPixmap iconPixmap(const QString& glyph, int size, const QColor& color)
{
    QPixmap pixmap(size * 2, size * 2);
    // Set before the painter starts, so that it works in logical pixels: size 18 gives a 36 by 36
    // pixmap drawn on as 18 by 18, which stays sharp on dense screens.
    pixmap.setDevicePixelRatio(2.0);
    // A new pixmap has undefined content, so it is cleared before the glyph is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(iconFont(size));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
    return pixmap;
}

QLabel* textLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(parent);
    // Set before the text, which is then never inspected for markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

// Markup in the text takes effect here, so only HTML written in the program belongs in it. Text
// from a person or the phone goes through textLabel().
QLabel* richLabel(const QString& fixedHtml, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::RichText);
    l->setProperty(kRichTextProperty, true);
    l->setText(fixedHtml);
    return l;
}

QLabel* label(const QString& text, int px, const QColor& color, QWidget* parent, QFont::Weight weight)
{
    auto* l = textLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(weight);
    l->setFont(f);
    // The label is both the owner and what the lambda points to, so the function is dropped along
    // with it.
    follow(l, [l, color = colourOf(color)] {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, color());
        l->setPalette(pal);
    });
    return l;
}

QWidget* pageHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    // A plain QWidget does not fill itself with its palette's Window colour unless told to;
    // without this the header colour would not show.
    header->setAutoFillBackground(true);
    follow(header, [header] {
        QPalette palette = header->palette();
        palette.setColor(QPalette::Window, kHeader);
        palette.setColor(QPalette::WindowText, kOnHeader);
        header->setPalette(palette);
    });
    header->setFixedHeight(60);
    return header;
}

QWidget* searchBox(QLineEdit* field, const QString& placeholder, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 8, 10, 8);
    // The box becomes the parent of the field and deletes it with itself, so the caller must not
    // keep using the field after the box is gone.
    field->setParent(box);
    field->setObjectName(QStringLiteral("search"));
    field->setPlaceholderText(placeholder);
    // A name the caller has already given is kept; the placeholder only fills the gap.
    if (field->accessibleName().isEmpty()) field->setAccessibleName(placeholder);
    field->setMaxLength(50);
    QAction* icon =
        field->addAction(QIcon(iconPixmap(QStringLiteral("search"), 18, kGrey)), QLineEdit::LeadingPosition);
    // The icon is a button of its own to a screen reader: it says what the field is for.
    icon->setText(placeholder);
    // The action owns this entry rather than the field, as it is what the lambda points to. The
    // icon is a finished pixmap, so it has to be drawn again for a new colour.
    follow(icon, [icon] { icon->setIcon(QIcon(iconPixmap(QStringLiteral("search"), 18, kGrey))); });
    field->setStyleSheet(style::searchField());
    row->addWidget(field);
    return box;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(style::dividerLine());
    return line;
}

QToolButton* panelCloseButton(const QString& objectName, QWidget* parent)
{
    auto* close = new QToolButton(parent);
    close->setObjectName(objectName);
    follow(close, [close] { close->setIcon(QIcon(iconPixmap(QStringLiteral("close"), 20, kBlack54))); });
    close->setIconSize(QSize(20, 20));
    // The side of 36 px goes with the radius of 18 px in panelClose(): change one and the button
    // is no longer a circle.
    close->setFixedSize(36, 36);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(QObject::tr("Close"));
    close->setStyleSheet(style::panelClose());
    return close;
}

void styleRowList(QListView* list)
{
    // The view then measures one row and uses that size throughout, which is quick for long lists
    // but requires rows of equal height.
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    // The view marks no selection itself. It still has a current index, which the keyboard
    // shortcuts move.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, the list would hear of pointer moves only while a button is pressed, and
    // rows could not react to hovering.
    list->setMouseTracking(true);
    list->setCursor(Qt::PointingHandCursor);
    list->verticalScrollBar()->setStyleSheet(style::slimScrollBar());
    list->viewport()->setAutoFillBackground(true);
    QWidget* viewport = list->viewport();
    follow(viewport, [viewport] {
        QPalette palette = viewport->palette();
        // An item view fills its viewport with the Base role, so this is the colour seen behind
        // and below the rows.
        palette.setColor(QPalette::Base, kRowPlain);
        viewport->setPalette(palette);
    });
}

} // namespace vx::theme
