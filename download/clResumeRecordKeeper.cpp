#include "download/clResumeRecordKeeper.h"

#include "download/clFileClaim.h"
#include "inet/clThreadName_linux.h"

#include <QFile>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// What the keeper and the record thread share. The guard serializes the saves of one record, so that an
// older record never replaces a newer one, and keeps a save away from a claim that is ending.
struct TclResumeRecordKeeper::TState {
    std::mutex guard;
    TclFileClaim claim;
    QString recordFile;
    // The record's name has outlasted a folder sync.
    bool recordDurable = false;
    std::optional<TclResumeRecord> pending;
    bool queued = false;

    // Under guard.
    bool SaveLocked(const TclResumeRecord &ARecord) {
        if (!claim.IsHeld())
            return false;
        QString error;
        // The record never claims bytes the disk may still lose.
        if (!claim.SyncData(error) || !ReplaceFileWhole(recordFile, ARecord.ToBytes(),
                                                        recordDurable ? rsSynced : rsSyncedNewName, error))
            return false;
        recordDurable = true;
        return true;
    }
};

namespace {

// One thread for every download's background saves: they come once a second and take a sync each.
class TRecordThread {
public:
    static TRecordThread &Instance() {
        static TRecordThread instance;
        return instance;
    }

    void Queue(std::shared_ptr<TclResumeRecordKeeper::TState> AState) {
        {
            const std::lock_guard lock(FGuard);
            FQueue.push_back(std::move(AState));
        }
        FWake.notify_one();
    }

private:
    TRecordThread() : FThread([this] { Run(); }) {}
    ~TRecordThread() {
        {
            const std::lock_guard lock(FGuard);
            FStopping = true;
        }
        FWake.notify_one();
        FThread.join();
    }

    void Run() {
        NameCurrentThread("vortlane-rec");
        std::unique_lock lock(FGuard);
        for (;;) {
            FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
            if (FQueue.empty())
                return;
            const std::shared_ptr<TclResumeRecordKeeper::TState> state = std::move(FQueue.front());
            FQueue.pop_front();
            lock.unlock();
            {
                const std::lock_guard stateLock(state->guard);
                state->queued = false;
                if (std::optional<TclResumeRecord> record = std::exchange(state->pending, std::nullopt))
                    (void)state->SaveLocked(*record);
            }
            lock.lock();
        }
    }

    std::mutex FGuard;
    std::condition_variable FWake;
    std::deque<std::shared_ptr<TclResumeRecordKeeper::TState>> FQueue;
    bool FStopping = false;
    std::thread FThread;
};

} // namespace

TclResumeRecordKeeper::TclResumeRecordKeeper() : FState(std::make_shared<TState>()) {}

TclResumeRecordKeeper::~TclResumeRecordKeeper() {
    Release();
}

bool TclResumeRecordKeeper::Begin(const QString &ADataFile, const TclResumeRecord &ARecord) {
    Release();
    const std::lock_guard lock(FState->guard);
    if (FState->claim.Claim(ADataFile) != coClaimed)
        return false;
    FDataFile = ADataFile;
    FState->recordFile = ResumeRecordFileName(ADataFile);
    FState->recordDurable = false;
    // A record of nothing done claims no data, so it needs no sync of its own to be true.
    QString error;
    const bool written = ReplaceFileWhole(FState->recordFile, ARecord.ToBytes(), rsNone, error);
    FState->pending = ARecord;
    FState->queued = true;
    TRecordThread::Instance().Queue(FState);
    return written;
}

TclLeftoverState TclResumeRecordKeeper::Adopt(const QString &ADataFile, const QString &AURL,
                                              TclResumeRecord &ARecord) {
    Release();
    const std::lock_guard lock(FState->guard);
    switch (FState->claim.Claim(ADataFile)) {
    case coClaimed:
        break;
    case coHeldElsewhere:
        return lsHeldElsewhere;
    case coFailed:
        return lsNone;
    }
    // Read under the claim: the process that wrote the record may have ended a moment ago.
    TclResumeRecord record;
    if (!ReadResumeRecord(ADataFile, record) || record.resource != ResourceIdentity(AURL)) {
        FState->claim.Release();
        return lsNone;
    }
    FDataFile = ADataFile;
    FState->recordFile = ResumeRecordFileName(ADataFile);
    FState->recordDurable = true;
    ARecord = std::move(record);
    return lsOwn;
}

bool TclResumeRecordKeeper::Save(const TclResumeRecord &ARecord) {
    const std::lock_guard lock(FState->guard);
    FState->pending.reset();
    return FState->SaveLocked(ARecord);
}

void TclResumeRecordKeeper::SaveInBackground(const TclResumeRecord &ARecord) {
    bool queue = false;
    {
        const std::lock_guard lock(FState->guard);
        if (!FState->claim.IsHeld())
            return;
        FState->pending = ARecord;
        queue = !std::exchange(FState->queued, true);
    }
    if (queue)
        TRecordThread::Instance().Queue(FState);
}

void TclResumeRecordKeeper::Discard() {
    const std::lock_guard lock(FState->guard);
    if (!FState->claim.IsHeld())
        return;
    FState->pending.reset();
    // The record goes first: while the claim holds, no other process takes the file for a stranger's.
    (void)QFile::remove(FState->recordFile);
    (void)QFile::remove(ReplaceTemporary(FState->recordFile));
    FState->recordDurable = false;
    FState->claim.Release();
    FDataFile.clear();
}

void TclResumeRecordKeeper::Release() {
    const std::lock_guard lock(FState->guard);
    FState->pending.reset();
    FState->claim.Release();
    FDataFile.clear();
}
