// The real Vantyx on an X server of its own (Xvfb), paired with the sandbox
// and driven only the way a person drives it: pointer moves, clicks and key
// presses sent by xdotool at places found on the screen. Whether a step worked
// is read from what the sandbox's phone receives; a screenshot of each step
// lands in the test output folder (desktop_NN_*.png).
//
// Where things are: the window is 1100 x 720 at a fixed layout (the home
// column, the header, the composer); bubbles, menus and dialogs are found on
// the screenshot by their colours, popups by their X windows.

#include "sandbox.h"
#include "test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>

namespace {

constexpr QRgb kSentCard = 0xFFDCF8C6;
constexpr QRgb kReceivedCard = 0xFFFFFFFF;
constexpr QRgb kBrand = 0xFF235A71;
constexpr int kComposerTop = 668; // the list ends where the composer begins
// Inside every card near its outer edge, past the room kept there for the tail.
constexpr int kSentColumn = 1074;
constexpr int kReceivedColumn = 375;
constexpr QPoint kSearchField(175, 82);
constexpr QPoint kFirstRow(175, 144);
constexpr QPoint kHomeMenu(322, 29);
constexpr QPoint kHeaderMenu(1071, 28);
constexpr QPoint kComposer(700, 696);
constexpr QPoint kAttach(1071, 694);
constexpr QPoint kDocumentEntry(1062, 638);   // the round button of "Document"
constexpr QPoint kInfoPanelClose(785, 86);    // the round cross of the message info panel
constexpr QPoint kDetailsPanelClose(830, 86); // the one of the details panel
constexpr QPoint kInfoPanelGround(758, 500);  // the panel's own grey, left of its cards
constexpr QPoint kDetailsPanelGround(806, 650);
constexpr QPoint kFirstForwardRow(40, 181); // from the top left of the forward dialog's card

bool near(QRgb a, QRgb b, int tolerance = 8)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A dark teal like the dialogs' button texts.
bool accent(QRgb c)
{
    return qBlue(c) > qRed(c) + 25 && qGreen(c) > qRed(c) + 15 && qRed(c) < 110 && qBlue(c) < 200;
}

QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

} // namespace

class TestVantyxDesktop : public QObject {
    Q_OBJECT

    QProcess _xvfb;
    QString _display;
    vx::test::Sandbox _sandbox;
    QTemporaryDir _home;
    QTemporaryDir _files;
    QProcess _vantyx;
    QByteArray _log;
    QString _window;
    QPoint _origin;
    QImage _screen;
    int _step = 0;
    QElapsedTimer _clock;
    QString _groupId;
    QString _questionId; // the message someone writes in the group

    // ---- The X server and xdotool ----

