#include "shell/ui/list_sorter.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>

TListSorter::TListSorter(QTreeWidget* list, std::function<TCompareType(int)> typeOf)
    : QObject(list), m_list(list), m_typeOf(std::move(typeOf)) {
    list->setSortingEnabled(false);  // rows keep their order until a column is clicked
    list->header()->setSectionsClickable(true);
    connect(list->header(), &QHeaderView::sectionClicked, this, &TListSorter::SortByColumn);
}

void TListSorter::SortByColumn(int column) {
    if (column < 0) return;
    if (m_ascending.size() <= column) m_ascending.resize(column + 1, false);
    const bool ascending = !m_ascending[column];
    m_ascending[column] = ascending;

    const TCompareType type = m_typeOf(column);
    // Taking rows out drops their selection; keep it across the sort.
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    QTreeWidgetItem* current = m_list->currentItem();
    // All rows leave at once (taking them one by one from the front costs the square of their number),
    // and each cell's text is fetched once, not at every comparison.
    QList<QTreeWidgetItem*> taken = m_list->invisibleRootItem()->takeChildren();
    QList<QPair<QString, QTreeWidgetItem*>> keyed;
    keyed.reserve(taken.size());
    for (QTreeWidgetItem* item : taken) keyed.append({item->text(column), item});
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        const int c = CompareValues(type, a.first, b.first);
        return ascending ? c < 0 : c > 0;
    });
    QList<QTreeWidgetItem*> rows;
    rows.reserve(keyed.size());
    for (const auto& k : keyed) rows << k.second;
    m_list->addTopLevelItems(rows);
    if (current) m_list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : selected) item->setSelected(true);
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}
