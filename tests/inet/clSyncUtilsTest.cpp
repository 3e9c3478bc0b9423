#include "inet/clSyncUtils.h"

#include "inet/clDCUtils.h"
#include "inet/clDispatchingWait.h"
#include "runOnWorker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::optional<TclSyncInfo> mainRecord() {
    return TclSynchronizerManager::Instance().SyncInfoOf(QThread::currentThreadId());
}

// Lets the main thread dispatch the release messages posted so far.
void dispatchPostedEvents() {
    QCoreApplication::sendPostedEvents();
}

pid_t currentTid() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether a thread of this process is asleep, as a caller blocked until its call has run is.
bool isAsleep(pid_t ATid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(ATid) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const size_t nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'S';
}

// Each of AWorkers threads makes ACallsEach calls through its own synchronizer, each after the pause AGap
// gives for (call, worker), spent busy so that it is exact; returns how many calls the main thread served.
int callsServed(int AWorkers, int ACallsEach,
                const std::function<std::chrono::microseconds(int, int)> &AGap) {
    std::vector<std::unique_ptr<TclThreadSynchronizer>> synchronizers;
    for (int i = 0; i < AWorkers; ++i)
        synchronizers.push_back(std::make_unique<TclThreadSynchronizer>());
    int served = 0; // touched on the main thread only
    std::atomic<int> finished = 0;
    QThread *mainThread = QThread::currentThread();
    std::vector<std::thread> threads;
    for (int i = 0; i < AWorkers; ++i)
        threads.emplace_back([&, i] {
            for (int call = 0; call < ACallsEach; ++call) {
                const auto gapEnd = std::chrono::steady_clock::now() + AGap(call, i);
                while (std::chrono::steady_clock::now() < gapEnd) {
                }
                synchronizers[i]->Synchronize([&] { ++served; });
            }
            ++finished;
            WakeDispatchingWait(mainThread);
        });
    EXPECT_TRUE(DispatchingWait([&] { return finished.load() == AWorkers; }, generousLimit));
    for (std::thread &thread : threads)
        thread.join();
    return served;
}

} // namespace

TEST(TclThreadSynchronizerTest, aCallOnTheBaseThreadRunsInlineAndThrowsInline) {
    TclThreadSynchronizer synchronizer;
    EXPECT_EQ(synchronizer.SyncBaseThreadID(), QThread::currentThreadId());
    bool ran = false;
    synchronizer.Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(synchronizer.Synchronize([] { throw std::out_of_range("inline"); }), std::out_of_range);
}

TEST(TclThreadSynchronizerTest, aCallFromAWorkerRunsOnTheBaseThreadWhileTheWorkerWaits) {
    TclThreadSynchronizer synchronizer;
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    runOnWorker([&] {
        Qt::HANDLE ranOn = nullptr;
        int sideEffect = 0;
        synchronizer.Synchronize([&] {
            ranOn = QThread::currentThreadId();
            sideEffect = 42;
        });
        // Both were written on the main thread; the call returned only after the method had ended.
        EXPECT_EQ(ranOn, mainThread);
        EXPECT_EQ(sideEffect, 42);
    });
}

TEST(TclThreadSynchronizerTest, anExceptionTravelsBackWithItsTypeAndTheBaseThreadGoesOn) {
    TclThreadSynchronizer synchronizer;
    runOnWorker([&] {
        try {
            synchronizer.Synchronize([] { throw EclInternetError("handler failed", 404); });
            ADD_FAILURE() << "no exception";
        } catch (const EclInternetError &error) {
            EXPECT_STREQ(error.what(), "handler failed");
            EXPECT_EQ(error.ErrorCode(), 404);
        }
        bool ranAfterwards = false;
        synchronizer.Synchronize([&] { ranAfterwards = true; });
        EXPECT_TRUE(ranAfterwards);
    });
}

