// The search worker against the local site: page loop, limits, failures, termination.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "result_pages.h"
#include "search/parse_url_thread.h"
#include "search/search_keywords.h"
#include "test_site.h"

namespace {

const QString kEntityTitle = QStringLiteral("Tom & \"Jerry\"'s Show");

// Twelve videos that all match "sample"; video 4 has a title full of characters the page escapes.
QJsonObject catalog() {
    QJsonArray videos;
    for (int i = 1; i <= 12; ++i) {
        videos.append(
            QJsonObject{{"id", QStringLiteral("wk%1").arg(i, 9, 10, QLatin1Char('0'))},
                        {"title", i == 4 ? kEntityTitle : QStringLiteral("Clip %1").arg(i)},
                        {"description", QStringLiteral("About clip %1").arg(i)},
                        {"duration", QStringLiteral("%1:%2").arg(i).arg(i, 2, 10, QLatin1Char('0'))},
                        {"views", QStringLiteral("1,%1").arg(i, 3, 10, QLatin1Char('0'))},
                        {"added", QStringLiteral("%1 days ago").arg(i)},
                        {"keywords", "sample"}});
    }
    return {{"videos", videos}};
}

QString idOf(int i) {
    return QStringLiteral("wk%1").arg(i, 9, 10, QLatin1Char('0'));
}

// What one search reported, in order.
struct TRun {
    int starts = 0;
    QList<int> pages;
    QList<TParseData> items;
    QList<int> batches;  // records per OnItems
    int dones = 0;
    int state = -1;
    QString error;
    QStringList order;  // event names as they arrived
};

TParseURLThread* startSearch(const QString& base, const QString& words, int maxPage, TRun& run,
                             int timeOutSeconds = 30, std::shared_ptr<const TSiteProfile> profile = nullptr) {
    auto* w = new TParseURLThread(base, EncodeKeywords(words), maxPage, QThread::LowPriority, TProxyInfo{},
                                  nullptr, std::move(profile));
    w->SetTimeOut(timeOutSeconds);
    QObject::connect(w, &TParseURLThread::OnStart, [&run](TParseURLThread*) {
        ++run.starts;
        run.order << "start";
    });
    QObject::connect(w, &TParseURLThread::OnPage, [&run](TParseURLThread*, int page) {
        run.pages << page;
        run.order << "page";
    });
    QObject::connect(w, &TParseURLThread::OnItems,
                     [&run](TParseURLThread* sender, const QList<TParseData>& d) {
                         QVERIFY(QThread::currentThread() != sender);  // raised on the creator's thread
                         QVERIFY(!d.isEmpty());
                         run.items << d;
                         run.batches << int(d.size());
                         run.order << "items";
                     });
    QObject::connect(w, &TParseURLThread::OnDone, [&run](TParseURLThread*, int state, const QString& error) {
        ++run.dones;
        run.state = state;
        run.error = error;
        run.order << "done";
    });
    w->Resume();
    return w;
}

bool finish(TParseURLThread* w, int timeoutMs = 15000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!w->isFinished() && !deadline.hasExpired()) QTest::qWait(10);
    QTest::qWait(20);  // anything still queued would arrive now
    const bool ended = w->isFinished();
    if (ended) delete w;
    return ended;
}

QStringList resultPaths(const TTestSite& site, int since) {
    QStringList targets;
    for (const TTestSite::TRequest& r : site.RequestsSince(since))
        if (r.path == QLatin1String("/results")) targets << r.target;
    return targets;
}

// Answers every request with page, whole, and closes.
struct TOnePageServer {
    QTcpServer server;
    explicit TOnePageServer(const QByteArray& page) {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this, page] {
            QTcpSocket* s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, page] {
                if (!s->readAll().contains("\r\n\r\n")) return;
                s->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         QByteArray::number(page.size()) + "\r\n\r\n" + page);
                s->disconnectFromHost();
            });
        });
    }
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
};

}  // namespace

