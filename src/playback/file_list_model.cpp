/*
 * Keeps the files and play list as a Qt table model, with a hash from each row's cleaned path to
 * its row so that a path is listed once. m_rows and m_listedBefore run in parallel, one entry per
 * row, and every change to row count or order updates or rebuilds m_index. A download appears
 * through AddDownloadingRow and is settled by AddFileRow or DropDownloadingRow. m_current follows
 * its row through removals and sorting, and PickNext and PickPrevious move it. Loading and saving
 * go through FileListStore.
 */
#include "playback/file_list_model.h"

#include <QDir>
#include <QRandomGenerator>
#include <algorithm>

#include "base/file_utils.h"
#include "shell/list_compare.h"

TFileListModel::TFileListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TFileListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : RowCount();
}

int TFileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
    // A column past the last falls to the default case and gives an empty value.
    if (!index.isValid() || index.row() >= RowCount()) return {};
    const TFileRow& r = m_rows.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case colFileName:
                    return r.FileName;
                case colType:
                    return r.Type;
                case colSize:
                    return r.Size;
                case colSaveDir:
                    return r.SaveDir;
                default:
                    return {};
            }
        case Qt::ToolTipRole:
            if (r.Downloading) return QStringLiteral("Downloading");
            return {};
        case MarkRole:
            // Only the row is used, so every column of a row answers the same mark.
            return Mark(index.row());
        default:
            return {};
    }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case colFileName:
            return QStringLiteral("File Name");
        case colType:
            return QStringLiteral("Type");
        case colSize:
            return QStringLiteral("File Size");
        case colSaveDir:
            return QStringLiteral("Save Path");
        default:
            return {};
    }
}

QString TFileListModel::keyOf(const QString& path) {
    // cleanPath folds "a/./b" and "a//b" into "a/b" but keeps case, so paths differing only in
    // case are separate keys.
    return QDir::cleanPath(path);
}

int TFileListModel::IndexOf(const QString& path) const {
    return m_index.value(keyOf(path), -1);
}

int TFileListModel::Mark(int index) const {
    if (index < 0 || index >= RowCount()) return -1;
    // An unmarked current row shows its downloading or normal mark instead.
    if (index == m_current && m_currentMarked) return mkPlaying;
    return m_rows.at(index).Downloading ? mkDownloading : mkNormal;
}

void TFileListModel::rowChanged(int index) {
    // An index out of range, such as -1 for no current item, emits nothing; SetCurrentPlayIndex
    // relies on this.
    if (index >= 0 && index < RowCount())
        emit dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
}

void TFileListModel::appendRow(const TFileRow& row) {
    const int at = RowCount();
    beginInsertRows({}, at, at);
    m_rows.append(row);
    m_listedBefore.append(false);
    // The new row takes the last position, so no existing hash entry shifts.
    m_index.insert(keyOf(row.Path()), at);
    endInsertRows();
}

void TFileListModel::rebuildIndex() {
    m_index.clear();
    m_index.reserve(m_rows.size());
    for (int i = 0; i < RowCount(); ++i) m_index.insert(keyOf(m_rows.at(i).Path()), i);
}

void TFileListModel::AddFileRow(const QString& fileName, const QString& typeText, const QString& sizeText,
                                const QString& folder) {
    const TFileRow row{fileName, typeText, sizeText, folder};
    // The new row matches an old one by cleaned path; it was built with Downloading false.
    const int at = IndexOf(row.Path());
    if (at < 0) {
        appendRow(row);
        return;
    }
    // The file of that row is this one now: its download finished, or it was written again.
    m_rows[at] = row;
    // The row is now the finished file, so there is no earlier listing to fall back to.
    m_listedBefore[at] = false;
    rowChanged(at);
}

void TFileListModel::AddDownloadingRow(const QString& fileName, const QString& folder) {
    // Size stays empty until AddFileRow lists the finished file.
    TFileRow row{fileName, QStringLiteral("FLV"), QString(), folder};
    row.Downloading = true;
    const int at = IndexOf(row.Path());
    if (at < 0) {
        appendRow(row);
        return;
    }
    if (m_rows.at(at).Downloading) return;  // a download that continues keeps its row
    // A listed file is being fetched again: marked meanwhile, and listed as before should it fail.
    m_rows[at].Downloading = true;
    // The row keeps its old type and size on screen while the download runs.
    m_listedBefore[at] = true;
    rowChanged(at);
}

void TFileListModel::DropDownloadingRow(const QString& fileName, const QString& folder) {
    // Builds the path the same way as TFileRow::Path, so the lookup finds the row
    // AddDownloadingRow made.
    const int at = IndexOf(IncludeBackslash(folder) + fileName);
    // A row that AddFileRow has already finished is left alone.
    if (at < 0 || !m_rows.at(at).Downloading) return;
    if (m_listedBefore.at(at)) {
        m_rows[at].Downloading = false;
        m_listedBefore[at] = false;
        rowChanged(at);
        return;
    }
    RemoveRowsAt({at});
}

