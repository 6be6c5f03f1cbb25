#include "signal_watch.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int gPipe[2] = {-1, -1};
}

SignalWatch::SignalWatch(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gPipe) != 0) return;
    _notifier = new QSocketNotifier(gPipe[1], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [] {
        char c;
        if (::read(gPipe[1], &c, 1) < 0) return;
        QApplication::closeAllWindows();
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = &SignalWatch::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal (SIGHUP) and SIGQUIT end the program as cleanly: no
    // decrypted file may stay behind.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
    // A peer gone while we write (the X server, a broker) is an error to the
    // writer, not the end of the process: Qt's X11 connection then ends the
    // program through exit(), which removes the data folder.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void SignalWatch::onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(gPipe[0], &c, 1);
}
