// The engine's promise as one property over every fault the chaos server knows and every thread count: a
// download ends psSuccess holding exactly the server's bytes, or it ends failed with an error. Each
// resource's requests draw its fault or a proper answer, from a fixed seed.

#include "download/clMultiDownLoader.h"

#include "soakFixture.h"
#include "support/chaosServer.h"

namespace {

struct Download {
    ChaosFault fault;
    qint32 threads;
    QByteArray content;
    TclDownLoadItem *item;
};

std::string resourcePath(ChaosFault AFault, qint32 AThreads) {
    return "/" + std::string(chaosFaultName(AFault)) + "/threads" + std::to_string(AThreads) + ".mp3";
}

} // namespace

TEST(EngineInvariant, EveryFaultAndThreadCountEndsByteExactOrFailedWithAnError) {
    ChaosServer::Options options;
    options.seed = soakSeed(20261216);
    options.workerThreads = 256;
    // Longer than the downloader's time-out, so that a stall is abandoned by the client.
    options.stallTime = std::chrono::milliseconds(2500);
    ChaosServer server(options);
    Downloads downloads;
    downloads.loader.SetMaxStartedItems(40);
    downloads.loader.SetTimeOut(1500);
    downloads.loader.SetTryCount(3);
    downloads.loader.SetBatchSize(4096);
    std::vector<Download> runs;
    for (int value = 0; value < chaosFaultCount; ++value) {
        const auto fault = static_cast<ChaosFault>(value);
        for (qint32 threads = 1; threads <= 10; ++threads) {
            const std::string path = resourcePath(fault, threads);
            // Room for ten parts of a block each, and sizes that do not divide evenly.
            QByteArray content = patternContent(45000 + value * 1009 + threads * 37, value * 10 + threads);
            server.addResource(path, content);
            server.setFaultMix(path, {{fault, 1}, {ChaosFault::none, 1}});
            TclDownLoadItem *item = downloads.add(
                server.url(path),
                QStringLiteral("%1-%2.mp3").arg(QLatin1String(chaosFaultName(fault))).arg(threads));
            item->SetThreadCount(threads);
            runs.push_back({fault, threads, std::move(content), item});
        }
    }
    for (const Download &run : runs)
        run.item->Start();
    ASSERT_TRUE(DispatchingWait([&] { return !downloads.loader.IsBusy(); }, soakBoundMilliseconds()))
        << "still running:" << unfinishedItems(downloads.loader);

    int succeeded = 0;
    for (const Download &run : runs) {
        const TclDownLoadItem *item = run.item;
        SCOPED_TRACE(std::string(chaosFaultName(run.fault)) + ", " + std::to_string(run.threads) +
                     " threads");
        EXPECT_EQ(downloads.completions(item), 1);
        const TclProcessStatus status = item->ResourceState().LastStatus();
        if (status == psSuccess) {
            ++succeeded;
            EXPECT_TRUE(fileSha256(item->LocalFile()) == sha256(run.content))
                << "reported finished with other bytes than the server's: " << QFile(item->LocalFile()).size()
                << " bytes of " << run.content.size();
        } else {
            EXPECT_TRUE(status == psFailed || status == psErrors) << processStatusName(status);
            EXPECT_GT(item->Errors().Count(), 0) << "a failure without its reason";
        }
    }
    // The property was tried on every fault, and the proper answers let some downloads through.
    const std::array<int, chaosFaultCount> served = server.servedFaults();
    for (int value = 1; value < chaosFaultCount; ++value)
        EXPECT_GT(served[static_cast<size_t>(value)], 0) << chaosFaultName(static_cast<ChaosFault>(value));
    EXPECT_GT(succeeded, 0);
    soakReport("outcome", std::to_string(succeeded) + " byte-exact, " +
                              std::to_string(runs.size() - static_cast<size_t>(succeeded)) + " failed");
}
