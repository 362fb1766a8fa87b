/*
 * Finds the built programs and runs helper processes tied to the test process's lifetime.
 * TTestSite starts zenbrook-testsite with port 0, and the first line it prints on standard output
 * gives the base address and the port. The site writes one JSON object per request into a log
 * inside the fixture's temporary folder. Requests re-reads that whole file on each call, so
 * RequestCount and RequestsSince each re-read it too.
 */
#include "test_site.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <sys/prctl.h>
#include <csignal>

QString TestBinDir() {
    // ZB_BIN_DIR overrides the default, which is ../bin relative to the test executable's folder.
    const QString env = qEnvironmentVariable("ZB_BIN_DIR");
    if (!env.isEmpty()) return env;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../bin");
}

QString TestMediaDir() {
    return QDir(TestBinDir()).absoluteFilePath("../testmedia");
}

void StartChild(QProcess& process, const QString& program, const QStringList& args) {
    // The modifier runs in the child before exec, so the kernel sends SIGTERM to the child when
    // its parent dies.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.start(program, args);
}

bool WaitForPort(int port, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        // A new socket is tried each round, waiting up to 200 ms and pausing 20 ms between tries,
        // until the deadline.
        if (socket.waitForConnected(200)) return true;
        QThread::msleep(20);
    }
    return false;
}

int FreePort() {
    QTcpServer server;
    // Port 0 lets the system choose. The server closes on return, so another program can take the
    // port before the caller uses it.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString TTestSite::TRequest::header(const QString& name) const {
    // QJsonObject keys are case-sensitive, so the keys are scanned and compared without case.
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) return it.value().toString();
    return {};
}

bool TTestSite::TRequest::hasHeader(const QString& name) const {
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

TTestSite::~TTestSite() {
    Stop();
}

bool TTestSite::Start(const QStringList& options) {
    Stop();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString program = QDir(TestBinDir()).absoluteFilePath("zenbrook-testsite");
    QStringList args{"--port", "0", "--log", m_dir.filePath("requests.log"), "--media", TestMediaDir()};
    args += options;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    StartChild(m_process, program, args);
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString());
        return false;
    }
    QDeadlineTimer deadline(10000);
    // The loop waits up to 10 seconds for the first line, leaving early if the site exits.
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    if (!m_process.canReadLine()) {
        m_error = QStringLiteral("the test site did not start: %1")
                      .arg(QString::fromUtf8(m_process.readAllStandardError()));
        Stop();
        return false;
    }
    m_base = QString::fromUtf8(m_process.readLine()).trimmed();
    m_port = m_base.section(QLatin1Char(':'), -1).toInt();
    return m_port > 0;
}

void TTestSite::Stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

QList<TTestSite::TRequest> TTestSite::Requests() const {
    QList<TRequest> list;
    QFile f(m_dir.filePath("requests.log"));
    if (!f.open(QIODevice::ReadOnly)) return list;
    while (!f.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
        // A line that does not parse to a JSON object, such as a partly written one, is skipped.
        if (o.isEmpty()) continue;
        TRequest r;
        r.method = o.value("method").toString();
        r.target = o.value("target").toString();
        r.path = o.value("path").toString();
        r.version = o.value("version").toString();
        r.range = o.value("range").toString();
        r.headers = o.value("headers").toObject();
        list.append(r);
    }
    return list;
}

QString TTestSite::WriteCatalog(const QJsonObject& catalog) {
    // The file name carries the current time in milliseconds. The path is returned even when the
    // write fails.
    const QString path =
        m_dir.filePath(QStringLiteral("catalog-%1.json").arg(QDateTime::currentMSecsSinceEpoch()));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(catalog).toJson());
    return path;
}
