/*
 * Downloads one URL into a file over several HTTP range connections. Begin sends a probe without a
 * range. When that probe returns 200 with a length, it is aborted, and its done event queues
 * StartMultipart. An answer without a length is instead streamed straight into the file.
 * StartMultipart checks or rebuilds the parts table, checks free space and opens connections that
 * m_policy feeds with work through Apply. Each range answer passes through RangeHeaderEnd (version
 * and range checks), RangeDocData (writes into its part) and RangeRequestDone (next work, retry or
 * end). Abort, Pause, Fail and a changed file all go through StopClients. CheckDone reports once
 * every connection is Done, or starts over with a new probe. m_generation makes queued calls of an
 * earlier run do nothing.
 */
#include "download/multipart_http_downloader.h"

#include <QFileInfo>

#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "download/container_sniff.h"
#include "web/page_fetch.h"

namespace {
// Converts between elapsed milliseconds and the day fraction kept in m_elapsedDays.
constexpr double kMsPerDay = 86400000.0;

// "bytes 201-401/1000" → 201, 401 and 1000 (total -1 for "*"); false when missing or malformed.
bool contentRange(const QStringList& headers, qint64* first, qint64* last, qint64* total) {
    QString v = THttpCli::HeaderValue(headers, QStringLiteral("content-range"));
    if (!v.startsWith(QLatin1String("bytes"), Qt::CaseInsensitive)) return false;
    v = v.mid(5).trimmed();
    const qsizetype dash = v.indexOf(QLatin1Char('-')), slash = v.indexOf(QLatin1Char('/'));
    if (dash <= 0 || slash <= dash) return false;
    bool ok1 = false, ok2 = false, ok3 = true;
    *first = v.left(dash).toLongLong(&ok1);
    *last = v.mid(dash + 1, slash - dash - 1).toLongLong(&ok2);
    const QString t = v.mid(slash + 1).trimmed();
    *total = t == QLatin1String("*") ? -1 : t.toLongLong(&ok3);
    // ok3 starts true, so a "*" total passes as -1. The total is not checked against last.
    return ok1 && ok2 && ok3 && *first >= 0 && *last >= *first;
}

QString bytesText(qint64 n) {
    return QStringLiteral("%1 bytes").arg(n);
}
}  // namespace

TMultipartHttpDownloader::TMultipartHttpDownloader(QObject* parent) : QObject(parent) {
    // A write past the file size limit must fail with EFBIG and be reported, not end the program.
    static std::once_flag ignoreFileSizeSignal;
    // The signal disposition belongs to the whole process, so it is set once for every downloader.
    std::call_once(ignoreFileSizeSignal, [] { ::signal(SIGXFSZ, SIG_IGN); });
    // ShowStats runs once a second while the timer runs. It updates the speed the policy uses, and
    // it closes the file once every connection is Done.
    m_progressTimer.setInterval(1000);
    connect(&m_progressTimer, &QTimer::timeout, this, &TMultipartHttpDownloader::ShowStats);
    m_clock.start();
}

TMultipartHttpDownloader::~TMultipartHttpDownloader() {
    // Clearing the focus link's target first keeps the reader's wanted-changed callback from
    // posting calls to this object.
    UnlinkGrowingFile();
    // Clients go first: none of their events may reach a half-destroyed downloader.
    for (auto& c : m_http) QObject::disconnect(c.get(), nullptr, this, nullptr);
    m_http.clear();
}

void TMultipartHttpDownloader::SetFileStream(QFile* file) {
    // The downloader owns the file from here on. ShowStats releases it once every connection is
    // Done.
    m_file.reset(file);
}

bool TMultipartHttpDownloader::Start() {
    if (PartCount <= 0) {
        LastError = QStringLiteral("PartCount must be positive");
        return false;
    }
    // The count of file changes is reset only here, not in Begin. Restarts after a changed file
    // therefore add up toward MaxFileChanges.
    m_fileChanges = 0;
    return Begin();
}

bool TMultipartHttpDownloader::Begin() {
    // Queued calls capture the generation and do nothing once it has moved on, so a restarted run
    // ignores leftovers of the earlier one.
    ++m_generation;
    m_restartPending = false;
    m_headSeen = false;
    m_contentType.clear();
    m_abortRequested = m_pauseRequested = false;
    m_rangesStarted = m_streaming = false;
    m_failure.clear();
    m_failureOutcome = TTransferOutcome::Local;
    m_lastProblem.clear();
    // Parts and Expected are not touched here, so a table the caller loaded survives into
    // PrepareTable. CheckDone clears them itself before a restart.
    m_identity = {};
    m_contentLength = 0;
    m_totalCount = m_lastTotal = 0;
    m_resumedCount = 0;
    m_peakConnections = 0;
    m_policy.Index = {};
    m_lastTick = m_clock.elapsed();
    m_startTime = QDateTime::currentDateTime();
    m_elapsedDays = 0;
    m_curSpeed = 0;
    m_percentDone = 0;
    m_progressTimer.stop();
    emit OnShowStats(this);

    // After this the probe is the only client. ProbeHeaderEnd and ProbeRequestDone rely on
    // m_http.front() being the probe.
    ReleaseClients();
    auto probe = std::make_unique<TMyHttpCli>();
    TMyHttpCli* p = probe.get();
    p->SetURL(URL);
    // The probe asks for the whole file. Its headers give the length, the validators and the
    // content type.
    p->ClearRange();
    p->SetOriginScope(OriginScope);
    ApplyProxy(*p, ProxyInfo);
    connect(p, &THttpCli::OnHeaderEnd, this, &TMultipartHttpDownloader::ProbeHeaderEnd);
    connect(p, &THttpCli::OnDocData, this, &TMultipartHttpDownloader::ProbeData);
    connect(p, &THttpCli::OnRequestDone, this, &TMultipartHttpDownloader::ProbeRequestDone);
    m_http.push_back(std::move(probe));
    m_running = true;
    p->Done = false;
    p->GetASync();
    Display(QStringLiteral("GetASync"));
    return true;
}

