// Hostile names and texts through every screen, as a contact or a server may
// send them: markup, an <img> whose source is a named pipe (reading it would
// stop the event loop for good), a direction override, 10,000 characters and
// line breaks. The home, every conversation, its details, the message
// information, the forward dialog, the "Open a program?" warning, an alert
// and the upload dialog are shown with them, and every widget is walked: no
// label renders rich text, no tooltip holds markup, the texts show as the
// characters they are, and a 10 ms timer keeps ticking all along.

#include "../../fuzz/text_harness.h"
#include "fake_platform.h"
#include "fake_time.h"
#include "file/file_download.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "recording_relay.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/contacts_page.h"
#include "ui/detail_page.h"
#include "ui/home_screen.h"
#include "ui/master_page.h"
#include "ui/plain_text.h"
#include "ui/qr_screen.h"
#include "ui/routes.h"
#include "ui/safe_open.h"
#include "ui/theme.h"
#include "ui/widgets/context_menu_button.h"
#include "ui/widgets/media/file_upload_picking.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "ui/widgets/modal_dialog.h"
#include "util/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vx;

namespace {

// A 10 ms timer on the event loop, and a watchdog beside it: should the loop
// stop (a reader blocked on the pipe), the watchdog opens the pipe's other
// end after a while and closes it, so that the reader sees its end, the loop
// runs again and the test fails on the gap instead of hanging.
class Heartbeat {
public:
    static constexpr qint64 kRescueMs = 8000;
    // A stuck loop breaks this; a loaded machine does not.
    static constexpr qint64 kMaxGapMs = 5000;

    explicit Heartbeat(QString pipe, qint64 rescueMs = kRescueMs) : _pipe(std::move(pipe)), _rescueMs(rescueMs)
    {
        _clock.start();
        _last = 0;
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.elapsed();
            _maxGap = std::max(_maxGap, now - _last.load());
            _last = now;
            ++_ticks;
        });
        _timer.start(10);
        _watchdog = std::thread([this] {
            while (!_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (_clock.elapsed() - _last.load() < _rescueMs) continue;
                const int fd = ::open(_pipe.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                    _rescued = true;
                }
            }
        });
    }
    ~Heartbeat()
    {
        _stop = true;
        _watchdog.join();
    }
    int ticks() const { return _ticks; }
    qint64 maxGapMs() const { return _maxGap; }
    bool rescued() const { return _rescued; }

private:
    QString _pipe;
    qint64 _rescueMs;
    QTimer _timer;
    QElapsedTimer _clock;
    std::atomic<qint64> _last;
    qint64 _maxGap = 0;
    int _ticks = 0;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _rescued{false};
    std::thread _watchdog;
};

std::shared_ptr<Message> textMessage(const QString& text, qint64 t, bool received, const QString& sender = {})
{
    auto m = std::make_shared<Message>(text, t);
    m->isReceived = received;
    if (!sender.isEmpty()) m->senderName = sender;
    m->uuid = m->globalID;
    m->type = 0;
    return m;
}

std::shared_ptr<Message> fileMessage(const QString& name, qint64 t, int type, const QString& caption)
{
    auto m = textMessage(QString(), t, true);
    m->isFile = true;
    auto data = std::make_shared<FileData>();
    data->fileName = name;
    data->fileType = type;
    data->fileTotalSize = 1234;
    data->caption = caption;
    m->fileData = data;
    return m;
}

} // namespace

class TestHostileText : public QObject {
    Q_OBJECT

    QTemporaryDir _temp;
    QString _pipe;
    QStringList _names; // the hostile names, in order
    QStringList _texts; // the hostile message texts

    // Walks `root` and fails on any text Qt would take for markup.
    static bool allPlain(const QWidget* root, const char* where)
    {
        const QStringList found = fuzz::richTextIn(root);
        if (!found.isEmpty()) qWarning("%s: %s", where, qPrintable(found.join(QStringLiteral("\n  "))));
        return found.isEmpty();
    }

    // Lets the screens lay out and paint for a while, as a person looks at them.
    static void look(QWidget* window, int ms = 300)
    {
        window->repaint();
        QTest::qWait(ms);
    }

