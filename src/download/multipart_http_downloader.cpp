#include "multipart_http_downloader.h"

#include <QFileInfo>

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "ini_file.h"
#include "page_fetch.h"

namespace {
constexpr double kMsPerDay = 86400000.0;

// "bytes 201-401/1000" → 201; -1 when the header is missing or malformed.
qint64 contentRangeStart(const QStringList& headers) {
    for (const QString& h : headers) {
        if (!h.startsWith(QLatin1String("content-range:"), Qt::CaseInsensitive)) continue;
        QString v = h.mid(14).trimmed();
        if (!v.startsWith(QLatin1String("bytes"), Qt::CaseInsensitive)) return -1;
        v = v.mid(5).trimmed();
        bool ok = false;
        const qint64 first = v.left(v.indexOf(QLatin1Char('-'))).toLongLong(&ok);
        return ok ? first : -1;
    }
    return -1;
}
}  // namespace

TMultipartHttpDownloader::TMultipartHttpDownloader(QObject* parent) : QObject(parent) {
    m_progressTimer.setInterval(1000);
    connect(&m_progressTimer, &QTimer::timeout, this, &TMultipartHttpDownloader::ShowStats);
    m_clock.start();
}

TMultipartHttpDownloader::~TMultipartHttpDownloader() {
    // Clients go first: none of their events may reach a half-destroyed downloader.
    for (auto& c : m_http) QObject::disconnect(c.get(), nullptr, this, nullptr);
    m_http.clear();
}

void TMultipartHttpDownloader::SetFileStream(QFile* file) {
    m_file.reset(file);
}

void TMultipartHttpDownloader::SetStateFileName(const QString& name) {
    m_stateFileName = name.isEmpty() || name.contains(QLatin1Char('/')) ? name : QStringLiteral("./") + name;
}

bool TMultipartHttpDownloader::Start() {
    if (PartCount <= 0) {
        LastError = QStringLiteral("PartCount must be positive");
        return false;
    }
    ++m_generation;
    m_abortRequested = m_pauseRequested = false;
    m_rangesStarted = false;
    m_writeError.clear();
    m_contentLength = 0;
    m_totalCount = m_lastTotal = 0;
    m_resumedCount = 0;
    m_lastTick = m_clock.elapsed();
    m_startTime = QDateTime::currentDateTime();
    m_elapsedDays = 0;
    m_curSpeed = 0;
    m_percentDone = 0;
    m_progressTimer.stop();
    emit OnShowStats(this);

    for (auto& c : m_http) QObject::disconnect(c.get(), nullptr, this, nullptr);
    m_http.clear();
    auto probe = std::make_unique<TMyHttpCli>();
    TMyHttpCli* p = probe.get();
    p->Index = 0;
    p->SetURL(URL);
    p->ClearRange();
    ApplyProxy(*p, ProxyInfo);
    connect(p, &THttpCli::OnHeaderEnd, this, &TMultipartHttpDownloader::ProbeHeaderEnd);
    connect(p, &THttpCli::OnRequestDone, this, &TMultipartHttpDownloader::ProbeRequestDone);
    m_http.push_back(std::move(probe));
    m_running = true;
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
    if (p->StatusCode() == 200) {
        m_contentLength = p->ContentLength();
        emit OnShowStats(this);
        p->Abort();  // the length is all the probe is for
    }
}

void TMultipartHttpDownloader::ProbeRequestDone(int error) {
    TMyHttpCli* p = m_http.front().get();
    Display(QStringLiteral("GetASyncRequestDone"));
    if (m_abortRequested || m_pauseRequested) {
        // Stopped before any range ran: nothing was written, the parts table stays as it was.
        Display(QStringLiteral("All done"));
        if (m_pauseRequested) WriteStateFile();
        Report(m_abortRequested ? 503 : 204,
               m_abortRequested ? QStringLiteral("Transfert aborted") : QStringLiteral("Transfert paused"));
        return;
    }
    if (m_contentLength > 0) {
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation) StartMultipart();
            },
            Qt::QueuedConnection);
    } else if ((error & 0xFFFF) != 0) {
        Display(QStringLiteral("ErrorCode = %1").arg(error));
        Report(error, QStringLiteral("Download failed"));
    } else if (p->StatusCode() == 200) {
        Display(QStringLiteral("RequestDone DataCount = %1").arg(p->RcvdCount()));
    } else {
        Display(QStringLiteral("StatusCode = %1 %2").arg(p->StatusCode()).arg(p->ReasonPhrase()));
        Report(p->StatusCode(), p->ReasonPhrase());
    }
}

