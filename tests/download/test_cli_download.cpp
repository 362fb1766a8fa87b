// zenbrook-cli download: a watch page to a file, Ctrl-C and a killed process both continue on the next
// run and ask the server only for what is missing.

#include <QtTest>

#include <csignal>

#include "base/ini_file.h"
#include "download_fixture.h"

namespace {
// 12 << 20 = 12582912 bytes, the length of the site's big synthetic file set by --big; the byte
// counts below are measured against it.
constexpr qint64 kSize = 12 << 20;

// Sums the bytes of each ranged GET. The text after "bytes=" is split into start and end, and the
// end is capped at kSize-1. For example, "bytes=6291456-20000000" counts 12582911 - 6291456 + 1 =
// 6291456.
qint64 bytesAsked(const QList<TTestSite::TRequest>& gets) {
    qint64 sum = 0;
    for (const auto& r : gets) {
        if (r.range.isEmpty()) continue;  // the length probe
        const QStringList ab = r.range.mid(6).split('-');
        sum += qMin(ab[1].toLongLong(), kSize - 1) - ab[0].toLongLong() + 1;
    }
    return sum;
}

// Adds up RecSize across every section of the parts file, giving the bytes it records as stored.
qint64 partsPresent(const QString& partsFile) {
    IniFile ini(partsFile);
    qint64 sum = 0;
    for (const QString& s : ini.sections()) sum += ini.readInt64(s, "RecSize", 0);
    return sum;
}
}  // namespace

class TestCliDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void watchPageToFile();
    void stopsAndContinues_data();
    void stopsAndContinues();
    void failureExitCode();

private:
    void startCli(QProcess& p, const QStringList& args) {
        QVERIFY(StartCli(p, m_home.path(), QStringList{"download"} + args));
    }
    TTestSite m_site;
    QTemporaryDir m_home;
};

void TestCliDownload::initTestCase() {
    QVERIFY2(m_site.Start({"--videos", "2", "--big", QString::number(kSize)}), qPrintable(m_site.Error()));
    QFile f(m_home.filePath("config.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QString("[Settings]\nSaveDir=%1/Videos/\n[Site]\nBaseURL=%2\n")
                .arg(m_home.path(), m_site.Base())
                .toUtf8());
}

void TestCliDownload::watchPageToFile() {
    QProcess p;
    startCli(p, {m_site.Url("/watch?v=zbbig000001")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QString path = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n').last();
    QCOMPARE(path, m_home.path() + "/Videos/big.flv");
    QCOMPARE(FileSha256(path), SyntheticSha256(kSize));
    QCOMPARE(QDir(m_home.path() + "/Videos").entryList(QDir::Files), QStringList{"big.flv"});
}

void TestCliDownload::stopsAndContinues_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("killed") << int(SIGKILL);
}

void TestCliDownload::stopsAndContinues() {
    QFETCH(int, sig);
    const QString dir = m_home.filePath(QString("out%1").arg(sig));
    const QString name = "clip.bin";
    const QString address =
        m_site.Url(QString("/get_video?video_id=zbbig000001&rate=600000&sig=%1").arg(sig));
    const QStringList args{address, "--dir", dir, "--name", name};
    const int before = m_site.RequestCount();
    {
        QProcess p;
        startCli(p, args);
        // Killed hard, only the periodic save of the parts file is left to resume from.
        QTRY_VERIFY_WITH_TIMEOUT(partsPresent(dir + "/" + name + ".cfg") > kSize / 4, 15000);
        if (sig == SIGINT) QTest::qWait(300);
        ::kill(pid_t(p.processId()), sig);
        QVERIFY(p.waitForFinished(10000));
        // An interrupted run must exit with 130. A killed process has no exit code worth checking.
        if (sig == SIGINT) QCOMPARE(p.exitCode(), 130);
    }
    const qint64 present = partsPresent(dir + "/" + name + ".cfg");
    // Resuming must start from a partial file: more than a quarter of it and less than all of it.
    QVERIFY2(present > kSize / 4 && present < kSize, qPrintable(QString::number(present)));
    const int second = m_site.RequestCount();
    QProcess p;
    startCli(p, args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(FileSha256(dir + "/" + name), SyntheticSha256(kSize));
    QCOMPARE(QDir(dir).entryList({"clip*"}, QDir::Files), (QStringList{name}));
    // Only requests made after the second start, for this row's address, are counted. Together
    // they must cover exactly the bytes not yet recorded, so nothing already present is fetched
    // twice.
    const qint64 asked = bytesAsked(FileGets(m_site, second, "sig=" + QString::number(sig)));
    QCOMPARE(asked, kSize - present);
    Q_UNUSED(before);
}

void TestCliDownload::failureExitCode() {
    // The last line names the cause the task holds, whatever the kind of failure.
    const QList<QPair<QString, QString>> cases{
        {m_site.Url("/status/404"), "404"},
        {QString("http://127.0.0.1:%1/clip.flv").arg(FreePort()), "onnect"},
    };
    // A 404 and a refused connection on a free port both exit with 1. "onnect" matches the cause
    // whether it is written "Connect" or "connect".
    for (const auto& [address, cause] : cases) {
        QProcess p;
        startCli(p, {address, "--dir", m_home.filePath("fail")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 1);
        const QStringList lines = QString::fromUtf8(p.readAllStandardError()).trimmed().split('\n');
        QVERIFY2(lines.last().startsWith("zenbrook-cli: download failed: ") && lines.last().contains(cause),
                 qPrintable(lines.join('\n')));
        // A failed download leaves nothing in its folder, not even a parts file.
        QCOMPARE(QDir(m_home.filePath("fail")).entryList(QDir::Files), QStringList());
    }
    QProcess usage;
    // The download command without an address is a usage error and exits with 2.
    startCli(usage, {});
    QVERIFY(usage.waitForFinished(5000));
    QCOMPARE(usage.exitCode(), 2);
}

QTEST_GUILESS_MAIN(TestCliDownload)
#include "test_cli_download.moc"
