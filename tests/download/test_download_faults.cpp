// Downloads against a hostile server and a hostile disk: every run ends with a byte-exact file (SHA-256)
// or with a non-zero exit and a last line that names the cause, never exit 0 with a wrong file.

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <random>

#include "base/ini_file.h"
#include "download_fixture.h"
#include "job_fixture.h"
#include "web/page_fetch.h"

namespace {

struct TCliRun {
    int exit = -1;
    QString out, err;
    QString lastErrLine() const {
        const QStringList lines = err.trimmed().split('\n');
        return lines.isEmpty() ? QString() : lines.last();
    }
};

// The table of a parts file, and whether every byte it counts is the site's content.
struct TTable {
    QVector<TPartInfo> rows;
    TPartsIdentity id;
    qint64 counted() const {
        qint64 n = 0;
        for (const TPartInfo& r : rows) n += r.DataCount;
        return n;
    }
};

TTable readTable(const QString& path) {
    TTable t;
    ReadPartsFile(path, &t.rows, &t.id);
    return t;
}

// Empty when every counted byte of the working file is the content of version `version`; else what is not.
QString untruthfulCounts(const QString& work, const TTable& t, quint64 version = 0) {
    QFile f(work);
    if (!f.open(QIODevice::ReadOnly)) return t.counted() ? "no working file, yet bytes are counted" : "";
    for (const TPartInfo& r : t.rows) {
        if (r.DataCount == 0) continue;
        f.seek(r.StartOffset);
        const QByteArray have = f.read(r.DataCount);
        QByteArray want(r.DataCount, '\0');
        SyntheticFillVersion(quint64(r.StartOffset), want.data(), size_t(want.size()), version);
        if (have != want)
            return QString("part %1 counts %2 bytes from %3 that the file does not hold")
                .arg(r.Index)
                .arg(r.DataCount)
                .arg(r.StartOffset);
    }
    return {};
}

// Bytes each part holds beyond its count (written, then lost by the kill): the next run asks for them again.
qint64 uncountedProgress(const QString& work, const TTable& t, qint64 size) {
    QFile f(work);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    qint64 lost = 0;
    for (const TPartInfo& r : t.rows) {
        const qint64 from = r.StartOffset + r.DataCount, last = PartLastByte(r, size);
        if (from > last || !f.seek(from)) continue;
        const QByteArray have = f.read(last - from + 1);
        const QByteArray want = SyntheticBytes(from, have.size());
        qint64 n = 0;
        while (n < have.size() && have[n] == want[n]) ++n;
        lost += n;
    }
    return lost;
}

void writeAt(const QString& path, qint64 at, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::pwrite(fd, bytes.constData(), size_t(bytes.size()), off_t(at)), ssize_t(bytes.size()));
    ::close(fd);
}

}  // namespace

class TestDownloadFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void endsExactOrSaysWhy_data();
    void endsExactOrSaysWhy();
    void writeLimitIsReported();
    void partsTableIsCheckedOnResume_data();
    void partsTableIsCheckedOnResume();
    void changedFileAtSameLengthStartsOver();
    void anotherDownloadsWorkingFileIsLeftAlone();
    void damagedPartsFileIsSaidAndTakenOver_data();
    void damagedPartsFileIsSaidAndTakenOver();
    void noRangesTableNeverPromisesOldBytes();
    void killedAtTenMomentsResumesExact();
    void killedBeforeAnyByteLeavesNoLitter();
    void emptyWorkingFileOfAStoppedRunIsTakenUp();
    void sameNameThreeAtOnce();
    void finalNameTakenMeanwhile();
    void longServerNameIsShortened();
    void thousandsOfRowsUseFewConnections();
    void finishedTaskKeepsNoConnections();
    void stragglerIsHandedToNewConnection();

private:
    TCliRun runCli(const QStringList& args, int fileLimitKb = 0, int timeoutMs = 90000);
    // Starts `zenbrook-cli download args` in the test's program folder, to be stopped by the test.
    void startCli(QProcess& p, const QStringList& args) {
        QVERIFY(StartCli(p, m_home.path(), QStringList{"download"} + args));
    }
    QString url(const QString& pathAndQuery) const { return m_site.Url(pathAndQuery); }
    QString dir(const QString& name) const { return m_home.filePath(name); }
    TTestSite m_site;
    QTemporaryDir m_home;
};

