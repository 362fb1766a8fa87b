#include "download/download_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTime>
#include <QUrl>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/app_paths.h"
#include "base/file_utils.h"
#include "base/ini_file.h"
#include "base/text_utils.h"
#include "download/container_sniff.h"
#include "download/get_down_url_thread.h"
#include "download/hls_downloader.h"
#include "download/hls_playlist.h"
#include "shell/settings_store.h"
#include "web/http_cli.h"
#include "web/page_fetch.h"

namespace {
// A file name holds at most 255 bytes on the usual file systems; a side file's suffix (".bkd", ".cfg", with
// room to spare for scratch names) and a "(nnnn)" in front must fit too.
constexpr int kMaxNameBytes = 255 - 11 - 6;

// The name of a joined HLS stream: an MP4 whatever extension the name came with ("news.flv" from the New
// Download dialog, "index.m3u8" from the address), kept when it already is one.
QString Mp4Name(const QString& name) {
    static const QStringList replaced{"flv", "ts", "m3u8", "m3u", "txt"};
    QString base = name;
    while (replaced.contains(QFileInfo(base).suffix().toLower()))
        base.chop(QFileInfo(base).suffix().size() + 1);
    if (base.isEmpty()) base = QStringLiteral("video");
    return QFileInfo(base).suffix().toLower() == QLatin1String("mp4") ? base : base + QStringLiteral(".mp4");
}

}  // namespace

// Empty: the resolver applies the Resolve pattern of the site profile in use.
const QString TJob::DownPattern;

TJob::TJob(const QString& pageURL, const TDownItemInfo& info, const QString& pattern, QObject* parent)
    : QObject(parent), Pattern(pattern), PageURL(pageURL), Info(info) {
    m_downloader = new TMultipartHttpDownloader(this);
    connect(m_downloader, &TMultipartHttpDownloader::OnDisplay, this,
            [this](QObject*, const QString& m) { DownloaderDisplay(m); });
    connect(m_downloader, &TMultipartHttpDownloader::OnShowStats, this,
            [this](QObject*) { DownloaderShowStats(); });
    connect(m_downloader, &TMultipartHttpDownloader::OnRequestDone, this,
            [this](QObject*, const TTransferResult& result) { DownloaderRequestDone(result); });
    // A new table is recorded before the downloader empties the working file.
    connect(m_downloader, &TMultipartHttpDownloader::OnPartsReset, this,
            [this](QObject*) { SavePartsConfig(m_downloader->Parts); });
    connect(m_downloader, &TMultipartHttpDownloader::OnHead, this,
            [this](QObject*, const QByteArray& head) { FollowContainer(head); });
    m_stallTimer.setInterval(1000);
    connect(&m_stallTimer, &QTimer::timeout, this, &TJob::StallCheck);
    m_clock.start();
    m_partsTimer.setInterval(PartsSaveIntervalMs);
    connect(&m_partsTimer, &QTimer::timeout, this, &TJob::SavePartsNow);
    if (Info.Item) Info.Item->Job = this;
    if (!Info.Log) Info.Log = std::make_shared<QStringList>();
}

TJob::~TJob() {
    m_destroying = true;
    if (Active()) Stop(false);
    EndGrowingFile(TGrowingFile::EState::Paused, StatusText(TJobStatus::UserAbort));
    CancelLookups();
    delete m_resolver;
    m_resolver = nullptr;
    delete m_opened;
}

void TJob::NewProbe() {
    if (m_probe) {
        QObject::disconnect(m_probe, nullptr, this, nullptr);
        m_probe->Abort();
        m_probe->deleteLater();
    }
    m_probe = new THttpCli(this);
    connect(m_probe, &THttpCli::OnLocationChange, this, [this](const QString& url) { Info.DownURL = url; });
    connect(m_probe, &THttpCli::OnHeaderData, this, &TJob::ProbeHeaderData);
    connect(m_probe, &THttpCli::OnRequestDone, this, &TJob::ProbeDone);
}

