// The Download page with real widgets (offscreen): the limit on running tasks, the refill, the commands,
// the Task Info dialog and task.cfg across a restart.

#include <QtTest>

#include <functional>

#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTreeView>

#include "base/ini_file.h"
#include "common/file_size_limit.h"
#include "download/download_job.h"
#include "download/download_list.h"
#include "download/ui/down_sort_model.h"
#include "download/ui/download_page.h"
#include "download/ui/frm_info.h"
#include "download_fixture.h"
#include "modal_answer.h"
#include "shell/job_status_texts.h"

namespace {
constexpr qint64 kSize = 1 << 20;

QJsonObject entry(const QString& id, const QString& title, const QJsonObject& faults = {},
                  const QJsonObject& watch = {}) {
    QJsonObject o{{"id", id}, {"title", title}, {"synthetic", double(kSize)}, {"filename", "video.flv"}};
    if (!faults.isEmpty()) o["faults"] = faults;
    if (!watch.isEmpty()) o["watch"] = watch;
    return o;
}

// A file long enough to be played while it arrives.
constexpr qint64 kStreamSize = 3 << 20;
QJsonObject streamEntry(const QString& id, const QString& title, const QJsonObject& faults) {
    QJsonObject o = entry(id, title, faults);
    o["synthetic"] = double(kStreamSize);
    return o;
}

QList<int> states(const TDownloadList* list) {
    QList<int> out;
    for (const TJob* j : list->Jobs) out << int(j->State());
    return out;
}
}  // namespace

class TestDownloadPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void columnTexts_data();
    void columnTexts();
    void maxTaskAndRefill();
    void refillHonoursMaxTask();
    void failedTasksComeBackFailed();
    void restoreAndLookupScale();
    void addFindAndDeleteScale();
    void sortsByClickedColumn();
    void startAllStopsAtFirstOtherState();
    void taskFileAcrossRestart();
    void failedSaveKeepsTaskFile();
    void restoredNamesStayInSaveFolder();
    void commandsAndDialogs();
    void failedRowSaysWhy();
    void threeResultsWithOneTitle();
    void playRunningTaskFromMenu();
    void playWhileDownloadingSetting_data();
    void playWhileDownloadingSetting();
    void filesRowFollowsTask_data();
    void filesRowFollowsTask();

private:
    TConfigInfo config(const QString& dir, int maxTask) {
        TConfigInfo c;
        c.SaveDir = dir;
        c.MaxTask = maxTask;
        c.AutoName = true;
        c.Site.BaseURL = m_site.Base();
        return c;
    }
    QString scaleProblem(const char* what, const QString& dir, int n,
                         const std::function<bool(TDownloadList&, TDownloadPage&, int)>& work);
    QString freshDir(const QString& name) {
        const QString d = m_dir.filePath(name);
        QDir().mkpath(d);
        return d + '/';
    }
    TTestSite m_site;
    QTemporaryDir m_dir;
};

void TestDownloadPage::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QJsonArray videos{
        entry("zbpg0000001", "Fast One"),
        entry("zbpg0000002", "Slow Two", {{"rate", 200000}}),
        entry("zbpg0000003", "Slow Three", {{"rate", 200000}}),
        entry("zbpg0000004", "Gone", {}, {{"status", 404}}),
        entry("zbpg0000005", "Broken File", {{"status", 500}}),
        entry("zbpg0000006", "Same Title"),
        entry("zbpg0000007", "Same Title"),
        entry("zbpg0000008", "Same Title"),
        streamEntry("zbpg0000009", "Stream Nine", {{"rate", 150000}}),
        streamEntry("zbpg0000010", "Too Big", {{"length", 1e15}}),
    };
    QVERIFY2(m_site.Start({"--catalog", m_site.WriteCatalog(QJsonObject{{"videos", videos}})}),
             qPrintable(m_site.Error()));
}

void TestDownloadPage::columnTexts_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("point");
    QTest::newRow("C") << "C"
                       << ".";
    QTest::newRow("en_US") << "en_US"
                           << ".";
    QTest::newRow("de_DE") << "de_DE"
                           << ",";
}

void TestDownloadPage::columnTexts() {
    QFETCH(QString, locale);
    QFETCH(QString, point);
    // The user's decimal separator, and never a group separator: the formats have none.
    QLocale::setDefault(QLocale(locale));
    const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    const auto dec = [&](const char* text) { return QString(text).replace('.', point); };
    QCOMPARE(TDownloadList::SizeText(1572864), dec("1.50 MB"));
    QCOMPARE(TDownloadList::SizeText(3LL << 30), dec("3072.00 MB"));
    QCOMPARE(TDownloadList::PercentText(12.345), dec("12.35%"));
    QCOMPARE(TDownloadList::SpeedText(512.0), dec("512.00 KB/Sec"));
    QCOMPARE(TDownloadList::SpeedText(534759.36), dec("534759.36 KB/Sec"));
    QCOMPARE(TDownloadList::ElapsedText((25 * 3600 + 62) / 86400.0), QString("01:01:02"));
}

