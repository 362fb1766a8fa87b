/*
 * Tests the main window and the program's life from start to exit: the page list and page
 * switching, when settings edits reach config.ini, that window size, column widths and splitter
 * sizes come back at the next start, that the top links and close question are laid out without
 * overlap, and the single-instance hand-over in which a second start passes its URL to the running
 * copy over a local socket and ends. In-process tests build a TApplication against a temporary
 * program folder named by ZENBROOK_HOME; the others start the built program from ZB_BIN_DIR as a
 * child process with the same folder. initTestCase points XDG_CONFIG_HOME at a temporary folder
 * kept for the whole run.
 */
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <csignal>

#include <QApplication>
#include <QTabWidget>
#include "app/application.h"
#include "app/main_window.h"
#include "app/program_start.h"
#include "base/app_paths.h"
#include "base/ini_file.h"
#include "convert/ui/convert_page.h"
#include "download/ui/new_download_dialog.h"
#include "shell/app_flags.h"
#include "shell/job_status_texts.h"
#include "shell/single_instance.h"
#include "shell/ui/close_question_dialog.h"
#include "shell/ui/settings_page.h"
#include "shell/ui/update_icon.h"

namespace {
// The built program, located through the ZB_BIN_DIR environment variable.
QString programPath() {
    return qEnvironmentVariable("ZB_BIN_DIR") + QStringLiteral("/zenbrook");
}

// A program folder whose user has answered the close question already (no first-run prompt).
void useSettledHome(const QTemporaryDir& home) {
    // Every TApplication built after this call uses the folder as its program folder; config.ini
    // gets CloseAsk and CloseApp, so no close question stops Exit1Click.
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    QFile f(home.path() + QStringLiteral("/config.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Settings]\nCloseAsk=1\nCloseApp=1\n");
}

// Child processes get the same program folder and the offscreen platform, so they run without a
// display.
QProcessEnvironment programEnv(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENBROOK_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}
}  // namespace

class TestLifecycle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void mainWindowShowsFivePages();
    void unappliedEditIsSavedAtExit();
    void leavingSettingsPageApplies();
    void focusLeavingTheWindowDoesNotApply();
    void windowIsAsLeftAtTheNextStart();
    void titlesAndLinksAreNotCovered();
    void secondStartHandsOverAndEnds();
    void requestBringsHiddenWindowBack();
    void termSavesSettings();
    void secondStartAgainstStoppedCopyEndsUntouched();
    void socketOfADeadCopyIsTakenOver();
    void handOverAndTermWhileCommandLineDialogIsOpen();

private:
    // Lives as long as the test object, so XDG_CONFIG_HOME points into it for every test.
    QTemporaryDir m_configHome;
};

void TestLifecycle::initTestCase() {
    qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
}

void TestLifecycle::mainWindowShowsFivePages() {
    QTemporaryDir home;
    useSettledHome(home);
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("Zenbrook"));
    QCOMPARE(w.Pages()->count(), 5);
    QCOMPARE(w.CurrentPage(), int(TFrmMain::pgSearch));
    auto* lb1 = w.findChild<QListWidget*>(QStringLiteral("lb1"));
    QVERIFY(lb1);
    const QStringList captions = {QStringLiteral("Menu"),
                                  QStringLiteral("Search"),
                                  QStringLiteral("Download"),
                                  QStringLiteral("Convert"),
                                  QStringLiteral("Files and Play list"),
                                  QStringLiteral("Settings")};
    for (int i = 0; i < captions.size(); ++i) QCOMPARE(lb1->item(i)->text(), captions[i]);
    // Item page+1 of lb1 opens page because item 0 is the Menu caption; each click goes to the
    // item's centre in the viewport, as a user's would.
    for (int page = 4; page >= 0; --page) {
        const QRect r = lb1->visualItemRect(lb1->item(page + 1));
        QTest::mouseClick(lb1->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(w.CurrentPage(), page);
    }
    QCOMPARE(w.Pages()->widget(TFrmMain::pgSettings), static_cast<QWidget*>(w.SettingsPage()));
    // The download tasks' status texts, as the language chosen at start gives them.
    QCOMPARE(MakeJobStatusTexts().size(), 9);
    QCOMPARE(MakeJobStatusTexts().first(), QStringLiteral("User Abourt"));
    // Starting the application creates a Videos folder under the program folder.
    QVERIFY(QDir(home.path() + QStringLiteral("/Videos")).exists());
    QVERIFY(w.StateLabel()->width() == 150);
}

