#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "search/parse_data.h"
#include "search/parse_url_thread.h"
#include "shell/config_info.h"
#include "shell/list_compare.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TListSorter;

// Page 0 of the main window: keywords, the "Search" button and the list of results. One search runs at
// a time; its progress shows in the main window's two status panels, and chosen rows are handed to the
// download list through OnAddToDownload.
class TSearchPage : public QWidget {
    Q_OBJECT
public:
    // A default width for column that fits its usual content (a title, a date, a view count) in list's font.
    static int UsualColumnWidth(const QTreeWidget* list, int column);
    // Columns of lvsearch.
    enum { colTitle = 0, colDescription, colTime, colAddedDate, colViews, colPlayURL, colCount };
    // State images of a row.
    enum { siListed = 0, siHandedOver = 1 };

    // config: the settings record (MaxPage, Proxy, Site.BaseURL are read when a search starts);
    // seenAddresses: the main window's list of play addresses listed in the current search.
    TSearchPage(const TConfigInfo& config, QStringList& seenAddresses, QLabel* spnl1, QLabel* spnl2,
                QWidget* parent = nullptr);
    // A search still running is stopped here, its page fetch aborted: the program is ending.
    ~TSearchPage() override;

    QLabel* keywordsLabel;
    QLineEdit* edtkey;
    QPushButton* btnsearch;
    QTreeWidget* lvsearch;
    QMenu* pms;
    QAction* actadd;
    QAction* actplay;
    QAction* actselectall;

    // The download list's job creation: a title and a play address per handed-over row. Unset: rows are
    // only marked.
    std::function<void(const QString& title, const QString& playUrl)> OnAddToDownload;

    void btnsearchClick();
    // Starts a search for keywords; false (nothing changed) for keywords that are only blanks, a site
    // without an address, or a worker that could not be made.
    bool Start(const QString& keywords);
    // Stops the current search (new search, program exit): its events are dropped from now on. Waits at
    // most about 1.1 s for its thread to end.
    void Cancel();
    // Every selected row, in list order, goes to the download list and shows state image 1.
    void actaddExecute();
    // Opens the watch page of the first selected row in the user's browser.
    void actplayExecute();
    void actselectallExecute();

    bool Busy() const { return m_busy; }
    TParseURLThread* CurrentWorker() const { return m_worker; }
    static TCompareType ColumnCompareType(int column);
    static int StateIndex(const QTreeWidgetItem* row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SearchStart(TParseURLThread* sender);
    void SearchPage(TParseURLThread* sender, int pageNo);
    void SearchItem(TParseURLThread* sender, const TParseData& record);
    void SearchDone(TParseURLThread* sender, int state, const QString& errorText);
    void SetStateImage(QTreeWidgetItem* row, int index);
    QList<QTreeWidgetItem*> SelectedRows() const;  // in list order

    const TConfigInfo& m_config;
    QStringList& m_seen;
    // m_seen case-folded, for the duplicate check: a list lookup per result made a large page quadratic.
    QSet<QString> m_seenKeys;
    QLabel* m_statusLeft;
    QLabel* m_statusRight;
    TListSorter* m_sorter;
    bool m_busy = false;
    QPointer<TParseURLThread> m_worker;
    QList<QPointer<TParseURLThread>> m_cancelled;  // still ending after Cancel
    // The selection when a click or double click began (a double click's first press narrows it).
    QList<QTreeWidgetItem*> m_pressSelection;
    const QTreeWidgetItem* m_pressRow = nullptr;
    QElapsedTimer m_pressTimer;
};