void TMultipartHttpDownloader::ProbeHeaderEnd() {
    TMyHttpCli* p = m_http.front().get();
    if (p->ContentLength() > 0) {
        Display(QStringLiteral("HeaderEnd ContentLength = %1").arg(p->ContentLength()));
        Display(QStringLiteral("HeaderEnd AcceptRanges = ") + p->AcceptRanges());
        Display(QStringLiteral("HeaderEnd DocName = ") + p->DocName());
    }
    Display(QStringLiteral("HeaderEnd StatusCode = %1 %2").arg(p->StatusCode()).arg(p->ReasonPhrase()));
    // Any other status leaves m_contentLength at 0. ProbeRequestDone then reports that status or
    // the network error.
    if (p->StatusCode() != 200) return;
    m_identity.Url = URL;
    m_identity.Length = p->ContentLength();
    m_identity.ETag = p->HeaderValue(QStringLiteral("etag"));
    m_identity.LastModified = p->HeaderValue(QStringLiteral("last-modified"));
    m_contentType = p->HeaderValue(QStringLiteral("content-type"));
    if (p->ContentLength() > 0) {
        m_contentLength = p->ContentLength();
        if (m_growing) m_growing->SetLength(m_contentLength);
        emit OnShowStats(this);
        // The abort ends in ProbeRequestDone. It finds m_contentLength positive and queues
        // StartMultipart, whatever error code the abort produced.
        p->Abort();  // the length is all the probe is for
        return;
    }
    // No length, or an empty file: this answer's body is the whole file, read to its end.
    m_streaming = true;
    // The table is emptied and announced before the file is truncated, so no stored table promises
    // bytes that are gone. Streamed bytes are then written from offset 0, at m_totalCount.
    Parts.clear();
    emit OnPartsReset(this);
    if (m_growing) m_growing->SetPresent({});
    if (m_file && ::ftruncate(m_file->handle(), 0) != 0)
        Fail(QStringLiteral("Write error: ") + strerror(errno));
    m_progressTimer.start();
}

void TMultipartHttpDownloader::ProbeData(const QByteArray& data) {
    // Body bytes are written only in streaming mode. In the length case, the probe's data is
    // dropped.
    if (!m_streaming || m_pauseRequested || m_abortRequested || !m_failure.isEmpty() || !m_file) return;
    // On a failed write, WriteAt has already called Fail, which stops the clients.
    if (!WriteAt(m_totalCount, data.constData(), data.size())) return;
    Written(m_totalCount, data.size());
    m_totalCount += data.size();
    CheckHead(m_totalCount);
}

void TMultipartHttpDownloader::ProbeRequestDone(int error) {
    TMyHttpCli* p = m_http.front().get();
    p->Done = true;
    Display(QStringLiteral("GetASyncRequestDone"));
    // A failure is reported first, then a stop request, then the streaming result.
    if (!m_failure.isEmpty()) {
        Report({m_failureOutcome, 0, m_failure});
        return;
    }
    if (m_abortRequested || m_pauseRequested) {
        // Stopped before any range ran: nothing was written, the parts table stays as it was.
        Display(QStringLiteral("All done"));
        Report(StoppedResult());
        return;
    }
    if (m_streaming) {
        // Any nonzero low 16 bits of the error mean the answer without a length broke off. Its
        // bytes cannot be resumed, so it fails.
        if ((error & 0xFFFF) != 0) {
            m_lastProblem = QStringLiteral("the answer, which has no length, broke off after %1: %2")
                                .arg(bytesText(m_totalCount), p->ReasonPhrase());
            Display(QStringLiteral("ErrorCode = %1").arg(error));
            Report({TTransferOutcome::Network, error, QStringLiteral("Download failed")});
            return;
        }
        // At the end of a stream, the length is what arrived. The file becomes one complete row.
        m_contentLength = m_totalCount;
        m_identity.Length = m_contentLength;
        CheckHead(m_totalCount);  // a file smaller than the head
        Parts = {TPartInfo{0, m_contentLength, 0, m_contentLength}};
        m_progressTimer.stop();
        ShowStats();
        Display(QStringLiteral("All done"));
        Report({TTransferOutcome::Completed, 200, QStringLiteral("OK")});
        return;
    }
    if (m_contentLength > 0) {
        // StartMultipart runs from the event loop rather than inside the probe's own done event. A
        // Begin in between bumps m_generation, and the call then does nothing.
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation) StartMultipart();
            },
            Qt::QueuedConnection);
    } else if (error == THttpCli::ErrPrivateAddress) {
        m_lastProblem = p->ReasonPhrase();
        Display(QStringLiteral("ErrorCode = %1").arg(error));
        // A refused private address is reported as Refused and is not asked again.
        Report({TTransferOutcome::Refused, error, p->ReasonPhrase()});
    } else if ((error & 0xFFFF) != 0) {
        m_lastProblem = p->ReasonPhrase();
        Display(QStringLiteral("ErrorCode = %1").arg(error));
        Report({TTransferOutcome::Network, error, QStringLiteral("Download failed")});
    } else {
        Display(QStringLiteral("StatusCode = %1 %2").arg(p->StatusCode()).arg(p->ReasonPhrase()));
        m_lastProblem =
            QStringLiteral("the server answered %1 %2").arg(p->StatusCode()).arg(p->ReasonPhrase());
        Report({TTransferOutcome::HttpStatus, p->StatusCode(), p->ReasonPhrase()});
    }
}

