#include "transfer/clKeptThreads.h"
#include "transfer/clThreadPriority_linux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

struct JobRecord {
    std::thread::id thread;
    int nice = 0;
};

// Runs AStep as a kept thread's job and returns where it ran, once it has.
JobRecord runJob(void (*AStep)() = [] {}) {
    // Shared with the job, which may still be inside set_value when the result is read here.
    auto ran = std::make_shared<std::promise<JobRecord>>();
    RunOnKeptThread([ran, AStep] {
        const JobRecord record{std::this_thread::get_id(), CurrentThreadNice()};
        AStep();
        ran->set_value(record);
    });
    return ran->get_future().get();
}

// Waits until ACount kept threads wait for a job, for at most a minute.
bool waitingThreadsReach(std::size_t ACount) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (WaitingKeptThreads() < ACount) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(KeptThreads, TheThreadOfAnEndedJobRunsTheNextOne) {
    const std::size_t waitingBefore = WaitingKeptThreads();
    const JobRecord first = runJob();
    // The first job took a waiting thread or made one; either way that thread waits again, and it waited last.
    ASSERT_TRUE(waitingThreadsReach(std::max<std::size_t>(waitingBefore, 1)));
    const JobRecord second = runJob();
    EXPECT_EQ(second.thread, first.thread);
    EXPECT_NE(first.thread, std::this_thread::get_id());
}

TEST(KeptThreads, AJobStartsWithTheNiceValueOfItsThreadsCreatorWhateverTheJobBeforeItDid) {
    const int nice = CurrentThreadNice();
    const JobRecord lowering = runJob([] { SetCurrentThreadPriorityLevel(-1); });
    EXPECT_EQ(lowering.nice, nice);
    // The lowered thread either had its nice value set back and waits, or ended: the next job starts at the
    // creator's value on either.
    for (int job = 0; job < 3; ++job)
        EXPECT_EQ(runJob().nice, nice) << "job " << job;
}
