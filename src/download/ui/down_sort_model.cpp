/*
 * Sorts the download rows shown on the page on demand and paints their state icons. SortByColumn
 * flips that column's direction flag, keeps the result for the header's indicator and runs a
 * single sort. Each comparison in that sort goes through lessThan, which compares the two cells'
 * display text as numbers, times or plain text depending on the column. data replaces the first
 * column's decoration with an icon chosen by the row's state icon number, taken from a cache of
 * five pixmaps drawn on first use.
 */
#include "download/ui/down_sort_model.h"

#include <QPainter>
#include <QPixmap>

#include "download/down_item_info.h"
#include "download/download_list.h"
#include "shell/list_compare.h"

namespace {
// Size, Progress and Speed compare as numbers and Elapsed as a time; every other column, including
// any unknown one, compares as text.
TCompareType CompareTypeOf(int column) {
    switch (column) {
        case TDownRow::colSize:
        case TDownRow::colProgress:
        case TDownRow::colSpeed:
            return TCompareType::Number;
        case TDownRow::colElapsed:
            return TCompareType::DateTime;
        default:
            return TCompareType::Text;
    }
}
}  // namespace

void TDownSortModel::SortByColumn(int column) {
    if (column < 0) return;
    // New entries start false, so the first click on a column flips it to true: on column 3 of an
    // empty vector, it grows to 4 entries, entry 3 becomes true and the order is ascending, and a
    // second click makes it descending.
    if (m_ascending.size() <= column) m_ascending.resize(column + 1, false);
    m_ascending[column] = !m_ascending[column];
    m_lastOrder = m_ascending[column] ? Qt::AscendingOrder : Qt::DescendingOrder;
    // Sorted once, on request: rows that change or arrive later keep their places.
    setDynamicSortFilter(false);
    sort(column, m_lastOrder);
}

bool TDownSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // Both cells' display strings go to CompareValues, and only the sign of its result matters:
    // negative puts left first.
    return CompareValues(CompareTypeOf(left.column()), left.data().toString(), right.data().toString()) < 0;
}

QVariant TDownSortModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::DecorationRole && index.column() == 0) {
        const QVariant icon = QSortFilterProxyModel::data(index, TDownloadList::StateIconRole);
        // A missing or negative icon number gives no decoration at all, rather than an empty icon.
        return icon.isValid() && icon.toInt() >= 0 ? QVariant(StateIcon(icon.toInt())) : QVariant();
    }
    return QSortFilterProxyModel::data(index, role);
}

QIcon TDownSortModel::StateIcon(int index) {
    // The cache is static, so every model shares it; an index outside 0..4 returns a null icon
    // before the cache is touched.
    static QIcon cache[5];
    if (index < 0 || index > 4) return {};
    if (!cache[index].isNull()) return cache[index];
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        case 0:  // looking up: a blue magnifier
            p.setPen(QPen(QColor(40, 90, 200), 2));
            p.drawEllipse(QRectF(2, 2, 8, 8));
            p.drawLine(QPointF(9, 9), QPointF(14, 14));
            break;
        case 1: {  // downloading: a green arrow down
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(30, 150, 60));
            p.drawRect(QRectF(6, 1, 4, 7));
            const QPointF tip[3] = {{2, 8}, {14, 8}, {8, 15}};
            p.drawPolygon(tip, 3);
            break;
        }
        case 2:  // paused: two bars
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(220, 150, 20));
            p.drawRect(QRectF(3, 2, 4, 12));
            p.drawRect(QRectF(9, 2, 4, 12));
            break;
        case 3:  // stopped or failed: a red square
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(200, 40, 40));
            p.drawRoundedRect(QRectF(2, 2, 12, 12), 2, 2);
            break;
        case 4:  // waiting: a grey clock
            p.setPen(QPen(QColor(110, 110, 110), 1.5));
            p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            p.drawLine(QPointF(8, 8), QPointF(8, 4));
            p.drawLine(QPointF(8, 8), QPointF(11, 9));
            break;
        default:
            break;
    }
    // The painter has to finish with the pixmap before the pixmap is wrapped into the cached icon.
    p.end();
    cache[index] = QIcon(pm);
    return cache[index];
}