void TMultipartHttpDownloader::StartMultipart() {
    // A stop that arrived while the call was queued is reported through ProbeRequestDone's own
    // order of checks.
    if (m_abortRequested || m_pauseRequested) {
        ProbeRequestDone(0);
        return;
    }
    if (!m_file) {
        Report({TTransferOutcome::Local, 0, QStringLiteral("No file to write to")});
        return;
    }
    // Both checks report through Fail. With no range started and no client busy, Fail reports at
    // once.
    if (!PrepareTable() || !CheckFreeSpace()) return;
    // The probe is released, so range connections take slots from 0.
    ReleaseClients();
    m_rangesStarted = true;
    // m_rangesStarted is set first, because SetFocus acts on the focus only after ranges have
    // started.
    m_policy.Begin({PartCount, AcceptsRanges, MinSplitSize, RescueWindowSeconds, MinFocusChunk, FocusChunk},
                   m_contentLength);
    if (m_policy.Focus() >= 0) CheckIndex(0);  // a resumed file may hold its head already
    // Without range support, a single connection fetches the whole file.
    const int connections = AcceptsRanges ? PartCount : 1;
    // NewClient adds to both m_http and m_policy.Conns. When the policy has no work for the new
    // slot, that client is removed from both, so no idle connection is kept.
    while (int(m_http.size()) < connections) {
        TMyHttpCli* c = NewClient();
        if (!AssignWork(c)) {
            m_http.pop_back();
            m_policy.Conns.pop_back();
            break;
        }
    }
    m_progressTimer.start();
    Display(QStringLiteral("GetASync"));
    CheckDone(TTransferOutcome::Completed);  // every part was complete already
}

bool TMultipartHttpDownloader::PrepareTable() {
    QString why;
    // A stored table is used only when the server serves ranges, the server's identity matches
    // Expected and CheckPartsTable finds nothing wrong. Otherwise why names the reason for
    // starting over.
    if (!Parts.isEmpty()) {
        if (!AcceptsRanges)
            why = QStringLiteral("the server does not serve ranges");
        else if (!Expected.SameFileAs(m_identity))
            why =
                QStringLiteral("the file on the server is not the one it was made for (%1 bytes%2, now %3%4)")
                    .arg(Expected.Length)
                    .arg(Expected.ETag.isEmpty() ? QString() : QStringLiteral(", ETag ") + Expected.ETag)
                    .arg(bytesText(m_contentLength))
                    .arg(m_identity.ETag.isEmpty() ? QString() : QStringLiteral(", ETag ") + m_identity.ETag);
        else
            why = CheckPartsTable(Parts, m_contentLength);
    }
    // An empty table is cut fresh without a message. The result is false only when the reset's
    // truncate failed.
    if (Parts.isEmpty() || !why.isEmpty()) {
        ResetTable(why, AcceptsRanges ? PartCount : 1);
        return m_failure.isEmpty();
    }
    for (int i = 0; i < Parts.size(); ++i) {
        Parts[i].Index = i;
        // A count beyond its part cannot be true: that part starts over.
        if (Parts[i].DataCount > PartLastByte(Parts[i], m_contentLength) - Parts[i].StartOffset + 1) {
            Display(QStringLiteral("Part %1 counts more bytes than it holds: it starts over").arg(i));
            Parts[i].DataCount = 0;
        }
    }
    const qint64 missing = LimitPartsToFile(Parts, m_file->handle());
    if (missing > 0)
        Display(QStringLiteral("The working file lacks %1 the parts table counted: those parts continue from "
                               "what the file holds")
                    .arg(bytesText(missing)));
    m_resumedCount = 0;
    // Each resumed part contributes the range from its start up to its next byte. The growing file
    // then lets a reader take those bytes at once.
    QVector<QPair<qint64, qint64>> present;
    for (const TPartInfo& row : Parts) {
        m_resumedCount += row.DataCount;
        if (row.DataCount > 0) present.append({row.StartOffset, PartNextByte(row)});
    }
    if (m_growing) m_growing->SetPresent(present);
    for (const TPartInfo& row : Parts)
        if (row.StartOffset == 0) CheckHead(row.DataCount);  // a resumed file may hold its head already
    return true;
}

// OnHead is emitted once per run, because Begin clears m_headSeen. That happens once the first
// kContainerHeadBytes, or the whole file if it is shorter, are on disk. With an unknown length
// while streaming, the full head is wanted. The final call after the stream covers a smaller file.
void TMultipartHttpDownloader::CheckHead(qint64 present) {
    if (m_headSeen || !m_file) return;
    const qint64 wanted =
        m_contentLength > 0 ? qMin<qint64>(kContainerHeadBytes, m_contentLength) : kContainerHeadBytes;
    if (present < wanted || wanted <= 0) return;
    QByteArray head(wanted, '\0');
    // A short read leaves m_headSeen false, so a later call tries again.
    if (::pread(m_file->handle(), head.data(), size_t(wanted), 0) != ssize_t(wanted)) return;
    m_headSeen = true;
    emit OnHead(this, head);
}

