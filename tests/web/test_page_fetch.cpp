// Blocking page fetches against the local site: what reaches the server, what comes back as text.

#include <QtTest>

#include <thread>

#include "fetch_thread.h"
#include "stall_server.h"
#include "test_site.h"
#include "web/http_cli.h"
#include "web/page_fetch.h"

// One site is started for the whole case and shared by every test, so its request count and
// request list carry over from test to test; tests therefore compare against a count saved first.
class TestPageFetch : public QObject {
    Q_OBJECT
private slots:
    // Runs once before any test; if the site cannot start, every test is skipped and the site's
    // error text is shown.
    void initTestCase() { QVERIFY2(m_site.Start(), qPrintable(m_site.Error())); }
    void textUpToZeroByte();
    void utf8WhateverTheCharset();
    void onlyStatus200GivesText_data();
    void onlyStatus200GivesText();
    void redirectionsUpToFive();
    void requestLineAndHeaders();
    void noCookiesNoCredentials();
    void onlyHttpAddresses_data();
    void onlyHttpAddresses();
    void pageBytes();
    void failureReason();
    void abortFromAnotherThread();
    void programClosingAbortsFetches();
    void pageSizeLimit_data();
    void pageSizeLimit();
    void quietServerEndsFetch_data();
    void quietServerEndsFetch();

private:
    // The shared local server; RequestCount and Requests() show what actually reached it.
    TTestSite m_site;
};

void TestPageFetch::textUpToZeroByte() {
    THttpCli cli;
    // The text fetch and the byte fetch must both stop at the same place on this page, dropping
    // whatever follows.
    QCOMPARE(GetPageText(cli, m_site.Url("/page/zero")), QString("<html><body>before"));
    QCOMPARE(GetPageBytes(m_site.Url("/page/zero")), QByteArray("<html><body>before"));
}

void TestPageFetch::utf8WhateverTheCharset() {
    THttpCli cli;
    // The expected text is the UTF-8 reading of the body, so the charset the server declares must
    // not change how it is decoded.
    QCOMPARE(GetPageText(cli, m_site.Url("/page/latin1")),
             QString::fromUtf8("<html><body>Grüße – ✓</body></html>\n"));
    // Confirms the server really declared Latin-1, so the match above is not just a page announced
    // as UTF-8.
    QVERIFY(cli.RcvdHeader().contains("Content-Type: text/html; charset=ISO-8859-1"));
}

void TestPageFetch::onlyStatus200GivesText_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("404") << "/status/404" << 404;
    QTest::newRow("500") << "/status/500" << 500;
    QTest::newRow("other 2xx") << "/status/203" << 203;
    QTest::newRow("unknown video") << "/watch?v=nosuchvideo" << 404;
    QTest::newRow("partial content") << "/bytes/100" << 206;
}

void TestPageFetch::onlyStatus200GivesText() {
    QFETCH(QString, path);
    QFETCH(int, status);
    THttpCli cli;
    // A 206 comes only for a ranged request, so this row asks for the first ten bytes.
    if (status == 206) cli.SetRange(0, 9);
    cli.SetURL(m_site.Url(path));
    // A zero result and a non-empty body show the plain request worked; only the status must make
    // GetPageText give nothing.
    QCOMPARE(cli.Get(), 0);
    QCOMPARE(cli.StatusCode(), status);
    QVERIFY(!cli.Body().isEmpty());
    // GetPageText asks again and must give nothing for this answer.
    QCOMPARE(GetPageText(cli, m_site.Url(path)), QString());
}

void TestPageFetch::redirectionsUpToFive() {
    THttpCli cli;
    QSignalSpy moves(&cli, &THttpCli::OnLocationChange);
    int before = m_site.RequestCount();
    // From /redirect/5 down to /redirect/0 is five moves, hence five location changes and six
    // requests (five redirections plus the final page).
    QCOMPARE(GetPageText(cli, m_site.Url("/redirect/5")),
             QString("<html><body>end of the redirections</body></html>\n"));
    QCOMPARE(moves.count(), 5);
    QCOMPARE(cli.Location(), m_site.Url("/redirect/0"));
    QCOMPARE(m_site.RequestCount() - before, 6);

    before = m_site.RequestCount();
    // Finishing /redirect/6 would take seven requests; six means the first request plus five
    // followed moves, and the last 302 stays as the result with an error set.
    QCOMPARE(GetPageText(cli, m_site.Url("/redirect/6")), QString());
    QVERIFY(cli.ErrorCode() != 0);
    QCOMPARE(cli.StatusCode(), 302);
    QCOMPARE(m_site.RequestCount() - before, 6);  // the sixth redirection is not followed
}

