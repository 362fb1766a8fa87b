#include "download/download_list.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "base/file_utils.h"
#include "base/ini_file.h"
#include "base/page_address.h"
#include "download/download_job.h"
#include "download/embedded_video.h"
#include "shell/language.h"

TDownloadList::TDownloadList(const TConfigInfo* config, const QStringList& jobStatusTexts, QObject* parent)
    : QObject(parent), m_config(config), m_statusTexts(jobStatusTexts) {}

TDownloadList::~TDownloadList() {
    DestroyAll();
}

namespace {
// Two decimals with the user's decimal separator and no group separator: the column formats have none.
QString fixed2(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 2);
}
}  // namespace

QString TDownloadList::SizeText(qint64 bytes) {
    return FormatMegabytes(bytes);
}
QString TDownloadList::PercentText(double percent) {
    return fixed2(percent) + QLatin1Char('%');
}
QString TDownloadList::SpeedText(double bytesPerMs) {
    return fixed2(bytesPerMs) + QStringLiteral(" KB/Sec");
}
QString TDownloadList::ElapsedText(double days) {
    const qint64 secs = qint64(days * 86400.0 + 0.0005);
    return QStringLiteral("%1:%2:%3")
        .arg((secs / 3600) % 24, 2, 10, QLatin1Char('0'))
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

int TDownloadList::StateIcon(TTaskState state) {
    switch (state) {
        case TTaskState::LookingUp:
        case TTaskState::Downloading:
        case TTaskState::Paused:
        case TTaskState::Waiting:
            return int(state);
        case TTaskState::Stopped:
        case TTaskState::Failed:
            return 3;
        default:
            return -1;
    }
}

bool TDownloadList::AddTaskFromSearch(const QString& title, const QString& playUrl) {
    if (playUrl.isEmpty()) return false;
    TDownItemInfo info;
    info.Title = title;
    info.SaveDir = IncludeBackslash(m_config->SaveDir);
    info.Ext = QStringLiteral(".flv");
    TDownRow row;
    row.Cells = {QStringLiteral("Unknow"), title,
                 QStringLiteral("0"),      QStringLiteral("0"),
                 QStringLiteral("0"),      QStringLiteral("0"),
                 m_config->SaveDir};
    row.ImageIndex = 4;
    AddTask(playUrl, info, row);
    return true;
}

TJob* TDownloadList::AddTaskFromDialog(const QString& url, const QString& name, const QString& folder) {
    // Only http and https addresses are fetched: nothing else reaches the network layer.
    if (url.isEmpty() || !IsWebAddress(url)) return nullptr;
    const QString dir = IncludeBackslash(folder);
    TDownItemInfo info;
    info.Log->append(LangText(QStringLiteral("Message"), QStringLiteral("StartGetDown"),
                              QStringLiteral("Getting download URL...")));
    info.SaveDir = dir;
    const QString automatic =
        LangText(QStringLiteral("Message"), QStringLiteral("AutoName"), QStringLiteral("<Automatic>"));
    if (!name.isEmpty() && name != automatic) {
        info.FileName = name;
        if (QFileInfo(name).suffix().toLower() != QLatin1String("flv"))
            info.FileName += QStringLiteral(".flv");
    }
    info.Ext = QStringLiteral(".flv");
    // A media file's address is downloaded as it is; any other address is looked up first: a watch page
    // of the site profile, a page with a video in it, or an answer that turns out to be media.
    if (IsMediaAddress(url)) info.DownURL = url;
    TDownRow row;
    row.StateIcon = 0;
    row.ImageIndex = 4;
    row.Cells = {QStringLiteral("Unknow"),
                 QString(),
                 LangText(QStringLiteral("Message"), QStringLiteral("UnKnow"), QStringLiteral("UnKnow")),
                 QStringLiteral("0"),
                 QStringLiteral("0"),
                 QStringLiteral("0:00"),
                 dir};
    return AddTask(url, info, row, info.FileName.isEmpty() ? QString() : dir + info.FileName);
}

TJob* TDownloadList::AddTask(const QString& pageURL, const TDownItemInfo& info, const TDownRow& rowTemplate,
                             const QString& fullPath) {
    auto row = std::make_unique<TDownRow>(rowTemplate);
    TDownRow* r = row.get();
    m_rows.push_back(std::move(row));
    TDownItemInfo record = info;
    record.Item = r;
    ItemInfo.append(record);
    auto* job = new TJob(pageURL, record, record.SaveDir, TJob::DownPattern, this);
    job->FullPath = fullPath;
    r->Job = job;
    Jobs.append(job);
    job->SetStatusTexts(m_statusTexts);
    job->ProxyInfo = m_config->Proxy;
    job->AutoName = m_config->AutoName;
    job->TimeOut = m_config->TimeOut;
    connect(job, &TJob::OnStatus, this,
            [this](TJob* j, TTaskState state, const TDownItemInfo&) { JobStatus(j, state); });
    connect(job, &TJob::OnSize, this, [this](TJob* j, const TDownItemInfo&) { JobSize(j); });
    connect(job, &TJob::OnProgress, this, [this](TJob* j, const TDownItemInfo&) { JobProgress(j); });
    connect(job, &TJob::OnRemoveRow, this, &TDownloadList::RemoveRow);
    emit RowAdded(r);
    // The new task counts: it is in state 0 until it starts or waits.
    if (m_config->MaxTask < RunningCount())
        job->Wait();
    else
        job->Start();
    return job;
}

int TDownloadList::RunningCount() const {
    int n = 0;
    for (const TJob* j : Jobs)
        if (j->State() == TTaskState::LookingUp || j->State() == TTaskState::Downloading) ++n;
    return n;
}

void TDownloadList::Refill() {
    int count = RunningCount();
    for (TJob* j : Jobs) {
        if (count >= 5) break;
        if (j->State() == TTaskState::Waiting) {
            j->Start();
            ++count;
        }
    }
}

void TDownloadList::JobStatus(TJob* job, TTaskState state) {
    TDownRow* row = job->Info.Item;
    if (row) {
        row->StateIcon = StateIcon(state);
        row->Status.clear();
        if (state == TTaskState::Failed) {
            // A failed row says why where the user looks: in its Speed cell and its tip.
            row->Status = job->LastError;
            for (auto it = job->Info.Log->crbegin(); row->Status.isEmpty() && it != job->Info.Log->crend();
                 ++it)
                row->Status = it->trimmed();
            row->Cells[TDownRow::colSpeed] = row->Status;
            if (!job->Info.FileName.isEmpty()) row->Cells[TDownRow::colFile] = job->Info.FileName;
        }
        emit RowChanged(row);
    }
    if (state == TTaskState::Completed) {
        emit TaskCompleted(job->FullPath, job->Info.Title, job->Info.FileSize, job->Info.SaveDir);
        job->Delete();
        Refill();
    } else if (state == TTaskState::Stopped || state == TTaskState::Failed) {
        Refill();
    }
}

void TDownloadList::JobSize(TJob* job) {
    TDownRow* row = job->Info.Item;
    if (!row) return;
    row->Cells[TDownRow::colFile] = job->Info.FileName;
    row->Cells[TDownRow::colSize] = SizeText(job->Info.FileSize);
    row->Cells[TDownRow::colElapsed] = QStringLiteral("00:00");
    row->ImageIndex = 1;
    emit RowChanged(row);
}

void TDownloadList::JobProgress(TJob* job) {
    TDownRow* row = job->Info.Item;
    if (!row) return;
    row->Cells[TDownRow::colProgress] = PercentText(job->Info.Percent);
    row->Cells[TDownRow::colSpeed] = SpeedText(job->Info.Speed);
    row->Cells[TDownRow::colElapsed] = ElapsedText(job->Info.Elapsed);
    row->Percent = job->Info.Percent;
    emit RowChanged(row);
}

void TDownloadList::RemoveRow(TJob* job) {
    TDownRow* row = job->Info.Item;
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        if (it->get() != row) continue;
        emit RowRemoved(row);
        m_rows.erase(it);
        return;
    }
}

