#pragma once
// When a waiting download's first request should be sent ahead: about one request's time before a running
// download ends, so that the next one's answer is at hand when its slot frees, but its data does not flow
// beside the running downloads for long, beyond the bound on them.
//
// A request's time is the longest any run took from its start to its first data (a new connection's
// handshakes and a round trip; a run that read an answer sent ahead took almost none). A run's time left
// is its remaining bytes over its bytes so far per second since its start, judged only once that long has
// passed: the first blocks come in a burst (what the connection had buffered) and tell no rate.

#include <QHash>

#include <chrono>

class TclStartAhead {
public:
    using Clock = std::chrono::steady_clock;

    // ARun only names a run: it is never read.
    void RunStarted(const void *ARun, qint64 ABytesProceed, Clock::time_point ANow);
    void RunEnded(const void *ARun) { FRuns.remove(ARun); }
    // After data of the run arrived (AResourceSize 0 or less: unknown): true once per run, when the next
    // request is due.
    bool NextDue(const void *ARun, qint64 ABytesProceed, qint64 AResourceSize, Clock::time_point ANow);

private:
    struct TclRun {
        Clock::time_point Started;
        qint64 BytesAtStart = 0;
        bool HadData = false;
        bool NextSent = false;
    };

    QHash<const void *, TclRun> FRuns;
    Clock::duration FRequestTime{};
};
