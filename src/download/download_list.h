#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

#include "download/down_item_info.h"
#include "download/task_state.h"
#include "shell/config_info.h"

class TJob;

// The program's download tasks and the rows the Download page shows for them: adding tasks under the
// limit on running tasks, the reactions to the tasks' events, the list commands, and task.cfg. The page
// mirrors the rows through the Row... signals; nothing here needs a window.
class TDownloadList : public QObject {
    Q_OBJECT
public:
    // config: the settings record (MaxTask, AutoName, TimeOut, SaveDir, Proxy, Site), read at each use.
    TDownloadList(const TConfigInfo* config, const QStringList& jobStatusTexts, QObject* parent = nullptr);
    ~TDownloadList() override;

    QVector<TJob*> Jobs;              // every task made, in creation order, deleted ones included
    QVector<TDownItemInfo> ItemInfo;  // their item records as first made

    const std::vector<std::unique_ptr<TDownRow>>& Rows() const { return m_rows; }
    int RowCount() const { return int(m_rows.size()); }

    // A search result becomes a task (its title and play address); false when the address is empty.
    bool AddTaskFromSearch(const QString& title, const QString& playUrl);
    // The New Download dialog's choice: a watch page or a file address, a file name (empty or the
    // "<Automatic>" text: chosen later) and a save folder. Null when url is empty.
    TJob* AddTaskFromDialog(const QString& url, const QString& name, const QString& folder);
    // Appends the record and the row and creates the task, then starts it or lets it wait.
    TJob* AddTask(const QString& pageURL, const TDownItemInfo& info, const TDownRow& row,
                  const QString& fullPath = {});

    // Starts waiting tasks, from the first, while fewer than 5 look up or download.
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
    void RestoreTaskFile(const QString& path);
    void DestroyAll();

    // Texts of the updated columns.
    static QString SizeText(qint64 bytes);
    static QString PercentText(double percent);
    static QString SpeedText(double bytesPerMs);
    static QString ElapsedText(double days);

signals:
    void RowAdded(TDownRow* row);
    void RowChanged(TDownRow* row);
    void RowRemoved(TDownRow* row);  // the row object is freed right after
    // A download completed: the finished file, the video's title, its size and its folder.
    void TaskCompleted(const QString& path, const QString& title, qint64 size, const QString& saveDir);

private:
    void JobStatus(TJob* job, TTaskState state);
    void JobSize(TJob* job);
    void JobProgress(TJob* job);
    void RemoveRow(TJob* job);
    int RunningCount() const;
    static int StateIcon(TTaskState state);

    const TConfigInfo* m_config;
    QStringList m_statusTexts;
    std::vector<std::unique_ptr<TDownRow>> m_rows;
};