    QByteArray x(const QStringList& args, int timeoutMs = 10000)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        p.setProcessEnvironment(env);
        p.start(args.first(), args.mid(1));
        if (!p.waitForFinished(timeoutMs)) p.kill();
        return p.readAllStandardOutput();
    }

    QByteArray xdotool(const QStringList& args) { return x(QStringList{tool("xdotool")} + args); }

    void moveTo(QPoint at) { xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}); }
    // A click at a point of the window.
    void click(QPoint inWindow)
    {
        moveTo(_origin + inWindow);
        xdotool({"click", "1"});
    }
    void clickScreen(QPoint onScreen)
    {
        moveTo(onScreen);
        xdotool({"click", "1"});
    }
    void key(const QString& keys) { xdotool({"key", "--delay", "40", keys}); }
    void type(const QString& text) { xdotool({"type", "--delay", "25", text}); }

    // The visible windows of the program other than the main one: menus and dialogs.
    QList<QRect> popups()
    {
        QList<QRect> out;
        const QByteArray ids = xdotool({"search", "--onlyvisible", "--class", "Vantyx"});
        for (const QByteArray& id : ids.split('\n')) {
            if (id.trimmed().isEmpty() || id.trimmed() == _window.toLatin1()) continue;
            QHash<QByteArray, int> g;
            for (const QByteArray& line :
                 xdotool({"getwindowgeometry", "--shell", QString::fromLatin1(id.trimmed())}).split('\n')) {
                const int eq = line.indexOf('=');
                if (eq > 0) g.insert(line.left(eq), line.mid(eq + 1).toInt());
            }
            const QRect r(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
            if (r.width() > 40 && r.height() > 40) out << r; // no tooltips
        }
        return out;
    }

    std::optional<QRect> waitForPopup(int timeoutMs = 3000)
    {
        std::optional<QRect> found;
        (void)QTest::qWaitFor(
            [&] {
                const auto all = popups();
                if (!all.isEmpty()) found = all.last();
                return found.has_value();
            },
            timeoutMs);
        return found;
    }

    // Entry `index` of an open menu: 32-pixel items under a 1-pixel border and 4 pixels of padding.
    static QPoint menuEntry(const QRect& menu, int index, int itemHeight = 32, int padding = 4)
    {
        return {menu.center().x(), menu.top() + 1 + padding + index * itemHeight + itemHeight / 2};
    }

    QImage grab()
    {
        const QString path = _home.filePath(QStringLiteral("screen.png"));
        QFile::remove(path);
        x({tool("import"), "-window", "root", path});
        _screen = QImage(path).convertToFormat(QImage::Format_RGB32);
        return _screen;
    }

    QRgb at(int wx, int wy) const
    {
        const QPoint p = _origin + QPoint(wx, wy);
        return _screen.valid(p) ? _screen.pixel(p) : 0;
    }

    // Waits for a condition on the screen, looking again every few hundred milliseconds.
    bool waitForScreen(const std::function<bool()>& shown, int timeoutMs = 5000)
    {
        return QTest::qWaitFor(
            [&] {
                grab();
                return shown();
            },
            timeoutMs);
    }

    void shoot(const QString& name)
    {
        grab();
        const QString file = QStringLiteral("%1/desktop_%2_%3.png")
                                 .arg(vx::test::outputDir())
                                 .arg(++_step, 2, 10, QLatin1Char('0'))
                                 .arg(name);
        QVERIFY(_screen.save(file));
    }

    // ---- Things on the screen ----

    // The lowest card of a colour in the message list, scanning a column from the composer up.
    std::optional<QRect> lastCard(QRgb colour, int column)
    {
        int bottom = -1;
        for (int y = kComposerTop - 1; y > 60; --y) {
            if (near(at(column, y), colour, 3)) {
                bottom = y;
                break;
            }
        }
        if (bottom < 0) return std::nullopt;
        int top = bottom;
        while (top > 57 && near(at(column, top - 1), colour, 3))
            --top;
        // The right edge, along a row under the top where no text runs yet.
        const int row = top + 2;
        int right = column;
        while (right < 1099 && near(at(right + 1, row), colour, 3))
            ++right;
        int left = column;
        while (left > 351 && near(at(left - 1, row), colour, 3))
            --left;
        return QRect(QPoint(left, top), QPoint(right, bottom));
    }

    // The arrow drawn on the card's top-right corner under the pointer: the centre of its dark pixels.
    std::optional<QPoint> arrowOn(const QRect& card, QRgb colour)
    {
        int n = 0, sx = 0, sy = 0;
        for (int y = card.top() - 8; y < card.top() + 24; ++y)
            for (int x = card.right() - 36; x <= card.right() + 4; ++x) {
                const QRgb c = at(x, y);
                if (qGray(c) < qGray(colour) - 60) {
                    ++n;
                    sx += x;
                    sy += y;
                }
            }
        if (n < 6) return std::nullopt;
        return QPoint(sx / n, sy / n);
    }

    // The white card of the dialog open in the window (the window around it is dimmed).
    std::optional<QRect> dialogCard()
    {
        const int midY = 360;
        int x0 = -1;
        for (int xx = 0; xx < 1100; ++xx)
            if (near(at(xx, midY), kReceivedCard, 2)) {
                x0 = xx;
                break;
            }
        // Around the card the window is dimmed.
        if (x0 < 8 || qGray(at(x0 - 6, midY)) > 170) return std::nullopt;
        const int column = x0 + 3;
        int top = midY, bottom = midY;
        while (top > 0 && near(at(column, top - 1), kReceivedCard, 2))
            --top;
        while (bottom < 719 && near(at(column, bottom + 1), kReceivedCard, 2))
            ++bottom;
        int right = x0;
        while (right < 1099 && near(at(right + 1, top + 3), kReceivedCard, 2))
            ++right;
        if (bottom - top < 60 || right - x0 < 200) return std::nullopt;
        return QRect(QPoint(x0, top), QPoint(right, bottom));
    }

    // The last button of the dialog's button row (the accepting one: "Yes", "Forward").
    std::optional<QPoint> lastDialogButton(const QRect& card)
    {
        for (int y = card.bottom() - 8; y > card.bottom() - 60; --y) {
            int last = -1, first = -1;
            for (int xx = card.right() - 8; xx > card.left(); --xx) {
                if (!accent(at(xx, y))) continue;
                if (last < 0) last = xx;
                if (first >= 0 && first - xx > 14) break; // the gap before the next button
                first = xx;
            }
            if (last >= 0) return QPoint((first + last) / 2, y);
        }
        return std::nullopt;
    }

    // ---- The phone ----

    int lastSeq()
    {
        const QJsonArray all = _sandbox.get(QStringLiteral("/sent")).value("packets").toArray();
        return all.isEmpty() ? 0 : all.last().toObject().value("seq").toInt();
    }

    // The first packet of a type published after `since` that `accept` takes, waiting for it.
    QJsonObject waitForSent(int since, int type, const std::function<bool(const QJsonObject&)>& accept,
                            int timeoutMs = 10000)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                const QJsonArray packets =
                    _sandbox.get(QStringLiteral("/sent?since=%1&type=%2&wait=300").arg(since).arg(type))
                        .value("packets")
                        .toArray();
                for (const auto& p : packets)
                    if (accept(p.toObject().value("message").toObject())) {
                        found = p.toObject().value("message").toObject();
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }

    QJsonObject waitForAction(int since, int action)
    {
        return waitForSent(since, 8, [&](const QJsonObject& m) { return m.value("action").toInt() == action; });
    }

    QJsonObject waitForText(int since, const QString& text)
    {
        return waitForSent(since, 4, [&](const QJsonObject& m) {
            return m.value("richMessage").toObject().value("text").toString() == text;
        });
    }

    // ---- A message's menu, as a person opens it ----

    // Hovers the newest card of a kind, clicks the arrow that shows on it and
    // returns the menu's window, or none.
    std::optional<QRect> openMessageMenu(bool sent)
    {
        const QRgb colour = sent ? kSentCard : kReceivedCard;
        std::optional<QRect> card;
        if (!waitForScreen([&] { return (card = lastCard(colour, sent ? kSentColumn : kReceivedColumn)).has_value(); }))
            return std::nullopt;
        // The pointer comes down the list onto the card, as a hand does.
        moveTo(_origin + QPoint(card->center().x(), std::max(70, card->top() - 40)));
        QTest::qWait(50); // one motion at a time, as a hand moves
        moveTo(_origin + QPoint(card->center().x(), card->bottom() - 6));
        std::optional<QPoint> arrow;
        if (!waitForScreen([&] { return (arrow = arrowOn(*card, colour)).has_value(); }, 3000)) {
            shoot(QStringLiteral("no_arrow"));
            return std::nullopt;
        }
        click(*arrow);
        return waitForPopup();
    }

    // Chooses entry `index` of the open menu with the pointer, or with Down
    // presses and Enter.
    void choose(const QRect& menu, int index, bool withKeys)
    {
        if (withKeys) {
            for (int i = 0; i <= index; ++i)
                key(QStringLiteral("Down"));
            key(QStringLiteral("Return"));
        } else {
            clickScreen(menuEntry(menu, index));
        }
    }

    std::optional<QPoint> waitForDialogButton()
    {
        std::optional<QPoint> button;
        waitForScreen([&] {
            const auto card = dialogCard();
            if (card) button = lastDialogButton(*card);
            return button.has_value();
        });
        return button;
    }

private slots:
    void initTestCase()
    {
        if (tool("Xvfb").isEmpty() || tool("xdotool").isEmpty() || tool("import").isEmpty())
            QSKIP("needs Xvfb, xdotool and ImageMagick's import (scripts/setup installs them)");
        _clock.start();
        // Only this run's pictures in the output folder.
        QDir out(vx::test::outputDir());
        for (const QString& old : out.entryList({QStringLiteral("desktop_*.png")}))
            out.remove(old);
        _xvfb.start(tool("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        QVERIFY(_xvfb.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return _xvfb.canReadLine(); }, 10000));
        _display = QStringLiteral(":") + QString::fromLatin1(_xvfb.readLine().trimmed());

        QString error;
        QVERIFY2(_sandbox.start({"--scan-delay-ms", "300", "--incoming-every-ms", "0", "--echo-delay-ms", "100",
                                 "--status-step-ms", "200"},
                                error),
                 qPrintable(error));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        _vantyx.setProcessEnvironment(env);
        _vantyx.setProcessChannelMode(QProcess::MergedChannels);
        _vantyx.start(QStringLiteral(VX_VANTYX_BIN),
                      {"--pairing-url", _sandbox.address("pairingUrl"), "--object-store-url",
                       _sandbox.address("objectStoreUrl"), "--ca-file", _sandbox.address("caFile")});
        QVERIFY(_vantyx.waitForStarted(5000));
        connect(&_vantyx, &QProcess::readyRead, this, [this] { _log += _vantyx.readAll(); });

        // The main window: the one of 1100 x 720.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         for (const QByteArray& id :
                              xdotool({"search", "--onlyvisible", "--name", "^Vantyx$"}).split('\n')) {
                             const QByteArray g = xdotool({"getwindowgeometry", "--shell", QString::fromLatin1(id)});
                             if (g.contains("WIDTH=1100") && g.contains("HEIGHT=720")) {
                                 _window = QString::fromLatin1(id.trimmed());
                                 for (const QByteArray& line : g.split('\n')) {
                                     if (line.startsWith("X=")) _origin.setX(line.mid(2).toInt());
                                     if (line.startsWith("Y=")) _origin.setY(line.mid(2).toInt());
                                 }
                                 return true;
                             }
                         }
                         return false;
                     },
                     20000),
                 _log.constData());
    }

    void cleanupTestCase()
    {
        if (_vantyx.state() != QProcess::NotRunning) {
            _vantyx.terminate();
            if (!_vantyx.waitForFinished(10000)) _vantyx.kill();
        }
        if (_xvfb.state() != QProcess::NotRunning) {
            _xvfb.terminate();
            _xvfb.waitForFinished(5000);
        }
        qInfo("the run took %lld ms", static_cast<long long>(_clock.elapsed()));
    }

    void pairsAndShowsTheHome()
    {
        // The phone scans the code by itself; the home's dark header then shows.
        QVERIFY2(waitForScreen([&] { return near(at(200, 30), 0xFF112F3B, 12); }, 60000), _log.right(2000).constData());
        QCOMPARE(_sandbox.get(QStringLiteral("/state")).value("pairings").toArray().size(), 1);
        shoot(QStringLiteral("home"));
        // The window's own title, as the taskbar shows it, counts the conversations the phone holds unread.
        int unread = 0;
        for (const auto& value : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray())
            if (value.toObject().value("unreadCount").toInt() > 0) ++unread;
        QVERIFY(unread > 0);
        QTRY_COMPARE(xdotool({"getwindowname", _window}).trimmed(), QStringLiteral("(%1) Vantyx").arg(unread).toUtf8());
    }

    void opensAConversation()
    {
        // A quiet group, found through the search field and opened from the list.
        QString name;
        for (const auto& value : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray()) {
            const QJsonObject c = value.toObject();
            if (c.value("kind").toString() == QLatin1String("group") && !c.value("isMute").toBool() &&
                c.value("unreadCount").toInt() == 0 && c.value("messages").toInt() >= 5 && name.isEmpty()) {
                name = c.value("name").toString();
                _groupId = c.value("conversationID").toString();
            }
        }
        QVERIFY(!name.isEmpty());
        const int since = lastSeq();
        click(kSearchField);
        type(name); // the list keeps only the group
        click(kFirstRow);
        // The page asks the phone for the group's history.
        QVERIFY(!waitForSent(since, 5, [&](const QJsonObject& m) {
                     return m.value("group").toObject().value("groupID").toString() == _groupId;
                 }).isEmpty());
        QVERIFY(waitForScreen([&] { return lastCard(kReceivedCard, kReceivedColumn).has_value(); }));

        // Someone writes in the group, and we answer from the composer.
        const QJsonObject posted = _sandbox.post(
            QStringLiteral("/message"), {{"conversationID", _groupId}, {"text", "Who brings the snacks on Friday?"}});
        QVERIFY2(!posted.contains("error"), qPrintable(posted.value("error").toString()));
        _questionId = posted.value("globalID").toString();
        click(kComposer);
        type(QStringLiteral("I will bring them"));
        key(QStringLiteral("Return"));
        QVERIFY(!waitForText(since, QStringLiteral("I will bring them")).isEmpty());
        shoot(QStringLiteral("conversation"));
    }

    void messageMenuEntries()
    {
        // Message info on our own message, once the phone has confirmed it (the
        // menu then holds five entries, "Message info" first).
        int since = lastSeq();
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto menu = openMessageMenu(true);
                if (menu && menu->height() > 5 * 32) return true;
                if (menu) key(QStringLiteral("Escape"));
                return false;
            },
            10000));
        shoot(QStringLiteral("message_menu"));
        choose(*waitForPopup(), 0, false);
        QVERIFY(!waitForAction(since, 4).isEmpty()); // the group's recipients are asked for
        auto infoShown = [&] { return near(at(kInfoPanelGround.x(), kInfoPanelGround.y()), 0xFFFAFAFA, 2); };
        QVERIFY(waitForScreen(infoShown));
        shoot(QStringLiteral("message_info"));
        click(kInfoPanelClose);
        QVERIFY(waitForScreen([&] { return !infoShown(); }));

        // Reply to the received message, chosen with the keyboard, and send the answer.
        since = lastSeq();
        auto menu = openMessageMenu(false);
        QVERIFY(menu);
        choose(*menu, 0, true); // "Reply"
        click(kComposer);
        type(QStringLiteral("Count me in"));
        shoot(QStringLiteral("reply_bar"));
        key(QStringLiteral("Return"));
        const QJsonObject reply = waitForText(since, QStringLiteral("Count me in"));
        QVERIFY(!reply.isEmpty());
        QCOMPARE(reply.value("richMessage").toObject().value("quotedMessage").toObject().value("globalID").toString(),
                 _questionId);

        // Forward it to a contact found through the dialog's search.
        QString contact;
        qint64 pin = 0;
        for (const auto& value : _sandbox.get(QStringLiteral("/conversations")).value("conversations").toArray()) {
            const QJsonObject c = value.toObject();
            if (contact.isEmpty() && c.value("kind").toString() == QLatin1String("contact") &&
                c.value("messages").toInt() >= 2) {
                contact = c.value("name").toString();
                pin = c.value("vxPin").toVariant().toLongLong();
            }
        }
        QVERIFY(!contact.isEmpty());
        since = lastSeq();
        menu = openMessageMenu(false);
        QVERIFY(menu);
        choose(*menu, 1, true); // "Forward", with the keys
        std::optional<QRect> card;
        QVERIFY(waitForScreen([&] { return (card = dialogCard()).has_value(); }));
        type(contact);                             // the search field has the keyboard
        click(card->topLeft() + kFirstForwardRow); // the one row left
        shoot(QStringLiteral("forward_dialog"));
        const auto forward = waitForDialogButton();
        QVERIFY(forward);
        click(*forward);
        const QJsonObject forwarded = waitForText(since, QStringLiteral("Who brings the snacks on Friday?"));
        QCOMPARE(forwarded.value("contact").toObject().value("vxPin").toVariant().toLongLong(), pin);

        // Retract our newest message ("Count me in", confirmed by now): "Yes" in the confirmation.
        shoot(QStringLiteral("forwarded"));
        since = lastSeq();
        QVERIFY(QTest::qWaitFor(
            [&] {
                menu = openMessageMenu(true);
                if (menu && menu->height() > 5 * 32) return true;
                if (menu) key(QStringLiteral("Escape"));
                return false;
            },
            10000));
        choose(*menu, 3, false); // "Retract"
        auto yes = waitForDialogButton();
        QVERIFY(yes);
        shoot(QStringLiteral("retract_confirmation"));
        click(*yes);
        const QJsonObject retract = waitForAction(since, 3);
        // The phone knows the message by the identifier it gave it.
        QString uuid;
        const QString replyId = reply.value("richMessage").toObject().value("globalID").toString();
        for (const auto& m : _sandbox.get(QStringLiteral("/conversations/") + _groupId).value("messages").toArray())
            if (m.toObject().value("globalID").toString() == replyId) uuid = m.toObject().value("uuid").toString();
        QVERIFY(!uuid.isEmpty());
        QCOMPARE(retract.value("messageUuid").toString(), uuid);

        // Delete the received message, chosen with the keyboard.
        since = lastSeq();
        menu = openMessageMenu(false);
        QVERIFY(menu);
        choose(*menu, 2, true); // "Delete"
        yes = waitForDialogButton();
        QVERIFY(yes);
        click(*yes);
        QVERIFY(!waitForAction(since, 2).isEmpty());
        shoot(QStringLiteral("deleted"));

        // A message the phone never copies back fails; "Retry" sends it again.
        QVERIFY(!_sandbox.post(QStringLiteral("/phone/no-echo")).contains("error"));
        since = lastSeq();
        click(kComposer);
        type(QStringLiteral("Is anyone there?"));
        key(QStringLiteral("Return"));
        const QJsonObject lost = waitForText(since, QStringLiteral("Is anyone there?"));
        QVERIFY(!lost.isEmpty());
        QVERIFY2(QTest::qWaitFor([&] { return _log.contains("Marking message as failed"); }, 45000),
                 _log.right(1000).constData());
        QVERIFY(!_sandbox.post(QStringLiteral("/phone/resume")).contains("error"));
        shoot(QStringLiteral("failed"));
        since = lastSeq();
        menu = openMessageMenu(true);
        QVERIFY(menu);
        QCOMPARE(menu->height(), 2 * 32 + 10); // "Retry" and "Delete"
        choose(*menu, 0, false);
        const QJsonObject again = waitForText(since, QStringLiteral("Is anyone there?"));
        QCOMPARE(again.value("richMessage").toObject().value("globalID").toString(),
                 lost.value("richMessage").toObject().value("globalID").toString());
        shoot(QStringLiteral("retried"));
    }

    void headerMenuEntries()
    {
        // "Group Info" opens the details panel at the right.
        click(kHeaderMenu);
        auto menu = waitForPopup();
        QVERIFY(menu);
        shoot(QStringLiteral("header_menu"));
        choose(*menu, 0, false);
        auto detailsShown = [&] {
            return near(at(kDetailsPanelGround.x(), kDetailsPanelGround.y()), kReceivedCard, 1);
        };
        QVERIFY(waitForScreen(detailsShown));
        shoot(QStringLiteral("group_info"));
        click(kDetailsPanelClose);
        QVERIFY(waitForScreen([&] { return !detailsShown(); }));

        // "Mute Chat", then "UnMute Chat" (below "Search in conversation" and "Clear Messages"): the same request each
        // time; the phone toggles.
        int since = lastSeq();
        click(kHeaderMenu);
        menu = waitForPopup();
        QVERIFY(menu);
        choose(*menu, 3, false);
        QVERIFY(!waitForAction(since, 6).isEmpty());
        since = lastSeq();
        click(kHeaderMenu);
        menu = waitForPopup();
        QVERIFY(menu);
        choose(*menu, 3, true);
        QVERIFY(!waitForAction(since, 6).isEmpty());

        // "Clear Messages" asks first; "Yes" sends the request.
        since = lastSeq();
        click(kHeaderMenu);
        menu = waitForPopup();
        QVERIFY(menu);
        choose(*menu, 2, false);
        const auto yes = waitForDialogButton();
        QVERIFY(yes);
        shoot(QStringLiteral("clear_confirmation"));
        click(*yes);
        const QJsonObject cleared = waitForAction(since, 5);
        QCOMPARE(cleared.value("conversationID").toString(), _groupId);
        shoot(QStringLiteral("cleared"));
    }

    void sendsADocumentThroughTheFileDialog()
    {
        QFile file(_files.filePath(QStringLiteral("minutes.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray bytes("%PDF-1.4\n");
        while (bytes.size() < 64LL * 1024)
            bytes.append(char(bytes.size() * 31 % 251));
        file.write(bytes);
        file.close();

        const int since = lastSeq();
        click(kAttach);
        QVERIFY(waitForScreen([&] { return near(at(kDocumentEntry.x() - 14, kDocumentEntry.y()), kBrand, 40); }));
        shoot(QStringLiteral("attachment_menu"));
        click(kDocumentEntry);
        // The host's open-file dialog: the file name field has the keyboard.
        const auto dialog = waitForPopup(5000);
        QVERIFY(dialog);
        shoot(QStringLiteral("file_dialog"));
        type(file.fileName());
        key(QStringLiteral("Return"));
        QVERIFY(QTest::qWaitFor([&] { return popups().isEmpty(); }, 5000));
        // The upload dialog: a caption, then Enter uploads and, once uploaded, Enter sends.
        QVERIFY(waitForScreen([&] { return dialogCard().has_value(); }));
        type(QStringLiteral("the minutes"));
        shoot(QStringLiteral("upload_dialog"));
        QJsonObject sent;
        QVERIFY(QTest::qWaitFor(
            [&] {
                key(QStringLiteral("Return"));
                sent = waitForSent(
                    since, 4,
                    [](const QJsonObject& m) { return m.value("richMessage").toObject().contains("fileData"); }, 500);
                return !sent.isEmpty();
            },
            60000));
        const QString id = sent.value("richMessage").toObject().value("globalID").toString();
        // The phone fetched the file from the object store, deciphered and checked it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto& value : _sandbox.get(QStringLiteral("/files")).value("files").toArray())
                    if (value.toObject().value("globalID").toString() == id)
                        return value.toObject().value("ok").toBool();
                return false;
            },
            30000));
        shoot(QStringLiteral("document_sent"));
    }

    void logsOut()
    {
        // The phone stops scanning, so that the fresh code stays on screen.
        QVERIFY(!_sandbox.post(QStringLiteral("/options"), {{"scanDelayMs", -1}}).contains("error"));
        const int pairings = _sandbox.get(QStringLiteral("/state")).value("pairings").toArray().size();
        click(kHomeMenu);
        const auto menu = waitForPopup();
        QVERIFY(menu);
        shoot(QStringLiteral("home_menu"));
        clickScreen(menuEntry(*menu, 1, 30, 0)); // "Logout"
        QVERIFY(QTest::qWaitFor(
            [&] { return _sandbox.get(QStringLiteral("/state")).value("pairings").toArray().size() == pairings + 1; },
            20000));
        QVERIFY(waitForScreen([&] { return !near(at(200, 30), 0xFF112F3B, 12); }));
        shoot(QStringLiteral("logged_out"));
    }
};

QTEST_GUILESS_MAIN(TestVantyxDesktop)
#include "test_vantyx_desktop.moc"
