#include "transferRate.h"

void TTransferRate::Sample(qint64 AMilliseconds, qint64 ABytes) {
    if (!FSamples.empty() && ABytes < FSamples.back().bytes)
        Clear();
    if (FSamples.empty()) {
        FSamples.push_back({AMilliseconds, ABytes});
        return;
    }
    if (!FFlowing) {
        if (ABytes == FSamples.front().bytes) {
            // Waiting for data: one sample, the first, holds how long nothing came.
            if (FSamples.size() == 1)
                FSamples.push_back({AMilliseconds, ABytes});
            else
                FSamples.back() = {AMilliseconds, ABytes};
            return;
        }
        // The bytes that came before this sample are the start's burst: the speed counts from here.
        FFlowing = true;
        FSamples.clear();
    }
    FSamples.push_back({AMilliseconds, ABytes});
    // The oldest sample kept is the newest one at least a window old.
    while (FSamples.size() > 2 && FSamples[1].milliseconds <= AMilliseconds - windowMilliseconds)
        FSamples.pop_front();
}

std::optional<double> TTransferRate::Rate() const {
    if (FSamples.size() < 2)
        return std::nullopt;
    const TSample &first = FSamples.front();
    const TSample &last = FSamples.back();
    const qint64 span = last.milliseconds - first.milliseconds;
    if (span < shortestMilliseconds)
        return std::nullopt;
    return static_cast<double>(last.bytes - first.bytes) * 1000.0 / static_cast<double>(span);
}

void TTransferRate::Clear() {
    FSamples.clear();
    FFlowing = false;
}
