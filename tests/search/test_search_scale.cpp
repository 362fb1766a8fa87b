// Large result pages against the local site: a page of many thousand results reaches the Search page
// and `zenbrook-cli search --json` in a small multiple of what fetching the page alone takes, and growing
// the page fourfold makes the search about four times as long, not more.

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "common/scale_check.h"
#include "search/search_service.h"
#include "search/ui/search_page.h"
#include "test_site.h"

namespace {

constexpr int kSmall = 3000;
constexpr int kLarge = 4 * kSmall;
// The search may take this many times as long as a plain fetch of its page (reading 12,000 results costs
// about as much again as fetching them from a local site; waiting on the window for each one cost thirty
// times the fetch).
constexpr double kFetchFactor = 8.0;
// Four times the results may take this many times as long (linear work grows four times).
constexpr double kGrowthLimit = 6.0;

QString query(int results) {
    return QStringLiteral("sample perpage:%1").arg(results);
}

}  // namespace

class TestSearchScale : public QObject {
    Q_OBJECT
private:
    TTestSite m_site;
    QTemporaryDir m_home;

    // The time curl takes to fetch the result page of words, the best of two (the site makes each page
    // as it sends it, as it does for the program).
    qint64 fetchTime(const QString& words) {
        const QString url =
            m_site.Url("/results?search_query=" + QString::fromLatin1(QUrl::toPercentEncoding(words)) +
                       "&search_type=&aq=f");
        qint64 best = -1;
        for (int i = 0; i < 2; ++i) {
            QProcess curl;
            QElapsedTimer t;
            t.start();
            curl.start("curl", {"-s", "-f", "-o", "/dev/null", url});
            if (!curl.waitForFinished(60000) || curl.exitCode() != 0) return -1;
            const qint64 ms = t.elapsed();
            if (best < 0 || ms < best) best = ms;
        }
        return best;
    }

    // Runs zenbrook-cli search --json for words, giving up after limitMs; the time taken, or -1 when it
    // did not end in time or did not list results distinct results of one page.
    qint64 cliTime(const QString& words, int results, qint64 limitMs) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZENBROOK_HOME", m_home.path());
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(TestBinDir() + "/zenbrook-cli",
                QStringList{"search"} + words.split(' ') + QStringList{"--json", "--pages", "1"});
        const bool ended = p.waitForFinished(int(limitMs));
        const qint64 ms = t.elapsed();
        if (!ended) {
            p.kill();
            p.waitForFinished();
            qWarning("zenbrook-cli took more than %lld ms for %d results", limitMs, results);
            return -1;
        }
        if (p.exitCode() != 0) return -1;
        const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
        QSet<QString> urls;
        for (const QByteArray& line : lines) {
            if (line.isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("page").toInt() != 1 || o.value("title").toString().isEmpty()) return -1;
            urls.insert(o.value("url").toString());
        }
        if (urls.size() != results) {
            qWarning("zenbrook-cli listed %lld distinct results of %d", qint64(urls.size()), results);
            return -1;
        }
        return ms;
    }

    // Searches words on the Search page, giving up after limitMs; the time until the search ended with
    // every result listed, or -1.
    qint64 pageTime(const QString& words, int results, qint64 limitMs) {
        TConfigInfo config;
        config.Site.BaseURL = m_site.Base();
        config.MaxPage = 1;
        TSearchService search;
        QLabel spnl1, spnl2;
        TSearchPage page(config, search, &spnl1, &spnl2);
        page.resize(800, 500);
        page.show();
        page.edtkey->setText(words);
        QElapsedTimer t;
        t.start();
        page.btnsearch->click();
        if (!page.Busy()) return -1;
        const QDeadlineTimer deadline(limitMs);
        while (page.Busy() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const qint64 ms = t.elapsed();
        if (page.Busy()) {
            qWarning("the Search page took more than %lld ms for %d results", limitMs, results);
            page.Cancel();
            return -1;
        }
        if (spnl2.text() != QString() || page.lvsearch->model()->rowCount() != results) return -1;
        return ms;
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_site.Start({"--videos", QString::number(kLarge)}), qPrintable(m_site.Error()));
        QFile f(m_home.filePath("config.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Site]\nBaseURL=" + m_site.Base().toUtf8() + "\n");
    }

    void largePage_data() {
        QTest::addColumn<bool>("cli");
        QTest::newRow("zenbrook-cli search --json") << true;
        QTest::newRow("Search page") << false;
    }
    void largePage() {
        QFETCH(bool, cli);
        // What starting zenbrook-cli costs whatever the page (loading its libraries, reading its settings):
        // a search of one result, the best of two.
        qint64 start = 0;
        if (cli) {
            const qint64 a = cliTime(query(1), 1, 30000), b = cliTime(query(1), 1, 30000);
            QVERIFY(a >= 0 && b >= 0);
            start = qMin(a, b);
        }
        QList<qint64> times;
        for (const int results : {kSmall, kLarge}) {
            const qint64 fetch = fetchTime(query(results));
            QVERIFY2(fetch >= 0, "curl could not fetch the result page");
            const qint64 limit =
                start + qint64(kFetchFactor * ScaleCheck::kSlowdown * qMax<qint64>(fetch, 100));
            const qint64 ms =
                cli ? cliTime(query(results), results, limit) : pageTime(query(results), results, limit);
            qInfo("%d results: fetch %lld ms, search %lld ms (program start %lld ms)", results, fetch, ms,
                  start);
            QVERIFY2(ms >= 0,
                     qPrintable(QStringLiteral("%1 results not listed within %2 times the fetch (%3 ms)")
                                    .arg(results)
                                    .arg(kFetchFactor)
                                    .arg(fetch)));
            times << qMax<qint64>(ms, 1);
        }
        const double growth = double(times[1]) / double(times[0]);
        QVERIFY2(growth <= kGrowthLimit, qPrintable(QStringLiteral("%1 results: %2 ms, %3 results: %4 ms")
                                                        .arg(kSmall)
                                                        .arg(times[0])
                                                        .arg(kLarge)
                                                        .arg(times[1])));
    }
};

QTEST_MAIN(TestSearchScale)
#include "test_search_scale.moc"
