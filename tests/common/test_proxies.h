#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Test fixture: real proxies on loopback ports, Debian's microsocks (SOCKS 5) and tinyproxy (HTTP).
//
//   TTestProxies proxies;
//   QVERIFY2(proxies.StartSocks(), qPrintable(proxies.Error()));
//   QVERIFY2(proxies.StartHttp("alice", "secret"), ...);   // Basic authentication required
//   proxy.Port = QString::number(proxies.SocksPort());
class TTestProxies {
public:
    TTestProxies() = default;
    ~TTestProxies();
    TTestProxies(const TTestProxies&) = delete;
    TTestProxies& operator=(const TTestProxies&) = delete;

    // A SOCKS 5 proxy; with a user and password it accepts only clients that authenticate.
    bool StartSocks(const QString& user = {}, const QString& password = {});
    // An HTTP proxy; with a user and password it asks for Basic authentication (407 without it). It adds
    // a "Via" header to what it forwards, so a site can tell proxied requests from direct ones.
    bool StartHttp(const QString& user = {}, const QString& password = {});
    void Stop();

    int SocksPort() const { return m_socksPort; }
    int HttpPort() const { return m_httpPort; }
    QString SocksOutput();  // what microsocks printed ("client[N] ...: connected to HOST:PORT")
    QString Error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_socks;
    QProcess m_http;
    int m_socksPort = 0;
    int m_httpPort = 0;
    QString m_socksOutput;
    QString m_error;
};