void TJob::SetStatus(const QString& text, TTaskState state) {
    if (m_destroying || Deleted()) return;
    m_state = state;
    if (state != TTaskState::Failed) m_failure = {};
    // Only a running transfer has a speed; a new one measures its own.
    if (state != TTaskState::Downloading) {
        Info.Speed = 0;
        m_speed.Reset();
    }
    if (state == TTaskState::Completed) MoveToFinalName();
    // A player reading the file as it arrives goes on with the final file, or ends with the reason.
    if (state == TTaskState::Completed)
        EndGrowingFile(TGrowingFile::EState::Completed, text);
    else if (state == TTaskState::Failed)
        EndGrowingFile(TGrowingFile::EState::Failed, text);
    else if (state == TTaskState::Paused || state == TTaskState::Stopped)
        EndGrowingFile(TGrowingFile::EState::Paused, text);
    Info.Log->append(text);
    emit OnStatus(this, state, Info);
}

void TJob::Fail(TFailureCode code, const QString& text) {
    if (m_destroying || Deleted()) return;
    m_failure = {code, text};
    SetStatus(text, TTaskState::Failed);
}

void TJob::RestoreFailed(const TTaskFailure& failure) {
    m_state = TTaskState::Failed;
    m_failure = failure;
    if (m_failure.Code == TFailureCode::None) m_failure.Code = TFailureCode::StartError;
    Info.Log->append(m_failure.Text);
}

void TJob::EndGrowingFile(TGrowingFile::EState state, const QString& message) {
    if (!m_growing || m_growing->State() != TGrowingFile::EState::Running) return;
    QString path;
    if (state == TGrowingFile::EState::Completed) path = m_keepWorkingFile ? WorkingFile() : FullPath;
    m_growing->Finish(state, message, path);
}

void TJob::Start() {
    if (m_destroying || Deleted()) return;
    if (Info.DownURL.isEmpty() && !PageURL.isEmpty())
        Resolve();
    else if (!Info.DownURL.isEmpty())
        Query();
}

void TJob::Wait() {
    SetStatus(QStringLiteral("Has reached the maximum number of task."), TTaskState::Waiting);
}

void TJob::Resolve() {
    SetStatus(QStringLiteral("Get DownLoad URL..."), TTaskState::LookingUp);
    CancelLookups();
    m_resolver = new TGetDownURLThread();
    m_resolver->PageURL = PageURL;
    m_resolver->Pattern = Pattern;
    m_resolver->ProxyInfo = ProxyInfo;
    m_resolver->TimeOutMs = TimeOut > 0 ? TimeOut * 1000 : 0;
    m_resolver->OnDownURL = [this](TGetDownURLThread*, const QString& address) { Resolved(address); };
    m_stallTimer.stop();  // the resolver keeps its own time limit
    m_resolver->start();
}

void TJob::CancelLookups() {
    if (m_resolver) {
        m_resolver->Terminate();
        m_resolver->wait();
        m_resolver->deleteLater();
        m_resolver = nullptr;
    }
    if (m_probe && m_probe->Busy()) NewProbe();
    DropSniff();
}

void TJob::Resolved(const QString& address) {
    QString failure;
    QString pageTitle;
    bool refused = false;
    if (m_resolver) {
        m_resolver->wait();
        failure = m_resolver->Failure;
        pageTitle = m_resolver->PageTitle;
        refused = m_resolver->RefusedJump;
        m_originScope = m_resolver->OriginScope;
        m_resolver->deleteLater();
        m_resolver = nullptr;
    }
    if (!address.isEmpty()) {
        // A video given by its watch page alone (the dialog, the drop window) is named after the page's
        // title when the name is automatic, not after the server's generic file name.
        if (AutoName && Info.Title.trimmed().isEmpty() && !pageTitle.isEmpty()) Info.Title = pageTitle;
        SetStatus(QStringLiteral("Got Download URL."), TTaskState::Downloading);
        Info.DownURL = address;
        Query();
    } else {
        QString text = QStringLiteral("Can not get download URL.");
        if (!failure.isEmpty()) text += QStringLiteral(" (") + failure + QLatin1Char(')');
        Fail(refused ? TFailureCode::PrivateAddress : TFailureCode::NoAddress, text);
        Finish();
    }
}