void TestDownloadFaults::initTestCase() {
    QVERIFY2(m_site.Start(), qPrintable(m_site.Error()));
    QFile f(m_home.filePath("config.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A short stall limit keeps the failing cases quick.
    f.write(QString("[Settings]\nSaveDir=%1/Videos/\n[Task]\nTimeOut=4\n[Site]\nBaseURL=%2\n")
                .arg(m_home.path(), m_site.Base())
                .toUtf8());
}

TCliRun TestDownloadFaults::runCli(const QStringList& args, int fileLimitKb, int timeoutMs) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZENBROOK_HOME", m_home.path());
    p.setProcessEnvironment(env);
    const QString cli = TestBinDir() + "/zenbrook-cli";
    if (fileLimitKb > 0)
        p.start("bash", QStringList{"-c", QString("ulimit -f %1; exec \"$0\" \"$@\"").arg(fileLimitKb), cli,
                                    "download"} +
                            args);
    else
        p.start(cli, QStringList{"download"} + args);
    TCliRun r;
    if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "the command did not end";
        return r;
    }
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128 + p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void TestDownloadFaults::endsExactOrSaysWhy_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("cause");  // empty: the file must be exact; else the last line names it
    const qint64 mb = 1 << 20;
    QTest::newRow("dropped every 300 kB") << 5 * mb << "drop=300000"
                                          << "";
    QTest::newRow("no ranges, dropped twice, then served") << 3 * mb << "noranges=1&drop=400000&dropcount=2"
                                                           << "";
    QTest::newRow("ranges answered 200, three times") << 3 * mb << "rangestatus=200&rangefailcount=3"
                                                      << "";
    QTest::newRow("ranges answered with another range") << 3 * mb << "wrongrange=3"
                                                        << "";
    QTest::newRow("two connections stall after headers") << 3 * mb << "stallafter=0&stallcount=3"
                                                         << "";
    QTest::newRow("no length") << 2 * mb << "nolength=1"
                               << "";
    QTest::newRow("empty file") << qint64(0) << ""
                                << "";
    QTest::newRow("one byte") << qint64(1) << ""
                              << "";
    QTest::newRow("ranges always answered 200") << 2 * mb << "rangestatus=200"
                                                << "instead of the range";
    QTest::newRow("every answer stalls after headers") << 2 * mb << "stallafter=0"
                                                       << "overtime";
    QTest::newRow("length of 10^15 bytes") << 2 * mb << "length=1000000000000000"
                                           << "disk space";
    QTest::newRow("length larger than the body") << 2 * mb << "length=2100000"
                                                 << "remaining";
    // The same short answer again and again: three of them end the task, naming the missing bytes.
    QTest::newRow("length larger than the body, no ranges") << 2 * mb << "noranges=1&length=2100000"
                                                            << "transfer closed with 2848 bytes remaining";
    QTest::newRow("not found") << 2 * mb << "status=404"
                               << "404";
}

void TestDownloadFaults::endsExactOrSaysWhy() {
    QFETCH(qint64, size);
    QFETCH(QString, faults);
    QFETCH(QString, cause);
    const QString key = QString::number(qHash(QString(QTest::currentDataTag())));
    const QString out = dir("exact-" + key);
    const int before = m_site.RequestCount();
    const TCliRun r = runCli({url(QString("/bytes/%1?key=%2&%3").arg(size).arg(key).arg(faults)), "--dir",
                              out, "--name", "f.bin"});
    if (cause.isEmpty()) {
        QVERIFY2(r.exit == 0, qPrintable(r.err));
        QCOMPARE(FileSha256(out + "/f.bin"), SyntheticSha256(size));
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"f.bin"});
    } else {
        QVERIFY2(r.exit != 0, qPrintable(r.out + r.err));
        // A failure comes after a few answers, never from a loop that asks without end.
        QVERIFY2(FileGets(m_site, before, "key=" + key + "&").size() <= 25,
                 qPrintable(QString::number(FileGets(m_site, before, "key=" + key + "&").size())));
        QVERIFY2(
            r.lastErrLine().startsWith("zenbrook-cli: download failed: ") && r.lastErrLine().contains(cause),
            qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(out + "/f.bin"));
        // What is left is worth continuing, and its table is true; a run that wrote nothing leaves nothing.
        if (QFileInfo::exists(out + "/f.bin.bkd")) {
            QVERIFY(QFileInfo(out + "/f.bin.bkd").size() > 0);
            QCOMPARE(untruthfulCounts(out + "/f.bin.bkd", readTable(out + "/f.bin.cfg")), QString());
        } else {
            QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
        }
    }
}

