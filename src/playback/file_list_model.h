#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>

#include "playback/file_list_store.h"

// The files and play list: the rows of downloaded and converted files in list order, the current play
// item, and the file the player has open. A row is its file: the index by full path finds a row in
// constant time, and a path is listed at most once.
class TFileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colFileName = 0, colType = 1, colSize = 2, colSaveDir = 3, ColumnCount = 4 };
    // Row marks: 0 normal, 1 a file still downloading, 2 the row being played.
    enum TMark { mkNormal = 0, mkDownloading = 1, mkPlaying = 2 };
    // data() of column 0 under this role is the row's mark.
    static constexpr int MarkRole = Qt::UserRole + 1;

    explicit TFileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // A stable sort of the rows as they stand: "File Size" compares as numbers, the rest as text. The
    // play order follows the new order; rows added later are appended.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int RowCount() const { return int(m_rows.size()); }
    const TFileRow& Row(int index) const { return m_rows.at(index); }
    QList<TFileRow> Rows() const { return m_rows; }
    // The row of a path (folder and name; "a/./b" and "a//b" count as "a/b"), -1 when not listed.
    int IndexOf(const QString& path) const;
    int Mark(int index) const;

    // Replaces the rows with those of listFile whose files exist (rows without a folder use saveDir).
    // A damaged list gives the rows that could be read and says what it held (a copy kept aside).
    TDamagedFile LoadFileList(const QString& listFile, const QString& saveDir);
    // The rows whose files are there (a file still downloading is listed again by its task).
    bool SaveFileList(const QString& listFile) const;

    // Takes the rows out (indexes in any order); the current play item goes with its row.
    void RemoveRowsAt(QList<int> indexes);

    // The play order. The current play item is a row or none (-1); it is marked as being played unless
    // its file could not be played (a missing file reached by "previous").
    int CurrentPlayIndex() const { return m_current; }
    void SetCurrentPlayIndex(int index, bool marked = true);
    // Moves the current play item on: a random row with shuffle, else the next row (the first one
    // after the last with loop); answers it, marked, or -1 (none) at the end of the list.
    int PickNext(bool shuffle, bool loop);
    // Moves the current play item to the row before it and unmarks it; answers that row, or -1 when
    // there is no current play item or it is the first row (which then stays current, unmarked).
    int PickPrevious();

    // The file open in the player now, empty when nothing is open; never deleted from the list's menu.
    const QString& PlayerFile() const { return m_playerFile; }

public slots:
    // Lists a finished file. A row of that path already listed (its download under way, or an older
    // copy) becomes this row; otherwise a row is appended.
    void AddFileRow(const QString& fileName, const QString& typeText, const QString& sizeText,
                    const QString& folder);
    // A download under way: its file is listed at once, marked as downloading (not saved in the list
    // file), until AddFileRow lists the finished file or DropDownloadingRow takes the row away.
    void AddDownloadingRow(const QString& fileName, const QString& folder);
    void DropDownloadingRow(const QString& fileName, const QString& folder);
    void SetPlayerFile(const QString& path);

private:
    static QString keyOf(const QString& path);
    void appendRow(const TFileRow& row);
    void rowChanged(int index);
    void rebuildIndex();

    QList<TFileRow> m_rows;
    QHash<QString, int> m_index;  // keyOf(path) -> row
    QList<bool> m_listedBefore;   // per row: listed as a finished file before its download began
    int m_current = -1;
    bool m_currentMarked = false;
    QString m_playerFile;
};
