// What a screen reader says for a conversation row and for a message, and the
// roles the painted widgets take.

#include "fake_time.h"
#include "models/conversation.h"
#include "models/file_data.h"
#include "models/message.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "ui/accessibility.h"
#include "ui/detail_page.h"
#include "ui/forward_widget.h"
#include "ui/master_page.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/modal_dialog.h"
#include "util/time_format.h"

#include <QAccessible>
#include <QDateTime>
#include <QTest>
#include <QToolButton>

using namespace vx;

namespace {

// Built from local date and time, so that it reads 14:05 in whatever time zone the test runs, as
// long as the reader shows local time too.
const qint64 kAt = QDateTime(QDate(2026, 3, 4), QTime(14, 5)).toMSecsSinceEpoch();

// Builds a message from a plain sent one, changing what the kind asks for. The kind also becomes
// both identifiers, so two messages of one kind would share them; use different kinds within one
// conversation. A kind that matches no branch leaves the plain message.
std::shared_ptr<Message> message(const QString& kind)
{
    auto m = std::make_shared<Message>();
    m->text = QStringLiteral("See you soon");
    m->creationTime = kAt;
    m->type = 0;
    m->globalID = m->uuid = kind;
    if (kind == QLatin1String("received")) {
        m->isReceived = true;
        m->senderName = QStringLiteral("Dana");
    } else if (kind == QLatin1String("pending")) {
        m->isPending = true;
    } else if (kind == QLatin1String("failed")) {
        // A failed message keeps its pending mark, so the spoken state has to prefer "failed" over
        // "sending".
        m->isPending = m->isFailed = true;
    } else if (kind == QLatin1String("read")) {
        m->status = message_status::read;
    } else if (kind == QLatin1String("delivered")) {
        m->status = message_status::delivered;
    } else if (kind == QLatin1String("taken, no mark yet")) {
        m->status = 0;
    } else if (kind == QLatin1String("image")) {
        m->isReceived = true;
        m->senderName = QStringLiteral("Dana");
        m->isFile = true;
        // Without a text of its own, the message must be described by its file: the kind, the name
        // and the caption give "Image beach.jpg Look".
        m->text.clear();
        m->fileData = std::make_shared<FileData>();
        m->fileData->fileType = file_type::image;
        m->fileData->fileName = QStringLiteral("beach.jpg");
        m->fileData->caption = QStringLiteral("Look");
    } else if (kind == QLatin1String("note")) {
        m->isStatus = true;
        m->type = -3;
        m->text = QStringLiteral("Messages are end-to-end encrypted");
    }
    return m;
}

// Every control a screen reader can reach under `root` that has no name: its
// role, class and object name, one line each.
QStringList unnamedControls(QWidget* root)
{
    static const QList<QAccessible::Role> controls{
        QAccessible::Button,   QAccessible::PushButton, QAccessible::CheckBox,     QAccessible::RadioButton,
        QAccessible::ComboBox, QAccessible::List,       QAccessible::EditableText, QAccessible::Slider,
        QAccessible::SpinBox,  QAccessible::Link,       QAccessible::ButtonMenu,   QAccessible::ListItem};
    QStringList out;
    // A std::function, because the lambda has to call itself for the children.
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
        // An invisible node ends the walk for its whole branch, since a reader cannot reach what
        // lies below it. The depth limit stops a tree that leads back into itself.
        if (!node || !node->isValid() || depth > 40 || node->state().invisible) return;
        // Taking focus is enough to count as a control, so a custom painted widget is caught even
        // if its role is not in the list.
        const bool control = controls.contains(node->role()) || node->state().focusable;
        // A name made only of spaces counts as none.
        if (control && node->text(QAccessible::Name).trimmed().isEmpty()) {
            QObject* o = node->object();
            out << QStringLiteral("%1 %2 %3")
                       .arg(int(node->role()))
                       .arg(o ? o->metaObject()->className() : "?", o ? o->objectName() : QString());
        }
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(root), 0);
    return out;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test function and each data row, so that the controller of one row does not
    // carry over to the next.
    void cleanup() { MasterController::destroyInstance(); }

