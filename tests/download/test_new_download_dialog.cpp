/*
 * Tests the New Download dialog by queuing an answer for its modal loop before opening it. Each
 * test hands answerDialog a callback that reads or edits the fields and clicks a button, then
 * calls open, which runs TFrmnewdown::NewDownload. The callbacks passed to NewDownload record each
 * handed-over request in m_added and count finish calls in m_done. All checks run after the dialog
 * has closed. The last test routes requests into a real TDownloadPage to check the task's file
 * name and address.
 */
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "common/modal_answer.h"
#include "download/download_job.h"
#include "download/download_list.h"
#include "download/ui/download_page.h"
#include "download/ui/new_download_dialog.h"
#include "shell/job_status_texts.h"

namespace {
// Answers the next New Download dialog. The answer only records what it sees and always closes the
// window, so a failing check cannot leave a modal loop running; the test compares afterwards.
void answerDialog(std::function<void(TFrmnewdown*)> act) {
    // Any widget that is not the New Download dialog is closed unanswered, so its modal loop ends
    // instead of blocking the test.
    AnswerNextModal([act](QWidget* w) {
        if (auto* dlg = qobject_cast<TFrmnewdown*>(w))
            act(dlg);
        else
            w->close();
    });
}
}  // namespace

// Each private slot is a Qt Test function, and init runs before each one, so every test starts
// with an empty m_added and m_done at zero.
class TestNewDownloadDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void fieldsAndHandOver();
    void invalidSavePathKeepsDialogOpen();
    void cancelAddsNothing();
    void secondRequestFillsOpenDialog();
    void browseFillsSaveFolder();
    void requestBecomesTask_data();
    void requestBecomesTask();

private:
    // The temporary directory is the configured save folder; it exists, which lets the dialog
    // accept it, while invalidSavePathKeepsDialogOpen uses a missing subfolder of it.
    QTemporaryDir m_dir;
    TConfigInfo m_cfg;
    // Parent of every dialog opened here; fieldsAndHandOver checks the dialog's parent and that no
    // TFrmnewdown child is left under it once closed.
    QWidget m_owner;
    // One entry for each call of the first NewDownload callback; m_done counts calls of the second
    // one.
    QList<TNewDownloadInfo> m_added;
    int m_done = 0;
    // Opens the dialog for address with m_cfg; its answer must already be queued, because the
    // checks after open expect the dialog to have been answered and closed by the time NewDownload
    // returns.
    void open(const QString& address);
};

void TestNewDownloadDialog::init() {
    // SaveDir is set without a trailing slash; the tests expect the handed-over Folder to end with
    // '/'.
    m_cfg.SaveDir = m_dir.path();
    m_added.clear();
    m_done = 0;
    m_owner.show();
}

void TestNewDownloadDialog::open(const QString& address) {
    TFrmnewdown::NewDownload(
        &m_owner, m_cfg, address, [this](const TNewDownloadInfo& r) { m_added << r; }, [this] { ++m_done; });
}

void TestNewDownloadDialog::fieldsAndHandOver() {
    const QString url = QStringLiteral("http://127.0.0.1:1/watch?v=abc");
    QStringList seen;
    bool openAndOwned = false;
    // Values are only captured here and compared after open returns, so a failing compare cannot
    // leave the dialog open.
    answerDialog([&](TFrmnewdown* dlg) {
        seen = {dlg->windowTitle(), dlg->edturl->text(), dlg->edtdir->text(), dlg->edtName->text(),
                dlg->btnbr->toolTip()};
        // OpenDialog must return exactly this dialog while it is showing, and the dialog must be
        // parented to m_owner.
        openAndOwned = TFrmnewdown::OpenDialog() == dlg && dlg->parentWidget() == &m_owner;
        dlg->edtName->setText(QStringLiteral("clip"));
        dlg->btndown->click();
    });
    open(url);
    // Expected defaults: the dialog title, the given address, the configured folder, the
    // automatic-name placeholder and the browse button's tooltip.
    QCOMPARE(seen, (QStringList{QStringLiteral("New Download"), url, m_dir.path(),
                                QStringLiteral("<Automatic>"), QStringLiteral("Select floder")}));
    QVERIFY(openAndOwned);
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(m_added[0].Url, url);
    QCOMPARE(m_added[0].Name, QStringLiteral("clip"));
    // The trailing '/' is added by the dialog, since SaveDir was given without one.
    QCOMPARE(m_added[0].Folder, m_dir.path() + QLatin1Char('/'));
    QCOMPARE(m_done, 1);
    QVERIFY(!TFrmnewdown::OpenDialog());
    // After closing, the dialog is deleted rather than hidden, so no TFrmnewdown child remains.
    QVERIFY(m_owner.findChildren<TFrmnewdown*>().isEmpty());  // freed
}

