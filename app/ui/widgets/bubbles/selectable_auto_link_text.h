#pragma once

#include "ui/find/find_text.h"
#include "ui/theme.h"
#include "ui/widgets/bubbles/text_time_measure.h"
#include "util/auto_link/auto_link.h"

#include <QFont>
#include <QTextLayout>
#include <QWidget>
#include <functional>

namespace vx {

// One link of a message's text as a stop of the keyboard: it lies over the
// link's first line, lets the pointer through to the text, and opens the link
// when activated. Its name is the link itself.
class LinkStop : public QWidget {
    Q_OBJECT

public:
    LinkStop(QString link, std::function<void(const QString&)> open, QWidget* parent);
    const QString& link() const { return _link; }
    void activate();

private:
    QString _link;
    std::function<void(const QString&)> _open;
};

// Read-only text whose web addresses, telephone numbers and e-mail addresses
// are links. The text can be selected with the mouse or the keyboard and
// copied; it cannot be edited. A link opens on a primary-button press released
// within 510 ms; a longer hold cancels the tap so that the text can be selected.
class SelectableAutoLinkText : public QWidget {
    Q_OBJECT

public:
    using OnTap = std::function<void(const QString& link)>;
    static constexpr qint64 kLongPressMs = 510;
    // At most this many links of a text are styled and open on a tap; any
    // after them stay plain text (still selectable and copied like the rest).
    static constexpr int kMaxLinks = 100;
    static QColor linkColor() { return theme::kLink; }

    SelectableAutoLinkText(const QString& text, OnTap onTap, const QFont& font, const QColor& color,
                           QWidget* parent = nullptr);

    const QString& text() const { return _text; }
    const QList<auto_link::Run>& runs() const { return _runs; }
    // How many times the text was broken into lines (each a cost in its length).
    int layoutCount() const { return _layoutCount; }
    // Only the first `length` characters can be selected and copied: what
    // follows (the room kept for the time line) is layout, not message.
    void setSelectableLength(int length);
    QString selectedText() const;
    // The keyboard's stops on the links, in reading order (none for a text without a tap).
    const QList<LinkStop*>& linkStops() const { return _linkStops; }
    void selectAll();
    // The occurrences of a find to mark in the text, the current one stronger.
    void setFindMarks(const FindMarks& marks);
    const FindMarks& findMarks() const { return _findMarks; }
    // Width of the longest line and height when laid out within maxWidth.
    QSizeF layoutFor(double maxWidth);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    int cursorAt(const QPointF& pos) const;
    int selectableEnd() const;
    const auto_link::Run* linkAt(int cursor) const;
    void relayout(double width) const;
    void copy() const;
    void applyLinkFormats();
    void placeLinkStops();
    void addFindMarks(QList<QTextLayout::FormatRange>& ranges) const;

    QString _text;
    OnTap _onTap;
    QFont _font;
    QColor _color;
    QList<auto_link::Run> _runs;
    LaidOutText _laidOut;
    mutable QTextLayout _layout;
    mutable int _layoutCount = 0;
    mutable double _laidOutWidth = -1;
    mutable QSizeF _laidOutSize;
    int _anchor = -1;
    int _cursor = -1;
    const auto_link::Run* _pressedLink = nullptr;
    qint64 _pressAt = 0;
    bool _dragging = false;
    int _selectableLength = -1; // the whole text
    QList<LinkStop*> _linkStops;
    FindMarks _findMarks;
};

} // namespace vx
