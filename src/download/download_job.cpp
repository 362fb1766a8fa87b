#include "download_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTime>

#include <unistd.h>

#include "file_utils.h"
#include "get_down_url_thread.h"
#include "http_cli.h"
#include "ini_file.h"
#include "page_fetch.h"
#include "text_utils.h"

const QString TJob::DownPattern = QStringLiteral("\"fmt_url_map\": \"[^\"]+(http[^\"]+)\"");

TJob::TJob(const QString& pageURL, const TDownItemInfo& info, const QString&, const QString& pattern,
           QObject* parent)
    : QObject(parent), Pattern(pattern), PageURL(pageURL), Info(info) {
    m_downloader = new TMultipartHttpDownloader(this);
    connect(m_downloader, &TMultipartHttpDownloader::OnDisplay, this,
            [this](QObject*, const QString& m) { DownloaderDisplay(m); });
    connect(m_downloader, &TMultipartHttpDownloader::OnShowStats, this,
            [this](QObject*) { DownloaderShowStats(); });
    connect(m_downloader, &TMultipartHttpDownloader::OnRequestDone, this,
            [this](QObject*, int code, const QString& reason) { DownloaderRequestDone(code, reason); });
    m_stallTimer.setInterval(1000);
    connect(&m_stallTimer, &QTimer::timeout, this, &TJob::StallCheck);
    m_partsTimer.setInterval(PartsSaveIntervalMs);
    connect(&m_partsTimer, &QTimer::timeout, this, &TJob::SavePartsNow);
    NewProbe();
    if (Info.Item) Info.Item->Job = this;
    if (!Info.Log) Info.Log = std::make_shared<QStringList>();
}

TJob::~TJob() {
    m_destroying = true;
    if (m_active) Stop(false);
    CancelLookups();
    delete m_resolver;
    m_resolver = nullptr;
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

void TJob::SetStatus(const QString& text, int state) {
    if (m_destroying || m_deleted) return;
    m_state = state;
    m_active = state == 0 || state == 1 || state == 2;
    if (state == 6) MoveToFinalName();
    Info.Log->append(text);
    emit OnStatus(this, state, Info);
}

void TJob::MoveToFinalName() {
    const QString work = WorkingFile();
    if (!QFileInfo::exists(work)) return;
    // The download is never thrown away: when the name is taken meanwhile, the file gets a free one.
    if (QFileInfo::exists(FullPath)) MakeUniqueName(QString());
    if (!QFile::rename(work, FullPath)) {
        m_keepWorkingFile = true;
        Info.Log->append(
            QStringLiteral("Can not rename %1 to %2; the download stays in %1").arg(work, FullPath));
    }
}

void TJob::Start() {
    if (m_destroying || m_deleted) return;
    if (Info.DownURL.isEmpty() && !PageURL.isEmpty())
        Resolve();
    else if (!Info.DownURL.isEmpty())
        Query();
}

void TJob::Wait() {
    SetStatus(QStringLiteral("Has reached the maximum number of task."), 4);
}

void TJob::Resolve() {
    SetStatus(QStringLiteral("Get DownLoad URL..."), 0);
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
}

void TJob::Resolved(const QString& address) {
    if (m_resolver) {
        m_resolver->wait();
        m_resolver->deleteLater();
        m_resolver = nullptr;
    }
    if (!address.isEmpty()) {
        SetStatus(QStringLiteral("Got Download URL."), 1);
        Info.DownURL = address;
        Query();
    } else {
        SetStatus(QStringLiteral("Can not get download URL."), 5);
        Finish();
    }
}

void TJob::Query() {
    SetStatus(QStringLiteral("Query download URL."), 0);
    if (m_probe->Busy()) NewProbe();
    ApplyProxy(*m_probe, ProxyInfo);
    m_probe->SetURL(Info.DownURL);
    m_probe->SetRange(0, 1);
    Info.MarkTime = QDateTime::currentDateTime();
    Info.LastCount = m_downloader->TotalCount();
    m_stallTimer.start();
    m_probe->HeadASync();
}

QString TJob::SafeFileName(const QString& name) {
    QString s = name;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    s = s.mid(s.lastIndexOf(QLatin1Char('/')) + 1);
    QString out;
    for (const QChar c : s) {
        if (c.unicode() < 0x20 || c == QChar(0x7F) || QStringLiteral(":*?\"<>|").contains(c)) continue;
        out += c;
    }
    out = out.trimmed();
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String("..")) return {};
    return out;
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
    if (m_state != 0 || m_destroying || m_deleted) return;  // paused, stopped or deleted meanwhile
    AcceptsRanges = error == 0 && m_probe->ContentLength() == 2;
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
    if (FullPath.isEmpty()) FullPath = Info.SaveDir + Info.FileName;
    m_downloader->PartCount = AcceptsRanges ? 5 : 1;
    StartTransfer();
}