void TestLifecycle::unappliedEditIsSavedAtExit() {
    QTemporaryDir home;
    useSettledHome(home);
    {
        TApplication app;
        TFrmMain& w = app.Window();
        w.show();
        // The click changes the page's check box only; nothing is applied before Exit1Click.
        w.SettingsPage()->chkap->click();  // AutoPlay off, not applied
        w.Exit1Click();
        QVERIFY(!w.isVisible());
    }
    // Read after the block, so the application has been destroyed and everything it writes at exit
    // is on disk.
    const IniFile ini(home.path() + QStringLiteral("/config.ini"));
    QCOMPARE(ini.readString(QStringLiteral("Settings"), QStringLiteral("AutoPlay")), QStringLiteral("0"));
}

void TestLifecycle::leavingSettingsPageApplies() {
    QTemporaryDir home;
    useSettledHome(home);
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    w.ShowPage(TFrmMain::pgSettings);
    // The edit is only pending until the page is left; switching to the download page must write
    // PlaySound=0 and clear the shared TAppFlags::SettingsChanged flag.
    w.SettingsPage()->chkpa->click();
    const QString path = home.path() + QStringLiteral("/config.ini");
    w.ShowPage(TFrmMain::pgDownload);
    QCOMPARE(IniFile(path).readString(QStringLiteral("Settings"), QStringLiteral("PlaySound")),
             QStringLiteral("0"));
    QVERIFY(!TAppFlags::SettingsChanged);
}

void TestLifecycle::focusLeavingTheWindowDoesNotApply() {
    QTemporaryDir home;
    useSettledHome(home);
    const QString path = home.path() + QStringLiteral("/config.ini");
    const auto storedHost = [&] {
        return IniFile(path).readString(QStringLiteral("Proxy"), QStringLiteral("Host"));
    };
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.ShowPage(TFrmMain::pgSettings);
    QApplication::setActiveWindow(&w);
    TSettingsPage* page = w.SettingsPage();
    // Index 2 of pcoption holds edthost; it must be current for the field to take focus.
    page->pcoption->setCurrentIndex(2);
    page->edthost->setFocus();
    // Focus changes arrive through the event loop, so the comparison is retried until they do.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(page->edthost));
    QTest::keyClicks(page->edthost, QStringLiteral("prox"));

    // Another window (a dialog, another program's window) takes the focus: nothing is applied.
    QWidget other;
    auto* otherEdit = new QLineEdit(&other);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QApplication::setActiveWindow(&other);
    otherEdit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(otherEdit));
    // The edit is pending (SettingsChanged is set) yet config.ini still has no host.
    QVERIFY(TAppFlags::SettingsChanged);
    QCOMPARE(storedHost(), QString());
    other.hide();
    QApplication::setActiveWindow(&w);
    page->edthost->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(page->edthost));
    // Coming back into the same field applies nothing either.
    QCOMPARE(storedHost(), QString());

    // The user moves to the link bar of the same window: the page is left, the edits are applied.
    w.findChild<QListWidget*>(QStringLiteral("lb1"))->setFocus();
    // Focus moving to lb1 within the window counts as leaving the page: the typed host is written
    // at once and the flag cleared.
    QCOMPARE(storedHost(), QStringLiteral("prox"));
    QVERIFY(!TAppFlags::SettingsChanged);
}

