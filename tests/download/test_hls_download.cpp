// HLS streams through zenbrook-cli download, against the local site's streams: the MP4 holds the packets
// (timestamps and sizes) of the ffmpeg tool's remux of the same playlist, plain and AES-128, master and
// media playlists, sound in a rendition of its own, byte ranges, a discontinuity, a height cap, absurd
// durations; a killed run continues without fetching its finished segments again, and a run killed while
// joining leaves nothing outside the download folder; a broken connection or a page instead of a segment
// is tried again; a wrong key, a missing segment, something that is not media and a live playlist fail
// with what failed, and keep what was fetched.

#include <QtTest>

#include <csignal>

#include "download_fixture.h"
#include "hls_fixture.h"

class TestHlsDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sameAsRemux_data();
    void sameAsRemux();
    void continuesAfterKill();
    void killedWhileJoining();
    void triedAgain_data();
    void triedAgain();
    void failures_data();
    void failures();

private:
    int RunCli(const QStringList& args, QString* out, QString* err, const QString& home = {});
    void WriteConfig(const QString& home, const QString& extra = {});
    TTestSite m_site;
    QTemporaryDir m_home;
};

void TestHlsDownload::initTestCase() {
    QVERIFY2(m_site.Start({"--videos", "1"}), qPrintable(m_site.Error()));
    WriteConfig(m_home.path());
}

void TestHlsDownload::WriteConfig(const QString& home, const QString& extra) {
    QFile f(home + "/config.ini");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QString("[Settings]\nSaveDir=%1/Videos/\n%2").arg(home, extra).toUtf8());
}

int TestHlsDownload::RunCli(const QStringList& args, QString* out, QString* err, const QString& home) {
    QProcess p;
    if (!StartCli(p, home.isEmpty() ? m_home.path() : home, QStringList{"download"} + args)) return -1;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return -2;
    }
    *out = QString::fromUtf8(p.readAllStandardOutput());
    *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

// Each row: the address given, the media playlist the download must end up with, a height cap.
void TestHlsDownload::sameAsRemux_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("media");
    QTest::addColumn<int>("maxHeight");
    QTest::addColumn<QString>("name");  // of the MP4; the join's scratch folder is named after it
    QTest::newRow("master, highest variant") << "/hls/plain/master.m3u8"
                                             << "/hls/plain/v2/index.m3u8" << 0 << "clip.mp4";
    QTest::newRow("master, height cap") << "/hls/plain/master.m3u8"
                                        << "/hls/plain/v1/index.m3u8" << 300 << "clip.mp4";
    QTest::newRow("AES-128, IV from the sequence number") << "/hls/aes/master.m3u8"
                                                          << "/hls/aes/v2/index.m3u8" << 0 << "clip.mp4";
    QTest::newRow("AES-128, IV in the playlist") << "/hls/aes/v0/index.m3u8"
                                                 << "/hls/aes/v0/index.m3u8" << 0 << "clip.mp4";
    QTest::newRow("byte ranges of one file") << "/hls/single/index.m3u8"
                                             << "/hls/single/index.m3u8" << 0 << "clip.mp4";
    QTest::newRow("sound as a separate rendition, a name with #")
        << "/hls/split/master.m3u8"
        << "/hls/split/master.m3u8" << 0 << "clip #2.mp4";
    QTest::newRow("discontinuity: timestamps start over") << "/hls/disc/index.m3u8"
                                                          << "/hls/disc/index.m3u8" << 0 << "clip.mp4";
    QTest::newRow("playlist served as plain text") << "/hls/plain/v2/index.m3u8.txt"
                                                   << "/hls/plain/v2/index.m3u8" << 0 << "clip.mp4";
    // Durations no segment can have say nothing of the media: the stream is the same.
    for (const char* d : {"inf", "1e300", "nan", "-1", "0", "-inf"})
        QTest::newRow(qPrintable(QString("every duration %1").arg(d)))
            << QString("/hls/_extinf=%1/plain/v1/index.m3u8").arg(d) << "/hls/plain/v1/index.m3u8" << 0
            << "clip.mp4";
    QTest::newRow("target duration past 64 bits")
        << "/hls/_target=99999999999999999999999/plain/v1/index.m3u8"
        << "/hls/plain/v1/index.m3u8" << 0 << "clip.mp4";
}

