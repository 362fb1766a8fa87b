/*
 * TDownloadList is a table model with one row (TDownRow) per download task and the TJob that runs
 * it. Tasks come from a search result, the add dialog or the saved task file, and all pass through
 * AddTasks. AddTasks inserts their rows, builds each job in MakeJob, and starts as many as MaxTask
 * allows; the rest wait. The jobs' status, size and progress signals rewrite the row cells and
 * notify views. A task that completes, stops or fails frees a slot, and Refill hands it to waiting
 * jobs in list order. m_byJob maps a job to its row, each row's Pos is its position, and
 * SaveTaskFile and RestoreTaskFile carry unfinished tasks across runs.
 */
#include "download/download_list.h"

#include <algorithm>
#include <functional>
#include <utility>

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
    : QAbstractTableModel(parent), m_config(config), m_statusTexts(jobStatusTexts) {}

// Every job is deleted here without being stopped, after the rows drop their job pointers.
TDownloadList::~TDownloadList() {
    DestroyAll();
}

namespace {
// Two decimals with the user's decimal separator and no group separator: the column formats have none.
QString fixed2(double value) {
    // For 1234.5 this gives "1234.50" in an English locale, never "1,234.50".
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 2);
}
}  // namespace

QString TDownloadList::SizeText(qint64 bytes) {
    return FormatMegabytes(bytes);
}
// 42.5 gives "42.50%".
QString TDownloadList::PercentText(double percent) {
    return fixed2(percent) + QLatin1Char('%');
}
// The value is bytes per millisecond, which is about a thousand bytes per second, so it is
// labelled KB/Sec; 12.3 gives "12.30 KB/Sec".
QString TDownloadList::SpeedText(double bytesPerMs) {
    return fixed2(bytesPerMs) + QStringLiteral(" KB/Sec");
}
QString TDownloadList::ElapsedText(double days) {
    // The fraction of a day becomes whole seconds. The small addition keeps a product such as
    // 0.99999 from truncating to one second less. Hours wrap at 24: 0.5 days gives "12:00:00", and
    // so does 1.5 days.
    const qint64 secs = qint64(days * 86400.0 + 0.0005);
    return QStringLiteral("%1:%2:%3")
        .arg((secs / 3600) % 24, 2, 10, QLatin1Char('0'))
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

// The first four states use their own numeric value as the icon index, and Stopped and Failed
// share icon 3. Every other state (completed, deleted) gives -1.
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

// The task is refused only when the play address is empty. The File cell says "Unknow" until the
// job reports a name, and the extension starts as .flv.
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
    // An empty name or the language's "<Automatic>" leaves FileName empty for the job to choose.
    // Any other name gets ".flv" unless its suffix is already flv in any case: "clip" becomes
    // "clip.flv", while "clip.FLV" stays as it is.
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
    // A full path is only passed when the user named the file.
    return AddTask(url, info, row, info.FileName.isEmpty() ? QString() : dir + info.FileName);
}

// A single task goes through the batch path, so the running limit is applied the same way.
TJob* TDownloadList::AddTask(const QString& pageURL, const TDownItemInfo& info, const TDownRow& rowTemplate,
                             const QString& fullPath) {
    std::vector<TNewTask> one(1);
    one[0] = {pageURL, info, rowTemplate, fullPath, {}};
    return AddTasks(one).value(0);
}

// All rows are inserted in one insert block, and the jobs are only started after endInsertRows, so
// views already hold the rows when status signals arrive. With MaxTask 3 and one task running, a
// batch of four starts two and leaves two waiting. Restored failed tasks neither start nor wait.
QVector<TJob*> TDownloadList::AddTasks(std::vector<TNewTask>& tasks) {
    QVector<TJob*> made;
    if (tasks.empty()) return made;
    made.reserve(int(tasks.size()));
    // The new tasks count once they start: the limit holds within the batch too.
    int running = RunningCount();
    const int first = RowCount();
    beginInsertRows({}, first, first + int(tasks.size()) - 1);
    m_rows.reserve(m_rows.size() + tasks.size());
    for (TNewTask& t : tasks) {
        auto row = std::make_unique<TDownRow>(t.Row);
        // Before the push, the row count is the index the new row gets.
        row->Pos = RowCount();
        TDownRow* r = row.get();
        m_rows.push_back(std::move(row));
        made.append(MakeJob(t, r));
    }
    endInsertRows();
    for (size_t i = 0; i < tasks.size(); ++i) {
        TJob* job = made[int(i)];
        if (tasks[i].Failure.Failed()) continue;  // shown with its reason until the user starts it
        if (running < m_config->MaxTask) {
            ++running;
            job->Start();
        } else {
            job->Wait();
        }
    }
    return made;
}