void TestLifecycle::windowIsAsLeftAtTheNextStart() {
    QTemporaryDir home;
    useSettledHome(home);
    const QString path = home.path() + QStringLiteral("/config.ini");
    const auto widthsOf = [](const TFrmMain& w, const QString& list) {
        QList<int> widths;
        const QHeaderView* h = w.findChild<QTreeView*>(list)->header();
        for (int i = 0; i < h->count(); ++i) widths << h->sectionSize(i);
        return widths;
    };
    QList<int> searchWidths, splitterSizes;
    {
        TApplication app;
        TFrmMain& w = app.Window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(1013, 707);
        w.ShowPage(TFrmMain::pgSearch);
        QHeaderView* h = w.findChild<QTreeView*>(QStringLiteral("lvsearch"))->header();
        h->resizeSection(0, 321);
        h->resizeSection(1, 87);
        searchWidths = widthsOf(w, QStringLiteral("lvsearch"));
        w.ShowPage(TFrmMain::pgConvert);
        // The sizes are read back from the splitter, because it may adjust the requested 150 and
        // 250 to its own space.
        auto* splitter = w.ConvertPage()->findChild<QSplitter*>();
        QVERIFY(splitter);
        splitter->setSizes({150, 250});
        splitterSizes = splitter->sizes();
        w.Exit1Click();
    }
    // Other lines of the file stay; the window's own section holds what was left.
    const IniFile ini(path);
    // CloseApp, written by useSettledHome, survives the window's saving.
    QCOMPARE(ini.readString(QStringLiteral("Settings"), QStringLiteral("CloseApp")), QStringLiteral("1"));
    QCOMPARE(ini.readInteger(QStringLiteral("Window"), QStringLiteral("Width"), 0), 1013);
    {
        TApplication app;
        TFrmMain& w = app.Window();
        // Checked before show: the saved size is applied when the window is built.
        QCOMPARE(w.size(), QSize(1013, 707));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(widthsOf(w, QStringLiteral("lvsearch")), searchWidths);
        w.ShowPage(TFrmMain::pgConvert);
        QCOMPARE(w.ConvertPage()->findChild<QSplitter*>()->sizes(), splitterSizes);
        // Maximised: kept as such, with the normal size for when it is restored.
        w.showMaximized();
        QTRY_VERIFY(w.isMaximized());
        w.Exit1Click();
    }
    QVERIFY(IniFile(path).readBool(QStringLiteral("Window"), QStringLiteral("Maximized"), false));
    // A third start, never shown: the window state is maximised from construction, and the saved
    // normal width is still 1013.
    TApplication againApp;
    TFrmMain& again = againApp.Window();
    QVERIFY(again.windowState() & Qt::WindowMaximized);
    QCOMPARE(IniFile(path).readInteger(QStringLiteral("Window"), QStringLiteral("Width"), 0), 1013);
}

void TestLifecycle::titlesAndLinksAreNotCovered() {
    QTemporaryDir home;
    useSettledHome(home);
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The narrowest the window gets: the update icon, once shown, sits beside the links, not over them.
    w.ShowUpdateIcon(1);
    // The narrowest width the layout allows; the short wait lets it settle before positions are
    // read.
    w.resize(w.minimumSizeHint().width(), 500);
    QTest::qWait(50);
    // Each widget is mapped to window coordinates, so rectangles of widgets with different parents
    // can be compared.
    const auto rectOf = [&](QWidget* c) { return QRect(c->mapTo(&w, QPoint(0, 0)), c->size()); };
    QVERIFY(w.UpdateIcon()->isVisible());
    for (const char* link : {"btnhome", "btnmail", "btnAbout", "btnhelp"}) {
        auto* b = w.findChild<QPushButton*>(QLatin1String(link));
        QVERIFY(b && b->isVisible());
        QVERIFY2(!rectOf(w.UpdateIcon()).intersects(rectOf(b)), link);
    }
    // The close question is wide enough for its title and the title bar's buttons.
    TFrmAsk ask(&w);
    QFont bold = ask.font();
    bold.setBold(true);
    // The dialog's minimum width must cover its title in bold plus 100 pixels for the title bar's
    // buttons.
    QVERIFY(ask.minimumWidth() >= QFontMetrics(bold).horizontalAdvance(ask.windowTitle()) + 100);
}

