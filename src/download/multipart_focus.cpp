// The order of work while a reader plays the file being downloaded (see the class comment).

#include <unistd.h>

#include "download/multipart_http_downloader.h"

namespace {
// The head bytes read to find an MP4's index; a file whose boxes before the media data take more than
// this is not judged.
constexpr qint64 kIndexHeadLimit = 4 << 20;
// A remainder shorter than this is left to its own connection at the end: sharing it costs more than it
// saves.
constexpr qint64 kMinShared = 64 << 10;
}  // namespace

qint64 TMultipartHttpDownloader::ChunkSize() const {
    // About a second of one connection's transfer: short enough that several connections share the bytes
    // the reader needs next (one connection alone may be slower than the video), long enough that asking
    // costs little. Before any speed is known the requests are the shortest.
    const qint64 perConnection = qint64(m_curSpeed * 1000.0) / qMax(1, BusyConnections());
    return qBound(qMin(MinFocusChunk, FocusChunk), perConnection, FocusChunk);
}

bool TMultipartHttpDownloader::FocusActive() const {
    return m_focus >= 0 && AcceptsRanges && m_contentLength > 0 && !m_streaming;
}

bool TMultipartHttpDownloader::InWindow(qint64 pos) const {
    // The window starts where the bytes present from the focus on end: a reader says where it is only now
    // and then, so its focus may lag behind what it reads.
    // A part taken from a little before the focus (TakeFrom) belongs to it too.
    qint64 from = FirstMissing(m_focus, m_contentLength);
    if (from < 0) from = m_contentLength;
    const qint64 chunk = ChunkSize();
    return pos + chunk > qMin(from, m_focus) && pos < from + chunk * PartCount;
}

void TMultipartHttpDownloader::SetFocus(qint64 pos) {
    const bool had = FocusActive();
    const qint64 old = m_focus;
    m_focus = pos < 0 ? -1 : m_contentLength > 0 ? qMin(pos, m_contentLength - 1) : pos;
    if (!FocusActive() || !m_rangesStarted || !m_running || m_pauseRequested || m_abortRequested ||
        !m_failure.isEmpty())
        return;
    // A reader that reads on only needs the requests that come into its window cut short; one that came,
    // went back or jumped to bytes nobody fetches needs every connection back soon.
    const qint64 missing = FirstMissing(m_focus, m_contentLength);
    const bool jumped = !had || m_focus < old || (missing == m_focus && !PartOwned(RowAt(missing)));
    TrimRequests(jumped);
    if (m_index.Kind == TMp4Index::EKind::Unknown) CheckIndex(0);
    if (missing >= 0) MoveConnectionTo(FirstMissing(m_focus, m_contentLength));
}

int TMultipartHttpDownloader::RowAt(qint64 pos) const {
    for (int i = 0; i < Parts.size(); ++i)
        if (Parts[i].StartOffset <= pos && pos <= PartLastByte(Parts[i], m_contentLength)) return i;
    return -1;
}

qint64 TMultipartHttpDownloader::FirstMissing(qint64 from, qint64 to) const {
    // Each row holds its bytes from its start on, so a row's missing bytes begin at its next byte.
    for (qint64 pos = from; pos < to;) {
        const int r = RowAt(pos);
        if (r < 0) return -1;
        const qint64 next = PartNextByte(Parts[r]), last = PartLastByte(Parts[r], m_contentLength);
        if (next <= last) return qMax(pos, next);
        pos = last + 1;
    }
    return -1;
}

int TMultipartHttpDownloader::FreeRowFrom(qint64 from, qint64 to, qint64* at) const {
    for (qint64 pos = from; pos < to;) {
        const int r = RowAt(pos);
        if (r < 0) return -1;
        const qint64 next = PartNextByte(Parts[r]), last = PartLastByte(Parts[r], m_contentLength);
        if (next <= last && !PartOwned(r)) {
            *at = qMax(pos, next);
            return r;
        }
        pos = last + 1;
    }
    return -1;
}

bool TMultipartHttpDownloader::AssignFocusWork(TMyHttpCli* c) {
    qint64 at = -1;
    // The bytes the reader needs next, when nobody fetches them.
    const qint64 missing = FirstMissing(m_focus, m_contentLength);
    if (missing >= 0) {
        const int r = RowAt(missing);
        if (!PartOwned(r)) {
            TakeFrom(c, r, missing);
            return true;
        }
    }
    // The index of an MP4 that keeps it at the end: the player reads it before any picture.
    if (m_index.Kind == TMp4Index::EKind::Trailing) {
        const int r = FreeRowFrom(m_index.Offset, m_contentLength, &at);
        if (r >= 0) {
            TakeFrom(c, r, at);
            return true;
        }
    }
    // The rest in the order it will be read, then what lies before the focus.
    int r = FreeRowFrom(m_focus, m_contentLength, &at);
    if (r < 0) r = FreeRowFrom(0, m_focus, &at);
    if (r >= 0) {
        TakeFrom(c, r, at);
        return true;
    }
    // Everything missing is being fetched: the largest remainder is shared, so that no connection idles
    // while one long request finishes the file alone.
    qint64 largest = 0;
    for (const auto& o : m_http) {
        if (o->Done || o->Finished || o.get() == c) continue;
        const TPartInfo& row = Parts[o->Index];
        const qint64 left = PartLastByte(row, m_contentLength) - PartNextByte(row) + 1;
        if (left > largest) largest = left, r = o->Index;
    }
    if (r < 0 || largest < kMinShared) return false;
    IssuePart(c, SplitRow(r, PartNextByte(Parts[r]) + largest / 2));
    return true;
}