void TDownloadList::StartTask(TDownRow* row) {
    if (row && row->Job &&
        (row->Job->State() == TTaskState::Paused || row->Job->State() == TTaskState::Failed))
        row->Job->Start();
}

void TDownloadList::StartAll(const QList<TDownRow*>& rowsInOrder) {
    for (TDownRow* row : rowsInOrder) {
        if (!row->Job) continue;
        const TTaskState s = row->Job->State();
        if (s != TTaskState::Paused && s != TTaskState::Failed) break;
        row->Job->Start();
    }
}

void TDownloadList::StopTask(TDownRow* row) {
    if (row && row->Job && row->Job->State() == TTaskState::Downloading) row->Job->Pause();
}

void TDownloadList::StopAll() {
    for (auto& row : m_rows)
        if (row->Job && row->Job->State() == TTaskState::Downloading) row->Job->Pause();
}

void TDownloadList::DeleteTask(TDownRow* row) {
    if (!row || !row->Job) return;
    row->Job->Delete();
    Refill();
}

void TDownloadList::DeleteAll(const QList<TDownRow*>& rowsInOrder) {
    for (int i = int(rowsInOrder.size()) - 1; i >= 0; --i)
        if (rowsInOrder[i]->Job) rowsInOrder[i]->Job->Delete();
}