void TestPageFetch::requestLineAndHeaders() {
    THttpCli cli;
    QVERIFY(!GetPageText(cli, m_site.Url("/page/latin1")).isEmpty());
    // The last request is this test's own, since tests in a case run one at a time.
    const TTestSite::TRequest r = m_site.Requests().last();
    QCOMPARE(r.method, QString("GET"));
    QCOMPARE(r.version, QString("HTTP/1.0"));
    QCOMPARE(r.header("Accept"), QString("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"));
    QCOMPARE(r.header("User-Agent"), QString("Mozilla/4.0 (compatible; ICS)"));
    // Without Accept-Encoding the page is not expected compressed, and a whole-page fetch asks for
    // no Range.
    QVERIFY(!r.hasHeader("Accept-Encoding"));
    QVERIFY(!r.hasHeader("Range"));
}

void TestPageFetch::noCookiesNoCredentials() {
    THttpCli cli;
    QVERIFY(!GetPageText(cli, m_site.Url("/page/cookie")).isEmpty());
    // The same client fetches again after the cookie page, so any Cookie it stored would show on
    // this request.
    QVERIFY(!GetPageText(cli, m_site.Url("/page/latin1")).isEmpty());
    const TTestSite::TRequest r = m_site.Requests().last();
    QVERIFY(!r.hasHeader("Cookie"));
    QVERIFY(!r.hasHeader("Authorization"));

    // An address with credentials in it is refused before anything is sent.
    const int before = m_site.RequestCount();
    QString withUser = m_site.Url("/page/latin1");
    withUser.replace("http://", "http://alice:secret@");
    QCOMPARE(GetPageText(cli, withUser), QString());
    QVERIFY(cli.ErrorCode() != 0);
    // An unchanged count shows no request reached the site.
    QCOMPARE(m_site.RequestCount(), before);
}

void TestPageFetch::onlyHttpAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("redirect to file:") << "/redirect-to?url=file:///etc/hostname";
    QTest::newRow("redirect to ftp:") << "/redirect-to?url=ftp://127.0.0.1/x";
    QTest::newRow("file: address") << "file:///etc/hostname";
}

void TestPageFetch::onlyHttpAddresses() {
    QFETCH(QString, address);
    THttpCli cli;
    QSignalSpy moves(&cli, &THttpCli::OnLocationChange);
    // Rows that begin with '/' are site paths turned into a site address; the file: row is used as
    // it stands.
    const QString url = address.startsWith('/') ? m_site.Url(address) : address;
    QCOMPARE(GetPageText(cli, url), QString());
    QVERIFY(cli.ErrorCode() != 0);
    QVERIFY(!cli.ReasonPhrase().isEmpty());
    // No location change means the move to a non-HTTP scheme was refused, not followed and then
    // failed.
    QCOMPARE(moves.count(), 0);
    QVERIFY(cli.Body().isEmpty());
}

void TestPageFetch::pageBytes() {
    // The byte fetch keeps CR LF line ends as sent; a 404 gives an empty array, as the text fetch
    // does.
    QVERIFY(GetPageBytes(m_site.Url("/verinfo/info.txt")).startsWith("[VerInfo]\r\nBuild=125\r\nGetUrl="));
    QCOMPARE(GetPageBytes(m_site.Url("/status/404")), QByteArray());
}

void TestPageFetch::failureReason() {
    THttpCli cli;
    QSignalSpy done(&cli, &THttpCli::OnRequestDone);
    // The port from FreePort is expected to have no listener, so the connect fails and no status
    // arrives.
    QCOMPARE(GetPageText(cli, QString("http://127.0.0.1:%1/").arg(FreePort())), QString());
    QCOMPARE(done.count(), 1);
    // The first argument of the single OnRequestDone signal must be a non-zero error.
    QVERIFY(done.first().first().toInt() != 0);
    QCOMPARE(cli.StatusCode(), 0);
    QVERIFY2(cli.ReasonPhrase().contains("connect", Qt::CaseInsensitive), qPrintable(cli.ReasonPhrase()));
}

void TestPageFetch::abortFromAnotherThread() {
    THttpCli cli;
    QString text = "unset";
    QElapsedTimer clock;
    // The worker writes text and the test reads it only after join, so no lock is needed.
    std::thread worker([&] { text = GetPageText(cli, m_site.Url("/silent")); });
    // Polls until /silent has reached the site, so Abort arrives while the fetch is waiting rather
    // than before it starts.
    QTRY_VERIFY(m_site.RequestCount() > 0 && m_site.Requests().last().path == "/silent");
    clock.start();
    cli.Abort();
    worker.join();
    // Under a second from Abort to the worker's end shows the abort breaks the wait instead of
    // outlasting the server.
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(text, QString());
    QCOMPARE(cli.ErrorCode(), int(THttpCli::ErrAborted));
    QCOMPARE(cli.ReasonPhrase(), QString("Connection aborted on request"));
}

