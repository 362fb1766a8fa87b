#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPersistentModelIndex>
#include <QVector>
#include <QWidget>

#include "search/parse_url_thread.h"
#include "search/search_result_model.h"
#include "shell/config_info.h"
#include "shell/list_compare.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeView;
class TSearchService;

// Page 0 of the main window: keywords, the "Search" button and the list of results. One search runs at
// a time (the search service's); its progress shows in the main window's two status panels, and chosen
// rows are handed to the download list through OnAddToDownload. The rows themselves are the service's
// results; the page only shows them.
class TSearchPage : public QWidget {
    Q_OBJECT
public:
    // A default width for column that fits its usual content (a title, a date, a view count) in list's font.
    static int UsualColumnWidth(const QTreeView* list, int column);
    // Columns of lvsearch, and the state images of a row, as the results hold them.
    enum {
        colTitle = TSearchResultModel::colTitle,
        colDescription = TSearchResultModel::colDescription,
        colTime = TSearchResultModel::colTime,
        colAddedDate = TSearchResultModel::colAddedDate,
        colViews = TSearchResultModel::colViews,
        colPlayURL = TSearchResultModel::colPlayURL,
        colCount = TSearchResultModel::colCount
    };
    enum { siListed = TSearchResultModel::siListed, siHandedOver = TSearchResultModel::siHandedOver };

    // config: the settings record (MaxPage, TimeOut, Proxy, Site.BaseURL are read when a search starts);
    // search: the program's search and its results.
    TSearchPage(const TConfigInfo& config, TSearchService& search, QLabel* spnl1, QLabel* spnl2,
                QWidget* parent = nullptr);

    QLabel* keywordsLabel;
    QLineEdit* edtkey;
    QPushButton* btnsearch;
    QTreeView* lvsearch;
    QMenu* pms;
    QAction* actadd;
    QAction* actplay;
    QAction* actselectall;

    void btnsearchClick();
    // Starts a search for keywords; false (nothing changed) for keywords that are only blanks, a site
    // without an address, or a worker that could not be made.
    bool Start(const QString& keywords);
    // Stops the current search (new search, program exit): its events are dropped from now on. Returns at
    // once; the worker ends on its own.
    void Cancel();
    // Every selected row, in list order, goes to the download list and shows state image 1.
    void actaddExecute();
    // Opens the watch page of the first selected row in the user's browser.
    void actplayExecute();
    void actselectallExecute();
    // lvsearchColumnClick: sorts by column, ascending at the first click, then reversing at each.
    void SortByColumn(int column);

    bool Busy() const;
    TParseURLThread* CurrentWorker() const;
    TSearchResultModel* Results() const { return m_results; }
    static TCompareType ColumnCompareType(int column);
    // The state image index of row (in list order).
    int StateIndex(int row) const;

signals:
    // A row handed to the download list: its caption and its play address (never empty).
    void OnAddToDownload(const QString& title, const QString& playUrl);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SearchStart();
    void SearchPage(int pageNo);
    void SearchDone(int state, const QString& errorText);
    QList<QPersistentModelIndex> SelectedRows() const;  // in list order

    const TConfigInfo& m_config;
    TSearchService& m_search;
    TSearchResultModel* m_results;
    QLabel* m_statusLeft;
    QLabel* m_statusRight;
    QVector<bool> m_ascending;  // per column: its last sort was ascending
    // The selection when a click or double click began (a double click's first press narrows it).
    QList<QPersistentModelIndex> m_pressSelection;
    QPersistentModelIndex m_pressRow;
    QElapsedTimer m_pressTimer;
};