void TestDownloadPage::maxTaskAndRefill() {
    const QString dir = freshDir("max");
    const TConfigInfo cfg = config(dir, 2);
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    QList<QStringList> completed;
    connect(&page, &TDownloadPage::TaskCompleted, this,
            [&](const QString& path, const QString& title, qint64 size, const QString& saveDir) {
                completed << QStringList{path, title, QString::number(size), saveDir};
            });
    QVERIFY(page.AddTaskFromSearch("Slow Two", m_site.Url("/watch?v=zbpg0000002")));
    QVERIFY(page.AddTaskFromSearch("Fast One", m_site.Url("/watch?v=zbpg0000001")));
    QVERIFY(page.AddTaskFromSearch("Slow Three", m_site.Url("/watch?v=zbpg0000003")));
    QCOMPARE(page.RowCount(), 3);
    QCOMPARE(states(page.List()), (QList<int>{0, 0, 4}));
    const TDownRow* third = page.List()->Rows()[2].get();
    QCOMPARE(third->StateIcon, 4);
    QCOMPARE(page.CellText(2, 0), QString("Unknow"));
    // The fast one completes: its row leaves, and the waiting task starts.
    // Waits for the event, not for a moment: on a loaded machine more may have completed by the check.
    QTRY_VERIFY_WITH_TIMEOUT(completed.size() >= 1, 15000);
    QVERIFY(completed.contains(QStringList{dir + "Fast One.flv", "Fast One", QString::number(kSize), dir}));
    QVERIFY(page.List()->Jobs[2]->State() != TTaskState::Waiting);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 3, 20000);
    QCOMPARE(page.RowCount(), 0);
    QCOMPARE(states(page.List()), (QList<int>{7, 7, 7}));
    for (const char* n : {"Fast One.flv", "Slow Two.flv", "Slow Three.flv"})
        QCOMPARE(FileSha256(dir + n), SyntheticSha256(kSize));
    QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 3);
}

void TestDownloadPage::refillHonoursMaxTask() {
    // With MaxTask 2 and ten tasks, a completion starts one waiting task, not as many as fit under 5.
    const QString dir = freshDir("limit2");
    const TConfigInfo cfg = config(dir, 2);
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    int completed = 0;
    connect(&tasks, &TDownloadList::TaskCompleted, this, [&] { ++completed; });
    QVERIFY(page.AddTask(m_site.Url("/bytes/2000?key=limit-fast"), "fast", dir));
    for (int i = 0; i < 9; ++i)
        QVERIFY(page.AddTask(m_site.Url(QString("/bytes/2000000?rate=50000&key=limit-%1").arg(i)),
                             QString("slow%1").arg(i), dir));
    const auto count = [&](TTaskState state) {
        int n = 0;
        for (const TJob* j : tasks.Jobs) n += j->State() == state;
        return n;
    };
    const auto running = [&] { return count(TTaskState::LookingUp) + count(TTaskState::Downloading); };
    QCOMPARE(running(), 2);
    QCOMPARE(count(TTaskState::Waiting), 8);
    QTRY_COMPARE_WITH_TIMEOUT(completed, 1, 15000);
    QCOMPARE(running(), 2);
    QCOMPARE(count(TTaskState::Waiting), 7);
    QCOMPARE(page.RunningTaskCount(), 9);
    // Start All and Start go through the same limit: paused tasks started again wait for a slot.
    TJob* first = tasks.Jobs[1];
    TJob* second = tasks.Jobs[2];
    QTRY_VERIFY_WITH_TIMEOUT(
        first->State() == TTaskState::Downloading && second->State() == TTaskState::Downloading, 10000);
    tasks.StopTask(tasks.RowOf(first));
    tasks.StopTask(tasks.RowOf(second));
    QCOMPARE(running(), 0);
    tasks.DeleteTask(tasks.RowOf(tasks.Jobs.last()));  // the refill takes two waiting tasks
    QCOMPARE(running(), 2);
    tasks.StartAll(page.RowsInOrder());
    QCOMPARE(running(), 2);
    QCOMPARE(first->State(), TTaskState::Waiting);
    QCOMPARE(second->State(), TTaskState::Waiting);
    tasks.StartTask(tasks.RowOf(first));  // not paused or failed any more: nothing to do
    QCOMPARE(running(), 2);
    page.List()->DeleteAll(page.RowsInOrder());
    QTRY_COMPARE_WITH_TIMEOUT(page.RowCount(), 0, 10000);
}