void TMultipartHttpDownloader::ResetTable(const QString& why, int parts) {
    if (!why.isEmpty()) Display(QStringLiteral("Parts table not used: %1; starting over").arg(why));
    // The policy's view of the rows is reset along with the table, so it plans only on the new
    // cut.
    Parts = CutParts(m_contentLength, parts);
    m_policy.RowsReset();
    m_resumedCount = 0;
    // The owner records the empty table first, so no table on disk promises bytes the file no longer has.
    emit OnPartsReset(this);
    if (m_growing) m_growing->SetPresent({});  // before the bytes go, so no reader takes them
    // A failed truncate ends the download through Fail. The caller sees this as a non-empty
    // m_failure.
    if (m_file && ::ftruncate(m_file->handle(), 0) != 0)
        Fail(QStringLiteral("Write error: ") + strerror(errno));
}

bool TMultipartHttpDownloader::CheckFreeSpace() {
    // needed adds the bytes still missing from every incomplete part. Example: a part 0-999 whose
    // next byte is 400 needs 600.
    qint64 needed = 0;
    for (const TPartInfo& row : Parts)
        if (!PartComplete(row, m_contentLength))
            needed += PartLastByte(row, m_contentLength) - PartNextByte(row) + 1;
    struct statvfs fs {};
    if (::fstatvfs(m_file->handle(), &fs) != 0) return true;  // nothing known: the writes will tell
    // f_bavail counts the blocks available to this process's user, not every free block.
    const qint64 avail = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    if (needed <= avail) return true;
    Fail(QStringLiteral("Not enough disk space: the file needs %1 more, the disk has %2 free")
             .arg(bytesText(needed), bytesText(avail)));
    return false;
}

TMyHttpCli* TMultipartHttpDownloader::NewClient() {
    auto owned = std::make_unique<TMyHttpCli>();
    TMyHttpCli* c = owned.get();
    connect(c, &THttpCli::OnLocationChange, this, [this, c](const QString& l) { RangeLocationChange(c, l); });
    connect(c, &THttpCli::OnRequestDone, this, [this, c](int e) { RangeRequestDone(c, e); });
    connect(c, &THttpCli::OnDocData, this, [this, c](const QByteArray& d) { RangeDocData(c, d); });
    connect(c, &THttpCli::OnHeaderEnd, this, [this, c] { RangeHeaderEnd(c); });
    // Slot is the client's index in both m_http and m_policy.Conns, which always grow and shrink
    // together. The lambdas capture c, so each handler knows its connection.
    c->Slot = int(m_http.size());
    m_http.push_back(std::move(owned));
    m_policy.Conns.push_back(c);
    return c;
}

bool TMultipartHttpDownloader::AssignWork(TMyHttpCli* c) {
    const TRangePlan plan = m_policy.NextWork(c->Slot);
    Apply(plan);
    // False when the policy has no work for this slot. The connection then stays idle and Done.
    return !plan.isEmpty();
}

void TMultipartHttpDownloader::Apply(const TRangePlan& plan) {
    for (const TRangeStep& step : plan) {
        // A step with no connection yields a null client. Only Split steps use no client here.
        TMyHttpCli* c = step.Conn >= 0 ? m_http[step.Conn].get() : nullptr;
        switch (step.Kind) {
            case TRangeStep::EKind::Split:
                Display(QStringLiteral("Part %1 split at %2: part %3 takes %4-%5")
                            .arg(step.Row)
                            .arg(step.At)
                            .arg(step.NewRow)
                            .arg(step.From)
                            .arg(step.To));
                break;
            case TRangeStep::EKind::Fetch:
                // New work starts its back-off again from the first delay.
                c->RetryDelayMs = 0;
                emit OnProgressAddSegment(this, step.From, step.To - step.From, step.From);
                IssueRange(c);
                break;
            case TRangeStep::EKind::Rescue:
                m_lastProblem = QStringLiteral("part %1 was far slower than the others").arg(step.Row);
                Display(QStringLiteral(
                            "Part %1 is far slower than the others (%2 per second against a median of %3): "
                            "asking for it on a new connection")
                            .arg(step.Row)
                            .arg(bytesText(step.Rate), bytesText(step.Median)));
                // The abort ends in RangeRequestDone. There, the connection's Rescue or Refocus
                // state decides what it asks for next.
                c->Abort();
                break;
            case TRangeStep::EKind::Refocus:
                Display(QStringLiteral("Part %1 leaves its place for byte %2").arg(step.Row).arg(step.At));
                c->Abort();
                break;
        }
    }
}

QString TMultipartHttpDownloader::RangeValidator() const {
    const QString& tag = m_identity.ETag;
    // Only a strong tag, one quoted and not prefixed W/, is sent in If-Range. Otherwise
    // Last-Modified is sent, which may be empty.
    if (tag.size() >= 2 && tag.startsWith(QLatin1Char('"')) && tag.endsWith(QLatin1Char('"'))) return tag;
    return m_identity.LastModified;  // a weak tag may not be used with ranges
}

void TMultipartHttpDownloader::IssueRange(TMyHttpCli* c) {
    const TPartInfo& row = Parts[c->Index];
    // The request resumes after the bytes the row already counts and runs to the row's current
    // end.
    c->StartOffset = PartNextByte(row);
    c->EndOffset = row.EndOffset;
    c->SetRange(c->StartOffset, c->EndOffset);
    c->SetIfRange(RangeValidator());
    c->SetOriginScope(OriginScope);
    // A connection that was redirected keeps asking at its redirected location.
    c->SetURL(c->Location().isEmpty() ? URL : c->Location());
    ApplyProxy(*c, ProxyInfo);
    c->Issued();
    // Accepted stays false until RangeHeaderEnd approves the answer, so no body byte is written
    // before that.
    c->Accepted = false;
    c->IssuedMs = m_clock.elapsed();
    c->GetASync();
    m_peakConnections = qMax(m_peakConnections, m_policy.BusyConnections());
}

