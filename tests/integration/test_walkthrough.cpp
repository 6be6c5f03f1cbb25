// The whole application against the local sandbox, the way a user meets it:
// the pairing screen pairs by itself, the home lists the phone's
// conversations, a group conversation opens with its history, older pages
// arrive on scrolling up, a reply and a mention go out with Enter, and the
// ticks follow the phone's answers. Screenshots of each step land in the test
// output folder.

#include "app_fixture.h"
#include "fake_platform.h"
#include "fake_time.h"
#include "file/file_download.h"
#include "file/file_upload.h"
#include "input_actions.h"
#include "main.h"
#include "models/conversation.h"
#include "models/message.h"
#include "platform/interfaces.h"
#include "platform/plugin_registry.h"
#include "sandbox.h"
#include "session/master_controller.h"
#include "session/qr_manager.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/details/details_title.h"
#include "ui/find/find_bar.h"
#include "ui/find/find_text.h"
#include "ui/forward_widget.h"
#include "ui/initial_conversation_widget.h"
#include "ui/item_roles.h"
#include "ui/master_page.h"
#include "ui/message_info_popup.h"
#include "ui/routes.h"
#include "ui/theme.h"
#include "ui/unread_title.h"
#include "ui/widgets/bubbles/day_separator.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/contact_icon.h"
#include "ui/widgets/context_menu_button.h"
#include "ui/widgets/editor_widget.h"
#include "ui/widgets/media/attachment.h"
#include "ui/widgets/media/file_upload_picking.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/scrollable_position/list_scroll_bar.h"
#include "ui/widgets/scrollable_position/scrollable_positioned_list.h"
#include "ui/widgets/spinner.h"
#include "util/data_folder.h"
#include "util/time_source.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWheelEvent>

using namespace vx;

class TestWalkthrough : public test::AppTestBase {
    Q_OBJECT

    QTemporaryDir _config;

    // Clicks the row of the home list that shows conversation `index`, scrolling to it first.
    bool clickConversation(int index)
    {
        auto* list = home() ? home()->findChild<QListView*>() : nullptr;
        if (!list) return false;
        return test::ui::scrollAndClickAt(list->viewport(),
                                          [&] { return list->visualRect(list->model()->index(index, 0)); });
    }

    // The row of the home list that shows the group with the longest history
    // on the phone (-1 for none), and how many messages the phone holds for it.
    int busiestGroupRow(int* messages = nullptr)
    {
        QString busiest;
        int most = 0;
        for (const auto& value : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray()) {
            const QJsonObject c = value.toObject();
            if (c.value("kind").toString() == QLatin1String("group") && c.value("messages").toInt() > most) {
                most = c.value("messages").toInt();
                busiest = c.value("conversationID").toString();
            }
        }
        if (messages) *messages = most;
        const auto shown = test::conversations().all();
        for (int i = 0; i < shown.size(); ++i)
            if (shown[i]->uid == busiest) return i;
        return -1;
    }

    // The newest bubble (lowest on screen) shown whole in the open page whose
    // message `wanted` accepts.
    static MessageBubble* shownBubble(DetailPage* page, const std::function<bool(const Message&)>& wanted)
    {
        ScrollablePositionedList* list = page->list();
        MessageBubble* best = nullptr;
        int bestY = -1;
        for (auto* bubble : list->findChildren<MessageBubble*>()) {
            if (!bubble->isVisible() || !wanted(*bubble->message())) continue;
            const QRect card(bubble->mapTo(list, bubble->cardRect().topLeft()), bubble->cardRect().size());
            // Room above the card for the arrow on its corner.
            if (!list->rect().contains(card.adjusted(0, -12, 0, 0)) || card.top() <= bestY) continue;
            best = bubble;
            bestY = card.top();
        }
        return best;
    }

    // As a person runs an entry of a message's menu: the pointer over the
    // bubble, a click on its arrow, the entry clicked in the menu. Bubbles are
    // rebuilt when the phone's answers change the conversation, so each try
    // looks again. Returns the message chosen, or none.
    static std::shared_ptr<Message>
    chooseForShownMessage(DetailPage* page, const std::function<bool(const Message&)>& wanted, const QString& entry)
    {
        std::shared_ptr<Message> chosen;
        (void)QTest::qWaitFor(
            [&] {
                QPointer<MessageBubble> bubble = shownBubble(page, wanted);
                if (!bubble || !test::ui::hover(bubble, bubble->cardRect().center())) return false;
                if (!QTest::qWaitFor([&] { return bubble && bubble->menuButton()->isVisible(); }, 500)) return false;
                const std::shared_ptr<Message> message = bubble->message();
                if (!test::ui::click(bubble->menuButton())) return false;
                if (!test::ui::chooseFromMenu(entry)) {
                    if (QApplication::activePopupWidget()) test::ui::pressKey(Qt::Key_Escape);
                    return false;
                }
                chosen = message;
                return true;
            },
            10000);
        return chosen;
    }

    // No label on screen shows text as markup unless it was made as a rich
    // label on purpose, and no tooltip holds markup other than the escaped
    // paragraphs that plain text becomes. Returns the first that does, or "".
    QString richTextShown() const
    {
        for (const QLabel* label : _app->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->property("vxRichText").toBool()) continue;
            const bool rich = label->textFormat() == Qt::RichText || label->textFormat() == Qt::MarkdownText ||
                              (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            if (rich)
                return QStringLiteral("label ") + label->objectName() + QStringLiteral(": ") + label->text().left(80);
        }
        for (const QWidget* w : _app->findChildren<QWidget*>()) {
            QString rest = w->toolTip();
            if (!Qt::mightBeRichText(rest)) continue;
            for (const char* tag : {"<p>", "</p>", "<br />", "<br/>", "<br>"})
                rest.remove(QLatin1String(tag));
            if (rest.contains(QLatin1Char('<'))) return QStringLiteral("tooltip: ") + w->toolTip().left(80);
        }
        return {};
    }

    static bool isOwn(const Message& m) { return !m.isReceived && m.type >= 0 && !m.isPending && !m.isStatus; }
    static bool isOthers(const Message& m) { return m.isReceived && m.type >= 0 && !m.isStatus; }

