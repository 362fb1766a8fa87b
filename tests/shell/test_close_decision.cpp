#include <QAbstractButton>
#include <QButtonGroup>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include "app/application.h"
#include "app/main_window.h"
#include "base/ini_file.h"
#include "common/modal_answer.h"
#include "shell/app_flags.h"
#include "shell/ui/close_question_dialog.h"
#include "shell/ui/settings_page.h"

namespace {
// Picks an item of the close question and presses OK.
void answerCloseQuestion(int item, QString* caption = nullptr) {
    AnswerNextModal([item, caption](QWidget* w) {
        auto* ask = qobject_cast<TFrmAsk*>(w);
        QVERIFY(ask);
        if (caption) *caption = ask->windowTitle();
        ask->rgcloseItems->button(item)->click();
        ask->btnok->click();
    });
}

void answerMessageBox(QMessageBox::StandardButton button, QString* text = nullptr) {
    AnswerNextModal([button, text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        if (text) *text = box->text();
        box->button(button)->click();
    });
}
}  // namespace

class TestCloseDecision : public QObject {
    Q_OBJECT
private slots:
    void init();
    // First: the other tests leave modal answers waiting that would take this one's box.
    void helpWithoutBrowserSaysWhere();
    void firstCloseAsksThenTrayFollowsTheAnswer();
    void exitProgramAnswerExitsAndIsKept();
    void exitWithDownloadsAsksTaskRun();
    void firstRunPromptUntilQuestionAsked();

private:
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestCloseDecision::init() {
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("ZENBROOK_HOME", m_home->path().toUtf8());
    TAppFlags::CloseQuestion = false;
    TAppFlags::FirstShown = true;  // no first-run prompt unless a test asks for one
}

void TestCloseDecision::firstCloseAsksThenTrayFollowsTheAnswer() {
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QVERIFY(!TAppFlags::CloseQuestion);
    QString caption;
    answerCloseQuestion(0, &caption);
    QVERIFY(!w.close());
    QCOMPARE(caption, QStringLiteral("How to do?"));
    QVERIFY(TAppFlags::CloseQuestion);
    // Minimised to the tray (or, without a tray on this desktop, to the taskbar).
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QVERIFY(!w.isVisible());
    else
        QVERIFY(w.isMinimized());
    QCOMPARE(w.SettingsPage()->rgcloseItems->checkedId(), 0);

    // The next close goes the same way without a question.
    w.ShowFromTray();
    QVERIFY(!w.close());
    QVERIFY(!QApplication::activeModalWidget());
}

void TestCloseDecision::exitProgramAnswerExitsAndIsKept() {
    {
        TApplication app;
        TFrmMain& w = app.Window();
        w.show();
        answerCloseQuestion(1);
        QVERIFY(w.close());
        QCOMPARE(w.SettingsPage()->rgcloseItems->checkedId(), 1);
    }
    const IniFile ini(m_home->path() + QStringLiteral("/config.ini"));
    QCOMPARE(ini.readString(QStringLiteral("Settings"), QStringLiteral("CloseApp")), QStringLiteral("1"));
    QCOMPARE(ini.readString(QStringLiteral("Settings"), QStringLiteral("CloseAsk")), QStringLiteral("1"));

    // The next start: the close button exits without a question.
    TApplication againApp;
    TFrmMain& again = againApp.Window();
    again.show();
    QVERIFY(again.close());
}

void TestCloseDecision::exitWithDownloadsAsksTaskRun() {
    TApplication app;
    TFrmMain& w = app.Window();
    w.DownloadRowCount = [] { return 3; };
    int stops = 0;
    w.BeforeClose = [&stops] { ++stops; };
    w.show();
    QString text;
    answerMessageBox(QMessageBox::No, &text);
    w.Exit1Click();
    QCOMPARE(text, QStringLiteral("3 downloads are running, are you sure to exit now?"));
    QVERIFY(w.isVisible());
    QCOMPARE(stops, 0);
    QVERIFY(w.ExitRequested);
    QVERIFY(!TAppFlags::CloseQuestion);  // "Exit" never asks the close question

    // The flag stays: the window's close button now goes straight to the same question.
    answerMessageBox(QMessageBox::Yes);
    QVERIFY(w.close());
    QCOMPARE(stops, 1);
}

void TestCloseDecision::firstRunPromptUntilQuestionAsked() {
    QString text;
    {
        TAppFlags::FirstShown = false;
        answerMessageBox(QMessageBox::No, &text);
        TApplication app;
        TFrmMain& w = app.Window();
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 5000);
        QCOMPARE(text, QStringLiteral("Look like this is the first time you running the software.\n"
                                      "We have prepared a video tutorial for you,\n"
                                      "would you like to watch the video tutorial?"));
        // Hiding and showing again does not bring it back.
        text.clear();
        w.hide();
        w.show();
        QTest::qWait(800);
        QVERIFY(text.isEmpty());
        answerCloseQuestion(1);
        QVERIFY(w.close());
    }
    TAppFlags::FirstShown = false;  // a new start of the program
    answerMessageBox(QMessageBox::No, &text);
    TApplication app;
    TFrmMain& w = app.Window();
    w.show();
    QTest::qWait(1000);
    QVERIFY(text.isEmpty());
    if (QWidget* left = QApplication::activeModalWidget()) left->close();
}

void TestCloseDecision::helpWithoutBrowserSaysWhere() {
    // No program can open the manual (nothing on the path): the user is told where it is.
    TApplication app;
    TFrmMain& w = app.Window();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    QString text;
    AnswerNextModal([&](QWidget* m) {
        text = static_cast<QMessageBox*>(m)->text();
        static_cast<QMessageBox*>(m)->accept();
    });
    auto* help = w.findChild<QPushButton*>(QStringLiteral("btnhelp"));
    QVERIFY(help);
    help->click();
    qputenv("PATH", path);
    QVERIFY2(text.contains("Help.html"), qPrintable(text));
}

QTEST_MAIN(TestCloseDecision)
#include "test_close_decision.moc"