    static QString shot(const QString& name) { return test::outputDir() + QStringLiteral("/hostile_%1.png").arg(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(_temp.isValid());
        _pipe = _temp.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(_pipe.toLocal8Bit().constData(), 0600), 0);
        const QString markup = QStringLiteral("<img src=\"%1\">Mallory <b>Markup</b>").arg(_pipe);
        _names = {markup, QStringLiteral("\u202EMallory gnp.exe"),
                  QStringLiteral("Mallory ") + QString(9992, QLatin1Char('W')),
                  QStringLiteral("Mallory\nSecond line\r\nThird\u2028Fourth"),
                  QStringLiteral("<table><tr><td>Cell</td></tr></table><a href=\"https://x.example\">Link</a>")};
        _texts = {markup + QStringLiteral(" says <i>hi</i> &amp; <script>x</script>"),
                  QStringLiteral("text \u202Ereversed\u202C and on"), QString(10000, QLatin1Char('x')),
                  QStringLiteral("one\ntwo\r\nthree\u2029four"),
                  QStringLiteral("<h1>Big</h1><p style=\"font-size:400px\">huge</p>")};
    }

    void init() { MasterController::destroyInstance(); }

    void cleanup()
    {
        MasterController::destroyInstance();
        platform::PluginRegistry::instance().clear();
    }

    // The rule itself: a factory's label is plain text, a rich label says so,
    // and a label made by hand with Qt's default (rich text detected) is found.
    void theWalkFindsRichText()
    {
        QWidget root;
        auto* plain = theme::textLabel(_names.first(), &root);
        QCOMPARE(plain->textFormat(), Qt::PlainText);
        QCOMPARE(plain->text(), _names.first());
        QCOMPARE(theme::label(_names.first(), 12, Qt::black, &root)->textFormat(), Qt::PlainText);
        theme::richLabel(QStringLiteral("<b>fixed</b>"), &root);
        QVERIFY(fuzz::richTextIn(&root).isEmpty());
        auto* byHand = new QLabel(QStringLiteral("<b>x</b>"), &root);
        QCOMPARE(fuzz::richTextIn(&root).size(), 1);
        delete byHand;
        root.setToolTip(_names.first());
        QCOMPARE(fuzz::richTextIn(&root).size(), 1);
        ui::setPlainToolTip(&root, _names.first());
        QVERIFY(fuzz::richTextIn(&root).isEmpty());
        // Escaped, the tooltip shows the characters and loads nothing.
        QTextDocument shown;
        shown.setHtml(root.toolTip());
        QCOMPARE(shown.toPlainText(), _names.first());
        QVERIFY(!shown.toRawText().contains(QChar::ObjectReplacementCharacter));
        // Text that Qt does not take for markup stays as it is; long text is cut.
        QCOMPARE(ui::plainToolTip(QStringLiteral("a < b")), QStringLiteral("a < b"));
        QCOMPARE(ui::plainToolTip(QString(10000, QLatin1Char('x'))).size(), ui::kToolTipMaxChars);
    }

    // What the walk guards against, shown once: a label left to detect rich
    // text by itself reads the pipe its <img> names on the event loop, which
    // stands still until the watchdog opens the pipe's other end.
    void theHeartbeatSeesAStuckLoop()
    {
        Heartbeat heartbeat(_pipe, 1500);
        QTest::qWait(100);
        QLabel label;
        label.setText(_names.first()); // Qt::AutoText, as a QLabel made by hand
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QTest::qWait(200);
        QVERIFY(heartbeat.rescued());
        QVERIFY(heartbeat.maxGapMs() >= 1500);
    }

    void namesInSentences()
    {
        // One line, no direction controls, cut in the middle with the end kept, isolated.
        const QString quoted = ui::quotedName(QStringLiteral("photo\u202Egpj.sh"));
        QCOMPARE(quoted, QChar(0x2068) + QStringLiteral("photogpj.sh") + QChar(0x2069));
        const QString longName = QString(300, QLatin1Char('a')) + QStringLiteral(".desktop");
        const QString cut = ui::quotedName(longName);
        QCOMPARE(cut.size(), 82);
        QVERIFY(cut.endsWith(QStringLiteral(".desktop") + QChar(0x2069)));
        QVERIFY(cut.contains(QChar(0x2026)));
        QCOMPARE(ui::oneLine(QStringLiteral("a\nb\r\nc\u2028d")), QStringLiteral("a b  c d"));
        // The warning keeps its own words, whatever the name holds.
        const QString text =
            programWarningText(QStringLiteral("<b>x</b>\n%2\u202E.sh"), QStringLiteral("shell script"));
        QVERIFY(text.contains(QStringLiteral("<b>x</b> %2.sh")));
        QVERIFY(text.contains(QStringLiteral("opening it can run it on this computer with your rights")));
        QVERIFY(!text.contains(QChar(0x202E)));
    }

