// The program in the tray, as App drives the host's tray: set up after the
// first frame, the window opened from the menu, the count handed on, and the
// note that closing keeps the program running said once, with only that
// fact kept in the preferences file.

#include "fake_platform.h"
#include "fake_time.h"
#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "screen_session.h"
#include "ui/tray_presence.h"
#include "ui/unread_title.h"
#include "util/preferences.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace vx;

namespace {

// Stands in for the host window: show() and focus() append their names to calls, so a test can
// check their order. Tests that build a TrayPresence without firing the open handler pass a null
// window instead.
class RecordingWindow final : public platform::WindowManager {
public:
    QStringList calls;
    QCoro::Task<> ensureInitialized() override { co_return; }
    void waitUntilReadyToShow(std::function<QCoro::Task<>()>) override {}
    QCoro::Task<> show() override
    {
        calls << QStringLiteral("show");
        co_return;
    }
    QCoro::Task<> focus() override
    {
        calls << QStringLiteral("focus");
        co_return;
    }
};

} // namespace

class TestTrayPresence : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString prefsPath() const { return _dir.filePath("config/Vantyx/preferences.conf"); }

private slots:
    // Qt Test runs this after each test function. _dir is shared by them all, so a flag left
    // behind would already be set when the next test starts.
    void cleanup() { QFile::remove(prefsPath()); }

    void theNoteIsSaidOnceAcrossRuns()
    {
        test::FakeTray tray;
        {
            // The block destroys the first presence before the second is built, and the second
            // gets a new tray, so only the file can carry the flag across.
            TrayPresence presence(tray, nullptr, Preferences(prefsPath()));
            presence.install();
            QVERIFY(tray.installed);
            QVERIFY(tray.messages.isEmpty());
            tray.handlers.keptRunning();
            // A second close in the same run must add no message; the size stays 1.
            tray.handlers.keptRunning();
            QCOMPARE(tray.messages.size(), 1);
            QCOMPARE(tray.messages.first().first, TrayPresence::kNoteTitle);
        }
        // The next run remembers that it was said.
        test::FakeTray next;
        TrayPresence again(next, nullptr, Preferences(prefsPath()));
        again.install();
        next.handlers.keptRunning();
        QVERIFY(next.messages.isEmpty());
    }

    void thePreferencesFileHoldsOnlyTheFlag()
    {
        test::FakeTray tray;
        TrayPresence presence(tray, nullptr, Preferences(prefsPath()));
        presence.install();
        // Set only to show that a count leaves no trace in the file.
        presence.setUnreadCount(4);
        tray.handlers.keptRunning();
        QSettings file(prefsPath(), QSettings::IniFormat);
        QCOMPARE(file.allKeys(), QStringList{"tray/closeNoteShown"});
        QCOMPARE(file.value("tray/closeNoteShown").toBool(), true);
        QFile raw(prefsPath());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // Comparing the raw text also catches content that allKeys() would not report. The slash
        // in the key becomes the [tray] section, and trimmed() drops the line ending.
        QCOMPARE(raw.readAll().trimmed(), QByteArray("[tray]\ncloseNoteShown=true"));
        // A fresh folder: made when first written, nothing before.
        QVERIFY(Preferences(_dir.filePath("none/p.conf")).trayNoteShown() == false);
        // Reading a missing file yields false and must not create it.
        QVERIFY(!QFile::exists(_dir.filePath("none/p.conf")));
    }

    void openShowsAndRaisesTheWindow()
    {
        test::FakeTray tray;
        RecordingWindow window;
        TrayPresence presence(tray, &window, Preferences(prefsPath()));
        presence.install();
        tray.handlers.open();
        // Keeps the event loop turning until both calls have arrived, since the handler may return
        // before they are made. Focus before show would fail.
        QTRY_COMPARE(window.calls, (QStringList{"show", "focus"}));
    }

    void theCountReachesTheTrayOnceInstalled()
    {
        test::FakeTray tray;
        TrayPresence presence(tray, nullptr, Preferences(prefsPath()));
        presence.setUnreadCount(2); // before: kept for the install
        QVERIFY(tray.counts.isEmpty());
        presence.install();
        presence.setUnreadCount(5);
        presence.setUnreadCount(-3);
        // The 2 set early is delivered by install(), 5 passes straight through, and -3 is clamped
        // to 0.
        QCOMPARE(tray.counts, (QList<int>{2, 5, 0}));
    }

    void theTrayIsSetUpAfterTheFirstFrame()
    {
        // startAfterFirstFrame() takes no tray argument, so the fake must be registered under the
        // tray's name before the call.
        test::FakeRegistration<test::FakeTray> registered(platform::names::tray);
        QWidget root;
        root.resize(300, 200);
        TrayPresence::startAfterFirstFrame(&root, nullptr);
        // Runs whatever is already queued. The root is still hidden and has drawn no frame, so the
        // tray must remain uninstalled.
        QCoreApplication::processEvents();
        QVERIFY(!registered.fake->installed);
        root.show();
        QTRY_VERIFY(registered.fake->installed);
        // With no title to follow, the tray is told 0, once.
        QCOMPARE(registered.fake->counts, QList<int>{0});
    }

    void theTrayCountsWhatTheTitleCounts()
    {
        test::FakeTimeSource time;
        test::FakeRegistration<test::FakeTray> registered(platform::names::tray);
        test::ScreenSession session;
        QWidget root;
        root.resize(300, 200);
        // The root owns the title and is declared after the session, so both are destroyed before
        // the session the title was built from.
        auto* title = new UnreadTitle(session, &root);
        TrayPresence::startAfterFirstFrame(&root, title);
        Conversation* team = session.conversations().findOrCreateGroupBy("g1", "Team");
        Conversation* crew = session.conversations().findOrCreateGroupBy("g2", "Crew");
        team->unreadCount = 2;
        session.conversations().notifyConversationListChanged();
        time.advance(0);
        root.show();
        QTRY_VERIFY(registered.fake->installed);
        QCOMPARE(root.windowTitle(), QStringLiteral("(1) Vantyx"));
        // Conversations are counted, not messages: two unread in team make 1. Adding five in crew
        // below makes 2, not 7.
        QCOMPARE(registered.fake->counts.last(), 1);
        crew->unreadCount = 5;
        session.conversations().notifyConversationListChanged();
        QTRY_COMPARE(registered.fake->counts.last(), 2);
        QCOMPARE(root.windowTitle(), QStringLiteral("(2) Vantyx"));
        team->unreadCount = 0;
        crew->unreadCount = 0;
        session.conversations().notifyConversationListChanged();
        QTRY_COMPARE(registered.fake->counts.last(), 0);
        session.conversations().clear();
    }
};

// The tests create QWidgets, which need the full application object this macro sets up.
QTEST_MAIN(TestTrayPresence)
#include "test_tray_presence.moc"
