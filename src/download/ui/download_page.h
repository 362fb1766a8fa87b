#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QWidget>

#include "config_info.h"

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TDownloadList;
class TFrmInfo;
class TListSorter;
struct TDownRow;

// The Download page: the list of download tasks (lvdown) with its pop-up menu, and the Task Info dialog.
// Other pages hand tasks over through AddTaskFromSearch (a search result) and AddTask (the New Download
// dialog); TaskCompleted tells who wants to know that a file has arrived.
class TDownloadPage : public QWidget {
    Q_OBJECT
public:
    // config: the main window's settings record, read at each use.
    TDownloadPage(const TConfigInfo* config, const QStringList& jobStatusTexts, QWidget* parent = nullptr);
    ~TDownloadPage() override;

    TDownloadList* List() const { return m_list; }
    int RowCount() const;

    // A selected search result: its title and its "Play URL". An empty address shows "No play URL." and
    // adds nothing; the result is whether a task was added.
    bool AddTaskFromSearch(const QString& title, const QString& playUrl);
    // The New Download dialog's "Download": url (a watch page or a file address; empty shows the
    // "InvalidURL" message), file name (empty or "<Automatic>": chosen later), save folder.
    bool AddTask(const QString& url, const QString& name, const QString& folder);

    // Start-up, 500 ms after the first show: the tasks of task.cfg come back and start within the limit.
    void RestoreTasks(const QString& taskFile);
    // Exit, in this order (the files list is saved between the last two).
    void StopAllTasks();
    void SaveTasks(const QString& taskFile);
    void FreeTasks();

    QTreeWidget* lvdown;
    QMenu* pmdown;
    QAction *actStart, *actStartAll, *actStop, *actStopAll, *actDelete, *actDeleteAll, *actTaskInfo;
    TFrmInfo* FrmInfo() const { return m_info; }
    QTreeWidgetItem* ItemOf(const TDownRow* row) const { return m_items.value(row); }
    QList<TDownRow*> RowsInOrder() const;
    static QIcon StateIcon(int index);  // icons 0 (looking up) .. 4 (waiting)

signals:
    // A download completed: the finished file, the video's title, its size in bytes and its folder.
    void TaskCompleted(const QString& path, const QString& title, qint64 size, const QString& saveDir);

private:
    void RowAdded(TDownRow* row);
    void RowChanged(TDownRow* row);
    void RowRemoved(TDownRow* row);
    TDownRow* SelectedRow() const;
    void ShowTaskInfo();

    TDownloadList* m_list;
    TFrmInfo* m_info;
    TListSorter* m_sorter;
    QHash<const TDownRow*, QTreeWidgetItem*> m_items;
};