void TestPageFetch::programClosingAbortsFetches() {
    THttpCli a, b;
    int before = m_site.RequestCount();
    std::thread first([&] { GetPageText(a, m_site.Url("/silent")); });
    std::thread second([&] { GetPageText(b, m_site.Url("/silent?seconds=600")); });
    QTRY_COMPARE(m_site.RequestCount() - before, 2);
    // The static flag reaches every client at once and ends both fetches, including the one asking
    // for 600 seconds of silence.
    THttpCli::SetProgramClosing(true);
    first.join();
    second.join();
    QCOMPARE(a.ErrorCode(), int(THttpCli::ErrAborted));
    QCOMPARE(b.ErrorCode(), int(THttpCli::ErrAborted));
    // While closing, a new fetch ends at once without reaching the site.
    before = m_site.RequestCount();
    THttpCli c;
    QCOMPARE(GetPageText(c, m_site.Url("/page/latin1")), QString());
    QCOMPARE(m_site.RequestCount(), before);
    // The flag is shared by all clients, so it must be cleared or later fetches in this process
    // would end at once.
    THttpCli::SetProgramClosing(false);
    QVERIFY(!GetPageText(c, m_site.Url("/page/latin1")).isEmpty());
}

void TestPageFetch::pageSizeLimit_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("declared");
    // 20000000 bytes is over kMaxPageBytes; one row declares that length, the other lets the body
    // run until the close.
    QTest::newRow("Content-Length over the limit") << "/bytes/20000000" << true;
    QTest::newRow("no Content-Length") << "/bytes/20000000?nolength=1" << false;
}

void TestPageFetch::pageSizeLimit() {
    QFETCH(QString, path);
    QFETCH(bool, declared);
    THttpCli cli;
    QCOMPARE(GetPageText(cli, m_site.Url(path)), QString());
    QCOMPARE(cli.ErrorCode(), int(THttpCli::ErrTooLarge));
    QVERIFY2(cli.ReasonPhrase().contains("larger"), qPrintable(cli.ReasonPhrase()));
    // A declared length fails before any of the body; without one, nothing past the limit is kept.
    if (declared) QCOMPARE(cli.RcvdCount(), 0);
    // Without a declared length the body is cut at the limit, so neither the count received nor
    // the stored body exceeds it.
    QVERIFY(cli.RcvdCount() <= kMaxPageBytes);
    QVERIFY(cli.Body().size() <= kMaxPageBytes);
    QCOMPARE(cli.MaxBodySize(), 0);  // the client's own limits are back
    QCOMPARE(cli.IdleTimeOut(), 0);
    // The byte fetch, which takes no client, is held to the same limit.
    QCOMPARE(GetPageBytes(m_site.Url(path)), QByteArray());

    // A page of exactly the limit is still read whole.
    GetPageText(cli, m_site.Url(QString("/bytes/%1").arg(kMaxPageBytes)));
    QCOMPARE(cli.ErrorCode(), 0);
    QCOMPARE(cli.Body().size(), kMaxPageBytes);
}

void TestPageFetch::quietServerEndsFetch_data() {
    QTest::addColumn<bool>("headers");
    QTest::newRow("no answer at all") << false;
    QTest::newRow("headers, then nothing") << true;
}

void TestPageFetch::quietServerEndsFetch() {
    QFETCH(bool, headers);
    // This server announces 5000 bytes but sends only a few and then goes quiet; the row without
    // headers uses the site's silent page instead.
    TStallServer quiet(TStallServer::Answer, "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n<html>");
    const QString url = headers ? quiet.Url() : m_site.Url("/silent");
    THttpCli cli;
    cli.SetIdleTimeOut(1);
    {
        // The scope ends the fetch thread before the client's state is checked.
        TFetchThread fetch(cli, url);
        // Ten seconds is far more than the idle time, so a timeout that never fires fails the test
        // instead of hanging it.
        QVERIFY2(fetch.WaitDone(10000), "a quiet server holds the fetch");
        QCOMPARE(fetch.Text(), QString());
    }
    QCOMPARE(cli.ErrorCode(), int(THttpCli::ErrTimedOut));
    QVERIFY(!cli.ReasonPhrase().isEmpty());
    if (headers) QCOMPARE(cli.StatusCode(), 200);
    // The caller's idle time survives the fetch, unlike the limits pageSizeLimit sees set and then
    // reset.
    QCOMPARE(cli.IdleTimeOut(), 1);
    // GetPageBytes (the update check) takes its idle time as an argument.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(GetPageBytes(url, 1), QByteArray());
    QVERIFY(clock.elapsed() < 10000);
}

QTEST_GUILESS_MAIN(TestPageFetch)
#include "test_page_fetch.moc"