void TestDownloadPage::failedTasksComeBackFailed() {
    // A failed task stays in task.cfg with its reason; the next start shows it failed, without asking the
    // server, and it can be started again. An older file without the failure keys still loads.
    const QString dir = freshDir("keepfailed");
    const QString taskFile = dir + "task.cfg";
    const QString gone = m_site.Url("/status/404?key=keepfailed");
    QString reason;
    {
        IniFile older;  // as an older build wrote it
        older.writeString("gone.flv", "SaveDir", dir);
        older.writeString("gone.flv", "Title", "Gone for good");
        older.writeString("gone.flv", "Download", gone);
        older.writeString("gone.flv", "Size", "1.00 MB");
        QVERIFY(older.saveAs(taskFile));
        const TConfigInfo cfg = config(dir, 5);
        TDownloadList tasks(&cfg, MakeJobStatusTexts());
        TDownloadPage page(&tasks, &cfg);
        page.RestoreTasks(taskFile);
        QCOMPARE(page.RowCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tasks.Jobs[0]->State(), TTaskState::Failed, 10000);
        QCOMPARE(tasks.Jobs[0]->Failure().Code, TFailureCode::HttpStatus);
        reason = tasks.Jobs[0]->Failure().Text;
        QVERIFY2(reason.contains("404"), qPrintable(reason));
        // The exit question counts what runs or waits, not what has failed.
        QCOMPARE(page.RunningTaskCount(), 0);
        page.StopAllTasks();
        page.SaveTasks(taskFile);
        page.FreeTasks();
    }
    const int before = m_site.RequestCount();
    const TConfigInfo cfg = config(dir, 1);  // a slot is free, yet the failed task does not take it
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    page.RestoreTasks(taskFile);
    TJob* job = tasks.Jobs.value(0);
    QVERIFY(job && tasks.Jobs.size() == 1 && page.RowCount() == 1);
    QCOMPARE(job->State(), TTaskState::Failed);
    QCOMPARE(job->Failure().Code, TFailureCode::HttpStatus);
    QCOMPARE(job->Failure().Text, reason);
    QCOMPARE(page.CellText(0, TDownRow::colFile), QString("gone.flv"));
    QCOMPARE(page.CellText(0, TDownRow::colTitle), QString("Gone for good"));
    QCOMPARE(page.CellText(0, TDownRow::colSpeed), reason);
    QCOMPARE(tasks.RowOf(job)->StateIcon, 3);
    QCOMPARE(page.RunningTaskCount(), 0);
    QTest::qWait(300);
    QCOMPARE(m_site.RequestCount(), before);  // not started by itself
    page.SelectRow(0);
    page.actStart->trigger();
    QVERIFY(job->State() != TTaskState::Failed);
    QTRY_COMPARE_WITH_TIMEOUT(job->State(), TTaskState::Failed, 10000);
    QVERIFY(m_site.RequestCount() > before);
}

// Times work on a list shown by a page, for n and 4n tasks (after a warm-up at n / 5), where every task
// waits (nothing is fetched). Linear work costs about four times as much at 4n; the result fails when it
// costs more than six times (and 100 ms). work answers whether its result was right.
QString TestDownloadPage::scaleProblem(const char* what, const QString& dir, int n,
                                       const std::function<bool(TDownloadList&, TDownloadPage&, int)>& work) {
    const auto run = [&](int count) {
        const TConfigInfo cfg = config(dir, 0);
        TDownloadList tasks(&cfg, MakeJobStatusTexts());
        TDownloadPage page(&tasks, &cfg);
        page.resize(800, 600);
        page.show();
        QElapsedTimer t;
        t.start();
        const bool right = work(tasks, page, count);
        return right ? t.elapsed() : qint64(-1);
    };
    run(n / 5);
    const qint64 small = run(n);
    const qint64 large = run(4 * n);
    qInfo("%s: %d tasks %lld ms, %d tasks %lld ms", what, n, small, 4 * n, large);
    if (small < 0 || large < 0) return QString("%1: wrong result").arg(what);
    if (large > 6 * small + 100) return QString("%1: %2 ms against %3 ms").arg(what).arg(large).arg(small);
    return {};
}

