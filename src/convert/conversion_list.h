#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QVector>

// One conversion task as the Convert page lists it.
struct TConversionRow {
    quint64 TaskId = 0;  // the conversion component's id of the task
    QString InputPath, OutputPath;
    QString TotalTime;  // whole seconds, or "N/A"
    QString FileSize;   // the input's size in bytes
    QString Progress, FPS, CurrentTime, CurrentSize;
    int State = 0;       // TConversionList::TState
    bool Ended = false;  // the task's end has been reported (finished, failed or stopped)
};

// The conversion tasks in queue order, one row per task of the conversion component, with an index by
// task id. Columns: "Input File", "Total Time", "File Size", "Output File", "Progress", "FPS",
// "Current Time", "File Size". The row state is given by StateRole.
class TConversionList : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn {
        colInput = 0,
        colTotalTime,
        colFileSize,
        colOutput,
        colProgress,
        colFPS,
        colCurrentTime,
        colCurrentSize,
        ColumnCount
    };
    // The state a row shows: waiting (none), converting, done, paused.
    enum TState { stNone = 0, stConverting = 1, stDone = 5, stPaused = 6 };
    static constexpr int StateRole = Qt::UserRole + 1;

    explicit TConversionList(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    int Count() const { return int(m_rows.size()); }
    const TConversionRow& Row(int row) const { return m_rows[row]; }
    // The row of the task, or -1.
    int RowOf(quint64 taskId) const { return m_index.value(taskId, -1); }

    // Appends the row; its task id must be new. Returns the row.
    int Add(const TConversionRow& row);
    // Changes a row in place and tells the views which cells changed.
    template <typename F>
    void Update(int row, F&& change) {
        if (row < 0 || row >= Count()) return;
        change(m_rows[row]);
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
    void Remove(int row);
    void Clear();

private:
    QVector<TConversionRow> m_rows;
    QHash<quint64, int> m_index;  // task id -> row
};
