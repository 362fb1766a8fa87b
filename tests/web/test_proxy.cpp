// Fetches through real proxies on loopback: microsocks (SOCKS 5) and tinyproxy (HTTP, Basic auth).

#include <QtTest>

#include "test_proxies.h"
#include "test_site.h"
#include "web/http_cli.h"
#include "web/page_fetch.h"

namespace {
TProxyInfo proxyInfo(TProxyInfo::TProxyType type, int port, const QString& user = {},
                     const QString& password = {}, TProxyInfo::TAuthType auth = TProxyInfo::atBasic) {
    TProxyInfo p;
    p.ProxyType = type;
    p.Host = "127.0.0.1";
    p.Port = QString::number(port);
    p.User = user;
    p.Password = password;
    p.AuthType = auth;
    return p;
}
const QString kPage = QString::fromUtf8("<html><body>Grüße – ✓</body></html>\n");
}  // namespace

class TestProxy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void socksWithoutAuthentication();
    void socksNeverOffersCredentials();
    void httpProxyBasicAuth();
    void credentialsSentOnlyWhenComplete_data();
    void credentialsSentOnlyWhenComplete();
    void reusedClientGoesDirect();
    void environmentProxyIgnored();
    void badProxyAddressFails();

private:
    TTestSite m_site;
    TTestProxies m_proxies;
};

void TestProxy::initTestCase() {
    QVERIFY2(m_site.Start(), qPrintable(m_site.Error()));
    QVERIFY2(m_proxies.StartSocks(), qPrintable(m_proxies.Error()));
    QVERIFY2(m_proxies.StartHttp("alice", "secret"), qPrintable(m_proxies.Error()));
}

void TestProxy::socksWithoutAuthentication() {
    THttpCli cli;
    // Credentials filled in with SOCKS: they go nowhere.
    ApplyProxy(cli, proxyInfo(TProxyInfo::ptSocks, m_proxies.SocksPort(), "alice", "secret"));
    // A host name, so that the proxy (not this program) resolves it.
    const QString url = QString("http://localhost:%1/page/latin1").arg(m_site.Port());
    QCOMPARE(GetPageText(cli, url), kPage);
    QTRY_VERIFY(m_proxies.SocksOutput().contains(QString("connected to localhost:%1").arg(m_site.Port())));
    const TTestSite::TRequest r = m_site.Requests().last();
    QCOMPARE(r.path, QString("/page/latin1"));
    QVERIFY(!r.hasHeader("Authorization"));
    QVERIFY(!r.hasHeader("Proxy-Authorization"));
    QCOMPARE(r.version, QString("HTTP/1.0"));
}

void TestProxy::socksNeverOffersCredentials() {
    // A SOCKS proxy that insists on a user name and password refuses this client even though the
    // settings hold the right ones: the program speaks SOCKS 5 without authentication.
    TTestProxies strict;
    QVERIFY2(strict.StartSocks("alice", "secret"), qPrintable(strict.Error()));
    THttpCli cli;
    ApplyProxy(cli, proxyInfo(TProxyInfo::ptSocks, strict.SocksPort(), "alice", "secret"));
    const int before = m_site.RequestCount();
    QCOMPARE(GetPageText(cli, m_site.Url("/page/latin1")), QString());
    QVERIFY(cli.ErrorCode() != 0);
    QCOMPARE(m_site.RequestCount(), before);
}

void TestProxy::httpProxyBasicAuth() {
    THttpCli cli;
    ApplyProxy(cli, proxyInfo(TProxyInfo::ptHttp, m_proxies.HttpPort(), "alice", "secret"));
    QCOMPARE(GetPageText(cli, m_site.Url("/page/latin1")), kPage);
    const TTestSite::TRequest r = m_site.Requests().last();
    QVERIFY(r.hasHeader("Via"));  // it came through the proxy
    QVERIFY(!r.hasHeader("Authorization"));

    ApplyProxy(cli, proxyInfo(TProxyInfo::ptHttp, m_proxies.HttpPort(), "alice", "wrong"));
    QCOMPARE(GetPageText(cli, m_site.Url("/page/latin1")), QString());
    QVERIFY(cli.StatusCode() == 401 || cli.StatusCode() == 407);  // the proxy's refusal

    ApplyProxy(cli, proxyInfo(TProxyInfo::ptHttp, m_proxies.HttpPort(), "alice", ""));
    QCOMPARE(GetPageText(cli, m_site.Url("/page/latin1")), QString());
    QCOMPARE(cli.StatusCode(), 407);
}

