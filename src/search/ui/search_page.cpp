/*
 * Builds the search page: the keyword line and button, the results tree over the search service's
 * model, and its context menu. A search goes from btnsearchClick or Start to the service, whose
 * Started, PageStarted and Done signals drive the two status labels through SearchStart,
 * SearchPage and SearchDone. Chosen rows leave through actaddExecute, which marks them handed over
 * and emits OnAddToDownload. Sorting is done by SortByColumn on header clicks rather than by the
 * view. An event filter on the list's viewport records the selection at each mouse press, so that
 * a double click can act on a whole earlier selection.
 */
#include "search/ui/search_page.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "search/search_keywords.h"
#include "search/search_service.h"
#include "search/ui/state_image_delegate.h"
#include "shell/language.h"

namespace {

// Looks key up in the language file's Message section, falling back to def.
QString message(const char* key, const char* def) {
    return LangText(QStringLiteral("Message"), QLatin1String(key), QLatin1String(def));
}

void showNoPlayUrl(QWidget* parent) {
    // A modal box: exec runs a nested event loop until it is closed, and search results may keep
    // arriving meanwhile.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Zenbrook"), QStringLiteral("No play URL."),
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("NoPlayUrl"));
    box.exec();
}

}  // namespace

TSearchPage::TSearchPage(const TConfigInfo& config, TSearchService& search, QLabel* spnl1, QLabel* spnl2,
                         QWidget* parent)
    : QWidget(parent),
      m_config(config),
      m_search(search),
      m_results(search.Results()),
      m_statusLeft(spnl1),
      m_statusRight(spnl2) {
    setObjectName(QStringLiteral("SearchPage"));
    auto* top = new QHBoxLayout;
    keywordsLabel = new QLabel(QStringLiteral("KeyWords:"), this);
    keywordsLabel->setObjectName(QStringLiteral("lbl1"));
    edtkey = new QLineEdit(this);
    edtkey->setObjectName(QStringLiteral("edtkey"));
    keywordsLabel->setBuddy(edtkey);
    btnsearch = new QPushButton(QStringLiteral("Search"), this);
    btnsearch->setObjectName(QStringLiteral("btnsearch"));
    btnsearch->setDefault(true);
    top->addWidget(keywordsLabel);
    top->addWidget(edtkey, 1);
    top->addWidget(btnsearch);

    // Given to the model so its sort compares times as dates, view counts as numbers and the rest
    // as text, as ColumnCompareType decides.
    m_results->SetCompare([](int column, const QString& a, const QString& b) {
        return CompareValues(ColumnCompareType(column), a, b);
    });
    lvsearch = new QTreeView(this);
    lvsearch->setObjectName(QStringLiteral("lvsearch"));
    lvsearch->setModel(m_results);
    lvsearch->setItemDelegate(new TStateImageDelegate(lvsearch));
    lvsearch->setRootIsDecorated(false);
    lvsearch->setUniformRowHeights(true);
    lvsearch->setAllColumnsShowFocus(true);
    lvsearch->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvsearch->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvsearch->setEditTriggers(QAbstractItemView::NoEditTriggers);  // lvsearchEditing: labels stay as listed
    // At least the classic widths, and wide enough for what the columns usually hold in this font.
    const int widths[colCount] = {100, 200, 70, 80, 70, 200};
    for (int c = 0; c < colCount; ++c)
        lvsearch->setColumnWidth(c, qMax(widths[c], UsualColumnWidth(lvsearch, c)));
    lvsearch->header()->setStretchLastSection(false);
    // Rows keep their order until a column is clicked; rows found afterwards are appended unsorted.
    lvsearch->setSortingEnabled(false);
    lvsearch->header()->setSectionsClickable(true);
    // Header clicks go to SortByColumn, which sorts the model once and sets the indicator itself,
    // because the view's own sorting is off.
    connect(lvsearch->header(), &QHeaderView::sectionClicked, this, &TSearchPage::SortByColumn);
    lvsearch->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees each press on the rows before the view changes the selection; see
    // eventFilter.
    lvsearch->viewport()->installEventFilter(this);

    pms = new QMenu(this);
    pms->setObjectName(QStringLiteral("pms"));
    actadd = pms->addAction(QStringLiteral("Add To &Download List"), this, &TSearchPage::actaddExecute);
    actadd->setObjectName(QStringLiteral("actadd"));
    pms->addSeparator();
    actplay = pms->addAction(QStringLiteral("&Play Online..."), this, &TSearchPage::actplayExecute);
    actplay->setObjectName(QStringLiteral("PlayOnline1"));
    pms->addSeparator();
    actselectall = pms->addAction(QStringLiteral("Select &All"), this, &TSearchPage::actselectallExecute);
    actselectall->setObjectName(QStringLiteral("SelectAll1"));
    // Together with adding the action to lvsearch, WidgetWithChildrenShortcut makes Ctrl+A select
    // rows only while the list or one of its children has focus.
    actselectall->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    actselectall->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    lvsearch->addAction(actselectall);
    connect(lvsearch, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pms->popup(lvsearch->viewport()->mapToGlobal(pos)); });

    connect(btnsearch, &QPushButton::clicked, this, &TSearchPage::btnsearchClick);
    // Return in the keyword box starts a search like the button does; btnsearchClick ignores both
    // while a search runs.
    connect(edtkey, &QLineEdit::returnPressed, this, &TSearchPage::btnsearchClick);
    connect(lvsearch, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // The double click's first press made the clicked row the only selected one; a row that was part of
        // a larger selection hands the whole selection over.
        const QPersistentModelIndex row(index.siblingAtColumn(colTitle));
        // Example: rows 2, 5 and 7 are selected and row 5 is double-clicked; the first press left
        // only 5 selected, so 2 and 7 are added back before the hand-over. A double click on an
        // unselected row hands over just that row.
        if (m_pressSelection.contains(row)) {
            QItemSelection selection;
            for (const QPersistentModelIndex& r : std::as_const(m_pressSelection))
                if (r.isValid()) selection.select(r, r);
            lvsearch->selectionModel()->select(selection,
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        actaddExecute();
    });

    connect(&m_search, &TSearchService::Started, this, &TSearchPage::SearchStart);
    connect(&m_search, &TSearchService::PageStarted, this, &TSearchPage::SearchPage);
    connect(&m_search, &TSearchService::Done, this, &TSearchPage::SearchDone);

    auto* lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(lvsearch, 1);
}

