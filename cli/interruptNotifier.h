#pragma once
// SIGINT and SIGTERM as an event of the main thread's loop. The signal handler only writes a byte into a
// pipe (async-signal-safe); a socket notifier on the pipe's other end raises Interrupted in the event loop,
// where the program may do anything.

#include <QObject>

class QSocketNotifier;

class TInterruptNotifier : public QObject {
    Q_OBJECT
public:
    // One per process: it installs the handlers, and restores the ones before when destroyed.
    explicit TInterruptNotifier(QObject *AParent = nullptr);
    ~TInterruptNotifier() override;

signals:
    void Interrupted();

private:
    void Drain();

    QSocketNotifier *FNotifier = nullptr;
};
