// Long playlists: an HLS download of 4n segments (fetched, recorded in the parts file, joined) takes about
// four times as long as one of n, not sixteen.

#include <QtTest>

#include "download/hls_downloader.h"
#include "download_fixture.h"
#include "scale_check.h"

class TestHlsScale : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_site.Start({"--videos", "1"}), qPrintable(m_site.Error())); }
    void segmentsScaleLinearly();

private:
    TTestSite m_site;
};

void TestHlsScale::segmentsScaleLinearly() {
    bool allDone = true;
    QString failure;
    const auto download = [&](int n) {
        QTemporaryDir dir;
        THlsDownloader hls;
        // The 256x144 variant's one-second segments (about 27 kB), listed over and over.
        hls.URL = m_site.Url(QString("/hls/_repeat=%1/plain/v0/index.m3u8").arg(n));
        hls.PartsPath = dir.filePath("clip.mp4.cfg");
        int done = -1;
        connect(&hls, &THlsDownloader::OnDone, [&](bool ok) { done = ok ? 1 : 0; });
        if (!hls.Start(dir.filePath("clip.mp4.bkd"))) {
            allDone = false;
            failure = hls.LastError;
            return;
        }
        QElapsedTimer t;
        t.start();
        while (done < 0 && t.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done != 1 || hls.SegmentsDone() != n) {
            allDone = false;
            failure = hls.LastError;
        }
    };
    ZB_VERIFY_LINEAR(download, 300, 6.0);
    QVERIFY2(allDone, qPrintable(failure));
}

QTEST_GUILESS_MAIN(TestHlsScale)
#include "test_hls_scale.moc"