void TJob::MakeUniqueName(const QString& suffix) {
    if (!QFileInfo::exists(FullPath + suffix)) return;
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("(%1)").arg(n) + Info.FileName;
        if (!QFileInfo::exists(Info.SaveDir + candidate)) {
            Info.FileName = candidate;
            FullPath = Info.SaveDir + candidate;
            return;
        }
    }
}

void TJob::StartTransfer() {
    MakeUniqueName(QString());
    m_downloader->Parts.clear();
    QString work = WorkingFile();
    m_downloader->URL = Info.DownURL;
    m_downloader->ProxyInfo = ProxyInfo;
    QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Truncate;
    if (IsFileInUse(work)) {
        // Someone (another task of this program, say) writes that file: take another name.
        MakeUniqueName(QStringLiteral(".bkd"));
        work = WorkingFile();
    } else if (QFileInfo::exists(work) && AcceptsRanges) {
        LoadPartsConfig();
        mode = QIODevice::ReadWrite;
    }
    m_downloader->SetStateFileName(work + QStringLiteral(".Status"));
    auto* file = new QFile(work);
    if (!file->open(mode)) {
        LastError = file->errorString();
        delete file;
        SetStatus(StatusText(6) + QStringLiteral("FileError: ") + LastError, 5);
        Finish();
        return;
    }
    m_downloader->SetFileStream(file);
    SetStatus(StatusText(3) + QLatin1Char(' ') +
                  QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat),
              1);
    if (!m_downloader->Start()) {
        m_downloader->CloseFileStream();
        SetStatus(StatusText(6) + QStringLiteral("RangeError: ") + m_downloader->LastError, 5);
        return;
    }
    Info.MarkTime = QDateTime::currentDateTime();
    Info.LastCount = 0;
    m_stallTimer.start();
    if (AcceptsRanges) m_partsTimer.start();
}

void TJob::LoadPartsConfig() {
    if (!QFileInfo::exists(PartsFile())) return;
    const IniFile ini(PartsFile());
    const int rows = int(ini.sections().size());
    for (int i = 0; i < rows; ++i) {
        const QString s = QStringLiteral("Job%1").arg(i);
        TPartInfo row;
        row.Index = i;
        row.DataCount = ini.readInt64(s, QStringLiteral("RecSize"), 0);
        row.StartOffset = ini.readInt64(s, QStringLiteral("BeginSize"), 0);
        row.EndOffset = ini.readInt64(s, QStringLiteral("EndSize"), 0);
        m_downloader->Parts.append(row);
    }
}

void TJob::SavePartsConfig(const QVector<TPartInfo>& rows) {
    if (rows.isEmpty() || FullPath.isEmpty()) return;
    IniFile ini(PartsFile());
    for (const TPartInfo& row : rows) {
        const QString s = QStringLiteral("Job%1").arg(row.Index);
        ini.writeInteger(s, QStringLiteral("Index"), row.Index);
        ini.writeInteger(s, QStringLiteral("RecSize"), row.DataCount);
        ini.writeInteger(s, QStringLiteral("BeginSize"), row.StartOffset);
        ini.writeInteger(s, QStringLiteral("EndSize"), row.EndOffset);
    }
    ini.save();
}

