#pragma once
// SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGPIPE (the reader of the output gone) as an event of
// the main thread's loop. The signal handler only writes the signal's number into a pipe
// (async-signal-safe); a socket notifier on the pipe's other end raises Interrupted in the event loop, where
// the program may do anything. A second SIGINT or SIGTERM ends the program at once, from the handler, for a
// user who will not wait for the stop.

#include <QObject>

class QSocketNotifier;

class TInterruptNotifier : public QObject {
    Q_OBJECT
public:
    // One per process: it installs the handlers, and restores the ones before when destroyed.
    explicit TInterruptNotifier(QObject *AParent = nullptr);
    ~TInterruptNotifier() override;

    // The exit status of a program that a signal interrupted: 128 and the signal's number.
    static int ExitStatus(int ASignal) { return 128 + ASignal; }

signals:
    // Once, for the first of the signals.
    void Interrupted(int ASignal);

private:
    void Drain();

    QSocketNotifier *FNotifier = nullptr;
};
