#include "transfer/clKeptThreads.h"

#include "transfer/clThreadPriority_linux.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t maxWaitingThreads = 16;

class TclKeptThread {
public:
    // Starts the thread with its first job; the object lives as long as the thread.
    static void Start(std::function<void()> AJob) {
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

    std::mutex FLock;
    std::condition_variable FJobGiven;
    std::function<void()> FJob;
};

// Held for a push or a pop only. Never destroyed: its threads wait until the process ends.
std::mutex &waitingLock() {
    static auto *lock = new std::mutex;
    return *lock;
}

std::vector<TclKeptThread *> &waitingThreads() {
    static auto *threads = new std::vector<TclKeptThread *>;
    return *threads;
}

void TclKeptThread::Run() {
    const int nice = CurrentThreadNice();
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(FLock);
            job = std::move(FJob);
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
    {
        std::lock_guard lock(waitingLock());
        if (waitingThreads().size() >= maxWaitingThreads)
            return false;
        waitingThreads().push_back(this);
    }
    std::unique_lock lock(FLock);
    FJobGiven.wait(lock, [this] { return static_cast<bool>(FJob); });
    return true;
}

} // namespace

void RunOnKeptThread(std::function<void()> AJob) {
    TclKeptThread *waiting = nullptr;
    {
        std::lock_guard lock(waitingLock());
        if (!waitingThreads().empty()) {
            waiting = waitingThreads().back();
            waitingThreads().pop_back();
        }
    }
    if (waiting)
        waiting->Give(std::move(AJob));
    else
        TclKeptThread::Start(std::move(AJob));
}

std::size_t WaitingKeptThreads() {
    std::lock_guard lock(waitingLock());
    return waitingThreads().size();
}
