// zenbrook-cli download ADDRESS --play: the file plays while it downloads from the local site at a
// limited rate per connection; the statistics lines come out, the file is complete and correct at the
// end, and the exit code is the download's.

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <csignal>

#include "base/ini_file.h"
#include "download_fixture.h"
#include "scripted_download.h"

namespace {
// The [start, end) ranges a parts file says are in the working file.
QVector<QPair<qint64, qint64>> partsRanges(const QString& partsFile) {
    IniFile ini(partsFile);
    QVector<QPair<qint64, qint64>> ranges;
    for (const QString& s : ini.sections()) {
        const qint64 begin = ini.readInt64(s, "BeginSize", 0), n = ini.readInt64(s, "RecSize", 0);
        if (n > 0) ranges.append({begin, begin + n});
    }
    return ranges;
}

qint64 partsPresent(const QString& partsFile) {
    qint64 sum = 0;
    for (const auto& r : partsRanges(partsFile)) sum += r.second - r.first;
    return sum;
}

QMap<QString, QString> statLines(const QByteArray& out) {
    QMap<QString, QString> stats;
    for (const QByteArray& line : out.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0 && !line.contains(' ')) stats.insert(QString::fromUtf8(line.left(eq)), line.mid(eq + 1));
    }
    return stats;
}
}  // namespace

class TestCliStream : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void playsWhileDownloading_data();
    void playsWhileDownloading();
    void resumedDownloadPlaysFromItsPresentBytes();
    void failedDownloadEndsWithItsCode();
    void statsNeedPlay();

private:
    QStringList cli(const QString& id, const QString& query, const QString& dir) const {
        return {"download", m_site.Url("/get_video?video_id=" + id + query), "--dir", dir, "--name",
                "clip.mp4"};
    }
    QTemporaryDir m_home;
    TTestSite m_site;
    QString m_faststart, m_tailIndex;
};

void TestCliStream::initTestCase() {
    m_faststart = m_home.filePath("fast.mp4");
    m_tailIndex = m_home.filePath("tail.mp4");
    QVERIFY(MakeStreamClip(m_faststart, true, 6));
    QVERIFY(MakeStreamClip(m_tailIndex, false, 6));
    QJsonArray videos;
    videos.append(QJsonObject{{"id", "zbstream0001"}, {"media", m_faststart}});
    videos.append(QJsonObject{{"id", "zbstream0002"}, {"media", m_tailIndex}});
    QVERIFY2(m_site.Start({"--catalog", m_site.WriteCatalog(QJsonObject{{"videos", videos}})}),
             qPrintable(m_site.Error()));
    QFile f(m_home.filePath("config.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QString("[Settings]\nSaveDir=%1/Videos/\n").arg(m_home.path()).toUtf8());
}

void TestCliStream::playsWhileDownloading_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("faststart");
    QTest::newRow("faststart") << "zbstream0001" << true;
    QTest::newRow("index at the end") << "zbstream0002" << false;
}

void TestCliStream::playsWhileDownloading() {
    QFETCH(QString, id);
    QFETCH(bool, faststart);
    const QString source = faststart ? m_faststart : m_tailIndex;
    // Each connection alone carries one and a half times the video's mean bit rate (6 s of video), so
    // the pictures never wait, while the file still arrives over more than half a second.
    const qint64 rate = QFileInfo(source).size() * 3 / 2 / 6 + 1;
    const QString dir = m_home.filePath("play-" + id);
    QProcess p;
    QVERIFY(StartCli(p, m_home.path(),
                     cli(id, QString("&rate=%1").arg(rate), dir) + QStringList{"--play", "--stats"}));
    QVERIFY(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(p.exitCode() == 0, err.constData());
    const QByteArray out = p.readAllStandardOutput();
    const QMap<QString, QString> stats = statLines(out);
    for (const char* name :
         {"frames", "dropped", "max_av_offset_ms", "cpu_s", "first_picture_s", "stalls", "stall_s"})
        QVERIFY2(stats.contains(name), name);
    QVERIFY(stats["first_picture_s"].toDouble() > 0);
    QVERIFY2(stats["stalls"] == "0", out.constData());
    QVERIFY(stats["frames"].toInt() >= 6 * 25 * 9 / 10);  // the whole video played
    QCOMPARE(FileSha256(dir + "/clip.mp4"), FileSha256(source));
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"clip.mp4"});
}

// A download stopped with Ctrl-C continues with --play (the same command otherwise): the bytes already on
// disk are played without being fetched again, the rest as it arrives.
void TestCliStream::resumedDownloadPlaysFromItsPresentBytes() {
    const QString dir = m_home.filePath("resume");
    const qint64 size = QFileInfo(m_tailIndex).size();
    {
        QProcess first;
        QVERIFY(StartCli(first, m_home.path(), cli("zbstream0002", QString("&rate=%1").arg(size / 20), dir)));
        QTRY_VERIFY_WITH_TIMEOUT(partsPresent(dir + "/clip.mp4.cfg") > size / 4, 20000);
        ::kill(pid_t(first.processId()), SIGINT);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 130);
    }
    const qint64 present = partsPresent(dir + "/clip.mp4.cfg");
    QVERIFY(present > size / 4 && present < size);
    const QVector<QPair<qint64, qint64>> ranges = partsRanges(dir + "/clip.mp4.cfg");
    const int before = m_site.RequestCount();
    QProcess p;
    QVERIFY(StartCli(
        p, m_home.path(),
        cli("zbstream0002", QString("&rate=%1").arg(size / 20), dir) + QStringList{"--play", "--stats"}));
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QByteArray out = p.readAllStandardOutput();
    const QMap<QString, QString> stats = statLines(out);
    QVERIFY(stats["frames"].toInt() >= 6 * 25 * 9 / 10);
    QVERIFY2(FileSha256(dir + "/clip.mp4") == FileSha256(m_tailIndex), out.constData());
    // No byte on disk was asked for again.
    for (const auto& r : FileGets(m_site, before, "zbstream0002")) {
        if (r.range.isEmpty()) continue;  // the length probe
        const QStringList ab = r.range.mid(6).split('-');
        const qint64 from = ab[0].toLongLong(), to = qMin(ab[1].toLongLong(), size - 1) + 1;
        for (const auto& have : ranges)
            QVERIFY2(to <= have.first || from >= have.second, qPrintable(r.range));
    }
}

// The download fails (no such video): the command says so and ends with the download's code, whatever
// the player did.
void TestCliStream::failedDownloadEndsWithItsCode() {
    QProcess p;
    QVERIFY(StartCli(p, m_home.path(),
                     cli("zbstream0001", "&status=404", m_home.filePath("fail")) + QStringList{"--play"}));
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("download failed"));
}

void TestCliStream::statsNeedPlay() {
    QProcess p;
    QVERIFY(StartCli(p, m_home.path(),
                     cli("zbstream0001", "", m_home.filePath("usage")) + QStringList{"--stats"}));
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("--play"));
}

QTEST_GUILESS_MAIN(TestCliStream)
#include "test_cli_stream.moc"