void TJob::Query() {
    SetStatus(QStringLiteral("Query download URL."), TTaskState::LookingUp);
    if (!m_probe || m_probe->Busy()) NewProbe();
    m_probeLength = -1;
    DropSniff();
    m_sniffed = QByteArray();
    ApplyProxy(*m_probe, ProxyInfo);
    m_probe->SetURL(Info.DownURL);
    m_probe->SetRange(0, 1);
    m_probe->SetOriginScope(m_originScope);
    Info.MarkTime = QDateTime::currentDateTime();
    Info.LastCount = m_downloader->TotalCount();
    m_stallTimer.start();
    m_probe->HeadASync();
}

QString TJob::SafeFileName(const QString& name) {
    // Room is left for the side files' suffixes and a "(n)" in front of the name.
    return FitFileName(CleanFileName(name), kMaxNameBytes);
}

QString TJob::DispositionFileName(const QString& headerLine) {
    const qsizetype at = headerLine.indexOf(QLatin1String("filename="), 0, Qt::CaseInsensitive);
    if (at < 0) return {};
    QString rest = headerLine.mid(at + 9);
    if (rest.startsWith(QLatin1Char('"'))) {
        rest = rest.mid(1);
        const qsizetype close = rest.indexOf(QLatin1Char('"'));
        if (close >= 0) rest.truncate(close);
    } else {
        const qsizetype semi = rest.indexOf(QLatin1Char(';'));
        if (semi >= 0) rest.truncate(semi);
    }
    return SafeFileName(rest);
}

void TJob::ProbeHeaderData(const QString& line) {
    if (!line.contains(QLatin1String("filename="), Qt::CaseInsensitive)) return;
    const QString name = DispositionFileName(line);
    if (name.isEmpty()) return;  // nothing usable: the title or the address names the file
    const QString ext = QFileInfo(name).suffix();
    if (ext.size() == 3) Info.Ext = QLatin1Char('.') + ext;
    if (!FullPath.isEmpty() && Info.Title.toLower() != QLatin1String("unknow")) return;
    Info.FileName = name;
    FullPath = Info.SaveDir + name;
}

void TJob::ProbeDone(int error) {
    if (m_state != TTaskState::LookingUp || m_destroying) return;  // paused, stopped or deleted meanwhile
    if (error == THttpCli::ErrPrivateAddress) {
        // Where the address leads may not be reached from where it was found: no file is made.
        Fail(TFailureCode::PrivateAddress,
             StatusText(TJobStatus::StartFailed) + QLatin1Char(' ') + m_probe->ReasonPhrase());
        Finish();
        return;
    }
    AcceptsRanges = error == 0 && m_probe->ContentLength() == 2;
    m_probeLength = error != 0 ? -1 : m_probe->StatusCode() == 200 ? m_probe->ContentLength() : -1;
    // "Content-Range: bytes 0-1/TOTAL" gives the length of the whole file.
    const QString range = m_probe->HeaderValue(QStringLiteral("content-range"));
    if (!range.isEmpty()) {
        bool ok = false;
        const qint64 total = range.section(QLatin1Char('/'), -1).trimmed().toLongLong(&ok);
        if (ok && total >= 0) m_probeLength = total;
    }
    const QString finalUrl = m_probe->Location().isEmpty() ? Info.DownURL : m_probe->Location();
    const QByteArray type = m_probe->HeaderValue(QStringLiteral("content-type")).toUtf8();
    if (error == 0 && IsHlsPlaylist(finalUrl, type, m_sniffed)) {
        StartHls();
        return;
    }
    // A playlist may come as plain text (or without a type) under any name: its first bytes tell.
    const QByteArray bareType = type.split(';').first().trimmed().toLower();
    if (error == 0 && m_sniffed.isNull() && (bareType.isEmpty() || bareType == "text/plain") &&
        m_probeLength < (16 << 20)) {
        SniffPlaylist(finalUrl);
        return;
    }
    if (m_hls) m_hls->PartsPath.clear();  // an ordinary file now: the parts file is the table's again
    const QString title = TitleToFileName(Info.Title);
    if (!Info.FileName.isEmpty() && !AutoName) {
        // the name stays
    } else if (AutoName) {
        if ((Info.FileName.isEmpty() || Info.FileName == QLatin1String("video.flv")) && !title.isEmpty()) {
            Info.FileName = title + Info.Ext;
            FullPath = Info.SaveDir + Info.FileName;
        }
    }
    if (Info.FileName.isEmpty()) {
        // From the final address, keeping its extension; "video" when it names nothing.
        QString name = m_probe->Location();
        name = name.left(name.indexOf(QLatin1Char('?'))).section(QLatin1Char('/'), -1);
        name = SafeFileName(DecodeUrl(name).section(QLatin1Char('/'), -1));
        if (name.isEmpty() || QFileInfo(name).suffix().isEmpty())
            name = (name.isEmpty() ? QStringLiteral("video") : name) + Info.Ext;
        else
            Info.Ext = QLatin1Char('.') + QFileInfo(name).suffix();
        Info.FileName = name;
        FullPath = Info.SaveDir + name;
    }
    TakeName(Info.FileName);
    m_downloader->PartCount = AcceptsRanges ? 5 : 1;
    m_downloader->AcceptsRanges = AcceptsRanges;
    StartTransfer();
}

