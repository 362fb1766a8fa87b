// The Search page on offscreen widgets against the local site: listing, status texts, hand-over to the
// download list, double click, selection, browser, sorting, Cancel.

#include <QDesktopServices>
#include <QFontMetrics>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include "common/modal_answer.h"
#include "search/search_service.h"
#include "search/ui/search_page.h"
#include "test_site.h"

namespace {

struct TVideo {
    const char* id;
    const char* title;
    const char* duration;
    const char* views;
};
// Two ids differ only in case: the second is the same address to the page.
const TVideo kVideos[] = {{"pgA00000001", "Alpha", "4:35", "1,234"},
                          {"pgB00000002", "Bravo", "10:02", "987"},
                          {"pgC00000003", "Charlie", "0:59", "12,000"},
                          {"PGA00000001", "Alpha again", "1:00", "3"},
                          {"pgD00000004", "Delta", "1:00:00", "5"}};

QJsonObject catalog() {
    QJsonArray videos;
    for (const TVideo& v : kVideos)
        videos.append(QJsonObject{{"id", v.id},
                                  {"title", v.title},
                                  {"description", QStringLiteral("About %1").arg(v.title)},
                                  {"duration", v.duration},
                                  {"views", v.views},
                                  {"added", "3 weeks ago"},
                                  {"keywords", "sample"}});
    return {{"videos", videos}};
}

struct TPageFixture {
    TConfigInfo config;
    TSearchService service;
    QLabel spnl1, spnl2;
    TSearchPage page{config, service, &spnl1, &spnl2};
    QList<QPair<QString, QString>> added;  // what reached the download list

    explicit TPageFixture(const QString& base, int maxPage = 5) {
        config.Site.BaseURL = base;
        config.MaxPage = maxPage;
        QObject::connect(&page, &TSearchPage::OnAddToDownload,
                         [this](const QString& title, const QString& url) {
                             added.append({title, url});
                         });
        page.resize(800, 500);
        page.show();
    }
    bool search(const QString& words) {
        page.edtkey->setText(words);
        page.btnsearch->click();
        if (!page.Busy()) return false;
        QDeadlineTimer deadline(15000);
        while (page.Busy() && !deadline.hasExpired()) QTest::qWait(10);
        return !page.Busy();
    }
    // What the list shows in column c, top to bottom.
    QStringList column(int c) const {
        QStringList list;
        const QAbstractItemModel* m = page.lvsearch->model();
        for (int i = 0; i < m->rowCount(); ++i) list << m->index(i, c).data().toString();
        return list;
    }
    int rowCount() const { return page.lvsearch->model()->rowCount(); }
    void select(const QList<int>& rows) {
        page.lvsearch->clearSelection();
        for (int r : rows)
            page.lvsearch->selectionModel()->select(page.lvsearch->model()->index(r, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QPoint rowCenter(int row) const {
        return page.lvsearch->visualRect(page.lvsearch->model()->index(row, 1)).center();
    }
};

// What the window system delivers for a double click: press, release, press and double click, release.
void doubleClick(QTreeView* list, QPoint at) {
    QWidget* vp = list->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, at);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
    QTest::mousePress(vp, Qt::LeftButton, {}, at);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
}

}  // namespace

// Stands in for the user's browser.
class TBrowser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class TestSearchPage : public QObject {
    Q_OBJECT
private:
    TTestSite m_site;

private slots:
    void initTestCase() {
        QVERIFY2(m_site.Start({"--catalog", m_site.WriteCatalog(catalog())}), qPrintable(m_site.Error()));
    }