QString TMultipartHttpDownloader::AnswerProblem(const TMyHttpCli* c, int error) const {
    const QString part = QStringLiteral("part %1").arg(c->Index);
    // The checks run in order and the first that matches gives the text. An abort is not a network
    // error here, so its real cause is looked for below.
    if ((error & 0xFFFF) != 0 && error != THttpCli::ErrAborted)
        return QStringLiteral("%1: %2").arg(part, c->ReasonPhrase());
    qint64 first = 0, last = 0, total = 0;
    const int status = c->StatusCode();
    if (status == 206 && !contentRange(c->RcvdHeader(), &first, &last, &total))
        return QStringLiteral("%1: the server sent 206 without a usable Content-Range").arg(part);
    if (status == 206 && first != c->StartOffset)
        return QStringLiteral("%1: asked for bytes from %2, the server sent %3-%4")
            .arg(part)
            .arg(c->StartOffset)
            .arg(first)
            .arg(last);
    if (status == 206)
        return QStringLiteral("%1: the server now gives the file's length as %2, not %3")
            .arg(part)
            .arg(total)
            .arg(m_contentLength);
    if (status == 200)
        return QStringLiteral(
                   "%1: the server answered 200 with the whole file instead of the range asked for")
            .arg(part);
    if (status != 0 && !c->Accepted)
        return QStringLiteral("%1: the server answered %2 %3").arg(part).arg(status).arg(c->ReasonPhrase());
    return QStringLiteral("%1: the answer ended at byte %2, short of %3")
        .arg(part)
        .arg(c->StartOffset + c->DataCount)
        .arg(PartLastByte(Parts[c->Index], m_contentLength) + 1);
}

QString TMultipartHttpDownloader::ChangeSeen(const TMyHttpCli* c) const {
    const int status = c->StatusCode();
    // Only 200 and 206 answers carry headers of the file's version. Each comparison needs a value
    // on both sides. An empty result means no change was seen.
    if (status != 200 && status != 206) return {};
    const QString tag = c->HeaderValue(QStringLiteral("etag"));
    const QString date = c->HeaderValue(QStringLiteral("last-modified"));
    if (!m_identity.ETag.isEmpty() && !tag.isEmpty() && tag != m_identity.ETag)
        return QStringLiteral("ETag %1, now %2").arg(m_identity.ETag, tag);
    if (!m_identity.LastModified.isEmpty() && !date.isEmpty() && date != m_identity.LastModified)
        return QStringLiteral("Last-Modified %1, now %2").arg(m_identity.LastModified, date);
    qint64 first = 0, last = 0, total = -1;
    if (status == 206 && contentRange(c->RcvdHeader(), &first, &last, &total) && total >= 0 &&
        total != m_contentLength)
        return QStringLiteral("%1, now %2").arg(bytesText(m_contentLength), bytesText(total));
    // A 200 to a range sent with If-Range whose answer does not name the same version: the validator no
    // longer matches. (The same validator on a 200 is a server that ignores ranges, not a new file.)
    const QString sent = c->IfRange();
    // Example: If-Range sent with a tag, and a 200 arrives with neither ETag nor Last-Modified.
    // Both differ from what was sent, so it counts as a new version.
    if (status == 200 && !sent.isEmpty() && !c->Range().isEmpty() && sent != tag && sent != date)
        return QStringLiteral("a range asked with If-Range %1 was answered with the whole file").arg(sent);
    return {};
}

void TMultipartHttpDownloader::FileChanged(TMyHttpCli* c, const QString& why) {
    c->Accepted = false;
    c->Abort();  // nothing of this answer is written
    // The first connection to see the change stops everything. Later ones, seeing the same change,
    // only abort their own answer.
    if (m_restartPending || !m_failure.isEmpty()) return;
    ++m_fileChanges;
    m_lastProblem = QStringLiteral("the file changed on the server during the download (%1)").arg(why);
    if (m_fileChanges > MaxFileChanges) {
        Display(QStringLiteral("The file changed on the server during the download (%1)").arg(why));
        Fail(QStringLiteral("the file on the server keeps changing: replaced %1 times during the download")
                 .arg(m_fileChanges));
        return;
    }
    Display(
        QStringLiteral("The file changed on the server during the download (%1): starting over from byte 0")
            .arg(why));
    // With this flag set, RangeRequestDone ends each connection. Once all are Done, CheckDone
    // starts a new probe into an emptied file.
    m_restartPending = true;
    StopClients();
}

void TMultipartHttpDownloader::RangeHeaderEnd(TMyHttpCli* c) {
    // An answer of another version of the file: the bytes written so far belong to the old one.
    const QString change = ChangeSeen(c);
    if (!change.isEmpty()) {
        FileChanged(c, change);
        return;
    }
    // Only the range asked for may be written: a 206 that starts where asked, of a file of this length;
    // or a 200 with the whole file when this one connection fetches the whole file.
    const int status = c->StatusCode();
    qint64 first = 0, last = 0, total = 0;
    if (status == 206) {
        // The last byte is not checked, because RangeDocData never writes past the part's last
        // byte.
        c->Accepted = contentRange(c->RcvdHeader(), &first, &last, &total) && first == c->StartOffset &&
                      (total < 0 || total == m_contentLength);
    } else if (status == 200 && m_policy.BusyConnections() == 1 &&
               (c->ContentLength() < 0 || c->ContentLength() == m_contentLength) &&
               (Parts.size() == 1 || !AcceptsRanges)) {
        // A whole-file answer to a request that began past 0 cannot be placed. The table becomes
        // one part, and this connection writes from byte 0.
        if (c->StartOffset > 0) {
            ResetTable(QStringLiteral("the server sent the whole file instead of the range asked for"), 1);
            c->Index = 0;
            c->StartOffset = 0;
            c->DataCount = 0;
        }
        // ResetTable's truncate may have failed. Then nothing of this answer is written.
        c->Accepted = m_failure.isEmpty();
    }
    if (!c->Accepted) {
        m_lastProblem = AnswerProblem(c, 0);
        // The done event of this abort takes RangeRequestDone's retry path with Accepted false.
        c->Abort();  // skip the body
    }
}