void TJob::TakeName(const QString& name) {
    // Whatever named it (the user, the server, the title, task.cfg), the name is cleaned and fits.
    const QString safe = SafeFileName(name);
    Info.FileName = safe.isEmpty() ? QStringLiteral("video") + Info.Ext : safe;
    FullPath = Info.SaveDir + Info.FileName;
}

TPartsIdentity TJob::CurrentIdentity() const {
    TPartsIdentity id = m_downloader->Identity();
    if (id.Length < 0 && id.ETag.isEmpty() && id.LastModified.isEmpty()) id = m_downloader->Expected;
    id.Url = Info.DownURL;
    id.Page = PageURL;
    return id;
}

bool TJob::BelongsHere(const TPartsIdentity& id, const QVector<TPartInfo>& rows) const {
    if (!id.Url.isEmpty()) return id.Url == Info.DownURL || (!id.Page.isEmpty() && id.Page == PageURL);
    // A table written before tables named their download: only its length can tell.
    qint64 end = -1;
    for (const TPartInfo& r : rows) end = qMax(end, r.EndOffset);
    return m_probeLength > 0 && end == m_probeLength;
}

void TJob::StartTransfer() {
    m_downloader->URL = Info.DownURL;
    m_downloader->ProxyInfo = ProxyInfo;
    m_downloader->OriginScope = m_originScope;
    if (!TakeWorkingFile()) return;
    m_downloader->SetFileStream(m_opened);
    m_opened = nullptr;
    EndGrowingFile(TGrowingFile::EState::Paused, StatusText(TJobStatus::UserAbort));
    m_growing = std::make_shared<TGrowingFile>(m_workPath);
    m_downloader->SetGrowingFile(m_growing);
    SetStatus(StatusText(TJobStatus::Started) + QLatin1Char(' ') +
                  QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat),
              TTaskState::Downloading);
    if (!m_downloader->Start()) {
        m_downloader->CloseFileStream();
        Fail(TFailureCode::StartError,
             StatusText(TJobStatus::StartFailed) + QStringLiteral("RangeError: ") + m_downloader->LastError);
        Finish();
        return;
    }
    Info.MarkTime = QDateTime::currentDateTime();
    Info.LastCount = 0;
    m_stallTimer.start();
    m_partsTimer.start();
}

bool TJob::LoadPartsConfig() {
    QVector<TPartInfo> rows;
    TPartsIdentity id;
    if (!ReadPartsFile(PartsFile(), &rows, &id) || !BelongsHere(id, rows)) return false;
    m_downloader->Parts = rows;
    m_downloader->Expected = id;
    return true;
}

