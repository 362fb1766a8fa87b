// The event-loop driven client: probes, concurrent ranges, redirections, abort, silent servers.

#include <QtTest>

#include <memory>
#include <vector>

#include "test_site.h"
#include "web/http_cli.h"

namespace {

// Collects what one asynchronous request reports.
struct TRecorder {
    // Each signal is connected with no context object, so the lambdas stay connected for the
    // client's whole life; a recorder is only ever declared after its client, so it is destroyed
    // first.
    explicit TRecorder(THttpCli* cli) {
        QObject::connect(cli, &THttpCli::OnHeaderData, [this](const QString& l) { lines << l; });
        QObject::connect(cli, &THttpCli::OnHeaderEnd, [this, cli] {
            ++headerEnds;
            status = cli->StatusCode();
            length = cli->ContentLength();
        });
        QObject::connect(cli, &THttpCli::OnDocData, [this](const QByteArray& d) {
            body += d;
            ++blocks;
        });
        QObject::connect(cli, &THttpCli::OnLocationChange, [this](const QString& u) { locations << u; });
        // `error` starts at -1 so a request that never finished can be told apart from one that
        // finished with code 0.
        QObject::connect(cli, &THttpCli::OnRequestDone, [this](int e) {
            error = e;
            ++dones;
        });
    }
    QStringList lines, locations;
    QByteArray body;
    int headerEnds = 0, blocks = 0, dones = 0, status = 0, error = -1;
    // -2 is only the starting value, kept apart from -1, which the client reports when the answer
    // names no length (see probeWithoutRangeSupport).
    qint64 length = -2;
};

// Checks each byte against SyntheticByte of its absolute file offset, so a range body must carry
// the bytes of the place it starts at; empty data passes.
bool isSynthetic(const QByteArray& data, qint64 offset) {
    for (qsizetype i = 0; i < data.size(); ++i)
        if (static_cast<unsigned char>(data[i]) != SyntheticByte(quint64(offset + i))) return false;
    return true;
}

}  // namespace

class TestHttpCliAsync : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_site.Start(), qPrintable(m_site.Error())); }
    void twoByteProbe();
    void probeWithoutRangeSupport();
    void concurrentRanges();
    void redirectionsReported();
    void abortEndsAtOnce();
    void abortAtHeaderEnd();
    void silentServerDoesNotBlock();
    void connectionFailure();
    void restartAndDeleteFromHandlers();
    void droppedConnection();

private:
    TTestSite m_site;
};

// SetRange(0, 1) is inclusive, so the probe asks for two bytes: the site answers 206 with a length
// of 2, and HEAD carries no body blocks.
void TestHttpCliAsync::twoByteProbe() {
    THttpCli cli;
    TRecorder rec(&cli);
    cli.SetURL(m_site.Url("/get_video?video_id=zbv00000001"));
    cli.SetRange(0, 1);
    QVERIFY(cli.HeadASync());
    // While the first probe runs, a second start is refused and returns false.
    QVERIFY(!cli.HeadASync());  // busy
    QCOMPARE(rec.dones, 0);     // nothing is raised from inside the call
    QTRY_COMPARE(rec.dones, 1);
    QCOMPARE(rec.error, 0);
    QCOMPARE(rec.headerEnds, 1);
    QCOMPARE(rec.status, 206);
    QCOMPARE(rec.length, qint64(2));
    QCOMPARE(cli.AcceptRanges(), QString("bytes"));
    QCOMPARE(cli.DocName(), QString("get_video"));
    QVERIFY(rec.lines.contains("Content-Disposition: attachment; filename=\"video.flv\""));
    QCOMPARE(rec.blocks, 0);
    const TTestSite::TRequest r = m_site.Requests().last();
    QCOMPARE(r.method, QString("HEAD"));
    QCOMPARE(r.range, QString("bytes=0-1"));
    QCOMPARE(r.version, QString("HTTP/1.0"));
}

void TestHttpCliAsync::probeWithoutRangeSupport() {
    THttpCli cli;
    TRecorder rec(&cli);
    cli.SetURL(m_site.Url("/bytes/5000?noranges=1"));
    cli.SetRange(0, 1);
    QVERIFY(cli.HeadASync());
    QTRY_COMPARE(rec.dones, 1);
    QCOMPARE(rec.status, 200);
    QCOMPARE(rec.length, qint64(5000));
    QCOMPARE(cli.AcceptRanges(), QString("none"));

    // The same client and recorder are reused, so the done count goes on from 1 to 2; without a
    // length the client reports -1, and the body alone holds all 5000 bytes because HEAD brought
    // none.
    cli.SetURL(m_site.Url("/bytes/5000?nolength=1"));
    cli.ClearRange();
    QVERIFY(cli.GetASync());
    QTRY_COMPARE(rec.dones, 2);
    QCOMPARE(rec.length, qint64(-1));
    QCOMPARE(rec.body.size(), 5000);
}

