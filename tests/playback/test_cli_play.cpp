// zenbrook-cli play: the player engine without a window, run as users and benchmarks run it. Its --stats
// figures show whether sound and pictures stay together on awkward timing.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "playback/player_media.h"
#include "torture_corpus.h"

namespace {
struct TPlayRun {
    bool Finished = false;  // ended by itself, neither hung nor killed by a signal
    int ExitCode = -1;
    QString Out, Err;
    QMap<QString, double> Stats;  // the name=value lines of --stats
};

TPlayRun play(const QStringList& args, int limitMs = 30000) {
    TPlayRun run;
    QProcess p;
    p.start(qEnvironmentVariable("ZB_BIN_DIR") + QStringLiteral("/zenbrook-cli"),
            QStringList{QStringLiteral("play")} + args);
    if (!p.waitForFinished(limitMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.Finished = p.exitStatus() == QProcess::NormalExit;
    run.ExitCode = p.exitCode();
    run.Out = QString::fromUtf8(p.readAllStandardOutput());
    run.Err = QString::fromUtf8(p.readAllStandardError());
    for (const QString& line : run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) run.Stats.insert(line.left(eq), line.mid(eq + 1).toDouble());
    }
    return run;
}

}  // namespace

class TestCliPlay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void soundAndPicturesStayTogether_data();
    void soundAndPicturesStayTogether();
    void badArgumentsAndFiles_data();
    void badArgumentsAndFiles();

private:
    QTemporaryDir m_dir;
    TTortureCorpus m_playlists;
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
};

void TestCliPlay::initTestCase() {
    QVERIFY(QFile::exists(qEnvironmentVariable("ZB_BIN_DIR") + QStringLiteral("/zenbrook-cli")));
    // Sound from 0 to 2 s and from 4 to 6 s, pictures throughout: the timestamps keep the gap.
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:d=6", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=6,aselect='not(between(t\\,2\\,4))'", "-c:v", "mpeg4",
                       "-c:a", "libvorbis", path("gap.mkv")}));
    // 50 pictures a second for 2 s, then 10 a second.
    QVERIFY(RunFfmpeg({"-f",           "lavfi",
                       "-i",           "testsrc=size=160x120:rate=50:d=4",
                       "-f",           "lavfi",
                       "-i",           "sine=frequency=440:duration=5",
                       "-vf",          "setpts='if(lt(N\\,100)\\,N/50\\,2+(N-100)/10)/TB'",
                       "-fps_mode",    "passthrough",
                       "-c:v",         "libx264",
                       "-preset",      "ultrafast",
                       "-c:a",         "aac",
                       "-t",           "5",
                       path("vfr.mkv")}));
    QVERIFY(MakeLateSoundTs(QDir(m_dir.path())));
    QVERIFY(QDir().mkpath(path("playlists")));
    QVERIFY2(m_playlists.MakePlaylists(path("playlists")), qPrintable(m_playlists.Error()));
}

void TestCliPlay::soundAndPicturesStayTogether_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("minFrames");
    QTest::newRow("sound with a 2 s gap") << QStringList{path("gap.mkv")} << 120;
    QTest::newRow("variable frame rate") << QStringList{path("vfr.mkv"), "--seconds", "4"} << 80;
    QTest::newRow("sound stream that appears late")
        << QStringList{path("late.ts"), "--start", "8", "--seconds", "3.5"} << 60;
}

void TestCliPlay::soundAndPicturesStayTogether() {
    QFETCH(QStringList, args);
    QFETCH(int, minFrames);
    const TPlayRun run = play(args + QStringList{"--stats"});
    QVERIFY2(run.Finished && run.ExitCode == 0, qPrintable(run.Err));
    for (const char* name : {"frames", "dropped", "max_av_offset_ms", "cpu_s"})
        QVERIFY2(run.Stats.contains(QString::fromLatin1(name)), qPrintable(run.Out));
    QVERIFY2(run.Stats["frames"] >= minFrames, qPrintable(run.Out));
    // A gap or a late stream taken as the sound's new start puts the pictures seconds off; a few frame
    // periods of play are what a loaded machine may add.
    QVERIFY2(run.Stats["max_av_offset_ms"] < 200, qPrintable(run.Out));
    QVERIFY2(run.Stats["dropped"] <= run.Stats["frames"] / 10, qPrintable(run.Out));
}

void TestCliPlay::badArgumentsAndFiles_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");  // part of what stderr says
    const QString missing = path("missing.flv");
    QTest::newRow("no file") << QStringList{} << 2 << "usage: zenbrook-cli play FILE";
    QTest::newRow("bad seconds") << QStringList{path("gap.mkv"), "--seconds", "x"} << 2 << "usage:";
    QTest::newRow("bad size") << QStringList{path("gap.mkv"), "--size", "0x5"} << 2 << "usage:";
    QTest::newRow("missing file") << QStringList{missing} << 1 << missing + ": no such file or directory";
    for (const TTortureCase& c : m_playlists.Cases())
        QTest::newRow(qPrintable(c.Name))
            << QStringList{c.Path, "--stats"} << 1 << c.Path + ": the file is a playlist (";
}

void TestCliPlay::badArgumentsAndFiles() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const TPlayRun run = play(args);
    QVERIFY(run.Finished);
    QCOMPARE(run.ExitCode, exitCode);
    QVERIFY2(run.Err.contains(message), qPrintable(run.Err));
}

QTEST_GUILESS_MAIN(TestCliPlay)
#include "test_cli_play.moc"
