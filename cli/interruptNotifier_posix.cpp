#include "interruptNotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};
constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
volatile sig_atomic_t firstSignal = 0;
// What the handlers replaced (a signal ignored by the starting shell stays ignored afterwards).
struct sigaction previousActions[std::size(handledSignals)];

void onSignal(int ASignal) {
    if (firstSignal != 0) {
        // A broken pipe repeats with every write to it, a closed terminal may hang up twice: only a user's
        // second interrupt means "now".
        if (ASignal == SIGINT || ASignal == SIGTERM)
            _exit(TInterruptNotifier::ExitStatus(ASignal));
        return;
    }
    firstSignal = ASignal;
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up: the byte may be dropped.
    (void)!write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

void installHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i)
        sigaction(handledSignals[i], &action, &previousActions[i]);
}

void restoreHandlers() {
    for (std::size_t i = 0; i < std::size(handledSignals); ++i)
        sigaction(handledSignals[i], &previousActions[i], nullptr);
}

} // namespace

TInterruptNotifier::TInterruptNotifier(QObject *AParent) : QObject(AParent) {
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("cannot create the signal pipe");
    FNotifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        Drain();
        emit Interrupted(firstSignal);
    });
    installHandlers();
}

TInterruptNotifier::~TInterruptNotifier() {
    restoreHandlers();
    delete FNotifier;
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
    firstSignal = 0;
}

void TInterruptNotifier::Drain() {
    char bytes[64];
    while (read(pipeEnds[0], bytes, sizeof bytes) > 0) {
    }
}
