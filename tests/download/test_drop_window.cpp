/*
 * Tests the small always-on-top drop window and how it connects to the new-download dialog and the
 * main window. The tests use Qt Test to simulate drops, double clicks, menu actions and answers to
 * modal dialogs. Each test builds its own TFrmDrag and waits for it to be exposed before sending
 * input. Addresses arrive as dropped MIME data, as clipboard text on a double click or
 * NewDownlad1, or as start and later-start requests to TApplication. Dialogs are answered by
 * callbacks queued with AnswerNextModal before the action that opens them.
 */
#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include "app/application.h"
#include "app/main_window.h"
#include "common/modal_answer.h"
#include "download/download_job.h"
#include "download/download_list.h"
#include "download/ui/download_page.h"
#include "download/ui/drop_window.h"
#include "download/ui/new_download_dialog.h"
#include "shell/app_flags.h"
#include "shell/language.h"

// Qt Test runs each private slot as a test in declaration order, with initTestCase first.
class TestDropWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void placedNearTopRight();
    void droppedAddressOpensDialog_data();
    void droppedAddressOpensDialog();
    void clipboardWithoutAddressReusesPrevious();
    void menuFromLanguageFileAndCommands();
    void pictureDragMovesWindow();
    void dragHintShowsOnce();
    void entriesThroughMainWindow();

private:
    // Holds the language files for the tests; none.ini is never written here, so pointing at it
    // gives built-in texts.
    QTemporaryDir m_dir;
};

void TestDropWindow::initTestCase() {
    // Built-in texts unless a test chooses a language file.
    SetLanguageFilePath(m_dir.filePath(QStringLiteral("none.ini")));
}

