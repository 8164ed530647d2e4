#include "app/signals.h"

#include "app/application.h"
#include "db/connection.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quarvo::app {

namespace {

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

// [0] is read by the GUI thread, [1] written by the handlers; both non-blocking.
int pipeEnds[2] = {-1, -1};
volatile sig_atomic_t signalsSeen = 0;

void tell(unsigned char what) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &what, 1);
    errno = saved;
}

// Runs in signal context: only async-signal-safe calls. A program stuck
// outside its event loop still ends at the third signal, the plain way.
void onSignal(int signo) {
    tell(static_cast<unsigned char>(signo));
    signalsSeen = signalsSeen + 1;
    if (signalsSeen >= 3) {
        ::signal(signo, SIG_DFL);
        ::raise(signo);
    }
}

// The client library was about to shut its engine down for a signal (its
// own handler had the signal first); it runs this on a thread of its own.
void engineStopRequested() { tell(0); }

}  // namespace

ShutdownSignals::ShutdownSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pipeEnds) != 0) {
        qWarning("Quarvo: no socket pair for signals (errno %d); they end the program the plain way", errno);
        return;
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ShutdownSignals::readSignals);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : handled) ::sigaction(s, &action, nullptr);
    db::keepEngineThroughSignals(&engineStopRequested);
}

ShutdownSignals::~ShutdownSignals() {
    // From here on a signal ends the program the plain way.
    for (int s : handled) ::signal(s, SIG_DFL);
    delete notifier_;
    for (int& fd : pipeEnds)
        if (fd >= 0) ::close(std::exchange(fd, -1));
}

// Closes the main window as the operator would (its closing steps run), then
// ends the event loop, also any modal loop running inside it. The client
// library's request comes from a thread of its own and may be read before
// the signal's own byte: the signal is then waited for a moment, so that the
// exit status names it, and taken for SIGTERM only when none comes.
void ShutdownSignals::readSignals() {
    unsigned char bytes[32];
    ssize_t n;
    int signo = 0;
    bool engineAsked = false;
    while ((n = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == 0)
                engineAsked = true;
            else if (signo == 0)
                signo = bytes[i];
        }
    if (signo != 0) {
        close(signo);
    } else if (engineAsked && !engineWaiting_ && received_ == 0) {
        engineWaiting_ = true;
        QTimer::singleShot(200, this, [this] { close(SIGTERM); });
    }
}

void ShutdownSignals::close(int signo) {
    if (received_ == 0) received_ = signo;
    if (closing_) return;
    closing_ = true;
    if (QWidget* main = mainForm()) main->close();
    QCoreApplication::exit(128 + received_);
}

}  // namespace quarvo::app