void TFileListModel::RemoveRowsAt(QList<int> indexes) {
    // Sorts, removes duplicates and drops indexes out of range: {5, 2, 3, 5, 9} with 6 rows
    // becomes {2, 3, 5}.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    indexes.erase(
        std::remove_if(indexes.begin(), indexes.end(), [this](int i) { return i < 0 || i >= RowCount(); }),
        indexes.end());
    if (indexes.isEmpty()) return;
    // From the last run of neighbouring rows to the first, each run in one step.
    int end = int(indexes.size());
    while (end > 0) {
        // Runs are taken from the back. For {2, 3, 5}, row 5 goes first and then rows 2 to 3, so
        // lower indexes stay valid while later rows are removed.
        int begin = end - 1;
        while (begin > 0 && indexes[begin - 1] == indexes[begin] - 1) --begin;
        const int first = indexes[begin], last = indexes[end - 1];
        beginRemoveRows({}, first, last);
        m_rows.remove(first, last - first + 1);
        m_listedBefore.remove(first, last - first + 1);
        // Example: with m_current 7, removing rows 2 to 3 makes it 5. A current row inside the run
        // becomes -1.
        if (m_current >= first && m_current <= last)
            m_current = -1;
        else if (m_current > last)
            m_current -= last - first + 1;
        endRemoveRows();
        end = begin;
    }
    // Rows after each run have shifted, so the hash is rebuilt once after all runs are removed.
    rebuildIndex();
}

TDamagedFile TFileListModel::LoadFileList(const QString& listFile, const QString& saveDir) {
    TDamagedFile damage;
    // Reading happens before the reset begins, so views keep the old rows until the new ones are
    // ready.
    const QList<TFileRow> loaded = FileListStore::Load(listFile, saveDir, &damage);
    beginResetModel();
    m_rows.clear();
    m_index.clear();
    m_rows.reserve(loaded.size());
    m_index.reserve(loaded.size());
    for (const TFileRow& r : loaded) {
        // A file listed twice (a list edited by hand) is one row: the first.
        const QString key = keyOf(r.Path());
        // The first occurrence wins because its key is inserted before any later duplicate is
        // checked.
        if (m_index.contains(key)) continue;
        m_index.insert(key, int(m_rows.size()));
        m_rows.append(r);
    }
    // Loaded rows are all finished files, so none has an earlier listing.
    m_listedBefore = QList<bool>(m_rows.size(), false);
    m_current = -1;
    m_currentMarked = false;
    endResetModel();
    return damage;
}

bool TFileListModel::SaveFileList(const QString& listFile) const {
    QList<TFileRow> rows;
    rows.reserve(m_rows.size());
    for (int i = 0; i < RowCount(); ++i) {
        // A downloading row with no earlier listing is left out of the file.
        if (!m_rows.at(i).Downloading) {
            rows << m_rows.at(i);
        } else if (m_listedBefore.at(i)) {
            TFileRow kept = m_rows.at(i);  // the copy that was there before its download began
            kept.Downloading = false;
            rows << kept;
        }
    }
    return FileListStore::Save(listFile, rows);
}

void TFileListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount) return;
    // The column picks how CompareValues compares the cell texts.
    const TCompareType type = column == colSize ? TCompareType::Number : TCompareType::Text;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Each cell's text is taken once, not at every comparison.
    QList<QPair<QString, int>> keyed;
    keyed.reserve(m_rows.size());
    for (int i = 0; i < RowCount(); ++i) keyed.append({data(index(i, column)).toString(), i});
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        const int c = CompareValues(type, a.first, b.first);
        // Equal keys give false in both directions, so stable_sort keeps their old order in either
        // sort order.
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    // Maps old row to new row. For a sorted order of old rows [2, 0, 1], newRowOf[2] = 0,
    // newRowOf[0] = 1 and newRowOf[1] = 2.
    QList<int> newRowOf(keyed.size());
    QList<TFileRow> rows;
    QList<bool> listed;
    rows.reserve(keyed.size());
    listed.reserve(keyed.size());
    for (int i = 0; i < keyed.size(); ++i) {
        newRowOf[keyed[i].second] = i;
        rows.append(m_rows.at(keyed[i].second));
        listed.append(m_listedBefore.at(keyed[i].second));
    }
    m_rows = std::move(rows);
    m_listedBefore = std::move(listed);
    // The current play item moves with its row.
    if (m_current >= 0) m_current = newRowOf.at(m_current);
    rebuildIndex();
    // Selections and the current cell stay on their rows.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    // Each persistent index keeps its column and moves to its row's new place.
    for (const QModelIndex& i : before) after.append(index(newRowOf.at(i.row()), i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TFileListModel::SetCurrentPlayIndex(int index, bool marked) {
    // Any index out of range means no current play item.
    if (index < 0 || index >= RowCount()) index = -1;
    const int old = m_current;
    m_current = index;
    // Without a row there is nothing to mark.
    m_currentMarked = index >= 0 && marked;
    // The old row is repainted even when the index is unchanged, so a change of mark alone still
    // shows.
    rowChanged(old);
    if (index != old) rowChanged(index);
}

int TFileListModel::PickNext(bool shuffle, bool loop) {
    int next = -1;
    if (shuffle) {
        // Any row, the one just played included.
        if (RowCount() > 0) next = int(QRandomGenerator::global()->bounded(RowCount()));
    } else {
        next = m_current + 1;  // 0 without a current play item
        // Example with 5 rows and current 4: next is 5, which becomes 0 with loop, else -1.
        // SetCurrentPlayIndex(-1) then clears the current item.
        if (next >= RowCount()) next = loop && RowCount() > 0 ? 0 : -1;
    }
    SetCurrentPlayIndex(next);
    return next;
}

int TFileListModel::PickPrevious() {
    if (m_current < 0) return -1;
    const int previous = m_current - 1;
    // At the first row, that row stays current but unmarked, and -1 is returned.
    SetCurrentPlayIndex(previous >= 0 ? previous : m_current, false);
    return previous >= 0 ? previous : -1;
}

void TFileListModel::SetPlayerFile(const QString& path) {
    // The path is only stored; it is not checked against the list.
    m_playerFile = path;
}
