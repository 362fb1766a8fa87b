// zenbrook-cli search against the local site: results as they arrive, JSON lines, failures, usage.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "test_site.h"

// Runs zenbrook-cli search as a child process against a local site of 6 videos with 4 on each
// page, and checks its output streams and exit codes.
class TestCliSearch : public QObject {
    Q_OBJECT
private:
    TTestSite m_site;
    QTemporaryDir m_home;

    struct TResult {
        int code = -1;
        QString out, err;
    };
    // ZENBROOK_HOME points the program at m_home, whose config.ini sends it to the local site. A
    // run longer than 30 s is killed.
    TResult run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZENBROOK_HOME", m_home.path());
        p.setProcessEnvironment(env);
        p.start(TestBinDir() + "/zenbrook-cli", QStringList{"search"} + args);
        if (!p.waitForFinished(30000)) p.kill();
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_site.Start({"--videos", "6", "--per-page", "4"}), qPrintable(m_site.Error()));
        QFile f(m_home.filePath("config.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Site]\nBaseURL=" + m_site.Base().toUtf8() + "\n");
    }

    void textLines() {
        const TResult r = run({"sample", "dup:1"});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // Each result takes three lines: the title, a details line and the URL line.
        QCOMPARE(lines.size(), 6 * 3);  // each video once, though one is on both pages
        QVERIFY2(lines[1].startsWith("    1:00 | 1,000 views | added 1 days ago"), qPrintable(lines[1]));
        QCOMPARE(lines[2], "    " + m_site.Base() + "/watch?v=zbv00000001");
        // Progress goes to stderr, so stdout holds only the result lines.
        QVERIFY2(r.err.contains("Getting search result: Page 2"), qPrintable(r.err));
    }

    void jsonLinesAndPageLimit() {
        const TResult r = run({"sample", "--json", "--pages", "1"});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // "--pages 1" stops after the first page, so there are 4 JSON lines, one per result.
        QCOMPARE(lines.size(), 4);
        const QJsonObject o = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(o.value("url").toString(), m_site.Base() + "/watch?v=zbv00000001");
        QCOMPARE(o.value("page").toInt(), 1);
        QCOMPARE(o.value("duration").toString(), QString("1:00"));
        QVERIFY(!o.value("title").toString().isEmpty());
    }

    void failuresAndUsage() {
        const TResult failed = run({"sample", "status:404"});
        QCOMPARE(failed.code, 1);
        QVERIFY2(failed.err.contains("Can not get search result, error message:Fail to get web content."),
                 qPrintable(failed.err));
        QVERIFY(failed.out.isEmpty());
        // Usage errors (a blank query, a page limit of 0) give exit code 2; a fetch that failed
        // gives 1.
        QCOMPARE(run({" "}).code, 2);
        QCOMPARE(run({"sample", "--pages", "0"}).code, 2);
    }
};

QTEST_GUILESS_MAIN(TestCliSearch)
#include "test_cli_search.moc"