void TestHlsDownload::sameAsRemux() {
    QFETCH(QString, address);
    QFETCH(QString, media);
    QFETCH(int, maxHeight);
    QFETCH(QString, name);
    QTemporaryDir home;
    WriteConfig(home.path(), QString("[Download]\nHlsMaxHeight=%1\n").arg(maxHeight));
    QString out, err;
    const int code = RunCli({m_site.Url(address), "--name", name}, &out, &err, home.path());
    QVERIFY2(code == 0, qPrintable(err));
    const QString file = home.path() + "/Videos/" + name;
    QCOMPARE(out.trimmed().split('\n').last(), file);
    QCOMPARE(QDir(home.path() + "/Videos").entryList(QDir::Files), QStringList{name});
    const QByteArray expected = FfmpegPackets(m_site.Url(media), home.filePath("ffmpeg.mp4"));
    QVERIFY2(expected.count('\n') > 100, expected.constData());
    QCOMPARE(Packets(file), expected);
}

void TestHlsDownload::continuesAfterKill() {
    // Each connection sends 60 kB/s: the 80 kB segments take more than a second each.
    const QString address = m_site.Url("/hls/_rate=60000/plain/master.m3u8");
    const QString dir = m_home.filePath("Videos");
    const QString parts = dir + "/kill.mp4.cfg";
    const int before = m_site.RequestCount();
    QProcess p;
    QVERIFY(StartCli(p, m_home.path(), {"download", address, "--name", "kill.mp4"}));
    QList<int> recorded;
    QTRY_VERIFY_WITH_TIMEOUT(!(recorded = RecordedSegments(parts)).isEmpty(), 30000);
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished(10000));
    recorded = RecordedSegments(parts);  // what the parts file says after the kill
    QVERIFY(!recorded.isEmpty());
    QVERIFY2(recorded.size() < 6, "the run ended before the kill: nothing to continue");
    QVERIFY(!QFileInfo::exists(dir + "/kill.mp4"));

    const int second = m_site.RequestCount();
    QString out, err;
    QVERIFY2(RunCli({address, "--name", "kill.mp4"}, &out, &err) == 0, qPrintable(err));
    // Only the segments the first run had not stored are asked for again.
    const QList<int> fetched = SegmentsAsked(m_site.RequestsSince(second));
    QList<int> missing;
    for (int i = 0; i < 6; ++i)
        if (!recorded.contains(i)) missing << i;
    QCOMPARE(fetched, missing);
    QVERIFY(m_site.RequestCount() > before);
    QCOMPARE(Packets(dir + "/kill.mp4"),
             FfmpegPackets(m_site.Url("/hls/plain/v2/index.m3u8"), m_home.filePath("ffmpeg-kill.mp4")));
    QVERIFY(!QFileInfo::exists(parts));
}

void TestHlsDownload::killedWhileJoining() {
    // 400 segments: the join takes long enough to be cut short.
    const QString address = m_site.Url("/hls/_repeat=400/plain/v1/index.m3u8");
    QTemporaryDir home, temp;
    WriteConfig(home.path());
    const QString dir = home.path() + "/Videos";
    QDir().mkpath(dir);
    // Another task's scratch files, and a file of the user's: not this task's to clean.
    QVERIFY(QDir().mkpath(dir + "/.other.mp4.bkd.join"));
    QFile mine(dir + "/.join.mp4");
    QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4);
    mine.close();
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toUtf8());
    QProcess p;
    const bool started = StartCli(p, home.path(), {"download", address, "--name", "join.mp4"});
    qputenv("TMPDIR", oldTemp);
    QVERIFY(started);
    // The join has begun once its output exists beside the working file, or its scratch folder anywhere.
    const auto joining = [&] {
        return !QDir(dir).entryList({"*join.mp4*.join*"}, QDir::AllEntries | QDir::Hidden).isEmpty() ||
               !QDir(temp.path()).isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(joining() || p.state() == QProcess::NotRunning, 60000);
    QVERIFY2(p.state() == QProcess::Running, "the run ended before its join could be cut short");
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{});

    // The next run joins again and cleans up what the killed one left.
    QString out, err;
    QVERIFY2(RunCli({address, "--name", "join.mp4"}, &out, &err, home.path()) == 0, qPrintable(err));
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{".join.mp4", ".other.mp4.bkd.join", "join.mp4"}));
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{});
}

