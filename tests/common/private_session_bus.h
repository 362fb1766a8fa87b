#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

// A session bus of the test's own (dbus-daemon --session), so that services stood up by a test meet no
// desktop's and leave nothing behind. Address() is empty when dbus-daemon is missing or did not start.
class TPrivateSessionBus {
public:
    // False when dbus-daemon is not installed (the caller skips); otherwise waits for its address.
    bool Start() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return false;
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted()) return true;
        if (QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 10000)) {
            const QString line = QString::fromUtf8(m_daemon.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("unix:"))) m_address = line;
        }
        return true;
    }
    QString Address() const { return m_address; }
    ~TPrivateSessionBus() {
        if (m_daemon.state() == QProcess::NotRunning) return;
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

private:
    QProcess m_daemon;
    QString m_address;
};
