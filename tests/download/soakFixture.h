#pragma once
// What the soak scenarios share: their short and full forms, the check that every download either holds
// exactly the served bytes or was reported failed, the process's peak memory, and the lateness of the main
// thread's timer events while the engine runs.
//
//     VORTLANE_SOAK=full        the full forms (scripts/soak.sh); otherwise the short forms of the suite
//     VORTLANE_SOAK_SEED=<n>    another seed for the chaos server's faults (printed by every run)

#include "downloadFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

inline bool fullSoak() {
    const char *form = std::getenv("VORTLANE_SOAK");
    return form && std::string(form) == "full";
}

inline quint64 soakSeed(quint64 ADefault) {
    const char *seed = std::getenv("VORTLANE_SOAK_SEED");
    return seed && *seed ? std::strtoull(seed, nullptr, 10) : ADefault;
}

// Seconds a whole scenario may take before it counts as hung: well inside the suite's limit per test in the
// short form.
inline qint32 soakBoundMilliseconds() {
    return fullSoak() ? 3600 * 1000 : 270 * 1000;
}

// One line of a scenario's report, shown in the test's output and kept in its XML record.
inline void soakReport(const std::string &AKey, const std::string &AValue) {
    std::cout << "[ soak     ] " << AKey << ": " << AValue << std::endl;
    ::testing::Test::RecordProperty(AKey, AValue);
}

// The peak resident memory of this process so far, in KiB (0 where the system does not tell).
inline qint64 peakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoll(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The contents of many files cut from one pattern, each a window at its own offset: a hundred files of
// megabytes cost a test one pattern, not a hundred copies that would drown the engine's own memory in the
// peak. The pattern's period is far longer than the step between windows, so no two files are alike.
class PatternWindows {
public:
    PatternWindows(qsizetype ALargest, int ACount) : FPattern(patternContent(ALargest + ACount * step)) {}
    // Valid while this object lives.
    QByteArray window(int AIndex, qsizetype ASize) const {
        return QByteArray::fromRawData(FPattern.constData() + AIndex * step, ASize);
    }

private:
    static constexpr qsizetype step = 997;
    const QByteArray FPattern;
};

struct SoakTally {
    int succeeded = 0;
    int failed = 0;
};

// Every item has ended its run once and is idle; one that reports success holds exactly AContents[i] in its
// file, any other reports a failure. Gives the count of each.
inline SoakTally expectByteExactOrFailed(const Downloads &ADownloads,
                                         const std::vector<TclDownLoadItem *> &AItems,
                                         const std::vector<QByteArray> &AContents) {
    SoakTally tally;
    for (size_t i = 0; i < AItems.size(); ++i) {
        const TclDownLoadItem *item = AItems[i];
        EXPECT_FALSE(item->IsBusy()) << i;
        EXPECT_EQ(ADownloads.completions(item), 1) << i;
        const TclProcessStatus status = item->ResourceState().LastStatus();
        if (status == psSuccess) {
            ++tally.succeeded;
            EXPECT_TRUE(fileSha256(item->LocalFile()) == sha256(AContents[i]))
                << "item " << i
                << " reported success with other bytes than the server's: " << QFile(item->LocalFile()).size()
                << " bytes of " << AContents[i].size();
        } else {
            ++tally.failed;
            EXPECT_TRUE(status == psFailed || status == psErrors)
                << "item " << i << " ended with " << static_cast<int>(status);
        }
    }
    return tally;
}

// Every item still running or waiting, for the message of a scenario that did not end.
inline std::string unfinishedItems(const TclMultiDownLoader &ALoader) {
    std::ostringstream text;
    for (int i = 0; i < ALoader.DownLoadList().Count(); ++i) {
        const TclDownLoadItem *item = ALoader.DownLoadList().Items(i);
        if (item->IsBusy() || ALoader.IsWaiting(item))
            text << " #" << i << (item->IsBusy() ? " running " : " waiting ")
                 << item->ResourceConnectionCount() << " threads, " << item->ResourceState().BytesProceed()
                 << " bytes;";
    }
    return text.str();
}

// Waits in milliseconds, with their percentiles.
class LatencySamples {
public:
    void add(qint64 AMs) { FSamples.push_back(AMs); }
    qint64 maximumMs() const {
        return FSamples.empty() ? 0 : *std::max_element(FSamples.begin(), FSamples.end());
    }
    qint64 percentileMs(double AFraction) const {
        if (FSamples.empty())
            return 0;
        std::vector<qint64> sorted = FSamples;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<size_t>(AFraction * static_cast<double>(sorted.size() - 1))];
    }
    size_t count() const { return FSamples.size(); }
    std::string report() const {
        return "p50 " + std::to_string(percentileMs(0.5)) + ", p99 " + std::to_string(percentileMs(0.99)) +
               ", max " + std::to_string(maximumMs()) + " over " + std::to_string(count());
    }

private:
    std::vector<qint64> FSamples;
};

