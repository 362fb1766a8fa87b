#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "search/parse_data.h"

// The results of the current search: one row per play address, in the order they were found (until the
// user sorts them), each with its state image (listed, or handed to the download list). An index by play
// address, compared without regard to case, keeps an address from being listed twice and finds its row
// at once, however many rows there are.
//
// Records arrive a page at a time (AddRecords) and go in as one insertion. Rows added after a sort are
// appended at the end, unsorted.
class TSearchResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Columns, in order, and the two state images of a row.
    enum { colTitle = 0, colDescription, colTime, colAddedDate, colViews, colPlayURL, colCount };
    enum { siListed = 0, siHandedOver = 1 };
    // The row's state image index (an int), in the first column.
    static constexpr int StateRole = Qt::UserRole + 1;
    // How two cells of a column order: negative, zero or positive. Unset: by text, case-insensitively.
    using TCompare = std::function<int(int column, const QString& a, const QString& b)>;

    explicit TSearchResultModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Reorders the rows by column (stable); selections and other persistent indexes follow their rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void SetCompare(TCompare compare) { m_compare = std::move(compare); }

    // Appends, in their order, the records whose play address is not listed yet; a record without an
    // address is always appended. Gives the number of rows added.
    int AddRecords(const QList<TParseData>& records);
    void Clear();

    // The row of playUrl (any case), or -1.
    int Find(const QString& playUrl) const;
    const TParseData& Record(int row) const { return m_rows[row].Data; }
    QString Text(int row, int column) const;
    int State(int row) const { return m_rows[row].State; }
    void SetState(int row, int state);
    // The play addresses listed, in list order.
    QStringList PlayURLs() const;

private:
    struct TRow {
        TParseData Data;
        int State = siListed;
    };
    static QString Key(const QString& playUrl) { return playUrl.toCaseFolded(); }
    void Reindex();

    QList<TRow> m_rows;
    QHash<QString, int> m_rowOf;  // folded play address -> row
    TCompare m_compare;
};