void TJob::SavePartsConfig(const QVector<TPartInfo>& rows) {
    if (m_partsPath.isEmpty()) return;           // no working file of ours: nothing to describe
    if (m_hls && !m_hls->PartsPath.isEmpty()) {  // the segment states are the HLS downloader's to write
        m_hls->Identity = CurrentIdentity();
        m_hls->SaveState();
        return;
    }
    if (!WritePartsFile(m_partsPath, rows, CurrentIdentity()))
        Info.Log->append(QStringLiteral("Can not write ") + m_partsPath);
}

void TJob::SyncWorkingFile() {
    if (m_downloader->FileStream()) ::fdatasync(m_downloader->FileStream()->handle());
}

void TJob::SavePartsNow() {
    // The table may only promise what the disk holds: the data first, then the table.
    if (m_state != TTaskState::Downloading || !m_downloader->Running() || !m_downloader->FileStream()) return;
    const QVector<TPartInfo> rows = m_downloader->CurrentParts();
    if (rows.isEmpty()) return;
    SyncWorkingFile();
    SavePartsConfig(rows);
}

void TJob::Pause() {
    if (m_state == TTaskState::Paused) return;
    SetStatus(StatusText(TJobStatus::UserPause), TTaskState::Paused);
    m_stallTimer.stop();
    m_partsTimer.stop();
    CancelLookups();  // a pending lookup or probe would start the transfer; Start looks again
    if (m_downloader->Running()) m_downloader->Pause();
    m_downloader->CloseFileStream();
    if (m_hls) m_hls->Stop();
}

void TJob::Stop(bool report) {
    if (m_state == TTaskState::Stopped) return;
    m_stallTimer.stop();
    m_partsTimer.stop();
    CancelLookups();
    SyncWorkingFile();
    m_downloader->Abort();
    if (m_hls) m_hls->Stop();
    if (m_state != TTaskState::Failed && m_state != TTaskState::Deleted) SavePartsConfig(m_downloader->Parts);
    if (report) SetStatus(StatusText(TJobStatus::UserAbort), TTaskState::Stopped);
}

void TJob::Delete() {
    if (Deleted()) return;
    EndGrowingFile(TGrowingFile::EState::Failed, StatusText(TJobStatus::UserAbort));
    const bool active = Active();
    // From here on the task says nothing more; what is left is to end its transfer and remove its files.
    m_state = TTaskState::Deleted;
    m_failure = {};
    m_stallTimer.stop();
    if (active) Stop(false);
    // A running transfer reports its end, which finishes the deletion; otherwise it finishes now.
    if (!m_downloader->Running()) Finish();
}

