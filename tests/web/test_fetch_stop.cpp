// Stopping blocking fetches from another thread in every phase of a request, and the program's exit
// while a host name lookup never ends. The time bounds only guard against a hang.

#include <QtTest>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <cstring>

#include "fetch_thread.h"
#include "stop_phases.h"
#include "test_site.h"
#include "web/http_cli.h"
#include "web/page_fetch.h"

namespace {
constexpr int kHangBoundMs = 2000;
const char kLookupChild[] = "--hanging-lookup-child";
const char kHangingHost[] = "http://zb-lookup-never-answers.test/";

// The child of lookupDuringExit, in its own network and mount namespaces: its only name server is a
// loopback port that reads nothing, so every lookup waits for the resolver's time-outs (minutes).
int hangingLookupChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const auto unavailable = [&](const char* why) {
        out << "unavailable: " << why << " (" << strerror(errno) << ")\n";
        return 3;
    };
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    qstrncpy(ifr.ifr_name, "lo", sizeof ifr.ifr_name);
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return unavailable("no loopback device");
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return unavailable("loopback cannot be brought up");
    const int dns = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return unavailable("no port 53");
    QTemporaryFile conf;
    if (!conf.open()) return unavailable("no scratch file");
    conf.write("nameserver 127.0.0.1\noptions timeout:30 attempts:3\n");
    conf.flush();
    if (mount(conf.fileName().toLocal8Bit().constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return unavailable("resolv.conf cannot be replaced");

    // Blocking request, ended by the program's exit.
    auto* blocking = new THttpCli;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        blocking->SetURL(QString::fromLatin1(kHangingHost));
        blocking->Get();
        done = true;
    });
    QThread::msleep(500);
    if (done) {
        worker.join();
        out << "unavailable: the lookup did not hang: " << blocking->ReasonPhrase() << "\n";
        return 3;
    }
    QElapsedTimer clock;
    clock.start();
    THttpCli::SetProgramClosing(true);
    worker.join();
    const int error = blocking->ErrorCode();
    delete blocking;
    out << "blocking " << clock.elapsed() << " " << error << "\n";
    THttpCli::SetProgramClosing(false);

    // Asynchronous request, its client destroyed while the lookup runs.
    auto* async = new THttpCli;
    async->SetURL(QString::fromLatin1(kHangingHost));
    async->GetASync();
    QDeadlineTimer wait(500);
    while (!wait.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    clock.restart();
    delete async;
    out << "async " << clock.elapsed() << "\n";
    return 0;
}
}  // namespace

class TestFetchStop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_site.Start(), qPrintable(m_site.Error())); }
    void cancelInEveryPhase_data();
    void cancelInEveryPhase();
    void cancelIsKeptForLaterRequests();
    void lookupDuringExit();

private:
    TTestSite m_site;
};

void TestFetchStop::cancelInEveryPhase_data() {
    TStopPhases::AddRows();
}

void TestFetchStop::cancelInEveryPhase() {
    QFETCH(QString, phase);
    TStopPhases phases(m_site, "client-" + phase);
    THttpCli cli;
    TFetchThread fetch(cli, phases.Url(phase));
    QVERIFY(phases.WaitInPhase(phase));
    QVERIFY(!fetch.Done());
    cli.Cancel();
    QVERIFY(fetch.WaitDone(kHangBoundMs));
    QCOMPARE(fetch.Text(), QString());
    QCOMPARE(cli.ErrorCode(), int(THttpCli::ErrAborted));
    QCOMPARE(cli.ReasonPhrase(), QString("Connection aborted on request"));
}

void TestFetchStop::cancelIsKeptForLaterRequests() {
    // A stop that comes before the request has begun is not lost, however late the request starts.
    THttpCli cli;
    cli.Cancel();
    {
        TFetchThread fetch(cli, m_site.Url("/silent?tag=cancelled-early"));
        QVERIFY(fetch.WaitDone(kHangBoundMs));
    }
    QCOMPARE(cli.ErrorCode(), int(THttpCli::ErrAborted));
    // Asynchronous requests of a cancelled client end the same way, through the event loop.
    QSignalSpy done(&cli, &THttpCli::OnRequestDone);
    cli.SetURL(m_site.Url("/page/latin1?tag=cancelled-early"));
    QVERIFY(cli.GetASync());
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.first().first().toInt(), int(THttpCli::ErrAborted));
    QTest::qWait(200);  // time for a request, had one been sent, to reach the site's log
    for (const auto& r : m_site.Requests())
        QVERIFY2(!r.target.contains("cancelled-early"), qPrintable(r.target));
}

void TestFetchStop::lookupDuringExit() {
    QProcess child;
    const QStringList namespaces = geteuid() == 0 ? QStringList{"-n", "-m"} : QStringList{"-r", "-n", "-m"};
    child.start("unshare", namespaces + QStringList{QCoreApplication::applicationFilePath(), kLookupChild});
    if (!child.waitForStarted(5000)) QSKIP("unshare cannot be run here: no namespace to hang a lookup in");
    if (!child.waitForFinished(20000)) {
        child.kill();
        child.waitForFinished();
        QFAIL("the exit waited for the name lookup");
    }
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    if (out.startsWith("unavailable:") || (child.exitCode() != 0 && out.isEmpty()))
        QSKIP(qPrintable("no hanging name lookup can be made here: " + out.trimmed() + err.trimmed()));
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QStringList blocking = lines[0].split(' ');
    QCOMPARE(blocking.value(0), QString("blocking"));
    QVERIFY2(blocking.value(1).toInt() < kHangBoundMs, qPrintable(lines[0]));
    QCOMPARE(blocking.value(2).toInt(), int(THttpCli::ErrAborted));
    const QStringList async = lines[1].split(' ');
    QCOMPARE(async.value(0), QString("async"));
    QVERIFY2(async.value(1).toInt() < kHangBoundMs, qPrintable(lines[1]));
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kLookupChild) == 0) return hangingLookupChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestFetchStop test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fetch_stop.moc"