// The job gets a copy of the task's info whose Item points at its row; the list is the job's
// parent. A restored failure shows its reason in the Speed cell and in the tip, as JobStatus does
// for a live failure.
TJob* TDownloadList::MakeJob(TNewTask& task, TDownRow* r) {
    TDownItemInfo record = task.Info;
    record.Item = r;
    auto* job = new TJob(task.PageURL, record, TJob::DownPattern, this);
    job->FullPath = task.FullPath;
    r->Job = job;
    m_byJob.insert(job, r);
    Jobs.append(job);
    job->SetStatusTexts(m_statusTexts);
    job->ProxyInfo = m_config->Proxy;
    job->AutoName = m_config->AutoName;
    job->TimeOut = m_config->TimeOut;
    if (task.Failure.Failed()) {
        job->RestoreFailed(task.Failure);
        r->StateIcon = StateIcon(TTaskState::Failed);
        r->Status = task.Failure.Text;
        r->Cells[TDownRow::colSpeed] = r->Status;
    }
    connect(job, &TJob::OnStatus, this,
            [this](TJob* j, TTaskState state, const TDownItemInfo&) { JobStatus(j, state); });
    connect(job, &TJob::OnSize, this, [this](TJob* j, const TDownItemInfo&) { JobSize(j); });
    connect(job, &TJob::OnProgress, this, [this](TJob* j, const TDownItemInfo&) { JobProgress(j); });
    connect(job, &TJob::OnRemoveRow, this, &TDownloadList::RemoveRow);
    return job;
}

// Only tasks looking up or downloading hold a slot; paused, waiting, stopped and failed tasks do
// not.
int TDownloadList::RunningCount() const {
    int n = 0;
    for (const TJob* j : Jobs)
        if (j->State() == TTaskState::LookingUp || j->State() == TTaskState::Downloading) ++n;
    return n;
}

// Unlike RunningCount, this also counts waiting tasks, and it walks the rows, skipping any row
// without a job.
int TDownloadList::RunningOrWaitingCount() const {
    int n = 0;
    for (const auto& row : m_rows) {
        if (!row->Job) continue;
        const TTaskState s = row->Job->State();
        if (s == TTaskState::LookingUp || s == TTaskState::Downloading || s == TTaskState::Waiting) ++n;
    }
    return n;
}

void TDownloadList::StartOrWait(TJob* job) {
    // The task itself may count already (a failed lookup is not running; a paused one neither).
    if (RunningCount() < m_config->MaxTask)
        job->Start();
    else
        job->Wait();
}

// Jobs is in the order the tasks were added, so the oldest waiting tasks start first, until the
// running count reaches MaxTask.
void TDownloadList::Refill() {
    int count = RunningCount();
    for (TJob* j : Jobs) {
        if (count >= m_config->MaxTask) break;
        if (j->State() == TTaskState::Waiting) {
            j->Start();
            ++count;
        }
    }
}

// The whole row is reported changed, not only the cell that moved.
void TDownloadList::Changed(TDownRow* row) {
    emit dataChanged(index(row->Pos, 0), index(row->Pos, TDownRow::colCount - 1));
    emit RowChanged(row);
}

// A new state clears the tip text. showedReason is true while the Speed cell still shows the last
// failure reason, and the reason is cleared from it below.
void TDownloadList::JobStatus(TJob* job, TTaskState state) {
    TDownRow* row = RowOf(job);
    if (row) {
        row->StateIcon = StateIcon(state);
        const bool showedReason = !row->Status.isEmpty() && row->Cells[TDownRow::colSpeed] == row->Status;
        row->Status.clear();
        if (state == TTaskState::Failed) {
            // A failed row says why where the user looks: in its Speed cell and its tip.
            row->Status = job->Failure().Text;
            for (auto it = job->Info.Log->crbegin(); row->Status.isEmpty() && it != job->Info.Log->crend();
                 ++it)
                row->Status = it->trimmed();
            row->Cells[TDownRow::colSpeed] = row->Status;
            if (!job->Info.FileName.isEmpty()) row->Cells[TDownRow::colFile] = job->Info.FileName;
        } else if (showedReason || (state != TTaskState::Downloading &&
                                    row->Cells[TDownRow::colSpeed].endsWith(QLatin1String("/Sec")))) {
            // Nothing arrives (any more): neither an old reason nor the last speed may stay.
            row->Cells[TDownRow::colSpeed] = SpeedText(0);
        }
        Changed(row);
    }
    // TaskCompleted goes out before Delete, while the job still holds its path and details. A
    // completed, stopped or failed task frees a slot, which Refill passes on.
    if (state == TTaskState::Completed) {
        emit TaskCompleted(job->FullPath, job->Info.Title, job->Info.FileSize, job->Info.SaveDir);
        job->Delete();
        Refill();
    } else if (state == TTaskState::Stopped || state == TTaskState::Failed) {
        Refill();
    }
}

