#include "offMainThread.h"

#include <QEventLoop>
#include <QMetaObject>

#include <thread>

void RunOffMainThread(const std::function<void(const std::atomic_bool &ACancelled)> &AWork) {
    QEventLoop loop;
    std::atomic_bool cancelled{false};
    std::atomic_bool finished{false};
    std::thread worker([&] {
        AWork(cancelled);
        finished = true;
        // Queued: the loop lives on the calling thread, and a quit posted before exec() starts still counts.
        // By name, not by member pointer, so that no slot object is shared between the two threads.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // exec() also returns when the application quits; then the work is told to give up.
    if (!finished)
        cancelled = true;
    worker.join();
}
