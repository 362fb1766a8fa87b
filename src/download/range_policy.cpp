#include "download/range_policy.h"

#include <algorithm>

namespace {
// A remainder shorter than this is left to its own connection at the end of a download being played:
// sharing it costs more than it saves.
constexpr qint64 kMinShared = 64 << 10;
}  // namespace

void TRangePolicy::Begin(const TSettings& settings, qint64 length) {
    m_settings = settings;
    Length = length;
    Speed = 0;
    m_rescues = QVector<int>(Parts.size(), 0);
    m_endedRates.clear();
}

void TRangePolicy::RowsReset() {
    m_rescues = QVector<int>(Parts.size(), 0);
}

qint64 TRangePolicy::Left(int row) const {
    return PartLastByte(Parts[row], Length) - PartNextByte(Parts[row]) + 1;
}

bool TRangePolicy::PartOwned(int row) const {
    for (const TRangeConn* c : Conns)
        if (!c->Done && c->Index == row) return true;
    return false;
}

int TRangePolicy::BusyConnections() const {
    int n = 0;
    for (const TRangeConn* c : Conns) n += c->OnWire ? 1 : 0;
    return n;
}

TRangePlan TRangePolicy::NextWork(int conn) {
    TRangePlan plan;
    if (FocusActive() && FocusWork(plan, conn)) return plan;
    // First the earliest part nobody fetches.
    int best = -1;
    for (int i = 0; i < Parts.size(); ++i)
        if (!PartComplete(Parts[i], Length) && !PartOwned(i) &&
            (best < 0 || Parts[i].StartOffset < Parts[best].StartOffset))
            best = i;
    if (best >= 0) {
        Fetch(plan, conn, best);
        return plan;
    }
    // Then the second half of the largest part still being fetched.
    if (m_settings.AcceptsRanges) ShareLargest(plan, conn, m_settings.MinSplitSize);
    return plan;
}

bool TRangePolicy::ShareLargest(TRangePlan& plan, int conn, qint64 minimum) {
    qint64 largest = 0;
    int best = -1;
    for (int i = 0; i < int(Conns.size()); ++i) {
        const TRangeConn* o = Conns[i];
        if (o->Done || o->Finished || i == conn) continue;
        const qint64 left = Left(o->Index);
        if (left > largest) largest = left, best = o->Index;
    }
    if (best < 0 || largest < minimum) return false;
    Fetch(plan, conn, SplitRow(plan, best, PartNextByte(Parts[best]) + largest / 2));
    return true;
}

int TRangePolicy::SplitRow(TRangePlan& plan, int row, qint64 at) {
    TPartInfo& owner = Parts[row];
    const TPartInfo taken{int(Parts.size()), 0, at, owner.EndOffset};
    owner.EndOffset = at - 1;  // the owner stops before the split point from now on
    Parts.append(taken);
    m_rescues.append(0);
    TRangeStep step;
    step.Kind = TRangeStep::EKind::Split;
    step.Row = row;
    step.NewRow = taken.Index;
    step.At = step.From = at;
    step.To = PartLastByte(taken, Length);
    plan.append(step);
    return taken.Index;
}

void TRangePolicy::Fetch(TRangePlan& plan, int conn, int row) {
    if (FocusActive() && InWindow(PartNextByte(Parts[row]))) {
        // Short requests near the reader, so that several connections share the bytes it needs next;
        // further on a request may be long (it is cut when the reader comes near).
        const qint64 next = PartNextByte(Parts[row]);
        const qint64 chunk = ChunkSize();
        if (PartLastByte(Parts[row], Length) + 1 - next > chunk + chunk / 2)
            SplitRow(plan, row, next + chunk);
    }
    TRangeConn* c = Conns[conn];
    c->Index = row;
    c->Issued();
    TRangeStep step;
    step.Kind = TRangeStep::EKind::Fetch;
    step.Conn = conn;
    step.Row = row;
    step.From = PartNextByte(Parts[row]);
    step.To = Parts[row].EndOffset;
    plan.append(step);
}

void TRangePolicy::RequestEnded(int conn, qint64 ranMs) {
    const TRangeConn* c = Conns[conn];
    if (c->DataCount > 0 && ranMs > 0 && !c->Rescue && !c->Refocus)
        m_endedRates.emplace_back(m_tick, c->DataCount * 1000 / ranMs);
}

