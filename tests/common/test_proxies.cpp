/*
 * Starts microsocks and tinyproxy, found on the PATH, as child processes listening on loopback
 * ports picked by FreePort. Each Start call first stops that proxy's previous instance, then waits
 * until the port accepts connections. On failure, Error holds a message including what the proxy
 * printed. Stop and the destructor end both processes: first a polite terminate, then a kill if
 * needed.
 */
#include "test_proxies.h"

#include "test_site.h"

#include <QFile>
#include <QStandardPaths>

namespace {
void stopProcess(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    // The process gets 5 seconds to exit after SIGTERM before it is killed and given 2 more.
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
}
}  // namespace

TTestProxies::~TTestProxies() {
    Stop();
}

void TTestProxies::Stop() {
    stopProcess(m_socks);
    stopProcess(m_http);
}

bool TTestProxies::StartSocks(const QString& user, const QString& password) {
    stopProcess(m_socks);
    const QString program = QStandardPaths::findExecutable("microsocks");
    if (program.isEmpty()) {
        m_error = QStringLiteral("microsocks is missing: install the Debian package 'microsocks'");
        return false;
    }
    m_socksPort = FreePort();
    QStringList args{"-i", "127.0.0.1", "-p", QString::number(m_socksPort)};
    // The password is passed only together with a user name.
    if (!user.isEmpty()) args += {"-u", user, "-P", password};
    m_socks.setProcessChannelMode(QProcess::MergedChannels);
    m_socksOutput.clear();
    StartChild(m_socks, program, args);
    if (!m_socks.waitForStarted(5000) || !WaitForPort(m_socksPort)) {
        m_error = QStringLiteral("microsocks did not start: %1").arg(QString::fromUtf8(m_socks.readAll()));
        return false;
    }
    return true;
}

QString TTestProxies::SocksOutput() {
    // readAll consumes the output, so each call appends it to m_socksOutput and returns everything
    // gathered so far.
    m_socks.waitForReadyRead(100);
    m_socksOutput += QString::fromUtf8(m_socks.readAll());
    return m_socksOutput;
}

bool TTestProxies::StartHttp(const QString& user, const QString& password) {
    stopProcess(m_http);
    const QString program = QStandardPaths::findExecutable("tinyproxy");
    if (program.isEmpty()) {
        m_error = QStringLiteral("tinyproxy is missing: install the Debian package 'tinyproxy'");
        return false;
    }
    m_httpPort = FreePort();
    const QString conf = m_dir.filePath("tinyproxy.conf");
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write %1").arg(conf);
        return false;
    }
    // tinyproxy is bound to loopback and allowed only from it, and it logs into the fixture's
    // temporary folder.
    QByteArray text = "Port " + QByteArray::number(m_httpPort) +
                      "\nListen 127.0.0.1\nTimeout 600\nAllow 127.0.0.1\nMaxClients 200\nLogLevel Info\n"
                      "LogFile \"" +
                      m_dir.filePath("tinyproxy.log").toUtf8() + "\"\n";
    if (!user.isEmpty()) text += "BasicAuth " + user.toUtf8() + " " + password.toUtf8() + "\n";
    f.write(text);
    f.close();
    m_http.setProcessChannelMode(QProcess::MergedChannels);
    // "-d" keeps tinyproxy in the foreground, so QProcess keeps tracking the real process.
    StartChild(m_http, program, {"-d", "-c", conf});
    if (!m_http.waitForStarted(5000) || !WaitForPort(m_httpPort)) {
        m_error = QStringLiteral("tinyproxy did not start: %1").arg(QString::fromUtf8(m_http.readAll()));
        return false;
    }
    return true;
}