void TestDownloadPage::restoreAndLookupScale() {
    // Restoring tasks from task.cfg into the list and the page, finding each row by its task, and the exit
    // steps (stop, save, free).
    const QString dir = freshDir("scale");
    const QString problem = scaleProblem(
        "restore, look up, save", dir, 1000, [&](TDownloadList& tasks, TDownloadPage& page, int n) {
            const QString taskFile = dir + QString("task%1.cfg").arg(n);
            IniFile saved;
            for (int i = 0; i < n; ++i) {
                const QString name = QString("video %1.flv").arg(i);
                saved.writeString(name, "SaveDir", dir);
                saved.writeString(name, "Title", QString("Video number %1").arg(i));
                saved.writeString(name, "Download", m_site.Url(QString("/bytes/1000?key=scale%1").arg(i)));
                saved.writeString(name, "Size", "1.00 MB");
            }
            if (!saved.saveAs(taskFile)) return false;
            page.RestoreTasks(taskFile);
            QCoreApplication::processEvents();
            bool found = page.RowCount() == n;
            for (const TJob* j : tasks.Jobs)
                found = found && tasks.RowOf(j)->Job == j && tasks.IndexOf(j).isValid();
            page.StopAllTasks();
            page.SaveTasks(taskFile);
            page.FreeTasks();
            return found && IniFile(taskFile).sections().size() == n;
        });
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestDownloadPage::addFindAndDeleteScale() {
    // Tasks added one at a time while the page shows them, each found by its task, and all deleted.
    const QString problem =
        scaleProblem("add, find, delete", freshDir("addscale"), 500,
                     [&](TDownloadList& tasks, TDownloadPage& page, int n) {
                         for (int i = 0; i < n; ++i)
                             tasks.AddTaskFromDialog(m_site.Url(QString("/bytes/1000?key=add%1").arg(i)),
                                                     QString("v%1").arg(i), m_dir.path());
                         QCoreApplication::processEvents();
                         bool found = tasks.RowCount() == n;
                         for (const TJob* j : tasks.Jobs)
                             found = found && tasks.IndexOf(j).data(TDownloadList::RowRole).value<void*>() ==
                                                  tasks.RowOf(j);
                         tasks.DeleteAll(page.RowsInOrder());
                         QCoreApplication::processEvents();
                         return found && tasks.RowCount() == 0 && page.RowCount() == 0;
                     });
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestDownloadPage::sortsByClickedColumn() {
    // A click on a column title sorts by it (numbers as numbers), the next click the other way; the rows
    // keep their order otherwise, and a row added later comes last. The commands act on the rows as shown.
    const QString dir = freshDir("sort");
    const QString taskFile = dir + "task.cfg";
    IniFile saved;
    const QStringList sizes{"9.50 MB", "10.25 MB", "2.00 MB"};
    for (int i = 0; i < 3; ++i) {
        const QString name = QString("clip%1.flv").arg(i);
        saved.writeString(name, "SaveDir", dir);
        saved.writeString(name, "Download", m_site.Url(QString("/bytes/1000?key=sort%1").arg(i)));
        saved.writeString(name, "Size", sizes[i]);
    }
    QVERIFY(saved.saveAs(taskFile));
    const TConfigInfo cfg = config(dir, 0);  // every task waits: nothing is fetched
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    page.show();
    page.RestoreTasks(taskFile);
    const auto column = [&](int c) {
        QStringList out;
        for (int i = 0; i < page.RowCount(); ++i) out << page.CellText(i, c);
        return out;
    };
    QCOMPARE(column(TDownRow::colSize), sizes);
    const auto click = [&](int c) {
        QHeaderView* header = page.lvdown->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c) + 5, header->height() / 2));
    };
    click(TDownRow::colSize);
    QCOMPARE(column(TDownRow::colSize), (QStringList{"2.00 MB", "9.50 MB", "10.25 MB"}));
    click(TDownRow::colSize);
    QCOMPARE(column(TDownRow::colSize), (QStringList{"10.25 MB", "9.50 MB", "2.00 MB"}));
    QCOMPARE(page.RowsInOrder().first(), tasks.RowOf(tasks.Jobs[1]));
    page.SelectRow(0);
    page.actDelete->trigger();  // the row shown first: clip1
    QTRY_COMPARE(page.RowCount(), 2);
    QCOMPARE(column(TDownRow::colFile), (QStringList{"clip0.flv", "clip2.flv"}));
    QVERIFY(tasks.AddTaskFromDialog(m_site.Url("/bytes/1000?key=sort3"), "late", dir));
    QCOMPARE(column(TDownRow::colFile), (QStringList{"clip0.flv", "clip2.flv", "Unknow"}));
    // The state icons are painted in the first column.
    QCOMPARE(page.ViewModel()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
             TDownloadPage::StateIcon(4).cacheKey());
}

