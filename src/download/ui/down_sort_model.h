#pragma once

#include <QIcon>
#include <QSortFilterProxyModel>
#include <QVector>

// The Download list as the page shows it: sorted by the column the user clicked (each click on a column
// turns its order; rows added later are appended), with the state icons painted from the rows' icon
// numbers.
class TDownSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Sorts by column: ascending at the first click, then the other way at each click.
    void SortByColumn(int column);
    Qt::SortOrder LastOrder() const { return m_lastOrder; }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static QIcon StateIcon(int index);  // icons 0 (looking up) .. 4 (waiting)

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QVector<bool> m_ascending;  // per column: last sort was ascending
    Qt::SortOrder m_lastOrder = Qt::AscendingOrder;
};