qint64 TMultipartHttpDownloader::LastByte(const TMyHttpCli* c) const {
    return qMin(c->EndOffset, m_contentLength - 1);
}

void TMultipartHttpDownloader::StartMultipart() {
    if (m_abortRequested || m_pauseRequested) {
        ProbeRequestDone(0);
        return;
    }
    m_resumedCount = 0;
    if (!Parts.isEmpty() && Parts.last().EndOffset != m_contentLength) {
        // The table was made for a file of another length: it says nothing about this one.
        Display(QStringLiteral("Parts table ends at %1, file length is %2: starting over")
                    .arg(Parts.last().EndOffset)
                    .arg(m_contentLength));
        Parts.clear();
    }
    const bool resumed = !Parts.isEmpty();
    int count = PartCount;
    if (resumed) {
        count = int(Parts.size());
        for (const TPartInfo& row : Parts) m_resumedCount += row.DataCount;
    } else {
        // Every range must begin inside the file, so a tiny file gets fewer ranges.
        while (count > 1 && qint64(count - 1) * (m_contentLength / count + 1) >= m_contentLength) --count;
    }
    PartCount = count;
    const qint64 segment = m_contentLength / count;

    std::unique_ptr<TMyHttpCli> probe = std::move(m_http.front());
    QObject::disconnect(probe.get(), nullptr, this, nullptr);
    m_http.clear();
    m_http.push_back(std::move(probe));
    while (int(m_http.size()) < count) m_http.push_back(std::make_unique<TMyHttpCli>());

    qint64 running = 0;
    for (int i = 0; i < count; ++i) {
        TMyHttpCli* c = m_http[size_t(i)].get();
        if (!resumed) {
            c->StartOffset = running;
            c->EndOffset = i == count - 1 ? m_contentLength : running + segment;
            Parts.append({i, 0, c->StartOffset, c->EndOffset});
        } else {
            c->StartOffset = Parts[i].StartOffset + Parts[i].DataCount;
            c->EndOffset = Parts[i].EndOffset;
        }
        running += segment + 1;
        c->SetRange(c->StartOffset, c->EndOffset);
        emit OnProgressAddSegment(this, c->StartOffset, c->EndOffset - c->StartOffset, c->StartOffset);
        c->Index = i;
        c->SetURL(URL);
        ApplyProxy(*c, ProxyInfo);
        connect(c, &THttpCli::OnLocationChange, this,
                [this, c](const QString& l) { RangeLocationChange(c, l); });
        connect(c, &THttpCli::OnRequestDone, this, [this, c](int e) { RangeRequestDone(c, e); });
        connect(c, &THttpCli::OnDocData, this, [this, c](const QByteArray& d) { RangeDocData(c, d); });
        connect(c, &THttpCli::OnHeaderEnd, this, [this, c] { RangeHeaderEnd(c); });
        c->DataCount = 0;
        c->RetryDelayMs = 0;
        // A part already complete in the file is not asked for again.
        c->Done = c->StartOffset > LastByte(c);
    }
    m_rangesStarted = true;
    for (auto& c : m_http)
        if (!c->Done) IssueRange(c.get());
    m_progressTimer.start();
    Display(QStringLiteral("GetASync"));
    CheckDone(200, QStringLiteral("OK"));  // every part was complete already
}

void TMultipartHttpDownloader::IssueRange(TMyHttpCli* c) {
    c->SetRange(c->StartOffset, c->EndOffset);
    c->SetURL(c->Location().isEmpty() ? URL : c->Location());
    ApplyProxy(*c, ProxyInfo);
    c->DataCount = 0;
    c->Done = false;
    c->Accepted = false;
    c->GetASync();
}

void TMultipartHttpDownloader::RangeHeaderEnd(TMyHttpCli* c) {
    // Only the range asked for may be written: a 206 that starts where asked, or a 200 with the whole
    // file when the one range is the whole file. Anything else would overwrite other ranges' bytes.
    const int status = c->StatusCode();
    if (status == 206)
        c->Accepted = contentRangeStart(c->RcvdHeader()) == c->StartOffset;
    else if (status == 200)
        c->Accepted = m_http.size() == 1 && c->StartOffset == 0;
    if (!c->Accepted) c->Abort();  // skip the body
}