void TJob::Finish() {
    if (m_state == TTaskState::Paused) return;
    // A deleted task ends once, whoever reports after its deletion (a listener that deletes a completed
    // task inside its status event, then the report that raised it).
    if (m_state == TTaskState::Deleted && m_deletionDone) return;
    m_stallTimer.stop();
    m_partsTimer.stop();
    if (m_probe && !m_probe->Busy()) {
        // A task that has ended keeps no connection or buffer.
        QObject::disconnect(m_probe, nullptr, this, nullptr);
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    if (m_state == TTaskState::Failed && !m_workPath.isEmpty() && QFileInfo(m_workPath).size() == 0) {
        // A failure before any byte was written leaves nothing behind: there is nothing to continue.
        QFile::remove(m_workPath);
        if (!m_partsPath.isEmpty()) QFile::remove(m_partsPath);
        m_workPath.clear();
        m_partsPath.clear();
    }
    if (m_state == TTaskState::Deleted) {
        CancelLookups();
        // Only files this task made or took over are removed, never another download's.
        if (!m_partsPath.isEmpty()) QFile::remove(m_partsPath);
        if (!m_keepWorkingFile && !m_workPath.isEmpty()) QFile::remove(m_workPath);
        m_partsPath.clear();
        m_workPath.clear();
        m_deletionDone = true;
        if (Info.Item) emit OnRemoveRow(this);
        Info.Item = nullptr;
    }
    emit OnDone(this, Info);
}

void TJob::DownloaderDisplay(const QString& msg) {
    if (m_destroying || Deleted()) return;
    Info.Log->append(msg);
    if (msg == QLatin1String("GetASyncRequestDone")) {
        Info.MarkTime = QDateTime::currentDateTime();
        Info.FileSize = m_downloader->ContentLength();
        emit OnSize(this, Info);
    }
}

void TJob::DownloaderShowStats() {
    if (m_destroying || Deleted()) return;
    Info.Elapsed = m_downloader->ElapsedTime();
    // The last statistics of a transfer that was paused or stopped come after the state changed: only a
    // running transfer has a speed.
    if (m_state == TTaskState::Downloading) m_speed.Add(m_clock.elapsed(), m_downloader->TotalCount());
    Info.Speed = m_state == TTaskState::Downloading ? m_speed.BytesPerMs() : 0.0;
    Info.Percent = m_downloader->PercentDone();
    emit OnProgress(this, Info);
}

QString TJob::FailureText(const QString& reason) const {
    QString problem = m_downloader->LastProblem();
    if (problem.isEmpty() || reason.contains(problem)) return reason;
    if (problem.contains(reason)) return problem;
    if (!reason.endsWith(QLatin1Char('.'))) return reason + QStringLiteral(": ") + problem;
    problem[0] = problem[0].toUpper();
    return reason + QLatin1Char(' ') + problem;
}

namespace {
TFailureCode FailureCodeOf(TTransferOutcome outcome) {
    switch (outcome) {
        case TTransferOutcome::Network:
            return TFailureCode::Network;
        case TTransferOutcome::HttpStatus:
            return TFailureCode::HttpStatus;
        case TTransferOutcome::Local:
            return TFailureCode::Local;
        case TTransferOutcome::Refused:
            return TFailureCode::PrivateAddress;
        default:
            return TFailureCode::None;
    }
}
}  // namespace

void TJob::DownloaderRequestDone(const TTransferResult& result) {
    m_downloader->CloseFileStream();
    m_partsTimer.stop();
    const bool completed = result.Outcome == TTransferOutcome::Completed;
    // Whatever ended the transfer, the table on disk says what the file holds, so nothing is lost.
    if (!completed && !Deleted()) SavePartsConfig(m_downloader->CurrentParts());
    // The end of a paused transfer after Start has begun a new lookup: nothing more to say.
    if (m_state == TTaskState::LookingUp) return;
    const TFailureCode failure = FailureCodeOf(result.Outcome);
    if (completed)
        SetStatus(QString(), TTaskState::Completed);
    else if (failure != TFailureCode::None && m_state != TTaskState::Paused && m_state != TTaskState::Failed)
        Fail(failure, FailureText(result.Reason));
    Finish();
}

void TJob::StallCheck() {
    if (!Active() || m_destroying || m_state == TTaskState::Paused) return;
    const qint64 count = ReceivedCount();
    if (count != Info.LastCount) {
        Info.LastCount = count;
        Info.MarkTime = QDateTime::currentDateTime();
        return;
    }
    if (Info.MarkTime.secsTo(QDateTime::currentDateTime()) <= TimeOut) return;
    m_stallTimer.stop();
    // The parts file is written while the state still says downloading, so Start continues from it.
    const bool running = m_downloader->Running();
    const QString why = FailureText(StatusText(TJobStatus::Overtime));
    Stop(false);
    Fail(TFailureCode::Stalled, why);
    if (!running) Finish();
}

qint64 TJob::ReceivedCount() const {
    return m_hls ? m_hls->TotalCount() : m_downloader->TotalCount();
}

void TJob::StartHls() {
    // The segments are joined into an MP4, whatever the playlist's own name says.
    Info.Ext = QStringLiteral(".mp4");
    const QString title = TitleToFileName(Info.Title);
    if (AutoName && !title.isEmpty() &&
        (Info.FileName.isEmpty() || Info.FileName == QLatin1String("video.flv")))
        Info.FileName = title + Info.Ext;
    if (Info.FileName.isEmpty()) {
        const QString path = QUrl(m_probe->Location().isEmpty() ? Info.DownURL : m_probe->Location()).path();
        Info.FileName = SafeFileName(QFileInfo(path).fileName());
    }
    Info.FileName = Mp4Name(Info.FileName);
    TakeName(Info.FileName);
    if (!m_hls) {
        m_hls = new THlsDownloader(this);
        connect(m_hls, &THlsDownloader::OnLog, this, [this](const QString& line) {
            if (!m_destroying && !Deleted()) Info.Log->append(line);
        });
        connect(m_hls, &THlsDownloader::OnProgress, this, [this] {
            if (m_destroying || Deleted()) return;
            Info.Elapsed = m_hls->ElapsedDays();
            m_speed.Add(m_clock.elapsed(), m_hls->TotalCount());
            Info.Speed = m_speed.BytesPerMs();
            Info.Percent = m_hls->PercentDone();
            emit OnProgress(this, Info);
        });
        connect(m_hls, &THlsDownloader::OnSizeKnown, this, [this](qint64 estimate) {
            if (m_destroying || Deleted()) return;
            Info.FileSize = estimate;
            emit OnSize(this, Info);
        });
        connect(m_hls, &THlsDownloader::OnDone, this, &TJob::HlsDone);
    }
    m_hls->PartsPath.clear();
    if (!TakeWorkingFile()) return;
    delete m_opened;  // the HLS downloader opens the working file itself
    m_opened = nullptr;
    m_hls->URL = Info.DownURL;
    m_hls->ProxyInfo = ProxyInfo;
    m_hls->OriginScope = m_originScope;
    m_hls->MaxHeight = SettingsStore::HlsMaxHeight(AppDir());
    m_hls->Identity = CurrentIdentity();
    m_hls->PartsPath = m_partsPath;
    SetStatus(StatusText(TJobStatus::Started) + QLatin1Char(' ') +
                  QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat),
              TTaskState::Downloading);
    if (!m_hls->Start(m_workPath)) {
        Fail(TFailureCode::Stream, StatusText(TJobStatus::StartFailed) + m_hls->LastError);
        Finish();
        return;
    }
    Info.MarkTime = QDateTime::currentDateTime();
    Info.LastCount = 0;
    m_stallTimer.start();
}

