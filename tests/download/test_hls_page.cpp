// An HLS address on the Download page (real widgets, offscreen): added through the New Download dialog's
// path with a name of its own, stopped by the program's exit, kept in task.cfg and finished after a
// restart without fetching its stored segments again, as an MP4.

#include <QtTest>

#include <QTreeWidget>

#include "base/ini_file.h"
#include "download/download_list.h"
#include "download/ui/download_page.h"
#include "download_fixture.h"
#include "hls_fixture.h"
#include "shell/job_status_texts.h"

class TestHlsPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_site.Start({"--videos", "1"}), qPrintable(m_site.Error())); }
    void stoppedAtExitFinishedAfterRestart();

private:
    TTestSite m_site;
    QTemporaryDir m_dir;
};

void TestHlsPage::stoppedAtExitFinishedAfterRestart() {
    const QString dir = m_dir.filePath("videos") + '/';
    QVERIFY(QDir().mkpath(dir));
    const QString taskFile = m_dir.filePath("task.cfg");
    TConfigInfo cfg;
    cfg.SaveDir = dir;
    cfg.MaxTask = 5;
    QList<int> stored;
    {
        TDownloadList tasks(&cfg, MakeJobStatusTexts());
        TDownloadPage page(&tasks, &cfg);
        // The dialog gives its names the ".flv" of the site's files; the stream becomes an MP4 all the same.
        TJob* job =
            page.List()->AddTaskFromDialog(m_site.Url("/hls/_rate=60000/plain/master.m3u8"), "Evening", dir);
        QVERIFY(job);
        QTRY_VERIFY_WITH_TIMEOUT(!RecordedSegments(dir + "Evening.mp4.cfg").isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(page.CellText(0, 3) != "0", 5000);  // the progress cell
        QCOMPARE(page.CellText(0, 0), QString("Evening.mp4"));
        // The exit steps.
        page.StopAllTasks();
        page.SaveTasks(taskFile);
        page.FreeTasks();
    }
    stored = RecordedSegments(dir + "Evening.mp4.cfg");
    QVERIFY2(!stored.isEmpty() && stored.size() < 6, "nothing to continue");
    QCOMPARE(IniFile(taskFile).sections(), QStringList{"Evening.mp4"});

    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    const int before = m_site.RequestCount();
    page.RestoreTasks(taskFile);
    QCOMPARE(page.RowCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(page.RowCount() == 0, 30000);  // completed tasks leave the list
    QList<int> rest;
    for (int i = 0; i < 6; ++i)
        if (!stored.contains(i)) rest << i;
    QCOMPARE(SegmentsAsked(m_site.RequestsSince(before)), rest);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"Evening.mp4"});
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", dir + "Evening.mp4"});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("h264\naac"));
}

QTEST_MAIN(TestHlsPage)
#include "test_hls_page.moc"