class TestParseUrlThread : public QObject {
    Q_OBJECT
private:
    TTestSite m_site;

private slots:
    void initTestCase() {
        QVERIFY2(m_site.Start({"--catalog", m_site.WriteCatalog(catalog())}), qPrintable(m_site.Error()));
    }

    void pageLimitOfOneFetchesOnePage() {
        const int before = m_site.RequestCount();
        TRun run;
        QVERIFY(finish(startSearch(m_site.Base(), "sample perpage:3", 1, run)));
        QCOMPARE(run.pages, QList<int>{1});
        QCOMPARE(run.items.size(), 3);
        QCOMPARE(run.dones, 1);
        QCOMPARE(run.state, int(TParseURLThread::stRunning));
        QCOMPARE(run.error, QString());
        QCOMPARE(resultPaths(m_site, before),
                 QStringList{"/results?search_query=" + EncodeKeywords("sample perpage:3") +
                             "&search_type=&aq=f"});
    }

    // Pages follow the pager's "Next" link; the last page has none and the search ends normally, below
    // the page limit. Every record carries its own fields, the escaped title comes out clean.
    void lastPageWithoutNextLinkEndsNormally() {
        const int before = m_site.RequestCount();
        TRun run;
        QVERIFY(finish(startSearch(m_site.Base(), "sample perpage:5", 5, run)));
        QCOMPARE(run.pages, (QList<int>{1, 2, 3}));
        QCOMPARE(run.items.size(), 12);
        // Each page's records come together, after that page's OnPage.
        QCOMPARE(run.batches, (QList<int>{5, 5, 2}));
        QCOMPARE(run.order,
                 (QStringList{"start", "page", "items", "page", "items", "page", "items", "done"}));
        QCOMPARE(run.state, int(TParseURLThread::stRunning));
        const QStringList paths = resultPaths(m_site, before);
        QCOMPARE(paths.size(), 3);
        QVERIFY2(paths[1].endsWith("&page=2") && paths[2].endsWith("&page=3"), qPrintable(paths.join(' ')));
        for (int i = 1; i <= 12; ++i) {
            const TParseData& d = run.items[i - 1];
            QCOMPARE(d.PlayURL, m_site.Base() + "/watch?v=" + idOf(i));
            QCOMPARE(d.Duration, QStringLiteral("%1:%2").arg(i).arg(i, 2, 10, QLatin1Char('0')));
            QCOMPARE(d.Views, QStringLiteral("1,%1").arg(i, 3, 10, QLatin1Char('0')));
            QCOMPARE(d.AddedDate, QStringLiteral("%1 days ago").arg(i));
            QCOMPARE(d.Description, QStringLiteral("About clip %1").arg(i));
        }
        QCOMPARE(run.items[3].Title, kEntityTitle);
        QCOMPARE(run.items[4].Title, QStringLiteral("Clip 5"));
    }