void TJob::HlsDone(bool ok) {
    m_stallTimer.stop();
    if (m_destroying || m_state != TTaskState::Downloading) return;
    if (ok) {
        Info.FileSize = QFileInfo(m_workPath).size();
        Info.Percent = 100;
        emit OnSize(this, Info);
        SetStatus(QString(), TTaskState::Completed);
    } else {
        Fail(TFailureCode::Stream, m_hls->LastError);
    }
    Finish();
}

void TJob::SniffPlaylist(const QString& url) {
    DropSniff();
    m_sniff = new THttpCli(this);
    ApplyProxy(*m_sniff, ProxyInfo);
    m_sniff->SetURL(url);
    m_sniff->SetOriginScope(m_originScope);
    m_sniff->SetRange(0, 15);
    m_sniff->SetMaxBodySize(64 * 1024);
    m_sniffed = QByteArray("");  // not null: asked once
    connect(m_sniff, &THttpCli::OnDocData, this, [this](const QByteArray& d) { m_sniffed += d; });
    connect(m_sniff, &THttpCli::OnRequestDone, this, [this](int) {
        DropSniff();
        ProbeDone(0);  // the probe's answer again, with the first bytes known
    });
    m_sniff->GetASync();
}

void TJob::DropSniff() {
    if (!m_sniff) return;
    QObject::disconnect(m_sniff, nullptr, this, nullptr);
    m_sniff->Abort();
    m_sniff->deleteLater();
    m_sniff = nullptr;
}