// Once the size is known, the row shows the name the job chose and restarts its elapsed time.
void TDownloadList::JobSize(TJob* job) {
    TDownRow* row = RowOf(job);
    if (!row) return;
    row->Cells[TDownRow::colFile] = job->Info.FileName;
    row->Cells[TDownRow::colSize] = SizeText(job->Info.FileSize);
    row->Cells[TDownRow::colElapsed] = QStringLiteral("00:00");
    row->ImageIndex = 1;
    Changed(row);
}

void TDownloadList::JobProgress(TJob* job) {
    TDownRow* row = RowOf(job);
    if (!row) return;
    row->Cells[TDownRow::colProgress] = PercentText(job->Info.Percent);
    row->Cells[TDownRow::colSpeed] = SpeedText(job->Info.Speed);
    row->Cells[TDownRow::colElapsed] = ElapsedText(job->Info.Elapsed);
    row->Percent = job->Info.Percent;
    Changed(row);
}

// take() drops the mapping, so a second call for the same job does nothing. The row stays alive in
// m_rows until RemoveRows erases it.
void TDownloadList::RemoveRow(TJob* job) {
    TDownRow* row = m_byJob.take(job);
    if (!row) return;
    emit RowRemoved(row);
    if (m_deferRemovals) {
        m_leaving.append(row->Pos);  // removed with the others once the command is through
        return;
    }
    RemoveRows({row->Pos});
}

// For positions {2,3,4,7}, the descending sort gives 7,4,3,2. Row 7 is removed first, then rows 2
// to 4 in one block, and renumbering starts at row 2. Removing from the highest position down
// keeps the lower positions still to be removed valid.
void TDownloadList::RemoveRows(QVector<int> positions) {
    if (positions.isEmpty()) return;
    // From the last row up, one removal per run of neighbouring rows; then the rows after them are
    // renumbered once.
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    for (int i = 0; i < positions.size();) {
        int j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] - 1) ++j;
        const int first = positions[j], last = positions[i];
        beginRemoveRows({}, first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        i = j + 1;
    }
    // After the descending sort, last() is the smallest position removed; rows above it kept their
    // Pos.
    for (size_t i = size_t(positions.last()); i < m_rows.size(); ++i) m_rows[i]->Pos = int(i);
}

// A job that has no row gives an invalid index.
QModelIndex TDownloadList::IndexOf(const TJob* job, int column) const {
    const TDownRow* row = RowOf(job);
    return row ? index(row->Pos, column) : QModelIndex();
}

// The model is a flat table: a valid parent has no children.
int TDownloadList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int TDownloadList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : TDownRow::colCount;
}

// A position or column outside the table gives an empty value for every role.
QVariant TDownloadList::data(const QModelIndex& index, int role) const {
    const TDownRow* row = RowAt(index.row());
    if (!row || index.column() < 0 || index.column() >= TDownRow::colCount) return {};
    switch (role) {
        case Qt::DisplayRole:
            return row->Cells.value(index.column());
        case Qt::ToolTipRole:
            return row->Status.isEmpty() ? QVariant() : QVariant(row->Status);
        case StateIconRole:
            return index.column() == 0 ? QVariant(row->StateIcon) : QVariant();
        // The progress value is only given while the cell holds a percentage, so a row still
        // showing "0" gets no progress bar.
        case PercentRole:
            return index.column() == TDownRow::colProgress &&
                           row->Cells[TDownRow::colProgress].endsWith(QLatin1Char('%'))
                       ? QVariant(row->Percent)
                       : QVariant();
        // The row pointer goes out as void*, for views that work with TDownRow directly.
        case RowRole:
            return QVariant::fromValue<void*>(const_cast<TDownRow*>(row));
        default:
            return {};
    }
}

QVariant TDownloadList::headerData(int section, Qt::Orientation orientation, int role) const {
    // Captions are indexed by column and must stay in the order of the TDownRow column numbers.
    static const char* const captions[] = {"File",  "Title",        "Size",     "Progress",
                                           "Speed", "Elapsed time", "Save Path"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= TDownRow::colCount)
        return {};
    return QLatin1String(captions[section]);
}

// Only a paused or failed task is started again; it starts or waits depending on the free slots.
void TDownloadList::StartTask(TDownRow* row) {
    if (row && row->Job &&
        (row->Job->State() == TTaskState::Paused || row->Job->State() == TTaskState::Failed))
        StartOrWait(row->Job);
}

// The walk ends at the first task in the given order that is neither paused nor failed; rows
// without a job are skipped.
void TDownloadList::StartAll(const QList<TDownRow*>& rowsInOrder) {
    for (TDownRow* row : rowsInOrder) {
        if (!row->Job) continue;
        const TTaskState s = row->Job->State();
        if (s != TTaskState::Paused && s != TTaskState::Failed) break;
        StartOrWait(row->Job);
    }
}