    // A received file's name is painted in the order it is stored: a direction
    // override cannot make "holiday_\u202Egpj.sh" look like a picture.
    void aFileNameIsPaintedInStoredOrder_data()
    {
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("stored");
        QTest::newRow("right-to-left override")
            << QStringLiteral("holiday_\u202Egpj.sh") << QStringLiteral("holiday_gpj.sh");
        QTest::newRow("isolate and embedding")
            << QStringLiteral("a\u2067b\u202Bc.desktop\u2069") << QStringLiteral("abc.desktop");
    }

    void aFileNameIsPaintedInStoredOrder()
    {
        QFETCH(QString, received);
        QFETCH(QString, stored);
        QCOMPARE(ui::withoutBidiControls(received), stored);
        const auto paint = [](const QString& name) {
            MultiMediaWidget view(fileMessage(name, 1000, file_type::document, QString()),
                                  DownloadRegister::instance());
            view.resize(view.sizeHint());
            return view.grab().toImage();
        };
        const QImage shown = paint(received);
        shown.save(test::outputDir() + QStringLiteral("/hostile_file_name_%1.png").arg(QTest::currentDataTag()));
        QCOMPARE(shown, paint(stored));
    }

    // A pairing service's error text shows on the pairing screen as it is.
    void pairingErrorsArePlainText()
    {
        Heartbeat heartbeat(_pipe);
        settings().pairingUrl = QUrl(QStringLiteral("https://127.0.0.1:1/")); // refused at once
        test::ScreenSession session;
        QRScreenA screen(session);
        screen.resize(900, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        auto* error = screen.findChild<QLabel*>(QStringLiteral("pairingError"));
        QVERIFY(error);
        // As the pairing client reports a service's refusal.
        MasterController::instance().onPairingFailed(_texts.first());
        QTRY_VERIFY(error->isVisible());
        QTRY_COMPARE(error->text(), _texts.first());
        look(&screen);
        QVERIFY(allPlain(&screen, "pairing"));
        QVERIFY(screen.grab().save(shot(QStringLiteral("pairing_error"))));
        QVERIFY(!heartbeat.rescued());
        QVERIFY(heartbeat.maxGapMs() < Heartbeat::kMaxGapMs);
    }

    // Every screen with the hostile names and texts; the loop keeps running.
    void everyScreenShowsPlainText()
    {
        test::FakeTimeSource clock;
        test::PacketRecorder recorder;
        test::LogCapture log;
        Heartbeat heartbeat(_pipe);

        // One contact per hostile name, with the hostile texts and file names,
        // and a group of them.
        QList<Conversation*> contacts;
        const qint64 t0 = 1'700'000'000'000;
        for (int i = 0; i < _names.size(); ++i) {
            Conversation* c = test::conversations().findOrCreateContactBy(100 + i, _names.at(i), std::nullopt);
            c->serverName = _names.at((i + 1) % _names.size());
            c->orgName = _names.at((i + 2) % _names.size());
            for (int j = 0; j < _texts.size(); ++j)
                c->addMessage(textMessage(_texts.at(j), t0 + i * 100'000LL + j * 1000LL, j % 2 == 0));
            c->addMessage(fileMessage(QStringLiteral("<b>run</b>.sh"), t0 + i * 100'000LL + 10'000, file_type::document,
                                      _texts.at(i)));
            c->addMessage(fileMessage(QStringLiteral("../../<img src=\"%1\">evil.desktop").arg(_pipe),
                                      t0 + i * 100'000LL + 11'000, file_type::document, _names.at(i)));
            c->_updateLastUpdateTime();
            contacts << c;
        }
        Conversation* group = test::conversations().findOrCreateGroupBy(QStringLiteral("g-hostile"), _names.first());
        auto detail = std::make_shared<GroupDetail>();
        for (int i = 0; i < _names.size(); ++i)
            detail->participants.append(
                GroupParticipant{_names.at(i), QString::number(100 + i), i % 2 == 0, {}, i == 0});
        group->groupDetail = detail;
        for (int i = 0; i < _texts.size(); ++i)
            group->addMessage(textMessage(_texts.at(i), t0 + 900'000 + i * 1000LL, true, _names.at(i)));
        auto sent = textMessage(_texts.first(), t0 + 990'000, false);
        sent->isGroupMessage = true;
        for (int i = 0; i < _names.size(); ++i)
            sent->messageRecipientList.append(MessageRecipient{_names.at(i), t0 + 995'000, t0 + 991'000, {}});
        group->addMessage(sent);
        group->_updateLastUpdateTime();
        test::conversations().sortByRecent();

        // The home.
        Navigator nav;
        Session& session = test::sessionOf(nav, &nav);
        nav.registerRoute(QString(), [&session] { return new HomeScreen(session); });
        nav.registerRoute(QStringLiteral("/ContactPage"), [&session] { return new ContactPage(session); });
        nav.setHomeRoute(QString());
        nav.resize(1200, 800);
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        clock.advance(0);
        look(&nav);
        QVERIFY(allPlain(&nav, "home"));
        auto* master = nav.home()->findChild<MasterPage*>();
        QVERIFY(master);
        QCOMPARE(master->shownConversations().size(), contacts.size() + 1);
        QVERIFY(nav.grab().save(shot(QStringLiteral("home"))));

        // The contacts page, with the roster's hostile names.
        for (int i = 0; i < _names.size(); ++i)
            MasterController::instance().contacts.append(Contact{200 + i, _names.at(i), {}});
        QVERIFY(test::ui::click(nav.home()->findChild<QToolButton*>(QStringLiteral("newChat"))));
        QTRY_VERIFY(qobject_cast<ContactPage*>(nav.topPage()));
        look(&nav);
        QCOMPARE(qobject_cast<ContactPage*>(nav.topPage())->shownContacts().size(), _names.size());
        QVERIFY(allPlain(&nav, "contacts"));
        QVERIFY(nav.grab().save(shot(QStringLiteral("contacts"))));
        nav.popUntilRoot();
        QCoreApplication::processEvents();

        // Each conversation, its details and, for the group, the message information.
        QList<Conversation*> all = contacts;
        all << group;
        for (Conversation* c : all) {
            const int row = static_cast<int>(master->shownConversations().indexOf(c));
            QVERIFY(row >= 0);
            QListView* list = master->listView();
            QVERIFY(test::ui::scrollAndClickAt(list->viewport(),
                                               [&] { return list->visualRect(list->model()->index(row, 0)); }));
            QTRY_VERIFY(qobject_cast<ConversationScreen*>(nav.topPage()) &&
                        qobject_cast<ConversationScreen*>(nav.topPage())->conversation() == c);
            DetailPage* page = qobject_cast<ConversationScreen*>(nav.topPage())->page();
            clock.advance(0);
            look(&nav);
            const QString where = QStringLiteral("conversation %1").arg(all.indexOf(c));
            QVERIFY(allPlain(&nav, qPrintable(where)));
            // The title shows the name's characters, markup and all, on one line.
            QLabel* title = page->detailsTitle()->title();
            QCOMPARE(title->textFormat(), Qt::PlainText);
            QVERIFY(!title->text().contains(QLatin1Char('\n')));
            QVERIFY2(title->text().startsWith(ui::oneLine(c->name).left(3)), qPrintable(title->text().left(80)));
            QVERIFY(ui::isPlainToolTip(title->toolTip()));
            const int i = static_cast<int>(all.indexOf(c));
            QVERIFY(nav.grab().save(shot(QStringLiteral("conversation_%1").arg(i))));

            page->setShowDetails(true);
            clock.advance(0);
            look(&nav);
            QVERIFY(page->detailsPanel());
            QVERIFY(allPlain(&nav, qPrintable(where + QStringLiteral(", details"))));
            QVERIFY(nav.grab().save(shot(QStringLiteral("details_%1").arg(i))));
            page->setShowDetails(false);
            clock.advance(0);

            if (c == group) {
                group->showMessageInfo(sent);
                clock.advance(0);
                look(&nav);
                QVERIFY(page->messageInfoPopup());
                QVERIFY(allPlain(&nav, "message info"));
                const QList<QLabel*> names = page->messageInfoPopup()->findChildren<QLabel*>("recipientName");
                QCOMPARE(names.size(), _names.size());
                QCOMPARE(names.first()->text(), _names.first());
                QVERIFY(nav.grab().save(shot(QStringLiteral("message_info"))));
                group->showMessageInfo(nullptr);
                clock.advance(0);
            }

            // The forward dialog with every hostile conversation chosen.
            ModalDialog* forward = ContextMenuButton::showForwardDialog(c->messages.at(0), *c, page);
            QVERIFY(forward);
            auto* body = forward->findChild<ForwardWidget*>();
            QVERIFY(body);
            for (Conversation* other : all)
                body->check(other);
            look(&nav);
            QVERIFY(allPlain(&nav, "forward"));
            if (c == group) QVERIFY(nav.grab().save(shot(QStringLiteral("forward"))));
            forward->close();
            QTRY_VERIFY(!ModalDialog::of(page));
        }

        // The dialogs, over the last conversation page.
        DetailPage* page = qobject_cast<ConversationScreen*>(nav.topPage())->page();
        // "Open a program?" for received launchers whose names are hostile.
        int shown = 0;
        for (const QString& name :
             {QStringLiteral("<img src=\"pipe\">run <b>me.sh"), QStringLiteral("evil\u202Eknil.desktop"),
              QString(240, QLatin1Char('n')) + QStringLiteral(".sh"), QStringLiteral("two\nlines.desktop")}) {
            const QString path = _temp.filePath(QString::number(shown++)).append(QLatin1Char('/'));
            QVERIFY(QDir().mkpath(path));
            QFile file(path + name);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
            file.write(name.endsWith(QStringLiteral(".sh")) ? "#!/bin/sh\necho hi\n"
                                                            : "[Desktop Entry]\nType=Application\nExec=true\n");
            file.close();
            test::FakeRegistration<test::FakeLinks> links(platform::names::urlLauncher);
            ModalDialog* warning = openReceivedFile(page, file.fileName());
            QVERIFY2(warning, qPrintable(name));
            look(&nav, 100);
            QVERIFY(allPlain(warning, "open a program"));
            auto* text = warning->findChild<QLabel*>(QStringLiteral("dialogText"));
            QVERIFY(text);
            // The warning's own words are whole and after the name.
            QVERIFY(text->text().contains(QStringLiteral("is a program, script or launcher")));
            QVERIFY(text->text().contains(QStringLiteral("Open it only if you trust the sender")));
            QVERIFY(!text->text().contains(QChar(0x202E)) && !text->text().contains(QLatin1Char('\n')));
            QVERIFY(nav.grab().save(shot(QStringLiteral("open_program_%1").arg(shown))));
            warning->close();
            QTRY_VERIFY(!ModalDialog::of(page));
            QVERIFY(links.fake->launched.isEmpty());
        }
        // An alert with a hostile title and text.
        ModalDialog* alert = showAlert(page, _names.first(), _texts.first(), QStringLiteral("OK"), {});
        QVERIFY(alert);
        look(&nav, 100);
        QVERIFY(allPlain(alert, "alert"));
        QCOMPARE(alert->findChild<QLabel*>(QStringLiteral("dialogText"))->text(), _texts.first());
        alert->close();
        QTRY_VERIFY(!ModalDialog::of(page));
        // The upload dialog for a file whose name is hostile.
        {
            const QString dir = _temp.filePath(QStringLiteral("upload/"));
            QVERIFY(QDir().mkpath(dir));
            QFile file(dir + QStringLiteral("<img src=\"x\"><b>bold\u202E.pdf"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("%PDF-1.4\n");
            file.close();
            test::FakeRegistration<test::FakeFileDialog> picker(platform::names::fileSelector);
            picker.fake->answer = file.fileName();
            ModalDialog* upload = pickFile(page, file_type::document, *group);
            QVERIFY(upload);
            look(&nav, 100);
            QVERIFY(allPlain(upload, "upload"));
            QVERIFY(nav.grab().save(shot(QStringLiteral("upload"))));
            upload->close();
            QTRY_VERIFY(!ModalDialog::of(page));
        }

        // The loop ran all along: the timer ticked, never held for long, and
        // nobody had to open the pipe.
        QVERIFY(!heartbeat.rescued());
        QVERIFY2(heartbeat.maxGapMs() < Heartbeat::kMaxGapMs,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(heartbeat.maxGapMs())));
        QVERIFY(heartbeat.ticks() > 20);
        nav.close();
    }
};

QTEST_MAIN(TestHostileText)
#include "test_hostile_text.moc"