void TestDropWindow::placedNearTopRight() {
    // StartPosition turns a screen width into an offset from the screen's top-left: 1280 gives
    // (1120, 30) and 1366 gives (1196, 30).
    QCOMPARE(TFrmDrag::StartPosition(1280), QPoint(1120, 30));
    QCOMPARE(TFrmDrag::StartPosition(1366), QPoint(1366 - 170, 30));

    TFrmDrag drag;
    drag.show();
    QVERIFY(QTest::qWaitForWindowExposed(&drag));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Compared against the primary screen, so the check holds for any display size.
    QCOMPARE(drag.pos(), screen.topLeft() + TFrmDrag::StartPosition(screen.width()));
    QCOMPARE(drag.size(), QSize(32, 32));
    const Qt::WindowFlags f = drag.windowFlags();
    QVERIFY(f.testFlag(Qt::FramelessWindowHint) && f.testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(drag.windowType(), Qt::Tool);  // no taskbar entry
    // 190/255 is about 0.745; the tolerance allows the stored opacity to be rounded.
    QVERIFY(qAbs(drag.windowOpacity() - 190.0 / 255.0) < 0.01);
}

// Runs the drop twice: once as a URL list, and once as plain text with a trailing newline that
// must not reach the dialog.
void TestDropWindow::droppedAddressOpensDialog_data() {
    QTest::addColumn<bool>("asLink");
    QTest::newRow("text/uri-list") << true;
    QTest::newRow("text/plain") << false;
}

void TestDropWindow::droppedAddressOpensDialog() {
    QFETCH(bool, asLink);
    // A server that takes the request and never answers: the task stays at its lookup, running.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString dropped = QStringLiteral("http://127.0.0.1:%1/watch?v=dropped").arg(silent.serverPort());
    const QString copied = QStringLiteral("http://127.0.0.1:1/watch?v=copied");
    TConfigInfo cfg;
    cfg.SaveDir = m_dir.path();
    QWidget owner;
    owner.show();
    TFrmDrag drag;
    drag.show();
    QVERIFY(QTest::qWaitForWindowExposed(&drag));
    QStringList added;
    int done = 0;
    // Plays the owner's part: each asked address opens the dialog under owner. The first callback
    // collects accepted addresses and the second is counted so the test can wait for it.
    connect(&drag, &TFrmDrag::NewDownloadAsked, &owner, [&](const QString& address) {
        TFrmnewdown::NewDownload(
            &owner, cfg, address, [&](const TNewDownloadInfo& r) { added << r.Url; }, [&] { ++done; });
    });

    QString shown, afterDoubleClick;
    // Queued before the drop, because the drop opens the dialog modally and only this callback
    // answers it. Any other modal widget is closed so the test cannot hang.
    AnswerNextModal([&](QWidget* w) {
        auto* dlg = qobject_cast<TFrmnewdown*>(w);
        if (!dlg) return w->close(), void();
        shown = dlg->edturl->text();
        // The drop window stays usable while the dialog is open: a double click goes through the window
        // system (which drops input to blocked windows) and fills the open dialog.
        QGuiApplication::clipboard()->setText(copied);
        // Sent to the QWindow instead of the widget, so the click passes through the window
        // system's blocking of input to windows behind a modal dialog.
        QTest::mouseDClick(drag.windowHandle(), Qt::LeftButton, {}, QPoint(16, 16));
        (void)QTest::qWaitFor([&] { return dlg->edturl->text() == copied; },
                              3000);  // checked after the dialog
        // Read after a wait of up to 3 s that is allowed to time out; the QCOMPARE after the drop
        // reports a wrong text.
        afterDoubleClick = dlg->edturl->text();
        // Accepting passes the dialog's current address, the copied one, to the first callback.
        dlg->btndown->click();
    });

    QMimeData mime;
    if (asLink)
        mime.setUrls({QUrl(dropped)});
    else
        mime.setText(dropped + QLatin1Char('\n'));
    // The drag enter must be accepted first, because a widget gets a drop only after accepting the
    // drag enter.
    QDragEnterEvent enter(QPoint(16, 16), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(&drag, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(16, 16), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(&drag, &drop);
    QVERIFY(drop.isAccepted());
    // Spins the event loop until the dialog's second callback has run once.
    QTRY_COMPARE(done, 1);
    QCOMPARE(shown, dropped);
    QCOMPARE(afterDoubleClick, copied);
    QCOMPARE(added, QStringList{copied});
    // DropText ends up with the last address handed over, the copied one, not the dropped one.
    QCOMPARE(drag.DropText, copied);
}

void TestDropWindow::clipboardWithoutAddressReusesPrevious() {
    TFrmDrag drag;
    drag.show();
    QVERIFY(QTest::qWaitForWindowExposed(&drag));
    // Records each NewDownloadAsked argument in order, so the four requests below can be checked
    // one by one.
    QSignalSpy asked(&drag, &TFrmDrag::NewDownloadAsked);
    QClipboard* clip = QGuiApplication::clipboard();

    clip->setText(QStringLiteral("nothing to fetch"));
    // Text with no address and no earlier address: the first request carries an empty string.
    drag.NewDownlad1->trigger();
    clip->setText(QStringLiteral("http://127.0.0.1:1/watch?v=one"));
    QTest::mouseDClick(drag.dropIcon, Qt::LeftButton, {}, QPoint(10, 10));
    // Neither the bare word https nor an ftp address is taken, so the previous address is sent
    // again.
    clip->setText(QStringLiteral("https is not taken, ftp://neither"));
    drag.NewDownlad1->trigger();
    // An empty clipboard also falls back to the previous address.
    clip->clear();
    QTest::mouseDClick(drag.dropIcon, Qt::LeftButton, {}, QPoint(10, 10));

    QCOMPARE(asked.size(), 4);
    QCOMPARE(asked[0][0].toString(), QString());  // nothing yet
    for (int i = 1; i < 4; ++i)
        QCOMPARE(asked[i][0].toString(), QStringLiteral("http://127.0.0.1:1/watch?v=one"));
    // Surrounding spaces and the newline are trimmed, and the upper-case scheme is passed on
    // unchanged.
    clip->setText(QStringLiteral(" HTTPS://127.0.0.1:1/watch?v=two\n"));  // secure addresses are taken too
    drag.NewDownlad1->trigger();
    QCOMPARE(asked.size(), 5);
    QCOMPARE(asked[4][0].toString(), QStringLiteral("HTTPS://127.0.0.1:1/watch?v=two"));
}

void TestDropWindow::menuFromLanguageFileAndCommands() {
    const QString lang = m_dir.filePath(QStringLiteral("Test.ini"));
    QFile f(lang);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Keys have the form FrmDrag.<action>.caption under [Translation]; OpenHide1 is left out to
    // check the fallback.
    f.write("[Translation]\nFrmDrag.NewDownlad1.caption=Nouveau...\nFrmDrag.Exit1.caption=Quitter\n");
    f.close();
    SetLanguageFilePath(lang);
    TFrmDrag drag;
    drag.show();
    QVERIFY(QTest::qWaitForWindowExposed(&drag));
    // Reset straight after construction; the checks below show the window keeps the texts it read
    // when it was built.
    SetLanguageFilePath(m_dir.filePath(QStringLiteral("none.ini")));
    QCOMPARE(drag.NewDownlad1->text(), QStringLiteral("Nouveau..."));
    QCOMPARE(drag.OpenHide1->text(), QStringLiteral("Open/&Hide Zenbrook"));  // no key: design caption
    QCOMPARE(drag.Exit1->text(), QStringLiteral("Quitter"));
    // The tooltip has no key in the file, so the built-in text is expected.
    QCOMPARE(drag.dropIcon->toolTip(), QStringLiteral("Drag the play URL to here to download the video."));

    QSignalSpy openHide(&drag, &TFrmDrag::OpenHideAsked);
    QSignalSpy exit(&drag, &TFrmDrag::ExitAsked);
    drag.OpenHide1->trigger();
    drag.Exit1->trigger();
    QCOMPARE(openHide.size(), 1);
    QCOMPARE(exit.size(), 1);
}

void TestDropWindow::pictureDragMovesWindow() {
    TFrmDrag drag;
    drag.show();
    QVERIFY(QTest::qWaitForWindowExposed(&drag));
    const QPoint before = drag.pos();
    // Press at (5, 5) and move to (15, 12): the window should shift by the difference, (10, 7).
    QTest::mousePress(drag.dropIcon, Qt::LeftButton, {}, QPoint(5, 5));
    const QPoint to(15, 12);
    // Built by hand so the move carries a global position and reports the left button held.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(drag.dropIcon->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(drag.dropIcon, &move);
    QTest::mouseRelease(drag.dropIcon, Qt::LeftButton, {}, to);
    // Where the window system cannot move it (as here), the window follows the mouse itself.
    QCOMPARE(drag.pos(), before + QPoint(10, 7));
}

void TestDropWindow::dragHintShowsOnce() {
    TFrmDrag drag;
    drag.show();
    QVERIFY(QTest::qWaitForWindowExposed(&drag));
    // Asks for the hint after 50 ms, and QTRY_VERIFY waits for the tooltip to appear.
    drag.ShowHintLater(50);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains(QStringLiteral("Information")));
    QVERIFY(QToolTip::text().contains(QStringLiteral("Drag the play URL to here to download the video.")));
    // The timer is not running after it fires, so each window shows the hint only once.
    QVERIFY(!drag.hintTimer->isActive());  // it does not come back
}

// The ways an address reaches the dialog of a running program, and the drop window's menu there.
void TestDropWindow::entriesThroughMainWindow() {
    QTemporaryDir home, configHome;
    // Points the config and home lookups at fresh temporary folders, so the user's own settings
    // are neither read nor changed.
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    qputenv("ZENBROOK_HOME", home.path().toUtf8());
    {
        QFile f(home.filePath(QStringLiteral("config.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Save folder inside the temporary home, and a site address on the local host.
        f.write(QStringLiteral("[Settings]\nCloseAsk=1\nCloseApp=1\nCheckNew=0\nTips=0\nSaveDir=%1\n"
                               "[Site]\nBaseURL=http://127.0.0.1:1\n")
                    .arg(home.path())
                    .toUtf8());
    }
    const QString fromCommandLine = QStringLiteral("http://127.0.0.1:1/watch?v=cmdline");
    QString shown;
    bool windowShownMeanwhile = true;
    // Answers the dialog that opens while TApplication is being built, and records whether the
    // main window was already visible.
    AnswerNextModal([&](QWidget* w) {
        auto* dlg = qobject_cast<TFrmnewdown*>(w);
        if (!dlg) return w->close(), void();
        shown = dlg->edturl->text();
        windowShownMeanwhile = TAppFlags::FirstShown;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<TFrmMain*>(top) && top->isVisible()) windowShownMeanwhile = true;
        dlg->btncancel->click();
    });
    // The start address is handled during construction, so shown is already set on the next line.
    auto app = std::make_unique<TApplication>(fromCommandLine);
    TFrmMain* w = &app->Window();
    QCOMPARE(shown, fromCommandLine);
    QVERIFY(!windowShownMeanwhile);  // the dialog came before the first show
    // Cancel adds no row.
    QCOMPARE(w->DownloadRowCount(), 0);
    QCOMPARE(w->CurrentPage(), int(TFrmMain::pgDownload));
    // QPointer becomes null when the drop window is deleted, which the final check relies on.
    QPointer<TFrmDrag> drag = app->DropWindow();
    QVERIFY(drag && drag->isVisible());

    // A drop while the window is away: the window comes back and the dialog takes the address.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->hide();
    // A server that takes the request and never answers: the task stays at its lookup, running.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString dropped = QStringLiteral("http://127.0.0.1:%1/watch?v=dropped").arg(silent.serverPort());
    bool visibleDuringDialog = false;
    AnswerNextModal([&](QWidget* dlgWidget) {
        auto* dlg = qobject_cast<TFrmnewdown*>(dlgWidget);
        if (!dlg) return dlgWidget->close(), void();
        visibleDuringDialog = w->isVisible();
        shown = dlg->edturl->text();
        dlg->btndown->click();
    });
    // Called directly: the dialog runs modally inside this call, so its results can be checked
    // right after it.
    drag->TextDropped(dropped);
    QVERIFY(visibleDuringDialog);
    QCOMPARE(shown, dropped);
    QCOMPARE(w->DownloadRowCount(), 1);
    QCOMPARE(w->DownloadPage()->List()->Jobs.last()->PageURL, dropped);

    // A later start's address opens the dialog from the event loop.
    const QString handed = QStringLiteral("http://127.0.0.1:1/watch?v=handed");
    shown.clear();
    AnswerNextModal([&](QWidget* dlgWidget) {
        auto* dlg = qobject_cast<TFrmnewdown*>(dlgWidget);
        if (!dlg) return dlgWidget->close(), void();
        shown = dlg->edturl->text();
        dlg->btncancel->click();
    });
    // Unlike the start address, this one reaches the dialog later through the event loop, hence
    // QTRY_COMPARE.
    app->ActivateFromRequest(handed);
    QTRY_COMPARE(shown, handed);
    QCOMPARE(w->DownloadRowCount(), 1);

    // "Open/&Hide" toggles the window; "E&xit" ends the program and the drop window goes with it.
    drag->OpenHide1->trigger();
    // Either hidden or minimized counts as the window being away.
    QVERIFY(!w->isVisible() || w->isMinimized());
    drag->OpenHide1->trigger();
    QVERIFY(w->isVisible() && !w->isMinimized());
    QString question;
    AnswerNextModal([&](QWidget* box) {  // the task still running: exit anyway
        question = box->objectName();
        // Clicks Yes when the box has one so the exit goes ahead; otherwise closes the box.
        if (auto* m = qobject_cast<QMessageBox*>(box); m && m->button(QMessageBox::Yes))
            m->button(QMessageBox::Yes)->click();
        else
            box->close();
    });
    drag->Exit1->trigger();
    // The box's object name tells which question was asked.
    QCOMPARE(question, QStringLiteral("TaskRunQuestion"));
    QVERIFY(w->ExitRequested);
    QVERIFY(!w->isVisible());
    // Destroying the application takes the drop window with it, which nulls the QPointer.
    app.reset();
    QVERIFY(!drag);
}

// QTEST_MAIN creates the QApplication that the widgets, clipboard and tooltips need, and then runs
// the slots.
QTEST_MAIN(TestDropWindow)
#include "test_drop_window.moc"
