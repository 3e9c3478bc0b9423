#pragma once
// Runs the event loop until ACondition holds or ATimeoutMs have passed; returns whether it holds.

#include <QCoreApplication>
#include <QDeadlineTimer>

template <class TCondition> bool waitFor(TCondition ACondition, int ATimeoutMs = 20000) {
    const QDeadlineTimer deadline(ATimeoutMs);
    while (!ACondition()) {
        if (deadline.hasExpired())
            return false;
        // Sleeps only until the next event arrives (at most 50 ms), then checks again.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}