// Each row: the faulty address, the segments then asked for (a failure once, then the whole segment).
void TestHlsDownload::triedAgain_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QList<int>>("asked");
    QTest::newRow("connection broken off")
        << "/hls/_drop=seg002.ts/plain/v2/index.m3u8" << QList<int>{0, 1, 2, 2, 3, 4, 5};
    QTest::newRow("a page once instead of the segment")
        << "/hls/_page=seg004.ts,pagecount=1/plain/v2/index.m3u8" << QList<int>{0, 1, 2, 3, 4, 4, 5};
}

void TestHlsDownload::triedAgain() {
    QFETCH(QString, address);
    QFETCH(QList<int>, asked);
    QTemporaryDir home;
    WriteConfig(home.path());
    const int before = m_site.RequestCount();
    QString out, err;
    QVERIFY2(RunCli({m_site.Url(address), "--name", "again.mp4"}, &out, &err, home.path()) == 0,
             qPrintable(err));
    QCOMPARE(SegmentsAsked(m_site.RequestsSince(before)), asked);
    QCOMPARE(Packets(home.path() + "/Videos/again.mp4"),
             FfmpegPackets(m_site.Url("/hls/plain/v2/index.m3u8"), home.filePath("ffmpeg.mp4")));
}

void TestHlsDownload::failures_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<int>("kept");        // segments the parts file keeps
    QTest::addColumn<QString>("faulty");  // a segment tried a few times, not more; empty: none
    QTest::newRow("wrong key") << "/hls/_badkey=1/aes/master.m3u8"
                               << QStringList{"cannot be decrypted with key", "/aes/stream.key"} << 0 << "";
    QTest::newRow("missing segment") << "/hls/_missing=seg003.ts/plain/master.m3u8"
                                     << QStringList{"Segment 4 of 6", "seg003.ts", "HTTP 404"} << 5 << "";
    QTest::newRow("server failure on every segment")
        << "/hls/_status=500/plain/v1/index.m3u8"
        << QStringList{"Segment 1 of 6", "HTTP 500", "and 5 more segments failed"} << 0 << "";
    QTest::newRow("missing key") << "/hls/_missing=stream.key/aes/v1/index.m3u8"
                                 << QStringList{"Key ", "stream.key", "HTTP 404"} << 0 << "";
    QTest::newRow("page instead of a segment")
        << "/hls/_page=seg001.ts/plain/v1/index.m3u8"
        << QStringList{"Segment 2 of 6", "seg001.ts", "not media: an HTML page", "not available"} << 5
        << "seg001.ts";
    // What a segment holds counts, not what it is called.
    QTest::newRow("page named like AAC sound")
        << "/hls/_segext=aac,page=seg001.aac/plain/v1/index.m3u8"
        << QStringList{"Segment 2 of 6", "/plain/v1/seg001.aac", "not media: an HTML page"} << 5
        << "seg001.aac";
    QTest::newRow("the playlist in place of a segment")
        << "/hls/_segext=aac,swap=seg005.aac:index.m3u8/plain/v1/index.m3u8"
        << QStringList{"Segment 6 of 6", "seg005.aac", "not media: a playlist"} << 5 << "seg005.aac";
    QTest::newRow("live playlist") << "/hls/_live=1/plain/master.m3u8" << QStringList{"live"} << 0 << "";
}

void TestHlsDownload::failures() {
    QFETCH(QString, address);
    QFETCH(QStringList, said);
    QFETCH(int, kept);
    QFETCH(QString, faulty);
    QTemporaryDir home;
    WriteConfig(home.path());
    const int before = m_site.RequestCount();
    QString out, err;
    const int code = RunCli({m_site.Url(address), "--name", "bad.mp4"}, &out, &err, home.path());
    QVERIFY2(code != 0, qPrintable(out));
    const QString last = err.trimmed().split('\n').last();
    QVERIFY2(last.startsWith("zenbrook-cli: download failed: "), qPrintable(err));
    for (const QString& s : said) QVERIFY2(last.contains(s), qPrintable(last));
    QVERIFY(!QFileInfo::exists(home.path() + "/Videos/bad.mp4"));
    QCOMPARE(RecordedSegments(home.path() + "/Videos/bad.mp4.cfg").size(), kept);
    if (!faulty.isEmpty()) {
        int asked = 0;
        for (const auto& r : m_site.RequestsSince(before)) asked += r.path.endsWith("/" + faulty) ? 1 : 0;
        QCOMPARE(asked, 3);
    }
}

QTEST_GUILESS_MAIN(TestHlsDownload)
#include "test_hls_download.moc"
