#pragma once

#include <QtTest>

#include "stall_server.h"
#include "test_site.h"

// The phases a request can be stopped in, each with a server that holds it there: a table for tests
// that stop fetches.
//
//   void stopInEveryPhase_data() { TStopPhases::AddRows(); }
//   TStopPhases phases(site, "client");  QFETCH(QString, phase);  start a fetch of phases.Url(phase);
//   QVERIFY(phases.WaitInPhase(phase));  then stop it
class TStopPhases {
public:
    static void AddRows() {
        QTest::addColumn<QString>("phase");
        QTest::newRow("connecting") << "connect";
        QTest::newRow("waiting for the headers") << "headers";
        QTest::newRow("during the body") << "body";
    }

    // tag: told apart in the site's log from requests of earlier stopped fetches, which may still come.
    TStopPhases(const TTestSite& site, const QString& tag) : m_site(site), m_silent("/silent?tag=" + tag) {}

    QString Url(const QString& phase) const {
        return phase == "connect"   ? m_backlog.Url()
               : phase == "headers" ? m_site.Url(m_silent)
                                    : m_stalled.Url();
    }

    // Waits until a request of Url(phase) has surely reached the phase.
    bool WaitInPhase(const QString& phase) {
        const auto arrived = [&] {
            if (phase == "body") return m_stalled.Answered() > 0;
            if (phase == "connect") return true;
            for (const auto& r : m_site.Requests())
                if (r.target == m_silent) return true;
            return false;
        };
        QDeadlineTimer deadline(5000);
        while (!arrived() && !deadline.hasExpired()) QTest::qWait(10);
        QThread::msleep(200);  // well inside the phase
        return arrived();
    }

private:
    const TTestSite& m_site;
    QString m_silent;
    TStallServer m_backlog{TStallServer::Backlog};
    TStallServer m_stalled{
        TStallServer::Answer,
        "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n\"fmt_url_map\": \"x" + QByteArray(1000, 'x')};
};
