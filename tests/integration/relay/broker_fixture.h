#pragma once

#include "test_pki.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace vx::test {

// Debian's mosquitto on loopback, with a TLS listener that takes only client
// certificates of the test CA and uses their common name as user name. It logs
// everything to a file the test can read. The broker's certificate and key live
// in a temporary folder for as long as the fixture does.
class RelayBroker {
public:
    struct Options {
        bool wrongHostCertificate = false; // present a certificate for another host name
        bool verbose = true;               // log every packet (benchmarks turn it off)
        bool unlimitedQueues = false;      // never drop queued publications
    };

    explicit RelayBroker(const TestPki& pki);
    RelayBroker(const TestPki& pki, Options options);
    ~RelayBroker();

    // Each returns false (with a warning) when the broker does not behave.
    bool start();
    bool stop();
    bool restart() { return stop() && start(); }
    // SIGSTOP and SIGCONT: the broker stops answering and resumes.
    void pause();
    void resume();

    int port() const { return _port; }
    QString logText() const;
    // How often the log holds `needle`.
    int logCount(const QString& needle) const;
    // Files for clients that read their identity from disk (the phone's side).
    QString path(const QString& name) const { return _dir.filePath(name); }

private:
    void writeFile(const QString& name, const QByteArray& bytes) const;
    void writeConfig() const;

    const TestPki& _pki;
    Options _options;
    QTemporaryDir _dir;
    int _port = 0;
    std::unique_ptr<QProcess> _process;
};

} // namespace vx::test
