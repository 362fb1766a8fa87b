/*
 * Tracks which byte ranges of a download are on disk, along with its length, path and state, all
 * behind one mutex. The downloader reports progress through SetLength, SetPresent, MarkWritten and
 * Finish, and each of these notifies the condition variable after the lock is released. Readers
 * block in WaitFor and report their position with SetWanted, which runs the downloader's callback.
 * Ranges are merged on every insert, so ContiguousFrom needs a single map lookup.
 */
#include "base/growing_file.h"

#include <chrono>

TGrowingFile::TGrowingFile(const QString& path) : FPath(path) {}

QString TGrowingFile::Path() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FPath;
}

void TGrowingFile::SetPath(const QString& path) {
    std::lock_guard<std::mutex> lock(FLock);
    FPath = path;
}

qint64 TGrowingFile::Length() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLength;
}

void TGrowingFile::SetLength(qint64 length) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FLength = length;
    }
    // A reader waiting for bytes past the new end is now satisfied by the clipped range.
    FChanged.notify_all();
}

// Empty or reversed ranges are ignored. Example: with [0,10) and [20,30) stored, adding [10,20)
// absorbs [0,10) because it touches start, then [20,30) because 20 <= end, leaving one range
// [0,30).
void TGrowingFile::AddLocked(qint64 start, qint64 end) {
    if (end <= start) return;
    // Merge with every range that overlaps or touches [start, end).
    auto it = FRanges.upper_bound(start);
    if (it != FRanges.begin()) {
        auto prev = std::prev(it);
        if (prev->second >= start) {
            start = prev->first;
            end = std::max(end, prev->second);
            it = FRanges.erase(prev);
        }
    }
    while (it != FRanges.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = FRanges.erase(it);
    }
    FRanges.emplace(start, end);
}

void TGrowingFile::SetPresent(const QVector<QPair<qint64, qint64>>& ranges) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FRanges.clear();
        // Each range goes through AddLocked, so unsorted or overlapping input still ends disjoint.
        for (const auto& r : ranges) AddLocked(r.first, r.second);
    }
    FChanged.notify_all();
}

void TGrowingFile::MarkWritten(qint64 at, qint64 n) {
    if (n <= 0 || at < 0) return;
    {
        std::lock_guard<std::mutex> lock(FLock);
        AddLocked(at, at + n);
    }
    FChanged.notify_all();
}

qint64 TGrowingFile::ContiguousFromLocked(qint64 pos) const {
    // Looks up the range starting at or before pos. With [0,100) stored, pos 40 gives 60, and pos
    // 100 or any gap gives 0.
    auto it = FRanges.upper_bound(pos);
    if (it == FRanges.begin()) return 0;
    --it;
    return it->second > pos ? it->second - pos : 0;
}

qint64 TGrowingFile::ContiguousFrom(qint64 pos) const {
    std::lock_guard<std::mutex> lock(FLock);
    return ContiguousFromLocked(pos);
}

QVector<QPair<qint64, qint64>> TGrowingFile::Present() const {
    std::lock_guard<std::mutex> lock(FLock);
    QVector<QPair<qint64, qint64>> out;
    for (const auto& [start, end] : FRanges) out.append({start, end});
    return out;
}

void TGrowingFile::Finish(EState state, const QString& message, const QString& finalPath) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FState = state;
        FMessage = message;
        if (!finalPath.isEmpty()) FPath = finalPath;
        if (state == EState::Completed) {
            // An unknown length becomes the end of the last range; then [0, length) is added, so a
            // completed file counts as fully present even if gaps were recorded.
            if (FLength < 0 && !FRanges.empty()) FLength = FRanges.rbegin()->second;
            if (FLength >= 0) AddLocked(0, FLength);
        }
    }
    FChanged.notify_all();
}

TGrowingFile::EState TGrowingFile::State() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FState;
}

QString TGrowingFile::Message() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FMessage;
}

qint64 TGrowingFile::WaitFor(qint64 pos, qint64 n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(FLock);
    // Only Cancel calls made after this snapshot end the wait.
    const quint64 cancelAtStart = FCancelCount;
    auto done = [&] {
        if (FState != EState::Running || FCancelCount != cancelAtStart) return true;
        qint64 need = n;
        // The need is clipped to the remaining length: at pos 90 with length 100 and n 64 it is
        // 10. At or past the end it is 0, which returns at once.
        if (FLength >= 0) need = std::min(need, std::max<qint64>(0, FLength - pos));
        return ContiguousFromLocked(pos) >= need;
    };
    if (timeoutMs < 0)
        FChanged.wait(lock, done);
    else
        FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    // Returned even after a timeout or cancel, so the caller compares it with n.
    return ContiguousFromLocked(pos);
}

void TGrowingFile::Cancel() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        ++FCancelCount;
    }
    FChanged.notify_all();
}

void TGrowingFile::SetWanted(qint64 pos) {
    std::function<void()> cb;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // An unchanged position runs no callback. The callback is copied under the lock so it can
        // be called after the lock is released.
        if (FWanted == pos) return;
        FWanted = pos;
        cb = FWantedChanged;
    }
    // Outside the lock: the callback may read Wanted() or ContiguousFrom().
    if (cb) cb();
}

qint64 TGrowingFile::Wanted() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FWanted;
}

void TGrowingFile::SetWantedChanged(std::function<void()> cb) {
    std::lock_guard<std::mutex> lock(FLock);
    FWantedChanged = std::move(cb);
}
