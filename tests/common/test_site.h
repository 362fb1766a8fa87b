#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "synthetic_bytes.h"  // SyntheticByte / SyntheticFill: content of /bytes/<size> and big entries

// Test fixture: runs zenbrook-testsite on a free loopback port and reads its request log.
//
//   TTestSite site;
//   QVERIFY2(site.Start({"--per-page", "5"}), qPrintable(site.Error()));
//   fetch site.Url("/watch?v=zbv00000001") ...
//   QCOMPARE(site.Requests().last().range, "bytes=0-1");
//
// Options are those of zenbrook-testsite (--videos, --catalog, --per-page, --pages, --build, --big ...).
// The site stops when the fixture is destroyed, and also when the test process dies.
class TTestSite {
public:
    struct TRequest {
        QString method;
        QString target;  // as sent: "/path?query", or an absolute address when sent to a proxy
        QString path;
        QString version;  // "HTTP/1.0"
        QString range;    // the Range header, empty when absent
        QJsonObject headers;
        QString header(const QString& name) const;  // case-insensitive; empty when absent
        bool hasHeader(const QString& name) const;
    };

    TTestSite() = default;
    ~TTestSite();
    TTestSite(const TTestSite&) = delete;
    TTestSite& operator=(const TTestSite&) = delete;

    bool Start(const QStringList& options = {});
    void Stop();
    QString Error() const { return m_error; }

    QString Base() const { return m_base; }  // "http://127.0.0.1:PORT"
    int Port() const { return m_port; }
    QString Url(const QString& pathAndQuery) const { return m_base + pathAndQuery; }

    QList<TRequest> Requests() const;  // every request so far, in arrival order
    int RequestCount() const { return int(Requests().size()); }
    QList<TRequest> RequestsSince(int count) const { return Requests().mid(count); }

    // A catalog file written into the fixture's folder, for --catalog.
    QString WriteCatalog(const QJsonObject& catalog);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_base;
    int m_port = 0;
    QString m_error;
};

// The folder of the built programs (bin/) and of the sample media made at build time.
QString TestBinDir();
QString TestMediaDir();
// Starts a helper process that ends when the test process dies.
void StartChild(QProcess& process, const QString& program, const QStringList& args);
// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, int timeoutMs = 5000);
// A port that was free a moment ago.
int FreePort();
