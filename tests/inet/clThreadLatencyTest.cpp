#include "inet/clThreadLatency_linux.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace {

int threadNice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

} // namespace

TEST(ThreadLatency, AShortSliceKeepsTheThreadsPolicyAndNiceValue) {
    std::thread([] {
        // A thread of lowered priority, as a transfer thread of an idle-priority download is.
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), threadNice() + 3), 0);
        const int nice = threadNice();
        RequestShortTimeSlice();
        EXPECT_EQ(threadNice(), nice);
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    }).join();
}
