/*
 * Drives the whole application against a temporary program folder named by ZENBROOK_HOME, with
 * clips made by the ffmpeg command. The helpers write config.ini settings, make clips and play a
 * clip through the Files page (add a row, select it, play the selection), so playback starts the
 * way a listed file does. The cases check four things: the bottom panel plays a row and Exit
 * closes the player; the program's own event loop ends with code 0 after the watch window played
 * to the end, and the file list is saved with the clip; unplayable finished downloads go to the
 * status bar without a box; automatic play works again once earlier playback has stopped.
 */
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "app/application.h"
#include "app/main_window.h"
#include "download/ui/download_page.h"
#include "download/ui/drop_window.h"
#include "playback/ff_player.h"
#include "playback/file_list_model.h"
#include "playback/modal_counter.h"
#include "playback/ui/files_page.h"
#include "playback/ui/play_panel.h"
#include "playback/ui/watch_window.h"
#include "shell/app_flags.h"

namespace {
// Makes a clip with a test-pattern picture and a sine tone, `seconds` long. It fails if ffmpeg has
// not finished within 30 s or exits with a nonzero code; "-y" lets it overwrite an earlier clip.
bool makeClip(const QString& path, const char* seconds) {
    QProcess ff;
    ff.start(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
         "sine=sample_rate=44100", "-t", QString::fromLatin1(seconds), "-c:v", "mpeg4", "-c:a", "aac", path});
    return ff.waitForFinished(30000) && ff.exitCode() == 0;
}

// A program folder with these settings (config.ini's [Settings] lines), whose window has been shown before.
void useHome(const QTemporaryDir& home, const QByteArray& settings) {
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    TAppFlags::FirstShown = true;
    QFile cfg(home.filePath(QStringLiteral("config.ini")));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    // The callers' settings each end with "\n". cfg closes when this function returns, so the file
    // is on disk before the application that reads it is built.
    cfg.write("[Settings]\n" + settings);
}

// Adds clip.mp4 of `folder` to the Files list and plays it through the list.
void playListedClip(TFrmMain& w, const QString& folder) {
    TFilesPage* files = w.FilesPage();
    files->AddFileRow(QStringLiteral("clip.mp4"), QStringLiteral("mp4"), QStringLiteral("0.01 MB"), folder);
    // IndexOf finds the row by its full path, the folder joined with the name, so it must get the
    // same folder that AddFileRow was given.
    files->SelectRow(files->Model()->IndexOf(folder + QStringLiteral("/clip.mp4")));
    files->PlaySelected();
}
}  // namespace

class TestPlayerMainWindow : public QObject {
    Q_OBJECT
private slots:
    void filesRowPlaysInTheBottomPanelAndExitStopsIt();
    void exitAfterTheWatchWindowPlayedToTheEnd_data();
    void exitAfterTheWatchWindowPlayedToTheEnd();
    void unplayableDownloadsAreReportedWithoutABox();
    void automaticPlayAfterEarlierPlayback_data();
    void automaticPlayAfterEarlierPlayback();
};

void TestPlayerMainWindow::filesRowPlaysInTheBottomPanelAndExitStopsIt() {
    QTemporaryDir home;
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    TAppFlags::FirstShown = true;
    const QString clip = home.filePath(QStringLiteral("clip.mp4"));
    QProcess ff;
    // A 2 s clip with a picture only.
    ff.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=160x120:rate=25", "-t", "2", "-c:v", "mpeg4", clip});
    QVERIFY(ff.waitForFinished(30000) && ff.exitCode() == 0);

    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    TPlayPanel* panel = w.PlayPanel();
    QVERIFY(panel);
    // The play panel must sit inside the widget named pnlbottom, which is the main window's bottom
    // area.
    QCOMPARE(panel->parentWidget()->objectName(), QStringLiteral("pnlbottom"));
    playListedClip(w, home.path());
    QVERIFY(panel->Player()->IsOpen());
    // The model keeps the full path of the file now playing.
    QCOMPARE(w.FilesPage()->Model()->PlayerFile(), clip);
    w.Exit1Click();
    QVERIFY(!panel->Player()->IsOpen());
}

void TestPlayerMainWindow::exitAfterTheWatchWindowPlayedToTheEnd_data() {
    QTest::addColumn<bool>("closeApp");  // the close button ends the program (else it hides the window)
    QTest::addColumn<bool>("fromDropWindow");
    QTest::newRow("main window closed") << true << false;
    QTest::newRow("drop window's Exit") << true << true;
    QTest::newRow("drop window's Exit after the close button hid the window") << false << true;
}

