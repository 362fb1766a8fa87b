#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "common/modal_answer.h"
#include "download_job.h"
#include "download_list.h"
#include "download_page.h"
#include "job_status_texts.h"
#include "new_download_dialog.h"

namespace {
// Answers the next New Download dialog.
void answerDialog(std::function<void(TFrmnewdown*)> act) {
    AnswerNextModal([act](QWidget* w) {
        auto* dlg = qobject_cast<TFrmnewdown*>(w);
        QVERIFY2(dlg, w ? w->metaObject()->className() : "no window");
        act(dlg);
    });
}
}  // namespace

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
    QTemporaryDir m_dir;
    TConfigInfo m_cfg;
    QWidget m_owner;
    QList<TNewDownloadInfo> m_added;
    int m_done = 0;
    void open(const QString& address);
};

void TestNewDownloadDialog::init() {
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
    answerDialog([&](TFrmnewdown* dlg) {
        QCOMPARE(dlg->windowTitle(), QStringLiteral("New Download"));
        QCOMPARE(dlg->edturl->text(), url);
        QCOMPARE(dlg->edtdir->text(), m_dir.path());
        QCOMPARE(dlg->edtName->text(), QStringLiteral("<Automatic>"));
        QCOMPARE(dlg->btnbr->toolTip(), QStringLiteral("Select floder"));
        QCOMPARE(TFrmnewdown::OpenDialog(), dlg);
        QCOMPARE(dlg->parentWidget(), &m_owner);
        dlg->edtName->setText(QStringLiteral("clip"));
        dlg->btndown->click();
    });
    open(url);
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(m_added[0].Url, url);
    QCOMPARE(m_added[0].Name, QStringLiteral("clip"));
    QCOMPARE(m_added[0].Folder, m_dir.path() + QLatin1Char('/'));
    QCOMPARE(m_done, 1);
    QVERIFY(!TFrmnewdown::OpenDialog());
    QVERIFY(m_owner.findChildren<TFrmnewdown*>().isEmpty());  // freed
}

void TestNewDownloadDialog::invalidSavePathKeepsDialogOpen() {
    QString message;
    bool stayedOpen = false;
    answerDialog([&](TFrmnewdown* dlg) {
        dlg->edtdir->setText(m_dir.filePath(QStringLiteral("missing")));
        AnswerNextModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            message = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        dlg->btndown->click();
        stayedOpen = dlg->isVisible() && TFrmnewdown::OpenDialog() == dlg;
        // A folder that exists is taken.
        dlg->edtdir->setText(m_dir.path() + QLatin1Char('/'));
        dlg->btndown->click();
    });
    open(QStringLiteral("http://127.0.0.1:1/a.flv"));
    QCOMPARE(message, QStringLiteral("Invalid save path."));
    QVERIFY(stayedOpen);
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
    answerDialog([&](TFrmnewdown* dlg) {
        dlg->edtName->setText(QStringLiteral("kept"));
        TFrmnewdown::NewDownload(
            &m_owner, m_cfg, second, [&](const TNewDownloadInfo&) { ++secondAdded; }, [&] { ++secondDone; });
        QCOMPARE(m_owner.findChildren<TFrmnewdown*>().size(), 1);
        QCOMPARE(dlg->edturl->text(), second);
        QCOMPARE(dlg->edtName->text(), QStringLiteral("kept"));
        dlg->btndown->click();
    });
    open(QStringLiteral("http://127.0.0.1:1/watch?v=first"));
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(m_added[0].Url, second);
    QCOMPARE(secondAdded, 0);
    QCOMPARE(secondDone, 0);
    QCOMPARE(m_done, 1);
}

void TestNewDownloadDialog::browseFillsSaveFolder() {
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("Chosen")));
    const QString chosen = m_dir.filePath(QStringLiteral("Chosen"));
    QString title;
    answerDialog([&](TFrmnewdown* dlg) {
        AnswerNextModal([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            QVERIFY(fd);
            title = fd->windowTitle();
            fd->setDirectory(m_dir.path());
            fd->selectFile(QStringLiteral("Chosen"));
            static_cast<QDialog*>(fd)->accept();
        });
        dlg->btnbr->click();
        QCOMPARE(dlg->edtdir->text(), chosen);
        dlg->btndown->click();
    });
    open(QStringLiteral("http://127.0.0.1:1/a.flv"));
    QCOMPARE(title, QStringLiteral("Choose save folder"));
    QCOMPARE(m_added.size(), 1);
    QCOMPARE(m_added[0].Folder, chosen + QLatin1Char('/'));
}

void TestNewDownloadDialog::requestBecomesTask_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("watchPage");
    const QString watch = QStringLiteral("http://127.0.0.1:1/watch?v=abc");
    QTest::newRow("plain name") << watch << QStringLiteral("clip") << QStringLiteral("clip.flv") << true;
    QTest::newRow("flv in capitals") << watch << QStringLiteral("clip.FLV") << QStringLiteral("clip.FLV")
                                     << true;
    QTest::newRow("other extension") << watch << QStringLiteral("clip.mp4") << QStringLiteral("clip.mp4.flv")
                                     << true;
    QTest::newRow("automatic") << watch << QStringLiteral("<Automatic>") << QString() << true;
    QTest::newRow("emptied name box") << watch << QString() << QString() << true;
    QTest::newRow("watch page in capitals") << QStringLiteral("HTTP://127.0.0.1:1/WATCH?V=ABC")
                                            << QStringLiteral("<Automatic>") << QString() << true;
    QTest::newRow("file address") << QStringLiteral("http://127.0.0.1:1/files/a.flv") << QStringLiteral("a")
                                  << QStringLiteral("a.flv") << false;
}

// The dialog's request through the Download page: the name rules and the watch-page test.
void TestNewDownloadDialog::requestBecomesTask() {
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QFETCH(bool, watchPage);
    TConfigInfo cfg = m_cfg;
    cfg.Site.BaseURL = QStringLiteral("http://127.0.0.1:1");
    TDownloadPage page(&cfg, MakeJobStatusTexts());
    answerDialog([&](TFrmnewdown* dlg) {
        dlg->edtName->setText(name);
        dlg->btndown->click();
    });
    TFrmnewdown::NewDownload(&m_owner, cfg, url,
                             [&](const TNewDownloadInfo& r) { page.AddTask(r.Url, r.Name, r.Folder); });
    QCOMPARE(page.RowCount(), 1);
    const TDownItemInfo info = page.List()->ItemInfo.last();
    QCOMPARE(info.FileName, fileName);
    QCOMPARE(info.DownURL, watchPage ? QString() : url);  // a watch page is looked up first
    QCOMPARE(info.SaveDir, m_dir.path() + QLatin1Char('/'));
    QCOMPARE(page.List()->Jobs.last()->PageURL, url);
}

QTEST_MAIN(TestNewDownloadDialog)
#include "test_new_download_dialog.moc"