void TestDownloadPage::startAllStopsAtFirstOtherState() {
    const QString dir = freshDir("startall");
    const TConfigInfo cfg = config(dir, 5);
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    page.AddTaskFromSearch("Gone", m_site.Url("/watch?v=zbpg0000004"));
    page.AddTaskFromSearch("Slow Two", m_site.Url("/watch?v=zbpg0000002"));
    page.AddTaskFromSearch("Slow Three", m_site.Url("/watch?v=zbpg0000003"));
    TDownloadList* list = page.List();
    QTRY_COMPARE_WITH_TIMEOUT(list->Jobs[0]->State(), TTaskState::Failed, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(list->Jobs[2]->State(), TTaskState::Downloading, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(list->Jobs[2]->Downloader()->TotalCount() > 0, 10000);
    page.SelectRow(2);
    page.actStop->trigger();
    QCOMPARE(list->Jobs[2]->State(), TTaskState::Paused);
    QCOMPARE(list->Rows()[2]->StateIcon, 2);
    // Nothing arrives while paused: the row says so instead of its last speed.
    QCOMPARE(page.CellText(2, TDownRow::colSpeed), TDownloadList::SpeedText(0));
    QCOMPARE(list->Jobs[1]->State(), TTaskState::Downloading);
    page.actStartAll->trigger();  // rows in states 5, 1, 2: only the first starts
    QCOMPARE(list->Jobs[0]->State(), TTaskState::LookingUp);
    QCOMPARE(list->Jobs[1]->State(), TTaskState::Downloading);
    QCOMPARE(list->Jobs[2]->State(), TTaskState::Paused);
    page.SelectRow(2);
    page.actStart->trigger();  // the paused task continues
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(dir + "Slow Three.flv"),
                              qPrintable(list->Jobs[2]->Info.Log->join('\n')), 20000);
    QCOMPARE(FileSha256(dir + "Slow Three.flv"), SyntheticSha256(kSize));
}

void TestDownloadPage::taskFileAcrossRestart() {
    const QString dir = freshDir("restart");
    const QString taskFile = m_dir.filePath("task.cfg");
    {
        TConfigInfo cfg = config(dir, 1);
        TDownloadList tasks(&cfg, MakeJobStatusTexts());
        TDownloadPage page(&tasks, &cfg);
        TDownloadList* list = page.List();
        page.AddTaskFromSearch("Gone", m_site.Url("/watch?v=zbpg0000004"));  // its address is never found
        QTRY_COMPARE_WITH_TIMEOUT(list->Jobs[0]->State(), TTaskState::Failed, 10000);
        page.AddTaskFromSearch("Slow Two", m_site.Url("/watch?v=zbpg0000002"));  // will be paused
        page.AddTaskFromSearch("Fast One", m_site.Url("/watch?v=zbpg0000001"));  // waits for a slot
        QCOMPARE(list->Jobs[2]->State(), TTaskState::Waiting);
        QTRY_VERIFY_WITH_TIMEOUT(list->Jobs[1]->Downloader()->TotalCount() > kSize / 4, 10000);
        list->StopTask(list->Rows()[1].get());
        QCOMPARE(list->Jobs[1]->State(), TTaskState::Paused);
        QCOMPARE(list->Jobs[2]->State(), TTaskState::Waiting);
        // The exit steps.
        page.StopAllTasks();
        page.SaveTasks(taskFile);
        page.FreeTasks();
    }
    IniFile ini(taskFile);
    QCOMPARE(ini.sections(), QStringList{"Slow Two.flv"});
    QCOMPARE(ini.keys("Slow Two.flv"), (QStringList{"SaveDir", "Title", "Download", "Size"}));
    QCOMPARE(ini.readString("Slow Two.flv", "SaveDir"), dir);
    QCOMPARE(ini.readString("Slow Two.flv", "Size"), TDownloadList::SizeText(kSize));
    QVERIFY(QFileInfo::exists(dir + "Slow Two.flv.cfg"));
    QVERIFY(QFileInfo::exists(dir + "Slow Two.flv.bkd"));

    const TConfigInfo cfg = config(dir, 5);
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    const int before = m_site.RequestCount();
    page.RestoreTasks(taskFile);
    QCOMPARE(page.RowCount(), 1);
    QCOMPARE(page.CellText(0, 0), QString("Slow Two.flv"));
    QCOMPARE(page.CellText(0, 1), QString("Slow Two"));
    QTRY_VERIFY_WITH_TIMEOUT(page.RowCount() == 0, 20000);
    QCOMPARE(FileSha256(dir + "Slow Two.flv"), SyntheticSha256(kSize));
    qint64 asked = 0;
    for (const auto& r : FileGets(m_site, before, "video_id=zbpg0000002")) {
        if (r.range.isEmpty()) continue;  // the length probe
        const QStringList ab = r.range.mid(6).split('-');
        asked += qMin(ab[1].toLongLong(), kSize - 1) - ab[0].toLongLong() + 1;
    }
    QVERIFY2(asked < kSize * 3 / 4, qPrintable(QString::number(asked)));  // only what was missing
    // Nothing but the finished file is left beside it, though it was paused once.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"Slow Two.flv"});
}

void TestDownloadPage::failedSaveKeepsTaskFile() {
    const QString dir = freshDir("failedsave");
    const QString taskFile = dir + "task.cfg";
    IniFile saved;
    for (const char* name : {"One.flv", "Two.flv", "Three.flv"}) {
        saved.writeString(name, "SaveDir", dir);
        saved.writeString(name, "Title", name);
        saved.writeString(name, "Download", m_site.Url("/status/404"));
        saved.writeString(name, "Size", "1.00 MB");
    }
    QVERIFY(saved.saveAs(taskFile));
    const TConfigInfo cfg = config(dir, 5);
    TDownloadList list(&cfg, MakeJobStatusTexts());
    list.RestoreTaskFile(taskFile);
    QCOMPARE(list.RowCount(), 3);
    QFile f(taskFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    list.Jobs[0]->Info.Title = "A longer title, so the new file cannot be the old one";

    // A full disk (here: a file size limit) while the new file is written, as a crash would leave it:
    // the tasks of the last save must still be there.
    bool ok = true;
    {
        TFileSizeLimit full(16);
        QVERIFY(full.Active());
        ok = list.SaveTaskFile(taskFile);
    }
    QVERIFY(!ok);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    f.close();
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"task.cfg"});  // no scratch file left

    // A list without rows leaves no task behind.
    list.DeleteAll({list.Rows()[0].get(), list.Rows()[1].get(), list.Rows()[2].get()});
    QCOMPARE(list.RowCount(), 0);
    QVERIFY(list.SaveTaskFile(taskFile));
    TDownloadList next(&cfg, MakeJobStatusTexts());
    next.RestoreTaskFile(taskFile);
    QCOMPARE(next.RowCount(), 0);
}