bool TMultipartHttpDownloader::WriteAt(qint64 at, const char* p, qint64 left) {
    while (left > 0) {
        const ssize_t w = ::pwrite(m_file->handle(), p, size_t(left), off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of 0 bytes reports ENOSPC as its reason.
            const QString why = QString::fromLocal8Bit(strerror(w < 0 ? errno : ENOSPC));
            Display(QStringLiteral("Write error at %1: %2").arg(at).arg(why));
            Fail(QStringLiteral("Write error: ") + why);
            return false;
        }
        p += w;
        at += w;
        left -= w;
    }
    return true;
}

void TMultipartHttpDownloader::RangeDocData(TMyHttpCli* c, const QByteArray& data) {
    // Bytes that arrive after a pause or failure, for an unapproved answer or for a finished part,
    // are dropped.
    if (data.size() < 1 || m_pauseRequested || !c->Accepted || c->Finished || !m_file || !m_failure.isEmpty())
        return;
    TPartInfo& row = Parts[c->Index];
    const qint64 at = c->StartOffset + c->DataCount;
    const qint64 last = PartLastByte(row, m_contentLength);
    // Example: last byte 999, at 900 and a chunk of 200 give n = 100. The rest of the chunk is
    // dropped, and the part is finished below.
    const qint64 n = qMin(qint64(data.size()), last + 1 - at);  // never past the part, whatever is sent
    if (n > 0) {
        if (!WriteAt(at, data.constData(), n)) return;
        Written(at, n);
        c->DataCount += n;
        // c->StartOffset was the row's next byte when the request was issued. This therefore
        // equals the previous count plus n.
        row.DataCount = at + n - row.StartOffset;
        m_totalCount += n;
        emit OnProgressSetPosition(this, c->Index, at + n);
        if (row.StartOffset == 0) CheckHead(row.DataCount);
        if (m_policy.Focus() >= 0 && m_policy.Index.Kind == TMp4Index::EKind::Unknown) CheckIndex(at);
    }
    // n can be negative when a split moved the part's end below at. Example: end moved to 799
    // while at is 850, so n = -50. Nothing is written, and 850 > 799 finishes the connection.
    if (at + qMax<qint64>(n, 0) > last) {
        // The part is complete (its end may have moved when it was split): the rest is not wanted.
        c->Finished = true;
        c->Abort();
    }
}

void TMultipartHttpDownloader::RangeLocationChange(TMyHttpCli* c, const QString& location) {
    Display(QStringLiteral("LocationChange = ") + location);
    // The redirected request resumes after the bytes this connection already wrote.
    c->SetRange(c->StartOffset + c->DataCount, c->EndOffset);
}

// The branches below go in a fixed order: abort or failure, a pending restart, pause, part
// complete, rescue, refocus, and finally a retry of a broken or refused answer.
void TMultipartHttpDownloader::RangeRequestDone(TMyHttpCli* c, int error) {
    c->Done = true;
    c->OnWire = false;
    if (!m_abortRequested && !m_pauseRequested)
        m_policy.RequestEnded(c->Slot, m_clock.elapsed() - c->IssuedMs);
    if (c->RetryTimer) c->RetryTimer->stop();
    const QString head = QStringLiteral("Download done index = %1").arg(c->Index);
    const bool progress = c->DataCount > 0;
    if (m_abortRequested || !m_failure.isEmpty()) {
        Display(head + QStringLiteral(" Aborted"));
        CheckDone(TTransferOutcome::Aborted);
    } else if (m_restartPending && !m_pauseRequested) {
        Display(head + QStringLiteral(" Stopped to start over"));
        CheckDone(TTransferOutcome::Aborted);
    } else if (m_pauseRequested) {
        Display(head + QStringLiteral(" Paused"));
        CheckDone(TTransferOutcome::Paused);
    } else if (PartComplete(Parts[c->Index], m_contentLength)) {
        Display(head + QStringLiteral(" OK"));
        if (!AssignWork(c)) CheckDone(TTransferOutcome::Completed);
    } else if (c->Rescue) {
        // A rescued part is asked for again at once, from where its row stands.
        IssueRange(c);  // a new connection, at once
    } else if (c->Refocus) {
        c->Refocus = false;
        if (!AssignWork(c)) CheckDone(TTransferOutcome::Completed);
    } else {
        if ((error & 0xFFFF) != 0 && (c->Accepted || c->StatusCode() == 0))
            Display(head + QStringLiteral("  ErrorCode = %1").arg(error));
        else if (!c->Accepted)
            Display(head + QStringLiteral("  Status = %1").arg(c->StatusCode()));
        else
            Display(head + QStringLiteral("  Short = %1").arg(c->DataCount));
        // A status refused before any byte came already set m_lastProblem in RangeHeaderEnd.
        if (c->Accepted || c->StatusCode() == 0) m_lastProblem = AnswerProblem(c, error);
        // Only an answer that got further than every earlier one of this part is asked again at once.
        const qint64 reach = c->StartOffset + c->DataCount;
        // BestReach and SameShort refer to a single part. A connection that moved to another part
        // starts them afresh.
        if (c->ShortRow != c->Index) {
            c->ShortRow = c->Index;
            c->BestReach = -1;
            c->SameShort = 0;
        }
        // Example: answers of one part reach 500, then 800, then 700. The third is not further, so
        // the connection waits before asking again.
        const bool further = progress && reach > c->BestReach;
        c->BestReach = qMax(c->BestReach, reach);
        if (error == THttpCli::ErrPrivateAddress)  // asking again leads to the same place
            Fail(c->ReasonPhrase(), TTransferOutcome::Refused);
        else if (SameShortAgain(c, error, reach))
            Fail(QStringLiteral("the server's answer broke off at byte %1 %2 times in a row: %3")
                     .arg(reach)
                     .arg(c->SameShort)
                     .arg(c->ReasonPhrase()));
        else if (!AcceptsRanges && PartNextByte(Parts[c->Index]) > 0)
            ResetTable(QStringLiteral("the server does not serve ranges, so a broken answer starts over"), 1);
        // Fail or ResetTable above may have set the failure. Then this connection ends instead of
        // restarting.
        if (m_failure.isEmpty())
            RestartPart(c, further);
        else
            CheckDone(TTransferOutcome::Aborted);
    }
}

