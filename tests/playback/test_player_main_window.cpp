#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "app_flags.h"
#include "ff_player.h"
#include "files_page.h"
#include "main_window.h"
#include "play_panel.h"

class TestPlayerMainWindow : public QObject {
    Q_OBJECT
private slots:
    void filesRowPlaysInTheBottomPanelAndExitStopsIt();
};

void TestPlayerMainWindow::filesRowPlaysInTheBottomPanelAndExitStopsIt() {
    QTemporaryDir home;
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    TAppFlags::FirstShown = true;
    const QString clip = home.filePath(QStringLiteral("clip.mp4"));
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=160x120:rate=25", "-t", "2", "-c:v", "mpeg4", clip});
    QVERIFY(ff.waitForFinished(30000) && ff.exitCode() == 0);

    TFrmMain w;
    w.show();
    TPlayPanel* panel = w.PlayPanel();
    QVERIFY(panel);
    QCOMPARE(panel->parentWidget()->objectName(), QStringLiteral("pnlbottom"));
    TFilesPage* files = w.FilesPage();
    files->AddFileRow(QStringLiteral("clip.mp4"), QStringLiteral("mp4"), QStringLiteral("0.01 MB"),
                      home.path());
    files->lvfiles->topLevelItem(0)->setSelected(true);
    files->PlaySelected();
    QVERIFY(panel->Player()->IsOpen());
    QCOMPARE(files->PlayerFileName(), clip);
    w.Exit1Click();
    QVERIFY(!panel->Player()->IsOpen());
}

QTEST_MAIN(TestPlayerMainWindow)
#include "test_player_main_window.moc"
