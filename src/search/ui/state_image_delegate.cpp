/*
 * Supplies the search results' state icons, drawn once in code as 16-by-16 pixmaps, and adds them
 * to each cell whose model data carries a state.
 */
#include "search/ui/state_image_delegate.h"

#include <QPainter>
#include <QPainterPath>
#include <array>

#include "search/search_result_model.h"

QIcon TStateImageDelegate::StateImage(int index) {
    // Built on the first call and kept for the program's life; index 0 is a filled circle, index 1
    // a closed arrow path pointing down.
    static const std::array<QIcon, 2> images = [] {
        std::array<QIcon, 2> icons;
        for (int i = 0; i < 2; ++i) {
            QPixmap pm(16, 16);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            if (i == 0) {
                p.setPen(QPen(QColor(0x1f, 0x6f, 0x8b), 1));
                p.setBrush(QColor(0x7f, 0xb8, 0xd8));
                p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
            } else {
                QPainterPath arrow;
                arrow.moveTo(6, 2);
                arrow.lineTo(10, 2);
                arrow.lineTo(10, 8);
                arrow.lineTo(13, 8);
                arrow.lineTo(8, 14);
                arrow.lineTo(3, 8);
                arrow.lineTo(6, 8);
                arrow.closeSubpath();
                p.setPen(QPen(QColor(0x1e, 0x7a, 0x3c), 1));
                p.setBrush(QColor(0x3a, 0xb8, 0x7a));
                p.drawPath(arrow);
            }
            icons[i] = QIcon(pm);
        }
        return icons;
    }();
    // Every state other than siHandedOver, including unknown values, shows the listed image.
    return images[index == TSearchResultModel::siHandedOver ? 1 : 0];
}

void TStateImageDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant state = index.data(TSearchResultModel::StateRole);
    // Cells without StateRole data keep the base class's options and get no icon.
    if (!state.isValid()) return;
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->icon = StateImage(state.toInt());
    option->decorationSize = QSize(16, 16);
}
