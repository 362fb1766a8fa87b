/*
 * Holds the search results as a flat table for item views. AddRecords appends a batch in one
 * insertion, while the m_rowOf hash, keyed by the case-folded play address, drops addresses
 * already listed and gives Find its row. Cells come from Text, which data and sort share; a row's
 * state sits beside its record and is reported on the title column only. The hash must always
 * match m_rows: AddRecords fills it as rows go in, Clear empties both, and sort rebuilds it with
 * Reindex after moving the rows, then moves persistent indexes to the rows they pointed at.
 */
#include "search/search_result_model.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// In the order of the column enum; headerData indexes it by section.
const char* const kColumnTitles[TSearchResultModel::colCount] = {"Title",      "Description", "Time",
                                                                 "Added Date", "Views",       "Play URL"};

}  // namespace

TSearchResultModel::TSearchResultModel(QObject* parent) : QAbstractTableModel(parent) {}

int TSearchResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TSearchResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount;
}

QString TSearchResultModel::Text(int row, int column) const {
    const TParseData& d = m_rows[row].Data;
    switch (column) {
        case colTitle:
            return d.Title;
        case colDescription:
            return d.Description;
        case colTime:
            return d.Duration;
        case colAddedDate:
            return d.AddedDate;
        case colViews:
            return d.Views;
        case colPlayURL:
            return d.PlayURL;
        default:
            return {};
    }
}

QVariant TSearchResultModel::data(const QModelIndex& index, int role) const {
    // A row past the end gives an empty value instead of reading outside m_rows.
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return Text(index.row(), index.column());
    // The state is answered only on the title column; other columns give an empty value for
    // StateRole.
    if (role == StateRole && index.column() == colTitle) return m_rows[index.row()].State;
    return {};
}

QVariant TSearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= colCount)
        return {};
    return QString::fromLatin1(kColumnTitles[section]);
}

Qt::ItemFlags TSearchResultModel::flags(const QModelIndex& index) const {
    // Labels are not editable.
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

int TSearchResultModel::AddRecords(const QList<TParseData>& records) {
    QList<TRow> fresh;
    fresh.reserve(records.size());
    const int first = int(m_rows.size());
    for (const TParseData& d : records) {
        if (!d.PlayURL.isEmpty()) {
            // The same address twice in one batch is caught too: it is indexed as it is taken.
            const qsizetype known = m_rowOf.size();
            // operator[] adds a default entry when the key is new, so an unchanged hash size means
            // the address was already listed, earlier or in this batch: with "A" and "a" in one
            // batch, both fold to the same key and the second is skipped.
            int& row = m_rowOf[Key(d.PlayURL)];
            if (m_rowOf.size() == known) continue;
            // The row this record will have once fresh is appended after the existing rows.
            row = first + int(fresh.size());
        }
        fresh.append({d, siListed});
    }
    if (fresh.isEmpty()) return 0;
    // Rows first to first + n - 1 are announced once for the whole batch.
    beginInsertRows({}, first, first + int(fresh.size()) - 1);
    m_rows.append(std::move(fresh));
    endInsertRows();
    return int(m_rows.size()) - first;
}

void TSearchResultModel::Clear() {
    // An empty model is not reset, so views get no reset signals for nothing.
    if (m_rows.isEmpty()) return;
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    endResetModel();
}

int TSearchResultModel::Find(const QString& playUrl) const {
    return m_rowOf.value(Key(playUrl), -1);
}

void TSearchResultModel::SetState(int row, int state) {
    if (row < 0 || row >= m_rows.size() || m_rows[row].State == state) return;
    m_rows[row].State = state;
    const QModelIndex cell = index(row, colTitle);
    // Only the title cell changes, as the state is kept on that column.
    emit dataChanged(cell, cell, {StateRole, Qt::DecorationRole});
}

QStringList TSearchResultModel::PlayURLs() const {
    QStringList urls;
    urls.reserve(m_rows.size());
    for (const TRow& r : m_rows) urls << r.Data.PlayURL;
    return urls;
}

void TSearchResultModel::Reindex() {
    m_rowOf.clear();
    // Built from scratch; should an address be in two rows, insert keeps the later row.
    m_rowOf.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        if (!m_rows[i].Data.PlayURL.isEmpty()) m_rowOf.insert(Key(m_rows[i].Data.PlayURL), i);
}

void TSearchResultModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= colCount || m_rows.size() < 2) return;
    // Each cell's text is taken once, not at every comparison.
    const int n = int(m_rows.size());
    QStringList keys;
    keys.reserve(n);
    for (int i = 0; i < n; ++i) keys << Text(i, column);
    std::vector<int> newOrder(n);  // new position -> old row
    std::iota(newOrder.begin(), newOrder.end(), 0);
    const auto compare = [&](int a, int b) {
        // The column is passed so a caller's compare can order numbers or dates differently from
        // plain text.
        return m_compare ? m_compare(column, keys[a], keys[b])
                         : QString::compare(keys[a], keys[b], Qt::CaseInsensitive);
    };
    std::stable_sort(newOrder.begin(), newOrder.end(), [&](int a, int b) {
        const int c = compare(a, b);
        // Descending takes c > 0 rather than reversing the result, so equal keys keep their old
        // order both ways.
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });

    // Announced before the rows move, so views can note their persistent indexes against the old
    // rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRowOf(n);  // old row -> new position
    QList<TRow> sorted;
    sorted.reserve(n);
    for (int pos = 0; pos < n; ++pos) {
        newRowOf[newOrder[pos]] = pos;
        sorted.append(std::move(m_rows[newOrder[pos]]));
    }
    m_rows = std::move(sorted);
    // The hash still held old row numbers; it must match the new order before Find is used again.
    Reindex();
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    // Old order [2, 0, 1] gives newRowOf[2] = 0, newRowOf[0] = 1, newRowOf[1] = 2, so an index on
    // old row 0 moves to row 1, same column.
    for (const QModelIndex& i : before) after << index(newRowOf[i.row()], i.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
