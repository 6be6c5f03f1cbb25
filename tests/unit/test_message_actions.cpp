// The actions on a message: its menu and what each entry asks the phone for,
// the confirmations, the forward dialog, the bubble's time line, the message
// info panel, and the conversation's title menu with its details panels.

#include "master_controller.h"
#include "message_actions/fixtures.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/details/details_title.h"
#include "ui/details/group_info_widget.h"
#include "ui/forward_widget.h"
#include "ui/home_screen.h"
#include "ui/message_info_popup.h"
#include "ui/routes.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/bubbles/selectable_auto_link_text.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/context_menu_button.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "ui/widgets/message_info.h"
#include "ui/widgets/modal_dialog.h"
#include "util/utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace vx;
using namespace vx::test::actions;

namespace {

QPushButton* buttonIn(QWidget* root, const QString& text)
{
    for (auto* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

QStringList texts(const QList<MessageMenuEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries)
        out << e.text;
    return out;
}

// Twelve contacts, each with two messages so that the registry lists them.
QList<Conversation*> contacts(int n)
{
    QList<Conversation*> out;
    for (int i = 0; i < n; ++i) {
        Conversation* c =
            Conversation::findOrCreateContactBy(100 + i, QString("Contact %1").arg(i, 2, 10, QChar('0')), std::nullopt);
        c->addOrUpdateMessage(message("hi", kNow - 10'000 + i, true));
        c->addOrUpdateMessage(message("hello", kNow - 9'000 + i, false));
        out << c;
    }
    return out;
}

// Where the keyboard goes while a dialog is open: a widget inside it.
QWidget* focusIn(QWidget* dialog)
{
    QWidget* window = dialog->window();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) return dialog;
    QWidget* focused = QApplication::focusWidget();
    return focused && dialog->isAncestorOf(focused) ? focused : dialog;
}

// Shows the page and opens the message info panel of `m` from its menu.
MessageInfoPopup* openMessageInfo(DetailPage& page, const std::shared_ptr<Message>& m, Conversation& c,
                                  test::FakeTimeSource& clock)
{
    page.resize(900, 700);
    page.show();
    settle(clock);
    ContextMenuButton::performActionOnMessage(1, m, c, &page);
    settle(clock);
    return page.messageInfoPopup();
}

void save(QWidget& w, const QString& name)
{
    QDir().mkpath(test::outputDir());
    QVERIFY(w.grab().save(test::outputDir() + "/" + name));
}

} // namespace

class TestMessageActions : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        Conversation::clear();
        MasterController::instance().selectedConversation = nullptr;
    }

    // ---- The menu ----

    void menuEntries_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("received");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sent") << false << false << false << -1
                              << QStringList{"Message info", "Reply", "Forward", "Retract", "Delete"};
        QTest::newRow("failed") << true << false << true << -1 << QStringList{"Retry", "Delete"};
        QTest::newRow("received") << false << true << false << -1 << QStringList{"Reply", "Forward", "Delete"};
        QTest::newRow("pending") << false << false << true << -1 << QStringList{"Delete"};
        QTest::newRow("placeholder") << false << true << false << -14 << QStringList{};
    }

    void menuEntries()
    {
        QFETCH(bool, failed);
        QFETCH(bool, received);
        QFETCH(bool, pending);
        QFETCH(int, type);
        QFETCH(QStringList, expected);
        auto m = message("x", kNow, received);
        m->isFailed = failed;
        m->isPending = pending;
        m->type = type;
        QCOMPARE(texts(messageMenuEntries(*m)), expected);
        QMenu* menu = ContextMenuButton::buildMenu(*m, nullptr);
        QCOMPARE(menu->actions().size(), expected.size());
        menu->adjustSize();
        for (QAction* a : menu->actions())
            QCOMPARE(menu->actionGeometry(a).height(), 32);
        delete menu;
    }

    void menuCodesAndButton()
    {
        auto m = message("x", kNow, false);
        QList<int> codes;
        for (const auto& e : messageMenuEntries(*m))
            codes << e.code;
        QCOMPARE(codes, (QList<int>{1, 2, 4, 5, 3}));
        Conversation* c = Conversation::findOrCreateContactBy(42, "Eve", std::nullopt);
        ContextMenuButton usable(m, *c, true);
        QVERIFY(usable.isEnabled());
        QCOMPARE(usable.iconSize(), QSize(24, 24));
        auto placeholder = message("x", kNow, true);
        placeholder->type = -14;
        ContextMenuButton inert(placeholder, *c, true);
        QVERIFY(!inert.isEnabled());
        QVERIFY(!ContextMenuButton::openMenu(placeholder, *c, &inert));
        QVERIFY(MessageBubble::menuHandler()); // the bubbles open this menu
    }

    // ---- What each entry does ----

    void confirmation_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("answer"); // "Yes", "No", or "Escape" from the keyboard
        QTest::addColumn<int>("action");     // 0: nothing is sent
        QTest::newRow("delete, yes") << 3 << "Do you want to delete this message?"
                                     << "Yes" << 2;
        QTest::newRow("retract, yes") << 5 << "Do you want to retract this message?"
                                      << "Yes" << 3;
        QTest::newRow("delete, no") << 3 << "Do you want to delete this message?"
                                    << "No" << 0;
        QTest::newRow("retract, no") << 5 << "Do you want to retract this message?"
                                     << "No" << 0;
        QTest::newRow("retract, escape") << 5 << "Do you want to retract this message?"
                                         << "Escape" << 0;
    }

