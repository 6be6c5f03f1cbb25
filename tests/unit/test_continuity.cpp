// What a person typed and was looking at stays where they left it: a draft
// and its reply target follow the conversation through switching, a second
// click on its row, the search and the reconnection view, show on its row,
// and go when sent or at logout; an outage long enough for the full-screen
// view leaves the open conversation, its place in the history and its
// composer as they were.

#include "command.pb.h"
#include "fake_platform.h"
#include "fake_time.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "platform/interfaces.h"
#include "protocol/phone_contract.h"
#include "recording_relay.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/accessibility.h"
#include "ui/detail_page.h"
#include "ui/home_screen.h"
#include "ui/master_page.h"
#include "ui/qr_screen.h"
#include "ui/routes.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/conversation_row.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace vx;

namespace {

std::shared_ptr<Message> message(const QString& text, qint64 t, bool received)
{
    auto m = std::make_shared<Message>();
    m->text = text;
    m->creationTime = t;
    m->isReceived = received;
    m->senderName = received ? QStringLiteral("Dana") : QString();
    m->globalID = QStringLiteral("g-%1").arg(t);
    m->uuid = m->globalID;
    return m;
}

Conversation* contactWith(qint64 pin, const QString& name, int messages, qint64 t0)
{
    Conversation* c = test::conversations().findOrCreateContactBy(pin, name, std::nullopt);
    for (int i = 0; i < messages; ++i)
        c->addMessage(message(QStringLiteral("%1 says %2").arg(name).arg(i), t0 + i * 60'000LL, i % 3 != 0));
    c->_updateLastUpdateTime();
    return c;
}

// A message of `c`'s contact as the phone sends it, handed to the controller
// as the relay would.
void phoneSends(qint64 pin, const QString& globalID, qint64 time)
{
    command::NewMessage nm;
    nm.set_conversationid(QStringLiteral("%1").arg(pin, 10, 10, QChar('0')).toStdString());
    nm.mutable_contact()->set_vxpin(static_cast<quint64>(pin));
    nm.mutable_contact()->set_name("Dana");
    nm.set_isgroupmessage(false);
    nm.set_unreadcount(1);
    command::RichMessage* r = nm.mutable_richmessage();
    r->set_globalid(globalID.toStdString());
    r->set_creationtime(static_cast<quint64>(time));
    r->set_isreceived(true);
    r->set_text("arrived meanwhile");
    QByteArray p("\x06\x01", 2);
    p.append(char(phone::in::newMessage));
    p += QByteArray::fromStdString(nm.SerializeAsString());
    MasterController::instance().onReceive(MQTTMessage{QStringLiteral("aux"), p});
}

void shoot(QWidget& w, const QString& name)
{
    w.grab().save(test::outputDir() + QStringLiteral("/continuity_%1.png").arg(name));
}

} // namespace

class TestContinuity : public QObject {
    Q_OBJECT

    QTemporaryDir _temp;
    std::unique_ptr<test::FakeTimeSource> _time;
    std::unique_ptr<test::PacketRecorder> _recorder;
    std::unique_ptr<Navigator> _nav;
    Conversation* _dana = nullptr;
    Conversation* _omar = nullptr;

    QRScreenA* screen() const { return qobject_cast<QRScreenA*>(_nav->home()); }
    MasterPage* home() const { return _nav->home() ? _nav->home()->findChild<MasterPage*>() : nullptr; }
    DetailPage* openPage() const
    {
        auto* s = qobject_cast<ConversationScreen*>(_nav->topPage());
        return s ? s->page() : nullptr;
    }
    QString shownView() const
    {
        auto* stack = qobject_cast<QStackedLayout*>(screen()->layout());
        QWidget* current = stack ? stack->currentWidget() : nullptr;
        if (!current) return {};
        if (auto* label = current->findChild<QLabel*>(QStringLiteral("progressText"))) return label->text();
        return current->objectName();
    }

    // Clicks the row of `c` in the list as shown now; waits for its page.
    bool clickRow(Conversation* c)
    {
        QListView* list = home()->listView();
        const int row = static_cast<int>(home()->shownConversations().indexOf(c));
        if (row < 0) return false;
        QPointer<DetailPage> before = openPage();
        if (!test::ui::scrollAndClickAt(list->viewport(),
                                        [&] { return list->visualRect(list->model()->index(row, 0)); }))
            return false;
        return QTest::qWaitFor([&] { return openPage() && openPage() != before && openPage()->conversation() == c; });
    }

    // Types into the open conversation's composer as a person does.
    bool typeDraft(const QString& text)
    {
        DetailPage* page = openPage();
        return page && test::ui::click(page->editor()->field()) && test::ui::type(text);
    }

    // Replies to a received message of the open conversation through the
    // affordance shown under the pointer; returns the message replied to.
    std::shared_ptr<Message> replyToAReceivedMessage()
    {
        DetailPage* page = openPage();
        const QRect shownArea = page->list()->rect();
        for (auto* bubble : page->findChildren<ReceivedMessagesWidget*>()) {
            const QRect card(bubble->mapTo(page->list(), bubble->cardRect().topLeft()), bubble->cardRect().size());
            if (!bubble->isVisible() || !shownArea.contains(card)) continue;
            if (!test::ui::hover(bubble, bubble->cardRect().center()) || !bubble->isHovered()) continue;
            auto m = bubble->message();
            if (test::ui::click(bubble->replyButton()) && page->replyBar()) return m;
        }
        return nullptr;
    }

    QString rowText(Conversation* c) const
    {
        const int row = static_cast<int>(home()->shownConversations().indexOf(c));
        return home()->listView()->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    }

private slots:
    void init()
    {
        MasterController::destroyInstance();
        auto& registry = platform::PluginRegistry::instance();
        registry.registerPlugin(platform::names::pathProvider, std::make_shared<test::FakePaths>(_temp.path()));
        registry.registerPlugin(platform::names::packageInfo,
                                std::make_shared<test::FakePackageInfo>(QStringLiteral("1.2.3")));
        _time = std::make_unique<test::FakeTimeSource>();
        _recorder = std::make_unique<test::PacketRecorder>();
        const qint64 now = _time->nowMs();
        _dana = contactWith(1, QStringLiteral("Dana"), 60, now - 7'200'000);
        _omar = contactWith(2, QStringLiteral("Omar"), 4, now - 3'600'000);
        test::conversations().sortByRecent();

        // The pairing screen as home, paired and ready: the home inside it.
        _nav = std::make_unique<Navigator>();
        Session& session = test::sessionOf(*_nav, _nav.get());
        _nav->registerRoute(QStringLiteral("/QRScreenA"), [&session] { return new QRScreenA(session); });
        _nav->setHomeRoute(QStringLiteral("/QRScreenA"));
        _nav->resize(1000, 700);
        _nav->show();
        QVERIFY(QTest::qWaitForWindowExposed(_nav.get()));
        auto& controller = MasterController::instance();
        controller.onMQTTSuccessFullyConnected();
        test::conversations().notifyConversationListChanged();
        _time->advance(0);
        QVERIFY(home());
        QTRY_VERIFY(home()->isVisible());
        QTRY_VERIFY(_nav->canPop()); // the placeholder
    }

    void cleanup()
    {
        _nav.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _recorder.reset();
        MasterController::destroyInstance();
        _time.reset();
        platform::PluginRegistry::instance().clear();
    }

    // Switching to another conversation and back, and a second click on the
    // open conversation's row, give the draft back with its reply target;
    // the row says "Draft: …" in place of the last message meanwhile.
    void aDraftFollowsItsConversation()
    {
        QVERIFY(clickRow(_dana));
        const auto quoted = replyToAReceivedMessage();
        QVERIFY2(quoted, "no reply affordance could be clicked");
        QVERIFY(typeDraft(QStringLiteral("Let me check my calendar and")));
        QCOMPARE(_dana->draft, QStringLiteral("Let me check my calendar and"));

        // Another conversation: its composer is empty, Dana's row shows the draft.
        QVERIFY(clickRow(_omar));
        QVERIFY(openPage()->editor()->field()->toPlainText().isEmpty());
        QVERIFY(!openPage()->replyBar());
        const RowSubtitle sub = generateSubtitle(*_dana);
        QVERIFY(sub.draft);
        QCOMPARE(sub.text, QStringLiteral("Let me check my calendar and"));
        QCOMPARE(sub.icon, DeliveryIcon::None);
        QTRY_VERIFY(rowText(_dana).contains(QStringLiteral("Draft: Let me check my calendar and")));
        QVERIFY(!generateSubtitle(*_omar).draft);
        shoot(*_nav, QStringLiteral("draft_on_row"));

        // Back: the text, the cursor at its end, the reply bar, send enabled.
        QVERIFY(clickRow(_dana));
        ComposerField* field = openPage()->editor()->field();
        QCOMPARE(field->toPlainText(), QStringLiteral("Let me check my calendar and"));
        QCOMPARE(field->textCursor().position(), int(field->toPlainText().size()));
        QVERIFY(openPage()->editor()->sendButton()->isEnabled());
        QVERIFY(openPage()->replyBar());
        QCOMPARE(_dana->replyMessage, quoted);

        // The open conversation's own row clicked again: a fresh page, the same draft.
        QPointer<DetailPage> first = openPage();
        QVERIFY(typeDraft(QStringLiteral(" get back to you")));
        QVERIFY(clickRow(_dana));
        QTRY_VERIFY(!first);
        QCOMPARE(openPage()->editor()->field()->toPlainText(),
                 QStringLiteral("Let me check my calendar and get back to you"));
        QVERIFY(openPage()->replyBar());
        shoot(*_nav, QStringLiteral("draft_back"));

        // Sent: the draft and the reply target go; the row shows the message.
        QVERIFY(test::ui::click(openPage()->editor()->field()));
        QVERIFY(test::ui::pressKey(Qt::Key_Return));
        QTRY_VERIFY(!openPage()->replyBar());
        QVERIFY(_dana->draft.isEmpty());
        QVERIFY(!_dana->replyMessage);
        QCOMPARE(_dana->messages.first()->text, QStringLiteral("Let me check my calendar and get back to you"));
        QCOMPARE(_dana->messages.first()->quotedMessage, quoted);
        QVERIFY(!generateSubtitle(*_dana).draft);
        QTRY_VERIFY(!rowText(_dana).contains(QStringLiteral("Draft:")));
        QVERIFY(clickRow(_omar));
        QVERIFY(clickRow(_dana));
        QVERIFY(openPage()->editor()->field()->toPlainText().isEmpty());
    }

    // Through the search: typing in it keeps the drafts, and opening a
    // conversation from its results gives its draft back. White space alone
    // is no draft.
    void aDraftSurvivesTheSearch()
    {
        QVERIFY(clickRow(_omar));
        QVERIFY(typeDraft(QStringLiteral("   ")));
        QVERIFY(!generateSubtitle(*_omar).draft);
        QVERIFY(clickRow(_dana));
        QVERIFY(typeDraft(QStringLiteral("a long thought that goes on and on past the width of any row in the list")));

        QVERIFY(test::ui::click(home()->searchField()));
        QVERIFY(test::ui::type(QStringLiteral("Om")));
        QTRY_COMPARE(home()->shownConversations(), (QList<Conversation*>{_omar}));
        QVERIFY(clickRow(_omar));
        QCOMPARE(openPage()->editor()->field()->toPlainText(), QStringLiteral("   "));
        // Typing a draft here leaves the search's results as they are.
        QVERIFY(typeDraft(QStringLiteral("ok")));
        _time->advance(0);
        QCOMPARE(home()->shownConversations(), (QList<Conversation*>{_omar}));
        QTRY_VERIFY(rowText(_omar).contains(QStringLiteral("Draft: ok")));
        shoot(*_nav, QStringLiteral("draft_search"));

        QVERIFY(test::ui::click(home()->searchField()));
        for (int i = 0; i < 2; ++i)
            QVERIFY(test::ui::pressKey(Qt::Key_Backspace));
        QVERIFY(test::ui::type(QStringLiteral("dan")));
        QTRY_COMPARE(home()->shownConversations(), (QList<Conversation*>{_dana}));
        // Elided as the row elides a message: the first 30 characters of a long one.
        QCOMPARE(generateSubtitle(*_dana).text, QStringLiteral("a long thought that goes on an"));
        QVERIFY(clickRow(_dana));
        QCOMPARE(openPage()->editor()->field()->toPlainText(),
                 QStringLiteral("a long thought that goes on and on past the width of any row in the list"));
    }

    // Logging out empties the registry and every draft with it, also the one
    // of a conversation that a closing page still holds for a moment.
    void logoutTakesTheDrafts()
    {
        QVERIFY(clickRow(_omar));
        QVERIFY(typeDraft(QStringLiteral("never to be sent")));
        QVERIFY(clickRow(_dana));
        QVERIFY(typeDraft(QStringLiteral("nor this")));
        const std::weak_ptr<Conversation> dana = _dana->weak_from_this();
        const std::weak_ptr<Conversation> omar = _omar->weak_from_this();
        auto* menu = home()->findChild<QToolButton*>(QStringLiteral("menu"));
        QTRY_VERIFY(home()->menuEntries().contains(QStringLiteral("Logout")));
        QVERIFY(test::ui::chooseFromButtonMenu(menu, QStringLiteral("Logout"), true));
        QVERIFY(test::conversations().findConversation(QStringLiteral("a")).isEmpty());
        if (const auto held = dana.lock()) {
            QVERIFY(held->draft.isEmpty());
            QVERIFY(!held->replyMessage);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(dana.expired());
        QVERIFY(omar.expired());
        _dana = _omar = nullptr;
    }

    // The relay gone past the full-screen view's threshold (30 s, here on the
    // test's clock): the view covers the open conversation, scrolled up with
    // a draft being written, and when the link is back the same page is there
    // at the same place, the draft in its field and the keyboard in it. A
    // dialog over it closes as before.
    void anOutageLeavesThePersonWhereTheyWere_data()
    {
        QTest::addColumn<qint64>("outageMs");
        QTest::addColumn<bool>("fullScreen");
        QTest::newRow("10 s under the banner") << qint64(10'000) << false;
        QTest::newRow("40 s, the full-screen view") << qint64(40'000) << true;
        QTest::newRow("5 min, the full-screen view") << qint64(300'000) << true;
    }

    void anOutageLeavesThePersonWhereTheyWere()
    {
        QFETCH(qint64, outageMs);
        QFETCH(bool, fullScreen);
        auto& controller = MasterController::instance();
        QVERIFY(clickRow(_dana));
        QPointer<DetailPage> page = openPage();
        QVERIFY(typeDraft(QStringLiteral("half written")));
        // Up through the history with the keys, as a person pages up.
        QVERIFY(test::ui::click(page->list()));
        for (int i = 0; i < 3; ++i)
            QVERIFY(test::ui::pressKey(Qt::Key_PageUp));
        QTRY_VERIFY(page->showJumpButton());
        QVERIFY(test::ui::click(page->editor()->field()));
        const int target = page->list()->targetIndex();
        const double offset = page->list()->scrollOffset();
        QVERIFY(offset > 500);
        const QList<int> built = page->list()->builtIndices();
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).left(4).trimmed().replace(' ', '_');
        shoot(*_nav, QStringLiteral("outage_%1_before").arg(tag));

        controller.onMQTTDisconnected();
        qint64 at = 0;
        for (; at + 3000 < outageMs; at += 3000) {
            _time->advance(3000);
            controller.onMQTTDisconnected(); // each failed attempt says so again
        }
        _time->advance(outageMs - at);
        QCoreApplication::processEvents();
        QCOMPARE(shownView(), fullScreen ? QStringLiteral("Reconnecting...") : QStringLiteral("HomeScreen"));
        QVERIFY(page);
        QCOMPARE(page->isVisible(), !fullScreen);
        QCOMPARE(test::conversations().selectedConversation(), _dana);
        shoot(*_nav, QStringLiteral("outage_%1_during").arg(tag));

        _recorder->clear();
        controller.onMQTTSuccessFullyConnected();
        _time->advance(0);
        QCoreApplication::processEvents();
        QCOMPARE(shownView(), QStringLiteral("HomeScreen"));
        QVERIFY(page);
        QCOMPARE(openPage(), page.data());
        QTRY_VERIFY(page->isVisible());
        QCOMPARE(test::conversations().selectedConversation(), _dana);
        QCOMPARE(page->list()->targetIndex(), target);
        QCOMPARE(page->list()->scrollOffset(), offset);
        QCOMPARE(page->list()->builtIndices(), built);
        QCOMPARE(page->editor()->field()->toPlainText(), QStringLiteral("half written"));
        QTRY_COMPARE(QApplication::focusWidget(), page->editor()->field());
        // The open conversation asks for what it missed.
        QCOMPARE(_recorder->messagesOfType(phone::out::integrityData).size(), 1);
        shoot(*_nav, QStringLiteral("outage_%1_after").arg(tag));
        // The person goes on typing where they stopped.
        QVERIFY(test::ui::type(QStringLiteral(" and done")));
        QCOMPARE(_dana->draft, QStringLiteral("half written and done"));
    }

    // Messages that arrive while the person reads further up leave the
    // bubbles they read where they were; at the newest end, the newest shows.
    void messagesArrivingMeanwhileKeepThePlace_data()
    {
        QTest::addColumn<bool>("readingUp");
        QTest::newRow("reading further up") << true;
        QTest::newRow("at the newest") << false;
    }

    void messagesArrivingMeanwhileKeepThePlace()
    {
        QFETCH(bool, readingUp);
        QVERIFY(clickRow(_dana));
        QPointer<DetailPage> page = openPage();
        ScrollablePositionedList* list = page->list();
        if (readingUp) {
            QVERIFY(test::ui::click(list));
            for (int i = 0; i < 2; ++i)
                QVERIFY(test::ui::pressKey(Qt::Key_PageUp));
            QTRY_VERIFY(page->showJumpButton());
        }
        // The bubble in the middle of the view, and where it stands.
        const auto bubbleAt = [&](const QPoint& p) -> MessageBubble* {
            for (QWidget* w = list->childAt(p); w; w = w->parentWidget())
                if (auto* b = qobject_cast<MessageBubble*>(w)) return b;
            return nullptr;
        };
        const QPoint middle = list->rect().center();
        MessageBubble* read = bubbleAt(middle);
        QVERIFY(read);
        const QString readID = read->message()->globalID;
        const int readY = read->mapTo(list, QPoint(0, 0)).y();
        shoot(*_nav, QStringLiteral("arrivals_%1_before").arg(readingUp ? "up" : "newest"));

        const qint64 now = _time->nowMs();
        for (int i = 0; i < 3; ++i)
            phoneSends(1, QStringLiteral("meanwhile-%1").arg(i), now + i);
        QTRY_COMPARE(_dana->messages.first()->globalID, QStringLiteral("meanwhile-2"));
        QCoreApplication::processEvents();
        shoot(*_nav, QStringLiteral("arrivals_%1_after").arg(readingUp ? "up" : "newest"));

        if (readingUp) {
            MessageBubble* same = nullptr;
            for (auto* b : list->findChildren<MessageBubble*>())
                if (b->message()->globalID == readID && b->isVisible()) same = b;
            QVERIFY(same);
            QCOMPARE(same->mapTo(list, QPoint(0, 0)).y(), readY);
            QVERIFY(page->showJumpButton());
        } else {
            MessageBubble* newest = qobject_cast<MessageBubble*>(list->builtItem(0));
            QVERIFY(newest);
            QCOMPARE(newest->message()->globalID, QStringLiteral("meanwhile-2"));
            const int bottom = newest->mapTo(list, QPoint(0, newest->height())).y();
            QVERIFY2(bottom <= list->height() && bottom > list->height() - 60, qPrintable(QString::number(bottom)));
        }
    }
};

QTEST_MAIN(TestContinuity)
#include "test_continuity.moc"
