#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

// One Vantyx per user. The first start holds a lock file in the user's runtime
// directory and listens on a local socket beside it; a later start finds the
// lock held, asks the first over the socket to raise its window, and ends.
// A crash leaves both files behind: the lock names a process that is gone, so
// the next start takes it over and replaces the socket.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The instance's name: VX_INSTANCE when it is set to a plain name (letters,
    // digits, ".", "_", "-"), so that tests and a user's own Vantyx keep apart;
    // otherwise "vantyx".
    static QString nameFromEnvironment();

    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the instance (also when there is no runtime
    // directory to coordinate in: then every start runs on its own). False when
    // another live process holds it.
    bool claim();

    // Asks the running instance to raise its window; true once it has answered.
    // Keeps trying for `timeoutMs`, as the first start may not listen yet.
    bool askToRaise(int timeoutMs);

    QString socketPath() const { return _socketPath; }

signals:
    // Another start asked for the window.
    void raiseRequested();

private:
    void listen();
    void onConnection();

    QString _lockPath;
    QString _socketPath;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
};

// Brings the window to the front for another start: out of the task bar if it
// was minimized, raised above the others and given the focus.
void raiseWindow(QWidget& window);
