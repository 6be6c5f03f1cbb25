#pragma once

#include "util/time_source.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QVBoxLayout;

namespace vx {

class Conversation;
class ConversationRegistry;

// The body of the forward dialog: a search field, the conversations with a
// check box each, the names chosen so far, "Cancel" and "Forward". At most ten
// conversations can be chosen; an eleventh shows a banner for two seconds.
class ForwardWidget : public QWidget {
    Q_OBJECT

public:
    using OnForward = std::function<void(const QList<Conversation*>& chosen)>;
    static constexpr int kLimit = 10;
    static constexpr qint64 kBannerMs = 2000;

    // Lists the conversations of `conversations` (none once it is gone), their
    // rows at the text size `textScale` (1 is the normal size).
    ForwardWidget(const std::shared_ptr<ConversationRegistry>& conversations, OnForward onForward,
                  QWidget* parent = nullptr, double textScale = 1.0);

    const QList<Conversation*>& candidates() const { return _candidates; }
    const QList<Conversation*>& selected() const { return _selected; }
    const QString& selectedNames() const { return _selectedNames; }
    bool overLimit() const { return _overLimit; }
    QLineEdit* searchField() const { return _search; }
    QWidget* banner() const { return _banner; }
    // The check box of a listed conversation, or null.
    QCheckBox* checkBoxFor(const Conversation* conversation) const;

    // What ticking and unticking a row's box do.
    void check(Conversation* conversation);
    void uncheck(Conversation* conversation);
    // "Forward": hands the chosen conversations to the callback, then finishes.
    void forward();

signals:
    // "Cancel" or "Forward" was pressed; the dialog closes.
    void finished();

private:
    void onSearchChanged(const QString& text);
    void rebuildRows();
    void refreshNames();
    void setOverLimit(bool over);

    double _textScale;
    std::weak_ptr<ConversationRegistry> _conversations;
    OnForward _onForward;
    QList<Conversation*> _candidates;
    QList<Conversation*> _selected;
    QString _selectedNames;
    bool _overLimit = false;
    QLineEdit* _search = nullptr;
    QWidget* _banner = nullptr;
    QGraphicsOpacityEffect* _bannerOpacity = nullptr;
    QPropertyAnimation* _bannerFade = nullptr;
    QWidget* _rows = nullptr;
    QVBoxLayout* _rowLayout = nullptr;
    QLabel* _names = nullptr;
    QList<QPair<Conversation*, QCheckBox*>> _boxes;
    // A logout empties the registry while the dialog may still be open: the
    // conversations it lists or has chosen stay alive with it.
    QList<std::shared_ptr<Conversation>> _keepAlive;
    Timer _bannerTimer;
};

} // namespace vx