// Maps a column to how its strings compare; every column but the time and the view count compares
// as text.
TCompareType TSearchPage::ColumnCompareType(int column) {
    switch (column) {
        case colTime:
            return TCompareType::DateTime;
        case colViews:
            return TCompareType::Number;
        default:
            return TCompareType::Text;
    }
}

int TSearchPage::StateIndex(int row) const {
    return m_results->State(row);
}

bool TSearchPage::Busy() const {
    return m_search.Busy();
}

TParseURLThread* TSearchPage::CurrentWorker() const {
    return m_search.CurrentWorker();
}

// Runs before the viewport handles the press, so SelectedRows still gives the selection as it was
// before the click changes it.
bool TSearchPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvsearch->viewport() && event->type() == QEvent::MouseButtonPress) {
        // The second press of a double click keeps what the first one found.
        const QModelIndex at = lvsearch->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        const QPersistentModelIndex row(at.isValid() ? at.siblingAtColumn(colTitle) : QModelIndex());
        // A press counts as a double click's second one only on the same row and within the
        // platform's double-click interval after the last press; otherwise the selection is taken
        // anew.
        const bool secondPress = m_pressTimer.isValid() &&
                                 m_pressTimer.elapsed() <= QApplication::doubleClickInterval() &&
                                 row == m_pressRow;
        if (!secondPress) m_pressSelection = SelectedRows();
        m_pressRow = row;
        m_pressTimer.start();
    }
    return QWidget::eventFilter(watched, event);
}

void TSearchPage::btnsearchClick() {
    if (Busy()) return;
    Start(edtkey->text());
}

// Returns false without touching the running search when the keywords encode to nothing or the
// site has no base address. Otherwise it cancels any running search, forgets the old press state
// and returns what the service's Start returns.
bool TSearchPage::Start(const QString& keywords) {
    const QString encoded = EncodeKeywords(keywords);
    if (encoded.isEmpty()) return false;  // nothing to look for
    if (m_config.Site.BaseURL.isEmpty()) return false;
    Cancel();
    m_pressSelection.clear();
    m_pressRow = QPersistentModelIndex();
    m_statusLeft->clear();
    m_statusRight->clear();
    return m_search.Start(m_config.Site.BaseURL, encoded, m_config.MaxPage, m_config.TimeOut, m_config.Proxy);
}

