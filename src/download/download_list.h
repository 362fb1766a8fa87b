#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

#include "base/ini_file.h"
#include "download/down_item_info.h"
#include "download/task_failure.h"
#include "download/task_state.h"
#include "shell/config_info.h"

class TJob;

// The program's download tasks and the rows the Download page shows for them, as a table model: adding
// tasks under the limit on running tasks, the reactions to the tasks' events, the list commands, and
// task.cfg. Each task has one row, found from the task in constant time; a row's change repaints that row
// alone. Nothing here needs a window.
class TDownloadList : public QAbstractTableModel {
    Q_OBJECT
public:
    // Beside the cells' display texts: the row's state icon (0..4, -1: none) in the first column, and the
    // share done (a double) in the Progress cell while it shows a percentage.
    enum TRole { StateIconRole = Qt::UserRole + 1, PercentRole, RowRole };

    // config: the settings record (MaxTask, AutoName, TimeOut, SaveDir, Proxy, Site), read at each use.
    TDownloadList(const TConfigInfo* config, const QStringList& jobStatusTexts, QObject* parent = nullptr);
    ~TDownloadList() override;

    QVector<TJob*> Jobs;  // every task made, in creation order, deleted ones included

    const std::vector<std::unique_ptr<TDownRow>>& Rows() const { return m_rows; }
    int RowCount() const { return int(m_rows.size()); }
    TDownRow* RowAt(int row) const {
        return row >= 0 && row < RowCount() ? m_rows[size_t(row)].get() : nullptr;
    }
    // The row of a task; null when it has none (any more).
    TDownRow* RowOf(const TJob* job) const { return m_byJob.value(job); }
    QModelIndex IndexOf(const TJob* job, int column = 0) const;
    // Tasks looking up or downloading, and those waiting for a slot: what the exit question counts.
    int RunningOrWaitingCount() const;

    // A search result becomes a task (its title and play address); false when the address is empty.
    bool AddTaskFromSearch(const QString& title, const QString& playUrl);
    // The New Download dialog's choice: a watch page or a file address, a file name (empty or the
    // "<Automatic>" text: chosen later) and a save folder. Null when url is empty.
    TJob* AddTaskFromDialog(const QString& url, const QString& name, const QString& folder);
    // Adds the row and creates the task, then starts it or lets it wait.
    TJob* AddTask(const QString& pageURL, const TDownItemInfo& info, const TDownRow& row,
                  const QString& fullPath = {});

    // Starts waiting tasks, from the first, while fewer than MaxTask look up or download.
    void Refill();

    // The page's commands. rowsInOrder: the rows as the page shows them, top to bottom.
    void StartTask(TDownRow* row);
    void StartAll(const QList<TDownRow*>& rowsInOrder);
    void StopTask(TDownRow* row);
    void StopAll();
    void DeleteTask(TDownRow* row);
    void DeleteAll(const QList<TDownRow*>& rowsInOrder);

    // Program exit, in this order: stop every active task (parts files written), save task.cfg, free.
    void StopAllActive();
    bool SaveTaskFile(const QString& path) const;
    // A damaged file gives the tasks that could be read and says what it held (a copy kept aside).
    TDamagedFile RestoreTaskFile(const QString& path);
    void DestroyAll();

    // Texts of the updated columns.
    static QString SizeText(qint64 bytes);
    static QString PercentText(double percent);
    static QString SpeedText(double bytesPerMs);
    static QString ElapsedText(double days);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void RowChanged(TDownRow* row);
    void RowRemoved(TDownRow* row);  // the row object is freed right after
    // A download completed: the finished file, the video's title, its size and its folder.
    void TaskCompleted(const QString& path, const QString& title, qint64 size, const QString& saveDir);

private:
    struct TNewTask {
        QString PageURL;
        TDownItemInfo Info;
        TDownRow Row;
        QString FullPath;
        TTaskFailure Failure;  // a failed task of task.cfg: shown, not started
    };
    // Adds the rows at once (one insertion for the view), then starts each task or lets it wait.
    QVector<TJob*> AddTasks(std::vector<TNewTask>& tasks);
    TJob* MakeJob(TNewTask& task, TDownRow* row);
    void JobStatus(TJob* job, TTaskState state);
    void JobSize(TJob* job);
    void JobProgress(TJob* job);
    void RemoveRow(TJob* job);
    // Takes the rows at these places out of the list.
    void RemoveRows(QVector<int> positions);
    void Changed(TDownRow* row);
    // Starts the task when fewer than MaxTask run, else lets it wait.
    void StartOrWait(TJob* job);
    int RunningCount() const;
    static int StateIcon(TTaskState state);

    const TConfigInfo* m_config;
    QStringList m_statusTexts;
    std::vector<std::unique_ptr<TDownRow>> m_rows;
    QHash<const TJob*, TDownRow*> m_byJob;
    bool m_deferRemovals = false;  // a command deletes many tasks: their rows leave together at its end
    QVector<int> m_leaving;        // places of the rows to remove then
};
