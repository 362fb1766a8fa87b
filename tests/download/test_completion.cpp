/*
 * Checks what follows a finished download. TCompletionActions lists the file, plays it, converts
 * it and refills in a fixed order, and TCompletionNotice shows links that act only on files still
 * present. Tests replace the player, converter, file list and refill with function members and
 * record the order of their calls. Sound goes to a file through SDL's disk audio driver, set up
 * before any test runs, so a test can tell that samples reached the device. The last test runs a
 * real download from the local site through the main window to the Files list and the notice.
 */
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "common/modal_answer.h"

#include "app/application.h"
#include "app/main_window.h"
#include "base/file_utils.h"
#include "base/ini_file.h"
#include "download/ui/completion_actions.h"
#include "download/ui/completion_notice.h"
#include "download/ui/download_page.h"
#include "download/ui/drop_window.h"
#include "download_fixture.h"
#include "playback/ui/files_page.h"
#include "shell/app_flags.h"
#include "shell/settings_store.h"

namespace {
// Sizes a new file without writing data. 1572864 bytes is 1.5 × 1048576, which the rows show as
// "1.50 MB".
void makeFile(const QString& path, qint64 size) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(size));
}
}  // namespace

// Receives what the notice asks the desktop to open.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL handed to QDesktopServices for the file scheme while this object is registered as
    // its handler.
    QList<QUrl> Opened;
public slots:
    void open(const QUrl& url) { Opened << url; }
};

class TestCompletion : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void actionsRunInOrder_data();
    void actionsRunInOrder();
    void busyPlayerAndNoticeSwitchedOff();
    void noticeLinksActOnExistingFilesOnly();
    void noticeKeepsFocusAndHides();
    void missingSoundFileFallsBack();
    void downloadCompletesInMainWindow();

private:
    QTemporaryDir m_home;  // the program folder, with the bundled sound
    QString m_soundOut;    // what the sound device played
    TConfigInfo config() const;
};

void TestCompletion::initTestCase() {
    QVERIFY(m_home.isValid());
    // Points the program folder at the temporary home, where complete.wav is copied as the bundled
    // sound.
    qputenv("ZENBROOK_HOME", m_home.path().toUtf8());
    const QString wav = qEnvironmentVariable("ZB_SOURCE_DIR") + QStringLiteral("/data/complete.wav");
    QVERIFY2(QFile::copy(wav, m_home.filePath(QStringLiteral("complete.wav"))), qPrintable(wav));
    // The sound goes to a file, so the test hears what was played.
    m_soundOut = m_home.filePath(QStringLiteral("sound.raw"));
    // SDL reads these when its audio subsystem starts, so they are set here, before any test plays
    // a sound.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_soundOut));
}

// Baseline shared by the tests: autoplay and the hint panel on, sound off. Each test changes
// single fields from here.
TConfigInfo TestCompletion::config() const {
    TConfigInfo cfg;
    cfg.AppDir = m_home.path() + QLatin1Char('/');
    cfg.SaveDir = m_home.path() + QStringLiteral("/Videos");
    cfg.AutoPlay = true;
    cfg.PlaySound = false;
    cfg.HintPanel = true;
    return cfg;
}

void TestCompletion::actionsRunInOrder_data() {
    QTest::addColumn<bool>("autoConvert");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("leftLink");
    QTest::addColumn<QStringList>("steps");
    // With manual conversion the notice is kind 1 with a "Convert" link. With automatic conversion
    // the converter runs after playing, and the notice is kind 2 offering "Play".
    QTest::newRow("automatic conversion off")
        << false << 1 << QStringLiteral("Convert")
        << QStringList{QStringLiteral("play"), QStringLiteral("refill")};
    QTest::newRow("automatic conversion on")
        << true << 2 << QStringLiteral("Play")
        << QStringList{QStringLiteral("play"), QStringLiteral("convert"), QStringLiteral("refill")};
}