void TestDownloadFaults::writeLimitIsReported() {
    // A file size limit of 1 MB for a 3 MB file on one connection: the write fails with EFBIG, and that
    // is what is said.
    const QString out = dir("limit");
    const TCliRun r =
        runCli({url("/bytes/3145728?key=limit&noranges=1"), "--dir", out, "--name", "f.bin"}, 1024);
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.lastErrLine().contains("Write error: File too large"), qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(out + "/f.bin"));
    // What was written is kept and counted truthfully, so nothing is lost.
    const TTable t = readTable(out + "/f.bin.cfg");
    QVERIFY2(t.counted() > (1 << 20) - (256 << 10) && t.counted() <= (1 << 20),
             qPrintable(QString::number(t.counted())));
    QCOMPARE(untruthfulCounts(out + "/f.bin.bkd", t), QString());
}

void TestDownloadFaults::partsTableIsCheckedOnResume_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("count beyond what was written") << "inflated";
    QTest::newRow("working file cut short") << "cut";
    QTest::newRow("working file emptied") << "emptied";
    QTest::newRow("absurd count") << "absurd";
    QTest::newRow("overlapping rows") << "overlap";
    QTest::newRow("not a number") << "garbage";
}

void TestDownloadFaults::partsTableIsCheckedOnResume() {
    // A 4 MB download stopped with parts 1 to 4 complete and 200 kB of part 0; then the damage.
    QFETCH(QString, damage);
    const qint64 size = 4 << 20;
    const QString out = dir("table-" + damage);
    const QString address = url(QString("/bytes/%1?key=table-%2").arg(size).arg(damage));
    QVector<TPartInfo> rows = CutParts(size, 5);
    QVERIFY(QDir().mkpath(out));
    const QString work = out + "/f.bin.bkd";
    for (TPartInfo& r : rows) {
        r.DataCount = r.Index == 0 ? 200000 : PartLastByte(r, size) - r.StartOffset + 1;
        writeAt(work, r.StartOffset, SyntheticBytes(r.StartOffset, r.DataCount));
    }
    if (damage == "inflated") rows[0].DataCount = 800000;  // bytes 200000-799999 are a hole
    if (damage == "cut") QVERIFY(QFile::resize(work, size / 2));
    if (damage == "emptied") QVERIFY(QFile::resize(work, 0));
    if (damage == "absurd") rows[2].DataCount = std::numeric_limits<qint64>::max();
    if (damage == "overlap") rows[3].StartOffset -= 5000;
    TPartsIdentity id;
    id.Url = address;
    id.Length = size;
    QVERIFY(WritePartsFile(out + "/f.bin.cfg", rows, id));
    if (damage == "garbage") {
        IniFile ini(out + "/f.bin.cfg");
        ini.writeString("Job1", "RecSize", "12x");
        QVERIFY(ini.save());
    }
    const TCliRun r = runCli({address, "--dir", out, "--name", "f.bin"});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QCOMPARE(FileSha256(out + "/f.bin"), SyntheticSha256(size));
}

void TestDownloadFaults::changedFileAtSameLengthStartsOver() {
    // Stopped at version 0; the server's file changes at the same length; the result is version 1 whole.
    const qint64 size = 3 << 20;
    const QString out = dir("changed");
    const QString address = url(QString("/bytes/%1?key=changed&mutable=1&rate=100000").arg(size));
    QProcess p;
    startCli(p, {address, "--dir", out, "--name", "f.bin"});
    QTRY_VERIFY_WITH_TIMEOUT(readTable(out + "/f.bin.cfg").counted() > 0, 15000);
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(10000));
    QVERIFY(!GetPageBytes(url("/control/version?key=changed&v=1")).isEmpty());
    const TCliRun again = runCli({address, "--dir", out, "--name", "f.bin"});
    QVERIFY2(again.exit == 0, qPrintable(again.err));
    QFile f(out + "/f.bin");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray want(size, '\0');
    SyntheticFillVersion(0, want.data(), size_t(size), 1);
    QVERIFY2(f.readAll() == want, "the finished file mixes two versions of the server's file");
}