void TMultipartHttpDownloader::TakeFrom(TMyHttpCli* c, int row, qint64 at) {
    // Bytes a little before the wanted one are taken along rather than left as a small hole.
    if (at - PartNextByte(Parts[row]) > ChunkSize() / 4) row = SplitRow(row, at);
    IssuePart(c, row);
}

void TMultipartHttpDownloader::TrimRequests(bool all) {
    // A long request (asked before the reader came or moved, or beyond its window) ends after one chunk,
    // and the rest of its part is a part of its own, taken in the reader's order.
    const qint64 chunk = ChunkSize();
    for (const auto& up : m_http) {
        const TMyHttpCli* c = up.get();
        if (c->Done || c->Finished || c->Index >= Parts.size()) continue;
        const qint64 next = PartNextByte(Parts[c->Index]);
        if (!all && !InWindow(next)) continue;
        if (PartLastByte(Parts[c->Index], m_contentLength) + 1 - next > chunk + chunk / 2)
            SplitRow(c->Index, next + chunk);
    }
}

void TMultipartHttpDownloader::MoveConnectionTo(qint64 pos) {
    const int row = RowAt(pos);
    if (row < 0 || PartOwned(row)) return;
    for (const auto& up : m_http)
        if (up->Refocus) return;  // one is on its way already; it takes the most wanted bytes
    for (const auto& up : m_http)
        if (up->Done) {
            // An idle connection (nothing else was left for it) takes the work at once.
            AssignWork(up.get());
            return;
        }
    // Otherwise the connection whose bytes are needed last: the farthest after the focus, counting round
    // from the end of the file to its start. The index fetched early is needed before any of them.
    TMyHttpCli* victim = nullptr;
    qint64 farthest = -1;
    const bool indexMissing =
        m_index.Kind == TMp4Index::EKind::Trailing && FirstMissing(m_index.Offset, m_contentLength) >= 0;
    int busy = 0;
    for (const auto& up : m_http) {
        TMyHttpCli* c = up.get();
        if (c->Done || !c->Busy() || c->Finished || c->Rescue) continue;
        ++busy;
        const qint64 next = PartNextByte(Parts[c->Index]);
        if (indexMissing && next >= m_index.Offset) continue;
        const qint64 distance = next >= m_focus ? next - m_focus : next - m_focus + m_contentLength;
        if (distance > farthest) farthest = distance, victim = c;
    }
    if (!victim || busy < 2) return;  // a single connection stays on its own part
    Display(QStringLiteral("Part %1 leaves its place for byte %2").arg(victim->Index).arg(pos));
    victim->Refocus = true;
    victim->Abort();
}

void TMultipartHttpDownloader::CheckIndex(qint64 writtenAt) {
    if (m_index.Kind != TMp4Index::EKind::Unknown || !m_file || writtenAt > kIndexHeadLimit) return;
    qint64 head = 0;
    for (qint64 pos = 0;;) {
        const int r = RowAt(pos);
        if (r < 0) break;
        head = PartNextByte(Parts[r]);
        if (head <= PartLastByte(Parts[r], m_contentLength)) break;
        pos = head;
    }
    head = qMin(head, kIndexHeadLimit);
    if (head < 16) return;
    QByteArray bytes(head, Qt::Uninitialized);
    const ssize_t n = ::pread(m_file->handle(), bytes.data(), size_t(head), 0);
    if (n <= 0) return;
    bytes.truncate(n);
    m_index = FindMp4Index(bytes, m_contentLength);
    if (m_index.Kind == TMp4Index::EKind::Unknown && head >= kIndexHeadLimit)
        m_index.Kind = TMp4Index::EKind::None;
    if (m_index.Kind != TMp4Index::EKind::Trailing) return;
    Display(QStringLiteral("The index comes after the media data, at %1: it is fetched early")
                .arg(m_index.Offset));
    if (m_rangesStarted && FocusActive()) {
        const qint64 missing = FirstMissing(m_index.Offset, m_contentLength);
        if (missing >= 0) MoveConnectionTo(missing);
    }
}

void TMultipartHttpDownloader::SetGrowingFile(std::shared_ptr<TGrowingFile> file) {
    UnlinkGrowingFile();
    m_growing = std::move(file);
    if (!m_growing) return;
    m_focusLink = std::make_shared<TFocusLink>();
    m_focusLink->Target = this;
    // Posted while the link is held, so the downloader cannot go away in between; a posted call to a
    // downloader deleted later is dropped with it.
    m_growing->SetWantedChanged([link = m_focusLink] {
        std::lock_guard<std::mutex> lock(link->Lock);
        if (TMultipartHttpDownloader* d = link->Target)
            QMetaObject::invokeMethod(
                d, [d] { d->SetFocus(d->m_growing ? d->m_growing->Wanted() : -1); }, Qt::QueuedConnection);
    });
    if (m_contentLength > 0) m_growing->SetLength(m_contentLength);
    SetFocus(m_growing->Wanted());
}

void TMultipartHttpDownloader::UnlinkGrowingFile() {
    if (m_growing) m_growing->SetWantedChanged({});
    if (m_focusLink) {
        std::lock_guard<std::mutex> lock(m_focusLink->Lock);
        m_focusLink->Target = nullptr;
    }
    m_focusLink.reset();
    m_growing.reset();
}

void TMultipartHttpDownloader::Written(qint64 at, qint64 n) {
    if (m_growing) m_growing->MarkWritten(at, n);
}
