// HLS streams through zenbrook-cli download, against the local site's streams: the MP4 holds the packets
// (timestamps and sizes) of the ffmpeg tool's remux of the same playlist, plain and AES-128, master and
// media playlists, sound in a rendition of its own, byte ranges, a discontinuity, a height cap; a killed run
// continues without fetching its finished segments again; a wrong key, a missing segment and a live playlist
// fail with what failed, and keep what was fetched.

#include <QtTest>

#include <csignal>

#include "download_fixture.h"
#include "hls_fixture.h"

namespace {

// "stream,pts,dts,duration,size,flags" per packet, as ffprobe reads them from the file.
QByteArray Packets(const QString& file) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "packet=stream_index,pts,dts,duration,size,flags",
                        "-of", "csv", file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return "ffprobe failed: " + p.readAllStandardError();
    return p.readAllStandardOutput();
}

// What the ffmpeg tool makes of the playlist: `ffmpeg -i URL -c copy OUT.mp4`.
QByteArray FfmpegPackets(const QString& url, const QString& out) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-y", "-i", url, "-c", "copy", out});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return "ffmpeg failed: " + p.readAllStandardError();
    return Packets(out);
}

}  // namespace

class TestHlsDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sameAsRemux_data();
    void sameAsRemux();
    void continuesAfterKill();
    void brokenConnectionTriedAgain();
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
    QTest::newRow("master, highest variant") << "/hls/plain/master.m3u8"
                                             << "/hls/plain/v2/index.m3u8" << 0;
    QTest::newRow("master, height cap") << "/hls/plain/master.m3u8"
                                        << "/hls/plain/v1/index.m3u8" << 300;
    QTest::newRow("AES-128, IV from the sequence number") << "/hls/aes/master.m3u8"
                                                          << "/hls/aes/v2/index.m3u8" << 0;
    QTest::newRow("AES-128, IV in the playlist") << "/hls/aes/v0/index.m3u8"
                                                 << "/hls/aes/v0/index.m3u8" << 0;
    QTest::newRow("byte ranges of one file") << "/hls/single/index.m3u8"
                                             << "/hls/single/index.m3u8" << 0;
    QTest::newRow("sound as a separate rendition") << "/hls/split/master.m3u8"
                                                   << "/hls/split/master.m3u8" << 0;
    QTest::newRow("discontinuity: timestamps start over") << "/hls/disc/index.m3u8"
                                                          << "/hls/disc/index.m3u8" << 0;
    QTest::newRow("playlist served as plain text") << "/hls/plain/v2/index.m3u8.txt"
                                                   << "/hls/plain/v2/index.m3u8" << 0;
}

void TestHlsDownload::sameAsRemux() {
    QFETCH(QString, address);
    QFETCH(QString, media);
    QFETCH(int, maxHeight);
    QTemporaryDir home;
    WriteConfig(home.path(), QString("[Download]\nHlsMaxHeight=%1\n").arg(maxHeight));
    QString out, err;
    const int code = RunCli({m_site.Url(address), "--name", "clip.mp4"}, &out, &err, home.path());
    QVERIFY2(code == 0, qPrintable(err));
    const QString file = home.path() + "/Videos/clip.mp4";
    QCOMPARE(out.trimmed().split('\n').last(), file);
    QCOMPARE(QDir(home.path() + "/Videos").entryList(QDir::Files), QStringList{"clip.mp4"});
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

void TestHlsDownload::brokenConnectionTriedAgain() {
    const QString dir = m_home.filePath("Videos");
    const int before = m_site.RequestCount();
    QString out, err;
    QVERIFY2(RunCli({m_site.Url("/hls/_drop=seg002.ts/plain/v2/index.m3u8"), "--name", "drop.mp4"}, &out,
                    &err) == 0,
             qPrintable(err));
    QCOMPARE(SegmentsAsked(m_site.RequestsSince(before)), (QList<int>{0, 1, 2, 2, 3, 4, 5}));
    QCOMPARE(Packets(dir + "/drop.mp4"),
             FfmpegPackets(m_site.Url("/hls/plain/v2/index.m3u8"), m_home.filePath("ffmpeg-drop.mp4")));
}

void TestHlsDownload::failures_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<int>("kept");  // segments the parts file keeps
    QTest::newRow("wrong key") << "/hls/_badkey=1/aes/master.m3u8"
                               << QStringList{"cannot be decrypted with key", "/aes/stream.key"} << 0;
    QTest::newRow("missing segment") << "/hls/_missing=seg003.ts/plain/master.m3u8"
                                     << QStringList{"Segment 4 of 6", "seg003.ts", "HTTP 404"} << 5;
    QTest::newRow("server failure on every segment")
        << "/hls/_status=500/plain/v1/index.m3u8"
        << QStringList{"Segment 1 of 6", "HTTP 500", "and 5 more segments failed"} << 0;
    QTest::newRow("missing key") << "/hls/_missing=stream.key/aes/v1/index.m3u8"
                                 << QStringList{"Key ", "stream.key", "HTTP 404"} << 0;
    QTest::newRow("page instead of a segment")
        << "/hls/_page=seg001.ts/plain/v1/index.m3u8"
        << QStringList{"Segment 2 of 6", "not an MPEG-TS segment"} << 5;
    QTest::newRow("live playlist") << "/hls/_live=1/plain/master.m3u8" << QStringList{"live"} << 0;
}

void TestHlsDownload::failures() {
    QFETCH(QString, address);
    QFETCH(QStringList, said);
    QFETCH(int, kept);
    QTemporaryDir home;
    WriteConfig(home.path());
    QString out, err;
    const int code = RunCli({m_site.Url(address), "--name", "bad.mp4"}, &out, &err, home.path());
    QVERIFY2(code != 0, qPrintable(out));
    const QString last = err.trimmed().split('\n').last();
    QVERIFY2(last.startsWith("zenbrook-cli: download failed: "), qPrintable(err));
    for (const QString& s : said) QVERIFY2(last.contains(s), qPrintable(last));
    QVERIFY(!QFileInfo::exists(home.path() + "/Videos/bad.mp4"));
    QCOMPARE(RecordedSegments(home.path() + "/Videos/bad.mp4.cfg").size(), kept);
}

QTEST_GUILESS_MAIN(TestHlsDownload)
#include "test_hls_download.moc"
