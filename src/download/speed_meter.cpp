#include "download/speed_meter.h"

void TSpeedMeter::Add(qint64 ms, qint64 total) {
    // A count that went back (the transfer started over) starts the window over.
    if (!m_samples.empty() && total < m_samples.back().second) m_samples.clear();
    m_samples.emplace_back(ms, total);
    // One sample at or before the window's start stays, as the base of the difference.
    while (m_samples.size() > 2 && m_samples[1].first <= ms - WindowMs) m_samples.pop_front();
}

double TSpeedMeter::BytesPerMs() const {
    if (m_samples.size() < 2) return 0.0;
    const auto& [firstMs, firstTotal] = m_samples.front();
    const auto& [lastMs, lastTotal] = m_samples.back();
    return lastMs > firstMs ? double(lastTotal - firstTotal) / double(lastMs - firstMs) : 0.0;
}