void TMultipartHttpDownloader::RangeDocData(TMyHttpCli* c, const QByteArray& data) {
    if (data.size() < 1 || m_pauseRequested || !c->Accepted || !m_file) return;
    qint64 n = data.size();
    const qint64 at = c->StartOffset + c->DataCount;
    n = qMin(n, LastByte(c) + 1 - at);  // never past the range, whatever the server sends
    if (n <= 0) return;
    const char* p = data.constData();
    qint64 left = n, pos = at;
    while (left > 0) {
        const ssize_t w = ::pwrite(m_file->handle(), p, size_t(left), off_t(pos));
        if (w < 0) {
            if (errno == EINTR) continue;
            const QString why = QString::fromLocal8Bit(strerror(errno));
            Display(QStringLiteral("Write error at %1: %2").arg(pos).arg(why));
            m_writeError = why;
            Abort();
            return;
        }
        p += w;
        pos += w;
        left -= w;
    }
    c->DataCount += n;
    m_totalCount += n;
    emit OnProgressSetPosition(this, c->Index, c->StartOffset + c->DataCount);
}

void TMultipartHttpDownloader::RangeLocationChange(TMyHttpCli* c, const QString& location) {
    Display(QStringLiteral("LocationChange = ") + location);
    c->SetRange(c->StartOffset + c->DataCount, c->EndOffset);
}

void TMultipartHttpDownloader::RangeRequestDone(TMyHttpCli* c, int error) {
    c->Done = true;
    if (c->RetryTimer) c->RetryTimer->stop();
    const QString head = QStringLiteral("Download done index = %1").arg(c->Index);
    const bool progress = c->DataCount > 0;
    if (m_abortRequested) {
        Display(head + QStringLiteral(" Aborted"));
        CheckDone(503, m_writeError.isEmpty() ? QStringLiteral("Transfert aborted") : m_writeError);
    } else if (m_pauseRequested) {
        Display(head + QStringLiteral(" Paused"));
        CheckDone(204, QStringLiteral("Transfert paused"));
    } else if ((error & 0xFFFF) != 0 && (c->Accepted || c->StatusCode() == 0)) {
        Display(head + QStringLiteral("  ErrorCode = %1").arg(error));
        RestartPart(c, progress);
    } else if (!c->Accepted || c->StatusCode() == 403 || (m_http.size() > 1 && c->StatusCode() != 206)) {
        Display(head + QStringLiteral("  Status = %1").arg(c->StatusCode()));
        RestartPart(c, progress);
    } else if (c->StartOffset + c->DataCount <= LastByte(c)) {
        // The answer ended without an error but short of the range's end.
        Display(head + QStringLiteral("  Short = %1").arg(c->DataCount));
        RestartPart(c, progress);
    } else {
        Display(head + QStringLiteral(" OK"));
        CheckDone(200, QStringLiteral("OK"));
    }
}

void TMultipartHttpDownloader::RestartPart(TMyHttpCli* c, bool madeProgress) {
    Display(QStringLiteral("Restarting %1").arg(c->Index));
    // Continue after the bytes already written; a range that brought nothing waits longer each time.
    c->StartOffset += c->DataCount;
    c->DataCount = 0;
    c->Done = false;
    emit OnProgressSetPosition(this, c->Index, c->StartOffset);
    if (madeProgress)
        c->RetryDelayMs = 0;
    else
        c->RetryDelayMs =
            c->RetryDelayMs == 0 ? FirstRetryDelayMs : qMin(c->RetryDelayMs * 2, MaxRetryDelayMs);
    if (madeProgress) {
        IssueRange(c);
        return;
    }
    Display(
        QStringLiteral("Waiting %1 ms before asking again for range %2").arg(c->RetryDelayMs).arg(c->Index));
    if (!c->RetryTimer) {
        c->RetryTimer = new QTimer(c);
        c->RetryTimer->setSingleShot(true);
        connect(c->RetryTimer, &QTimer::timeout, this, [this, c] { IssueRange(c); });
    }
    c->RetryTimer->start(c->RetryDelayMs);
}

void TMultipartHttpDownloader::Abort() {
    m_abortRequested = true;
    if (m_rangesStarted) Parts = CurrentParts();
    StopClients();
}

