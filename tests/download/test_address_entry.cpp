// The New Download dialog takes the address of any web page or file, and nothing that is not an http or
// https address: such text is refused with the "InvalidURL" message and the dialog stays open to correct it.

#include <QAction>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "common/modal_answer.h"
#include "download/download_job.h"
#include "download/download_list.h"
#include "download/ui/drop_window.h"
#include "download/ui/new_download_dialog.h"
#include "shell/job_status_texts.h"

class TestAddressEntry : public QObject {
    Q_OBJECT
private slots:
    void dialogRefusesOtherSchemes_data();
    void dialogRefusesOtherSchemes();
    void listRefusesOtherSchemes();
    void dropWindowTakesTheAddressInText_data();
    void dropWindowTakesTheAddressInText();
};

void TestAddressEntry::dialogRefusesOtherSchemes_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("local file") << "file:///etc/passwd";
    QTest::newRow("ftp") << "ftp://127.0.0.1/a.flv";
    QTest::newRow("script") << "javascript:alert(1)";
    QTest::newRow("address with a blank") << "http://127.0.0.1:1/a b";
    QTest::newRow("no address") << "clip of the day";
}

void TestAddressEntry::dialogRefusesOtherSchemes() {
    QFETCH(QString, address);
    QTemporaryDir dir;
    TConfigInfo cfg;
    cfg.SaveDir = dir.path();
    QWidget owner;
    owner.show();
    const QString page = QStringLiteral("http://127.0.0.1:1/any/og/zbv00000001");
    QStringList shown;
    bool stayedOpen = false;
    AnswerNextModal([&](QWidget* w) {
        auto* dlg = qobject_cast<TFrmnewdown*>(w);
        QVERIFY(dlg);
        AnswerNextModal([&](QWidget* box) {
            shown << box->objectName() + ": " + static_cast<QMessageBox*>(box)->text();
            box->close();
        });
        dlg->btndown->click();
        stayedOpen = dlg->isVisible();
        // Corrected to a page address, it is taken.
        dlg->edturl->setText(page);
        dlg->btndown->click();
    });
    QList<TNewDownloadInfo> added;
    TFrmnewdown::NewDownload(&owner, cfg, address, [&](const TNewDownloadInfo& r) { added << r; });
    QCOMPARE(shown, QStringList{"InvalidURL: Invalid play URL!"});
    QVERIFY(stayedOpen);
    QCOMPARE(added.size(), 1);
    QCOMPARE(added[0].Url, page);
}

// The list behind the dialog refuses the same addresses, whoever hands them over; a page address is
// looked up first, a media file's address is downloaded as it is.
void TestAddressEntry::listRefusesOtherSchemes() {
    QTemporaryDir dir;
    TConfigInfo cfg;
    cfg.SaveDir = dir.path();
    cfg.MaxTask = 0;  // every task waits: nothing is fetched here
    TDownloadList list(&cfg, MakeJobStatusTexts());
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/a.flv", "javascript:alert(1)", ""})
        QVERIFY2(!list.AddTaskFromDialog(QString::fromLatin1(address), QString(), dir.path()), address);
    QVERIFY(list.Jobs.isEmpty());
    QVERIFY(list.AddTaskFromDialog("http://127.0.0.1:1/any/og/zbv00000001", QString(), dir.path()));
    QVERIFY(list.AddTaskFromDialog("https://127.0.0.1:1/media/clip.MP4?sig=1", QString(), dir.path()));
    QCOMPARE(list.Jobs[0]->Info.DownURL, QString());
    QCOMPARE(list.Jobs[1]->Info.DownURL, QStringLiteral("https://127.0.0.1:1/media/clip.MP4?sig=1"));
}

void TestAddressEntry::dropWindowTakesTheAddressInText_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("asked");  // the address the dialog is asked for; empty: the previous one
    QTest::newRow("address alone") << " https://127.0.0.1:1/any/og/a\n"
                                   << "https://127.0.0.1:1/any/og/a";
    QTest::newRow("address in a sentence") << "Watch this: http://127.0.0.1:1/any/video/b (really)."
                                           << "http://127.0.0.1:1/any/video/b";
    QTest::newRow("quoted in markup") << "<a href=\"http://127.0.0.1:1/v2/watch/c\">c</a>"
                                      << "http://127.0.0.1:1/v2/watch/c";
    QTest::newRow("no web address") << "see file:///etc/passwd"
                                    << "";
}

// The clipboard's web address is taken out of the text around it; text without one leaves the previous
// address.
void TestAddressEntry::dropWindowTakesTheAddressInText() {
    QFETCH(QString, clipboard);
    QFETCH(QString, asked);
    TFrmDrag drag;
    QSignalSpy spy(&drag, &TFrmDrag::NewDownloadAsked);
    drag.DropText = QStringLiteral("http://127.0.0.1:1/previous");
    QGuiApplication::clipboard()->setText(clipboard);
    drag.NewDownlad1->trigger();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toString(), asked.isEmpty() ? QStringLiteral("http://127.0.0.1:1/previous") : asked);
}

QTEST_MAIN(TestAddressEntry)
#include "test_address_entry.moc"