bool TMultipartHttpDownloader::SameShortAgain(TMyHttpCli* c, int error, qint64 reach) {
    // A short answer: the server took the request, sent (part of) the bytes and broke off. One that breaks
    // off at the same byte the same way again and again will not get further by asking again.
    if (!c->Accepted || (error & 0xFFFF) == 0 || error == THttpCli::ErrAborted) {
        c->SameShort = 0;
        return false;
    }
    // Only an identical break counts: same start, same reach and same error. Example with
    // MaxSameShortAnswers 3: the third identical break in a row fails the download.
    const bool same = c->SameShort > 0 && c->ShortFrom == c->StartOffset && c->ShortReach == reach &&
                      c->ShortError == error;
    c->SameShort = same ? c->SameShort + 1 : 1;
    c->ShortFrom = c->StartOffset;
    c->ShortReach = reach;
    c->ShortError = error;
    return c->SameShort >= MaxSameShortAnswers;
}

void TMultipartHttpDownloader::RestartPart(TMyHttpCli* c, bool madeProgress) {
    Display(QStringLiteral("Restarting %1").arg(c->Index));
    // Continue after the bytes already written; a part that brought nothing waits longer each time.
    emit OnProgressSetPosition(this, c->Index, PartNextByte(Parts[c->Index]));
    if (madeProgress) {
        c->RetryDelayMs = 0;
        IssueRange(c);
        return;
    }
    // The wait doubles from FirstRetryDelayMs up to MaxRetryDelayMs. For example, with a first
    // delay of 500: 500, 1000, 2000 and so on up to the cap.
    c->RetryDelayMs = c->RetryDelayMs == 0 ? FirstRetryDelayMs : qMin(c->RetryDelayMs * 2, MaxRetryDelayMs);
    Display(
        QStringLiteral("Waiting %1 ms before asking again for range %2").arg(c->RetryDelayMs).arg(c->Index));
    if (!c->RetryTimer) {
        // The timer is parented to the client, so it goes with it. It is created once and reused.
        c->RetryTimer = new QTimer(c);
        c->RetryTimer->setSingleShot(true);
        connect(c->RetryTimer, &QTimer::timeout, this, [this, c] { IssueRange(c); });
    }
    // While it waits, the connection is neither busy nor Done. CheckDone therefore waits for it,
    // and StopClients posts its done event.
    c->Done = false;  // it keeps its part while it waits
    c->RetryTimer->start(c->RetryDelayMs);
}

void TMultipartHttpDownloader::Abort() {
    m_abortRequested = true;
    StopClients();
}

void TMultipartHttpDownloader::Fail(const QString& reason, TTransferOutcome outcome) {
    // The first failure wins. Later calls change neither the reason nor the outcome.
    if (!m_failure.isEmpty()) return;
    m_failure = reason;
    m_failureOutcome = outcome;
    m_lastProblem = reason;
    // Before ranges or streaming, with no client busy, no done event will come, so the failure is
    // reported here. Otherwise the done events report it through CheckDone.
    if (!m_rangesStarted && !m_streaming) {
        // Nothing runs that would report: the probe has ended, or no range was started yet.
        bool probeRunning = false;
        for (const auto& c : m_http) probeRunning = probeRunning || c->Busy();
        if (!probeRunning) {
            Report({outcome, 0, reason});
            return;
        }
    }
    StopClients();
}

void TMultipartHttpDownloader::StopClients() {
    // Every connection ends through its done event, also one waiting to be asked for again.
    bool pending = false;
    for (auto& up : m_http) {
        TMyHttpCli* c = up.get();
        if (c->Busy()) {
            c->Abort();
            pending = true;
        } else if (!c->Done) {
            if (c->RetryTimer) c->RetryTimer->stop();
            pending = true;
            // The QPointer drops the call when the client was deleted in between. The generation
            // drops it after a restart, and Done drops it when the connection ended meanwhile.
            QMetaObject::invokeMethod(
                this,
                [this, c = QPointer<TMyHttpCli>(c), g = m_generation] {
                    if (c && g == m_generation && !c->Done) RangeRequestDone(c, THttpCli::ErrAborted);
                },
                Qt::QueuedConnection);
        }
    }
    if (!pending && m_rangesStarted && m_running) {
        // Every connection was idle already: the end is reported from the loop, like any other.
        QMetaObject::invokeMethod(
            this,
            [this, g = m_generation] {
                // CheckDone still reports a failure first, whatever outcome it is given.
                if (g == m_generation && m_running) CheckDone(StoppedResult().Outcome);
            },
            Qt::QueuedConnection);
    }
}

