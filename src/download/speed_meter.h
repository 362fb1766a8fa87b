#pragma once

#include <QtGlobal>
#include <deque>

// The speed of a transfer over the last few seconds. A connection that delivers in bursts (a second of
// data, then seconds of nothing) shows its real pace instead of zero between the bursts.
class TSpeedMeter {
public:
    static constexpr qint64 WindowMs = 5000;

    void Reset() { m_samples.clear(); }
    // The bytes received so far, at a moment in milliseconds (any clock that only goes forward).
    void Add(qint64 ms, qint64 total);
    // Bytes per millisecond over the window; 0 before two samples.
    double BytesPerMs() const;

private:
    std::deque<std::pair<qint64, qint64>> m_samples;  // (ms, total), oldest first
};
