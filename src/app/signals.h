#pragma once
// SIGTERM, SIGINT and SIGHUP end the program as closing its main window does:
// the closing steps run (the settings file is written) and the connection is
// released, which undoes what was not committed. A signal only marks a byte
// in a socket pair (all a signal handler may safely do); the GUI thread reads
// it in its event loop and closes.

#include <QObject>

class QSocketNotifier;

namespace quarvo::app {

class ShutdownSignals : public QObject {
public:
    // Installs the handlers; call before the first database attachment and
    // before the event loop runs. One per process.
    ShutdownSignals();
    ~ShutdownSignals() override;

    // The signal that ended the program, 0 when none did.
    int received() const { return received_; }

private:
    void readSignals();
    void close(int signo);
    bool closing_ = false;
    bool engineWaiting_ = false;  // the client library asked, the signal's own byte not read yet
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

}  // namespace quarvo::app