    // Pages whose blocks are all cut off give no rows, yet the search goes on to the next page; a cut-off
    // block never takes the duration of the block after it.
    void pagesWithoutResultsContinue_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("all blocks cut")
            << "sample perpage:3 broken:3 pages:3" << QList<int>{1, 2, 3} << QStringList();
        QTest::newRow("first block cut") << "sample perpage:3 broken:1 pages:2" << QList<int>{1, 2}
                                         << QStringList{idOf(2), idOf(3), idOf(5), idOf(6)};
    }
    void pagesWithoutResultsContinue() {
        QFETCH(QString, words);
        QFETCH(QList<int>, pages);
        QFETCH(QStringList, ids);
        TRun run;
        QVERIFY(finish(startSearch(m_site.Base(), words, 5, run)));
        QCOMPARE(run.pages, pages);
        QStringList got;
        for (const TParseData& d : run.items) {
            got << d.PlayURL.section('=', -1);
            const int n = got.last().right(2).toInt();
            QCOMPARE(d.Duration, QStringLiteral("%1:%2").arg(n).arg(n, 2, 10, QLatin1Char('0')));
        }
        QCOMPARE(got, ids);
        QCOMPARE(run.state, int(TParseURLThread::stRunning));
    }

    // The text stays, followed by its cause.
    void failures_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("cause");
        QTest::newRow("404") << "sample status:404"
                             << "(HTTP 404 ";
        QTest::newRow("500") << "sample status:500"
                             << "(HTTP 500 ";
        QTest::newRow("no results page at all") << "sample status:204"
                                                << "(HTTP 204";
    }
    void failures() {
        QFETCH(QString, words);
        QFETCH(QString, cause);
        TRun run;
        QVERIFY(finish(startSearch(m_site.Base(), words, 5, run)));
        QCOMPARE(run.pages, QList<int>{1});
        QVERIFY(run.items.isEmpty());
        QCOMPARE(run.dones, 1);
        QCOMPARE(run.state, int(TParseURLThread::stFailed));
        QVERIFY2(run.error.startsWith(QStringLiteral("Fail to get web content. ") + cause),
                 qPrintable(run.error));
    }

    void nothingListening() {
        const int port = FreePort();
        TRun run;
        QVERIFY(finish(startSearch(QStringLiteral("http://127.0.0.1:%1").arg(port), "sample", 5, run)));
        QCOMPARE(run.state, int(TParseURLThread::stFailed));
        QVERIFY2(run.error.startsWith(QStringLiteral("Fail to get web content. (")), qPrintable(run.error));
        QVERIFY2(run.error.contains(QStringLiteral("onnect")), qPrintable(run.error));
    }

    // A server that never answers, and one that sends a byte a second: the search ends after the
    // TimeOut setting and says so, well before the idle limit of page fetches.
    void slowServersEndAtTheTimeLimit_data() {
        QTest::addColumn<bool>("drip");
        QTest::newRow("never answers") << false;
        QTest::newRow("a byte a second") << true;
    }
    void slowServersEndAtTheTimeLimit() {
        QFETCH(bool, drip);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<QPointer<QTcpSocket>> peers;
        QByteArray answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + PageHead().toUtf8();
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) peers << s;
        });
        QTimer dripper;
        QObject::connect(&dripper, &QTimer::timeout, [&] {
            if (answer.isEmpty()) return;
            for (const QPointer<QTcpSocket>& s : std::as_const(peers))
                if (s) s->write(answer.left(1));
            answer.remove(0, 1);
        });
        const qsizetype whole = answer.size();
        if (drip) dripper.start(1000);
        TRun run;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(finish(
            startSearch(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()), "sample", 5, run, 2),
            20000));
        QCOMPARE(run.state, int(TParseURLThread::stFailed));
        QCOMPARE(run.error, QStringLiteral("Fail to get web content. (no complete answer within 2 s)"));
        QVERIFY(clock.elapsed() < 20000);
        if (drip) QVERIFY(answer.size() < whole);  // the server was sending
    }

    // A status-200 answer cut short: the request fails with the client's text, and the part of the page
    // that did arrive (a complete block included) is not read.
    void requestErrorAfterStatus200() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QByteArray body = (PageHead() + ResultBlock(PageVideo(1))).toUtf8();
        connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket* s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, body] {
                if (!s->readAll().contains("\r\n\r\n")) return;
                s->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         QByteArray::number(body.size() + 5000) + "\r\n\r\n" + body);
                s->flush();
                s->disconnectFromHost();
            });
        });
        TRun run;
        QVERIFY(
            finish(startSearch(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()), "x", 5, run)));
        QVERIFY(run.items.isEmpty());
        QCOMPARE(run.state, int(TParseURLThread::stFailed));
        QVERIFY2(run.error.startsWith("HTTP/1.0 200 OK ") && run.error.size() > 16, qPrintable(run.error));
    }

    // Terminate while a page's records wait in the main thread's queue: that call does nothing, no later
    // event comes, OnDone included, no page is fetched after the one under way, and the thread ends.
    void terminateWhileItemsWait() {
        TRun run;
        auto* w = new TParseURLThread(m_site.Base(), EncodeKeywords("sample perpage:5"), 5,
                                      QThread::LowPriority, TProxyInfo{});
        struct TCutter : QObject {
            TParseURLThread* worker;
            TRun* run;
            TTestSite* site;
            int requestsAtCut = -1;
            bool eventFilter(QObject*, QEvent* e) override {
                // The first page's records arrive (OnStart and OnPage went before): the user cancels.
                if (e->type() == QEvent::MetaCall && run->pages.size() == 1 && requestsAtCut < 0) {
                    requestsAtCut = site->RequestCount();
                    worker->Terminate();
                }
                return false;
            }
        } cutter;
        cutter.worker = w;
        cutter.run = &run;
        cutter.site = &m_site;
        w->installEventFilter(&cutter);
        connect(w, &TParseURLThread::OnItems,
                [&run](TParseURLThread*, const QList<TParseData>& d) { run.items << d; });
        connect(w, &TParseURLThread::OnPage, [&run](TParseURLThread*, int p) { run.pages << p; });
        connect(w, &TParseURLThread::OnDone, [&run](TParseURLThread*, int, const QString&) { ++run.dones; });
        const int before = m_site.RequestCount();
        w->Resume();
        QVERIFY(finish(w));
        QVERIFY(cutter.requestsAtCut >= 0);
        QVERIFY(run.items.isEmpty());
        QCOMPARE(run.pages, QList<int>{1});
        QCOMPARE(run.dones, 0);
        // The worker went on meanwhile, but stopped at its next check: at most the fetch then under way.
        QVERIFY(resultPaths(m_site, before).size() <= cutter.requestsAtCut - before + 1);
    }

    // A page of many results comes over as one batch, however many it holds.
    void manyResultsOneBatch() {
        TRun run;
        QVERIFY(finish(startSearch(m_site.Base(), "sample perpage:12", 1, run)));
        QCOMPARE(run.batches, QList<int>{12});
        QCOMPARE(run.order, (QStringList{"start", "page", "items", "done"}));
    }

    // Program exit: a fetch from a site that never answers is aborted and the thread ends; nothing is
    // reported.
    void terminateAndWaitEndsASilentFetch() {
        TRun run;
        TParseURLThread* w = startSearch(m_site.Base(), "sample silent:1", 5, run);
        QTRY_COMPARE(run.pages, QList<int>{1});
        QTest::qWait(200);
        QVERIFY(!w->isFinished());
        QVERIFY(w->TerminateAndWait(5000));
        delete w;
        QTest::qWait(50);
        QCOMPARE(run.dones, 0);
        QVERIFY(run.items.isEmpty());
    }

    // A profile pattern that backtracks without end fails the search with the pattern and the limit it
    // met (not "Completed" with no result), and a stop ends the worker while it reads such a page.
    void backtrackingPatternFailsTheSearchAndStops() {
        TOnePageServer limit(LetterBlocks(2000, 32).toUtf8());
        TRun run;
        QVERIFY(finish(startSearch(limit.Base(), "x", 1, run, 30, BacktrackingProfile()), 30000));
        QCOMPARE(run.state, int(TParseURLThread::stFailed));
        QVERIFY2(run.error.contains("Item pattern") && run.error.contains("match limit") &&
                     run.error.contains("'backtracking'"),
                 qPrintable(run.error));

        TOnePageServer slow(LetterBlocks(20000, 24).toUtf8());  // about 3 ms a block, a minute in all
        TRun stopped;
        TParseURLThread* w = startSearch(slow.Base(), "x", 1, stopped, 30, BacktrackingProfile());
        QTRY_COMPARE(stopped.pages, QList<int>{1});
        QTest::qWait(300);
        QVERIFY(!w->isFinished());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w->TerminateAndWait(5000));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        delete w;
    }

    // A worker that frees itself is gone after its end, with every event delivered first.
    void freesItselfWhenDone() {
        TRun run;
        QPointer<TParseURLThread> w = startSearch(m_site.Base(), "sample perpage:4", 1, run);
        w->SetFreeOnTerminate(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 15000);
        QCOMPARE(run.dones, 1);
        QCOMPARE(run.items.size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestParseUrlThread)
#include "test_parse_url_thread.moc"
