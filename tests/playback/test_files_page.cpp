/*
 * Tests the files page over a TFileListModel: writing and reading FileList.cfg as one section per
 * file, the sizes shown, deleting with a question, playing rows, rows for running downloads, and
 * how load time grows with the list. Each test builds its own model and a TFilesPage on it, drives
 * the page through its public calls, then checks the rows, the row images, the model's play index
 * and the list file written. A modal question is answered by a handler that must be registered
 * before the call that opens the dialog.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "base/file_utils.h"
#include "base/ini_file.h"
#include "common/modal_answer.h"
#include "playback/ui/files_page.h"

namespace {
// Creates or truncates the file and sets its length with resize, so a test gets a file of any size
// without writing data; a failure fails the running test through QVERIFY.
void makeFile(const QString& path, qint64 size = 10) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(size));  // sparse: large sizes cost nothing
}

// The handler is registered before the call that shows the dialog; it checks that the dialog is
// the removal question and clicks the given button, so DeleteSelected returns without anyone at
// the screen. Each DeleteSelected needs its own call to this first.
void answerRemoveQuestion(QMessageBox::StandardButton button) {
    AnswerNextModal([button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Would you like to remove the file?"));
        box->button(button)->click();
    });
}

// SelectRow with its default argument adds the row to the selection, so every row ends up
// selected; passing false, as deleteKeepsPlayingAndBusyFiles does, takes a row out again.
void selectAll(TFilesPage& page) {
    for (int i = 0; i < page.RowCount(); ++i) page.SelectRow(i);
}

// What the list shows in a cell.
QString cell(const TFilesPage& page, int row, int column) {
    // Reads through the view's model, so it checks the shown text: sizesInMegabytes gets column 2,
    // the size, and sees a value that differs from the one saved in the list file.
    return page.lvfiles->model()->index(row, column).data().toString();
}
}  // namespace

class TestFilesPage : public QObject {
    Q_OBJECT
private slots:
    void listFileRoundTripDropsMissingFiles();
    void sizesInMegabytes();
    void deleteKeepsPlayingAndBusyFiles();
    void noAndCancelKeepFiles();
    void playMarksRowAndSkipsMissingFile();
    void downloadingRowBecomesFileRow_data();
    void downloadingRowBecomesFileRow();
    void loadingGrowsLinearly();
};

// Three rows are saved, one of them without a file on disk; the saved list keeps all three, while
// loading it drops the row whose file is missing.
void TestFilesPage::listFileRoundTripDropsMissingFiles() {
    QTemporaryDir dir, other;
    const QString save = dir.path();
    makeFile(save + QStringLiteral("/a.flv"), 1572864);
    makeFile(other.path() + QStringLiteral("/b.mp4"), 1024);
    const QString list = dir.filePath(QStringLiteral("FileList.cfg"));
    {
        TFileListModel model;
        TFilesPage page(&model);
        page.AddFileRow(QStringLiteral("a.flv"), QStringLiteral("FLV"), QStringLiteral("1.50 MB"), save);
        page.AddFileRow(QStringLiteral("b.mp4"), QStringLiteral("mp4"), QStringLiteral("0.00 MB"),
                        other.path());
        page.AddFileRow(QStringLiteral("gone.flv"), QStringLiteral("FLV"), QStringLiteral("9.00 MB"), save);
        QVERIFY(page.SaveFileList(list));
    }
    const IniFile ini(list);
    QCOMPARE(ini.sections(),
             (QStringList{QStringLiteral("a.flv"), QStringLiteral("b.mp4"), QStringLiteral("gone.flv")}));
    QCOMPARE(ini.readString(QStringLiteral("a.flv"), QStringLiteral("Size")), QStringLiteral("1.50 MB"));

    TFileListModel model;
    TFilesPage page(&model);
    page.LoadFileList(list, save);
    QCOMPARE(page.RowCount(), 2);  // gone.flv is dropped
    QCOMPARE(page.RowAt(0).Path(), save + QStringLiteral("/a.flv"));
    QCOMPARE(page.RowAt(1).Path(), other.path() + QStringLiteral("/b.mp4"));  // kept in its own folder
    QCOMPARE(page.RowAt(1).Type, QStringLiteral("mp4"));
    QCOMPARE(page.RowAt(1).Size, QStringLiteral("0.00 MB"));
    // Saving right after the load writes only the rows that were kept, so the missing file leaves
    // the list file as well.
    QVERIFY(page.SaveFileList(list));
    QVERIFY(!IniFile(list).sectionExists(QStringLiteral("gone.flv")));

    // A section without keys lives in the save folder and is a "FLV".
    QFile f(list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Two bare sections, of which only a.flv exists on disk.
    f.write("[a.flv]\n[missing.flv]\n");
    f.close();
    // The page still holds two rows here and ends with one, so a load replaces the rows instead of
    // adding to them.
    page.LoadFileList(list, save);
    QCOMPARE(page.RowCount(), 1);
    QCOMPARE(page.RowAt(0).Type, QStringLiteral("FLV"));
    QCOMPARE(page.RowAt(0).SaveDir, save);
}

void TestFilesPage::sizesInMegabytes() {
    // Bytes are divided by 1048576 and printed with two decimals: 3221225472 / 1048576 = 3072
    // gives "3072.00 MB", 1572864 gives "1.50 MB"; the first value only fits in a 64-bit integer.
    QCOMPARE(FormatMegabytes(3221225472LL), QStringLiteral("3072.00 MB"));
    QCOMPARE(FormatMegabytes(1572864), QStringLiteral("1.50 MB"));
    QCOMPARE(FormatMegabytes(0), QStringLiteral("0.00 MB"));
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("big.flv")), 3221225472LL);
    QFile list(dir.filePath(QStringLiteral("FileList.cfg")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The list says 1 MB, but the cell shows 3072.00 MB, so the size shown comes from the file on
    // disk.
    list.write("[big.flv]\nSize=1 MB\n");
    list.close();
    TFileListModel model;
    TFilesPage page(&model);
    page.LoadFileList(list.fileName(), dir.path());
    QCOMPARE(cell(page, 0, 2), QStringLiteral("3072.00 MB"));
}

void TestFilesPage::deleteKeepsPlayingAndBusyFiles() {
    QTemporaryDir dir;
    const QStringList names = {QStringLiteral("1.flv"), QStringLiteral("2.flv"), QStringLiteral("3.flv"),
                               QStringLiteral("4.flv")};
    TFileListModel model;
    TFilesPage page(&model);
    for (const QString& n : names) {
        makeFile(dir.filePath(n));
        page.AddFileRow(n, QStringLiteral("FLV"), QStringLiteral("0.00 MB"), dir.path());
    }
    // 2.flv counts as the file open in the player.
    model.SetPlayerFile(dir.filePath(QStringLiteral("2.flv")));
    // Another program writes to 3.flv.
    QProcess holder;
    // bash opens 3.flv for appending on descriptor 3 and prints "ready" only after that, so
    // waiting for output guarantees the file is held before the deletion starts.
    holder.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$0\"; echo ready; sleep 30"),
                  dir.filePath(QStringLiteral("3.flv"))});
    QVERIFY(holder.waitForReadyRead(5000));
    selectAll(page);
    page.SelectRow(3, false);  // 4.flv stays listed
    answerRemoveQuestion(QMessageBox::Yes);
    page.DeleteSelected();
    // The holder is stopped only after DeleteSelected, so the file stays held for the whole
    // deletion.
    holder.kill();
    holder.waitForFinished();
    // Rows 1 to 3 all leave the list, even though two of their files stay on disk.
    QCOMPARE(page.RowCount(), 1);
    QCOMPARE(page.RowAt(0).FileName, QStringLiteral("4.flv"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("1.flv"))));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("2.flv"))));  // open in the player
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("3.flv"))));  // held by another program
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("4.flv"))));
}

void TestFilesPage::noAndCancelKeepFiles() {
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("a.flv")));
    TFileListModel model;
    TFilesPage page(&model);
    page.AddFileRow(QStringLiteral("a.flv"), QStringLiteral("FLV"), QStringLiteral("0.00 MB"), dir.path());
    selectAll(page);
    // Cancel leaves both the row and the file.
    answerRemoveQuestion(QMessageBox::Cancel);
    page.DeleteSelected();
    QCOMPARE(page.RowCount(), 1);
    // No removes the row but keeps the file.
    answerRemoveQuestion(QMessageBox::No);
    page.DeleteSelected();
    QCOMPARE(page.RowCount(), 0);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("a.flv"))));
}

void TestFilesPage::playMarksRowAndSkipsMissingFile() {
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("here.flv")));
    TFileListModel model;
    TFilesPage page(&model);
    page.AddFileRow(QStringLiteral("here.flv"), QStringLiteral("FLV"), QStringLiteral("0.00 MB"), dir.path());
    page.AddFileRow(QStringLiteral("gone.flv"), QStringLiteral("FLV"), QStringLiteral("0.00 MB"), dir.path());
    QStringList played;
    connect(&page, &TFilesPage::PlayFileAsked, this, [&](const QString& p) { played << p; });
    page.SelectRow(0);
    // Playing emits the full path of the file and marks the row as playing.
    page.PlaySelected();
    QCOMPARE(played, QStringList{dir.filePath(QStringLiteral("here.flv"))});
    QCOMPARE(page.RowImage(0), int(TFilesPage::imgPlaying));
    page.lvfiles->clearSelection();
    page.SelectRow(1);
    // For a missing file no request is sent, yet the row still becomes the current play row and
    // takes the playing mark from row 0.
    page.PlaySelected();
    QCOMPARE(played.size(), 1);  // the missing file plays nothing
    QCOMPARE(page.RowImage(0), int(TFilesPage::imgNormal));
    QCOMPARE(page.RowImage(1), int(TFilesPage::imgPlaying));
    QCOMPARE(model.CurrentPlayIndex(), 1);
}

void TestFilesPage::downloadingRowBecomesFileRow_data() {
    QTest::addColumn<QString>("end");        // how the download ends
    QTest::addColumn<QStringList>("names");  // the rows afterwards
    QTest::addColumn<QStringList>("saved");  // the sections of FileList.cfg, saved while it runs and after
    // "renamed" stands for a download that finished under a different name; its downloading row
    // goes and a new row is added after old.flv.
    QTest::newRow("completed") << "completed" << QStringList{"old.flv", "clip.flv"}
                               << QStringList{"old.flv", "clip.flv"};
    QTest::newRow("failed") << "failed" << QStringList{"old.flv"} << QStringList{"old.flv"};
    QTest::newRow("completed under another name")
        << "renamed" << QStringList{"old.flv", "(1)clip.flv"} << QStringList{"old.flv", "(1)clip.flv"};
}

void TestFilesPage::downloadingRowBecomesFileRow() {
    // A download is listed the moment it starts, marked, never saved as a file that is there, played
    // through its task; when it ends it becomes an ordinary row or goes.
    QFETCH(QString, end);
    QFETCH(QStringList, names);
    QFETCH(QStringList, saved);
    QTemporaryDir dir;
    // With the trailing slash, save plus a name is the expected full path, with one slash between.
    const QString save = dir.path() + QStringLiteral("/");
    makeFile(save + QStringLiteral("old.flv"));
    TFileListModel model;
    TFilesPage page(&model);
    QStringList played, playedGrowing;
    connect(&page, &TFilesPage::PlayFileAsked, this, [&](const QString& path) { played << path; });
    connect(&page, &TFilesPage::PlayDownloadingAsked, this,
            [&](const QString& path) { playedGrowing << path; });
    page.AddFileRow(QStringLiteral("old.flv"), QStringLiteral("FLV"), QStringLiteral("0.00 MB"), save);
    page.AddDownloadingRow(QStringLiteral("clip.flv"), save);
    page.AddDownloadingRow(QStringLiteral("clip.flv"), save);  // resumed after a pause: one row
    QCOMPARE(page.RowCount(), 2);
    QCOMPARE(page.RowImage(1), int(TFilesPage::imgDownloading));
    QCOMPARE(page.lvfiles->model()->index(1, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Downloading"));
    const QString list = dir.filePath(QStringLiteral("FileList.cfg"));
    // The downloading row is left out of the saved list.
    QVERIFY(page.SaveFileList(list));
    QCOMPARE(IniFile(list).sections(), QStringList{"old.flv"});

    page.SelectRow(1);
    // A downloading row is played through PlayDownloadingAsked, not PlayFileAsked, and keeps its
    // downloading image.
    page.PlaySelected();
    QCOMPARE(playedGrowing, QStringList{save + "clip.flv"});
    QVERIFY(played.isEmpty());
    QCOMPARE(page.RowImage(1), int(TFilesPage::imgDownloading));
    model.SetCurrentPlayIndex(1);  // the play list passing over it
    QCOMPARE(page.RowImage(1), int(TFilesPage::imgPlaying));
    model.SetCurrentPlayIndex(0);  // and moving on keeps the mark
    QCOMPARE(page.RowImage(1), int(TFilesPage::imgDownloading));
    // With no current row left, the check below expects every row to show the normal image.
    model.SetCurrentPlayIndex(-1);

    if (end == QLatin1String("completed")) {
        makeFile(save + QStringLiteral("clip.flv"), 1572864);
        // Adding the finished file under the same name updates the downloading row in place, so
        // the row count does not change.
        page.AddFileRow(QStringLiteral("clip.flv"), QStringLiteral("FLV"), QStringLiteral("1.50 MB"), save);
    } else if (end == QLatin1String("renamed")) {
        makeFile(save + QStringLiteral("(1)clip.flv"), 1572864);
        page.AddFileRow(QStringLiteral("(1)clip.flv"), QStringLiteral("FLV"), QStringLiteral("1.50 MB"),
                        save);
    }
    page.DropDownloadingRow(QStringLiteral("clip.flv"), save);  // the task has left the Download page
    QStringList rows;
    for (const TFileRow& r : page.Rows()) rows << r.FileName;
    QCOMPARE(rows, names);
    for (int i = 0; i < page.RowCount(); ++i) QCOMPARE(page.RowImage(i), int(TFilesPage::imgNormal));
    QVERIFY(page.SaveFileList(list));
    QCOMPARE(IniFile(list).sections(), saved);
    // Only the completed and renamed endings leave a second row, which from now on plays as an
    // ordinary file.
    if (page.RowCount() > 1) {
        QCOMPARE(page.RowAt(1).Size, QStringLiteral("1.50 MB"));
        // Clears the earlier selection so that only row 1 is played.
        page.lvfiles->clearSelection();
        page.SelectRow(1);
        page.PlaySelected();
        QCOMPARE(played, QStringList{save + names[1]});
    }
}

// A list file of years (tens of thousands of files) loads in time proportional to its rows: the page
// shown with 4N rows takes at most ~6 times as long as with N (linear is 4 times).
void TestFilesPage::loadingGrowsLinearly() {
    QTemporaryDir dir;
    const QString save = dir.filePath(QStringLiteral("Videos"));
    QVERIFY(QDir().mkpath(save));
    const int n = 2500;
    auto listOf = [&](int rows) {
        const QString list = dir.filePath(QStringLiteral("FileList%1.cfg").arg(rows));
        QFile f(list);
        if (!f.open(QIODevice::WriteOnly)) return QString();
        for (int i = 0; i < rows; ++i) {
            const QString name = QStringLiteral("Clip %1.flv").arg(i, 5, 10, QLatin1Char('0'));
            // The first n files are made by the small list, which is built before the large one,
            // so every row of both lists has its file and no row is dropped on load.
            if (i >= n || rows == n) QFile(save + QLatin1Char('/') + name).open(QIODevice::WriteOnly);
            f.write(QStringLiteral("[%1]\nType=FLV\nSize=0.00 MB\nSaveDir=%2\n\n").arg(name, save).toUtf8());
        }
        return list;
    };
    const QString small = listOf(n), large = listOf(4 * n);
    QVERIFY(!small.isEmpty() && !large.isEmpty());
    // Keeps the best of three runs to reduce noise; a run that loads the wrong number of rows
    // returns -1, which fails the check below.
    auto loadTime = [&](const QString& list, int rows) {
        qint64 best = -1;
        for (int run = 0; run < 3; ++run) {
            TFileListModel model;
            TFilesPage page(&model);
            page.resize(600, 400);
            // The page is shown, and the events processed inside the timed span, so layout and
            // painting of the rows are part of the measured time.
            page.show();
            QElapsedTimer t;
            t.start();
            page.LoadFileList(list, save);
            QCoreApplication::processEvents();
            const qint64 ns = t.nsecsElapsed();
            if (page.RowCount() != rows) return qint64(-1);
            best = best < 0 ? ns : std::min(best, ns);
        }
        return best;
    };
    const qint64 t1 = loadTime(small, n), t4 = loadTime(large, 4 * n);
    QVERIFY(t1 > 0 && t4 > 0);
    qInfo("loading %d rows: %.1f ms, %d rows: %.1f ms", n, t1 / 1e6, 4 * n, t4 / 1e6);
    // Linear growth would give 4 times the small list's time; 6 leaves room for noise.
    QVERIFY2(t4 <= 6 * t1, qPrintable(QStringLiteral("%1 ms against %2 ms").arg(t4 / 1e6).arg(t1 / 1e6)));
}

QTEST_MAIN(TestFilesPage)
#include "test_files_page.moc"
