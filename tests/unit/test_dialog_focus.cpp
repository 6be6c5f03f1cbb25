// The keyboard and the dialogs over a conversation: the dialog on top has
// the keyboard from the moment it opens until it closes (typed text, Enter
// and Escape go to it, never to the composer behind), then the composer has
// it again. The dialogs are opened from the menus with the pointer.

#include "message_actions/fixtures.h"
#include "message_actions/screen.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/details/details_title.h"
#include "ui/forward_widget.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/modal_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace vx;
using namespace vx::test::actions;

class TestDialogFocus : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { MasterController::destroyInstance(); }

    void dialogKeepsTheKeyboard_data()
    {
        QTest::addColumn<QString>("entry");  // what opens the dialog
        QTest::addColumn<QString>("finish"); // "Escape", or the button clicked
        QTest::addColumn<int>("action");     // what the phone is asked at the end (0: nothing)
        QTest::newRow("forward, escape") << "Forward"
                                         << "Escape" << 0;
        QTest::newRow("delete, escape") << "Delete"
                                        << "Escape" << 0;
        QTest::newRow("retract, yes") << "Retract"
                                      << "Yes" << int(ConversationAction::RetractMessage);
        QTest::newRow("clear history, escape") << "Clear Messages"
                                               << "Escape" << 0;
        QTest::newRow("clear history, no") << "Clear Messages"
                                           << "No" << 0;
    }

    void dialogKeepsTheKeyboard()
    {
        QFETCH(QString, entry);
        QFETCH(QString, finish);
        QFETCH(int, action);
        ConversationWindow f;
        const auto all = contacts(3);
        Conversation* c = all.at(0);
        auto m = message("Yes, at three", kNow - 1000, false);
        c->addOrUpdateMessage(m);
        QVERIFY(f.show(c));
        f.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        DetailPage* page = f.window.findChild<DetailPage*>();
        QVERIFY(page);
        ComposerField* composer = page->editor()->field();
        QTRY_COMPARE(QApplication::focusWidget(), composer);

        if (entry == "Clear Messages") {
            QVERIFY(test::ui::chooseFromButtonMenu(page->menuButton(), entry));
        } else {
            QVERIFY(chooseForMessage(&f.window, m, entry));
        }
        settle(f.clock); // the menu's request for the composer's focus arrives
        ModalDialog* dialog = ModalDialog::of(&f.window);
        QVERIFY(dialog);
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused && dialog->isAncestorOf(focused));
        auto* forward = qobject_cast<ForwardWidget*>(dialog->content());
        if (entry == "Forward") {
            QCOMPARE(focused, forward->searchField());
            QVERIFY(test::ui::type("Contact 02"));
            QCOMPARE(forward->searchField()->text(), QString("Contact 02"));
            QCOMPARE(forward->candidates(), QList<Conversation*>{all.at(2)});
            QVERIFY(dialog->grab().save(test::outputDir() + "/forward_dialog_search.png"));
            QVERIFY(f.window.grab().save(test::outputDir() + "/forward_dialog_focused.png"));
        } else {
            QVERIFY(test::ui::type("abc"));
        }
        QVERIFY(test::ui::pressKey(Qt::Key_Return));
        settle(f.clock);
        // Nothing reached the composer behind; nothing was sent from it.
        QCOMPARE(composer->toPlainText(), QString());
        QVERIFY(sentMessages(f.recorder).isEmpty());
        QCOMPARE(ModalDialog::of(&f.window), dialog);
        QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));

        if (finish == "Escape")
            QVERIFY(test::ui::pressKey(Qt::Key_Escape));
        else
            QVERIFY(test::ui::clickDialogButton(&f.window, finish));
        settle(f.clock);
        QVERIFY(!ModalDialog::of(&f.window));
        const auto asked = actionRequests(f.recorder);
        if (action)
            QCOMPARE(asked, (QList<ActionRequest>{{action, m->uuid}}));
        else
            QVERIFY(asked.isEmpty());
        // The composer has the keyboard again: typing writes there.
        QTRY_COMPARE(QApplication::focusWidget(), composer);
        QVERIFY(test::ui::type("ok"));
        QCOMPARE(composer->toPlainText(), QString("ok"));
    }
};

QTEST_MAIN(TestDialogFocus)
#include "test_dialog_focus.moc"
