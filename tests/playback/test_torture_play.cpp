// Every file of the torture corpus through `zenbrook-cli play --seconds 2`: no crash, no hang, and a
// clear message for what cannot be played.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "torture_corpus.h"

class TestTorturePlay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyFileEndsCleanly_data();
    void everyFileEndsCleanly();

private:
    QTemporaryDir m_dir;
    TTortureCorpus m_corpus;
};

void TestTorturePlay::initTestCase() {
    QVERIFY2(m_corpus.Make(m_dir.path()), qPrintable(m_corpus.Error()));
}

void TestTorturePlay::everyFileEndsCleanly_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("kind");
    for (const TTortureCase& c : m_corpus.Cases()) QTest::newRow(qPrintable(c.Name)) << c.Path << int(c.Kind);
}

void TestTorturePlay::everyFileEndsCleanly() {
    QFETCH(QString, file);
    QFETCH(int, kind);
    QProcess p;
    p.start(qEnvironmentVariable("ZB_BIN_DIR") + QStringLiteral("/zenbrook-cli"),
            {"play", file, "--seconds", "2", "--stats"});
    // Two seconds of playing, the open and the close: far less than this unless it hangs.
    const bool ended = p.waitForFinished(20000);
    if (!ended) p.kill();
    QVERIFY2(ended, "the player hung");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);  // no crash
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const int code = p.exitCode();
    switch (kind) {
        case TTortureCase::Good:
            QVERIFY2(code == 0, qPrintable(err));
            QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("frames=")));
            break;
        case TTortureCase::Damaged:
            QVERIFY2(code == 0 || code == 1, qPrintable(err));
            if (code == 1) QVERIFY2(err.contains(file), qPrintable(err));
            break;
        default:
            QCOMPARE(code, 1);
            QVERIFY2(err.startsWith(QStringLiteral("zenbrook-cli: ") + file), qPrintable(err));
    }
}

QTEST_GUILESS_MAIN(TestTorturePlay)
#include "test_torture_play.moc"
