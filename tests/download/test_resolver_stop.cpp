// The download address resolver stopped in every phase of its page fetch: Terminate and wait return at
// once, even without a time limit, and no report is made. The time bound only guards against a hang.

#include <QtTest>

#include "download/get_down_url_thread.h"
#include "test_site.h"
#include "web/http_cli.h"
#include "web/stop_phases.h"

namespace {
constexpr int kHangBoundMs = 2000;
const QString kPattern = "\"fmt_url_map\": \"[^\"]+(http[^\"]+)\"";

// A resolver without a time limit; a test that fails still gets its thread back at the end.
struct TResolver {
    explicit TResolver(const QString& url) {
        r.PageURL = url;
        r.Pattern = kPattern;
        r.TimeOutMs = 0;
        r.OnDownURL = [this](TGetDownURLThread*, const QString&) { ++reports; };
    }
    ~TResolver() {
        if (r.isRunning()) {
            THttpCli::SetProgramClosing(true);
            r.wait();
            THttpCli::SetProgramClosing(false);
        }
    }
    // Terminate, then wait a bounded time; true when the thread has ended.
    bool Stop() {
        r.Terminate();
        return r.wait(kHangBoundMs);
    }
    TGetDownURLThread r;
    int reports = 0;
};
}  // namespace

class TestResolverStop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_site.Start(), qPrintable(m_site.Error())); }
    void terminateInEveryPhase_data();
    void terminateInEveryPhase();
    void terminateRightAfterStart();

private:
    TTestSite m_site;
};

void TestResolverStop::terminateRightAfterStart() {
    // The stop lands anywhere between the thread's start and its request's registration. The site keeps
    // each of these connections (one of its threads) for longer than the bound, not for ever.
    for (int i = 0; i < 200; ++i) {
        TResolver t(m_site.Url("/silent?seconds=4"));
        t.r.start();
        QElapsedTimer spin;  // finer than a sleep: 0 to 400 microseconds
        spin.start();
        while (spin.nsecsElapsed() < qint64(i) * 2000) {
        }
        QVERIFY2(t.Stop(), qPrintable(QString("round %1").arg(i)));
        QCoreApplication::processEvents();
        QCOMPARE(t.reports, 0);
    }
}

void TestResolverStop::terminateInEveryPhase_data() {
    TStopPhases::AddRows();
}

void TestResolverStop::terminateInEveryPhase() {
    QFETCH(QString, phase);
    TStopPhases phases(m_site, "resolver-" + phase);
    TResolver t(phases.Url(phase));
    t.r.start();
    QVERIFY(phases.WaitInPhase(phase));
    QVERIFY(t.r.isRunning());
    QVERIFY(t.Stop());
    QCoreApplication::processEvents();
    QCOMPARE(t.reports, 0);
    QCOMPARE(t.r.DownURL, QString());
}

QTEST_GUILESS_MAIN(TestResolverStop)
#include "test_resolver_stop.moc"