void TestNewDownloadDialog::invalidSavePathKeepsDialogOpen() {
    QString message;
    bool stayedOpen = false;
    answerDialog([&](TFrmnewdown* dlg) {
        // A subfolder of the temporary directory that does not exist.
        dlg->edtdir->setText(m_dir.filePath(QStringLiteral("missing")));
        // Queued before the click so the message box that the click raises is answered; its text
        // is recorded and it is always closed.
        AnswerNextModal([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) message = box->text();
            w->close();
        });
        dlg->btndown->click();
        // Checked while still inside the answer: the rejected click must leave this same dialog
        // showing.
        stayedOpen = dlg->isVisible() && TFrmnewdown::OpenDialog() == dlg;
        // A folder that exists is taken.
        dlg->edtdir->setText(m_dir.path() + QLatin1Char('/'));
        // The second click with an existing folder is accepted and closes the dialog, which ends
        // NewDownload's modal loop.
        dlg->btndown->click();
    });
    open(QStringLiteral("http://127.0.0.1:1/a.flv"));
    QCOMPARE(message, QStringLiteral("Invalid save path."));
    QVERIFY(stayedOpen);
    // Only the second click produced a request.
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(m_added[0].Folder, m_dir.path() + QLatin1Char('/'));
}

void TestNewDownloadDialog::cancelAddsNothing() {
    answerDialog([](TFrmnewdown* dlg) { dlg->btncancel->click(); });
    open(QStringLiteral("http://127.0.0.1:1/watch?v=abc"));
    QVERIFY(m_added.isEmpty());
    QCOMPARE(m_done, 1);  // the Download page shows in any case
    QVERIFY(!TFrmnewdown::OpenDialog());
}

void TestNewDownloadDialog::secondRequestFillsOpenDialog() {
    const QString second = QStringLiteral("http://127.0.0.1:1/watch?v=second");
    int secondAdded = 0, secondDone = 0;
    qsizetype dialogs = 0;
    QString name;
    answerDialog([&](TFrmnewdown* dlg) {
        dlg->edtName->setText(QStringLiteral("kept"));
        // Called while the first dialog is still open, with no second answer queued; the test
        // expects the open dialog to be reused, not a second one created.
        TFrmnewdown::NewDownload(
            &m_owner, m_cfg, second, [&](const TNewDownloadInfo&) { ++secondAdded; }, [&] { ++secondDone; });
        dialogs = m_owner.findChildren<TFrmnewdown*>().size();
        name = dlg->edtName->text();
        dlg->btndown->click();
    });
    open(QStringLiteral("http://127.0.0.1:1/watch?v=first"));
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(dialogs, 1);
    QCOMPARE(name, QStringLiteral("kept"));  // only the address changed
    // The request carries the second address but goes to the first call's callbacks; the second
    // call's callbacks never run.
    QCOMPARE(m_added[0].Url, second);
    QCOMPARE(secondAdded, 0);
    QCOMPARE(secondDone, 0);
    QCOMPARE(m_done, 1);
}