void TestProxy::credentialsSentOnlyWhenComplete_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("expected");  // the Proxy-Authorization header the proxy receives
    QTest::newRow("basic, both given") << "alice"
                                       << "secret" << int(TProxyInfo::atBasic) << "Basic YWxpY2U6c2VjcmV0";
    QTest::newRow("basic, empty password") << "alice"
                                           << "" << int(TProxyInfo::atBasic) << "";
    QTest::newRow("basic, empty user") << ""
                                       << "secret" << int(TProxyInfo::atBasic) << "";
    QTest::newRow("auth none") << "alice"
                               << "secret" << int(TProxyInfo::atNone) << "";
}

void TestProxy::credentialsSentOnlyWhenComplete() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, auth);
    QFETCH(QString, expected);
    // The local site stands in as the HTTP proxy here, so the request is seen exactly as a proxy gets it.
    THttpCli cli;
    ApplyProxy(cli,
               proxyInfo(TProxyInfo::ptHttp, m_site.Port(), user, password, TProxyInfo::TAuthType(auth)));
    GetPageText(cli, "http://video.example/watch?v=x");
    const TTestSite::TRequest r = m_site.Requests().last();
    QCOMPARE(r.target, QString("http://video.example/watch?v=x"));
    QCOMPARE(r.header("Proxy-Authorization"), expected);
    QVERIFY(!r.hasHeader("Authorization"));
}

void TestProxy::reusedClientGoesDirect() {
    THttpCli cli;
    ApplyProxy(cli, proxyInfo(TProxyInfo::ptHttp, m_proxies.HttpPort(), "alice", "secret"));
    QCOMPARE(GetPageText(cli, m_site.Url("/page/latin1")), kPage);
    QVERIFY(m_site.Requests().last().hasHeader("Via"));

    ApplyProxy(cli, TProxyInfo{});
    QCOMPARE(GetPageText(cli, m_site.Url("/page/latin1")), kPage);
    QVERIFY(!m_site.Requests().last().hasHeader("Via"));
    QCOMPARE(m_site.Requests().last().version, QString("HTTP/1.0"));  // tinyproxy would forward 1.1

    const QString before = m_proxies.SocksOutput();
    ApplyProxy(cli, proxyInfo(TProxyInfo::ptSocks, m_proxies.SocksPort()));
    QCOMPARE(GetPageText(cli, m_site.Url("/page/latin1")), kPage);
    QTRY_VERIFY(m_proxies.SocksOutput().size() > before.size());
    const QString afterSocks = m_proxies.SocksOutput();
    ApplyProxy(cli, TProxyInfo{});
    QCOMPARE(GetPageText(cli, m_site.Url("/page/latin1")), kPage);
    QTest::qWait(100);
    QCOMPARE(m_proxies.SocksOutput(), afterSocks);
}

void TestProxy::environmentProxyIgnored() {
    // Only the settings decide: a proxy in the environment is not used.
    qputenv("http_proxy", "http://127.0.0.1:1");
    qputenv("HTTP_PROXY", "http://127.0.0.1:1");
    THttpCli cli;
    ApplyProxy(cli, TProxyInfo{});
    const QString text = GetPageText(cli, m_site.Url("/page/latin1"));
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    QCOMPARE(text, kPage);
}

void TestProxy::badProxyAddressFails() {
    // A host that could smuggle credentials into the proxy address fails instead of going direct.
    THttpCli cli;
    TProxyInfo p = proxyInfo(TProxyInfo::ptSocks, m_proxies.SocksPort());
    p.Host = "alice:secret@127.0.0.1";
    ApplyProxy(cli, p);
    const int before = m_site.RequestCount();
    QCOMPARE(GetPageText(cli, m_site.Url("/page/latin1")), QString());
    QVERIFY(cli.ErrorCode() != 0);
    QCOMPARE(m_site.RequestCount(), before);
}

QTEST_GUILESS_MAIN(TestProxy)
#include "test_proxy.moc"