void TestDownloadFaults::anotherDownloadsWorkingFileIsLeftAlone() {
    // "f.bin.bkd" and its parts file belong to a stopped download of another address.
    const QString out = dir("foreign");
    QVERIFY(QDir().mkpath(out));
    const QByteArray foreign(3480004, 'x');
    writeAt(out + "/f.bin.bkd", 0, foreign);
    TPartsIdentity other;
    other.Url = url("/bytes/3480004?key=other");
    other.Length = 3480004;
    QVERIFY(WritePartsFile(out + "/f.bin.cfg", CutParts(3480004, 5), other));
    const QByteArray otherTable =
        QFileInfo(out + "/f.bin.cfg").exists() ? FileSha256(out + "/f.bin.cfg") : "";
    const TCliRun r = runCli({url("/bytes/1000000?key=mine"), "--dir", out, "--name", "f.bin"});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    const QString done = r.out.trimmed().split('\n').last();
    QCOMPARE(QFileInfo(done).fileName(), QString("(1)f.bin"));
    QCOMPARE(FileSha256(done), SyntheticSha256(1000000));
    QCOMPARE(FileSha256(out + "/f.bin.bkd"),
             QCryptographicHash::hash(foreign, QCryptographicHash::Sha256).toHex());
    QCOMPARE(FileSha256(out + "/f.bin.cfg"), otherTable);
}

void TestDownloadFaults::damagedPartsFileIsSaidAndTakenOver_data() {
    QTest::addColumn<QByteArray>("parts");
    QTest::newRow("binary bytes") << QByteArray("\x7f\x01\0[Job\xff\xfe\0\0=\n\x02", 14);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut inside its first section") << QByteArray("[Job0]\r\nIndex=0\r\nRecSi");
    QTest::newRow("counts that are no numbers")
        << QByteArray("[Job0]\nIndex=0\nRecSize=1x\nBeginSize=\nEndSize=z\n");
    QTest::newRow("sections of something else") << QByteArray("[Other]\nkey=1\n");
}

void TestDownloadFaults::damagedPartsFileIsSaidAndTakenOver() {
    // A working file beside a parts file that cannot be read: the task says so and starts over in that
    // same working file, rather than leaving the pair behind and downloading into "(1)video.flv".
    QFETCH(QByteArray, parts);
    static int n = 0;
    const QString out = dir(QString("damaged%1").arg(++n));
    QVERIFY(QDir().mkpath(out));
    writeAt(out + "/video.flv.bkd", 0, QByteArray(1500000, 'x'));
    QFile cfg(out + "/video.flv.cfg");
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write(parts);
    cfg.close();
    TTask t({}, out, {}, url(QString("/bytes/1000000?key=damaged%1").arg(n)), "video.flv");
    t.job->AutoName = false;
    t.job->Start();
    QVERIFY(t.waitDone());
    QVERIFY2(t.states.contains(int(TTaskState::Completed)), qPrintable(t.log()));
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"video.flv"});
    QCOMPARE(FileSha256(out + "/video.flv"), SyntheticSha256(1000000));
    QVERIFY2(t.log().contains(QRegularExpression("parts file .*video\\.flv\\.cfg is damaged")),
             qPrintable(t.log()));
}

void TestDownloadFaults::noRangesTableNeverPromisesOldBytes() {
    // A table of a ranged run, then a run on a server without ranges is stopped: the table on disk must
    // not promise the old counts over the bytes the second run wrote from the start.
    const qint64 size = 3 << 20;
    const QString out = dir("noranges");
    const QString address = url(QString("/bytes/%1?key=nr&noranges=1&rate=500000").arg(size));
    QVERIFY(QDir().mkpath(out));
    QVector<TPartInfo> rows = CutParts(size, 5);
    for (TPartInfo& r : rows) {
        r.DataCount = 300000;
        writeAt(out + "/f.bin.bkd", r.StartOffset, QByteArray(r.DataCount, 'o'));
    }
    TPartsIdentity id;
    id.Url = address;
    id.Length = size;
    QVERIFY(WritePartsFile(out + "/f.bin.cfg", rows, id));
    QProcess p;
    startCli(p, {address, "--dir", out, "--name", "f.bin"});
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo(out + "/f.bin.bkd").size() > 0 && QFileInfo(out + "/f.bin.bkd").size() < 1000000, 15000);
    QTest::qWait(400);
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(untruthfulCounts(out + "/f.bin.bkd", readTable(out + "/f.bin.cfg")), QString());
    const TCliRun r = runCli({address, "--dir", out, "--name", "f.bin"});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QCOMPARE(FileSha256(out + "/f.bin"), SyntheticSha256(size));
}