void TestLifecycle::secondStartHandsOverAndEnds() {
    QTemporaryDir home;
    const QString appDir = home.path() + QLatin1Char('/');
    TSingleInstance first(appDir);
    // anotherInstanceTook returning false means this in-process object became the listening first
    // copy.
    QVERIFY(!first.anotherInstanceTook(QString()));
    QSignalSpy spy(&first, &TSingleInstance::activationRequested);

    QProcess second;
    second.setProcessEnvironment(programEnv(home.path()));
    // Only the first argument is handed over; the second is ignored.
    second.start(programPath(),
                 {QStringLiteral("http://127.0.0.1:1/watch?v=abc"), QStringLiteral("ignored")});
    QVERIFY(second.waitForStarted());
    // The running instance answers from its event loop while the second one waits.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 15000);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("http://127.0.0.1:1/watch?v=abc"));
    // The second process may already have ended when the signal is seen, so waiting is only done
    // if it still runs.
    QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // It touched no file of the program folder.
    QCOMPARE(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestLifecycle::requestBringsHiddenWindowBack() {
    QTemporaryDir home;
    useSettledHome(home);
    TApplication app;
    TFrmMain& w = app.Window();
    // A request carrying a URL must show the hidden window and emit NewDownloadRequested once; an
    // empty request only restores a minimised window and emits nothing.
    QSignalSpy spy(&app, &TApplication::NewDownloadRequested);
    w.hide();
    app.ActivateFromRequest(QStringLiteral("http://example.test/v.flv"));
    QVERIFY(w.isVisible());
    QCOMPARE(spy.count(), 1);
    w.showMinimized();
    app.ActivateFromRequest(QString());
    QVERIFY(!w.isMinimized());
    QCOMPARE(spy.count(), 1);
}

void TestLifecycle::termSavesSettings() {
    QTemporaryDir home;
    const QString appDir = home.path() + QLatin1Char('/');
    QProcess program;
    program.setProcessEnvironment(programEnv(home.path()));
    program.start(programPath(), {});
    QVERIFY(program.waitForStarted());
    // Up and listening: its single-instance socket accepts a connection.
    const QString name = TSingleInstance(appDir).serverName();
    // The lambda runs again on each retry, with a fresh socket each time.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QLocalSocket s;
            s.connectToServer(name);
            return s.waitForConnected(200);
        }(),
        15000);
    // Nothing is written while running, so the config.ini read after termination comes from the
    // TERM handling.
    QVERIFY(!QFile::exists(appDir + QStringLiteral("config.ini")));
    // terminate sends SIGTERM; the program must end normally with code 0 and write 16 Settings
    // keys and 6 Proxy keys.
    program.terminate();
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const IniFile ini(appDir + QStringLiteral("config.ini"));
    QCOMPARE(ini.keys(QStringLiteral("Settings")).size(), 16);
    QCOMPARE(ini.keys(QStringLiteral("Proxy")).size(), 6);
}

namespace {
// Sends a "SHOW" line and expects a reply line starting with "OK". Returns false if no connection
// comes within a second or if no full line arrives after three seconds without new data, each wait
// starting afresh after a partial read.
bool answersShow(const QString& name) {
    QLocalSocket s;
    s.connectToServer(name);
    if (!s.waitForConnected(1000)) return false;
    s.write("SHOW\n");
    while (!s.canReadLine())
        if (!s.waitForReadyRead(3000)) return false;
    return s.readLine().startsWith("OK");
}
}  // namespace

