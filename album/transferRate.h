#pragma once
// The speed of a transfer as a download tool shows it, from a byte count read now and then: what arrived
// over the last few seconds, so that a transfer that stalls shows its speed falling to 0 instead of
// keeping the last value; and nothing until a first second of data has been watched, so that the first
// bytes, which come in a burst (the server's first block, what the socket had buffered), are not taken for
// a speed.

#include <QtGlobal>

#include <deque>
#include <optional>

class TTransferRate {
public:
    // The span the speed is measured over, and the shortest span that gives one.
    static constexpr qint64 windowMilliseconds = 3000;
    static constexpr qint64 shortestMilliseconds = 1000;

    // The count ABytes as of AMilliseconds on a steady clock. A count that went down (the transfer began
    // again from less) starts the measure afresh.
    void Sample(qint64 AMilliseconds, qint64 ABytes);
    // Bytes per second; none while too little has been watched.
    std::optional<double> Rate() const;
    void Clear();

private:
    struct TSample {
        qint64 milliseconds;
        qint64 bytes;
    };

    // Since the first sample, as long as no byte has arrived; then from the sample that saw the first ones,
    // within the window.
    std::deque<TSample> FSamples;
    bool FFlowing = false;
};
