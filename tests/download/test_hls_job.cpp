// An HLS task as the Download page runs it: named after its title with ".mp4", progress reported, paused
// and started again without fetching its stored segments twice, started over when the playlist changed in
// between, and ended by the stall check when a segment never arrives, its stored segments kept.

#include <QtTest>

#include "download_fixture.h"
#include "hls_fixture.h"
#include "job_fixture.h"
#include "web/page_fetch.h"

class TestHlsJob : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_site.Start({"--videos", "1"}), qPrintable(m_site.Error())); }
    void pausedAndStartedAgain();
    void startsOver_data();
    void startsOver();
    void stallEndsTaskKeepingSegments();

private:
    TTestSite m_site;
};

void TestHlsJob::pausedAndStartedAgain() {
    QTemporaryDir dir;
    const QString address = m_site.Url("/hls/_rate=60000/plain/master.m3u8");
    TTask t({}, dir.path(), "Evening news", address);
    const QString parts = dir.path() + "/Evening news.mp4.cfg";
    t.job->Start();
    QTRY_VERIFY_WITH_TIMEOUT(!RecordedSegments(parts).isEmpty(), 20000);
    t.job->Pause();
    QCOMPARE(t.job->State(), TTaskState::Paused);
    const QList<int> stored = RecordedSegments(parts);
    QVERIFY2(stored.size() < 6, "finished before the pause: nothing to continue");
    QVERIFY(t.progress > 0);
    const int pausedAt = m_site.RequestCount();
    QTest::qWait(1500);  // a paused task asks for nothing
    QCOMPARE(SegmentsAsked(m_site.RequestsSince(pausedAt)), QList<int>{});

    t.job->Start();
    QVERIFY2(t.waitDone(30000), qPrintable(t.log()));
    QCOMPARE(t.states.last(), int(TTaskState::Completed));
    QList<int> rest;
    for (int i = 0; i < 6; ++i)
        if (!stored.contains(i)) rest << i;
    QCOMPARE(SegmentsAsked(m_site.RequestsSince(pausedAt)), rest);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Evening news.mp4"});
    QCOMPARE(t.job->Info.Percent, 100.0);
    QVERIFY(t.job->Info.FileSize > 100000);
}

// Each row: what changed while the task was paused, and what its log then says.
void TestHlsJob::startsOver_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("said");
    QTest::newRow("the playlist lists other segments")
        << "playlist"
        << "The playlist has changed since the last run: starting over";
    QTest::newRow("a parts file that does not say which playlist")
        << "parts file"
        << "The parts file does not say which playlist its segments came from: starting over";
}

void TestHlsJob::startsOver() {
    QFETCH(QString, change);
    QFETCH(QString, said);
    QTemporaryDir dir;
    // The same address lists other segments once the site's version of "cut" changes.
    const QString address = m_site.Url("/hls/_rate=60000,mutable=cut/plain/v2/index.m3u8");
    QVERIFY(!GetPageBytes(m_site.Url("/control/version?key=cut&v=0")).isEmpty());
    TTask t({}, dir.path(), "Changing", address);
    const QString parts = dir.path() + "/Changing.mp4.cfg";
    t.job->Start();
    QTRY_VERIFY_WITH_TIMEOUT(!RecordedSegments(parts).isEmpty(), 20000);
    t.job->Pause();
    QVERIFY2(RecordedSegments(parts).size() < 6, "finished before the pause: nothing to continue");

    if (change == "playlist") {
        QVERIFY(!GetPageBytes(m_site.Url("/control/version?key=cut&v=2")).isEmpty());
    } else {
        // As a version that kept no digest of the segment list wrote it.
        IniFile ini(parts);
        QVERIFY(!ini.readString("HLS", "Digest").isEmpty());
        ini.deleteKey("HLS", "Digest");
        QVERIFY(ini.save());
    }
    const int restartedAt = m_site.RequestCount();
    t.job->Start();
    QVERIFY2(t.waitDone(30000), qPrintable(t.log()));
    QCOMPARE(t.states.last(), int(TTaskState::Completed));
    QVERIFY2(t.log().contains(said), qPrintable(t.log()));
    QCOMPARE(SegmentsAsked(m_site.RequestsSince(restartedAt)), (QList<int>{0, 1, 2, 3, 4, 5}));
    QCOMPARE(Packets(dir.path() + "/Changing.mp4"),
             FfmpegPackets(m_site.Url("/hls/_mutable=cut/plain/v2/index.m3u8"), dir.filePath("ffmpeg.mp4")));
}

void TestHlsJob::stallEndsTaskKeepingSegments() {
    QTemporaryDir dir;
    TTask t({}, dir.path(), QString(), m_site.Url("/hls/_stall=seg004.ts/plain/v2/index.m3u8"));
    t.job->TimeOut = 2;
    t.job->Start();
    QTRY_COMPARE_WITH_TIMEOUT(t.job->State(), TTaskState::Failed, 20000);
    QCOMPARE(t.job->Failure().Code, TFailureCode::Stalled);
    QVERIFY2(t.job->Failure().Text.contains("Downloading overtime."), qPrintable(t.job->Failure().Text));
    // Named after the playlist when there is no title; everything but the stalled segment is kept.
    QCOMPARE(RecordedSegments(dir.path() + "/index.mp4.cfg"), (QList<int>{0, 1, 2, 3, 5}));
    QVERIFY(QFileInfo(dir.path() + "/index.mp4.bkd").size() > 0);
    QVERIFY(!QFileInfo::exists(dir.path() + "/index.mp4"));
}

QTEST_GUILESS_MAIN(TestHlsJob)
#include "test_hls_job.moc"