// Posted calls: the worker goes on at once; they run in order on the base thread, between the calls of
// another worker, and each tells when it has run; one that throws keeps its exception for the poster.
TEST(TclThreadSynchronizerTest, postedCallsRunInOrderOnTheBaseThreadWithoutHoldingUpThePoster) {
    TclThreadSynchronizer poster;
    TclThreadSynchronizer caller;
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    std::vector<int> order; // the main thread's
    bool allOnMain = true;
    const std::function<void()> methods[] = {
        [&] { order.push_back(1); allOnMain = allOnMain && QThread::currentThreadId() == mainThread; },
        [&] { order.push_back(2); throw std::out_of_range("second"); },
        [&] { order.push_back(3); allOnMain = allOnMain && QThread::currentThreadId() == mainThread; },
    };
    std::vector<std::unique_ptr<TclSyncCall>> calls;
    for (const auto &method : methods)
        calls.push_back(std::make_unique<TclSyncCall>(method));
    calls[0]->FNextPending = calls[1].get();
    calls[1]->FNextPending = calls[2].get();
    runOnWorker([&] {
        std::thread other([&] {
            for (int i = 0; i < 100; ++i)
                caller.Synchronize([] {});
        });
        poster.Post(*calls[0], *calls[2]);
        for (const auto &call : calls)
            EXPECT_TRUE(call->FCallDone.Wait(generousLimit));
        other.join();
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(allOnMain);
    EXPECT_FALSE(calls[0]->FSynchronizeException);
    ASSERT_TRUE(calls[1]->FSynchronizeException);
    EXPECT_THROW(std::rethrow_exception(calls[1]->FSynchronizeException), std::out_of_range);
}

// On the base thread itself posted calls run at once, as a call through Synchronize does there.
TEST(TclThreadSynchronizerTest, callsPostedOnTheBaseThreadRunAtOnce) {
    TclThreadSynchronizer synchronizer;
    int ran = 0;
    const std::function<void()> method = [&] { ++ran; };
    TclSyncCall first(method);
    TclSyncCall second(method);
    first.FNextPending = &second;
    synchronizer.Post(first, second);
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(first.FCallDone.Wait(0));
    EXPECT_TRUE(second.FCallDone.Wait(0));
}

TEST(TclThreadSynchronizerTest, callsOfSeveralWorkersAreAllServed) {
    EXPECT_EQ(callsServed(5, 500, [](int, int) { return std::chrono::microseconds(0); }), 5 * 500);
}

TEST(TclThreadSynchronizerTest, callsThatComeWhileTheBaseThreadStopsWaitingForMoreAreServed) {
    // After a batch the base thread waits a moment for further calls outside its event loop: calls that come
    // just before, during and just after that moment must each be served, none left without a wake-up.
    const auto gap = [](int ACall, int AWorker) {
        return std::chrono::microseconds((ACall * 7 + AWorker) % 61);
    };
    EXPECT_EQ(callsServed(3, 3000, gap), 3 * 3000);
}

TEST(TclThreadSynchronizerTest, theBaseThreadsTimersFireWhileCallsNeverStopComing) {
    // Each call keeps the base thread busy for a while, and the workers call again at once: the queue never
    // runs dry, as with a thousand transfer threads. The base thread's own timer must fire all the same.
    constexpr int workers = 16;
    std::vector<std::unique_ptr<TclThreadSynchronizer>> synchronizers;
    for (int i = 0; i < workers; ++i)
        synchronizers.push_back(std::make_unique<TclThreadSynchronizer>());
    std::atomic<bool> stop = false;
    std::atomic<int> finished = 0;
    int timerTicks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++timerTicks == 3)
            stop = true;
    });
    timer.start();
    QThread *mainThread = QThread::currentThread();
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([&, i] {
            while (!stop)
                synchronizers[i]->Synchronize([] {
                    const auto busyEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
                    while (std::chrono::steady_clock::now() < busyEnd) {
                    }
                });
            ++finished;
            WakeDispatchingWait(mainThread);
        });
    EXPECT_TRUE(DispatchingWait([&] { return finished.load() == workers; }, generousLimit));
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_GE(timerTicks, 3);
}