void TDownloadList::StopAllActive() {
    for (TJob* j : Jobs)
        if (j->Active()) j->Stop(false);
}

bool TDownloadList::SaveTaskFile(const QString& path) const {
    // Nothing unfinished to lose: no file at all. Otherwise the new file replaces the old one only once
    // it is complete (IniFile saves through a scratch file and a rename), so a crash or a full disk while
    // saving leaves the tasks of the last save.
    if (m_rows.empty()) return !QFileInfo::exists(path) || QFile::remove(path);
    IniFile ini;
    for (const TJob* j : Jobs) {
        if (j->Deleted() || j->State() == TTaskState::Completed || j->Info.FileName.trimmed().isEmpty() ||
            j->Info.DownURL.isEmpty())
            continue;
        const QString s = j->Info.FileName;
        ini.writeString(s, QStringLiteral("SaveDir"), j->Info.SaveDir);
        ini.writeString(s, QStringLiteral("Title"), j->Info.Title);
        ini.writeString(s, QStringLiteral("Download"), j->Info.DownURL);
        ini.writeString(s, QStringLiteral("Size"),
                        j->Info.Item ? j->Info.Item->Cells[TDownRow::colSize] : QStringLiteral("0"));
    }
    return ini.saveAs(path);
}

void TDownloadList::RestoreTaskFile(const QString& path) {
    if (!QFileInfo::exists(path)) return;
    const IniFile ini(path);
    for (const QString& section : ini.sections()) {
        // The file can be edited by hand: a section name is made a plain name inside the save folder.
        const QString name = CleanFileName(section);
        if (name.isEmpty()) continue;
        const QString dir =
            IncludeBackslash(ini.readString(section, QStringLiteral("SaveDir"), m_config->SaveDir));
        TDownItemInfo info;
        info.FileName = name;
        info.Title = ini.readString(section, QStringLiteral("Title"));
        info.SaveDir = dir;
        info.DownURL = ini.readString(section, QStringLiteral("Download"));
        info.FileSize = 0;
        const QString suffix = QFileInfo(name).suffix();
        info.Ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
        TDownRow row;
        row.StateIcon = 4;
        row.Cells = {name,
                     info.Title,
                     ini.readString(section, QStringLiteral("Size"), QStringLiteral("0")),
                     QStringLiteral("0"),
                     QStringLiteral("0"),
                     QStringLiteral("0:00"),
                     dir};
        AddTask(QString(), info, row, dir + name);
    }
}

void TDownloadList::DestroyAll() {
    for (auto& row : m_rows) row->Job = nullptr;
    for (TJob* j : Jobs) delete j;
    Jobs.clear();
}