void TMultipartHttpDownloader::Pause() {
    m_pauseRequested = true;
    StopClients();
}

TTransferResult TMultipartHttpDownloader::StoppedResult() const {
    // Abort takes precedence over pause when both were asked for.
    if (m_abortRequested) return {TTransferOutcome::Aborted, 0, QStringLiteral("Transfert aborted")};
    return {TTransferOutcome::Paused, 0, QStringLiteral("Transfert paused")};
}

void TMultipartHttpDownloader::CheckDone(TTransferOutcome outcome) {
    if (!m_running) return;
    // Nothing is reported while any connection, including one waiting to retry, is not Done.
    for (const auto& c : m_http)
        if (!c->Done) return;
    if (m_restartPending && m_failure.isEmpty() && !m_abortRequested && !m_pauseRequested) {
        // Every connection has ended: the file is fetched anew from a new probe, into an emptied file.
        m_progressTimer.stop();
        Parts.clear();
        // Clearing Parts and Expected makes the new run's PrepareTable cut a fresh table, since no
        // table of the old version is valid.
        Expected = {};
        QMetaObject::invokeMethod(
            this,
            [this, g = m_generation] {
                if (g == m_generation && m_running && m_restartPending) Begin();
            },
            Qt::QueuedConnection);
        return;
    }
    // A Completed outcome counts only when every part is complete. Otherwise this returns without
    // reporting.
    if (outcome == TTransferOutcome::Completed)
        for (const TPartInfo& row : Parts)
            if (!PartComplete(row, m_contentLength)) return;  // a connection is still to take it
    m_progressTimer.stop();
    ShowStats();
    Display(QStringLiteral("All done"));
    if (!m_failure.isEmpty())
        Report({m_failureOutcome, 0, m_failure});
    else if (outcome == TTransferOutcome::Completed)
        Report({TTransferOutcome::Completed, 200, QStringLiteral("OK")});
    else
        Report(StoppedResult());
}

void TMultipartHttpDownloader::ShowStats() {
    bool allDone = true;
    for (const auto& c : m_http) allDone = allDone && c->Done;
    const qint64 now = m_clock.elapsed();
    const qint64 ms = now - m_lastTick;
    // Speed is in bytes per millisecond. Example: 500000 bytes in 1000 ms gives 500.
    m_curSpeed = ms > 0 ? double(m_totalCount - m_lastTotal) / double(ms) : 0.0;
    m_policy.Speed = m_curSpeed;
    m_elapsedDays = double(m_startTime.msecsTo(QDateTime::currentDateTime())) / kMsPerDay;
    qint64 present = 0;
    for (const TPartInfo& row : Parts) present += row.DataCount;
    // While streaming there are no rows, so the running byte count stands in for them.
    if (m_streaming) present = m_totalCount;
    m_percentDone = m_contentLength > 0 ? double(present) * 100.0 / double(m_contentLength) : 0.0;
    emit OnShowStats(this);
    m_lastTick = now;
    m_lastTotal = m_totalCount;
    if (allDone) {
        m_progressTimer.stop();
        const double elapsedMs = m_elapsedDays * kMsPerDay;
        // Once every connection is Done, the speed becomes the average over the whole run.
        m_curSpeed = elapsedMs > 0 ? double(m_totalCount) / elapsedMs : 0.0;
        m_policy.Speed = m_curSpeed;
        if (m_streaming && m_failure.isEmpty()) m_percentDone = 100.0;
        emit OnShowStats(this);
        bool complete = m_streaming || !Parts.isEmpty();
        for (const TPartInfo& row : Parts) complete = complete && PartComplete(row, m_contentLength);
        // An unfinished file is forced to disk before its table is saved; a complete one needs no table.
        if (m_file && !complete) ::fdatasync(m_file->handle());
        // After this, writes and truncates find no file and do nothing.
        m_file.reset();
        Display(QStringLiteral("Done"));
    } else if (m_rangesStarted && !m_abortRequested && !m_pauseRequested) {
        // While ranges run, the policy's periodic step may split, rescue or refocus connections.
        Apply(m_policy.StatisticsStep());
    }
}

void TMultipartHttpDownloader::ReleaseClients() {
    // This can run inside a client's own event: the clients go through the loop.
    for (auto& c : m_http) {
        // Disconnecting first keeps the done events of these aborts away from this object.
        QObject::disconnect(c.get(), nullptr, this, nullptr);
        if (c->RetryTimer) c->RetryTimer->stop();
        c->Abort();
        // deleteLater is used because this may run inside a client's own event. The slots in
        // m_policy.Conns are cleared to match.
        c.release()->deleteLater();
    }
    m_http.clear();
    m_policy.Conns.clear();
}

void TMultipartHttpDownloader::Report(const TTransferResult& result) {
    // With m_running false, later CheckDone calls and queued restarts do nothing, so each run
    // reports once.
    m_running = false;
    m_progressTimer.stop();
    ReleaseClients();  // a finished transfer keeps no connection or buffer
    emit OnRequestDone(this, result);
}