TEST(TclThreadSynchronizerTest, aCallIsServedInsideADispatchingWaitOfAnotherCall) {
    TclThreadSynchronizer outer;
    TclThreadSynchronizer inner;
    std::atomic<bool> innerServed = false;
    runOnWorker([&] {
        outer.Synchronize([&] {
            // The main thread waits here, inside a handler, for a second worker's call.
            std::thread second([&] { inner.Synchronize([&] { innerServed = true; }); });
            EXPECT_TRUE(DispatchingWait([&] { return innerServed.load(); }, generousLimit));
            second.join();
        });
    });
    EXPECT_TRUE(innerServed);
}

TEST(TclThreadSynchronizerTest, aCallQueuedBehindAHandlerThatWaitsForItIsServedInsideThatWait) {
    TclThreadSynchronizer waiting;
    TclThreadSynchronizer awaited;
    std::atomic<pid_t> waitingTid = 0;
    std::atomic<pid_t> awaitedTid = 0;
    std::atomic<bool> awaitedServed = false;
    std::atomic<int> finished = 0;
    bool waitSucceeded = false;
    QThread *mainThread = QThread::currentThread();
    const auto call = [&](TclThreadSynchronizer &ASynchronizer, std::atomic<pid_t> &ATid,
                          const std::function<void()> &AMethod) {
        return std::thread([&, AMethod] {
            ATid = currentTid();
            ASynchronizer.Synchronize(AMethod);
            ++finished;
            WakeDispatchingWait(mainThread);
        });
    };
    // The handler of the first call waits, dispatching, for the second call: a handler of one item that
    // stops another and waits for its thread.
    std::thread first = call(waiting, waitingTid, [&] {
        waitSucceeded = DispatchingWait([&] { return awaitedServed.load(); }, generousLimit);
    });
    // Both callers are queued before the main thread dispatches, so that one wake-up finds both.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousLimit);
    while (!(waitingTid && isAsleep(waitingTid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    std::thread second = call(awaited, awaitedTid, [&] { awaitedServed = true; });
    while (!(awaitedTid && isAsleep(awaitedTid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    EXPECT_TRUE(DispatchingWait([&] { return finished.load() == 2; }, 2 * generousLimit));
    first.join();
    second.join();
    EXPECT_TRUE(waitSucceeded) << "the awaited call was not served inside the handler's wait";
}

TEST(TclSynchronizerManagerTest, synchronizersOfOneThreadShareOneRecordAndWindow) {
    dispatchPostedEvents();
    ASSERT_FALSE(mainRecord()) << "a synchronizer of an earlier test is still alive";
    auto first = std::make_unique<TclThreadSynchronizer>();
    auto second = std::make_unique<TclThreadSynchronizer>();
    const std::optional<TclSyncInfo> shared = mainRecord();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->ThreadCount(), 2);
    ASSERT_NE(shared->ThreadWindow(), nullptr);
    EXPECT_EQ(shared->ThreadWindow()->thread(), QThread::currentThread());

    first.reset();
    EXPECT_EQ(mainRecord()->ThreadCount(), 2) << "the count drops only when the release is dispatched";
    dispatchPostedEvents();
    EXPECT_EQ(mainRecord()->ThreadCount(), 1);
    EXPECT_EQ(mainRecord()->ThreadWindow(), shared->ThreadWindow());

    second.reset();
    dispatchPostedEvents();
    EXPECT_FALSE(mainRecord());
}

TEST(TclSynchronizerManagerTest, aSynchronizerCreatedBeforeTheReleaseIsDispatchedReusesTheWindow) {
    dispatchPostedEvents();
    auto first = std::make_unique<TclThreadSynchronizer>();
    const QObject *window = mainRecord()->ThreadWindow();
    first.reset();
    TclThreadSynchronizer second;
    EXPECT_EQ(mainRecord()->ThreadCount(), 2);
    EXPECT_EQ(mainRecord()->ThreadWindow(), window);
    dispatchPostedEvents();
    EXPECT_EQ(mainRecord()->ThreadCount(), 1);
    EXPECT_EQ(mainRecord()->ThreadWindow(), window);
}

TEST(TclSynchronizerManagerTest, synchronizersOfTwoThreadsGetTwoRecordsEachWindowOwnedByItsThread) {
    TclThreadSynchronizer onMain;
    TclThreadSynchronizer *onOther = nullptr;
    QThread *otherThread = nullptr;
    std::atomic<bool> created = false;
    std::atomic<bool> stop = false;
    QThread *mainThread = QThread::currentThread();
    std::thread other([&] {
        QEventLoop givesThisThreadAnEventDispatcher;
        auto synchronizer = std::make_unique<TclThreadSynchronizer>();
        onOther = synchronizer.get();
        otherThread = QThread::currentThread();
        created = true;
        WakeDispatchingWait(mainThread);
        DispatchingWait([&] { return stop.load(); });
        const Qt::HANDLE self = QThread::currentThreadId();
        synchronizer.reset();
        DispatchingWait([&] { return !TclSynchronizerManager::Instance().SyncInfoOf(self); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the released window
    });
    ASSERT_TRUE(DispatchingWait([&] { return created.load(); }, generousLimit));

    const Qt::HANDLE otherId = onOther->SyncBaseThreadID();
    const std::optional<TclSyncInfo> otherRecord = TclSynchronizerManager::Instance().SyncInfoOf(otherId);
    ASSERT_TRUE(otherRecord);
    EXPECT_EQ(otherRecord->ThreadCount(), 1);
    ASSERT_NE(otherRecord->ThreadWindow(), nullptr);
    EXPECT_EQ(otherRecord->ThreadWindow()->thread(), otherThread);
    EXPECT_NE(otherRecord->ThreadWindow(), mainRecord()->ThreadWindow());
    Qt::HANDLE ranOn = nullptr;
    onOther->Synchronize([&] { ranOn = QThread::currentThreadId(); });
    EXPECT_EQ(ranOn, otherId);

    stop = true;
    WakeDispatchingWait(otherThread);
    other.join();
    EXPECT_FALSE(TclSynchronizerManager::Instance().SyncInfoOf(otherId));
}

TEST(TclSynchronizerManagerTest, aThreadWithoutEventLoopGetsNoWindowAndItsCallsReturnAtOnce) {
    std::thread([] {
        const Qt::HANDLE self = QThread::currentThreadId();
        {
            TclThreadSynchronizer synchronizer;
            const std::optional<TclSyncInfo> record = TclSynchronizerManager::Instance().SyncInfoOf(self);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->ThreadWindow(), nullptr);
            std::thread([&synchronizer] {
                bool ran = false;
                synchronizer.Synchronize([&ran] { ran = true; });
                EXPECT_FALSE(ran);
            }).join();
            // Its own calls need no window.
            bool ranInline = false;
            synchronizer.Synchronize([&ranInline] { ranInline = true; });
            EXPECT_TRUE(ranInline);
            EXPECT_THROW(synchronizer.Synchronize([] { throw std::out_of_range("inline"); }),
                         std::out_of_range);
        }
        EXPECT_FALSE(TclSynchronizerManager::Instance().SyncInfoOf(self)) << "released at once";
    }).join();
}

TEST(TclSynchronizerManagerTest, aSynchronizerWithoutRecordFailsWithAnInternalError) {
    TclThreadSynchronizer synchronizer;
    dispatchPostedEvents();
    const qint32 count = mainRecord()->ThreadCount();
    // Count every synchronizer of this thread out, as if the record had been released early.
    for (qint32 i = 0; i < count; ++i)
        TclSynchronizerManager::Instance().RemoveThread(&synchronizer);
    dispatchPostedEvents();
    ASSERT_FALSE(mainRecord());
    const auto expectInternalError = [](const std::function<void()> &ACall) {
        try {
            ACall();
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error &error) {
            EXPECT_STREQ(error.what(), "Cannot find SyncInfo for the specified thread synchronizer");
        }
    };
    std::thread([&] { expectInternalError([&] { synchronizer.Synchronize([] {}); }); }).join();
    expectInternalError([&] { TclSynchronizerManager::Instance().RemoveThread(&synchronizer); });
    for (qint32 i = 0; i < count; ++i)
        TclSynchronizerManager::Instance().AddThread(&synchronizer);
}