// Only a task that is downloading is paused; a task still looking up goes on.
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
    // The deleted task may have held a slot, so waiting tasks are given the chance to start.
    Refill();
}

// Tasks are deleted from the last row up while removals are deferred. Each RemoveRow only records
// its Pos, and these stay correct because nothing is renumbered until the single RemoveRows call
// at the end.
void TDownloadList::DeleteAll(const QList<TDownRow*>& rowsInOrder) {
    m_deferRemovals = true;
    for (int i = int(rowsInOrder.size()) - 1; i >= 0; --i)
        if (rowsInOrder[i]->Job) rowsInOrder[i]->Job->Delete();
    m_deferRemovals = false;
    RemoveRows(std::exchange(m_leaving, {}));
}

// Paused tasks count as active here, so they are stopped too, without a report.
void TDownloadList::StopAllActive() {
    for (TJob* j : Jobs)
        if (j->Active()) j->Stop(false);
}

namespace {
const QString kFailedKey = QStringLiteral("Failed");
const QString kReasonKey = QStringLiteral("Reason");
const QString kPageKey = QStringLiteral("Page");
}  // namespace

// Deleted and completed tasks are left out of the file, as are tasks without a file name or
// without a download address. If rows exist but all of them are left out, an empty file is
// written.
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
        const TDownRow* row = RowOf(j);
        ini.writeString(s, QStringLiteral("SaveDir"), j->Info.SaveDir);
        ini.writeString(s, QStringLiteral("Title"), j->Info.Title);
        ini.writeString(s, QStringLiteral("Download"), j->Info.DownURL);
        // The size is kept as the row's formatted text, not as a byte count.
        ini.writeString(s, QStringLiteral("Size"), row ? row->Cells[TDownRow::colSize] : QStringLiteral("0"));
        // A failed task comes back failed, with its reason, for the user to start again or delete.
        if (j->State() == TTaskState::Failed) {
            // The failure code is stored as a number, and RestoreTaskFile reads any positive
            // number back as a failure.
            ini.writeInteger(s, kFailedKey, int(j->Failure().Code));
            ini.writeString(s, kReasonKey, j->Failure().Text);
            if (!j->PageURL.isEmpty()) ini.writeString(s, kPageKey, j->PageURL);
        }
    }
    return ini.saveAs(path);
}

// A missing file adds no tasks and returns an empty damage report. All restored tasks go through
// one AddTasks call, so MaxTask also holds across them.
TDamagedFile TDownloadList::RestoreTaskFile(const QString& path) {
    TDamagedFile damage;
    if (!QFileInfo::exists(path)) return damage;
    const IniFile ini = LoadOwnIniFile(path, &damage);
    std::vector<TNewTask> tasks;
    for (const QString& section : ini.sections()) {
        // The file can be edited by hand: a section name is made a plain name inside the save folder.
        const QString name = CleanFileName(section);
        if (name.isEmpty()) continue;
        const QString dir =
            IncludeBackslash(ini.readString(section, QStringLiteral("SaveDir"), m_config->SaveDir));
        TNewTask t;
        t.Info.FileName = name;
        t.Info.Title = ini.readString(section, QStringLiteral("Title"));
        t.Info.SaveDir = dir;
        t.Info.DownURL = ini.readString(section, QStringLiteral("Download"));
        t.Info.FileSize = 0;
        const QString suffix = QFileInfo(name).suffix();
        // "clip.mp4" gives ".mp4", and a name without a suffix gives an empty extension.
        t.Info.Ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
        t.Row.StateIcon = 4;
        t.Row.Cells = {name,
                       t.Info.Title,
                       ini.readString(section, QStringLiteral("Size"), QStringLiteral("0")),
                       QStringLiteral("0"),
                       QStringLiteral("0"),
                       QStringLiteral("0:00"),
                       dir};
        // The path is set from the saved folder and name, so the job finds the working and parts
        // files of its earlier run.
        t.FullPath = dir + name;
        // Files of older builds have no failure keys: their tasks start as before.
        const int failed = ini.readInteger(section, kFailedKey, 0);
        // Only failed tasks bring back a page address; the others keep only the download address.
        if (failed > 0) {
            t.Failure.Code = TFailureCode(failed);
            t.Failure.Text = ini.readString(section, kReasonKey);
            t.PageURL = ini.readString(section, kPageKey);
        }
        tasks.push_back(std::move(t));
    }
    AddTasks(tasks);
    return damage;
}

// The jobs are deleted without being stopped, and Jobs is emptied, so a second call does nothing.
// The rows stay, each with a null job.
void TDownloadList::DestroyAll() {
    for (auto& row : m_rows) row->Job = nullptr;
    m_byJob.clear();
    for (TJob* j : Jobs) delete j;
    Jobs.clear();
}