// Worked cut: segment = 3000001 / 5 = 600000; starts 0, 600001, 1200002, 1800003, 2400004; ends
// are inclusive, so four ranges hold 600001 bytes each and the last asks up to 3000001 but gets
// 599997, for 3000001 in all.
void TestHttpCliAsync::concurrentRanges() {
    // Five ranges of one file at once, cut as the downloader cuts them (the last end is one past the file).
    const qint64 size = 3000001;
    const int parts = 5;
    const qint64 segment = size / parts;
    std::vector<std::unique_ptr<THttpCli>> clients;
    std::vector<std::unique_ptr<TRecorder>> recs;
    std::vector<qint64> starts;
    qint64 start = 0;
    for (int i = 0; i < parts; ++i) {
        const qint64 end = i == parts - 1 ? size : start + segment;
        clients.push_back(std::make_unique<THttpCli>());
        recs.push_back(std::make_unique<TRecorder>(clients.back().get()));
        clients.back()->SetURL(m_site.Url(QString("/bytes/%1").arg(size)));
        clients.back()->SetRange(start, end);
        starts.push_back(start);
        // The next range begins one past the inclusive end of this one.
        start = start + segment + 1;
    }
    for (auto& c : clients) QVERIFY(c->GetASync());
    // All five run at once on the event loop, with a 20 s bound for about 3 MB.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(recs.begin(), recs.end(), [](auto& r) { return r->dones == 1; }),
                             20000);
    qint64 total = 0;
    for (int i = 0; i < parts; ++i) {
        QCOMPARE(recs[i]->error, 0);
        QCOMPARE(recs[i]->status, 206);
        QCOMPARE(recs[i]->length, qint64(recs[i]->body.size()));
        QVERIFY2(isSynthetic(recs[i]->body, starts[i]),
                 qPrintable(QString("range %1 has wrong bytes").arg(i)));
        // RcvdCount counts body bytes only, so it must equal what OnDocData delivered.
        QCOMPARE(clients[i]->RcvdCount(), qint64(recs[i]->body.size()));
        total += recs[i]->body.size();
    }
    QCOMPARE(total, size);
}

// redirects=2 makes the site answer with two hops before the file; each hop raises
// OnLocationChange but no OnHeaderEnd.
void TestHttpCliAsync::redirectionsReported() {
    THttpCli cli;
    TRecorder rec(&cli);
    cli.SetURL(m_site.Url("/get_video?video_id=zbv00000002&redirects=2"));
    cli.SetRange(10, 19);
    QVERIFY(cli.GetASync());
    QTRY_COMPARE(rec.dones, 1);
    QCOMPARE(rec.error, 0);
    QCOMPARE(rec.locations.size(), 2);
    QVERIFY(rec.locations[0].endsWith("hop=1"));
    QVERIFY(rec.locations[1].endsWith("hop=2"));
    QCOMPARE(cli.Location(), rec.locations[1]);
    QCOMPARE(rec.headerEnds, 1);  // only the final answer
    QCOMPARE(rec.status, 206);
    QFile sample(TestMediaDir() + "/sample.mp4");
    QVERIFY(sample.open(QIODevice::ReadOnly));
    QCOMPARE(rec.body, sample.readAll().mid(10, 10));
    // Every hop asked for the same range.
    const auto requests = m_site.Requests();
    // The last three logged requests are the first one and its two hops, and each must still carry
    // bytes=10-19.
    for (int i = 1; i <= 3; ++i) QCOMPARE(requests[requests.size() - i].range, QString("bytes=10-19"));
}

// rate=400000 slows the body so the abort lands mid-transfer; the done signal is posted, so Busy
// stays true until the loop delivers it.
void TestHttpCliAsync::abortEndsAtOnce() {
    THttpCli cli;
    TRecorder rec(&cli);
    cli.SetURL(m_site.Url("/bytes/50000000?rate=400000"));
    QVERIFY(cli.GetASync());
    QTRY_VERIFY(rec.blocks > 0);
    const int blocksAtAbort = rec.blocks;
    QElapsedTimer clock;
    clock.start();
    cli.Abort();
    QCOMPARE(rec.dones, 0);  // the done event comes later, through the loop
    QVERIFY(cli.Busy());
    QTRY_COMPARE(rec.dones, 1);
    QVERIFY(!cli.Busy());
    // The 200 ms bound only guards against waiting for the remaining 50 MB.
    QVERIFY(clock.elapsed() < 200);
    QCOMPARE(rec.error, int(THttpCli::ErrAborted));
    QCOMPARE(cli.ReasonPhrase(), QString("Connection aborted on request"));
    QTest::qWait(200);
    QCOMPARE(rec.blocks, blocksAtAbort);  // no data after the abort
    QCOMPARE(rec.dones, 1);
    // Abort on an idle client must raise no second done.
    cli.Abort();  // idle: nothing happens
    QTest::qWait(50);
    QCOMPARE(rec.dones, 1);
}