void TestDownloadFaults::killedAtTenMomentsResumesExact() {
    // Killed with SIGKILL at ten moments chosen by a fixed seed: after each kill the table is truthful, and
    // what the file holds beyond it (asked for again by the next run) is at most one save interval of data
    // per connection.
    const qint64 size = 12 << 20, rate = 400000;
    const QString out = dir("kills");
    const QString address = url(QString("/bytes/%1?key=kills&rate=%2").arg(size).arg(rate));
    const QStringList args{address, "--dir", out, "--name", "f.bin"};
    const qint64 allowance = 5 * (rate * (TJob::PartsSaveIntervalMs + 500) / 1000 + (256 << 10));
    std::mt19937 random(20261214);
    for (int i = 0; i < 10; ++i) {
        QProcess p;
        startCli(p, args);
        if (p.waitForFinished(int(std::uniform_int_distribution<int>(300, 4500)(random)))) break;
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(10000));
        const TTable t = readTable(out + "/f.bin.cfg");
        QCOMPARE(untruthfulCounts(out + "/f.bin.bkd", t), QString());
        const qint64 lost = uncountedProgress(out + "/f.bin.bkd", t, size);
        QVERIFY2(lost <= allowance,
                 qPrintable(QString("kill %1: %2 bytes written but not counted").arg(i).arg(lost)));
    }
    const TCliRun r = runCli(args);
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QCOMPARE(FileSha256(out + "/f.bin"), SyntheticSha256(size));
}

void TestDownloadFaults::killedBeforeAnyByteLeavesNoLitter() {
    // Killed as soon as its working file exists: the next run takes that file up again.
    const QString out = dir("early");
    const QStringList args{url("/bytes/2000000?key=early&rate=200000"), "--dir", out, "--name", "f.bin"};
    {
        QProcess p;
        startCli(p, args);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out + "/f.bin.bkd"), 10000);
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(10000));
    }
    const TCliRun r = runCli({url("/bytes/2000000?key=early&rate=200000"), "--dir", out, "--name", "f.bin"});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"f.bin"});
    QCOMPARE(FileSha256(out + "/f.bin"), SyntheticSha256(2000000));
}

void TestDownloadFaults::emptyWorkingFileOfAStoppedRunIsTakenUp() {
    // A run killed between making its working file and its parts file leaves an empty working file that
    // nobody holds: it holds nothing, so the next run uses its name. One held open by a running process
    // is another download's and is left alone.
    const QString out = dir("orphan");
    QVERIFY(QDir().mkpath(out));
    QFile orphan(out + "/f.bin.bkd");
    QVERIFY(orphan.open(QIODevice::WriteOnly));
    orphan.close();
    const TCliRun r = runCli({url("/bytes/300000?key=orphan"), "--dir", out, "--name", "f.bin"});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"f.bin"});
    QCOMPARE(FileSha256(out + "/f.bin"), SyntheticSha256(300000));

    const QString busy = dir("held");
    QVERIFY(QDir().mkpath(busy));
    QFile held(busy + "/f.bin.bkd");
    QVERIFY(held.open(QIODevice::ReadWrite));
    const TCliRun r2 = runCli({url("/bytes/300000?key=held"), "--dir", busy, "--name", "f.bin"});
    QVERIFY2(r2.exit == 0, qPrintable(r2.err));
    QCOMPARE(QDir(busy).entryList(QDir::Files), (QStringList{"(1)f.bin", "f.bin.bkd"}));
    QCOMPARE(held.size(), 0);
}

void TestDownloadFaults::sameNameThreeAtOnce() {
    const qint64 size = 5 << 20;
    const QString out = dir("three");
    QVERIFY(QDir().mkpath(out));
    std::vector<std::unique_ptr<TTask>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(std::make_unique<TTask>(
            QString(), out, "Same title", url(QString("/bytes/%1?key=three%2&rate=3000000").arg(size).arg(i)),
            "clip.bin"));
        tasks.back()->job->AutoName = false;
    }
    for (auto& t : tasks) t->job->Start();
    for (auto& t : tasks) QVERIFY2(t->waitDone(60000), qPrintable(t->log()));
    QStringList names;
    for (auto& t : tasks) {
        QVERIFY2(t->states.contains(6), qPrintable(t->log()));
        names << QFileInfo(t->job->FullPath).fileName();
        QCOMPARE(FileSha256(t->job->FullPath), SyntheticSha256(size));
    }
    names.sort();
    QCOMPARE(names, (QStringList{"(1)clip.bin", "(2)clip.bin", "clip.bin"}));
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), 3);
}

