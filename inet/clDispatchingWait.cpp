#include "inet/clDispatchingWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

bool DispatchingWait(const std::function<bool()> &ACondition, qint32 ATimeOut) {
    const QDeadlineTimer deadline(ATimeOut); // negative: never expires
    // Its expiry is one more event, which ends the last wait for events in time.
    QTimer limit;
    if (ATimeOut >= 0) {
        limit.setSingleShot(true);
        limit.start(ATimeOut);
    }
    while (!ACondition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void WakeDispatchingWait(QThread *AWaitingThread) {
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(AWaitingThread))
        dispatcher->wakeUp();
}