    void confirmation()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, answer);
        QFETCH(int, action);
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = Conversation::findOrCreateContactBy(42, "Eve", std::nullopt);
        auto m = message("x", kNow, false);
        c->addOrUpdateMessage(m);
        int focus = 0;
        auto sub = c->textFieldFocusStream().listen([&](const bool&) { ++focus; });
        QWidget window;
        window.resize(600, 400);
        window.show();
        ContextMenuButton::performActionOnMessage(code, m, *c, &window);
        settle(clock);
        QCOMPARE(focus, 1); // the composer is asked first, for every entry
        ModalDialog* dialog = ModalDialog::of(&window);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>("dialogTitle")->text(), QString("Confirmation"));
        QCOMPARE(dialog->findChild<QLabel*>("dialogText")->text(), text);
        const auto buttons = dialog->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), QString("No"));
        QCOMPARE(buttons.at(1)->text(), QString("Yes"));
        // A click outside does not close it.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(ModalDialog::of(&window), dialog);
        if (answer == QLatin1String("Escape"))
            QTest::keyClick(focusIn(dialog), Qt::Key_Escape); // acts as "No"
        else
            QTest::mouseClick(buttons.at(answer == QLatin1String("Yes") ? 1 : 0), Qt::LeftButton);
        settle(clock);
        QVERIFY(!ModalDialog::of(&window));
        const auto sent = actionRequests(recorder);
        if (action) {
            QCOMPARE(sent, (QList<ActionRequest>{{action, m->uuid}}));
        } else {
            QVERIFY(sent.isEmpty());
        }
        QCOMPARE(focus, 2);              // "No" gives the focus back; so does a request sent
        QVERIFY(!c->messages.isEmpty()); // nothing changes locally
    }

    void messageInfoAsksForRecipients_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("asks");
        QTest::newRow("group, no recipients yet") << true << false << true;
        QTest::newRow("group, recipients known") << true << true << false;
        QTest::newRow("contact") << false << false << false;
    }

    void messageInfoAsksForRecipients()
    {
        QFETCH(bool, group);
        QFETCH(bool, filled);
        QFETCH(bool, asks);
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = group ? Conversation::findOrCreateGroupBy("g1", "Team")
                                : Conversation::findOrCreateContactBy(42, "Eve", std::nullopt);
        auto m = message("x", kNow, false);
        m->isGroupMessage = group;
        if (filled) m->messageRecipientList = {MessageRecipient{"Ann", kNow, kNow, {}}};
        c->addOrUpdateMessage(m);
        std::shared_ptr<Message> shown;
        auto sub = c->messageInfoStream().listen([&](const std::shared_ptr<Message>& v) { shown = v; });
        ContextMenuButton::performActionOnMessage(1, m, *c, nullptr);
        settle(clock);
        QCOMPARE(shown, m);
        const auto sent = actionRequests(recorder);
        if (asks)
            QCOMPARE(sent, (QList<ActionRequest>{{4, m->uuid}}));
        else
            QVERIFY(sent.isEmpty());
    }

    void replyAndRetry()
    {
        test::FakeTimeSource clock(kNow);
        test::NominalRetryJitter jitter;
        test::PacketRecorder recorder;
        Conversation* c = Conversation::findOrCreateContactBy(42, "Eve", std::nullopt);
        auto received = message("question", kNow - 5000, true);
        c->addOrUpdateMessage(received);
        ContextMenuButton::performActionOnMessage(2, received, *c, nullptr);
        QCOMPARE(c->replyMessage, received);

        auto failed = message("lost", kNow - 1000, false);
        failed->isPending = true;
        failed->isFailed = true;
        c->addOrUpdateMessage(failed);
        ContextMenuButton::performActionOnMessage(6, failed, *c, nullptr);
        QVERIFY(failed->isPending);
        QVERIFY(!failed->isFailed); // it is on its way again, with the clock
        QCOMPARE(texts(messageMenuEntries(*failed)), QStringList{"Delete"});
        clock.advance(Conversation::firstAttemptDelayMs);
        settle(clock);
        const auto sent = sentMessages(recorder);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QString::fromStdString(sent.first().globalid()), failed->globalID);
        clock.advance(120'000); // let the attempts run out
        settle(clock);
    }

    // ---- The conversation's title menu ----

    void titleMenu_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("group") << true << false << QStringList{"Group Info", "Clear Messages", "Mute Chat"};
        QTest::newRow("muted contact") << false << true << QStringList{"Contact Info", "Clear Messages", "UnMute Chat"};
    }

    void titleMenu()
    {
        QFETCH(bool, group);
        QFETCH(bool, muted);
        QFETCH(QStringList, expected);
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = group ? Conversation::findOrCreateGroupBy("g1", "Team")
                                : Conversation::findOrCreateContactBy(42, "Eve", std::nullopt);
        c->isMute = muted;
        if (group) c->groupDetail = std::make_shared<GroupDetail>();
        QStringList got;
        QList<int> codes;
        for (const auto& e : groupMenuEntries(*c)) {
            got << e.text;
            codes << e.code;
        }
        QCOMPARE(got, expected);
        QCOMPARE(codes, (QList<int>{group ? 1 : 4, 2, 3}));

        DetailPage page(c, nullptr);
        page.resize(900, 700);
        page.show();
        settle(clock);
        recorder.clear();
        QMenu* menu = page.menuButton()->openMenu();
        QCOMPARE(menu->actions().last()->text(), expected.last());
        menu->close();
        // Mute and unmute are the same request; the phone toggles.
        page.onMenuChosen(3);
        QCOMPARE(actionRequests(recorder), (QList<ActionRequest>{{6, QString()}}));
        page.onMenuChosen(group ? 1 : 4);
        QVERIFY(page.showDetails());
        QVERIFY(page.detailsPanel());
        QCOMPARE(page.detailsPanel()->width(), 300);
    }

    void clearHistory_data()
    {
        QTest::addColumn<QString>("choice"); // "No", "Yes", "" for a click outside, "Escape" from the keyboard
        QTest::addColumn<bool>("sends");
        QTest::newRow("yes") << "Yes" << true;
        QTest::newRow("no") << "No" << false;
        QTest::newRow("outside") << "" << false;
        QTest::newRow("escape, as outside") << "Escape" << false;
    }

    void clearHistory()
    {
        QFETCH(QString, choice);
        QFETCH(bool, sends);
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = Conversation::findOrCreateContactBy(42, "Eve", std::nullopt);
        DetailPage page(c, nullptr);
        page.resize(900, 700);
        page.show();
        settle(clock);
        recorder.clear();
        page.onMenuChosen(2);
        ModalDialog* dialog = ModalDialog::of(&page);
        QVERIFY(dialog);
        QVERIFY(dialog->closesOnOutsideClick());
        QCOMPARE(dialog->findChild<QLabel*>("dialogText")->text(), QString("Are you sure you want to clear history?"));
        if (choice.isEmpty())
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
        else if (choice == QLatin1String("Escape"))
            QTest::keyClick(focusIn(dialog), Qt::Key_Escape);
        else
            QTest::mouseClick(buttonIn(dialog, choice), Qt::LeftButton);
        settle(clock);
        QVERIFY(!ModalDialog::of(&page));
        if (sends)
            QCOMPARE(actionRequests(recorder), (QList<ActionRequest>{{5, QString()}}));
        else
            QVERIFY(actionRequests(recorder).isEmpty());
    }

    void confirmationCallbacksCloseTheDialog()
    {
        // The clear-history dialog does not close by itself: the callbacks do.
        QWidget window;
        window.resize(500, 400);
        window.show();
        int no = 0;
        ModalDialog* dialog = showConfirmationDialog(&window, [&](ModalDialog&) { ++no; }, {});
        QTest::mouseClick(buttonIn(dialog, "No"), Qt::LeftButton);
        QCOMPARE(no, 1);
        QCOMPARE(ModalDialog::of(&window), dialog);
        dialog->close();
        QVERIFY(!ModalDialog::of(&window));
    }

    // ---- Forward ----

    void forwardLimit()
    {
        test::FakeTimeSource clock(kNow);
        const auto all = contacts(12);
        ForwardWidget w({});
        QCOMPARE(w.width(), 350);
        QCOMPARE(w.candidates(), Conversation::all());
        for (int i = 0; i < 10; ++i)
            w.check(all.at(i));
        QCOMPARE(w.selected().size(), 10);
        QVERIFY(!w.overLimit());
        w.checkBoxFor(all.at(10))->click();
        QCOMPARE(w.selected().size(), 10);
        QVERIFY(w.overLimit());
        QVERIFY(!w.checkBoxFor(all.at(10))->isChecked()); // the box follows the refusal
        clock.advance(1999);
        QVERIFY(w.overLimit());
        clock.advance(1);
        QVERIFY(!w.overLimit());

        // Unchecking one of ten hides the banner at once.
        w.check(all.at(11));
        QVERIFY(w.overLimit());
        w.checkBoxFor(all.at(3))->click();
        QVERIFY(!w.overLimit());
        QCOMPARE(w.selected().size(), 9);
        QVERIFY(!w.selectedNames().contains("Contact 03"));
        QVERIFY(w.selectedNames().startsWith("Contact 00, Contact 01, Contact 02, Contact 04"));
        w.check(all.at(0)); // already chosen: nothing happens
        QCOMPARE(w.selected().size(), 9);
    }

    void forwardSearch()
    {
        test::FakeTimeSource clock(kNow);
        contacts(3);
        // A contact without two messages is not listed, but the search finds it.
        Conversation* quiet = Conversation::findOrCreateContactBy(900, "Quiet Person", std::nullopt);
        test::LogCapture log;
        ForwardWidget w({});
        QVERIFY(!w.candidates().contains(quiet));
        QTest::keyClicks(w.searchField(), "quiet");
        QCOMPARE(w.candidates(), QList<Conversation*>{quiet});
        QVERIFY(log.contains("Filtered conversation 1"));
        w.checkBoxFor(quiet)->click();
        QCOMPARE(w.selected(), QList<Conversation*>{quiet});
        QCOMPARE(w.selectedNames(), QString("Quiet Person"));
        w.searchField()->setText("   ");
        QCOMPARE(w.candidates(), Conversation::all());
        QCOMPARE(w.selected(), QList<Conversation*>{quiet}); // the choice survives the search
        QCOMPARE(w.searchField()->maxLength(), 50);
    }

    void forwardOutlivesTheRegistry()
    {
        // A logout empties the registry while the dialog is open; choosing and
        // forwarding afterwards reach live conversations, not freed ones.
        test::FakeTimeSource clock(kNow);
        const auto all = contacts(2);
        QList<Conversation*> got;
        ForwardWidget w([&](const QList<Conversation*>& chosen) {
            got = chosen;
            for (Conversation* c : chosen)
                c->sendTextMessage("still here");
        });
        w.check(all.at(0));
        Conversation::clear();
        w.checkBoxFor(all.at(1))->click();
        w.forward();
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(1)->name, QString("Contact 01"));
        QCOMPARE(got.at(1)->messages.first()->text, QString("still here"));
        clock.advance(120'000);
    }

    void forwardSends()
    {
        test::FakeTimeSource clock(kNow);
        test::NominalRetryJitter jitter;
        test::PacketRecorder recorder;
        const auto all = contacts(3);
        Conversation* source = all.at(0);
        auto text = message("see you at noon", kNow - 100, true);
        source->addOrUpdateMessage(text);
        auto file = std::make_shared<FileData>();
        file->mediaUrl = "https://store.example/files/abc";
        file->fileName = QString("plan.pdf");
        file->fileType = 2;
        file->fileEncryptionKey = QByteArray(32, 'k');
        file->fileChecksum = QByteArray(32, 'c');
        file->fileNonce = QByteArray(24, 'n');
        auto fileMessage = message("", kNow - 50, true);
        fileMessage->isFile = true;
        fileMessage->fileData = file;
        source->addOrUpdateMessage(fileMessage);
        source->setReplyMessage(text);

        QWidget window;
        window.resize(800, 700);
        window.show();
        // Nothing chosen: nothing sent, the reply target cleared, the dialog closed.
        ContextMenuButton::performActionOnMessage(4, text, *source, &window);
        ModalDialog* dialog = ModalDialog::of(&window);
        QVERIFY(dialog);
        QVERIFY(!dialog->closesOnOutsideClick());
        auto* forward = qobject_cast<ForwardWidget*>(dialog->content());
        QVERIFY(forward);
        QTest::mouseClick(dialog->findChild<QPushButton*>("forward"), Qt::LeftButton);
        settle(clock);
        QVERIFY(!ModalDialog::of(&window));
        QVERIFY(!source->replyMessage);
        clock.advance(Conversation::firstAttemptDelayMs);
        QVERIFY(sentMessages(recorder).isEmpty());

        // Cancel sends nothing.
        ContextMenuButton::performActionOnMessage(4, text, *source, &window);
        forward = qobject_cast<ForwardWidget*>(ModalDialog::of(&window)->content());
        forward->check(all.at(1));
        QTest::mouseClick(ModalDialog::of(&window)->findChild<QPushButton*>("cancel"), Qt::LeftButton);
        settle(clock);
        QVERIFY(!ModalDialog::of(&window));
        clock.advance(Conversation::firstAttemptDelayMs);
        QVERIFY(sentMessages(recorder).isEmpty());

        // Text, in the order chosen.
        ContextMenuButton::performActionOnMessage(4, text, *source, &window);
        forward = qobject_cast<ForwardWidget*>(ModalDialog::of(&window)->content());
        forward->check(all.at(2));
        forward->check(all.at(1));
        forward->forward();
        QCOMPARE(all.at(2)->messages.first()->text, text->text);
        QVERIFY(!all.at(2)->messages.first()->isReceived);
        QVERIFY(all.at(2)->messages.first()->isPending);
        QVERIFY(all.at(1)->messages.first()->creationTime >= all.at(2)->messages.first()->creationTime);
        clock.advance(Conversation::firstAttemptDelayMs);
        settle(clock);
        auto sent = sentMessages(recorder);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(QString::fromStdString(sent.at(0).text()), text->text);
        QCOMPARE(QString::fromStdString(sent.at(0).globalid()), all.at(2)->messages.first()->globalID);
        recorder.clear();

        // A file keeps its descriptor: same address, key and nonce.
        ContextMenuButton::performActionOnMessage(4, fileMessage, *source, &window);
        forward = qobject_cast<ForwardWidget*>(ModalDialog::of(&window)->content());
        forward->check(all.at(1));
        forward->forward();
        const auto copy = all.at(1)->messages.first();
        QVERIFY(copy->isFile);
        QCOMPARE(copy->fileData, file);
        clock.advance(Conversation::firstAttemptDelayMs);
        settle(clock);
        sent.clear();
        for (const auto& m : sentMessages(recorder)) { // the texts before are still being retried
            if (QString::fromStdString(m.globalid()) == copy->globalID) sent << m;
        }
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().has_filedata());
        QCOMPARE(QString::fromStdString(sent.first().filedata().mediaurl()), file->mediaUrl);
        QCOMPARE(QByteArray::fromStdString(sent.first().filedata().fileencryptionkey()), *file->fileEncryptionKey);
        QCOMPARE(QByteArray::fromStdString(sent.first().filedata().filenonce()), *file->fileNonce);
        clock.advance(120'000);
        settle(clock);
    }

    // ---- Time line and info panel ----

    void timeFormats()
    {
        const qint64 half = localTime(0, 30);
        QVERIFY(_getTimeText(half).endsWith("00:30 "));
        QVERIFY(_getTimeText(half).startsWith("14 "));
        QCOMPARE(_getTimeText(half).size(), QString("14 Nov 00:30 ").size());
        QVERIFY(panelTimeText(half).endsWith(" 24:30"));
        QVERIFY(panelTimeText(half).startsWith("14 "));
        QVERIFY(panelTimeText(localTime(13, 5)).endsWith(" 13:05"));
        QVERIFY(panelTimeText(localTime(1, 0)).endsWith(" 01:00"));
        QCOMPARE(panelTimeText(0), QString("-"));
    }

    void infoLine_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("received");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("icon");
        QTest::newRow("contact, status 0") << false << false << false << false << 0 << int(DeliveryIcon::None);
        QTest::newRow("group, status 0") << true << false << false << false << 0 << int(DeliveryIcon::Sent);
        QTest::newRow("sent") << false << false << false << false << 10 << int(DeliveryIcon::Sent);
        QTest::newRow("read") << false << false << false << false << 9 << int(DeliveryIcon::Read);
        QTest::newRow("delivered") << false << false << false << false << 8 << int(DeliveryIcon::Delivered);
        QTest::newRow("pending") << false << false << true << false << 9 << int(DeliveryIcon::Pending);
        QTest::newRow("failed") << false << false << true << true << 9 << int(DeliveryIcon::Failed);
        QTest::newRow("received") << true << true << false << false << 9 << int(DeliveryIcon::None);
    }

    void infoLine()
    {
        QFETCH(bool, group);
        QFETCH(bool, received);
        QFETCH(bool, pending);
        QFETCH(bool, failed);
        QFETCH(int, status);
        QFETCH(int, icon);
        auto m = message("x", localTime(0, 30), received);
        m->isGroupMessage = group;
        m->isPending = pending;
        m->isFailed = failed;
        m->status = status;
        MessageInfoWidget w(m);
        QCOMPARE(int(w.icon()), icon);
        QVERIFY(w.timeText().endsWith("00:30 "));

        // Every bubble carries the line.
        Conversation* c = group ? Conversation::findOrCreateGroupBy("g1", "Team")
                                : Conversation::findOrCreateContactBy(42, "Eve", std::nullopt);
        QWidget host;
        host.resize(800, 200);
        MessageBubble* bubble =
            received ? static_cast<MessageBubble*>(new ReceivedMessagesWidget(m, *c, 0, {}, nullptr, &host))
                     : new SentMessageWidget(m, *c, 0, {}, nullptr, &host);
        bubble->setGeometry(0, 0, 800, bubble->heightForWidth(800));
        host.show();
        QVERIFY(bubble->infoWidget());
        QCOMPARE(int(bubble->infoWidget()->icon()), icon);
        QVERIFY(bubble->cardRect().contains(bubble->infoWidget()->geometry()));
    }

    void contactInfoPanel()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = Conversation::findOrCreateContactBy(42, "Eve", std::nullopt);
        auto m = message("Are we still on for tomorrow?", localTime(9, 15), false);
        m->status = 9;
        m->readTime = localTime(0, 30);
        m->deliveredOrReceivedTime = 0;
        c->addOrUpdateMessage(m);
        DetailPage page(c, nullptr);
        MessageInfoPopup* popup = openMessageInfo(page, m, *c, clock);
        QVERIFY(popup);
        QCOMPARE(popup->width(), 350);
        QCOMPARE(popup->geometry().right(), page.width() - 1);
        QCOMPARE(popup->height(), page.height() - 105);
        QVERIFY(popup->findChild<QLabel*>("readTime")->text().endsWith(" 24:30"));
        QCOMPARE(popup->findChild<QLabel*>("deliveredTime")->text(), QString("-"));
        QTest::mouseClick(popup->closeButton(), Qt::LeftButton);
        settle(clock);
        QVERIFY(!page.messageInfoPopup());
    }

    // The panel shows a file message with its caption inside the bubble: the
    // 300-pixel media fits the card.
    void infoPanelHoldsAFileBubble()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c = Conversation::findOrCreateContactBy(42, "Eve", std::nullopt);
        auto file = std::make_shared<FileData>();
        file->mediaUrl = "https://store.example/files/abc";
        file->fileName = QString("plan.pdf");
        file->fileType = 4;
        file->caption = QString("The plan for Saturday");
        auto m = message("", kNow - 50, false);
        m->isFile = true;
        m->fileData = file;
        m->status = 9;
        c->addOrUpdateMessage(m);
        DetailPage page(c, nullptr);
        MessageInfoPopup* popup = openMessageInfo(page, m, *c, clock);
        QVERIFY(popup);
        auto* bubble = popup->findChild<MessageBubble*>();
        QVERIFY(bubble && bubble->mediaWidget() && bubble->textWidget());
        QVERIFY(bubble->cardRect().contains(bubble->mediaWidget()->geometry()));
        QVERIFY(bubble->cardRect().contains(bubble->textWidget()->geometry()));
        QVERIFY(popup->rect().contains(bubble->mapTo(popup, bubble->cardRect().topLeft())));
        save(page, "message_info_file.png");
    }

    void groupInfoPanelWaitsForRecipients()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* g = Conversation::findOrCreateGroupBy("g1", "Hiking Club");
        g->groupDetail = std::make_shared<GroupDetail>();
        g->addOrUpdateMessage(message("Who is bringing the map?", kNow - 600'000, true, "Ann"));
        auto m = message("I will, and the compass too", kNow - 300'000, false);
        m->isGroupMessage = true;
        m->status = 8;
        g->addOrUpdateMessage(m);
        QWidget window;
        window.resize(1000, 760);
        auto* screen = new ConversationScreen(g, &window);
        screen->setGeometry(window.rect());
        window.show();
        settle(clock);
        recorder.clear();
        ContextMenuButton::performActionOnMessage(1, m, *g, screen);
        settle(clock);
        QCOMPARE(actionRequests(recorder), (QList<ActionRequest>{{4, m->uuid}}));
        MessageInfoPopup* popup = screen->page()->messageInfoPopup();
        QVERIFY(popup);
        QVERIFY(popup->spinner());
        QVERIFY(popup->recipientRows().isEmpty());

        // The phone's answer fills the list and announces it on the conversation channel.
        m->messageRecipientList = {MessageRecipient{"Ann Porter", localTime(0, 30), localTime(0, 10), {}},
                                   MessageRecipient{"Bruno", 0, localTime(0, 12), {}},
                                   MessageRecipient{"Chen Wei", 0, 0, {}}};
        g->notifyConversationChanged();
        settle(clock);
        QCOMPARE(screen->page()->messageInfoPopup(), popup); // not reopened
        QVERIFY(!popup->spinner());
        QCOMPARE(popup->recipientRows().size(), 3);
        QCOMPARE(popup->recipientRows().at(0)->findChild<QLabel*>("recipientName")->text(), QString("Ann Porter"));
        QVERIFY(popup->recipientRows().at(0)->findChild<QLabel*>("readTime")->text().endsWith(" 24:30"));
        QCOMPARE(popup->recipientRows().at(1)->findChild<QLabel*>("readTime")->text(), QString("-"));
        save(window, "message_info_group.png");
    }

    // ---- Details ----

    void groupDetails()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* g = Conversation::findOrCreateGroupBy("g1", "Hiking Club");
        for (int i = 0; i < 3; ++i)
            g->addOrUpdateMessage(message(QString("m%1").arg(i), kNow - 1000 * (3 - i), true, "Ann"));
        Navigator nav;
        Navigator::setRoot(&nav);
        nav.registerRoute(QString(), [] { return new HomeScreen(); });
        nav.setHomeRoute(QString());
        nav.resize(1200, 760);
        nav.show();
        auto* screen = new ConversationScreen(g);
        nav.push(screen, HomeScreen::kColumnWidth);
        settle(clock);
        screen->page()->onMenuChosen(1);
        auto* panel = qobject_cast<GroupInfoWidget*>(screen->page()->detailsPanel());
        QVERIFY(panel);
        QCOMPARE(panel->width(), 300);
        QCOMPARE(panel->height(), nav.height() - 105);
        QVERIFY(panel->spinner());
        QVERIFY(panel->rows().isEmpty());

        auto detail = std::make_shared<GroupDetail>();
        detail->participants = {GroupParticipant{"Ann Porter", "0811111111", true, {}, true},
                                GroupParticipant{"Bruno", "0822222222", true, {}, false},
                                GroupParticipant{"stranger", "0833333333", false, {}, false}};
        g->groupDetail = detail;
        Conversation::notifyConversationListChanged();
        settle(clock);
        QVERIFY(!panel->spinner());
        QCOMPARE(panel->countLabel()->text(), QString("3 participants"));
        QCOMPARE(panel->rows().size(), 3);
        QCOMPARE(panel->rows().at(0)->firstLine(), QString("Ann Porter"));
        QCOMPARE(panel->rows().at(0)->secondLine(), QString("0811111111"));
        QCOMPARE(panel->rows().at(2)->firstLine(), QString("0833333333"));
        QCOMPARE(panel->rows().at(2)->secondLine(), QString("~stranger"));
        save(nav, "group_details.png");

        // Not in the roster: nothing opens.
        QTest::mouseClick(panel->rows().at(2), Qt::LeftButton);
        settle(clock);
        QCOMPARE(nav.panes().size(), 1);
        QVERIFY(!Conversation::findByUID("0833333333"));

        // In the roster: that contact's conversation replaces the group's page.
        QTest::mouseClick(panel->rows().at(1), Qt::LeftButton);
        settle(clock);
        QCOMPARE(nav.panes().size(), 1);
        auto* opened = qobject_cast<ConversationScreen*>(nav.panes().first());
        QVERIFY(opened);
        QVERIFY(opened != screen);
        QCOMPARE(opened->conversation()->name, QString("Bruno"));
        QCOMPARE(opened->conversation()->vxPin, std::optional<qint64>(822222222));
        QCOMPARE(MasterController::instance().selectedConversation, opened->conversation());
        nav.popUntilRoot();
        settle(clock);
        Navigator::setRoot(nullptr);
    }

    void contactDetails_data()
    {
        QTest::addColumn<QString>("org");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with organisation") << "Acme"
                                           << "relay-eu | Acme";
        QTest::newRow("without") << ""
                                 << "relay-eu";
    }

    void contactDetails()
    {
        QFETCH(QString, org);
        QFETCH(QString, expected);
        Conversation* c = Conversation::findOrCreateContactBy(812345678, "Eve", std::nullopt);
        c->serverName = "relay-eu";
        c->orgName = org;
        bool closed = false;
        ContactInfoWidget w(*c, [&] { closed = true; });
        QCOMPARE(w.numberLabel()->text(), QString("812345678"));
        QCOMPARE(w.serverLabel()->text(), expected);
        QTest::mouseClick(w.closeButton(), Qt::LeftButton);
        QVERIFY(closed);
    }

    void titleOpensDetails()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        Conversation* c =
            Conversation::findOrCreateContactBy(42, "A name long enough to be cut short in the title", std::nullopt);
        DetailPage page(c, nullptr);
        page.resize(500, 600);
        page.show();
        settle(clock);
        QVERIFY(page.detailsTitle()->title()->text().endsWith(QChar(0x2026)));
        QTest::mouseClick(page.detailsTitle()->avatar(), Qt::LeftButton);
        QVERIFY(page.showDetails());
        auto* panel = qobject_cast<ContactInfoWidget*>(page.detailsPanel());
        QVERIFY(panel);
        QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
        settle(clock);
        QVERIFY(!page.showDetails());
        QVERIFY(!page.detailsPanel());
    }

    // ---- Screenshots of the menu and the forward dialog ----

    void screenshots()
    {
        test::FakeTimeSource clock(kNow);
        test::PacketRecorder recorder;
        const auto all = contacts(12);
        Conversation* c = all.at(0);
        c->clearMessageList();
        c->addOrUpdateMessage(message("Are you coming to the meeting later?", kNow - 600'000, true));
        auto mine = message("Yes, I will be there at three", kNow - 300'000, false);
        mine->status = 9;
        c->addOrUpdateMessage(mine);
        QWidget window;
        window.resize(1000, 700);
        auto* screen = new ConversationScreen(c, &window);
        screen->setGeometry(window.rect());
        window.show();
        settle(clock);

        // The menu of the sent message, drawn where it opens.
        MessageBubble* bubble = nullptr;
        for (auto* b : screen->findChildren<SentMessageWidget*>())
            bubble = b;
        QVERIFY(bubble);
        QTest::mouseMove(bubble, bubble->cardRect().center());
        QVERIFY(bubble->menuButton()->isVisible());
        save(window, "message_hover.png");
        QMenu* menu = ContextMenuButton::openMenu(mine, *c, bubble->menuButton());
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        QImage shot = window.grab().toImage();
        {
            QPainter p(&shot);
            p.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
        }
        QDir().mkpath(test::outputDir());
        QVERIFY(shot.save(test::outputDir() + "/message_menu.png"));
        menu->close();

        // The forward dialog with the limit banner showing.
        ContextMenuButton::performActionOnMessage(4, mine, *c, &window);
        auto* forward = qobject_cast<ForwardWidget*>(ModalDialog::of(&window)->content());
        for (int i = 1; i < 12; ++i)
            forward->check(all.at(i));
        QVERIFY(forward->overLimit());
        QTest::qWait(350); // the banner's fade
        save(window, "forward_dialog.png");
        ModalDialog::of(&window)->close();
        settle(clock);
    }
};

QTEST_MAIN(TestMessageActions)
#include "test_message_actions.moc"