void TestDownloadFaults::finalNameTakenMeanwhile() {
    // The finished file's name is taken while the download runs: the download gets "(1)name", the other
    // file is untouched, and no side file is left behind.
    const QString out = dir("taken");
    QVERIFY(QDir().mkpath(out));
    TTask t(QString(), out, "t", url("/bytes/2000000?key=taken&rate=1000000"), "clip.bin");
    t.job->AutoName = false;
    t.job->Start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out + "/clip.bin.bkd"), 10000);
    writeAt(out + "/clip.bin", 0, "someone else's");
    QVERIFY(t.waitDone(30000));
    QCOMPARE(QFileInfo(t.job->FullPath).fileName(), QString("(1)clip.bin"));
    QCOMPARE(FileSha256(t.job->FullPath), SyntheticSha256(2000000));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"(1)clip.bin", "clip.bin"}));
}

void TestDownloadFaults::longServerNameIsShortened() {
    const QString out = dir("long");
    const QString name = QString(300, QChar(0x00e9)) + ".bin";  // 602 bytes in UTF-8
    const QString disposition = QUrl::toPercentEncoding("attachment; filename=\"" + name + "\"");
    const TCliRun r = runCli({url("/bytes/5000?key=long&disposition=" + disposition), "--dir", out});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    const QString done = QFileInfo(r.out.trimmed().split('\n').last()).fileName();
    QVERIFY(done.endsWith(QString(20, QChar(0x00e9)) + ".bin"));
    QVERIFY(done.toUtf8().size() <= 255);
    QCOMPARE(FileSha256(out + "/" + done), SyntheticSha256(5000));
}

void TestDownloadFaults::thousandsOfRowsUseFewConnections() {
    // A table of 3000 rows resumes with the connections the setting allows, and ends exact.
    const qint64 size = 3000000;
    const QString out = dir("rows");
    QVERIFY(QDir().mkpath(out));
    const QString address = url(QString("/bytes/%1?key=rows").arg(size));
    QVector<TPartInfo> rows = CutParts(size, 3000);
    QVERIFY(rows.size() > 2900);
    TPartsIdentity id;
    id.Url = address;
    id.Length = size;
    writeAt(out + "/clip.bin.bkd", 0, QByteArray());
    QVERIFY(WritePartsFile(out + "/clip.bin.cfg", rows, id));
    TTask t(QString(), out, "t", address, "clip.bin");
    t.job->AutoName = false;
    int peak = 0;
    QObject::connect(t.job->Downloader(), &TMultipartHttpDownloader::OnShowStats,
                     [&] { peak = qMax(peak, t.job->Downloader()->PeakConnections()); });
    t.job->Start();
    QVERIFY2(t.waitDone(60000), qPrintable(t.log()));
    QVERIFY(peak >= 1 && peak <= 5);
    QCOMPARE(FileSha256(out + "/clip.bin"), SyntheticSha256(size));
}

void TestDownloadFaults::finishedTaskKeepsNoConnections() {
    const QString out = dir("released");
    QVERIFY(QDir().mkpath(out));
    TTask t(QString(), out, "t", url("/bytes/3000000?key=released"), "clip.bin");
    t.job->Start();
    QVERIFY(t.waitDone());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(t.job->Downloader()->ClientCount(), 0);
    QCOMPARE(t.job->findChildren<THttpCli*>().size(), 0);
}

void TestDownloadFaults::stragglerIsHandedToNewConnection() {
    // One of five connections is ten times slower: it is replaced, and idle connections split the rest.
    const qint64 size = 20 << 20;
    const QString out = dir("straggler");
    QVERIFY(QDir().mkpath(out));
    TTask t(QString(), out, "t",
            url(QString("/bytes/%1?key=straggler&rate=1000000&slow=2&slowrate=100000").arg(size)),
            "clip.bin");
    t.job->AutoName = false;
    QElapsedTimer clock;
    clock.start();
    t.job->Start();
    QVERIFY2(t.waitDone(60000), qPrintable(t.log()));
    QCOMPARE(FileSha256(out + "/clip.bin"), SyntheticSha256(size));
    QVERIFY2(t.log().contains("far slower than the others"), qPrintable(t.log()));
    QVERIFY2(t.log().contains(" split at "), qPrintable(t.log()));
}

QTEST_GUILESS_MAIN(TestDownloadFaults)
#include "test_download_faults.moc"
