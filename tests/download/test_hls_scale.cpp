// Long playlists: an HLS download of 4n segments (fetched, recorded in the parts file, joined) takes about
// four times as long as one of n, not sixteen, and a segment costs a small fraction of what rewriting and
// syncing a parts file of every segment after each one cost.

#include <QtTest>

#include "download/hls_downloader.h"
#include "download_fixture.h"
#include "scale_check.h"

class TestHlsScale : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void segmentsScaleLinearly();

private:
    // Downloads n segments; false (with the reason in m_failure) when the download did not succeed.
    bool Download(int n);
    TTestSite m_site;
    QTemporaryDir m_media;
    QString m_failure;
};

void TestHlsScale::initTestCase() {
    // Ten one-second segments of a 32x32 picture, about 2.6 kB each: the cost of a segment is then what
    // the download does per segment, not the bytes.
    const QString dir = m_media.filePath("hls/tiny");
    QVERIFY(QDir().mkpath(dir));
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc2=size=32x32:rate=5:duration=10",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "veryfast",
                            "-g",
                            "5",
                            "-keyint_min",
                            "5",
                            "-sc_threshold",
                            "0",
                            "-pix_fmt",
                            "yuv420p",
                            "-f",
                            "hls",
                            "-hls_time",
                            "1",
                            "-hls_playlist_type",
                            "vod",
                            "-hls_segment_filename",
                            dir + "/seg%03d.ts",
                            dir + "/index.m3u8"});
    QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    QVERIFY2(m_site.Start({"--videos", "1", "--media", m_media.path()}), qPrintable(m_site.Error()));
}

bool TestHlsScale::Download(int n) {
    QTemporaryDir dir;
    THlsDownloader hls;
    // The ten segments listed over and over (another address each time), a discontinuity at each turn.
    hls.URL = m_site.Url(QString("/hls/_repeat=%1/tiny/index.m3u8").arg(n));
    hls.PartsPath = dir.filePath("clip.mp4.cfg");
    int done = -1;
    connect(&hls, &THlsDownloader::OnDone, [&](bool ok) { done = ok ? 1 : 0; });
    if (!hls.Start(dir.filePath("clip.mp4.bkd"))) {
        m_failure = hls.LastError;
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (done < 0 && t.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    m_failure = done < 0 ? QString("no end after 10 minutes") : hls.LastError;
    return done == 1 && hls.SegmentsDone() == n && QFileInfo(dir.filePath("clip.mp4.bkd")).size() > 0;
}

void TestHlsScale::segmentsScaleLinearly() {
    bool allDone = true;
    const double ratio = ScaleCheck::Ratio([&](int n) { allDone = Download(n) && allDone; }, 500);
    QVERIFY2(allDone, qPrintable(m_failure));
    qInfo("500 to 2000 segments: %.1f times the time", ratio);
    QVERIFY2(ratio <= 6.0,
             qPrintable(QString("500 segments to 2000: %1 times the time").arg(ratio, 0, 'f', 1)));
    // A bound many times the cost of a segment on loopback (well under a millisecond): a download that
    // syncs and rewrites its whole state after every segment stays far above it.
    constexpr int kSegments = 2000;
    QElapsedTimer t;
    t.start();
    QVERIFY2(Download(kSegments), qPrintable(m_failure));
    const qint64 ms = t.elapsed();
    QVERIFY2(ms < qint64(kSegments) * 10 * ScaleCheck::kSlowdown,
             qPrintable(QString("%1 segments in %2 ms").arg(kSegments).arg(ms)));
    qInfo("%d segments in %lld ms", kSegments, ms);
}

QTEST_GUILESS_MAIN(TestHlsScale)
#include "test_hls_scale.moc"
