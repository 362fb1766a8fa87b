// The Download page with real widgets (offscreen): the limit on running tasks, the refill, the commands,
// the Task Info dialog and task.cfg across a restart.

#include <QtTest>

#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include "base/ini_file.h"
#include "common/file_size_limit.h"
#include "download/download_job.h"
#include "download/download_list.h"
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
    TDownloadPage page(&cfg, MakeJobStatusTexts());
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
    QCOMPARE(page.lvdown->topLevelItem(2)->text(0), QString("Unknow"));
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

void TestDownloadPage::startAllStopsAtFirstOtherState() {
    const QString dir = freshDir("startall");
    const TConfigInfo cfg = config(dir, 5);
    TDownloadPage page(&cfg, MakeJobStatusTexts());
    page.AddTaskFromSearch("Gone", m_site.Url("/watch?v=zbpg0000004"));
    page.AddTaskFromSearch("Slow Two", m_site.Url("/watch?v=zbpg0000002"));
    page.AddTaskFromSearch("Slow Three", m_site.Url("/watch?v=zbpg0000003"));
    TDownloadList* list = page.List();
    QTRY_COMPARE_WITH_TIMEOUT(list->Jobs[0]->State(), TTaskState::Failed, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(list->Jobs[2]->State(), TTaskState::Downloading, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(list->Jobs[2]->Downloader()->TotalCount() > 0, 10000);
    page.lvdown->setCurrentItem(page.lvdown->topLevelItem(2));
    page.actStop->trigger();
    QCOMPARE(list->Jobs[2]->State(), TTaskState::Paused);
    QCOMPARE(list->Rows()[2]->StateIcon, 2);
    QCOMPARE(list->Jobs[1]->State(), TTaskState::Downloading);
    page.actStartAll->trigger();  // rows in states 5, 1, 2: only the first starts
    QCOMPARE(list->Jobs[0]->State(), TTaskState::LookingUp);
    QCOMPARE(list->Jobs[1]->State(), TTaskState::Downloading);
    QCOMPARE(list->Jobs[2]->State(), TTaskState::Paused);
    page.lvdown->setCurrentItem(page.lvdown->topLevelItem(2));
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
        TDownloadPage page(&cfg, MakeJobStatusTexts());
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
    TDownloadPage page(&cfg, MakeJobStatusTexts());
    const int before = m_site.RequestCount();
    page.RestoreTasks(taskFile);
    QCOMPARE(page.RowCount(), 1);
    QCOMPARE(page.lvdown->topLevelItem(0)->text(0), QString("Slow Two.flv"));
    QCOMPARE(page.lvdown->topLevelItem(0)->text(1), QString("Slow Two"));
    QTRY_VERIFY_WITH_TIMEOUT(page.RowCount() == 0, 20000);
    QCOMPARE(FileSha256(dir + "Slow Two.flv"), SyntheticSha256(kSize));
    qint64 asked = 0;
    for (const auto& r : FileGets(m_site, before, "video_id=zbpg0000002")) {
        if (r.range.isEmpty()) continue;  // the length probe
        const QStringList ab = r.range.mid(6).split('-');
        asked += qMin(ab[1].toLongLong(), kSize - 1) - ab[0].toLongLong() + 1;
    }
    QVERIFY2(asked < kSize * 3 / 4, qPrintable(QString::number(asked)));  // only what was missing
    QCOMPARE(QDir(dir).entryList({"*.flv", "*.bkd", "*.cfg"}, QDir::Files), QStringList{"Slow Two.flv"});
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
    TDownloadPage page(&cfg, MakeJobStatusTexts());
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
    QCOMPARE(page.lvdown->topLevelItem(0)->text(6), dir);
    QTRY_COMPARE_WITH_TIMEOUT(job->State(), TTaskState::Downloading, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir + "clip.flv.bkd"), 10000);
    // The working file exists from the start; the log line comes when the length is known.
    QTRY_VERIFY_WITH_TIMEOUT(job->Info.Log->contains("GetASyncRequestDone"), 10000);

    page.lvdown->setCurrentItem(page.lvdown->topLevelItem(0));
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
    TDownloadPage page(&cfg, MakeJobStatusTexts());
    page.AddTaskFromSearch("Broken File", m_site.Url("/watch?v=zbpg0000005"));
    TDownloadList* list = page.List();
    QTRY_COMPARE_WITH_TIMEOUT(list->Jobs[0]->State(), TTaskState::Failed, 10000);
    QTreeWidgetItem* item = page.lvdown->topLevelItem(0);
    QVERIFY2(item->text(TDownRow::colSpeed).contains("500"), qPrintable(item->text(TDownRow::colSpeed)));
    QCOMPARE(item->toolTip(0), item->text(TDownRow::colSpeed));
    QCOMPARE(item->text(TDownRow::colFile), QString("Broken File.flv"));
    QVERIFY(list->Jobs[0]->Info.Log->join('\n').contains(item->text(TDownRow::colSpeed)));
}

void TestDownloadPage::threeResultsWithOneTitle() {
    // Three results of the same title, added at once: three intact files under three names.
    const QString dir = freshDir("sametitle");
    const TConfigInfo cfg = config(dir, 5);
    TDownloadPage page(&cfg, MakeJobStatusTexts());
    for (const char* id : {"zbpg0000006", "zbpg0000007", "zbpg0000008"})
        page.AddTaskFromSearch("Same Title", m_site.Url(QString("/watch?v=") + id));
    QTRY_COMPARE_WITH_TIMEOUT(page.lvdown->topLevelItemCount(), 0, 30000);
    QStringList files = QDir(dir).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, (QStringList{"(1)Same Title.flv", "(2)Same Title.flv", "Same Title.flv"}));
    for (const QString& f : files) QCOMPARE(FileSha256(dir + f), SyntheticSha256(kSize));
}

void TestDownloadPage::playRunningTaskFromMenu() {
    // "Play" is there for a task whose file is arriving, and hands the player that task's growing file.
    const QString dir = freshDir("playmenu");
    const TConfigInfo cfg = config(dir, 5);
    TDownloadPage page(&cfg, MakeJobStatusTexts());
    QList<std::pair<std::shared_ptr<TGrowingFile>, QString>> plays;
    page.PlayGrowingFile = [&](std::shared_ptr<TGrowingFile> file, const QString& title) {
        plays.append({file, title});
        return true;
    };
    QVERIFY(page.AddTaskFromSearch("Stream Nine", m_site.Url("/watch?v=zbpg0000009")));
    TJob* job = page.List()->Jobs.last();
    page.lvdown->setCurrentItem(page.lvdown->topLevelItem(0));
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
    TDownloadPage page(&cfg, MakeJobStatusTexts());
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
    TDownloadPage page(&cfg, MakeJobStatusTexts());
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
