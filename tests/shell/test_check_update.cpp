/*
 * Tests the update check: a running build of 125 compared with the build a local TTestSite serves
 * at /verinfo/info.txt, parsing of that information text, the main window showing its update icon
 * only when config.ini asks for the check, and the icon opening only web addresses. Each window
 * test points ZENBROOK_HOME at a fresh temporary folder and writes config.ini there before
 * constructing TApplication. TOpenedUrls intercepts desktop opens by scheme so clicks can be
 * counted.
 */
#include <QDesktopServices>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/application.h"
#include "app/main_window.h"
#include "shell/check_update.h"
#include "shell/ui/update_icon.h"
#include "test_site.h"

namespace {
// Runs one check against host; returns the build reported, or 0 when none was.
int checkOnce(const QString& host) {
    // reported changes only if the callback runs; wait() returns before it is read, so 0 means no
    // newer build was reported.
    int reported = 0;
    TCheckUpdate check(host, QStringLiteral("http://maker.test/download.html"),
                       [&reported](int b) { reported = b; });
    check.start();
    check.wait();
    return reported;
}

// UpdateHost sends the check to the test site; CheckNew=1 or 0 decides whether the window checks
// at all.
void writeConfig(const QString& home, const QString& host, bool checkNew) {
    QFile f(home + QStringLiteral("/config.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Settings]\nCloseAsk=1\nCloseApp=1\nCheckNew=%1\n[Site]\nUpdateHost=%2\n")
                .arg(checkNew ? 1 : 0)
                .arg(host)
                .toUtf8());
}
}  // namespace

class TestCheckUpdate : public QObject {
    Q_OBJECT
private slots:
    void comparesBuilds_data();
    void comparesBuilds();
    void readsInformationText_data();
    void readsInformationText();
    void mainWindowShowsIconOnlyWhenAsked();
    void iconOpensOnlyWebAddresses_data();
    void iconOpensOnlyWebAddresses();
};

void TestCheckUpdate::comparesBuilds_data() {
    QTest::addColumn<QString>("remote");
    QTest::addColumn<int>("reported");
    QTest::newRow("same build") << "125" << 0;
    QTest::newRow("newer build") << "126" << 126;
    QTest::newRow("older build") << "124" << 0;
}

void TestCheckUpdate::comparesBuilds() {
    QFETCH(QString, remote);
    QFETCH(int, reported);
    // The rows assume a running build of 125, so that is checked first: only a remote build above
    // it, e.g. 126, is reported.
    QCOMPARE(TCheckUpdate::RunningBuild(), 125);
    TTestSite site;
    QVERIFY2(site.Start({QStringLiteral("--build"), remote, QStringLiteral("--videos"), QStringLiteral("1")}),
             qPrintable(site.Error()));
    QCOMPARE(checkOnce(site.Base()), reported);
    QCOMPARE(site.Requests().last().path, QStringLiteral("/verinfo/info.txt"));
    // Unreachable host: nothing, silently.
    QCOMPARE(checkOnce(QStringLiteral("http://127.0.0.1:%1").arg(FreePort())), 0);
}

// ReadInfo accepts all of these; without a [VerInfo] section or a numeric Build, the build stays
// at the running 125 and the address at the default download page. CRLF line ends are read like
// LF.
void TestCheckUpdate::readsInformationText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("getUrl");
    const QString def = QStringLiteral("http://maker.test/download.html");
    QTest::newRow("both keys") << QByteArray("[VerInfo]\r\nBuild=130\r\nGetUrl=http://x.test/new") << 130
                               << QStringLiteral("http://x.test/new");
    QTest::newRow("no section") << QByteArray("Build=130") << 125 << def;
    QTest::newRow("not a number") << QByteArray("[VerInfo]\nBuild=soon") << 125 << def;
    QTest::newRow("html error page") << QByteArray("<html><body>Not here</body></html>") << 125 << def;
}

void TestCheckUpdate::readsInformationText() {
    QFETCH(QByteArray, text);
    QFETCH(int, build);
    QFETCH(QString, getUrl);
    int remote = 0;
    QString url;
    QVERIFY(
        TCheckUpdate::ReadInfo(text, 125, QStringLiteral("http://maker.test/download.html"), remote, url));
    QCOMPARE(remote, build);
    QCOMPARE(url, getUrl);
}

// The first program, with CheckNew=0, lives in its own scope so it is destroyed before the second
// is made; after half a second it has sent no request and shows no icon. The second, with
// CheckNew=1, shows an animated icon after exactly one request.
void TestCheckUpdate::mainWindowShowsIconOnlyWhenAsked() {
    TTestSite site;
    QVERIFY2(site.Start({QStringLiteral("--build"), QStringLiteral("126"), QStringLiteral("--videos"),
                         QStringLiteral("1")}),
             qPrintable(site.Error()));
    {
        QTemporaryDir home;
        qputenv("ZENBROOK_HOME", home.path().toUtf8());
        writeConfig(home.path(), site.Base(), false);
        TApplication app;
        TFrmMain& w = app.Window();
        QTest::qWait(500);
        QVERIFY(w.UpdateIcon()->isHidden());
        QCOMPARE(site.RequestCount(), 0);
    }
    QTemporaryDir home;
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    writeConfig(home.path(), site.Base(), true);
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.UpdateIcon()->isVisible(), 10000);
    QVERIFY(w.UpdateIcon()->IsAnimating());
    QCOMPARE(site.RequestCount(), 1);
}

// Records the addresses the program asks the desktop to open, by scheme.
class TOpenedUrls : public QObject {
    Q_OBJECT
public:
    // Registering this object for each scheme catches every open of those schemes instead of
    // passing it to the desktop; the destructor unregisters them for later tests. setUrlHandler
    // calls the method by name, so Open must stay a slot.
    explicit TOpenedUrls(const QStringList& schemes) : m_schemes(schemes) {
        for (const QString& s : m_schemes) QDesktopServices::setUrlHandler(s, this, "Open");
    }
    ~TOpenedUrls() override {
        for (const QString& s : m_schemes) QDesktopServices::unsetUrlHandler(s);
    }
    QList<QUrl> Opened;
public slots:
    void Open(const QUrl& url) { Opened << url; }

private:
    QStringList m_schemes;
};

void TestCheckUpdate::iconOpensOnlyWebAddresses_data() {
    QTest::addColumn<QString>("getUrl");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << "http://maker.test/download.html" << true;
    QTest::newRow("https, capitals") << "HTTPS://maker.test/new" << true;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("network share") << "smb://maker.test/share/setup" << false;
    QTest::newRow("web scheme without a host") << "http:///etc/passwd" << false;
}

// The handlers also cover file, javascript and smb, so a refused address would show up in Opened
// if it were opened; processEvents lets the click's work run before counting.
void TestCheckUpdate::iconOpensOnlyWebAddresses() {
    QFETCH(QString, getUrl);
    QFETCH(bool, opened);
    TTestSite site;
    QVERIFY2(site.Start({"--build", "126", "--videos", "1", "--get-url", getUrl}), qPrintable(site.Error()));
    QTemporaryDir home;
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    writeConfig(home.path(), site.Base(), true);
    TOpenedUrls urls({"http", "https", "file", "javascript", "smb"});
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.UpdateIcon()->isVisible(), 10000);
    emit w.UpdateIcon()->clicked();
    QCoreApplication::processEvents();
    QCOMPARE(urls.Opened.size(), opened ? 1 : 0);
    if (opened) QCOMPARE(urls.Opened.first(), QUrl(getUrl));
}

QTEST_MAIN(TestCheckUpdate)
#include "test_check_update.moc"