TRangePlan TRangePolicy::StatisticsStep() {
    // The download's own pace: each running connection's bytes per second over its recent steps, and the
    // average of the requests that ended in the last two windows. A connection far slower than the median
    // of these is asked for again on a new connection. A server that is slow for everyone moves the median
    // with it, so it triggers nothing, and a download is never failed for slowness.
    TRangePlan plan;
    const int window = qMax(1, m_settings.RescueWindowSeconds);
    ++m_tick;
    while (!m_endedRates.empty() && m_endedRates.front().first < m_tick - 2 * window)
        m_endedRates.pop_front();
    QVector<qint64> pace;
    for (const auto& [tick, rate] : m_endedRates) pace.append(rate);
    const auto judged = [](const TRangeConn* c) {
        return !c->Done && c->OnWire && !c->Finished && !c->Rescue && !c->Refocus;
    };
    for (TRangeConn* c : Conns) {
        if (!judged(c)) continue;
        ++c->Ticks;
        c->Samples.push_back(c->DataCount);
        while (int(c->Samples.size()) > window + 1) c->Samples.pop_front();
        if (c->Samples.size() >= 2)
            pace.append((c->Samples.back() - c->Samples.front()) / qint64(c->Samples.size() - 1));
    }
    if (pace.size() < 2) return plan;
    std::sort(pace.begin(), pace.end());
    const qsizetype mid = pace.size() / 2;
    const qint64 median = pace.size() % 2 ? pace[mid] : (pace[mid - 1] + pace[mid]) / 2;
    if (median <= 0) return plan;
    for (int i = 0; i < int(Conns.size()); ++i) {
        TRangeConn* c = Conns[i];
        if (!judged(c) || int(c->Samples.size()) != window + 1) continue;
        const qint64 rate = (c->Samples.back() - c->Samples.front()) / window;
        // A part replaced before must stay slow longer before it is replaced again.
        const int tries = qMin(m_rescues.value(c->Index), 4);
        if (rate * 4 >= median || c->Ticks < (window << tries)) continue;
        if (rate > 0 && Left(c->Index) <= rate) continue;  // it ends within a second at its own pace
        if (c->Index < m_rescues.size()) ++m_rescues[c->Index];
        c->Rescue = true;
        TRangeStep step;
        step.Kind = TRangeStep::EKind::Rescue;
        step.Conn = i;
        step.Row = c->Index;
        step.Rate = rate;
        step.Median = median;
        plan.append(step);
    }
    return plan;
}

// The order of work while a reader plays the file being downloaded.

bool TRangePolicy::FocusActive() const {
    return m_focus >= 0 && m_settings.AcceptsRanges && Length > 0;
}

qint64 TRangePolicy::ChunkSize() const {
    // About a second of one connection's transfer: short enough that several connections share the bytes
    // the reader needs next (one connection alone may be slower than the video), long enough that asking
    // costs little. Before any speed is known the requests are the shortest.
    const qint64 perConnection = qint64(Speed * 1000.0) / qMax(1, BusyConnections());
    return qBound(qMin(m_settings.MinFocusChunk, m_settings.FocusChunk), perConnection,
                  m_settings.FocusChunk);
}

bool TRangePolicy::InWindow(qint64 pos) const {
    // The window starts where the bytes present from the focus on end: a reader says where it is only now
    // and then, so its focus may lag behind what it reads.
    // A part taken from a little before the focus (TakeFrom) belongs to it too.
    qint64 from = FirstMissing(m_focus, Length);
    if (from < 0) from = Length;
    const qint64 chunk = ChunkSize();
    return pos + chunk > qMin(from, m_focus) && pos < from + chunk * m_settings.PartCount;
}

TRangePlan TRangePolicy::FocusMoved(qint64 pos, bool act) {
    TRangePlan plan;
    const bool had = FocusActive();
    const qint64 old = m_focus;
    m_focus = pos < 0 ? -1 : pos;
    if (!act || !FocusActive()) return plan;
    // A reader that reads on only needs the requests that come into its window cut short; one that came,
    // went back or jumped to bytes nobody fetches needs every connection back soon.
    const qint64 missing = FirstMissing(m_focus, Length);
    const bool jumped = !had || m_focus < old || (missing == m_focus && !PartOwned(RowAt(missing)));
    TrimRequests(plan, jumped);
    return plan;
}

TRangePlan TRangePolicy::FollowFocus() {
    TRangePlan plan;
    if (!FocusActive()) return plan;
    const qint64 missing = FirstMissing(m_focus, Length);
    if (missing >= 0) MoveConnectionTo(plan, missing);
    return plan;
}

TRangePlan TRangePolicy::IndexFound(const TMp4Index& index) {
    TRangePlan plan;
    Index = index;
    if (Index.Kind != TMp4Index::EKind::Trailing || !FocusActive()) return plan;
    const qint64 missing = FirstMissing(Index.Offset, Length);
    if (missing >= 0) MoveConnectionTo(plan, missing);
    return plan;
}

int TRangePolicy::RowAt(qint64 pos) const {
    for (int i = 0; i < Parts.size(); ++i)
        if (Parts[i].StartOffset <= pos && pos <= PartLastByte(Parts[i], Length)) return i;
    return -1;
}

