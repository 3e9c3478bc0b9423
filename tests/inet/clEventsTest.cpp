#include "inet/clEvents.h"

#include <gtest/gtest.h>

#include <thread>

TEST(TclAutoResetEventTest, aWaitConsumesTheEvent) {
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

TEST(TclAutoResetEventTest, aWaitEndsAfterItsTimeOut) {
    TclAutoResetEvent event;
    EXPECT_FALSE(event.Wait(50));
    EXPECT_EQ(WaitForFirst({&event, &event}, 20), clWaitTimeout);
}

TEST(WaitForFirstTest, theFirstSetEventInTheListCounts) {
    TclAutoResetEvent first;
    TclAutoResetEvent second;
    second.Set();
    first.Set();
    EXPECT_EQ(WaitForFirst({&first, &second}, -1), 0);
    EXPECT_EQ(WaitForFirst({&first, &second}, -1), 1);
    EXPECT_EQ(WaitForFirst({&first, &second}, 0), clWaitTimeout);
}

TEST(WaitForFirstTest, wakesASleepingWaiterOnAnyOfItsEvents) {
    TclAutoResetEvent first;
    TclAutoResetEvent second;
    int result = -2;
    std::thread waiter([&] { result = WaitForFirst({&first, &second}, -1); });
    second.Set();
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(second.Wait(0));
}

// Two threads handing a counter back and forth: every wake-up arrives, and what one thread wrote before
// Set is what the other reads after its wait.
TEST(WaitForFirstTest, pingPongHandsDataOverWithoutLosingAWakeUp) {
    constexpr int rounds = 2000;
    TclAutoResetEvent ping;
    TclAutoResetEvent pong;
    TclAutoResetEvent unused;
    int value = 0;
    std::thread partner([&] {
        for (int i = 0; i < rounds; ++i) {
            ASSERT_EQ(WaitForFirst({&unused, &ping}, -1), 1);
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
    EXPECT_EQ(value, 2 * rounds);
}
