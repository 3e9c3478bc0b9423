#pragma once
// A file descriptor that turns readable when signalled, so that a thread's event loop can watch it with a
// QSocketNotifier. Signalling twice before Clear wakes the watcher once.

class TclWakeupFd {
public:
    TclWakeupFd();
    ~TclWakeupFd();
    TclWakeupFd(const TclWakeupFd &) = delete;
    TclWakeupFd &operator=(const TclWakeupFd &) = delete;

    int Handle() const { return FFd; }
    // Any thread.
    void Signal();
    // The watching thread, before it looks for the work the signal announced.
    void Clear();

private:
    int FFd;
};