    // The spoken line is the sender, the time, the content and the state, with "You" for one's own
    // messages. The note of the phone is the exception: its text stands alone.
    void messagesReadAsNameTimeTextState_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("received") << "received"
                                  << "Dana, 14:05, See you soon, received";
        QTest::newRow("waiting to be sent") << "pending"
                                            << "You, 14:05, See you soon, sending";
        QTest::newRow("failed") << "failed"
                                << "You, 14:05, See you soon, failed";
        QTest::newRow("read") << "read"
                              << "You, 14:05, See you soon, read";
        QTest::newRow("delivered") << "delivered"
                                   << "You, 14:05, See you soon, delivered";
        QTest::newRow("taken by the phone, no mark yet") << "taken, no mark yet"
                                                         << "You, 14:05, See you soon, sent";
        QTest::newRow("a picture with a caption") << "image"
                                                  << "Dana, 14:05, Image beach.jpg Look, received";
        QTest::newRow("a note of the phone") << "note"
                                             << "Messages are end-to-end encrypted";
    }

    void messagesReadAsNameTimeTextState()
    {
        QFETCH(QString, kind);
        QFETCH(QString, spoken);
        QCOMPARE(describeMessage(*message(kind)), spoken);
    }

    // The expected state carries its own leading comma, because it is appended to the text as it
    // is. An empty one means that the line ends with the message.
    void rowsReadAsNameTimeTextState_data()
    {
        QTest::addColumn<bool>("lastIsMine");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QString>("state");
        QTest::newRow("read through") << false << 0 << false << "";
        QTest::newRow("one unread") << false << 1 << false << ", 1 unread message";
        QTest::newRow("unread and muted") << false << 3 << true << ", 3 unread messages, muted";
        QTest::newRow("my message, read") << true << 0 << false << ", read";
    }

    void rowsReadAsNameTimeTextState()
    {
        QFETCH(bool, lastIsMine);
        QFETCH(int, unread);
        QFETCH(bool, muted);
        QFETCH(QString, state);
        Conversation* c =
            test::conversations().findOrCreateContactBy(42, QStringLiteral("Dana Whitfield"), std::nullopt);
        c->addMessage(message(lastIsMine ? QStringLiteral("read") : QStringLiteral("received")));
        // The expected line reads lastUpdateTime, which is brought up to date here first. The
        // unread count is set only after the message is added, so that the row's number holds
        // whatever the adding did to it.
        c->_updateLastUpdateTime();
        c->unreadCount = unread;
        c->isMute = muted;
        // Taken from the formatter instead of written out, so this test checks where the time
        // stands in the line and not how it looks.
        const QString time = time_format::timestampToLastSeen(c->lastUpdateTime).trimmed();
        QCOMPARE(describeConversation(*c),
                 QStringLiteral("Dana Whitfield, ") + time + QStringLiteral(", See you soon") + state);
    }

    void aBubbleIsAListItemThatSaysItsStateNow()
    {
        // Installed before the first query, because Qt keeps the interface it has once made for an
        // object; a later installation would not change it.
        installAccessibility();
        Conversation* c = test::conversations().findOrCreateContactBy(42, QStringLiteral("Dana"), std::nullopt);
        auto m = message(QStringLiteral("pending"));
        c->addMessage(m);
        test::ScreenSession session;
        QWidget host;
        auto* bubble = new SentMessageWidget(m, *c, 0, {}, nullptr, {session.phone(), session.downloads()}, &host);
        // The later check for focusable depends on this step.
        makeKeyboardReachable(bubble, *c, session.phone());
        host.resize(600, 200);
        host.show();
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(bubble);
        QVERIFY(spoken);
        QCOMPARE(spoken->role(), QAccessible::ListItem);
        QCOMPARE(spoken->text(QAccessible::Name), QStringLiteral("You, 14:05, See you soon, sending"));
        QVERIFY(spoken->state().focusable);
        // The phone's answers change the message; the next reading says so.
        m->isPending = false;
        m->status = message_status::read;
        // The same interface object is asked again without a new query, which shows that the name
        // is worked out at each reading and not stored.
        QCOMPARE(spoken->text(QAccessible::Name), QStringLiteral("You, 14:05, See you soon, read"));
    }

    void iconButtonsAreNamedByTheirTooltip()
    {
        installAccessibility();
        QToolButton button;
        // Qt would name a button by its text, so without the override a reader would say
        // "attach_file".
        button.setText(QStringLiteral("attach_file")); // the icon font's ligature
        button.setToolTip(QStringLiteral("Attach"));
        button.show();
        QCOMPARE(QAccessible::queryAccessibleInterface(&button)->text(QAccessible::Name), QStringLiteral("Attach"));
    }

    // No control of the home, the forward dialog or a conversation is left
    // without a name: the search fields' icons, the forward dialog's list and
    // its boxes, a bubble's quote, link and file view.
    void everyControlIsNamed()
    {
        installAccessibility();
        // One minute after the first message, so the later ones, at one and two seconds after it,
        // still lie in the past.
        test::FakeTimeSource clock(kAt + 60'000);
        Conversation* eve = test::conversations().findOrCreateContactBy(42, "Eve", std::nullopt);
        Conversation* group = test::conversations().findOrCreateGroupBy("g1", "Climbing club");
        auto first = message("received");
        first->text = QStringLiteral("Route: https://example.com/route");
        group->addOrUpdateMessage(first);
        auto reply = message("read");
        // The conversation is built to hold each kind of part under test: a link in the first
        // message, a quote in the reply and a file view in the third.
        reply->quotedMessage = first;
        reply->creationTime = kAt + 1000;
        group->addOrUpdateMessage(reply);
        auto image = message("image");
        image->creationTime = kAt + 2000;
        group->addOrUpdateMessage(image);
        eve->addOrUpdateMessage(message("delivered"));

        test::ScreenSession session;
        QWidget window;
        window.resize(1000, 700);
        auto* home = new MasterPage(session, &window);
        // The two halves fill the window side by side: 380 and 620 make its width of 1000. Both
        // must be on screen, as the walk skips what is invisible.
        home->setGeometry(0, 0, 380, 700);
        auto* screen = new ConversationScreen(group, session, &window);
        screen->setGeometry(380, 0, 620, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        clock.advance(0);
        QCoreApplication::processEvents();
        // The list builds its bubbles some time after it is shown. Without this wait the walk
        // could find no bubbles and pass without having checked one.
        QTRY_VERIFY(!screen->page()->list()->builtIndices().isEmpty());
        QVERIFY2(unnamedControls(home).isEmpty(), qPrintable(unnamedControls(home).join("; ")));
        QVERIFY2(unnamedControls(screen).isEmpty(), qPrintable(unnamedControls(screen).join("; ")));

        auto* forward = new ForwardWidget(test::conversations().shared_from_this(), [](const QList<Conversation*>&) {});
        QVERIFY(ModalDialog::open(&window, forward, false));
        QCoreApplication::processEvents();
        QVERIFY2(unnamedControls(forward).isEmpty(), qPrintable(unnamedControls(forward).join("; ")));
        // Makes sure that the list exists at all: a missing one has no unnamed controls either,
        // and the next line uses the pointer.
        QVERIFY(forward->findChild<QWidget*>("candidates"));
        QCOMPARE(forward->findChild<QWidget*>("candidates")->accessibleName(),
                 QStringLiteral("Conversations to forward to"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
