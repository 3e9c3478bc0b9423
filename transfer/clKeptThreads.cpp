#include "transfer/clKeptThreads.h"

#include "transfer/clThreadPriority_linux.h"

#include "inet/clFutex_linux.h"
#include "inet/clIdlePool.h"
#include "inet/clThreadName_linux.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

class TclKeptThread {
public:
    // Starts the thread with its first job; the object lives as long as the thread.
    static void Start(std::function<void()> AJob) {
        ShareSystemFutexTable();
        std::thread(&TclKeptThread::Run, new TclKeptThread(std::move(AJob))).detach();
    }

    // Hands a waiting thread its next job.
    void Give(std::function<void()> AJob) {
        {
            std::lock_guard lock(FLock);
            FJob = std::move(AJob);
        }
        FJobGiven.notify_one();
    }

private:
    explicit TclKeptThread(std::function<void()> AJob) : FJob(std::move(AJob)) {}

    void Run();
    // Waits for the next job; false when the thread is not kept.
    bool WaitForJob();

    // Between the one that gives a job and the thread that takes it.
    std::mutex FLock;
    std::condition_variable FJobGiven;
    std::function<void()> FJob;
};

// The threads waiting for a job. The pool holds a waiting thread's object, and whoever takes it out hands it
// back to its thread with the job: only the thread itself ever deletes it. Never destroyed: its threads wait
// until the process ends.
TclIdlePool<TclKeptThread> &waitingThreads() {
    static auto *waiting = new TclIdlePool<TclKeptThread>(16);
    return *waiting;
}

void TclKeptThread::Run() {
    NameCurrentThread("vortlane-xfer");
    const int nice = CurrentThreadNice();
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(FLock);
            job = std::move(FJob);
            // WaitForJob tells a given job by a callable FJob: a moved-from one is not promised empty.
            FJob = nullptr;
        }
        job();
        job = nullptr;
        // A job that changed the thread's priority leaves a thread the next job must not inherit.
        if (!RestoreCurrentThreadNice(nice) || !WaitForJob())
            break;
    }
    delete this;
}

bool TclKeptThread::WaitForJob() {
    if (std::unique_ptr<TclKeptThread> notKept =
            waitingThreads().TryKeep(std::unique_ptr<TclKeptThread>(this))) {
        (void)notKept.release();
        return false;
    }
    std::unique_lock lock(FLock);
    FJobGiven.wait(lock, [this] { return static_cast<bool>(FJob); });
    return true;
}

} // namespace

void RunOnKeptThread(std::function<void()> AJob) {
    if (std::unique_ptr<TclKeptThread> waiting = waitingThreads().TakeKept())
        waiting.release()->Give(std::move(AJob));
    else
        TclKeptThread::Start(std::move(AJob));
}

std::size_t WaitingKeptThreads() {
    return waitingThreads().KeptCount();
}