void TJob::SavePartsNow() {
    // The table may only promise what the disk holds: the data first, then the table.
    if (m_state != 1 || !m_downloader->Running() || !m_downloader->FileStream()) return;
    const QVector<TPartInfo> rows = m_downloader->CurrentParts();
    if (rows.isEmpty()) return;
    ::fdatasync(m_downloader->FileStream()->handle());
    SavePartsConfig(rows);
}

void TJob::Pause() {
    if (m_state == 2) return;
    SetStatus(StatusText(7), 2);
    m_stallTimer.stop();
    m_partsTimer.stop();
    CancelLookups();  // a pending lookup or probe would start the transfer; Start looks again
    if (m_downloader->Running()) m_downloader->Pause();
    m_downloader->CloseFileStream();
}

void TJob::Stop(bool report) {
    if (m_state == 3) return;
    m_stallTimer.stop();
    m_partsTimer.stop();
    CancelLookups();
    m_downloader->Abort();
    if (m_state != 5 && m_state != 7) SavePartsConfig(m_downloader->Parts);
    if (report) SetStatus(StatusText(0), 3);
}

void TJob::Delete() {
    m_deleted = true;
    m_stallTimer.stop();
    if (m_active && m_downloader->Running()) {
        Stop(false);  // the downloader's report finishes the deletion
        return;
    }
    if (m_active) Stop(false);
    Finish();  // nothing is under way that would report: finish now
}

void TJob::Finish() {
    if (m_state == 7) return;
    if (m_state == 2 && !m_deleted) return;
    m_stallTimer.stop();
    m_partsTimer.stop();
    if (LastCode == 200 || LastCode == 0 || m_deleted) {
        m_active = false;
        if (m_deleted) {
            m_state = 7;
            CancelLookups();
            QFile::remove(PartsFile());
            if (!m_keepWorkingFile && !FullPath.isEmpty()) QFile::remove(WorkingFile());
            if (Info.Item) emit OnRemoveRow(this);
            Info.Item = nullptr;
        }
        emit OnDone(this, Info);
    } else {
        SetStatus(LastError, 5);
    }
}

void TJob::DownloaderDisplay(const QString& msg) {
    if (m_destroying || m_deleted) return;
    Info.Log->append(msg);
    if (msg == QLatin1String("GetASyncRequestDone")) {
        Info.MarkTime = QDateTime::currentDateTime();
        Info.FileSize = m_downloader->ContentLength();
        emit OnSize(this, Info);
    }
}

void TJob::DownloaderShowStats() {
    if (m_destroying || m_deleted) return;
    Info.Elapsed = m_downloader->ElapsedTime();
    Info.Speed = m_downloader->CurSpeed();
    Info.Percent = m_downloader->PercentDone();
    emit OnProgress(this, Info);
}

void TJob::DownloaderRequestDone(int code, const QString& reason) {
    m_downloader->CloseFileStream();
    m_partsTimer.stop();
    if (code == 204 && AcceptsRanges) SavePartsConfig(m_downloader->CurrentParts());
    // The end of a paused transfer after Start has begun a new lookup: nothing more to say.
    if (m_state == 0) return;
    LastCode = code;
    if (code == 200)
        SetStatus(QString(), 6);
    else if (m_state != 2)
        SetStatus(QString(), 5);
    Finish();
}

void TJob::StallCheck() {
    if (!m_active || m_destroying || m_deleted || m_state == 2) return;
    const qint64 count = m_downloader->TotalCount();
    if (count != Info.LastCount) {
        Info.LastCount = count;
        Info.MarkTime = QDateTime::currentDateTime();
        return;
    }
    if (Info.MarkTime.secsTo(QDateTime::currentDateTime()) <= TimeOut) return;
    m_stallTimer.stop();
    // The parts file is written while the state still says downloading, so Start continues from it.
    const bool running = m_downloader->Running();
    Stop(false);
    SetStatus(StatusText(1), 5);
    if (!running) Finish();
}
