#pragma once

#include <QObject>
#include <QVector>
#include <functional>

#include "shell/list_compare.h"

class QTreeWidget;

// Sorts a report-style list by a click on a column title. Each column remembers whether it was last
// sorted ascending; the first click on a column sorts it ascending, the next descending, and so on.
// Rows added afterwards are appended unsorted.
class TListSorter : public QObject {
    Q_OBJECT
public:
    // typeOf gives the compare type of a column.
    TListSorter(QTreeWidget* list, std::function<TCompareType(int column)> typeOf);

    void SortByColumn(int column);

private:
    QTreeWidget* m_list;
    std::function<TCompareType(int)> m_typeOf;
    QVector<bool> m_ascending;  // per column: last sort was ascending
};
