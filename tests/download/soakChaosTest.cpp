// A hundred downloads, twenty at a time with ten threads each, against a server that answers a share of
// the requests with faults: every file ends byte-exact or its item reports a failure, the controller never
// hangs, and it is idle at the end.

#include "download/clMultiDownLoader.h"

#include "soakFixture.h"
#include "support/chaosServer.h"

#include <random>

namespace {

constexpr int itemCount = 100;

// Items whose every answer is the same fault, which no retry can get past.
const std::vector<std::pair<int, ChaosFault>> hopelessItems = {
    {0, ChaosFault::serverError}, {1, ChaosFault::redirectLoop}, {2, ChaosFault::wrongContentRange}};

std::string trackPath(int AIndex) {
    return "/album/track" + std::to_string(AIndex) + ".mp3";
}

struct RoundResult {
    SoakTally tally;
    std::array<int, chaosFaultCount> served{};
    qint64 milliseconds = 0;
};

RoundResult runRound(quint64 ASeed, qint64 ALargest) {
    ChaosServer::Options options;
    options.seed = ASeed;
    options.mix = ChaosServer::evenMix(30);
    // Two hundred transfers at once, and room for the stalls that outlive their client.
    options.workerThreads = 400;
    options.stallTime = std::chrono::seconds(8);
    ChaosServer server(options);
    for (const auto &[index, fault] : hopelessItems)
        server.setFixedFault(trackPath(index), fault);

    Downloads downloads;
    downloads.loader.SetMaxStartedItems(20);
    // Shorter than the stalls, so that a stalled call is abandoned; long enough for a loaded machine.
    downloads.loader.SetTimeOut(3000);
    std::mt19937_64 sizes(ASeed);
    std::vector<QByteArray> contents;
    std::vector<TclDownLoadItem *> items;
    for (int i = 0; i < itemCount; ++i) {
        // A tenth below one block (a single part), the others up to the largest size.
        const qint64 size = i % 10 == 9
                                ? 1 + static_cast<qint64>(sizes() % 8191)
                                : 8192 + static_cast<qint64>(sizes() % static_cast<quint64>(ALargest));
        contents.push_back(patternContent(size, i + 1));
        server.addResource(trackPath(i), contents.back());
        TclDownLoadItem *item = downloads.add(server.url(trackPath(i)), QStringLiteral("track%1.mp3").arg(i));
        item->SetThreadCount(10);
        items.push_back(item);
    }

    QElapsedTimer clock;
    clock.start();
    for (TclDownLoadItem *item : items)
        item->Start();
    const bool ended = DispatchingWait([&] { return !downloads.loader.IsBusy(); }, soakBoundMilliseconds());
    RoundResult result;
    result.milliseconds = clock.elapsed();
    EXPECT_TRUE(ended) << "seed " << ASeed
                       << ": still running after the bound:" << unfinishedItems(downloads.loader);
    if (!ended)
        return result;

    EXPECT_EQ(downloads.busyChanges, (std::vector<bool>{true, false})) << "seed " << ASeed;
    result.tally = expectByteExactOrFailed(downloads, items, contents);
    for (const auto &[index, fault] : hopelessItems)
        EXPECT_NE(items[index]->ResourceState().LastStatus(), psSuccess) << chaosFaultName(fault);
    result.served = server.servedFaults();
    // The seed draws every fault of the mix: the scenario exercises what it claims to.
    for (const auto &[fault, weight] : options.mix)
        EXPECT_GT(result.served[static_cast<int>(fault)], 0) << chaosFaultName(fault);
    return result;
}

} // namespace

TEST(SoakChaos, HundredItemsAgainstMixedFaultsEndByteExactOrFailedAndTheControllerIdle) {
    const quint64 seed = soakSeed(20261215);
    const int rounds = fullSoak() ? 10 : 1;
    const qint64 largest = fullSoak() ? 4 * 1024 * 1024 : 256 * 1024;
    for (int round = 0; round < rounds; ++round) {
        const RoundResult result = runRound(seed + static_cast<quint64>(round), largest);
        std::ostringstream served;
        for (int fault = 0; fault < chaosFaultCount; ++fault)
            served << chaosFaultName(static_cast<ChaosFault>(fault)) << "=" << result.served[fault] << " ";
        const std::string name = "round" + std::to_string(round);
        soakReport(name + "_seed", std::to_string(seed + static_cast<quint64>(round)));
        soakReport(name + "_outcome", std::to_string(result.tally.succeeded) + " byte-exact, " +
                                          std::to_string(result.tally.failed) + " failed, " +
                                          std::to_string(result.milliseconds) + " ms");
        soakReport(name + "_faults", served.str());
        if (HasFailure())
            break;
    }
}

// The information request's answer is shorter than the resource, while every range answer names the whole
// size in Content-Range: the parts disagree with the size the item split, and the download must not be
// reported complete.
TEST(SoakChaos, AResourceReportedShorterThanItsRangeAnswersSayIsNotReportedComplete) {
    ChaosServer::Options options;
    ChaosServer server(options);
    const QByteArray content = patternContent(100000);
    server.addResource("/track.mp3", content);
    server.setFixedFault("/track.mp3", ChaosFault::truncatedResource);
    Downloads downloads;
    TclDownLoadItem *item = downloads.add(server.url("/track.mp3"), QStringLiteral("track.mp3"));
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(item->ResourceState().LastStatus(), psFailed)
        << QFile(item->LocalFile()).size() << " of " << content.size() << " bytes";
}
