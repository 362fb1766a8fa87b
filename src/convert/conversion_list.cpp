/*
 * Keeps the conversion rows in a vector, with a hash from task id to row position, and shows them
 * as a flat Qt table model. Add, Remove and Clear wrap each change in the model's begin/end
 * notifications so that attached views stay in step. Remove also renumbers the hash entry of every
 * row after the removed one, so RowOf keeps matching the row positions.
 */
#include "convert/conversion_list.h"

#include <QFileInfo>

TConversionList::TConversionList(QObject* parent) : QAbstractTableModel(parent) {}

int TConversionList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int TConversionList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TConversionList::data(const QModelIndex& index, int role) const {
    // An invalid index, or a row past the end, gives an empty variant for every role.
    if (!index.isValid() || index.row() >= Count()) return {};
    const TConversionRow& r = m_rows[index.row()];
    // StateRole is answered for any column, before the display/tooltip filter below.
    if (role == StateRole) return r.State;
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
        case colInput:
            // The tooltip shows the full path and the cell only the file name; the same holds for
            // the output column.
            return role == Qt::ToolTipRole ? r.InputPath : QFileInfo(r.InputPath).fileName();
        case colTotalTime:
            return r.TotalTime;
        case colFileSize:
            return r.FileSize;
        case colOutput:
            return role == Qt::ToolTipRole ? r.OutputPath : QFileInfo(r.OutputPath).fileName();
        case colProgress:
            return r.Progress;
        case colFPS:
            return r.FPS;
        case colCurrentTime:
            return r.CurrentTime;
        case colCurrentSize:
            return r.CurrentSize;
        default:
            return {};
    }
}

QVariant TConversionList::headerData(int section, Qt::Orientation orientation, int role) const {
    // The last two headers both read "File Size"; the second one belongs to colCurrentSize.
    static const char* const names[ColumnCount] = {"Input File", "Total Time", "File Size",    "Output File",
                                                   "Progress",   "FPS",        "Current Time", "File Size"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return QString::fromLatin1(names[section]);
}

int TConversionList::Add(const TConversionRow& row) {
    const int at = Count();
    beginInsertRows(QModelIndex(), at, at);
    m_rows.push_back(row);
    // QHash::insert replaces an existing key, so a repeated task id would leave only the newest
    // row reachable through RowOf.
    m_index.insert(row.TaskId, at);
    endInsertRows();
    return at;
}

void TConversionList::Remove(int row) {
    if (row < 0 || row >= Count()) return;
    beginRemoveRows(QModelIndex(), row, row);
    m_index.remove(m_rows[row].TaskId);
    m_rows.remove(row);
    // The rows after the removed one moved up by one. For example, removing row 2 of 5 maps the
    // ids of the old rows 3 and 4 to 2 and 3.
    for (int i = row; i < Count(); ++i) m_index[m_rows[i].TaskId] = i;
    endRemoveRows();
}

void TConversionList::Clear() {
    beginResetModel();
    m_rows.clear();
    m_index.clear();
    endResetModel();
}