qint64 TRangePolicy::FirstMissing(qint64 from, qint64 to) const {
    // Each row holds its bytes from its start on, so a row's missing bytes begin at its next byte.
    for (qint64 pos = from; pos < to;) {
        const int r = RowAt(pos);
        if (r < 0) return -1;
        const qint64 next = PartNextByte(Parts[r]), last = PartLastByte(Parts[r], Length);
        if (next <= last) return qMax(pos, next);
        pos = last + 1;
    }
    return -1;
}

int TRangePolicy::FreeRowFrom(qint64 from, qint64 to, qint64* at) const {
    for (qint64 pos = from; pos < to;) {
        const int r = RowAt(pos);
        if (r < 0) return -1;
        const qint64 next = PartNextByte(Parts[r]), last = PartLastByte(Parts[r], Length);
        if (next <= last && !PartOwned(r)) {
            *at = qMax(pos, next);
            return r;
        }
        pos = last + 1;
    }
    return -1;
}

bool TRangePolicy::FocusWork(TRangePlan& plan, int conn) {
    qint64 at = -1;
    // The bytes the reader needs next, when nobody fetches them.
    const qint64 missing = FirstMissing(m_focus, Length);
    if (missing >= 0) {
        const int r = RowAt(missing);
        if (!PartOwned(r)) {
            TakeFrom(plan, conn, r, missing);
            return true;
        }
    }
    // The index of an MP4 that keeps it at the end: the player reads it before any picture.
    if (Index.Kind == TMp4Index::EKind::Trailing) {
        const int r = FreeRowFrom(Index.Offset, Length, &at);
        if (r >= 0) {
            TakeFrom(plan, conn, r, at);
            return true;
        }
    }
    // The rest in the order it will be read, then what lies before the focus.
    int r = FreeRowFrom(m_focus, Length, &at);
    if (r < 0) r = FreeRowFrom(0, m_focus, &at);
    if (r >= 0) {
        TakeFrom(plan, conn, r, at);
        return true;
    }
    // Everything missing is being fetched: the largest remainder is shared, so that no connection idles
    // while one long request finishes the file alone.
    return ShareLargest(plan, conn, kMinShared);
}

void TRangePolicy::TakeFrom(TRangePlan& plan, int conn, int row, qint64 at) {
    // Bytes a little before the wanted one are taken along rather than left as a small hole.
    if (at - PartNextByte(Parts[row]) > ChunkSize() / 4) row = SplitRow(plan, row, at);
    Fetch(plan, conn, row);
}

void TRangePolicy::TrimRequests(TRangePlan& plan, bool all) {
    // A long request (asked before the reader came or moved, or beyond its window) ends after one chunk,
    // and the rest of its part is a part of its own, taken in the reader's order.
    const qint64 chunk = ChunkSize();
    for (const TRangeConn* c : Conns) {
        if (c->Done || c->Finished || c->Index >= Parts.size()) continue;
        const qint64 next = PartNextByte(Parts[c->Index]);
        if (!all && !InWindow(next)) continue;
        if (PartLastByte(Parts[c->Index], Length) + 1 - next > chunk + chunk / 2)
            SplitRow(plan, c->Index, next + chunk);
    }
}

void TRangePolicy::MoveConnectionTo(TRangePlan& plan, qint64 pos) {
    const int row = RowAt(pos);
    if (row < 0 || PartOwned(row)) return;
    for (const TRangeConn* c : Conns)
        if (c->Refocus) return;  // one is on its way already; it takes the most wanted bytes
    for (int i = 0; i < int(Conns.size()); ++i)
        if (Conns[i]->Done) {
            // An idle connection (nothing else was left for it) takes the work at once.
            plan += NextWork(i);
            return;
        }
    // Otherwise the connection whose bytes are needed last: the farthest after the focus, counting round
    // from the end of the file to its start. The index fetched early is needed before any of them.
    int victim = -1;
    qint64 farthest = -1;
    const bool indexMissing =
        Index.Kind == TMp4Index::EKind::Trailing && FirstMissing(Index.Offset, Length) >= 0;
    int busy = 0;
    for (int i = 0; i < int(Conns.size()); ++i) {
        const TRangeConn* c = Conns[i];
        if (c->Done || !c->OnWire || c->Finished || c->Rescue) continue;
        ++busy;
        const qint64 next = PartNextByte(Parts[c->Index]);
        if (indexMissing && next >= Index.Offset) continue;
        const qint64 distance = next >= m_focus ? next - m_focus : next - m_focus + Length;
        if (distance > farthest) farthest = distance, victim = i;
    }
    if (victim < 0 || busy < 2) return;  // a single connection stays on its own part
    Conns[victim]->Refocus = true;
    TRangeStep step;
    step.Kind = TRangeStep::EKind::Refocus;
    step.Conn = victim;
    step.Row = Conns[victim]->Index;
    step.At = pos;
    plan.append(step);
}
