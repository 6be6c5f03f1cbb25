#include "ui/theme.h"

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

namespace style {
namespace {
QString primary()
{
    return kPrimary.name();
}
} // namespace

QString popupMenu()
{
    return QStringLiteral("QMenu{background:white;border:1px solid #E0E0E0;padding:4px 0;}"
                          "QMenu::item{height:32px;padding:0 32px 0 16px;color:rgba(0,0,0,222);"
                          "font-size:14px;}"
                          "QMenu::item:selected{background:#EEEEEE;}");
}

QString flatToolButton()
{
    return QStringLiteral("QToolButton{border:none;background:transparent;}");
}

QString slimScrollBar()
{
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                          "QScrollBar::handle:vertical { background: #C8C8C8; border-radius: 4px; min-height: 32px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
}

QString plainBackground()
{
    return QStringLiteral("background:#FAFAFA;");
}

QString whiteBackground()
{
    return QStringLiteral("background:white;");
}

QString transparentScrollArea()
{
    return QStringLiteral("QScrollArea{background:transparent;}");
}

QString headerButton()
{
    return QStringLiteral("QToolButton { border: none; padding: 6px; }"
                          "QToolButton:hover { background: rgba(255,255,255,30); border-radius: 16px; }"
                          "QToolButton::menu-indicator { image: none; }");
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
    return QStringLiteral("#unsealedIndicator{background:%1;border-radius:12px;}").arg(kNoticeBackground.name());
}

QString noticeText()
{
    return QStringLiteral("color:%1;").arg(kNotice.name());
}

QString tryAgainButton()
{
    return QStringLiteral("QPushButton{color:white;font-size:15px;font-weight:600;padding:8px 22px;"
                          "border:1px solid rgba(255,255,255,160);border-radius:4px;}"
                          "QPushButton:hover{background:rgba(255,255,255,30);}");
}

QString moreButton()
{
    return QStringLiteral("QToolButton{border:none;border-radius:20px;}QToolButton:hover{background:#DDDDDD;}"
                          "QToolButton::menu-indicator{image:none;}");
}

QString sidePanel(const QString& selector)
{
    return selector + QStringLiteral("{background:white;border-left:1px solid #E0E0E0;}");
}

QString namedWhiteBackground(const QString& objectName)
{
    return QStringLiteral("#%1{background:white;}").arg(objectName);
}

QString infoPanel()
{
    return QStringLiteral("vx--MessageInfoPopup{background:#FAFAFA;border-left:1px solid #E0E0E0;}");
}

QString infoContent()
{
    return QStringLiteral("#infoContent{background:#FAFAFA;}");
}

QString card(const QString& objectName)
{
    return QStringLiteral("#%1{background:white;border-radius:4px;}").arg(objectName);
}

QString dialogTextButton()
{
    return QStringLiteral("QPushButton{border:none;padding:8px 12px;color:%1;font-size:14px;"
                          "font-weight:500;border-radius:4px;}"
                          "QPushButton:hover{background:rgba(35,90,113,20);}")
        .arg(primary());
}

QString dialogText()
{
    return QStringLiteral("color:rgba(0,0,0,138);");
}

QString glyphButton(const QColor& color)
{
    return QStringLiteral("QToolButton{border:none;border-radius:20px;color:%1;background:transparent;}"
                          "QToolButton:hover{background:rgba(0,0,0,20);}"
                          "QToolButton:disabled{color:#bdbdbd;}")
        .arg(color.name());
}

QString emojiToggle(bool open)
{
    return open ? QStringLiteral("QToolButton{border:none;border-radius:20px;color:%1;background:#dbe5ea;}")
                      .arg(primary())
                : QStringLiteral("QToolButton{border:none;border-radius:20px;color:#757575;background:transparent;}"
                                 "QToolButton:hover{background:rgba(0,0,0,20);}");
}

QString optionList()
{
    return QStringLiteral("vx--OptionList{background:white;border:1px solid #d8d8d8;border-radius:6px;}");
}

QString composer()
{
    return QStringLiteral("vx--EditorWidget{background:#f0f0f0;}");
}

QString composerField()
{
    return QStringLiteral("QPlainTextEdit{background:white;border-radius:8px;padding:2px 6px;}");
}

QString bubbleReplyButton()
{
    return QStringLiteral("QToolButton{border:none;border-radius:16px;background:rgba(255,255,255,170);}"
                          "QToolButton:hover{background:white;}");
}

QString bubbleMenuButton(const QColor& cardColor)
{
    return QStringLiteral("QToolButton{border:none;border-radius:12px;background:%1;}")
        .arg(cardColor.name(QColor::HexArgb));
}

QString conversationPage()
{
    return QStringLiteral("vx--DetailPage{background:%1;}").arg(kChatBackground.name());
}

QString conversationList()
{
    return QStringLiteral("vx--ScrollablePositionedList{background:%1;}").arg(kChatBackground.name());
}

QString conversationHeader()
{
    return QStringLiteral("background:#EDEDED;");
}

QString conversationDivider()
{
    return QStringLiteral("background:#d6d6d6;");
}

QString jumpButton()
{
    return QStringLiteral("QToolButton{border:none;border-radius:20px;background:white;color:#555;}");
}

QString forwardSearch()
{
    return QStringLiteral("QLineEdit{background:rgba(255,255,255,178);border:1px solid #BDBDBD;"
                          "border-radius:18px;padding:0 12px;font-size:14px;}"
                          "QLineEdit:focus{border-color:%1;}")
        .arg(primary());
}

QString errorBanner()
{
    return QStringLiteral(
        "QLabel{background:#FFEBEE;color:#D32F2F;border-radius:4px;padding:6px 10px;font-size:13px;}");
}

QString forwardNames()
{
    return QStringLiteral("color:%1;font-size:13px;").arg(primary());
}

QString uploadOption()
{
    return QStringLiteral("QToolButton{font-size:14px;font-weight:600;color:#37474F;border:none;"
                          "padding:6px 10px;border-radius:4px;}"
                          "QToolButton:hover{background:#F1F8E9;}");
}

QString fileName()
{
    return QStringLiteral("font-weight:bold;font-size:14px;color:%1;").arg(kPrimaryText.name());
}

QString fileDetail()
{
    return QStringLiteral("font-size:12px;color:%1;").arg(kSecondaryIcon.name());
}

QString captionLabel()
{
    return QStringLiteral("color:%1;font-weight:600;font-size:13px;").arg(kGrey.name());
}

QString captionField()
{
    return QStringLiteral("QLineEdit{background:white;border:none;border-bottom:1px solid #BDBDBD;padding:4px 0;"
                          "font-size:14px;}QLineEdit:focus{border-bottom:2px solid %1;}")
        .arg(primary());
}

QString progressLabel(bool failed)
{
    return failed ? QStringLiteral("font-size:12px;font-weight:600;color:%1;").arg(kFailureText.name())
                  : QStringLiteral("font-size:12px;color:%1;").arg(kDarkGrey.name());
}

QString waitingLabel()
{
    return QStringLiteral("font-size:12px;font-style:italic;color:%1;").arg(kSecondaryIcon.name());
}

QString progressBar(const QColor& chunk)
{
    return QStringLiteral("QProgressBar{border:none;background:%1;border-radius:3px;}"
                          "QProgressBar::chunk{background:%2;border-radius:3px;}")
        .arg(kLightGrey.name(), chunk.name());
}

} // namespace style

