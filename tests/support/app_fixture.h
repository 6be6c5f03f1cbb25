#pragma once

// The base of the tests that run the whole application against the sandbox:
// the sandbox, the shortened timers, the application's window, and what a
// person does in it (open a conversation with a click, type and send).

#include "fake_time.h"
#include "main.h"
#include "sandbox.h"

#include <QJsonArray>
#include <QObject>
#include <memory>

namespace vx {
class Conversation;
class DetailPage;
class MasterPage;
class Message;
class MessageInfoWidget;
} // namespace vx

namespace vx::test {

class AppTestBase : public QObject {
    Q_OBJECT

protected:
    // Starts the sandbox with `options` for the application's pairing, the
    // timers `timerScale` times faster, and the host's package information.
    bool startSandbox(const QStringList& options, int timerScale, QString& error);

    // Makes the application's window, shows it, and waits for the paired home
    // with at least `rows` conversations; false when it does not come.
    bool showApp(int rows = 4);

    // Ends the application, its session and the sandbox: nothing of the pairing stays.
    void stopApp();

    MasterPage* home() const;
    // The conversation page on screen: a page that is going may still be among the children.
    DetailPage* openPage() const;

    // Opens a conversation of the home with a click on its row: the first
    // contact conversation, or the one given. The conversation, once its page
    // has loaded, or none.
    Conversation* open(Conversation* wanted = nullptr);
    // Types a message in the open conversation's composer and sends it with Enter.
    std::shared_ptr<Message> write(const QString& text);
    // The delivery line of a message's bubble in the open page.
    MessageInfoWidget* infoOf(const std::shared_ptr<Message>& m) const;

    // The desktop's new-message packets the phone received for one message.
    int transmissionsOf(const QString& globalID);
    // Packets the desktop published of one type since a sequence number.
    QJsonArray sentSince(int since, int type, int waitMs = 5000);
    // The sequence number of the last packet the desktop published.
    int lastSeq();

    // A screenshot of `window` named `name`.png in the output folder.
    static void shoot(QWidget* window, const QString& name);

    Sandbox _sandbox;
    std::unique_ptr<FastTimers> _timers;
    std::unique_ptr<MyApp> _app;
};

} // namespace vx::test
