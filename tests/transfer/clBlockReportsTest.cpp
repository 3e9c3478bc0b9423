// The blocks of a transfer on their way to the stream and the base thread, when many transfers outrun it.

#include "transfer/clBlockReports.h"

#include "inet/clDispatchingWait.h"
#include "inet/clSyncUtils.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr qint32 batchSize = 8192;

// Reads ABlocks blocks into AReports as a transfer does and ends it; counts the blocks reported.
void transferBlocks(TclBlockReports &AReports, int ABlocks, std::atomic<int> &AReported) {
    qint64 position = 0;
    for (int i = 0; i < ABlocks; ++i) {
        (void)AReports.NextBuffer();
        position += batchSize;
        AReports.Report(position, batchSize);
        ++AReported;
    }
    AReports.End();
}

} // namespace

// Reporting transfers whose base thread does not serve them hold the whole process-wide allowance of
// buffers; a transfer without a handler posts nothing and so never waits for the base thread: it goes on.
TEST(BlockReports, ATransferWithoutAHandlerGoesOnWhileReportingOnesHoldTheSharedAllowance) {
    constexpr int reportingTransfers = 256;
    constexpr int blocksEach = 32;
    // Made on this thread, which serves their calls; each transfer posts through its own, as a threader does.
    std::vector<std::unique_ptr<TclThreadSynchronizer>> synchronizers;
    for (int i = 0; i <= reportingTransfers; ++i)
        synchronizers.push_back(std::make_unique<TclThreadSynchronizer>());
    const auto discard = [](qint64, std::span<const TclWriteBlock>) {};

    std::atomic<int> reported{0};
    std::atomic<int> handled{0};
    std::atomic<int> ended{0};
    QThread *const baseThread = QThread::currentThread();
    std::vector<std::thread> reporting;
    for (int i = 0; i < reportingTransfers; ++i)
        reporting.emplace_back([&, synchronizer = synchronizers[static_cast<size_t>(i)].get()] {
            TclBlockReports reports(*synchronizer, batchSize, discard,
                                    [&handled](qint64, char *, qint32) { ++handled; });
            transferBlocks(reports, blocksEach, reported);
            ++ended;
            WakeDispatchingWait(baseThread);
        });
    // Until no transfer gets a further buffer: every one then waits for this thread, which serves none yet.
    int before = -1;
    for (int i = 0; i < 600 && reported.load() != before; ++i) {
        before = reported.load();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_LT(reported.load(), reportingTransfers * blocksEach) << "the allowance was never used up";

    // Shared with the thread: when it hangs, the test fails and leaves it behind.
    auto headless = std::make_shared<std::promise<void>>();
    std::future<void> headlessEnded = headless->get_future();
    std::thread([headless, discard, synchronizer = synchronizers.back().release()] {
        std::atomic<int> headlessBlocks{0};
        {
            TclBlockReports reports(*synchronizer, batchSize, discard, TclBlockReports::THandler());
            transferBlocks(reports, 4 * blocksEach, headlessBlocks);
        }
        delete synchronizer;
        headless->set_value();
    }).detach();
    // Not serving the reporting transfers meanwhile: their buffers stay in use.
    const bool headlessDone = headlessEnded.wait_for(std::chrono::minutes(1)) == std::future_status::ready;

    ASSERT_TRUE(DispatchingWait([&ended] { return ended.load() == reportingTransfers; }, 120000));
    for (std::thread &thread : reporting)
        thread.join();
    EXPECT_TRUE(headlessDone) << "the transfer without a handler waits for the base thread";
    EXPECT_EQ(handled.load(), reportingTransfers * blocksEach);
}
