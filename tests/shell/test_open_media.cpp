// Media files opened from outside: `zenbrook FILE` (a file manager's "Open With") lists the file on the
// Files page and plays it, in this copy or, handed over like an address, in the copy already running.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

#include "app/application.h"
#include "app/main_window.h"
#include "app/program_start.h"
#include "base/app_paths.h"
#include "download/ui/new_download_dialog.h"
#include "playback/ff_player.h"
#include "playback/player_media.h"
#include "playback/ui/files_page.h"
#include "playback/ui/play_panel.h"
#include "shell/app_flags.h"
#include "shell/command_line.h"
#include "shell/single_instance.h"

namespace {
// A program folder whose user has answered the close question already (no first-run prompt).
void useSettledHome(const QTemporaryDir& home) {
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    TAppFlags::FirstShown = true;
    QFile f(home.filePath(QStringLiteral("config.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Settings]\nCloseAsk=1\nCloseApp=1\nAutoPlay=1\n");
}

// A two-second clip with pictures and sound, in a folder whose name has a blank.
QString makeClip(const QTemporaryDir& dir) {
    QDir(dir.path()).mkpath(QStringLiteral("my videos"));
    const QString clip = dir.filePath(QStringLiteral("my videos/clip one.mp4"));
    if (!RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                    "sine=sample_rate=44100", "-t", "2", "-c:v", "mpeg4", "-c:a", "aac", clip}))
        return QString();
    return clip;
}
}  // namespace

class TestOpenMedia : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commandLineTargets_data();
    void commandLineTargets();
    void secondStartHandsOverTheFileByItsFullPath();
    void requestWithAFileListsItOnceAndPlaysIt();
    void startWithAFilePlaysItWithoutTheDownloadDialog();

private:
    QTemporaryDir m_media;
    QString m_clip;
};

void TestOpenMedia::initTestCase() {
    m_clip = makeClip(m_media);
    QVERIFY2(!m_clip.isEmpty(), "ffmpeg could not make the clip");
}

void TestOpenMedia::commandLineTargets_data() {
    QTest::addColumn<QString>("argument");  // relative to the clip's folder
    QTest::addColumn<QString>("target");    // "CLIP": the clip's absolute path
    QTest::newRow("relative path") << "clip one.mp4"
                                   << "CLIP";
    QTest::newRow("absolute path") << "CLIP"
                                   << "CLIP";
    QTest::newRow("file URL") << "URL"
                              << "CLIP";
    QTest::newRow("watch address") << "http://127.0.0.1:1/watch?v=abc"
                                   << "http://127.0.0.1:1/watch?v=abc";
    QTest::newRow("missing file") << "gone.mp4"
                                  << "gone.mp4";
    QTest::newRow("URL of a missing file") << "file:///nowhere/gone.mp4"
                                           << "file:///nowhere/gone.mp4";
    QTest::newRow("folder") << "."
                            << ".";
}

void TestOpenMedia::commandLineTargets() {
    QFETCH(QString, argument);
    QFETCH(QString, target);
    const auto expand = [this](const QString& s) {
        if (s == QLatin1String("CLIP")) return m_clip;
        if (s == QLatin1String("URL")) return QUrl::fromLocalFile(m_clip).toString(QUrl::FullyEncoded);
        return s;
    };
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QFileInfo(m_clip).absolutePath()));
    const QString got = CommandLineTarget(expand(argument));
    QDir::setCurrent(before);
    QCOMPARE(got, expand(target));
    QCOMPARE(IsLocalFileRequest(got), target == QLatin1String("CLIP"));
}

void TestOpenMedia::secondStartHandsOverTheFileByItsFullPath() {
    QTemporaryDir home;
    TSingleInstance first(home.path() + QLatin1Char('/'));
    QVERIFY(!first.anotherInstanceTook(QString()));
    QSignalSpy spy(&first, &TSingleInstance::activationRequested);

    // Started in the clip's folder with a relative name, as a shell user would; the running copy has
    // another working folder.
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENBROOK_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(QFileInfo(m_clip).absolutePath());
    second.start(qEnvironmentVariable("ZB_BIN_DIR") + QStringLiteral("/zenbrook"),
                 {QStringLiteral("clip one.mp4")});
    QVERIFY(second.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 15000);
    QCOMPARE(spy.at(0).at(0).toString(), m_clip);
    QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
}

void TestOpenMedia::requestWithAFileListsItOnceAndPlaysIt() {
    QTemporaryDir home;
    useSettledHome(home);
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QSignalSpy downloads(&app, &TApplication::NewDownloadRequested);
    TFilesPage* files = w.FilesPage();
    const int rowsBefore = files->RowCount();

    // Handed over twice (the user opens it again): one row, playing.
    for (int i = 0; i < 2; ++i) {
        w.hide();
        app.ActivateFromRequest(m_clip);
        QVERIFY(w.isVisible());
        QCOMPARE(files->RowCount(), rowsBefore + 1);
        const TFileRow row = files->RowAt(rowsBefore);
        QCOMPARE(row.FileName, QStringLiteral("clip one.mp4"));
        QCOMPARE(QDir(row.SaveDir).canonicalPath(), QFileInfo(m_clip).canonicalPath());
        QCOMPARE(files->Model()->PlayerFile(), m_clip);
        QVERIFY(w.PlayPanel()->Player()->IsOpen());
        QCOMPARE(w.CurrentPage(), int(TFrmMain::pgFiles));
    }
    QCOMPARE(downloads.count(), 0);
    // An address still goes to the New Download dialog.
    app.ActivateFromRequest(QStringLiteral("http://127.0.0.1:1/watch?v=abc"));
    QCOMPARE(downloads.count(), 1);
    w.Exit1Click();
}

void TestOpenMedia::startWithAFilePlaysItWithoutTheDownloadDialog() {
    QTemporaryDir home;
    useSettledHome(home);
    TProgramStart start(AppDir());
    QCOMPARE(start.Begin(m_clip), TProgramStart::poRun);
    // Should a New Download dialog open, it is closed so that Show returns, and counted.
    bool dialogShown = false;
    QTimer guard;
    guard.setInterval(50);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (TFrmnewdown* dlg = TFrmnewdown::OpenDialog()) {
            dialogShown = true;
            dlg->reject();
        }
    });
    guard.start();
    start.Show();
    guard.stop();
    QVERIFY(!dialogShown);
    TFrmMain* w = start.Window();
    QVERIFY(w->isVisible());
    QCOMPARE(w->FilesPage()->Model()->PlayerFile(), m_clip);
    QCOMPARE(w->FilesPage()->RowAt(w->FilesPage()->RowCount() - 1).FileName, QStringLiteral("clip one.mp4"));
    w->Exit1Click();
}

QTEST_MAIN(TestOpenMedia)
#include "test_open_media.moc"