    void controls() {
        TPageFixture f(m_site.Base());
        QCOMPARE(f.page.keywordsLabel->text(), QString("KeyWords:"));
        QCOMPARE(f.page.btnsearch->text(), QString("Search"));
        QTreeView* lv = f.page.lvsearch;
        const QStringList titles{"Title", "Description", "Time", "Added Date", "Views", "Play URL"};
        const int widths[] = {100, 200, 70, 80, 70, 200};
        // The classic widths at least, and room for usual content: a title, a view count, an address.
        const QStringList usual{
            "A video title of a usual length",           "", "1:23:45", "11 months ago", "1,234,567,890",
            "http://www.example.com/watch?v=abcdefghijk"};
        const QFontMetrics fm(lv->font());
        for (int c = 0; c < titles.size(); ++c) {
            QCOMPARE(lv->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
            QVERIFY(lv->columnWidth(c) >= widths[c]);
            QVERIFY2(lv->columnWidth(c) > fm.horizontalAdvance(usual[c]), qPrintable(titles[c]));
            QVERIFY(lv->columnWidth(c) > QFontMetrics(lv->header()->font()).horizontalAdvance(titles[c]));
        }
        QCOMPARE(lv->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(lv->editTriggers(), QAbstractItemView::NoEditTriggers);
        QStringList items;
        for (QAction* a : f.page.pms->actions()) items << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(items, (QStringList{"Add To &Download List", "-", "&Play Online...", "-", "Select &All"}));
        QCOMPARE(f.page.actselectall->shortcut(), QKeySequence("Ctrl+A"));
    }

    // Rows arrive page by page; an address already listed (in any case) is listed once; the status
    // panels follow the search.
    void searchListsEachAddressOnce() {
        TPageFixture f(m_site.Base(), 5);
        QStringList pageTexts;
        f.page.edtkey->setText("sample perpage:2 dup:1");
        f.page.btnsearch->click();
        QVERIFY(f.page.Busy());
        connect(f.page.CurrentWorker(), &TParseURLThread::OnPage, this,
                [&](TParseURLThread*, int) { pageTexts << f.spnl2.text(); });
        QTRY_VERIFY_WITH_TIMEOUT(!f.page.Busy(), 15000);
        // pages: A B | B C | C A' | A' D: "A'" repeats A's address in other letters.
        QCOMPARE(pageTexts, (QStringList{"Getting search result: Page 1", "Getting search result: Page 2",
                                         "Getting search result: Page 3", "Getting search result: Page 4"}));
        QCOMPARE(f.column(0), (QStringList{"Alpha", "Bravo", "Charlie", "Delta"}));
        QCOMPARE(f.column(1), (QStringList{"About Alpha", "About Bravo", "About Charlie", "About Delta"}));
        QCOMPARE(f.column(2), (QStringList{"4:35", "10:02", "0:59", "1:00:00"}));
        QCOMPARE(f.column(3).first(), QString("3 weeks ago"));
        QCOMPARE(f.column(4), (QStringList{"1,234", "987", "12,000", "5"}));
        QCOMPARE(f.column(5).first(), m_site.Base() + "/watch?v=pgA00000001");
        QCOMPARE(f.service.Results()->PlayURLs(), f.column(5));
        for (int i = 0; i < 4; ++i) QCOMPARE(f.page.StateIndex(i), 0);
        QCOMPARE(f.spnl1.text(), QString("Completed"));
        QCOMPARE(f.spnl2.text(), QString());
        QVERIFY(!f.page.CurrentWorker());

        // A new search starts from an empty list.
        QVERIFY(f.search("Bravo"));
        QCOMPARE(f.column(0), QStringList{"Bravo"});
        QCOMPARE(f.service.Results()->PlayURLs().size(), 1);
    }

    void failureShowsTheReason() {
        TPageFixture f(m_site.Base());
        QVERIFY(f.search("sample status:404"));
        QCOMPARE(f.spnl1.text(), QString("Completed"));
        QCOMPARE(
            f.spnl2.text(),
            QString(
                "Can not get search result, error message:Fail to get web content. (HTTP 404 Not Found)"));
        QCOMPARE(f.rowCount(), 0);
    }

    void blankKeywordsAreIgnored() {
        TPageFixture f(m_site.Base());
        QVERIFY(f.search("Alpha"));
        const int requests = m_site.RequestCount();
        f.page.edtkey->setText(" \t ");
        f.page.btnsearch->click();
        QVERIFY(!f.page.Busy());
        QCOMPARE(f.column(0), QStringList{"Alpha"});
        QCOMPARE(f.spnl1.text(), QString("Completed"));
        QCOMPARE(m_site.RequestCount(), requests);
    }

    // A second press while the first search runs changes nothing; Cancel (program exit) drops the search
    // at once, without waiting for the worker, leaving the busy flag as it is; the fetch still waiting is
    // aborted and the worker ends on its own.
    void secondPressIgnoredAndCancel() {
        auto f = std::make_unique<TPageFixture>(m_site.Base());
        const int requests = m_site.RequestCount();
        f->page.edtkey->setText("sample silent:1");
        f->page.btnsearch->click();
        QVERIFY(f->page.Busy());
        TParseURLThread* worker = f->page.CurrentWorker();
        QTRY_COMPARE(f->spnl2.text(), QString("Getting search result: Page 1"));
        TParseData kept;
        kept.Title = "kept";
        f->service.Results()->AddRecords({kept});
        f->page.edtkey->setText("other words");
        f->page.btnsearch->click();
        QCOMPARE(f->page.CurrentWorker(), worker);
        QCOMPARE(f->column(0), QStringList{"kept"});

        QPointer<TParseURLThread> ending = worker;
        QElapsedTimer timer;
        timer.start();
        f->page.Cancel();
        // Cancel only sets flags; the bound is many times what that costs, far below any wait.
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(f->spnl2.text(), QString("Cancelling.."));
        QVERIFY(!f->page.CurrentWorker());
        QVERIFY(f->page.Busy());
        // The worker's fetch is aborted: it ends and frees itself, and nothing of it reaches the page.
        QTRY_VERIFY_WITH_TIMEOUT(ending.isNull(), 5000);
        QCOMPARE(f->spnl1.text(), QString("Searching..."));  // no "Completed" after Cancel
        QCOMPARE(f->column(0), QStringList{"kept"});
        f.reset();
        QCOMPARE(m_site.RequestCount() - requests, 1);
    }

    // Every selected row goes over in list order (after a sort too) and shows state image 1; a row
    // without an address says "No play URL." and the others still go.
    void addSelectedRowsInListOrder() {
        TPageFixture f(m_site.Base());
        QVERIFY(f.search("sample"));
        TParseData noUrl;
        noUrl.Title = "No address";
        noUrl.Views = "100";
        f.service.Results()->AddRecords({noUrl});
        f.page.lvsearch->header()->sectionClicked(TSearchPage::colViews);  // 5, 100, 987, 1,234, 12,000
        QCOMPARE(f.column(0), (QStringList{"Delta", "No address", "Bravo", "Alpha", "Charlie"}));
        f.select({0, 1, 3, 4});
        QString boxText;
        AnswerNextModal([&boxText](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            boxText = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        f.page.actadd->trigger();
        QCOMPARE(boxText, QString("No play URL."));
        QCOMPARE(f.added.size(), 3);
        QCOMPARE(f.added[0], qMakePair(QString("Delta"), m_site.Base() + "/watch?v=pgD00000004"));
        QCOMPARE(f.added[1].first, QString("Alpha"));
        QCOMPARE(f.added[2].first, QString("Charlie"));
        const int states[] = {1, 1, 0, 1, 1};
        for (int i = 0; i < 5; ++i) QCOMPARE(f.page.StateIndex(i), states[i]);

        // Handed over again when chosen again.
        f.select({0});
        f.page.actadd->trigger();
        QCOMPARE(f.added.size(), 4);
        QCOMPARE(f.added[3].first, QString("Delta"));
    }

    void doubleClickHandsOverTheSelection() {
        TPageFixture f(m_site.Base());
        QVERIFY(f.search("sample"));
        f.select({0, 1, 2});
        QTreeView* lv = f.page.lvsearch;
        doubleClick(lv, f.rowCenter(1));
        QCOMPARE(f.added.size(), 3);
        QCOMPARE(f.added[0].first, QString("Alpha"));
        QCOMPARE(f.added[2].first, QString("Charlie"));

        // Outside the selection the double click takes only its own row.
        f.added.clear();
        f.select({0});
        doubleClick(lv, f.rowCenter(3));
        QCOMPARE(f.added.size(), 1);
        QCOMPARE(f.added[0].first, QString("Delta"));
    }

    void selectAllAndPlayOnline() {
        TPageFixture f(m_site.Base());
        QVERIFY(f.search("sample"));
        f.page.lvsearch->setFocus();
        QTest::keyClick(f.page.lvsearch, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(f.page.lvsearch->selectionModel()->selectedRows().size(), 4);

        TBrowser browser;
        QDesktopServices::setUrlHandler("http", &browser, "open");
        f.select({2, 3});
        f.page.actplay->trigger();
        QDesktopServices::unsetUrlHandler("http");
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(m_site.Base() + "/watch?v=pgC00000003")});
    }

    // "Time" sorts as a time, "Views" as a number, the rest as text; each click reverses.
    void sorting_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        QTest::newRow("Title") << 0 << QStringList{"Alpha", "Bravo", "Charlie", "Delta"};
        QTest::newRow("Time") << 2 << QStringList{"Charlie", "Alpha", "Bravo", "Delta"};
        QTest::newRow("Views") << 4 << QStringList{"Delta", "Bravo", "Alpha", "Charlie"};
    }
    void sorting() {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        TPageFixture f(m_site.Base());
        QVERIFY(f.search("sample"));
        f.page.lvsearch->header()->sectionClicked(column);
        QCOMPARE(f.column(0), ascending);
        f.page.lvsearch->header()->sectionClicked(column);
        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(f.column(0), descending);
    }
};

QTEST_MAIN(TestSearchPage)
#include "test_search_page.moc"