void TestNewDownloadDialog::browseFillsSaveFolder() {
    // The chosen folder must exist, or the dialog's save-path check would reject it on Download.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("Chosen")));
    const QString chosen = m_dir.filePath(QStringLiteral("Chosen"));
    QString title, filled;
    answerDialog([&](TFrmnewdown* dlg) {
        AnswerNextModal([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            // Only a widget-based QFileDialog has a line edit named "fileNameEdit"; anything else
            // is closed so its modal loop cannot block.
            auto* edit = fd ? fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!edit) return w->close(), void();
            title = fd->windowTitle();
            edit->setText(chosen);
            static_cast<QDialog*>(fd)->accept();
        });
        dlg->btnbr->click();
        // Read after the file dialog closed: the folder box holds the chosen path as typed,
        // without a trailing slash.
        filled = dlg->edtdir->text();
        dlg->btndown->click();
    });
    open(QStringLiteral("http://127.0.0.1:1/a.flv"));
    QCOMPARE(title, QStringLiteral("Choose save folder"));
    QCOMPARE(filled, chosen);
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(m_added[0].Folder, chosen + QLatin1Char('/'));
}

// Each row gives the address, the name typed into the dialog, the task's expected file name and
// whether the address counts as a watch page.
void TestNewDownloadDialog::requestBecomesTask_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("watchPage");
    const QString watch = QStringLiteral("http://127.0.0.1:1/watch?v=abc");
    // A name without an extension gets ".flv" appended: "clip" becomes "clip.flv".
    QTest::newRow("plain name") << watch << QStringLiteral("clip") << QStringLiteral("clip.flv") << true;
    // The ".flv" check ignores case, so "clip.FLV" is kept unchanged.
    QTest::newRow("flv in capitals") << watch << QStringLiteral("clip.FLV") << QStringLiteral("clip.FLV")
                                     << true;
    // Any other extension is kept, and ".flv" is added after it: "clip.mp4" becomes
    // "clip.mp4.flv".
    QTest::newRow("other extension") << watch << QStringLiteral("clip.mp4") << QStringLiteral("clip.mp4.flv")
                                     << true;
    // The placeholder and an empty name box both leave the file name empty.
    QTest::newRow("automatic") << watch << QStringLiteral("<Automatic>") << QString() << true;
    QTest::newRow("emptied name box") << watch << QString() << QString() << true;
    // The watch-page test ignores case in the whole address.
    QTest::newRow("watch page in capitals") << QStringLiteral("HTTP://127.0.0.1:1/WATCH?V=ABC")
                                            << QStringLiteral("<Automatic>") << QString() << true;
    // A plain file address is not a watch page, so the address goes straight into DownURL.
    QTest::newRow("file address") << QStringLiteral("http://127.0.0.1:1/files/a.flv") << QStringLiteral("a")
                                  << QStringLiteral("a.flv") << false;
}

// The dialog's request through the Download page: the name rules and the watch-page test.
void TestNewDownloadDialog::requestBecomesTask() {
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QFETCH(bool, watchPage);
    // BaseURL is set on a copy with the host of the test addresses; m_cfg itself stays unchanged
    // for the other tests.
    TConfigInfo cfg = m_cfg;
    cfg.Site.BaseURL = QStringLiteral("http://127.0.0.1:1");
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    answerDialog([&](TFrmnewdown* dlg) {
        dlg->edtName->setText(name);
        dlg->btndown->click();
    });
    // No finish callback is passed here; each handed-over request becomes a task through AddTask.
    TFrmnewdown::NewDownload(&m_owner, cfg, url,
                             [&](const TNewDownloadInfo& r) { page.AddTask(r.Url, r.Name, r.Folder); });
    QCOMPARE(page.RowCount(), 1);
    // The task just added is the list's last job.
    const TDownItemInfo info = page.List()->Jobs.last()->Info;
    QCOMPARE(info.FileName, fileName);
    QCOMPARE(info.DownURL, watchPage ? QString() : url);  // a watch page is looked up first
    QCOMPARE(info.SaveDir, m_dir.path() + QLatin1Char('/'));
    // PageURL holds the address as typed, in every row.
    QCOMPARE(page.List()->Jobs.last()->PageURL, url);
}

QTEST_MAIN(TestNewDownloadDialog)
#include "test_new_download_dialog.moc"
