#include "inet/clEvents.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Each check below runs once as it is and once in a process where the system refuses futex_waitv.

void checkAWaitConsumesTheEvent() {
    TclAutoResetEvent event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

struct TimedWaitOutcome {
    bool timedOut = false;
    std::chrono::steady_clock::duration elapsed{};
    std::chrono::nanoseconds cpuTime{};
};

std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Runs AWait on a thread of its own and waits for it with a generous limit, so that a wait that ignores its
// time-out fails the check instead of hanging it; ARelease then ends such a wait.
TimedWaitOutcome runTimedWait(const std::function<bool()> &AWait, const std::function<void()> &ARelease) {
    auto outcome = std::async(std::launch::async, [&AWait] {
        TimedWaitOutcome result;
        const auto start = std::chrono::steady_clock::now();
        const std::chrono::nanoseconds cpuAtStart = threadCpuTime();
        result.timedOut = AWait();
        result.cpuTime = threadCpuTime() - cpuAtStart;
        result.elapsed = std::chrono::steady_clock::now() - start;
        return result;
    });
    if (outcome.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the wait did not end after its time-out";
        ARelease();
    }
    return outcome.get();
}

// A timed wait ends after its time-out and not before, and sleeps meanwhile: it uses far less processor time
// than the time it waits.
void checkTimedWaitsEndAfterTheirTimeOutAsleep() {
    constexpr qint32 timeOut = 300;
    TclAutoResetEvent first;
    TclAutoResetEvent second;
    const struct {
        const char *name;
        std::function<bool()> wait;
    } cases[] = {
        {"one event", [&] { return !first.Wait(timeOut); }},
        {"two events",
         [&] {
             return WaitForFirst({&first, &second}, timeOut) == clWaitTimeout;
         }},
        {"one event twice",
         [&] {
             return WaitForFirst({&first, &first}, timeOut) == clWaitTimeout;
         }},
    };
    for (const auto &testCase : cases) {
        const TimedWaitOutcome outcome = runTimedWait(testCase.wait, [&] {
            first.Set();
            second.Set();
        });
        EXPECT_TRUE(outcome.timedOut) << testCase.name;
        EXPECT_GE(outcome.elapsed, std::chrono::milliseconds(timeOut)) << testCase.name;
        EXPECT_LT(outcome.cpuTime, std::chrono::milliseconds(timeOut / 2)) << testCase.name;
    }
}

void checkTheFirstSetEventInTheListCounts() {
    TclAutoResetEvent first;
    TclAutoResetEvent second;
    second.Set();
    first.Set();
    EXPECT_EQ(WaitForFirst({&first, &second}, -1), 0);
    EXPECT_EQ(WaitForFirst({&first, &second}, -1), 1);
    EXPECT_EQ(WaitForFirst({&first, &second}, 0), clWaitTimeout);
}

// True once the thread ATid sleeps in the kernel (state S in /proc); false after a generous limit.
bool waitUntilThreadSleeps(pid_t ATid) {
    const std::string statPath = "/proc/self/task/" + std::to_string(ATid) + "/stat";
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < limit) {
        std::ifstream stat(statPath);
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which is in parentheses and may contain anything.
        const std::size_t nameEnd = line.rfind(')');
        if (nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'S')
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A Set from another thread wakes a waiter that sleeps in the kernel, whichever of its events is set.
void checkASetWakesASleepingWaiter() {
    TclAutoResetEvent first;
    TclAutoResetEvent second;
    const struct {
        const char *name;
        std::function<int()> wait;
        TclAutoResetEvent *toSet;
        int expected;
    } cases[] = {
        {"one event", [&] { return first.Wait(-1) ? 0 : clWaitTimeout; }, &first, 0},
        {"first of two",
         [&] {
             return WaitForFirst({&first, &second}, -1);
         },
         &first, 0},
        {"second of two",
         [&] {
             return WaitForFirst({&first, &second}, -1);
         },
         &second, 1},
        {"second of two, timed",
         [&] {
             return WaitForFirst({&first, &second}, 600000);
         },
         &second, 1},
        {"second of two, asleep at once",
         [&] {
             return WaitForFirst({&first, &second}, -1, false);
         },
         &second, 1},
    };
    for (const auto &testCase : cases) {
        std::promise<pid_t> waiterId;
        int result = -2;
        std::thread waiter([&] {
            waiterId.set_value(gettid());
            result = testCase.wait();
        });
        EXPECT_TRUE(waitUntilThreadSleeps(waiterId.get_future().get())) << testCase.name;
        testCase.toSet->Set();
        waiter.join();
        EXPECT_EQ(result, testCase.expected) << testCase.name;
        EXPECT_FALSE(testCase.toSet->Wait(0)) << testCase.name;
    }
}

// Two threads handing a counter back and forth: every wake-up arrives, and what one thread wrote before
// Set is what the other reads after its wait; also when the partner sleeps at once instead of yielding first.
void checkPingPongHandsDataOverWithoutLosingAWakeUp() {
    constexpr int rounds = 2000;
    for (const bool partnerYieldsFirst : {true, false}) {
        TclAutoResetEvent ping;
        TclAutoResetEvent pong;
        TclAutoResetEvent unused;
        int value = 0;
        std::thread partner([&] {
            for (int i = 0; i < rounds; ++i) {
                ASSERT_EQ(WaitForFirst({&unused, &ping}, -1, partnerYieldsFirst), 1);
                ++value;
                pong.Set();
            }
        });
        for (int i = 0; i < rounds; ++i) {
            ++value;
            ping.Set();
            ASSERT_TRUE(pong.Wait(-1));
        }
        partner.join();
        EXPECT_EQ(value, 2 * rounds) << "partner yields first: " << partnerYieldsFirst;
    }
}

TEST(TclAutoResetEventTest, aWaitConsumesTheEvent) {
    checkAWaitConsumesTheEvent();
}

TEST(TclAutoResetEventTest, aWaitEndsAfterItsTimeOut) {
    checkTimedWaitsEndAfterTheirTimeOutAsleep();
}

TEST(WaitForFirstTest, theFirstSetEventInTheListCounts) {
    checkTheFirstSetEventInTheListCounts();
}

TEST(WaitForFirstTest, wakesASleepingWaiterOnAnyOfItsEvents) {
    checkASetWakesASleepingWaiter();
}

TEST(WaitForFirstTest, pingPongHandsDataOverWithoutLosingAWakeUp) {
    checkPingPongHandsDataOverWithoutLosingAWakeUp();
}

#if defined(__x86_64__)
constexpr quint32 nativeAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr quint32 nativeAuditArch = AUDIT_ARCH_AARCH64;
#endif

// Makes futex_waitv fail with AError in every thread of this process, as a seccomp filter of a sandbox does
// (ENOSYS is also what a kernel before 5.16 answers). False when the filter cannot be installed.
bool refuseFutexWaitv(int AError) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nativeAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex_waitv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<quint32>(AError) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// The parent of a death test shows only what its child wrote to stderr.
void writeFailuresToStderr() {
    const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult &part = result->GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.message());
    }
}

// Runs in the child process of a death test: its exit code tells the parent whether every check passed.
[[noreturn]] void runChecksWithoutFutexWaitv(int AError) {
    if (!refuseFutexWaitv(AError)) {
        std::fprintf(stderr, "cannot install the seccomp filter: %s\n", std::strerror(errno));
        std::_Exit(2);
    }
    EXPECT_EQ(syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(errno, AError);
    checkAWaitConsumesTheEvent();
    checkTimedWaitsEndAfterTheirTimeOutAsleep();
    checkTheFirstSetEventInTheListCounts();
    checkASetWakesASleepingWaiter();
    checkPingPongHandsDataOverWithoutLosingAWakeUp();
    writeFailuresToStderr();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(WaitForFirstTest, behavesAlikeWhereTheSystemRefusesFutexWaitv) {
    // The child starts afresh, so that the filter reaches every thread it has.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int error : {ENOSYS, EPERM})
        EXPECT_EXIT(runChecksWithoutFutexWaitv(error), ::testing::ExitedWithCode(0), "")
            << strerrorname_np(error);
}

} // namespace