    // The jump button brings the newest message back into view when the list is scrolled away from it.
    static bool toNewest(DetailPage* page)
    {
        auto* jump = page->findChild<QToolButton*>(QStringLiteral("jumpToNewest"));
        if (!jump) return false;
        if (!page->showJumpButton()) return true;
        return test::ui::click(jump) && QTest::qWaitFor([&] { return !page->showJumpButton(); }, 2000);
    }

private slots:
    void initTestCase()
    {
        // The theme chosen in the walk is kept in a configuration folder of the test's own.
        QVERIFY(_config.isValid());
        qputenv("XDG_CONFIG_HOME", _config.path().toUtf8());
        QString error;
        QVERIFY2(startSandbox({"--scan-delay-ms", "500", "--incoming-every-ms", "0", "--echo-delay-ms", "100",
                               "--status-step-ms", "300"},
                              10, error),
                 qPrintable(error));
        MasterController::destroyInstance();
    }

    void cleanupTestCase() { stopApp(); }

    void pairsByItselfAndListsTheConversations()
    {
        _app = std::make_unique<MyApp>();
        _app->resize(1100, 720);
        _app->show();
        // The code waits half a second for the phone to scan it: time for a picture.
        if (QTest::qWaitFor(
                [&] {
                    auto* qr = _app->findChild<QWidget*>(QStringLiteral("qrView"));
                    return qr && qr->isVisible();
                },
                20000))
            shoot(_app.get(), "walk_qr");
        QTRY_VERIFY_WITH_TIMEOUT(home() && home()->isVisible(), 60000);
        auto* list = home()->findChild<QListView*>();
        QVERIFY(list);
        QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount() >= 8, 20000);
        QTest::qWait(300); // avatars and rows settle
        shoot(_app.get(), "walk_home");
    }

    void titleCountsTheUnreadConversations()
    {
        QVERIFY(home());
        QCOMPARE(unreadTitle(0), QStringLiteral("Vantyx"));
        // The conversations the phone holds unread messages in, and a contact read to its end.
        int unread = 0;
        QString quiet;
        for (const auto& value : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray()) {
            const QJsonObject c = value.toObject();
            if (c.value("unreadCount").toInt() > 0)
                ++unread;
            else if (quiet.isEmpty() && c.value("kind").toString() == QLatin1String("contact") &&
                     c.value("messages").toInt() >= 2)
                quiet = c.value("conversationID").toString();
        }
        QVERIFY(unread > 0);
        QVERIFY(!quiet.isEmpty());
        QTRY_COMPARE(_app->windowTitle(), QStringLiteral("(%1) Vantyx").arg(unread));

        // A message arrives on the phone for the read conversation: one more.
        const QJsonObject sent =
            _sandbox.post(QStringLiteral("/message"), {{"conversationID", quiet}, {"text", "Are you around?"}});
        QVERIFY(!sent.contains("error"));
        QTRY_COMPARE_WITH_TIMEOUT(_app->windowTitle(), QStringLiteral("(%1) Vantyx").arg(unread + 1), 10000);

        // Opening it reads it: the count goes back.
        const auto shown = test::conversations().all();
        int index = -1;
        for (int i = 0; i < shown.size(); ++i)
            if (shown[i]->uid == quiet) index = i;
        QVERIFY(index >= 0);
        QVERIFY(clickConversation(index));
        QTRY_VERIFY_WITH_TIMEOUT(openPage() && openPage()->conversation() == shown[index], 5000);
        QTRY_COMPARE(_app->windowTitle(), QStringLiteral("(%1) Vantyx").arg(unread));
    }

    void opensAGroupWithItsHistory()
    {
        QVERIFY(home());
        // The group with the longest history on the phone, so that older pages exist.
        int most = 0;
        const int index = busiestGroupRow(&most);
        QVERIFY2(most > 40, "the sandbox's busiest group holds two pages of history");
        QVERIFY(index >= 0);
        Conversation* group = test::conversations().all()[index];
        const int since = lastSeq();
        QVERIFY(clickConversation(index));
        QTRY_VERIFY_WITH_TIMEOUT(openPage() && openPage()->conversation() == group, 5000);
        // The page asks for history, and the group's details.
        QVERIFY(!sentSince(since, 5).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!openPage()->isLoading(), 10000);
        QTest::qWait(300);
        shoot(_app.get(), "walk_group");
    }

    void readsOlderPagesByScrollingUp()
    {
        DetailPage* page = openPage();
        QVERIFY(page);
        Conversation* group = page->conversation();
        const qsizetype before = group->messages.size();
        const int since = lastSeq();
        // Turn the wheel up until the oldest message shows; the next page follows.
        ScrollablePositionedList* list = page->list();
        QVERIFY(list->isVisible());
        const QPointF at = QRectF(list->rect()).center();
        QElapsedTimer turning;
        turning.start();
        int turns = 0;
        while (turning.elapsed() < 30000 && !page->isLoading() && group->messages.size() <= before) {
            QWheelEvent wheel(at, list->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(list, &wheel);
            ++turns;
            QTest::qWait(5);
        }
        const QString where = QStringLiteral("%1 turns, offset %2 of %3, loading %4, %5 messages, %6 pages")
                                  .arg(turns)
                                  .arg(list->scrollOffset())
                                  .arg(list->maxScrollOffset())
                                  .arg(page->isLoading())
                                  .arg(group->messages.size())
                                  .arg(_app->findChildren<DetailPage*>().size());
        // A page is twenty messages (the unread marker may leave meanwhile).
        QTRY_VERIFY2_WITH_TIMEOUT(group->messages.size() >= before + 10, qPrintable(where), 10000);
        QVERIFY(!sentSince(since, 5).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 10000);
        QTRY_VERIFY(page->showJumpButton());
        QVERIFY(toNewest(page));
    }

    // The scroll bar of the list, dragged to its top with the mouse, shows
    // the oldest message held and brings the page before it, as the wheel does.
    void dragsTheScrollBarForOlderPages()
    {
        DetailPage* page = openPage();
        QVERIFY(page);
        Conversation* group = page->conversation();
        ListScrollBar* bar = page->list()->scrollBar();
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->value(), 0);
        const qsizetype before = group->messages.size();
        const int since = lastSeq();
        const QPoint from = bar->handleRect().center();
        QVERIFY(test::ui::drag(bar, from, QPoint(from.x(), -20)));
        QTRY_VERIFY_WITH_TIMEOUT(group->messages.size() >= before + 10, 10000);
        QVERIFY(!sentSince(since, 5).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 10000);
        QTRY_VERIFY(page->showJumpButton());
        QTest::qWait(350); // the jump button's fade
        shoot(_app.get(), "walk_scroll_bar");
        QVERIFY(toNewest(page));
        QTRY_COMPARE(bar->value(), 0);
    }

    void repliesAndMentionsWithEnterAndSeesTheTicks()
    {
        // A group read up to its end: opening it asks for its participants.
        const auto shown = test::conversations().all();
        int index = -1;
        for (int i = 0; i < shown.size() && index < 0; ++i)
            if (shown[i]->isGroup && shown[i]->unreadCount == 0 && shown[i]->messages.size() >= 5) index = i;
        QVERIFY(index >= 0);
        Conversation* group = shown[index];
        QVERIFY(clickConversation(index));
        QTRY_VERIFY_WITH_TIMEOUT(openPage() && openPage()->conversation() == group, 5000);
        DetailPage* page = openPage();
        QTRY_VERIFY_WITH_TIMEOUT(group->groupDetail != nullptr, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 10000);
        QTest::qWait(200);

        // Reply to a message from someone else through its reply affordance, shown under the pointer.
        // Items may be rebuilt when the phone's answers change the conversation: look again each time.
        const QRect shownArea = page->list()->rect();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QPointer<MessageBubble> target;
                for (auto* bubble : page->findChildren<MessageBubble*>()) {
                    const QRect card(bubble->mapTo(page->list(), bubble->cardRect().topLeft()),
                                     bubble->cardRect().size());
                    if (bubble->isVisible() && dynamic_cast<ReceivedMessagesWidget*>(bubble) &&
                        shownArea.contains(card)) {
                        target = bubble;
                        break;
                    }
                }
                if (!target || !test::ui::hover(target, target->cardRect().center())) return false;
                if (!target || !target->isHovered()) return false;
                if (!test::ui::click(target->replyButton())) return false;
                return page->replyBar() != nullptr;
            }(),
            5000);

        // A mention: "@" opens the participants above the composer.
        ComposerField* field = page->editor()->field();
        QVERIFY(test::ui::click(field));
        QCOMPARE(QApplication::focusWidget(), field);
        QVERIFY(test::ui::type(QStringLiteral("Thanks ")));
        QVERIFY(test::ui::type(QStringLiteral("@")));
        QTRY_VERIFY(page->editor()->showSuggestions());
        QVERIFY(page->editor()->optionList()->rowCount() > 0);
        QTest::qWait(100);
        shoot(_app.get(), "walk_mention");
        const GroupParticipant chosen = page->editor()->optionList()->options().first();
        const auto rows = page->editor()->optionList()->findChildren<MentionRowWidget*>();
        QVERIFY(!rows.isEmpty());
        QVERIFY(test::ui::click(rows.first()));
        QVERIFY(!page->editor()->showSuggestions());
        QVERIFY(field->toPlainText().contains(chosen.name));
        QVERIFY(test::ui::type(QStringLiteral("see you at 10")));

        const int since = lastSeq();
        const qsizetype before = group->messages.size();
        QVERIFY(test::ui::pressKey(Qt::Key_Return));
        QTRY_COMPARE(group->messages.size(), before + 1);
        const std::shared_ptr<Message> sent = group->messages.first();
        QVERIFY(sent->quotedMessage);
        QVERIFY(sent->isPending);
        QVERIFY(field->toPlainText().isEmpty());
        QTest::qWait(50);
        shoot(_app.get(), "walk_pending");

        // The phone gets it with the quote and the mention, copies it back and reports it read.
        const QJsonArray out = sentSince(since, 4, 10000);
        QVERIFY(!out.isEmpty());
        const QJsonObject rich = out.first().toObject().value("message").toObject().value("richMessage").toObject();
        QCOMPARE(rich.value("globalID").toString(), sent->globalID);
        QVERIFY(rich.value("text").toString().contains(QStringLiteral("see you at 10")));
        QVERIFY(rich.contains("quotedMessage"));
        QTRY_COMPARE_WITH_TIMEOUT(group->messages.findByGlobalID(sent->globalID)->status, message_status::read, 15000);
        QTest::qWait(200);
        shoot(_app.get(), "walk_read");
    }

    void messageActionsReachThePhone()
    {
        DetailPage* page = openPage();
        QVERIFY(page);
        Conversation* group = page->conversation();

        // Message info: the group's recipients with their times, asked of the phone.
        const std::shared_ptr<Message> own = chooseForShownMessage(page, isOwn, QStringLiteral("Message info"));
        QVERIFY(own);
        QTRY_VERIFY_WITH_TIMEOUT(page->messageInfoPopup() != nullptr, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!group->messages.findByGlobalID(own->globalID)->messageRecipientList.isEmpty(), 10000);
        QTest::qWait(200);
        shoot(_app.get(), "walk_info");
        QVERIFY(test::ui::click(page->messageInfoPopup()->closeButton()));
        QTRY_VERIFY(!page->messageInfoPopup());

        // Delete a received message: it goes once the phone confirms.
        const std::shared_ptr<Message> doomed = chooseForShownMessage(page, isOthers, QStringLiteral("Delete"));
        QVERIFY(doomed);
        QTRY_VERIFY(test::ui::dialogButton(page, QStringLiteral("Yes")));
        QVERIFY(test::ui::clickDialogButton(page, QStringLiteral("Yes")));
        QTRY_VERIFY_WITH_TIMEOUT(!group->messages.findByGlobalID(doomed->globalID), 10000);

        // Retract our own message: the phone turns it into a placeholder.
        const std::shared_ptr<Message> taken = chooseForShownMessage(page, isOwn, QStringLiteral("Retract"));
        QVERIFY(taken);
        QTRY_VERIFY(test::ui::dialogButton(page, QStringLiteral("Yes")));
        QVERIFY(test::ui::clickDialogButton(page, QStringLiteral("Yes")));
        QTRY_COMPARE_WITH_TIMEOUT(group->messages.findByGlobalID(taken->globalID)->type, message_type::placeholder,
                                  10000);
        QTest::qWait(200);
        shoot(_app.get(), "walk_retracted");

        // Mute from the title menu: the phone reports it, the entry's text flips.
        auto* title = page->menuButton();
        QVERIFY(title);
        const bool wasMuted = group->isMute;
        QVERIFY(test::ui::chooseFromButtonMenu(title,
                                               wasMuted ? QStringLiteral("UnMute Chat") : QStringLiteral("Mute Chat")));
        QTRY_COMPARE_WITH_TIMEOUT(group->isMute, !wasMuted, 10000);
        const auto entries = groupMenuEntries(*group);
        QVERIFY(std::any_of(entries.begin(), entries.end(), [&](const GroupMenuEntry& e) {
            return e.text == (wasMuted ? QStringLiteral("Mute Chat") : QStringLiteral("UnMute Chat"));
        }));
        QTest::qWait(200);
        shoot(_app.get(), "walk_muted");
        // Back again, this time with the keyboard in the menu.
        QVERIFY(test::ui::chooseFromButtonMenu(
            title, wasMuted ? QStringLiteral("Mute Chat") : QStringLiteral("UnMute Chat"), true));
        QTRY_COMPARE_WITH_TIMEOUT(group->isMute, wasMuted, 10000);

        // Forward to three conversations: the phone gets three messages, in the order chosen.
        const int since = lastSeq();
        const std::shared_ptr<Message> source = chooseForShownMessage(page, isOthers, QStringLiteral("Forward"));
        QVERIFY(source);
        ForwardWidget* forward = nullptr;
        QTRY_VERIFY((forward = _app->findChild<ForwardWidget*>()) != nullptr);
        QList<Conversation*> chosen;
        for (Conversation* c : forward->candidates())
            if (c != group && chosen.size() < 3) chosen << c;
        QCOMPARE(chosen.size(), 3);
        auto* rows = forward->findChild<QScrollArea*>(QStringLiteral("candidates"));
        QVERIFY(rows);
        for (Conversation* c : chosen)
            QVERIFY(test::ui::scrollAndClick(rows->viewport(), forward->checkBoxFor(c)));
        QCOMPARE(forward->selected(), chosen);
        QTest::qWait(100);
        shoot(_app.get(), "walk_forward");
        QVERIFY(test::ui::clickDialogButton(page, QStringLiteral("Forward")));
        QJsonArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out = sentSince(since, 4, 100)).size() >= 3, 15000);
        QStringList targets;
        for (const auto& packet : out) {
            const QJsonObject message = packet.toObject().value("message").toObject();
            QCOMPARE(message.value("richMessage").toObject().value("text").toString(), source->text);
            targets << (message.value("isGroupMessage").toBool()
                            ? message.value("group").toObject().value("groupID").toString()
                            : QString::number(
                                  message.value("contact").toObject().value("vxPin").toVariant().toLongLong()));
        }
        QCOMPARE(targets.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QString expected =
                chosen[i]->isGroup ? chosen[i]->uid : QString::number(chosen[i]->vxPin.value_or(0));
            QCOMPARE(targets[i], expected);
        }
    }

    void sendsPhotoVideoAndDocumentAndOpensWhatThePhoneSends()
    {
        DetailPage* page = openPage();
        QVERIFY(page);
        Conversation* group = page->conversation();
        test::FakeRegistration<test::FakeFileDialog> dialog(platform::names::fileSelector);
        test::FakeRegistration<test::FakeLinks> links(platform::names::urlLauncher);
        QTemporaryDir files;
        QImage photo(1200, 800, QImage::Format_RGB32);
        photo.fill(QColor(0x4A, 0x90, 0xD9));
        QPainter(&photo).fillRect(200, 300, 800, 500, QColor(0x38, 0x8E, 0x3C));
        QVERIFY(photo.save(files.filePath("beach.png")));
        auto writeBytes = [&](const QString& name, const QByteArray& head, int size) {
            QFile f(files.filePath(name));
            if (!f.open(QIODevice::WriteOnly)) return false;
            QByteArray bytes = head;
            while (bytes.size() < size)
                bytes.append(char(bytes.size() * 31 % 251));
            return f.write(bytes) == size;
        };
        QVERIFY(writeBytes("clip.mp4",
                           QByteArray("\0\0\0\x18"
                                      "ftypmp42",
                                      12),
                           2 * 1024 * 1024 + 17));
        QVERIFY(writeBytes("minutes.pdf", "%PDF-1.4\n", 300 * 1024));

        // Each through the attachment menu, the dialog's "Upload" and "Send".
        const QList<std::pair<int, QString>> picks = {{0, "beach.png"}, {1, "clip.mp4"}, {2, "minutes.pdf"}};
        QStringList sentIDs;
        for (const auto& [position, name] : picks) {
            dialog.fake->answer = files.filePath(name);
            QVERIFY(test::ui::click(page->editor()->attachButton()));
            QTRY_COMPARE(page->attachmentController()->currentValue().toDouble(), 1.0);
            QVERIFY(test::ui::click(page->attachmentMenu(), page->attachmentMenu()->buttonRect(position).center()));
            VisualMediaUploadWidget* upload = nullptr;
            QTRY_VERIFY((upload = _app->findChild<VisualMediaUploadWidget*>()) != nullptr);
            QPointer<VisualMediaUploadWidget> guard(upload);
            QVERIFY(test::ui::click(upload->captionField()));
            QVERIFY(test::ui::type(QStringLiteral("about ") + name));
            QCOMPARE(upload->captionField()->text(), QStringLiteral("about ") + name);
            QVERIFY(test::ui::click(upload->okButton()));
            QTRY_VERIFY_WITH_TIMEOUT(
                guard && guard->okButton()->isVisible() && guard->okButton()->text() == QLatin1String("Send"), 60000);
            if (position == 0) shoot(_app.get(), "walk_upload_ready");
            const qsizetype before = group->messages.size();
            QVERIFY(test::ui::click(guard->okButton()));
            QTRY_VERIFY(!guard);
            QTRY_COMPARE(group->messages.size(), before + 1);
            QVERIFY(group->messages.first()->isFile);
            sentIDs << group->messages.first()->globalID;
        }

        // The phone fetched, deciphered and checked each of them.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                int ok = 0;
                for (const auto& value : _sandbox.get(QStringLiteral("/files")).value("files").toArray()) {
                    const QJsonObject f = value.toObject();
                    if (sentIDs.contains(f.value("globalID").toString()) && f.value("ok").toBool()) ++ok;
                }
                return ok == 3;
            }(),
            60000);
        QTest::qWait(300);
        shoot(_app.get(), "walk_files_sent");

        // A document from the phone: a click downloads it, the next opens it.
        const QByteArray content = QByteArray("%PDF-1.4\nfrom the phone\n").repeated(2000);
        const QJsonObject sent =
            _sandbox.post(QStringLiteral("/file"), {{"conversationID", group->uid},
                                                    {"fileName", "agenda.pdf"},
                                                    {"contentBase64", QString::fromLatin1(content.toBase64())},
                                                    {"caption", "the agenda"}});
        QVERIFY2(!sent.contains("error"), qPrintable(sent.value("error").toString()));
        const QString gid = sent.value("globalID").toString();
        QTRY_VERIFY_WITH_TIMEOUT(group->messages.findByGlobalID(gid) != nullptr, 10000);
        QVERIFY(toNewest(page));
        const QByteArray checksum = group->messages.findByGlobalID(gid)->fileData->fileChecksum.value_or(QByteArray());
        // Bubbles are rebuilt as the phone's packets change the conversation: look the view up each time.
        auto findView = [&]() -> MultiMediaWidget* {
            for (auto* w : page->findChildren<MultiMediaWidget*>())
                if (w->isVisible() && w->entry() && w->entry()->fileChecksum == checksum) return w;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(findView() != nullptr, 5000);
        const std::shared_ptr<DownloadRegisterEntry> entry = findView()->entry();
        QVERIFY(!entry->isReady); // a document waits for a click
        // Where the ring (or, once here, the file) takes a click, shown whole in the list.
        auto actionArea = [&] {
            MultiMediaWidget* view = findView();
            return view ? QRect(view->mapTo(page->list(), view->actionRect().topLeft()), view->actionRect().size())
                        : QRect();
        };
        QVERIFY(test::ui::scrollAndClickAt(page->list(), actionArea));
        QTRY_VERIFY_WITH_TIMEOUT(entry->isReady, 30000);
        QTRY_VERIFY(findView() != nullptr);
        QVERIFY(test::ui::scrollAndClickAt(page->list(), actionArea));
        QTRY_COMPARE(links.fake->launched.size(), 1);
        QFile opened(links.fake->launched.first().toLocalFile());
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(opened.readAll(), content);
        QTest::qWait(200);
        shoot(_app.get(), "walk_file_received");
    }

    // A picture copied elsewhere and pasted into the composer with Ctrl+V goes
    // out as a photo, which the phone fetches and deciphers.
    void pastesAPictureAndSendsIt()
    {
        DetailPage* page = openPage();
        QVERIFY(page);
        Conversation* group = page->conversation();
        QImage picture(900, 600, QImage::Format_RGB32);
        picture.fill(QColor(0xF4, 0xE0, 0xB0));
        QPainter(&picture).fillRect(100, 150, 500, 300, QColor(0xC6, 0x28, 0x28));
        QGuiApplication::clipboard()->setImage(picture);
        QVERIFY(test::ui::click(page->editor()->field()));
        QVERIFY(test::ui::pressKey(Qt::Key_V, Qt::ControlModifier));
        VisualMediaUploadWidget* upload = nullptr;
        QTRY_VERIFY((upload = _app->findChild<VisualMediaUploadWidget*>()) != nullptr);
        QPointer<VisualMediaUploadWidget> guard(upload);
        QCOMPARE(upload->entry()->fileType, 0);
        QVERIFY(test::ui::click(upload->captionField()));
        QVERIFY(test::ui::type(QStringLiteral("pasted")));
        shoot(_app.get(), "walk_paste");
        QVERIFY(test::ui::click(upload->okButton()));
        QTRY_VERIFY_WITH_TIMEOUT(
            guard && guard->okButton()->isVisible() && guard->okButton()->text() == QLatin1String("Send"), 60000);
        const qsizetype before = group->messages.size();
        QVERIFY(test::ui::click(guard->okButton()));
        QTRY_VERIFY(!guard);
        QTRY_COMPARE(group->messages.size(), before + 1);
        const std::shared_ptr<Message> sent = group->messages.first();
        QVERIFY(sent->isFile && sent->fileData);
        QCOMPARE(sent->fileData->caption, std::optional<QString>(QStringLiteral("pasted")));
        QVERIFY(group->messages.first()->fileData->fileName.value_or(QString()).endsWith(QLatin1String(".png")));
        const QString sentID = sent->globalID;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const auto& value : _sandbox.get(QStringLiteral("/files")).value("files").toArray()) {
                    const QJsonObject f = value.toObject();
                    if (f.value("globalID").toString() == sentID && f.value("ok").toBool()) return true;
                }
                return false;
            }(),
            60000);
        QGuiApplication::clipboard()->clear();
    }

    // The sandbox's hostile contact: a name of markup whose <img> points at a
    // named pipe, markup in its server and organisation names, texts with
    // line breaks and direction overrides, files named as programs, pictures
    // of very many scans. Its conversation, its details and the warning
    // before one of its scripts opens show every text as plain characters,
    // and the event loop keeps turning all along.
    void opensTheHostileContactAsPlainText()
    {
        QVERIFY(home());
        test::FakeRegistration<test::FakeLinks> links(platform::names::urlLauncher);
        QString hostileID;
        for (const auto& value : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray()) {
            const QJsonObject c = value.toObject();
            if (c.value("name").toString().contains(QLatin1String("<img src=")))
                hostileID = c.value("conversationID").toString();
        }
        QVERIFY2(!hostileID.isEmpty(), "the sandbox has its hostile contact");
        const auto shown = test::conversations().all();
        int index = -1;
        for (int i = 0; i < shown.size(); ++i)
            if (shown[i]->uid == hostileID) index = i;
        QVERIFY(index > 8); // far down the list, below the first screen

        // A 10 ms timer that must keep firing; a loop stuck on the pipe stops it for good.
        QElapsedTimer sinceTick;
        qint64 longestGapMs = 0;
        int ticks = 0;
        QTimer beat;
        beat.setInterval(10);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            if (ticks++ > 0) longestGapMs = std::max(longestGapMs, sinceTick.elapsed());
            sinceTick.restart();
        });
        beat.start();

        Conversation* hostile = shown[index];
        QVERIFY(clickConversation(index));
        QTRY_VERIFY_WITH_TIMEOUT(openPage() && openPage()->conversation() == hostile, 10000);
        DetailPage* page = openPage();
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 10000);
        QVERIFY(toNewest(page));
        QTest::qWait(300);
        QVERIFY2(richTextShown().isEmpty(), qPrintable(richTextShown()));
        shoot(_app.get(), "walk_hostile");

        // The details: the server and the organisation, markup and all.
        QVERIFY(test::ui::click(page->detailsTitle()->avatar()));
        QTRY_VERIFY(page->detailsPanel() && page->detailsPanel()->isVisible());
        QTest::qWait(200);
        QVERIFY2(richTextShown().isEmpty(), qPrintable(richTextShown()));
        const QString server = hostile->serverName;
        QVERIFY(server.contains(QLatin1String("<b>")));
        bool serverShown = false;
        for (auto* label : page->detailsPanel()->findChildren<QLabel*>())
            serverShown = serverShown || label->text().contains(server);
        QVERIFY(serverShown);
        shoot(_app.get(), "walk_hostile_details");
        auto* close = page->detailsPanel()->findChild<QToolButton*>(QStringLiteral("closeDetails"));
        QVERIFY(close && test::ui::click(close));
        QTRY_VERIFY(!page->showDetails());

        // A shell script whose name turns ".sh" around into ".jpg": a click
        // fetches it, the next asks before opening it, naming it in the order
        // its characters are stored.
        const QString script = QStringLiteral("holiday_\u202Egpj.sh");
        auto findView = [&]() -> MultiMediaWidget* {
            for (auto* w : page->findChildren<MultiMediaWidget*>())
                if (w->isVisible() && w->entry() && w->entry()->fileName == script) return w;
            return nullptr;
        };
        auto actionArea = [&] {
            MultiMediaWidget* view = findView();
            return view ? QRect(view->mapTo(page->list(), view->actionRect().topLeft()), view->actionRect().size())
                        : QRect();
        };
        QVERIFY(test::ui::scrollAndClickAt(page->list(), actionArea));
        QTRY_VERIFY_WITH_TIMEOUT(findView() && findView()->entry()->isReady, 30000);
        QVERIFY(test::ui::scrollAndClickAt(page->list(), actionArea));
        QPointer<ModalDialog> warning;
        QTRY_VERIFY((warning = ModalDialog::of(_app.get())) != nullptr);
        QTest::qWait(100);
        QVERIFY2(richTextShown().isEmpty(), qPrintable(richTextShown()));
        bool named = false;
        for (auto* label : warning->findChildren<QLabel*>()) {
            QVERIFY(!label->text().contains(QChar(0x202E)));
            named = named || label->text().contains(QLatin1String("holiday_gpj.sh"));
        }
        QVERIFY(named);
        shoot(_app.get(), "walk_hostile_program");
        QVERIFY(test::ui::clickDialogButton(_app.get(), QStringLiteral("Cancel")));
        QTRY_VERIFY(!warning);
        QVERIFY(links.fake->launched.isEmpty());

        beat.stop();
        qInfo("hostile conversation: %d ticks of 10 ms, longest gap %lld ms", ticks, longestGapMs);
        QVERIFY(ticks > 10);
        // Generous: the machine is loaded; a loop stuck on the pipe never comes back at all.
        QVERIFY2(longestGapMs < 10000, qPrintable(QString::number(longestGapMs)));
    }

    void peerIndicatorTurnsRedWhileThePhoneIsSilent()
    {
        QVERIFY(home());
        auto* peer = home()->findChild<PeerStatusIndicator*>();
        QVERIFY(peer);
        QVERIFY(!_sandbox.post(QStringLiteral("/phone/silent")).contains("error"));
        QVERIFY(test::ui::click(peer));
        QTRY_VERIFY(peer->isAlarmed());
        QTest::qWait(500); // nothing comes back from a silent phone
        QVERIFY(peer->isAlarmed());
        shoot(_app.get(), "walk_silent");
        QVERIFY(!_sandbox.post(QStringLiteral("/phone/resume")).contains("error"));
        QVERIFY(test::ui::click(peer));
        QTRY_VERIFY_WITH_TIMEOUT(!peer->isAlarmed(), 5000);
    }

    // The broker restarts (gone for two seconds, refusing connections) while
    // the clear-history confirmation is open: the dialog closes, the client
    // reconnects by itself once the broker is back; a drop without a dialog
    // (the broker hands the desktop's session to another client) leaves the
    // conversation open under the full-screen view, and it is there again
    // afterwards. Here the full-screen view comes with the first loss; how
    // long a loss may last under the banner first is tested with the outages.
    void reconnectsWithADialogOpen()
    {
        MasterController::instance().periods.reconnectingViewAfterMs = 0;
        QVERIFY(home());
        auto* list = home()->listView();
        const QRect first = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        QTRY_VERIFY_WITH_TIMEOUT(openPage() && openPage()->isVisible(), 5000);
        QPointer<DetailPage> page = openPage();
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 10000);
        auto* title = page->findChild<GroupPopupMenu*>();
        QVERIFY(title);
        QTest::mouseClick(title, Qt::LeftButton);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = title->findChild<QMenu*>(QStringLiteral("conversationMenuPopup"))) != nullptr);
        QAction* clear = nullptr;
        for (auto* action : menu->actions())
            if (action->text() == QLatin1String("Clear Messages")) clear = action;
        QVERIFY(clear);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(clear).center());
        QPointer<ModalDialog> dialog;
        QTRY_VERIFY((dialog = ModalDialog::of(_app.get())) != nullptr);
        QTest::qWait(100);
        shoot(_app.get(), "walk_dialog_open");

        QList<LifeCycle> lifeCycle;
        auto sub = MasterController::instance().lifeCycleStream().listen([&](const LifeCycle& c) { lifeCycle << c; });
        const QJsonObject dropped = _sandbox.post(QStringLiteral("/drop"), {{"mode", "restart"}, {"downMs", 2000}});
        QVERIFY2(!dropped.contains("error"), qPrintable(dropped.value("error").toString()));
        QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.contains(LifeCycle::reconnecting), 20000);
        QTRY_VERIFY(!dialog);
        QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.lastIndexOf(LifeCycle::ready) > lifeCycle.indexOf(LifeCycle::reconnecting),
                                 60000);
        QVERIFY(page); // only the dialog closed
        QTRY_VERIFY(home() && home()->isVisible());
        QTest::qWait(200);
        shoot(_app.get(), "walk_reconnected_dialog_closed");

        lifeCycle.clear();
        QVERIFY(!_sandbox.post(QStringLiteral("/drop"), {{"mode", "takeover"}}).contains("error"));
        QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.contains(LifeCycle::reconnecting), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.lastIndexOf(LifeCycle::ready) > lifeCycle.indexOf(LifeCycle::reconnecting),
                                 60000);
        QVERIFY(page);
        QTRY_VERIFY(page->isVisible());
        QCOMPARE(test::conversations().selectedConversation(), page->conversation());
        QTest::qWait(200);
        shoot(_app.get(), "walk_reconnected_conversation_kept");
        MasterController::instance().periods.reconnectingViewAfterMs =
            MasterController::Periods{}.reconnectingViewAfterMs;
    }

    void logoutReturnsToAFreshCode()
    {
        QVERIFY(home());
        // Files on the move: one coming from the phone, one going to it.
        Conversation* group = nullptr;
        for (Conversation* c : test::conversations().all())
            if (c->isGroup && !group) group = c;
        QVERIFY(group);
        const QJsonObject incoming = _sandbox.post(
            QStringLiteral("/file"), {{"conversationID", group->uid}, {"fileName", "big.bin"}, {"size", 48 << 20}});
        QVERIFY(!incoming.contains("error"));
        QTRY_VERIFY_WITH_TIMEOUT(group->messages.findByGlobalID(incoming.value("globalID").toString()), 10000);
        const FileData& fd = *group->messages.findByGlobalID(incoming.value("globalID").toString())->fileData;
        auto download = DownloadRegister::instance().getFile(
            fd.mediaUrl, fd.fileName.value_or(QString()), fd.fileChecksum.value_or(QByteArray()),
            fd.fileEncryptionKey.value_or(QByteArray()), fd.fileNonce.value_or(QByteArray()), fd.fileTotalSize);
        QTemporaryDir files;
        {
            QFile f(files.filePath(QStringLiteral("big-upload.bin")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            for (int i = 0; i < 96; ++i) // large enough to be still on its way at logout
                f.write(QByteArray(1 << 20, char('a' + i % 26)));
        }
        auto upload = UploadRegisterEntry::create(files.filePath(QStringLiteral("big-upload.bin")), file_type::document,
                                                  96 << 20);
        std::optional<QCoro::Task<>> uploading;
        auto uploadSub = upload->getStream().listen([&](const QVariant& e) {
            if (e.typeId() == QMetaType::Int && e.toInt() == 1) uploading.emplace(upload->upload());
        });
        upload->startEncoding();
        QTRY_COMPARE_WITH_TIMEOUT(upload->state, int(UploadRegisterEntry::uploading), 60000);
        download->startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(download->isDownloading && download->progress > 0, 30000);

        // The phone stops scanning by itself, so that the fresh code stays on screen.
        QVERIFY(!_sandbox.post(QStringLiteral("/options"), {{"scanDelayMs", -1}}).contains("error"));
        const int pairingsBefore = _sandbox.get(QStringLiteral("/state")).value("pairings").toArray().size();
        QVERIFY(test::ui::chooseFromButtonMenu(home()->findChild<QToolButton*>(QStringLiteral("menu")),
                                               QStringLiteral("Logout")));
        QTRY_VERIFY(test::conversations().all().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                auto* qr = _app->findChild<QWidget*>(QStringLiteral("qrView"));
                return qr && qr->isVisible();
            }(),
            20000);
        QCOMPARE(_sandbox.get(QStringLiteral("/state")).value("pairings").toArray().size(), pairingsBefore + 1);
        QVERIFY(!home());
        // Both transfers stopped; nothing of the session is left on disk or in memory.
        QVERIFY(!download->isDownloading && !download->isReady);
        QTRY_VERIFY_WITH_TIMEOUT(uploading && uploading->isReady(), 30000);
        QVERIFY(upload->state != UploadRegisterEntry::uploaded && !upload->mediaUrl);
        QVERIFY(!QFileInfo::exists(dataFolderPath()));
        QVERIFY(DownloadRegister::instance().entries.empty());
        QVERIFY(MasterController::instance().contacts.isEmpty());
        QVERIFY(!MasterController::instance().tlsInfo && !MasterController::instance().communicationKey);
        QTest::qWait(100);
        QVERIFY(!QFileInfo::exists(dataFolderPath()));
        shoot(_app.get(), "walk_logout");
    }

    // The next phone scans the fresh code: a clean start, its own data only.
    void pairsAgainWithACleanState()
    {
        QList<LifeCycle> lifeCycle;
        auto sub = MasterController::instance().lifeCycleStream().listen([&](const LifeCycle& c) { lifeCycle << c; });
        QVERIFY(!_sandbox.post(QStringLiteral("/scan")).contains("error"));
        QTRY_VERIFY_WITH_TIMEOUT(lifeCycle.contains(LifeCycle::ready), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(home() && home()->isVisible(), 20000);
        QCOMPARE(lifeCycle.mid(0, 3),
                 (QList<LifeCycle>{LifeCycle::pairing, LifeCycle::fetchingInitialData, LifeCycle::ready}));
        QTRY_VERIFY(qobject_cast<InitialConversationWidget*>(Navigator::root()->topPage()));
        QCOMPARE(test::conversations().selectedConversation(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(home()->listView()->model()->rowCount() >= 8, 20000);
        QTest::qWait(300);
        shoot(_app.get(), "walk_paired_again");
    }

    void switchesToDarkThroughTheMenu()
    {
        QVERIFY(home());
        QListView* list = home()->listView();
        QVERIFY(
            test::ui::scrollAndClickAt(list->viewport(), [&] { return list->visualRect(list->model()->index(0, 0)); }));
        DetailPage* page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = _app->findChild<DetailPage*>()) && page->isVisible() &&
                                     !page->list()->builtIndices().isEmpty(),
                                 20000);
        auto* menu = home()->findChild<QToolButton*>(QStringLiteral("menu"));
        QVERIFY(menu);
        QTRY_VERIFY_WITH_TIMEOUT(home()->findChild<QMenu*>(QStringLiteral("themeMenu")), 10000);
        QVERIFY(test::ui::chooseFromButtonSubmenu(menu, QStringLiteral("Theme"), QStringLiteral("Dark")));
        QCOMPARE(theme::scheme(), theme::Scheme::Dark);
        const QColor dark = theme::palette(theme::Scheme::Dark).kChatBackground;
        QTRY_COMPARE(page->list()->grab().toImage().pixelColor(page->list()->width() / 2, 2), dark);
        QTRY_VERIFY(!page->list()->isSettlingWidth());
        shoot(_app.get(), "walkthrough-dark");
        QVERIFY(test::ui::chooseFromButtonSubmenu(menu, QStringLiteral("Theme"), QStringLiteral("Light")));
        QCOMPARE(theme::scheme(), theme::Scheme::Light);
    }

    // A group's history reads by day and by sender: date pills between the
    // days, and three messages of one member in a row grouped under one name
    // and one tail.
    void showsTheHistoryGroupedByDayAndSender()
    {
        QVERIFY(home());
        const int index = busiestGroupRow();
        QVERIFY(index >= 0);
        Conversation* group = test::conversations().all().at(index);
        QVERIFY(clickConversation(index));
        QTRY_VERIFY_WITH_TIMEOUT(openPage() && openPage()->conversation() == group, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!openPage()->isLoading() && !group->messages.isEmpty(), 10000);
        const QString first = QStringLiteral("Made it to the hut");
        QVERIFY(!_sandbox.post(QStringLiteral("/message"), {{"conversationID", group->uid}, {"text", first}})
                     .contains("error"));
        QTRY_VERIFY_WITH_TIMEOUT(!group->messages.isEmpty() && group->messages.first()->text == first, 10000);
        const QString member = group->messages.first()->senderName;
        for (const QString& text : {QStringLiteral("The view is worth it"), QStringLiteral("Bring gloves tomorrow")}) {
            QVERIFY(!_sandbox
                         .post(QStringLiteral("/message"),
                               {{"conversationID", group->uid}, {"text", text}, {"senderName", member}})
                         .contains("error"));
            QTRY_VERIFY_WITH_TIMEOUT(group->messages.first()->text == text, 10000);
        }
        DetailPage* page = openPage();
        QVERIFY(page);
        const auto bubbleAt = [&](int i) { return qobject_cast<MessageBubble*>(page->list()->builtItem(i)); };
        QTRY_VERIFY(bubbleAt(0) && bubbleAt(1) && bubbleAt(2));
        // The first of the three may continue what the member wrote just before; the next two do.
        QTRY_VERIFY(!bubbleAt(1)->hasTail() && !bubbleAt(1)->showsSender());
        QVERIFY(!bubbleAt(0)->hasTail() && !bubbleAt(0)->showsSender());
        // The older days of the history lie above with their own pills.
        QVERIFY(test::ui::hover(page->list()));
        for (int k = 0; k < 10 && page->list()->findChildren<DaySeparator*>().size() < 2; ++k) {
            QWheelEvent wheel(QPointF(page->list()->rect().center()), QPointF(), QPoint(0, 120), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(page->list(), &wheel);
        }
        QTRY_VERIFY(page->list()->findChildren<DaySeparator*>().size() >= 2);
        QTest::qWait(300);
        shoot(_app.get(), "walkthrough-history");
    }

    // The find bar on the busiest group: the query is a message a few pages
    // further back than what the desktop holds, so the bar fetches the pages
    // before it one at a time until the match is on screen.
    void findsAMessageInOlderPages()
    {
        QVERIFY(home());
        const int index = busiestGroupRow();
        QVERIFY(index >= 0);
        Conversation* group = test::conversations().all()[index];
        const QString busiest = group->uid;
        QVERIFY(clickConversation(index));
        QTRY_VERIFY_WITH_TIMEOUT(openPage() && openPage()->conversation() == group, 5000);
        DetailPage* page = openPage();
        QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading() && !group->messages.isEmpty(), 10000);

        // The phone's history, oldest first; the query is a text that no newer message holds.
        const QJsonArray history =
            _sandbox.get(QStringLiteral("/conversations/") + busiest).value("messages").toArray();
        qint64 oldestHeld = std::numeric_limits<qint64>::max();
        for (const auto& m : group->messages)
            if (!m->isStatus) oldestHeld = std::min(oldestHeld, m->creationTime);
        QStringList texts;
        QList<qint64> times;
        for (const auto& v : history) {
            const QJsonObject m = v.toObject();
            // Status lines are notes of the phone, not messages a find looks at.
            const bool findable = !m.value("isStatus").toBool() && !m.contains("fileData");
            texts << (findable ? m.value("text").toString().left(60) : QString());
            times << static_cast<qint64>(m.value("creationTime").toDouble());
        }
        int held = 0;
        while (held < times.size() && times.at(held) < oldestHeld)
            ++held;
        QString query;
        bool further = false;
        for (int i = held - 41; i >= 0 && query.isEmpty(); --i) {
            const QString text = texts.at(i).trimmed();
            if (text.size() < 6 || text.contains(QLatin1Char('\n'))) continue;
            bool unique = true;
            for (int j = i + 1; j < texts.size() && unique; ++j)
                unique = !foldForFind(texts.at(j)).folded.contains(foldQuery(text));
            if (unique) {
                query = text;
                further = true;
            }
        }
        // A short history: a message held is found instead.
        for (const auto& m : group->messages)
            if (query.isEmpty() && !m->isStatus && !m->isFile && m->text.trimmed().size() >= 6 &&
                !m->text.contains(QLatin1Char('\n')))
                query = m->text.trimmed().left(30);
        QVERIFY(!query.isEmpty());

        const int since = lastSeq();
        // Into the message field, then the keys that open the bar.
        _app->activateWindow();
        QVERIFY(test::ui::click(page->editor()->field()));
        QTRY_VERIFY(page->editor()->field()->hasFocus());
        QVERIFY(test::ui::pressKey(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier));
        QTRY_VERIFY(page->findBar()->isVisible() && page->findBar()->field()->hasFocus());
        QVERIFY(test::ui::type(query));
        const auto state = [&] {
            return QStringLiteral("query \"%1\" (%2), count \"%3\", fetching %4, pages %5, %6 held, %7 asked")
                .arg(query)
                .arg(further ? "further back" : "held")
                .arg(page->findBar()->countLabel()->text())
                .arg(page->findBar()->isFetching())
                .arg(page->findBar()->pagesFetched())
                .arg(group->messages.size())
                .arg(sentSince(since, 5, 0).size());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(page->findBar()->countLabel()->text().contains(QStringLiteral(" of ")),
                                  qPrintable(state()), 30000);
        QVERIFY(!page->findBar()->isFetching());
        QVERIFY(!page->findBar()->spinner()->isVisible());
        if (further) QVERIFY(sentSince(since, 5).size() >= 2);
        const Message* found = page->findBar()->currentMessage();
        QVERIFY(found);
        QTRY_VERIFY_WITH_TIMEOUT(shownBubble(page, [found](const Message& m) { return &m == found; }), 5000);
        QTest::qWait(300);
        shoot(_app.get(), "walkthrough-find");

        // A text that is nowhere: the bar goes back to the history's start and says so.
        QVERIFY(test::ui::pressKey(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(test::ui::type(QStringLiteral("qqxz nowhere zzqx")));
        QTRY_VERIFY2_WITH_TIMEOUT(!page->findBar()->isFetching(), qPrintable(state()), 60000);
        QCOMPARE(page->findBar()->countLabel()->text(), QStringLiteral("No results"));
        QVERIFY(!page->findBar()->spinner()->isVisible());
        QVERIFY(test::ui::pressKey(Qt::Key_Escape));
        QTRY_VERIFY(!page->findBar()->isVisible());
        QTRY_VERIFY(page->editor()->field()->hasFocus());
    }
};

QTEST_MAIN(TestWalkthrough)
#include "test_walkthrough.moc"