void TestLifecycle::secondStartAgainstStoppedCopyEndsUntouched() {
    QTemporaryDir home;
    useSettledHome(home);
    const QString appDir = home.path() + QLatin1Char('/');
    const QString name = TSingleInstance(appDir).serverName();
    QProcess first;
    first.setProcessEnvironment(programEnv(home.path()));
    first.start(programPath(), {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(answersShow(name), 15000);
    // Name plus modification time in milliseconds, so any file created or written in the folder
    // changes the listing.
    const auto listing = [&] {
        QStringList l;
        for (const QFileInfo& f : QDir(home.path()).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries))
            l << f.fileName() + QLatin1Char(' ') + QString::number(f.lastModified().toMSecsSinceEpoch());
        return l;
    };
    const QStringList before = listing();

    // A busy or stopped first copy still accepts connections; it only never answers.
    QCOMPARE(::kill(pid_t(first.processId()), SIGSTOP), 0);
    QProcess second;
    second.setProcessEnvironment(programEnv(home.path()));
    second.start(programPath(), {QStringLiteral("http://127.0.0.1:1/watch?v=x")});
    // Up to 20 seconds; a second copy that hangs is killed so the test can go on.
    const bool ended = second.waitForFinished(20000);
    if (!ended) second.kill();
    ::kill(pid_t(first.processId()), SIGCONT);
    QVERIFY(ended);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    // A non-zero exit code and the message on standard error, with the folder listing unchanged.
    QVERIFY(second.exitCode() != 0);
    QVERIFY(second.readAllStandardError().contains("Zenbrook is running but does not answer"));
    QCOMPARE(listing(), before);
    // The first copy kept its socket and answers again once it runs.
    QTRY_VERIFY_WITH_TIMEOUT(answersShow(name), 15000);
    first.terminate();
    QVERIFY(first.waitForFinished(15000));
    QCOMPARE(first.exitCode(), 0);
}

void TestLifecycle::socketOfADeadCopyIsTakenOver() {
    QTemporaryDir home;
    const QString appDir = home.path() + QLatin1Char('/');
    const QString name = TSingleInstance(appDir).serverName();
    // What a copy that died leaves: a socket file nobody listens on.
    const QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name);
    QFile::remove(QString::fromLocal8Bit(path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero; addr is zero-initialised, so copying
    // only the path's bytes leaves that zero in place.
    QVERIFY(size_t(path.size()) < sizeof addr.sun_path);
    memcpy(addr.sun_path, path.constData(), path.size());
    // Bound but never listened on and then closed, so the file remains and any connect to it is
    // refused.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    QVERIFY(QFile::exists(QString::fromLocal8Bit(path)));

    TSingleInstance first(appDir);
    QVERIFY(!first.anotherInstanceTook(QString()));
    // The first copy takes the leftover socket over: it reports neither another running copy nor
    // one that does not answer.
    QVERIFY(!first.otherDoesNotAnswer());
    QSignalSpy spy(&first, &TSingleInstance::activationRequested);
    QProcess second;
    second.setProcessEnvironment(programEnv(home.path()));
    second.start(programPath(), {});
    // Even with no URL the second start sends an activation request.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 15000);
    QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
}

void TestLifecycle::handOverAndTermWhileCommandLineDialogIsOpen() {
    QTemporaryDir home;
    useSettledHome(home);
    const QString first = QStringLiteral("http://127.0.0.1:1/watch?v=first");
    const QString later = QStringLiteral("http://127.0.0.1:1/watch?v=later");
    TProgramStart start(AppDir());
    // poRun means this process goes on as the first copy; Show opens the new-download dialog with
    // the first URL and runs its own event loop.
    QCOMPARE(start.Begin(first), TProgramStart::poRun);

    // Everything below runs inside the dialog's own event loop.
    QProcess second;
    second.setProcessEnvironment(programEnv(home.path()));
    QStringList urlsSeen;
    bool secondStarted = false;
    bool termSent = false;
    QTimer poll;
    poll.setInterval(20);
    // Every 20 ms: record each new URL seen in the open dialog; once the first URL shows, start a
    // second copy carrying the later one; once the later URL has replaced it and that copy has
    // ended, raise SIGTERM in this process.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TFrmnewdown* dlg = TFrmnewdown::OpenDialog();
        if (!dlg) return;
        const QString url = dlg->edturl->text();
        if (urlsSeen.isEmpty() || urlsSeen.last() != url) urlsSeen << url;
        if (url == first && !secondStarted) {
            secondStarted = true;
            second.start(programPath(), {later});
        }
        if (url == later && second.state() == QProcess::NotRunning && !termSent) {
            termSent = true;
            ::raise(SIGTERM);
        }
    });
    poll.start();
    QTimer guard;
    guard.setSingleShot(true);
    // After 30 seconds the dialog is rejected, so a hung hand-over cannot block the test forever.
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (TFrmnewdown* dlg = TFrmnewdown::OpenDialog()) dlg->reject();
    });
    guard.start(30000);
    start.Show();  // returns when the dialog closes
    poll.stop();
    QVERIFY(guard.isActive());  // closed by the termination, not by the guard
    // The dialog showed exactly the first URL, then the handed-over one.
    QCOMPARE(urlsSeen, (QStringList{first, later}));
    QCOMPARE(second.exitCode(), 0);
    // The termination put the window into its closing path while the dialog was open.
    QVERIFY(start.Window()->Closing());
    // The window closes through its saving steps from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!IniFile(home.path() + QStringLiteral("/config.ini"))
                                  .readString(QStringLiteral("Settings"), QStringLiteral("SaveDir"))
                                  .isEmpty(),
                             10000);
    QVERIFY(!start.Window()->isVisible());
}

QTEST_MAIN(TestLifecycle)
#include "test_lifecycle.moc"
