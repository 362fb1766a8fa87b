#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

class TJob;

// One row of the Download list: its seven cells (File, Title, Size, Progress, Speed, Elapsed time, Save
// Path), its icons and its task. The list owns the rows; a task only points at its own.
struct TDownRow {
    enum TColumn { colFile = 0, colTitle, colSize, colProgress, colSpeed, colElapsed, colSavePath, colCount };
    QStringList Cells = QStringList(colCount);
    int StateIcon = -1;   // -1: none yet
    int ImageIndex = -1;  // 4 while the length is unknown, then 1
    double Percent = 0;   // for the progress bar drawn in the Progress cell
    QString Status;       // why the task failed, shown in its row; empty otherwise
    TJob* Job = nullptr;
    int Pos = -1;  // its row in the list, kept current by the list
};

// The item record of one task: what the list shows and the task's log.
struct TDownItemInfo {
    qint64 FileSize = 0;
    QString DownURL;
    std::shared_ptr<QStringList> Log = std::make_shared<QStringList>();  // shared with the list's copy
    QString SaveDir;                                                     // ends in "/"
    QString FileName;
    QString Title;
    QString Ext = QStringLiteral(".flv");
    TDownRow* Item = nullptr;
    QDateTime MarkTime;
    double Elapsed = 0;  // days
    qint64 LastCount = 0;
    double Speed = 0;  // bytes per millisecond
    double Percent = 0;
};