void TestPlayerMainWindow::exitAfterTheWatchWindowPlayedToTheEnd() {
    QFETCH(bool, closeApp);
    QFETCH(bool, fromDropWindow);
    QTemporaryDir home;
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    TAppFlags::FirstShown = true;
    TAppFlags::CloseQuestion = true;
    {
        QFile cfg(home.filePath(QStringLiteral("config.ini")));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write(QStringLiteral("[Settings]\nCloseAsk=1\nCloseApp=%1\nCheckNew=0\nTips=0\nAutoPlay=0\n")
                      .arg(closeApp ? 1 : 0)
                      .toUtf8());
    }
    QVERIFY(makeClip(home.filePath(QStringLiteral("clip.mp4")), "1"));
    // exitCode stays -1 if a failed check returns before exec is reached.
    int exitCode = -1;
    {
        TApplication app;
        TFrmMain& w = app.Window();
        w.show();
        TPlayPanel* panel = w.PlayPanel();
        playListedClip(w, home.path());
        QVERIFY(panel->Player()->IsOpen());
        panel->ShowInWatchWindow();
        QVERIFY(panel->WatchWindow()->isVisible());
        // The file plays to its end in the watch window, and the list has nothing after it.
        QTRY_VERIFY_WITH_TIMEOUT(panel->Player()->LastPosition() >= 900000, 5000);
        QTest::qWait(300);
        if (!closeApp) w.close();
        // A zero-delay timer fires only once exec below has started the loop, so the close or the
        // Exit request runs inside the program's own loop.
        QTimer::singleShot(0, &w, [&] {
            if (fromDropWindow && app.DropWindow())
                emit app.DropWindow()->ExitAsked();
            else
                w.close();
        });
        // The program's own loop: it must end by itself; the guard only ends a hung run.
        QTimer guard;
        guard.setSingleShot(true);
        // Code 2 marks the guard's exit, so the QCOMPARE with 0 below fails on a hang.
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        guard.start(5000);
        exitCode = QCoreApplication::exec();
    }
    QCOMPARE(exitCode, 0);
    // This is read after the block has destroyed the application, so anything the program saves on
    // its way out is on disk by then.
    QFile list(home.filePath(QStringLiteral("FileList.cfg")));
    QVERIFY(list.open(QIODevice::ReadOnly));
    QVERIFY(list.readAll().contains("clip.mp4"));
}

void TestPlayerMainWindow::unplayableDownloadsAreReportedWithoutABox() {
    QTemporaryDir home;
    // AutoPlay=1 makes each finished download try to play at once; PlaySound=0 keeps the
    // completion sound off.
    useHome(home, "CheckNew=0\nTips=0\nAutoPlay=1\nAutoConvert=0\nPlaySound=0\n");
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    TModalCounter boxes;
    // Five downloads finish one after the other, none of them playable.
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("broken%1.flv").arg(i);
        QFile f(home.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 3000 bytes of one letter, a different letter for each file: no media, so opening it
        // fails.
        f.write(QByteArray(3000, char('a' + i)));
        f.close();
        // Emitting the page's TaskCompleted by hand runs the main window's completion handling
        // without a real download.
        emit w.DownloadPage()->TaskCompleted(f.fileName(), name, 3000, home.path());
        QCOMPARE(boxes.Count(), 0);
        QVERIFY2(w.statusBar()->currentMessage().contains(name), qPrintable(w.statusBar()->currentMessage()));
    }
    // Every broken file still gets its own row.
    QCOMPARE(w.FilesPage()->RowCount(), 5);
    QVERIFY(!w.PlayPanel()->Player()->IsOpen());
}

void TestPlayerMainWindow::automaticPlayAfterEarlierPlayback_data() {
    QTest::addColumn<bool>("stopPressed");  // else the list played to its end
    QTest::newRow("stop pressed") << true;
    QTest::newRow("the list played to its end") << false;
}

// Once nothing plays any more, a finished download plays by itself again and a download under way may
// start playing: the player is free whatever played before.
void TestPlayerMainWindow::automaticPlayAfterEarlierPlayback() {
    QFETCH(bool, stopPressed);
    QTemporaryDir home;
    useHome(home, "CheckNew=0\nTips=0\nAutoPlay=1\nAutoConvert=0\nPlaySound=0\nHintPanel=0\n");
    QVERIFY(makeClip(home.filePath(QStringLiteral("clip.mp4")), "1"));
    const QString next = home.filePath(QStringLiteral("next.mp4"));
    QVERIFY(makeClip(next, "1"));
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    TPlayPanel* panel = w.PlayPanel();
    TDownloadPage* download = w.DownloadPage();
    playListedClip(w, home.path());
    QVERIFY(panel->Player()->IsOpen());
    // PlayerBusy is a callable member: it is checked for being set before it is called.
    QVERIFY(download->PlayerBusy && download->PlayerBusy());  // a download under way waits
    if (stopPressed)
        panel->btnstop->click();
    else
        QTRY_VERIFY_WITH_TIMEOUT(!panel->Player()->IsOpen(), 5000);
    QVERIFY(w.FilesPage()->Model()->PlayerFile().isEmpty());
    QVERIFY(!download->PlayerBusy());

    // The size passed is the real size of the file on disk.
    emit download->TaskCompleted(next, QStringLiteral("next"), QFileInfo(next).size(), home.path());
    QVERIFY(panel->Player()->IsOpen());
    QCOMPARE(panel->Player()->FileName(), next);
    QCOMPARE(w.FilesPage()->Model()->PlayerFile(), next);
    w.Exit1Click();
}

// QTEST_MAIN rather than the GUI-less form, because the tests show widgets.
QTEST_MAIN(TestPlayerMainWindow)
#include "test_player_main_window.moc"
