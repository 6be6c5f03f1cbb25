#pragma once

#include "ui/find/find_text.h"
#include "util/broadcast_channel.h"

#include <QHash>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vx {

class Conversation;
class LinkStatus;
class Message;
class Spinner;

// Where a fetch of older history stands after a change of the conversation:
// an older page came, the phone had nothing older, or its answer is still on
// its way.
class OlderPageWatch {
public:
    enum class Outcome { Older, Ended, Pending };
    void start(const Conversation& conversation);
    Outcome after(const Conversation& conversation);

private:
    qint64 _oldest = 0;
    int _answers = 0;
};

// The find bar over the open conversation: a field, "3 of 12", previous and
// next, and a close button. It finds the messages whose text (or caption)
// holds the query, without regard to case or accents, newest first; when
// what is held has no more matches towards older messages it asks for older
// pages, one at a time, until one comes or the history ends.
class FindBar : public QWidget {
    Q_OBJECT

public:
    // What the bar asks of the page it finds in.
    struct Page {
        std::function<void()> askOlder;          // the page's request for the page before the oldest held
        std::function<bool()> loading;           // a request for an older page is on its way
        std::function<void(int index)> showItem; // brings the list item into view
        std::function<void()> marksChanged;      // the bubbles mark again
        std::function<void()> closed;            // the bar closed: the composer takes the focus
    };
    // Pages fetched for one search before the person asks again.
    static constexpr int kMaxPages = 50;

    FindBar(Conversation& conversation, LinkStatus& link, FoldCache& folds, Page page, QWidget* parent = nullptr);

    // Shows the bar with the focus in its field, the text selected.
    void open();
    // Hides it, ends a fetch and takes the marks away.
    void close();
    // The next older match (Enter), the next newer one (Shift+Enter).
    void next();
    void previous();
    // Ends a fetch of older pages; what came stays.
    void stop();
    // The conversation changed (a page came, a message arrived or went).
    void onConversationChanged();

    // The marks of the message at that index of the conversation's messages.
    FindMarks marksFor(const Message* message, int index) const;
    int matchCount() const { return static_cast<int>(_matches.size()); }
    // 0 for the match nearest the bottom, -1 for none.
    int current() const { return _current; }
    const Message* currentMessage() const;
    bool isFetching() const { return _fetching; }
    int pagesFetched() const { return _pages; }

    QLineEdit* field() const { return _field; }
    QLabel* countLabel() const { return _count; }
    QToolButton* previousButton() const { return _previous; }
    QToolButton* nextButton() const { return _next; }
    QToolButton* closeButton() const { return _close; }
    QPushButton* stopButton() const { return _stop; }
    Spinner* spinner() const { return _spinner; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Match {
        std::shared_ptr<Message> message;
        FindHit hit;
        int index; // in the conversation's messages when collected
    };
    void onQueryChanged(const QString& text);
    // Every match of the query; `narrowing` when it only grew at its end, so
    // that only the messages that matched before are looked at again.
    void collect(bool narrowing = false);
    int indexOf(const Message* message, int start) const;
    void setCurrent(int index);
    void fetchOlder();
    void setFetching(bool fetching);
    void showCount();

    Conversation& _conversation;
    LinkStatus& _link;
    FoldCache& _folds;
    Page _page;
    QString _query; // folded
    QList<Match> _matches;
    int _current = -1;
    bool _fetching = false;
    bool _historyEnded = false;
    int _pages = 0;
    // The oldest match when the fetch began, to go on from (null: there was none).
    const Message* _fetchFrom = nullptr;
    int _fetchFromStart = 0;
    OlderPageWatch _watch;
    QLineEdit* _field = nullptr;
    QLabel* _count = nullptr;
    QToolButton* _previous = nullptr;
    QToolButton* _next = nullptr;
    QToolButton* _close = nullptr;
    Spinner* _spinner = nullptr;
    QPushButton* _stop = nullptr;
    Subscription _lifeCycleSubscription;
};

} // namespace vx