// Abort is called from inside the OnHeaderEnd handler: the length and status come from the
// headers, no body block follows, and the done code is ErrAborted.
void TestHttpCliAsync::abortAtHeaderEnd() {
    // A probe that learns the length from the headers and reads no body.
    THttpCli cli;
    TRecorder rec(&cli);
    qint64 length = 0;
    connect(&cli, &THttpCli::OnHeaderEnd, [&] {
        length = cli.ContentLength();
        cli.Abort();
    });
    cli.SetURL(m_site.Url("/get_video?video_id=zbv00000001"));
    QVERIFY(cli.GetASync());
    QTRY_COMPARE(rec.dones, 1);
    QCOMPARE(length, QFileInfo(TestMediaDir() + "/sample.flv").size());
    QCOMPARE(rec.error, int(THttpCli::ErrAborted));
    QCOMPARE(rec.blocks, 0);
    QCOMPARE(cli.StatusCode(), 200);
}

// A 10 ms timer must tick at least 20 times in 500 ms, which shows that waiting on a server that
// never answers does not block the event loop.
void TestHttpCliAsync::silentServerDoesNotBlock() {
    THttpCli cli;
    TRecorder rec(&cli);
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    cli.SetURL(m_site.Url("/silent"));
    QVERIFY(cli.GetASync());
    QTest::qWait(500);
    QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    QCOMPARE(rec.dones, 0);
    QVERIFY(cli.Busy());
    cli.Abort();
    QTRY_COMPARE(rec.dones, 1);
    QCOMPARE(rec.error, int(THttpCli::ErrAborted));
}

// Nothing listens on the port FreePort gives, so the request fails before any header, with an
// empty LastResponse and a non-empty reason.
void TestHttpCliAsync::connectionFailure() {
    THttpCli cli;
    TRecorder rec(&cli);
    cli.SetURL(QString("http://127.0.0.1:%1/x").arg(FreePort()));
    QVERIFY(cli.GetASync());
    QTRY_COMPARE(rec.dones, 1);
    QVERIFY(rec.error != 0);
    QCOMPARE(rec.headerEnds, 0);
    QCOMPARE(cli.LastResponse(), QString());
    QVERIFY(!cli.ReasonPhrase().isEmpty());
}

// `again` runs three rounds in a row, each started from the previous done handler; `doomed`
// deletes itself inside its own header handler, and the QPointer turns null once that delete has
// happened.
void TestHttpCliAsync::restartAndDeleteFromHandlers() {
    // A done handler starts the next request on the same client; another handler deletes its client
    // in the middle of the transfer; neither disturbs the other clients.
    THttpCli again;
    int rounds = 0;
    connect(&again, &THttpCli::OnRequestDone, [&](int e) {
        QCOMPARE(e, 0);
        if (++rounds < 3) QVERIFY(again.GetASync());
    });
    again.SetURL(m_site.Url("/bytes/20000"));
    auto* doomed = new THttpCli;
    QPointer<THttpCli> watch(doomed);
    connect(doomed, &THttpCli::OnHeaderEnd, [doomed] { delete doomed; });
    doomed->SetURL(m_site.Url("/bytes/2000000?rate=1000000"));
    QVERIFY(doomed->GetASync());
    QVERIFY(again.GetASync());
    QTRY_COMPARE(rounds, 3);
    QTRY_VERIFY(watch.isNull());
}

// drop=30000 makes the site close after 30000 of the 100000 announced bytes; what arrived must
// still be the file's first bytes, from offset 0.
void TestHttpCliAsync::droppedConnection() {
    THttpCli cli;
    TRecorder rec(&cli);
    cli.SetURL(m_site.Url("/bytes/100000?drop=30000"));
    QVERIFY(cli.GetASync());
    QTRY_COMPARE(rec.dones, 1);
    QVERIFY(rec.error != 0);  // fewer bytes than announced
    QCOMPARE(rec.status, 200);
    QCOMPARE(rec.body.size(), 30000);
    QVERIFY(isSynthetic(rec.body, 0));
}

// The client needs only an event loop, not a GUI.
QTEST_GUILESS_MAIN(TestHttpCliAsync)
#include "test_http_cli_async.moc"