void TestCompletion::actionsRunInOrder() {
    QFETCH(bool, autoConvert);
    QFETCH(int, kind);
    QFETCH(QString, leftLink);
    QFETCH(QStringList, steps);
    QTemporaryDir save;
    const QString path = save.filePath(QStringLiteral("clip.flv"));
    makeFile(path, 1572864);

    TConfigInfo cfg = config();
    cfg.AutoConvert = autoConvert;
    TCompletionNotice notice;
    QStringList log;
    QList<QStringList> listed;
    TCompletionActions actions(cfg, &notice);
    // Each callback checks its argument and appends a step to log, so the order of the calls is
    // compared at the end.
    actions.AddFileRow = [&](const QString& name, const QString& type, const QString& size,
                             const QString& folder) {
        listed << QStringList{name, type, size, folder};
    };
    actions.PlayerBusy = [] { return false; };
    actions.PlayFile = [&](const QString& p) {
        QCOMPARE(p, path);
        QCOMPARE(listed.size(), 1);  // listed before it plays
        log << QStringLiteral("play");
    };
    actions.ConvertWithSettings = [&](const QString& p) {
        QCOMPARE(p, path);
        log << QStringLiteral("convert");
    };
    actions.Refill = [&] {
        QVERIFY(notice.isVisible());  // the notice comes before the refill
        log << QStringLiteral("refill");
    };

    // Run takes the path, a title, the size text and the folder. FormatMegabytes turns 1572864
    // bytes into "1.50 MB".
    actions.Run({path, QStringLiteral("A clip"), FormatMegabytes(FileSizeOf(path)), save.path()});

    QCOMPARE(log, steps);
    // The listed name and type come from the path, clip.flv giving "FLV"; the title "A clip" does
    // not appear in the row.
    QCOMPARE(listed, (QList<QStringList>{{QStringLiteral("clip.flv"), QStringLiteral("FLV"),
                                          QStringLiteral("1.50 MB"), save.path()}}));

    QVERIFY(notice.isVisible());
    QCOMPARE(int(notice.MsgType), kind);
    QCOMPARE(notice.FileName, path);
    QCOMPARE(notice.lbltitle->text(), QStringLiteral("Information"));
    QCOMPARE(notice.lbltext->text(), QStringLiteral("clip.flv\nDownload completed."));
    QVERIFY(notice.lnkleft->isVisible());
    QCOMPARE(notice.lnkleft->text(), leftLink);
    QCOMPARE(notice.lnkright->text(), QStringLiteral("Open Folder"));
}

void TestCompletion::busyPlayerAndNoticeSwitchedOff() {
    QTemporaryDir save;
    const QString path = save.filePath(QStringLiteral("other.flv"));
    makeFile(path, 1000);
    TConfigInfo cfg = config();
    cfg.HintPanel = false;
    TCompletionNotice notice;
    int played = 0, refills = 0, listed = 0;
    TCompletionActions actions(cfg, &notice);
    actions.AddFileRow = [&](const QString&, const QString&, const QString&, const QString&) { ++listed; };
    // With the player busy and the hint panel off, the file is only listed, no notice shows, and
    // the refill still runs once.
    actions.PlayerBusy = [] { return true; };
    actions.PlayFile = [&](const QString&) { ++played; };
    actions.Refill = [&] { ++refills; };
    actions.Run({path, QString(), QStringLiteral("0.00 MB"), save.path()});
    QCOMPARE(played, 0);  // only listed
    QCOMPARE(listed, 1);
    QVERIFY(!notice.isVisible());
    QCOMPARE(refills, 1);
}

