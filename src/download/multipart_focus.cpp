// A reader playing the file being downloaded: its focus and the MP4 index reach the scheduling policy
// from here, and the growing file links the reader's thread to the downloader.

#include <unistd.h>

#include "download/multipart_http_downloader.h"

namespace {
// The head bytes read to find an MP4's index; a file whose boxes before the media data take more than
// this is not judged.
constexpr qint64 kIndexHeadLimit = 4 << 20;
}  // namespace

void TMultipartHttpDownloader::SetFocus(qint64 pos) {
    const bool act = m_rangesStarted && m_running && !m_streaming && !m_pauseRequested && !m_abortRequested &&
                     m_failure.isEmpty();
    Apply(m_policy.FocusMoved(pos < 0               ? -1
                              : m_contentLength > 0 ? qMin(pos, m_contentLength - 1)
                                                    : pos,
                              act));
    if (!act || !m_policy.FocusActive()) return;
    if (m_policy.Index.Kind == TMp4Index::EKind::Unknown) CheckIndex(0);
    Apply(m_policy.FollowFocus());
}

void TMultipartHttpDownloader::CheckIndex(qint64 writtenAt) {
    if (m_policy.Index.Kind != TMp4Index::EKind::Unknown || !m_file || writtenAt > kIndexHeadLimit) return;
    qint64 head = 0;
    for (qint64 pos = 0;;) {
        const int r = m_policy.RowAt(pos);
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
    TMp4Index found = FindMp4Index(bytes, m_contentLength);
    if (found.Kind == TMp4Index::EKind::Unknown && head >= kIndexHeadLimit)
        found.Kind = TMp4Index::EKind::None;
    if (found.Kind == TMp4Index::EKind::Trailing)
        Display(QStringLiteral("The index comes after the media data, at %1: it is fetched early")
                    .arg(found.Offset));
    Apply(m_policy.IndexFound(found));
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
