// A hundred downloads at once with ten threads each, more than a thousand transfer threads side by side:
// every file arrives whole, the process's memory stays bounded, and the main thread's timer lateness,
// which a window would feel, is measured and reported.

#include "download/clMultiDownLoader.h"

#include "soakFixture.h"
#include "support/pacedServer.h"

#include <sys/resource.h>

namespace {

constexpr int itemCount = 100;
constexpr int threadsPerItem = 10;

// Descriptors for the client's and the server's end of every transfer and the wake-ups of the client's
// workers, with room to spare.
constexpr rlim_t descriptorsNeeded = 8 * itemCount * threadsPerItem;

bool raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= descriptorsNeeded)
        return true;
    limit.rlim_cur = std::min(limit.rlim_max, descriptorsNeeded);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= descriptorsNeeded;
}

// The sanitizers' shadow memory and quarantine multiply what every thread and buffer costs (ThreadSanitizer's
// short form peaks at about 6.5 GiB).
#if defined(__SANITIZE_THREAD__)
constexpr qint64 peakResidentBoundKib = 12 * 1024 * 1024;
#elif defined(__SANITIZE_ADDRESS__)
constexpr qint64 peakResidentBoundKib = 8 * 1024 * 1024;
#else
constexpr qint64 peakResidentBoundKib = 2 * 1024 * 1024;
#endif

} // namespace

TEST(SoakScale, AThousandTransferThreadsFetchEveryFileWithBoundedMemory) {
    if (!raiseDescriptorLimit())
        GTEST_SKIP() << "this process may not open " << descriptorsNeeded
                     << " files at once (ulimit -n): a thousand transfers need them";
    // Every answer proper but paced, so that the transfers of all items overlap.
    PacedServer server({.block = 1024, .pause = std::chrono::milliseconds(100)});

    Downloads downloads;
    downloads.loader.SetMaxStartedItems(itemCount);
    // No faults here: only a machine loaded far beyond its cores makes a call slow.
    downloads.loader.SetTimeOut(60000);
    const qint64 size = fullSoak() ? 2 * 1024 * 1024 : 160 * 1024;
    const PatternWindows patterns(size, itemCount);
    std::vector<QByteArray> contents;
    std::vector<TclDownLoadItem *> items;
    for (int i = 0; i < itemCount; ++i) {
        const std::string path = "/scale/track" + std::to_string(i) + ".mp3";
        contents.push_back(patterns.window(i, size));
        server.addResource(path, contents.back());
        TclDownLoadItem *item = downloads.add(server.url(path), QStringLiteral("track%1.mp3").arg(i));
        item->SetThreadCount(threadsPerItem);
        items.push_back(item);
    }

    int peakThreads = 0;
    MainThreadLatency latency(20, [&] {
        int threads = 0;
        for (const TclDownLoadItem *item : items)
            threads += item->ResourceConnectionCount();
        peakThreads = std::max(peakThreads, threads);
    });
    QElapsedTimer clock;
    clock.start();
    for (TclDownLoadItem *item : items)
        item->Start();
    const bool ended = DispatchingWait([&] { return !downloads.loader.IsBusy(); }, soakBoundMilliseconds());
    latency.stop();
    ASSERT_TRUE(ended) << "still running after the bound:" << unfinishedItems(downloads.loader);

    const SoakTally tally = expectByteExactOrFailed(downloads, items, contents);
    EXPECT_EQ(tally.failed, 0) << "without faults every download arrives";
    EXPECT_EQ(downloads.busyChanges, (std::vector<bool>{true, false}));
    const qint64 peakKib = peakResidentKib();
    EXPECT_LT(peakKib, peakResidentBoundKib);
    soakReport("files", std::to_string(itemCount) + " of " + std::to_string(size) + " bytes, " +
                            std::to_string(clock.elapsed()) + " ms");
    soakReport("peak_transfer_threads", std::to_string(peakThreads));
    soakReport("peak_rss_kib", std::to_string(peakKib) + " (the test server included)");
    soakReport("main_thread_lateness_ms", latency.report());
}
