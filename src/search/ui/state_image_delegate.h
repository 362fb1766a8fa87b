#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

// Draws a row's state image in the first column of the search results: index 0 a row as listed (a small
// blue dot), 1 a row handed to the download list (a green arrow down). The index is the model's
// TSearchResultModel::StateRole; the model itself knows nothing of pictures.
class TStateImageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QIcon StateImage(int index);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
