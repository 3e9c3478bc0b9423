#include "inet/clDispatchingWait.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(DispatchingWaitTest, endsWhenAnotherThreadMakesTheConditionTrueAndWakesIt) {
    std::atomic<bool> ready = false;
    QThread *mainThread = QThread::currentThread();
    std::thread other([&] {
        ready = true;
        WakeDispatchingWait(mainThread);
    });
    EXPECT_TRUE(DispatchingWait([&] { return ready.load(); }, 30000));
    other.join();
}

TEST(DispatchingWaitTest, runsTheEventHandlersOfThisThreadWhileItWaits) {
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    EXPECT_TRUE(DispatchingWait([&] { return fired; }, 30000));
}

TEST(DispatchingWaitTest, givesUpAfterItsTimeOut) {
    EXPECT_FALSE(DispatchingWait([] { return false; }, 100));
    EXPECT_TRUE(DispatchingWait([] { return true; }, 0));
}