// How late a repeating timer of the main thread fires while the engine's events share that thread: what
// a window's repaint would wait for.
class MainThreadLatency {
public:
    explicit MainThreadLatency(int AIntervalMs, std::function<void()> AOnTick = {})
        : FInterval(AIntervalMs), FOnTick(std::move(AOnTick)) {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(AIntervalMs);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { tick(); });
        FClock.start();
        FTimer.start();
    }
    void stop() {
        FTimer.stop();
        FRanMs = FClock.elapsed();
    }
    // The lateness, and how many ticks were served of those the time it ran had room for.
    std::string report() const {
        return FLateness.report() + " ticks of " + std::to_string(FInterval) + " ms in " +
               std::to_string(FRanMs) + " ms (room for " + std::to_string(FRanMs / FInterval) + ")";
    }

private:
    void tick() {
        const qint64 now = FClock.elapsed();
        FLateness.add(std::max<qint64>(0, now - FLast - FInterval));
        FLast = now;
        if (FOnTick)
            FOnTick();
    }

    const int FInterval;
    std::function<void()> FOnTick;
    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = 0;
    qint64 FRanMs = 0; // from the start to stop()
    LatencySamples FLateness;
};

// How long an event from another thread waits for the main thread, as a click from the windowing system
// does: a thread of its own posts one every AIntervalMs, and each notes its wait when it is handled.
class PostedEventLatency : public QObject {
public:
    explicit PostedEventLatency(int AIntervalMs) {
        FPoster = std::thread([this, AIntervalMs] {
            std::unique_lock lock(FStopLock);
            while (
                !FStopping.wait_for(lock, std::chrono::milliseconds(AIntervalMs), [this] { return FStop; }))
                QCoreApplication::postEvent(this, new TimedEvent());
        });
    }
    ~PostedEventLatency() override { stop(); }
    // Main thread; the events still queued are dropped uncounted.
    void stop() {
        {
            std::lock_guard lock(FStopLock);
            FStop = true;
        }
        FStopping.notify_all();
        if (FPoster.joinable())
            FPoster.join();
        QCoreApplication::removePostedEvents(this);
    }
    const LatencySamples &waits() const { return FWaits; }

protected:
    void customEvent(QEvent *AEvent) override {
        const auto waited = std::chrono::steady_clock::now() - static_cast<TimedEvent *>(AEvent)->postedAt();
        FWaits.add(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }

private:
    class TimedEvent : public QEvent {
    public:
        TimedEvent() : QEvent(QEvent::User) { FPostedAt.store(std::chrono::steady_clock::now()); }
        // Read through an atomic: Qt's event queue hands the event over with a lock ThreadSanitizer
        // cannot see.
        std::chrono::steady_clock::time_point postedAt() const { return FPostedAt.load(); }

    private:
        std::atomic<std::chrono::steady_clock::time_point> FPostedAt;
    };

    // Guards FStop; the poster sleeps on FStopping between posts.
    std::mutex FStopLock;
    std::condition_variable FStopping;
    bool FStop = false;
    std::thread FPoster;
    LatencySamples FWaits; // main thread only
};