QFont iconFont(int pixelSize)
{
    // The font travels in the program's resources; it is read on the first
    // icon, not at start.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QString loaded = id >= 0 ? QFontDatabase::applicationFontFamilies(id).value(0) : QString();
        return loaded.isEmpty() ? QStringLiteral("Material Icons") : loaded;
    }();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QPixmap iconPixmap(const QString& glyph, int size, const QColor& color)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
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
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

QWidget* pageHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, kHeader);
    palette.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(palette);
    header->setFixedHeight(60);
    return header;
}

QWidget* searchBox(QLineEdit* field, const QString& placeholder, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 8, 10, 8);
    field->setParent(box);
    field->setObjectName(QStringLiteral("search"));
    field->setPlaceholderText(placeholder);
    if (field->accessibleName().isEmpty()) field->setAccessibleName(placeholder);
    field->setMaxLength(50);
    // The icon is a button of its own to a screen reader: it says what the field is for.
    field->addAction(QIcon(iconPixmap(QStringLiteral("search"), 18, kGrey)), QLineEdit::LeadingPosition)
        ->setText(placeholder);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: #F0F0F0; border: none; border-radius: 16px;"
                                        " padding: 6px 8px; font-size: 14px; }"));
    row->addWidget(field);
    return box;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #E6E6E6;"));
    return line;
}

QToolButton* panelCloseButton(const QString& objectName, QWidget* parent)
{
    auto* close = new QToolButton(parent);
    close->setObjectName(objectName);
    close->setIcon(QIcon(iconPixmap(QStringLiteral("close"), 20, kBlack54)));
    close->setIconSize(QSize(20, 20));
    close->setFixedSize(36, 36);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(QObject::tr("Close"));
    close->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:18px;background:white;}"
                                        "QToolButton:hover{background:#EEEEEE;}"));
    return close;
}

void styleRowList(QListView* list)
{
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMouseTracking(true);
    list->setCursor(Qt::PointingHandCursor);
    list->verticalScrollBar()->setStyleSheet(style::slimScrollBar());
    list->viewport()->setAutoFillBackground(true);
    QPalette palette = list->viewport()->palette();
    palette.setColor(QPalette::Base, kRowPlain);
    list->viewport()->setPalette(palette);
}

} // namespace vx::theme
