#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "base/ini_file.h"
#include "shell/config_info.h"

class QAction;
class QMenu;
class QTreeView;
class TDownloadList;
class TDownSortModel;
class TFrmInfo;
class TGrowingFile;
class TJob;
struct TDownRow;

// The Download page: the list of download tasks (lvdown) with its pop-up menu, and the Task Info dialog.
// Other pages hand tasks over through AddTaskFromSearch (a search result) and AddTask (the New Download
// dialog); TaskCompleted tells who wants to know that a file has arrived.
class TDownloadPage : public QWidget {
    Q_OBJECT
public:
    // list: the program's download tasks, made by the application (it outlives the page); config: the main
    // window's settings record, read at each use.
    TDownloadPage(TDownloadList* list, const TConfigInfo* config, QWidget* parent = nullptr);
    ~TDownloadPage() override;

    TDownloadList* List() const { return m_list; }
    int RowCount() const;
    // Tasks looking up, downloading or waiting for a slot (failed and paused ones are not running).
    int RunningTaskCount() const;

    // A selected search result: its title and its "Play URL". An empty address shows "No play URL." and
    // adds nothing; the result is whether a task was added.
    bool AddTaskFromSearch(const QString& title, const QString& playUrl);
    // The New Download dialog's "Download": url (a watch page or a file address; empty shows the
    // "InvalidURL" message), file name (empty or "<Automatic>": chosen later), save folder.
    bool AddTask(const QString& url, const QString& name, const QString& folder);

    // Start-up, 500 ms after the first show: the tasks of task.cfg come back and start within the limit.
    TDamagedFile RestoreTasks(const QString& taskFile);
    // Exit, in this order (the files list is saved between the last two).
    void StopAllTasks();
    void SaveTasks(const QString& taskFile);
    void FreeTasks();

    QTreeView* lvdown;
    QMenu* pmdown;
    QAction *actStart, *actStartAll, *actStop, *actStopAll, *actDelete, *actDeleteAll, *actTaskInfo;
    QAction* actPlay;  // plays a running task's file as it arrives
    TFrmInfo* FrmInfo() const { return m_info; }
    TDownSortModel* ViewModel() const { return m_view; }
    QList<TDownRow*> RowsInOrder() const;
    // The row shown at place i of the list (as sorted), null when there is none.
    TDownRow* ShownRow(int i) const;
    // The text the list shows in a cell of the row at place i.
    QString CellText(int i, int column) const;
    // Makes the row at place i the current and only selected one.
    void SelectRow(int i);
    static QIcon StateIcon(int index);  // icons 0 (looking up) .. 4 (waiting)

    // Plays a file as it arrives (filled by the player); answers whether it plays.
    std::function<bool(std::shared_ptr<TGrowingFile> file, const QString& title)> PlayGrowingFile;
    // Whether the player has a file open now: playback that starts by itself never replaces it.
    std::function<bool()> PlayerBusy;
    // Plays the running task whose file is to be at path (the Files page's row of a download under way);
    // false when no such task is downloading.
    bool PlayRunningTask(const QString& path);
    // With "Play while downloading", playback starts by itself once this much of the file's start is
    // present (all of a smaller file), and an MP4 index kept at the end too.
    static constexpr qint64 AutoPlayBytes = 1 << 20;

signals:
    // A task's transfer has begun: its file is listed at once, marked as downloading.
    void TaskStarted(const QString& fileName, const QString& saveDir);
    // A task listed that way failed or left the list: its downloading row goes, unless the finished file
    // has taken it over (TaskCompleted comes first).
    void TaskDropped(const QString& fileName, const QString& saveDir);
    // A download completed: the finished file, the video's title, its size in bytes and its folder.
    void TaskCompleted(const QString& path, const QString& title, qint64 size, const QString& saveDir);

private:
    void RowChanged(TDownRow* row);
    void RowRemoved(TDownRow* row);
    TDownRow* SelectedRow() const;
    void ShowTaskInfo();
    bool CanPlay(const TDownRow* row) const;
    bool PlayTask(const TDownRow* row);
    void FollowTask(const TDownRow* row);
    bool EnoughBuffered(const TJob* job) const;

    TDownloadList* m_list;
    TDownSortModel* m_view;
    TFrmInfo* m_info;
    const TConfigInfo* m_config;
    QHash<const TDownRow*, QPair<QString, QString>>
        m_listed;                        // file name and folder announced as downloading
    QSet<const TDownRow*> m_autoPlayed;  // started playing by itself once already
};