void TestDownloadPage::restoredNamesStayInSaveFolder() {
    const QString root = freshDir("names");
    const QString dir = root + "save/";
    QDir().mkpath(dir);
    const QString taskFile = root + "task.cfg";
    const QStringList sections{"../../escape.bin", "sub/inner.flv", ".hidden.flv", "..", "ok.flv"};
    IniFile saved;
    for (const QString& name : sections) {
        saved.writeString(name, "SaveDir", dir);
        saved.writeString(name, "Download", m_site.Url("/bytes/1000"));
    }
    QVERIFY(saved.saveAs(taskFile));
    const TConfigInfo cfg = config(dir, 5);
    TDownloadList list(&cfg, MakeJobStatusTexts());
    list.RestoreTaskFile(taskFile);
    QStringList names, paths;
    for (const TJob* j : list.Jobs) {
        names << j->Info.FileName;
        paths << j->FullPath;
    }
    // "..": nothing of a name is left, and the task is not restored.
    QCOMPARE(names, (QStringList{"escape.bin", "inner.flv", "hidden.flv", "ok.flv"}));
    for (const QString& p : paths) QCOMPARE(QFileInfo(p).absolutePath() + '/', dir);
    QTRY_COMPARE_WITH_TIMEOUT(list.RowCount(), 0, 20000);  // all four complete
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"escape.bin", "hidden.flv", "inner.flv", "ok.flv"}));
    QCOMPARE(QDir(root).entryList(QDir::Files), QStringList{"task.cfg"});
    QVERIFY(!QFileInfo::exists(m_dir.filePath("escape.bin")));
}