void TSearchPage::Cancel() {
    // Does nothing without a worker, so the Cancelling text shows only while a search runs.
    if (!m_search.CurrentWorker()) return;
    m_statusRight->setText(message("Cancelling", "Cancelling.."));
    m_search.Cancel();
}

void TSearchPage::SearchStart() {
    m_statusLeft->setText(message("Searching", "Searching..."));
    m_statusRight->clear();
}

void TSearchPage::SearchPage(int pageNo) {
    m_statusRight->setText(message("GetResult", "Getting search result: Page") + QLatin1Char(' ') +
                           QString::number(pageNo));
}

void TSearchPage::SearchDone(int state, const QString& errorText) {
    m_statusLeft->setText(message("Completed", "Completed"));
    // Only a failed state shows the worker's error text; any other end clears the right panel.
    if (state == TParseURLThread::stFailed)
        m_statusRight->setText(message("SearchFailure", "Can not get search result, error message:") +
                               errorText);
    else
        m_statusRight->clear();
}

void TSearchPage::SortByColumn(int column) {
    if (column < 0 || column >= colCount) return;
    // Columns never clicked default to false, so the first click sorts ascending. Example:
    // clicking colViews twice sorts by number ascending, then descending.
    if (m_ascending.size() <= column) m_ascending.resize(column + 1, false);
    const bool ascending = !m_ascending[column];
    m_ascending[column] = ascending;
    const Qt::SortOrder order = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    // The model sorts its rows once; rows found later are appended unsorted, since the view's
    // sorting stays off.
    m_results->sort(column, order);
    lvsearch->header()->setSortIndicatorShown(true);
    lvsearch->header()->setSortIndicator(column, order);
}

QList<QPersistentModelIndex> TSearchPage::SelectedRows() const {
    // selectedRows gives one index per fully selected row in the order the rows were selected, so
    // they are sorted into list order. Persistent indexes keep following their rows if rows move
    // or are added.
    QModelIndexList rows = lvsearch->selectionModel()->selectedRows(colTitle);
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QList<QPersistentModelIndex> kept;
    kept.reserve(rows.size());
    for (const QModelIndex& r : std::as_const(rows)) kept << QPersistentModelIndex(r);
    return kept;
}

void TSearchPage::actaddExecute() {
    // Held by persistent indexes: a message box below runs the event loop, and rows may arrive meanwhile.
    for (const QPersistentModelIndex& index : SelectedRows()) {
        if (!index.isValid()) continue;
        const int row = index.row();
        // The state is set before the address is checked, so a row without a play address also
        // shows the handed-over image, and each such row raises its own message box.
        m_results->SetState(row, siHandedOver);
        const TParseData& record = m_results->Record(row);
        if (record.PlayURL.isEmpty()) {
            showNoPlayUrl(this);
            continue;
        }
        emit OnAddToDownload(record.Title, record.PlayURL);
    }
}

void TSearchPage::actplayExecute() {
    const QList<QPersistentModelIndex> rows = SelectedRows();
    if (rows.isEmpty()) return;
    // Only the first selected row in list order is opened.
    const QString playUrl = m_results->Record(rows.first().row()).PlayURL;
    if (playUrl.isEmpty()) {
        showNoPlayUrl(this);
        return;
    }
    QDesktopServices::openUrl(QUrl(playUrl));
}

void TSearchPage::actselectallExecute() {
    lvsearch->selectAll();
}

int TSearchPage::UsualColumnWidth(const QTreeView* list, int column) {
    static const char* const usual[colCount] = {"A video title of a usual length, in words",
                                                "The first words of the description of a video",
                                                "88:88:88",
                                                "11 months ago",
                                                "8,888,888,888",
                                                "http://www.example.com/watch?v=XXXXXXXXXXX"};
    // Out-of-range columns get 0, which leaves the caller's classic width in place.
    if (column < 0 || column >= colCount) return 0;
    const QFontMetrics fm(list->font());
    // Example: a sample 250 pixels wide and a 60-pixel caption give max(266, 92) = 266.
    const int text = fm.horizontalAdvance(QLatin1String(usual[column]));
    const QString caption =
        list->model() ? list->model()->headerData(column, Qt::Horizontal).toString() : QString();
    const int title = QFontMetrics(list->header()->font()).horizontalAdvance(caption);
    // Room for the cell's margins and, in the header, the sort indicator.
    return qMax(text + 16, title + 32);
}