void TMultipartHttpDownloader::StopClients() {
    // Every range ends through its done event, also one waiting to be asked for again.
    for (auto& up : m_http) {
        TMyHttpCli* c = up.get();
        if (c->Busy()) {
            c->Abort();
        } else if (!c->Done && c->RetryTimer && c->RetryTimer->isActive()) {
            // Waiting to be asked for again: it ends now, through the loop like the others.
            c->RetryTimer->stop();
            QMetaObject::invokeMethod(
                this,
                [this, c, g = m_generation] {
                    if (g == m_generation && !c->Done) RangeRequestDone(c, THttpCli::ErrAborted);
                },
                Qt::QueuedConnection);
        }
    }
}

bool TMultipartHttpDownloader::Pause() {
    if (m_stateFileName.isEmpty()) {
        LastError = QStringLiteral("TMultipartHttpDownloader.Pause: No file name specified");
        return false;
    }
    m_pauseRequested = true;
    StopClients();
    return true;
}

QVector<TPartInfo> TMultipartHttpDownloader::CurrentParts() const {
    QVector<TPartInfo> rows = Parts;
    if (!m_rangesStarted) return rows;
    for (const auto& c : m_http)
        if (c->Index < rows.size()) {
            TPartInfo& row = rows[c->Index];
            row.DataCount = c->StartOffset - row.StartOffset + c->DataCount;
        }
    return rows;
}

void TMultipartHttpDownloader::CheckDone(int code, const QString& reason) {
    for (const auto& c : m_http)
        if (!c->Done) return;
    m_progressTimer.stop();
    ShowStats();
    Display(QStringLiteral("All done"));
    if (m_pauseRequested) WriteStateFile();
    Report(code, reason);
}

void TMultipartHttpDownloader::ShowStats() {
    bool allDone = true;
    for (const auto& c : m_http) allDone = allDone && c->Done;
    const qint64 now = m_clock.elapsed();
    const qint64 ms = now - m_lastTick;
    m_curSpeed = ms > 0 ? double(m_totalCount - m_lastTotal) / double(ms) : 0.0;
    m_elapsedDays = double(m_startTime.msecsTo(QDateTime::currentDateTime())) / kMsPerDay;
    m_percentDone =
        m_contentLength > 0 ? double(m_resumedCount + m_totalCount) * 100.0 / double(m_contentLength) : 0.0;
    emit OnShowStats(this);
    m_lastTick = now;
    m_lastTotal = m_totalCount;
    if (allDone) {
        m_progressTimer.stop();
        const double elapsedMs = m_elapsedDays * kMsPerDay;
        m_curSpeed = elapsedMs > 0 ? double(m_totalCount) / elapsedMs : 0.0;
        emit OnShowStats(this);
        m_file.reset();  // complete: the parts file goes, nothing needs forcing to disk
        Display(QStringLiteral("Done"));
    }
}

void TMultipartHttpDownloader::WriteStateFile() {
    IniFile ini(m_stateFileName);
    for (const QString& s : ini.sections())
        if (s.startsWith(QLatin1String("PART_"), Qt::CaseInsensitive)) ini.eraseSection(s);
    ini.eraseSection(QStringLiteral("GLOBAL"));
    ini.writeString(QStringLiteral("GLOBAL"), QStringLiteral("Url"), URL);
    ini.writeInteger(QStringLiteral("GLOBAL"), QStringLiteral("ContentLength"), m_contentLength);
    ini.writeInteger(QStringLiteral("GLOBAL"), QStringLiteral("PartCount"), qint64(m_http.size()));
    for (size_t i = 0; i < m_http.size(); ++i) {
        TMyHttpCli* c = m_http[i].get();
        const QString s = QStringLiteral("PART_%1").arg(i);
        ini.writeInteger(s, QStringLiteral("StartOffset"), c->StartOffset);
        ini.writeInteger(s, QStringLiteral("EndOffset"), c->EndOffset);
        ini.writeInteger(s, QStringLiteral("DataCount"), c->DataCount);
        ini.writeString(s, QStringLiteral("URL"), c->Location().isEmpty() ? URL : c->Location());
        c->Done = c->DataCount >= c->EndOffset - c->StartOffset;
    }
    if (!ini.save()) Display(QStringLiteral("Can not write ") + m_stateFileName);
}

void TMultipartHttpDownloader::Report(int code, const QString& reason) {
    m_running = false;
    m_progressTimer.stop();
    emit OnRequestDone(this, code, reason);
}