void TestCompletion::noticeLinksActOnExistingFilesOnly() {
    QTemporaryDir dir;
    const QString sub = dir.filePath(QStringLiteral("sub"));
    QVERIFY(QDir().mkpath(sub));
    const QString path = sub + QStringLiteral("/clip.flv");
    makeFile(path, 10);
    TCompletionNotice notice;
    QStringList converted, played;
    notice.OnConvertFile = [&](const QString& p) { converted << p; };
    notice.OnPlayFile = [&](const QString& p) { played << p; };
    TUrlCatcher catcher;
    // Routes file: URLs to the catcher's open slot, so the Open Folder link can be observed
    // without a desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");

    // The left link of a convert notice converts the file without playing it, and hides the
    // notice.
    notice.ShowNotice(TCompletionNotice::nkConvert, path, QStringLiteral("clip.flv"));
    QTest::mouseClick(notice.lnkleft, Qt::LeftButton);
    QCOMPARE(converted, QStringList{path});
    QVERIFY(played.isEmpty());
    QVERIFY(!notice.isVisible());

    notice.ShowNotice(TCompletionNotice::nkPlay, path, QStringLiteral("clip.flv"));
    QCOMPARE(notice.lnkleft->text(), QStringLiteral("Play"));
    notice.lnkleft->click();
    QCOMPARE(played, QStringList{path});
    notice.lnkright->click();
    // Open Folder opens the folder holding the file, sub, not the file itself.
    QCOMPARE(catcher.Opened, QList<QUrl>{QUrl::fromLocalFile(sub)});

    // A kind without a left link.
    notice.ShowNotice(TNoticeKind::None, path, QStringLiteral("clip.flv"));
    // With kind None only the left link is hidden; Open Folder stays.
    QVERIFY(!notice.lnkleft->isVisible());
    QVERIFY(notice.lnkright->isVisible());

    // Gone file, then gone folder: the links do nothing.
    notice.ShowNotice(TCompletionNotice::nkPlay, path, QStringLiteral("clip.flv"));
    // The file is removed after the notice is shown, so the links must check for it when clicked.
    QVERIFY(QFile::remove(path));
    notice.lnkleft->click();
    // Still one play: the click on the removed file did nothing.
    QCOMPARE(played.size(), 1);
    QVERIFY(QDir(sub).removeRecursively());
    notice.lnkright->click();
    // Still one opened URL: the removed folder is not opened.
    QCOMPARE(catcher.Opened.size(), 1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestCompletion::noticeKeepsFocusAndHides() {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);

    TCompletionNotice notice;
    // The notice never takes focus, so the window underneath keeps both activation and the focused
    // edit while it shows.
    QVERIFY(notice.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    notice.ShowNotice(TCompletionNotice::nkConvert, QStringLiteral("/nowhere/a.flv"),
                      QStringLiteral("a.flv"));
    QVERIFY(notice.isVisible());
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // The slide ends at RestPosition for the screen's available area, and the whole frame stays
    // inside that area.
    QTRY_COMPARE(notice.pos(), notice.RestPosition(avail));  // slid in to the corner
    QVERIFY(avail.contains(notice.frameGeometry()));
    QCOMPARE(QApplication::activeWindow(), &window);
    QCOMPARE(QApplication::focusWidget(), edit);

    // A click on the text hides the notice at once.
    QTest::mouseClick(notice.lbltext, Qt::LeftButton);
    QVERIFY(!notice.isVisible());

    // Left alone it stays its 5 seconds after the slide, then goes.
    notice.ShowNotice(TCompletionNotice::nkConvert, QStringLiteral("/nowhere/a.flv"),
                      QStringLiteral("a.flv"));
    // At 4.5 s it must still show, since the 5 s count starts only after the slide; within 5 s
    // more it must be gone.
    QTest::qWait(4500);
    QVERIFY(notice.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!notice.isVisible(), 5000);
}

void TestCompletion::missingSoundFileFallsBack() {
    QTemporaryDir save;
    const QString path = save.filePath(QStringLiteral("clip.flv"));
    makeFile(path, 100);
    TConfigInfo cfg = config();
    cfg.PlaySound = true;
    // The configured sound is missing, so the bundled complete.wav in AppDir is used and its path
    // written back into cfg.
    cfg.SoundFile = m_home.filePath(QStringLiteral("gone.wav"));
    const QString fallback = m_home.filePath(QStringLiteral("complete.wav"));
    {
        TCompletionActions actions(cfg, nullptr);
        actions.Run({path, QString(), QStringLiteral("0.00 MB"), save.path()});
        QCOMPARE(cfg.SoundFile, fallback);
        // WaitAll waits up to 10 s for playback to end, and exactly one sound must have played.
        QVERIFY(actions.Sound().WaitAll(10000));
        QCOMPARE(actions.Sound().Played(), 1);
    }
    // The device received the sound: half a second of 22050 Hz 16-bit samples, not silence.
    QFile out(m_soundOut);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray played = out.readAll();
    // Half a second of 22050 Hz 16-bit samples is 22050 bytes for one channel. At least 20000
    // bytes, under three quarters of them zero, shows that real sound arrived.
    QVERIFY2(played.size() >= 20000, QByteArray::number(played.size()));
    QVERIFY(played.count('\0') < played.size() * 3 / 4);

    // Saving the settings stores the fallback path under Settings/SoundFile in config.ini.
    QVERIFY(SettingsStore::Save(cfg));
    QCOMPARE(IniFile(SettingsStore::ConfigPath(cfg.AppDir))
                 .readString(QStringLiteral("Settings"), QStringLiteral("SoundFile")),
             fallback);

    // With the bundled sound gone too, nothing plays and nothing fails.
    TConfigInfo bare = config();
    // This AppDir has no complete.wav: the fallback path is still set, but nothing plays and Run
    // does not fail.
    bare.AppDir = save.path() + QLatin1Char('/');
    bare.PlaySound = true;
    bare.SoundFile.clear();
    TCompletionActions actions(bare, nullptr);
    actions.Run({path, QString(), QStringLiteral("0.00 MB"), save.path()});
    QCOMPARE(bare.SoundFile, save.path() + QStringLiteral("/complete.wav"));
    QVERIFY(actions.Sound().WaitAll(5000));
    QCOMPARE(actions.Sound().Played(), 0);
}

// A real download from the local site, from the dialog to the Files list and the notice.
void TestCompletion::downloadCompletesInMainWindow() {
    // 1.5 MiB, shown as "1.50 MB" in the Files row.
    constexpr qint64 kSize = 1572864;
    TTestSite site;
    const QJsonArray videos{
        QJsonObject{{"id", "zbcm0000001"}, {"title", "Done Clip"}, {"synthetic", double(kSize)}}};
    QVERIFY2(site.Start({"--catalog", site.WriteCatalog(QJsonObject{{"videos", videos}})}),
             qPrintable(site.Error()));
    QTemporaryDir home, configHome;
    // Both variables point at fresh temporary folders, so the application reads only the config
    // written below.
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    const QString saveDir = home.path() + QStringLiteral("/Videos/");
    {
        QFile f(home.filePath(QStringLiteral("config.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The config turns off the update check, tips, sound and autoplay, and points the site at
        // the local server.
        f.write(QStringLiteral("[Settings]\nCloseAsk=1\nCloseApp=1\nCheckNew=0\nTips=0\nPlaySound=0\n"
                               "AutoPlay=0\nSaveDir=%1\n[Site]\nBaseURL=%2\n")
                    .arg(saveDir, site.Base())
                    .toUtf8());
    }
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Answers the New Download dialog that NewDownload opens: it names the file "Done Clip" and
    // starts the download.
    AnswerNextModal([](QWidget* dlg) {
        dlg->findChild<QLineEdit*>(QStringLiteral("edtName"))->setText(QStringLiteral("Done Clip"));
        dlg->findChild<QPushButton*>(QStringLiteral("btndown"))->click();
    });
    app.NewDownload(site.Url(QStringLiteral("/watch?v=zbcm0000001")));
    QCOMPARE(w.CurrentPage(), int(TFrmMain::pgDownload));
    QCOMPARE(w.DownloadRowCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.DownloadRowCount(), 0, 20000);  // completed, and its row left

    QCOMPARE(w.FilesPage()->RowCount(), 1);
    const TFileRow row = w.FilesPage()->RowAt(0);
    QCOMPARE(row.FileName, QStringLiteral("Done Clip.flv"));
    QCOMPARE(row.Type, QStringLiteral("FLV"));
    QCOMPARE(row.Size, QStringLiteral("1.50 MB"));
    // The row's folder, with its trailing separator added, must equal saveDir, which ends in "/".
    QCOMPARE(IncludeBackslash(row.SaveDir), saveDir);
    QCOMPARE(FileSha256(saveDir + QStringLiteral("Done Clip.flv")), SyntheticSha256(kSize));
    TCompletionNotice* notice = app.DropWindow()->Notice();
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->FileName, saveDir + QStringLiteral("Done Clip.flv"));
    // The notice offers "Convert", as in the rows with automatic conversion off.
    QCOMPARE(notice->lnkleft->text(), QStringLiteral("Convert"));
}

QTEST_MAIN(TestCompletion)
#include "test_completion.moc"
