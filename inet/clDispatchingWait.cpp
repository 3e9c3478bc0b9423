#include "inet/clDispatchingWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

bool DispatchingWait(const std::function<bool()> &ACondition, qint32 ATimeOut) {
    // The limit's expiry is itself an event, so it also ends the last wait for events.
    bool expired = false;
    QTimer limit;
    if (ATimeOut >= 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&expired] { expired = true; });
        limit.start(ATimeOut);
    }
    while (!ACondition()) {
        if (expired)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void WakeDispatchingWait(QThread *AWaitingThread) {
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(AWaitingThread))
        dispatcher->wakeUp();
}