void TestDownloadPage::commandsAndDialogs() {
    const QString dir = freshDir("commands");
    const TConfigInfo cfg = config(dir, 5);
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    QString shown;
    AnswerNextModal([&](QWidget* w) {
        shown = static_cast<QMessageBox*>(w)->text();
        static_cast<QMessageBox*>(w)->accept();
    });
    QVERIFY(!page.AddTaskFromSearch("No address", QString()));
    QCOMPARE(shown, QString("No play URL."));
    QCOMPARE(page.RowCount(), 0);

    // A dialog task with a name of its own, from a file address.
    QVERIFY(page.AddTask(m_site.Url("/bytes/5000?rate=1000"), "clip", dir));
    TJob* job = page.List()->Jobs.last();
    QCOMPARE(job->Info.FileName, QString("clip.flv"));
    QCOMPARE(page.CellText(0, 6), dir);
    QTRY_COMPARE_WITH_TIMEOUT(job->State(), TTaskState::Downloading, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir + "clip.flv.bkd"), 10000);
    // The working file exists from the start; the log line comes when the length is known.
    QTRY_VERIFY_WITH_TIMEOUT(job->Info.Log->contains("GetASyncRequestDone"), 10000);

    page.SelectRow(0);
    QStringList memo;
    AnswerNextModal([&](QWidget* w) {
        memo = static_cast<TFrmInfo*>(w)->logView->toPlainText().split('\n');
        static_cast<TFrmInfo*>(w)->accept();
    });
    page.actTaskInfo->trigger();
    QCOMPARE(memo.first(), QString("Getting download URL..."));
    QVERIFY(memo.contains("Query download URL."));
    QVERIFY(memo.contains("GetASyncRequestDone"));

    page.actDelete->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(page.RowCount(), 0, 5000);
    QCOMPARE(job->State(), TTaskState::Deleted);
    QTRY_VERIFY(QDir(dir).entryList(QDir::Files).isEmpty());
}

void TestDownloadPage::failedRowSaysWhy() {
    const QString dir = freshDir("failed");
    const TConfigInfo cfg = config(dir, 5);
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    page.AddTaskFromSearch("Broken File", m_site.Url("/watch?v=zbpg0000005"));
    TDownloadList* list = page.List();
    QTRY_COMPARE_WITH_TIMEOUT(list->Jobs[0]->State(), TTaskState::Failed, 10000);
    const QString why = page.CellText(0, TDownRow::colSpeed);
    QVERIFY2(why.contains("500"), qPrintable(why));
    QCOMPARE(page.ViewModel()->index(0, 0).data(Qt::ToolTipRole).toString(), why);
    QCOMPARE(page.CellText(0, TDownRow::colFile), QString("Broken File.flv"));
    QCOMPARE(list->Jobs[0]->Failure().Code, TFailureCode::HttpStatus);
    QCOMPARE(list->Jobs[0]->Failure().Text, why);
    QVERIFY(list->Jobs[0]->Info.Log->join('\n').contains(why));
}

void TestDownloadPage::threeResultsWithOneTitle() {
    // Three results of the same title, added at once: three intact files under three names.
    const QString dir = freshDir("sametitle");
    const TConfigInfo cfg = config(dir, 5);
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    for (const char* id : {"zbpg0000006", "zbpg0000007", "zbpg0000008"})
        page.AddTaskFromSearch("Same Title", m_site.Url(QString("/watch?v=") + id));
    QTRY_COMPARE_WITH_TIMEOUT(page.RowCount(), 0, 30000);
    QStringList files = QDir(dir).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, (QStringList{"(1)Same Title.flv", "(2)Same Title.flv", "Same Title.flv"}));
    for (const QString& f : files) QCOMPARE(FileSha256(dir + f), SyntheticSha256(kSize));
}

