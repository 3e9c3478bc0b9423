#pragma once
// Runs work on a thread of its own while the main thread keeps dispatching, as the main thread does while
// transfer threads hand their events to it.

#include "inet/clDispatchingWait.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

// The limit of every wait of a test: generous, since the machine may be loaded.
constexpr qint32 generousLimit = 30000;

inline void runOnWorker(const std::function<void()> &AWork) {
    std::atomic<bool> done = false;
    QThread *mainThread = QThread::currentThread();
    std::thread worker([&] {
        AWork();
        done = true;
        WakeDispatchingWait(mainThread);
    });
    EXPECT_TRUE(DispatchingWait([&] { return done.load(); }, generousLimit));
    worker.join();
}
