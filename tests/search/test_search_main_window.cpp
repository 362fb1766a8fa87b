// The Search page inside the main window: page 0, the window's status panels, the application's search
// and its results, the site from config.ini, and a search still running when the program ends.

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "app/application.h"
#include "app/main_window.h"
#include "search/search_service.h"
#include "search/ui/search_page.h"
#include "shell/app_flags.h"
#include "test_site.h"

class TestSearchMainWindow : public QObject {
    Q_OBJECT
private:
    TTestSite m_site;
    QTemporaryDir m_configHome;

    // A program folder whose config.ini names the local site and whose user answered the close question.
    void useHome(const QTemporaryDir& home) {
        qputenv("ZENBROOK_HOME", home.path().toUtf8());
        QFile f(home.path() + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Settings]\nCloseAsk=1\nCloseApp=1\nMaxPage=2\n[Site]\nBaseURL=" + m_site.Base().toUtf8() +
                "\nUpdateHost=\n");
        TAppFlags::FirstShown = true;
    }

private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        QVERIFY2(m_site.Start({"--videos", "12", "--per-page", "4"}), qPrintable(m_site.Error()));
    }

    void searchFromTheWindow() {
        QTemporaryDir home;
        useHome(home);
        TApplication app;
        TFrmMain& w = app.Window();
        w.show();
        TSearchPage* page = w.SearchPage();
        QCOMPARE(w.Pages()->widget(TFrmMain::pgSearch), static_cast<QWidget*>(page));
        QCOMPARE(w.CurrentPage(), int(TFrmMain::pgSearch));
        page->edtkey->setText("sample");
        page->btnsearch->click();
        QTRY_VERIFY_WITH_TIMEOUT(!page->Busy(), 15000);
        QCOMPARE(page->lvsearch->model()->rowCount(), 8);  // MaxPage=2 pages of 4
        // The page shows the application's search results.
        QCOMPARE(page->lvsearch->model(), app.Services.Search->Results());
        const QStringList seen = app.Services.Search->Results()->PlayURLs();
        QCOMPARE(seen.size(), 8);
        QVERIFY(seen.first().startsWith(m_site.Base() + "/watch?v="));
        QCOMPARE(w.StateLabel()->text(), QString("Completed"));
        QCOMPARE(w.ProgressLabel()->text(), QString());

        // A chosen row becomes a download on the Download page.
        page->lvsearch->selectionModel()->select(page->lvsearch->model()->index(1, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        page->actadd->trigger();
        QCOMPARE(w.DownloadRowCount(), 1);
        QCOMPARE(page->StateIndex(1), int(TSearchPage::siHandedOver));
    }

    // Closing while the site keeps the search waiting: the window goes within a few seconds and nothing
    // of the search reaches it afterwards.
    void closeWhileSearching() {
        QTemporaryDir home;
        useHome(home);
        QElapsedTimer timer;
        {
            TApplication app;
            TFrmMain& w = app.Window();
            w.show();
            w.SearchPage()->edtkey->setText("sample silent:1");
            w.SearchPage()->btnsearch->click();
            QTRY_COMPARE(w.ProgressLabel()->text(), QString("Getting search result: Page 1"));
            timer.start();
            w.Exit1Click();
        }
        QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
        QTest::qWait(100);
    }
};

QTEST_MAIN(TestSearchMainWindow)
#include "test_search_main_window.moc"
