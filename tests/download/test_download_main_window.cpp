// The Download page inside the main window: the search hand-off, the exit steps and the restore of
// task.cfg 500 ms after the next start.

#include <QtTest>

#include <QStackedWidget>
#include <QTreeWidget>

#include "app/application.h"
#include "app/main_window.h"
#include "base/ini_file.h"
#include "download/download_job.h"
#include "download/download_list.h"
#include "download/ui/download_page.h"
#include "download_fixture.h"
#include "playback/ff_player.h"
#include "playback/ui/files_page.h"
#include "playback/ui/play_panel.h"
#include "search/ui/search_page.h"
#include "shell/app_flags.h"

// Each slot starts its own test site and points XDG_CONFIG_HOME and ZENBROOK_HOME at fresh
// temporary folders, so the two tests share no files; the one piece of global state they both
// touch is TAppFlags::FirstShown.
class TestDownloadMainWindow : public QObject {
    Q_OBJECT
private slots:
    void pausedTaskContinuesAfterRestart();
    void playsWhileDownloading();
};

void TestDownloadMainWindow::pausedTaskContinuesAfterRestart() {
    // 1 << 20 = 1048576 bytes, which the Files page shows as "1.00 MB" once the download is
    // finished.
    constexpr qint64 kSize = 1 << 20;
    TTestSite site;
    // The rate fault slows the transfer, so the task is still running when it is stopped below.
    const QJsonArray videos{QJsonObject{{"id", "zbmw0000001"},
                                        {"title", "Window Clip"},
                                        {"synthetic", double(kSize)},
                                        {"faults", QJsonObject{{"rate", 150000}}}}};
    QVERIFY2(site.Start({"--catalog", site.WriteCatalog(QJsonObject{{"videos", videos}})}),
             qPrintable(site.Error()));
    QTemporaryDir home;
    QTemporaryDir configHome;
    // Both variables are set before any TApplication exists, so the application reads its settings
    // from these folders and not from the user's own.
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    const QString saveDir = home.path() + "/Videos/";
    {
        QFile f(home.path() + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // SaveDir sends downloads to the temporary home, and BaseURL points the application at the
        // local test site.
        f.write(QString("[Settings]\nCloseAsk=1\nCloseApp=1\nCheckNew=0\nTips=0\nAutoPlay=0\nSaveDir=%1\n["
                        "Site]\nBaseURL=%2\n")
                    .arg(saveDir, site.Base())
                    .toUtf8());
    }
    {
        // The application and window live only inside this block; its closing brace runs the exit
        // steps, so task.cfg exists before the checks that follow.
        TApplication app;
        TFrmMain& w = app.Window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TDownloadPage* page = w.DownloadPage();
        QCOMPARE(w.Pages()->widget(TFrmMain::pgDownload), page);
        w.SearchPage()->OnAddToDownload("Window Clip", site.Url("/watch?v=zbmw0000001"));
        QCOMPARE(w.DownloadRowCount(), 1);
        TJob* job = page->List()->Jobs[0];
        // More than a quarter of the file (over 262144 bytes) must be on disk before the stop, so
        // the second start has partial data to resume from.
        QTRY_VERIFY_WITH_TIMEOUT(job->Downloader()->TotalCount() > kSize / 4, 10000);
        // The Files page lists the download while it runs, marked as such.
        TFilesPage* files = w.FilesPage();
        QCOMPARE(files->RowCount(), 1);
        QCOMPARE(files->RowAt(0).Path(), saveDir + "Window Clip.flv");
        QCOMPARE(files->RowImage(0), int(TFilesPage::imgDownloading));
        page->SelectRow(0);
        page->actStop->trigger();
        QCOMPARE(job->State(), TTaskState::Paused);
        QCOMPARE(files->RowCount(), 1);  // paused, it is still to come
        // The exit question counts downloads that run or wait, not a paused row.
        QCOMPARE(page->RowCount(), 1);
        // The paused row is still on the page, yet the window's count leaves it out, so this value
        // is 0.
        QCOMPARE(w.DownloadRowCount(), 0);
    }  // the window goes: tasks stopped, task.cfg written, tasks freed
    // The file list keeps only files that are there.
    QVERIFY(!IniFile(home.path() + "/FileList.cfg").sections().contains("Window Clip.flv"));
    IniFile tasks(home.path() + "/task.cfg");
    // Only the paused task is saved, keyed by its file name; its .cfg file beside the video keeps
    // what has already arrived.
    QCOMPARE(tasks.sections(), QStringList{"Window Clip.flv"});
    QVERIFY(QFileInfo::exists(saveDir + "Window Clip.flv.cfg"));

    // Cleared so the second window counts as a fresh start, which is what lets task.cfg be
    // restored after its first show.
    TAppFlags::FirstShown = false;  // a new start of the program
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Checked at once after the show, before the delayed restore has run.
    QCOMPARE(w.DownloadRowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(w.DownloadRowCount(), 1, 3000);  // restored after the first show
    QCOMPARE(w.DownloadPage()->CellText(0, 0), QString("Window Clip.flv"));
    // The row leaves the page when the resumed download completes.
    QTRY_COMPARE_WITH_TIMEOUT(w.DownloadRowCount(), 0, 20000);
    // Matching the synthetic hash shows that the bytes from before and after the restart joined
    // into one intact file.
    QCOMPARE(FileSha256(saveDir + "Window Clip.flv"), SyntheticSha256(kSize));
    // Listed again when it went on, and the finished file took that row over.
    QCOMPARE(w.FilesPage()->RowCount(), 1);
    QCOMPARE(w.FilesPage()->RowAt(0).Path(), saveDir + "Window Clip.flv");
    QCOMPARE(w.FilesPage()->RowImage(0), int(TFilesPage::imgNormal));
    QCOMPARE(w.FilesPage()->RowAt(0).Size, QString("1.00 MB"));
}

void TestDownloadMainWindow::playsWhileDownloading() {
    // With "Play while downloading" a new video plays in the window while its download still runs.
    QTemporaryDir media;
    QProcess ffmpeg;
    // +faststart moves the MP4 index to the front of the file, so a player can open it while the
    // rest is still arriving.
    ffmpeg.start("ffmpeg", {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=25:duration=6", "-vf", "noise=alls=20:allf=t", "-c:v",
                            "libx264", "-preset", "ultrafast", "-qp", "30", "-movflags", "+faststart",
                            media.filePath("clip.mp4")});
    // The test fails if ffmpeg is missing, exits with an error or takes longer than 60 s.
    QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    TTestSite site;
    const QJsonArray videos{QJsonObject{{"id", "zbmw0000002"},
                                        {"title", "Stream Clip"},
                                        {"media", "clip.mp4"},
                                        {"filename", "clip.mp4"},
                                        {"faults", QJsonObject{{"rate", 100000}}}}};
    QVERIFY2(site.Start(
                 {"--catalog", site.WriteCatalog(QJsonObject{{"videos", videos}}), "--media", media.path()}),
             qPrintable(site.Error()));
    QTemporaryDir home;
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    const QString saveDir = home.path() + "/Videos/";
    {
        QFile f(home.path() + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString("[Settings]\nCloseAsk=1\nCloseApp=1\nCheckNew=0\nTips=0\nAutoPlay=0\nSaveDir=%1\n"
                        "[Playback]\nPlayWhileDownloading=1\n[Site]\nBaseURL=%2\n")
                    .arg(saveDir, site.Base())
                    .toUtf8());
    }
    TAppFlags::FirstShown = false;
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.SearchPage()->OnAddToDownload("Stream Clip", site.Url("/watch?v=zbmw0000002"));
    TJob* job = w.DownloadPage()->List()->Jobs[0];
    TFFPlayer* player = w.PlayPanel()->Player();
    bool playedWhileDownloading = false;
    QElapsedTimer t;
    t.start();
    // The loop polls in 20 ms slices for up to 30 s and sets the flag once it sees the player open
    // while the job is still Downloading; after completion that overlap could no longer be seen.
    while (w.DownloadRowCount() > 0 && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (player->IsOpen() && job->State() == TTaskState::Downloading) playedWhileDownloading = true;
    }
    QCOMPARE(w.DownloadRowCount(), 0);
    QVERIFY(playedWhileDownloading);
    // Exactly one file is left in the save folder, and its hash equals the source clip, so no
    // working files remain and the bytes arrived unchanged.
    QCOMPARE(QDir(saveDir).entryList(QDir::Files).size(), 1);
    QCOMPARE(FileSha256(saveDir + QDir(saveDir).entryList(QDir::Files).first()),
             FileSha256(media.filePath("clip.mp4")));
    w.PlayPanel()->StopPlayback();
}

QTEST_MAIN(TestDownloadMainWindow)
#include "test_download_main_window.moc"