void TestDownloadPage::playRunningTaskFromMenu() {
    // "Play" is there for a task whose file is arriving, and hands the player that task's growing file.
    const QString dir = freshDir("playmenu");
    const TConfigInfo cfg = config(dir, 5);
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    QList<std::pair<std::shared_ptr<TGrowingFile>, QString>> plays;
    page.PlayGrowingFile = [&](std::shared_ptr<TGrowingFile> file, const QString& title) {
        plays.append({file, title});
        return true;
    };
    QVERIFY(page.AddTaskFromSearch("Stream Nine", m_site.Url("/watch?v=zbpg0000009")));
    TJob* job = page.List()->Jobs.last();
    page.SelectRow(0);
    emit page.pmdown->aboutToShow();
    QVERIFY(!page.actPlay->isEnabled());  // still looking up: there is no file yet
    page.actPlay->trigger();
    QVERIFY(plays.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(job->GrowingFile() && job->GrowingFile()->ContiguousFrom(0) > 0, 10000);
    emit page.pmdown->aboutToShow();
    QVERIFY(page.actPlay->isEnabled());
    page.actPlay->trigger();
    QCOMPARE(plays.size(), 1);
    QCOMPARE(plays[0].first, job->GrowingFile());
    QCOMPARE(plays[0].second, QString("Stream Nine"));
    // The Files page's row of the download plays the same way.
    QVERIFY(page.PlayRunningTask(dir + "Stream Nine.flv"));
    QVERIFY(!page.PlayRunningTask(dir + "Other.flv"));
    QCOMPARE(plays.size(), 2);
    QCOMPARE(plays[1].first, job->GrowingFile());
    // Paused, it has nothing to play.
    page.actStop->trigger();
    QTRY_VERIFY(job->State() != TTaskState::Downloading);
    emit page.pmdown->aboutToShow();
    QVERIFY(!page.actPlay->isEnabled());
    QVERIFY(!page.PlayRunningTask(dir + "Stream Nine.flv"));
    QCOMPARE(plays.size(), 2);
    QCOMPARE(int(plays[0].first->State()), int(TGrowingFile::EState::Paused));
}

void TestDownloadPage::playWhileDownloadingSetting_data() {
    QTest::addColumn<bool>("setting");
    QTest::addColumn<bool>("playerBusy");
    QTest::addColumn<int>("plays");
    QTest::newRow("on: plays once enough has arrived") << true << false << 1;
    QTest::newRow("on, the player busy: left alone") << true << true << 0;
    QTest::newRow("off") << false << false << 0;
}

void TestDownloadPage::playWhileDownloadingSetting() {
    QFETCH(bool, setting);
    QFETCH(bool, playerBusy);
    QFETCH(int, plays);
    const QString dir = freshDir(QString("auto%1%2").arg(setting).arg(playerBusy));
    TConfigInfo cfg = config(dir, 5);
    cfg.PlayWhileDownloading = setting;
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    page.PlayerBusy = [playerBusy] { return playerBusy; };
    QList<qint64> presentAtPlay;  // the bytes from the start present when playback was asked for
    page.PlayGrowingFile = [&](std::shared_ptr<TGrowingFile> file, const QString&) {
        presentAtPlay << file->ContiguousFrom(0);
        return true;
    };
    bool completed = false;
    connect(&page, &TDownloadPage::TaskCompleted, this, [&] { completed = true; });
    QVERIFY(page.AddTaskFromSearch("Stream Nine", m_site.Url("/watch?v=zbpg0000009")));
    TJob* job = page.List()->Jobs.last();
    QTRY_VERIFY_WITH_TIMEOUT(job->GrowingFile(), 10000);
    const std::shared_ptr<TGrowingFile> file = job->GrowingFile();
    // With the setting the download brings the start of the file first, for the player to come.
    QCOMPARE(file->Wanted(), setting ? qint64(0) : qint64(-1));
    QTRY_VERIFY_WITH_TIMEOUT(completed, 30000);
    QCOMPARE(presentAtPlay.size(), plays);
    if (plays > 0) {
        QVERIFY(presentAtPlay[0] >= TDownloadPage::AutoPlayBytes);
        QVERIFY(presentAtPlay[0] < kStreamSize);  // while the file was still arriving
    }
}

void TestDownloadPage::filesRowFollowsTask_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("completes");
    QTest::newRow("completes") << "zbpg0000001"
                               << "Fast One" << true;
    QTest::newRow("fails") << "zbpg0000010"
                           << "Too Big" << false;
}

void TestDownloadPage::filesRowFollowsTask() {
    // The Files page hears of a download when its transfer starts, and of its end: the finished file
    // before the row leaves, or the failure.
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(bool, completes);
    const QString dir = freshDir("files-" + id);
    const TConfigInfo cfg = config(dir, 5);
    TDownloadList tasks(&cfg, MakeJobStatusTexts());
    TDownloadPage page(&tasks, &cfg);
    QStringList events;
    connect(&page, &TDownloadPage::TaskStarted, this,
            [&](const QString& name, const QString& folder) { events << "started " + folder + name; });
    connect(&page, &TDownloadPage::TaskDropped, this,
            [&](const QString& name, const QString& folder) { events << "dropped " + folder + name; });
    connect(&page, &TDownloadPage::TaskCompleted, this,
            [&](const QString& path) { events << "completed " + path; });
    QVERIFY(page.AddTaskFromSearch(title, m_site.Url("/watch?v=" + id)));
    TJob* job = page.List()->Jobs.last();
    QTRY_VERIFY_WITH_TIMEOUT(job->State() == TTaskState::Failed || job->State() == TTaskState::Deleted,
                             20000);
    const QString path = dir + title + ".flv";
    if (completes)
        QCOMPARE(events, (QStringList{"started " + path, "completed " + path, "dropped " + path}));
    else
        QCOMPARE(events, (QStringList{"started " + path, "dropped " + path}));
}

QTEST_MAIN(TestDownloadPage)
#include "test_download_page.moc"
