// A download task against the local site: watch page to file, names, resume, faults, pause and delete.

#include <QtTest>

#include "base/ini_file.h"
#include "download/download_job.h"
#include "download/speed_meter.h"
#include "download_fixture.h"
#include "job_fixture.h"

namespace {

// Drives download tasks end to end against a local test site whose catalog of videos and faults is
// written in initTestCase. Each test builds a TTask (from download_fixture.h) in its own folder
// under a shared temporary directory, starts its job and waits for it to end. It then checks the
// final name, file contents, leftover files and the byte ranges the site logged. FileGets reads
// that request log from the count taken before the task started, so only the task's own requests
// are counted. kSize is 2 << 20 = 2097152 bytes, the size of most synthetic catalog videos.
constexpr qint64 kSize = 2 << 20;

// Builds a catalog video entry with synthetic bytes of the given size and the proposed file name
// video.flv. The size is stored as a double because QJsonObject keeps numbers as doubles. Faults
// and watch-page options are added only when non-empty, so a plain entry carries no extra keys.
QJsonObject entry(const QString& id, const QString& title, qint64 size, const QJsonObject& faults = {},
                  const QJsonObject& watch = {}) {
    QJsonObject o{{"id", id}, {"title", title}, {"synthetic", double(size)}, {"filename", "video.flv"}};
    if (!faults.isEmpty()) o["faults"] = faults;
    if (!watch.isEmpty()) o["watch"] = watch;
    return o;
}

// A catalog entry serving a media file (synthetic bytes when media is empty) under a type and name.
QJsonObject media(const QString& id, const QString& title, const QString& file, const QString& type,
                  const QString& name, const QJsonObject& faults = {}) {
    QJsonObject o{{"id", id}, {"title", title}, {"content_type", type}, {"filename", name}};
    if (file.isEmpty())
        o["synthetic"] = 100000.0;
    else
        o["media"] = file;
    if (!faults.isEmpty()) o["faults"] = faults;
    return o;
}

// Collects only the Range values of the logged requests, so plain whole-file requests are not
// counted.
QStringList rangesOf(const QList<TTestSite::TRequest>& gets) {
    QStringList out;
    for (const auto& r : gets)
        if (!r.range.isEmpty()) out << r.range;
    return out;
}

// Sums the bytes covered by ranges of the form "bytes=a-b"; mid(6) drops the six-character
// "bytes=" prefix. The end is clamped to size - 1, so with size 1000, "bytes=900-1999" counts 999
// - 900 + 1 = 100 bytes.
qint64 bytesAsked(const QStringList& ranges, qint64 size) {
    qint64 sum = 0;
    for (const QString& r : ranges) {
        const QStringList ab = r.mid(6).split('-');
        sum += qMin(ab[1].toLongLong(), size - 1) - ab[0].toLongLong() + 1;
    }
    return sum;
}

}  // namespace

// One test site and one temporary directory serve every test; each test takes its own subfolder so
// files of different tasks never meet.
class TestDownloadJob : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void watchPageToCompleteFile_data();
    void watchPageToCompleteFile();
    void names_data();
    void names();
    void dispositionStaysInSaveFolder_data();
    void dispositionStaysInSaveFolder();
    void stoppedTaskResumesFromPartsFile();
    void silentResolverFails();
    void stallEndsTaskWithOvertime();
    void pauseBeforeFileOpenThenStart();
    void deleteWhileLookingUpFinishesAtOnce();
    void takenFinalNameKeepsDownload();
    void growingFileEndsWithTask_data();
    void growingFileEndsWithTask();
    void failureIsTyped_data();
    void failureIsTyped();
    void speedOverBursts_data();
    void speedOverBursts();
    void namedByContainer_data();
    void namedByContainer();
    void resumedTaskFollowsContainer();

private:
    // Creates the folder (and any parents) and returns it with a trailing slash, so callers append
    // file names directly.
    QString freshDir(const QString& name) {
        const QString d = m_dir.filePath(name);
        QDir().mkpath(d);
        return d + '/';
    }
    TTestSite m_site;
    QTemporaryDir m_dir;
};

// The site must start once, before any test, with every video the tests ask for by id; a failed
// start reports the site's error text.
void TestDownloadJob::initTestCase() {
    QVERIFY(m_dir.isValid());
    QJsonArray videos{
        entry("zbdl0000001", "Clip One", kSize),
        entry("zbdl0000002", "No Ranges", kSize, {{"noranges", true}}),
        entry("zbdl0000003", "Whole Once", kSize, {{"rangestatus", 200}, {"rangefailcount", 1}}),
        entry("zbdl0000004", "Silent Page", 1000, {}, {{"silent", true}}),
        entry("zbdl0000005", "Slow", kSize, {{"rate", 300000}}),
        entry("zbdl0000006", "Missing Page", 1000, {}, {{"status", 404}}),
        entry("zbdl0000007", "Too Big", kSize, {{"length", 1e15}}),
        media("zbdl0000008", "Real Mp4", "sample.mp4", "video/x-flv", "video.flv"),
        media("zbdl0000009", "Real Flv", "sample.flv", "video/x-flv", "video.flv"),
        media("zbdl0000010", "Segment", "hls/plain/v0/seg000.ts", "video/x-flv", "clip.flv"),
        media("zbdl0000011", "Typed Only", "", "video/webm", "video.flv"),
        media("zbdl0000012", "Slow Mp4", "sample.mp4", "video/mp4", "video.flv", {{"rate", 20000}}),
    };
    // WriteCatalog returns the path handed to the site on its command line.
    const QString catalog = m_site.WriteCatalog(QJsonObject{{"videos", videos}});
    QVERIFY2(m_site.Start({"--catalog", catalog}), qPrintable(m_site.Error()));
}

// Expected range counts per video: five ranges for a plain file, one request for a server without
// range support, and six when one range first comes back as a whole-file 200 and is asked again.
void TestDownloadJob::watchPageToCompleteFile_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("ranges");  // range requests the file answers
    QTest::addColumn<QString>("name");
    QTest::newRow("ranges served: 5") << "zbdl0000001" << 5 << "Clip One.flv";
    QTest::newRow("no ranges: 1") << "zbdl0000002" << 1 << "No Ranges.flv";
    QTest::newRow("a range answered 200 is asked again") << "zbdl0000003" << 6 << "Whole Once.flv";
}

void TestDownloadJob::watchPageToCompleteFile() {
    QFETCH(QString, id);
    QFETCH(int, ranges);
    QFETCH(QString, name);
    const QString dir = freshDir(id);
    const int before = m_site.RequestCount();
    // name.chopped(4) drops ".flv", so the title alone is given and the job must add the
    // extension.
    TTask t(m_site.Url("/watch?v=" + id), dir, name.chopped(4));
    t.job->Start();
    QVERIFY(t.waitDone());
    QCOMPARE(t.states.first(), 0);
    QVERIFY2(t.states.contains(6), qPrintable(t.log()));
    QCOMPARE(t.job->State(), TTaskState::Deleted);
    QCOMPARE(t.job->Info.FileName, name);
    // The finished file must hold exactly the synthetic bytes of kSize, compared through their
    // SHA-256.
    QCOMPARE(FileSha256(dir + name), SyntheticSha256(kSize));
    // Only the finished file is left (no working file, no parts file).
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{name});
    const auto gets = FileGets(m_site, before, "video_id=" + id);
    QCOMPARE(rangesOf(gets).size(), ranges);
    QVERIFY(t.log().contains("Got Download URL."));
    QVERIFY(t.sizes >= 1);
    QCOMPARE(t.job->Info.FileSize, kSize);
    // No Info.Item row was attached, so the job must not report removing one.
    QCOMPARE(t.removed, 0);  // it had no row
}

// Each row gives whether the job names the file after the title, the query passed to /bytes/1000,
// files already in the folder, and the name and extension the job must pick. Existing names and
// another download's working file (.bkd) push the new name to a (1) or (2) prefix. Without any
// server name, the address's last segment, 1000, is used.
void TestDownloadJob::names_data() {
    QTest::addColumn<bool>("autoName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("query");  // of /bytes/1000
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::newRow("video.flv with a title") << true << "My Clip"
                                            << "name=video.flv" << QStringList{} << "My Clip.flv"
                                            << ".flv";
    QTest::newRow("clip.mp4 keeps its name") << true << "My Clip"
                                             << "name=clip.mp4" << QStringList{} << "clip.mp4"
                                             << ".mp4";
    QTest::newRow("filename without a quote")
        << false << ""
        << "disposition=attachment%3B%20filename%3Dabc.flv" << QStringList{} << "abc.flv"
        << ".flv";
    QTest::newRow("(1)clip.flv") << false << ""
                                 << "name=clip.flv" << QStringList{"clip.flv"} << "(1)clip.flv"
                                 << ".flv";
    QTest::newRow("(2)clip.flv") << false << ""
                                 << "name=clip.flv" << QStringList{"clip.flv", "(1)clip.flv"} << "(2)clip.flv"
                                 << ".flv";
    QTest::newRow("hidden name and a right-to-left override")
        << false << ""
        << "disposition=attachment%3B%20filename%3D%22..%2F.bash%E2%80%AErc.flv%22" << QStringList{}
        << "bashrc.flv"
        << ".flv";
    QTest::newRow("a working file of another download")
        << false << ""
        << "name=clip.flv" << QStringList{"clip.flv.bkd"} << "(1)clip.flv"
        << ".flv";
    QTest::newRow("no name from the server: the address") << false << ""
                                                          << "nodisposition=1" << QStringList{} << "1000.flv"
                                                          << ".flv";
}

void TestDownloadJob::names() {
    QFETCH(bool, autoName);
    QFETCH(QString, title);
    QFETCH(QString, query);
    QFETCH(QStringList, present);
    QFETCH(QString, name);
    QFETCH(QString, ext);
    // Spaces are removed from the data tag so each row gets a distinct folder name.
    const QString dir = freshDir(QString("names%1").arg(QTest::currentDataTag()).remove(' '));
    for (const QString& p : present) {
        QFile f(dir + p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each existing file holds the 3 bytes "old"; the check at the end shows the job left them
        // untouched.
        f.write("old");
    }
    // No watch page: the task downloads straight from the given file address.
    TTask t({}, dir, title, m_site.Url("/bytes/1000?" + query));
    t.job->AutoName = autoName;
    t.job->Start();
    QVERIFY(t.waitDone());
    QVERIFY2(t.states.contains(6), qPrintable(t.log()));
    QCOMPARE(t.job->Info.FileName, name);
    QCOMPARE(t.job->Info.Ext, ext);
    QCOMPARE(FileSha256(dir + name), SyntheticSha256(1000));
    for (const QString& p : present) QCOMPARE(QFileInfo(dir + p).size(), qint64(3));
}

// Dispositions that try to leave the save folder or use characters unfit for a file name. Only the
// last path segment survives, with those characters removed. A name that ends up empty, or is just
// "..", falls back to the address-derived 1000.flv.
void TestDownloadJob::dispositionStaysInSaveFolder_data() {
    QTest::addColumn<QString>("disposition");
    QTest::addColumn<QString>("name");
    QTest::newRow("../") << "attachment; filename=\"../../evil.flv\""
                         << "evil.flv";
    QTest::newRow("absolute") << "attachment; filename=\"/tmp/zb-evil.flv\""
                              << "zb-evil.flv";
    QTest::newRow("backslashes") << "attachment; filename=\"..\\..\\evil.flv\""
                                 << "evil.flv";
    QTest::newRow("..") << "attachment; filename=\"..\""
                        << "1000.flv";
    QTest::newRow("empty") << "attachment; filename=\"\""
                           << "1000.flv";
    QTest::newRow("odd characters") << "attachment; filename=\"a:b*c?.flv\""
                                    << "abc.flv";
}

void TestDownloadJob::dispositionStaysInSaveFolder() {
    QFETCH(QString, disposition);
    QFETCH(QString, name);
    // A counter names the folders because tags like "../" or ".." cannot serve as folder names.
    static int n = 0;
    const QString dir = freshDir(QString("disp%1").arg(++n));
    TTask t(
        {}, dir, {},
        m_site.Url("/bytes/1000?disposition=" + QString::fromLatin1(QUrl::toPercentEncoding(disposition))));
    t.job->AutoName = false;
    t.job->Start();
    QVERIFY(t.waitDone());
    QVERIFY2(t.states.contains(6), qPrintable(t.log()));
    QCOMPARE(t.job->Info.FileName, name);
    // Exactly one file in the save folder shows nothing was written beside or above it.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{name});
    // The absolute-path row must not have created a file at that absolute location.
    QVERIFY(!QFileInfo::exists("/tmp/zb-evil.flv"));
}

// Stops a slow download partway, then restarts it as a restored task and checks that only the
// missing bytes are fetched again.
void TestDownloadJob::stoppedTaskResumesFromPartsFile() {
    const QString dir = freshDir("resume");
    QString address;
    {
        TTask t(m_site.Url("/watch?v=zbdl0000005"), dir, "Slow");
        t.job->Start();
        // Waits until over a third of the file has arrived so the parts file records real
        // progress.
        QTRY_VERIFY_WITH_TIMEOUT(t.job->Downloader()->TotalCount() > kSize / 3, 10000);
        t.job->Stop(false);  // as at the program's exit
        QVERIFY(QFileInfo::exists(dir + "Slow.flv.cfg"));
        QVERIFY(QFileInfo::exists(dir + "Slow.flv.bkd"));
        address = t.job->Info.DownURL;
    }
    IniFile parts(dir + "Slow.flv.cfg");
    // The parts file is an INI file with one section per part, five here, each with these keys in
    // this order.
    QCOMPARE(parts.sections(), (QStringList{"Job0", "Job1", "Job2", "Job3", "Job4"}));
    QCOMPARE(parts.keys("Job2"), (QStringList{"Index", "RecSize", "BeginSize", "EndSize"}));
    qint64 present = 0;
    // RecSize summed over all parts is the number of bytes already on disk.
    for (int i = 0; i < 5; ++i) present += parts.readInt64(QString("Job%1").arg(i), "RecSize", 0);
    QVERIFY(present > 0);
    const int second = m_site.RequestCount();
    // As restored from the task file: no page address, the saved download address and name.
    TTask t(QString(), dir, "Slow", address, "Slow.flv");
    t.job->Start();
    QVERIFY(t.waitDone());
    QVERIFY2(t.states.contains(6), qPrintable(t.log()));
    QCOMPARE(FileSha256(dir + "Slow.flv"), SyntheticSha256(kSize));
    const QStringList asked = rangesOf(FileGets(m_site, second, "video_id=zbdl0000005"));
    // The resumed task must ask for exactly the bytes not yet present; any byte fetched twice or
    // skipped changes the sum.
    QCOMPARE(bytesAsked(asked, kSize), kSize - present);
}

// Two resolver failures: a watch page that never answers, ended by the one-second timeout, and a
// page that answers 404.
void TestDownloadJob::silentResolverFails() {
    TTask t(m_site.Url("/watch?v=zbdl0000004"), freshDir("silent"), "Silent");
    // A one-second timeout lets the 8-second wait cover the failure.
    t.job->TimeOut = 1;
    t.job->Start();
    QVERIFY(t.waitDone(8000));
    QCOMPARE(t.job->State(), TTaskState::Failed);
    QVERIFY(t.log().contains("Can not get download URL."));
    TTask missing(m_site.Url("/watch?v=zbdl0000006"), freshDir("missing"), "Missing");
    missing.job->Start();
    QVERIFY(missing.waitDone());
    QCOMPARE(missing.job->State(), TTaskState::Failed);
}

// The same one-second timeout, applied once the file request is taken and nothing comes back.
void TestDownloadJob::stallEndsTaskWithOvertime() {
    // The file's server takes the request and never answers.
    TTask t({}, freshDir("stall"), "Stall", m_site.Url("/bytes/1000?silent=1"));
    t.job->TimeOut = 1;
    t.job->Start();
    QTRY_COMPARE_WITH_TIMEOUT(t.job->State(), TTaskState::Failed, 8000);
    QVERIFY(t.log().contains("Downloading overtime."));
    // After failing, the job must no longer count as active.
    QVERIFY(!t.job->Active());
}

void TestDownloadJob::pauseBeforeFileOpenThenStart() {
    const QString dir = freshDir("pause");
    TTask t(m_site.Url("/watch?v=zbdl0000001"), dir, "Paused Early");
    t.job->Start();
    // Pausing while the address is still being looked up must hold the task in the paused state.
    t.job->Pause();  // still looking up: no working file yet
    QCOMPARE(t.job->State(), TTaskState::Paused);
    // The 300 ms wait gives a late lookup result time to arrive; the task must still be paused
    // with no working file created.
    QTest::qWait(300);
    QCOMPARE(t.job->State(), TTaskState::Paused);
    QVERIFY(!QFileInfo::exists(dir + "Paused Early.flv.bkd"));
    // Starting again resumes from the lookup and must finish the whole file.
    t.job->Start();
    QVERIFY(t.waitDone());
    QVERIFY2(t.states.contains(6), qPrintable(t.log()));
    QCOMPARE(FileSha256(dir + "Paused Early.flv"), SyntheticSha256(kSize));
}

// Deletes a task whose watch page never answers. The job must finish at once, exactly once, remove
// its row and leave no file.
void TestDownloadJob::deleteWhileLookingUpFinishesAtOnce() {
    const QString dir = freshDir("delete");
    TTask t(m_site.Url("/watch?v=zbdl0000004"), dir, "Deleted");
    TDownRow row;
    // Attaching a row makes the job report its removal through t.removed.
    t.job->Info.Item = &row;
    t.job->Start();
    QCOMPARE(t.job->State(), TTaskState::LookingUp);
    t.job->Delete();
    QCOMPARE(t.job->State(), TTaskState::Deleted);
    QCOMPARE(t.dones, 1);
    QCOMPARE(t.removed, 1);
    // The wait gives a late lookup time to surface; the finish count must stay at one.
    QTest::qWait(200);
    QCOMPARE(t.dones, 1);
    QVERIFY(QDir(dir).entryList(QDir::Files).isEmpty());
}

// A file appears under the final name while the task still writes its working file. The finished
// download must take the next free name and leave the newcomer alone.
void TestDownloadJob::takenFinalNameKeepsDownload() {
    const QString dir = freshDir("taken");
    TTask t(m_site.Url("/watch?v=zbdl0000005"), dir, "Taken");
    t.job->Start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir + "Taken.flv.bkd"), 10000);
    {
        QFile f(dir + "Taken.flv");  // the name is taken while the task runs
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 14 bytes, checked at the end to show the other file was not overwritten.
        f.write("someone else's");
    }
    QVERIFY(t.waitDone());
    QVERIFY2(t.states.contains(6), qPrintable(t.log()));
    QCOMPARE(t.job->Info.FileName, QString("(1)Taken.flv"));
    QCOMPARE(FileSha256(dir + "(1)Taken.flv"), SyntheticSha256(kSize));
    QCOMPARE(QFileInfo(dir + "Taken.flv").size(), qint64(14));
}

// Each row gives a video, what is done to the task once bytes arrive, the end state the growing
// file must reach and text its message must contain. zbdl0000005 is rate-limited so the action
// lands mid-transfer. zbdl0000007 announces a length of 1e15 bytes, so it fails on disk space.
void TestDownloadJob::growingFileEndsWithTask_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("action");  // done to the task once bytes have arrived
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("message");  // what the ended file says (contained)
    using E = TGrowingFile::EState;
    QTest::newRow("completed: the final file") << "zbdl0000001"
                                               << "" << int(E::Completed) << "";
    QTest::newRow("paused") << "zbdl0000005"
                            << "pause" << int(E::Paused) << "User pause.";
    QTest::newRow("deleted") << "zbdl0000005"
                             << "delete" << int(E::Failed) << "User Abourt";
    QTest::newRow("failed: the task's reason") << "zbdl0000007"
                                               << "" << int(E::Failed) << "disk space";
}

// Follows the growing file the job exposes to readers of a file still being downloaded.
void TestDownloadJob::growingFileEndsWithTask() {
    // A player reading a task's file as it arrives learns every byte written, and how the task ended.
    QFETCH(QString, id);
    QFETCH(QString, action);
    QFETCH(int, state);
    QFETCH(QString, message);
    // Hashing the tag gives each row its own folder without putting the tag's colons into a path.
    const QString dir = freshDir("growing-" + QString::number(qHash(QString(QTest::currentDataTag()))));
    TTask t(m_site.Url("/watch?v=" + id), dir, "Growing");
    QVERIFY(!t.job->GrowingFile());
    QString pathWhileRunning;
    // Records the growing file's path at the first status update where it exists, that is, while
    // the task still runs.
    QObject::connect(t.job.get(), &TJob::OnStatus, [&](TJob* j, TTaskState, const TDownItemInfo&) {
        if (j->GrowingFile() && pathWhileRunning.isEmpty()) pathWhileRunning = j->GrowingFile()->Path();
    });
    t.job->Start();
    QTRY_VERIFY(t.job->GrowingFile());
    const std::shared_ptr<TGrowingFile> growing = t.job->GrowingFile();
    // While running, readers see the working .bkd file, not the final name.
    QCOMPARE(pathWhileRunning, dir + "Growing.flv.bkd");
    if (!action.isEmpty()) {
        // Acts only once some bytes from offset 0 are present, so pause and delete hit a transfer
        // in progress.
        QTRY_VERIFY(growing->ContiguousFrom(0) > 0);
        if (action == "pause") t.job->Pause();
        if (action == "delete") t.job->Delete();
    }
    // Waits up to 20 seconds for the growing file to leave the running state.
    QTRY_VERIFY_WITH_TIMEOUT(growing->State() != TGrowingFile::EState::Running, 20000);
    QCOMPARE(int(growing->State()), state);
    QVERIFY2(growing->Message().contains(message), qPrintable(growing->Message()));
    // On completion the growing file points at the final name and covers the whole file as one
    // range.
    if (state == int(TGrowingFile::EState::Completed)) {
        QCOMPARE(growing->Path(), dir + "Growing.flv");
        QCOMPARE(growing->Length(), kSize);
        QCOMPARE(growing->Present(), (QVector<QPair<qint64, qint64>>{{0, kSize}}));
        QCOMPARE(FileSha256(growing->Path()), SyntheticSha256(kSize));
    } else if (action == "pause") {
        // What it marked present is in the working file, byte for byte.
        QFile f(growing->Path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Every range reported present must match the synthetic bytes at the same offsets.
        for (const auto& [start, end] : growing->Present()) {
            f.seek(start);
            QCOMPARE(f.read(end - start), SyntheticBytes(start, end - start));
        }
    }
}

// Each row gives a watch page or a file address, the failure code the job must report and text the
// failure must contain. "refused" stands for a port with no listener.
void TestDownloadJob::failureIsTyped_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::newRow("no address in the page")
        << "/watch?v=zbdl0000006"
        << "" << int(TFailureCode::NoAddress) << "Can not get download URL.";
    QTest::newRow("the server refuses the file")
        << ""
        << "/status/404?key=typed" << int(TFailureCode::HttpStatus) << "404";
    QTest::newRow("nobody listens") << ""
                                    << "refused" << int(TFailureCode::Network) << "Download failed";
    QTest::newRow("nothing arrives") << ""
                                     << "/bytes/1000?silent=1&key=typed" << int(TFailureCode::Stalled)
                                     << "Downloading overtime.";
}

void TestDownloadJob::failureIsTyped() {
    // Each way of failing ends in the failed state with its own code and a text that says why, once.
    QFETCH(QString, page);
    QFETCH(QString, file);
    QFETCH(int, code);
    QFETCH(QString, says);
    // FreePort supplies a local port nobody listens on, so the connection is refused.
    const QString address = file == "refused" ? QString("http://127.0.0.1:%1/x.flv").arg(FreePort())
                            : file.isEmpty()  ? QString()
                                              : m_site.Url(file);
    TTask t(page.isEmpty() ? QString() : m_site.Url(page), freshDir(QString("typed%1").arg(code)), "Typed",
            address, "typed.flv");
    t.job->TimeOut = 1;
    t.job->Start();
    // The 200 ms after finishing lets a second finish show up; dones must stay at one.
    QVERIFY(t.waitDone(10000));
    QTest::qWait(200);
    QCOMPARE(t.dones, 1);
    QCOMPARE(t.job->State(), TTaskState::Failed);
    QCOMPARE(int(t.job->Failure().Code), code);
    QVERIFY2(t.job->Failure().Text.contains(says), qPrintable(t.job->Failure().Text));
    // The failure text must also appear in the task's log.
    QVERIFY(t.log().contains(t.job->Failure().Text));
    QVERIFY(!t.job->Active());
    // Started again, the task is no longer failed, and has no reason until it fails again.
    t.job->Start();
    QVERIFY(t.job->State() != TTaskState::Failed);
    QCOMPARE(int(t.job->Failure().Code), int(TFailureCode::None));
    // Deleting ends the restarted task before the test returns.
    t.job->Delete();
}

// Each row gives cumulative byte totals sampled one per second and the expected bytes per
// millisecond after the last sample.
void TestDownloadJob::speedOverBursts_data() {
    QTest::addColumn<QList<qint64>>("totals");  // bytes received so far, one sample a second
    QTest::addColumn<double>("speed");          // bytes per millisecond after the last sample
    // A steady 100 kB a second.
    QTest::newRow("steady") << QList<qint64>{0, 100000, 200000, 300000, 400000} << 100.0;
    // 300 kB every third second: between the bursts the speed is the pace of the last five seconds, not 0.
    QTest::newRow("bursts, between two")
        << QList<qint64>{0, 300000, 300000, 300000, 600000, 600000, 600000, 900000, 900000} << 120.0;
    // Eleven samples end at 10000 ms with 1200000; at 5000 ms it was 600000, so again 600000 /
    // 5000 = 120.
    QTest::newRow("bursts, right after one")
        << QList<qint64>{0, 300000, 300000, 300000, 600000, 600000, 600000, 900000, 900000, 900000, 1200000}
        << 120.0;
    // Only the last five seconds count: a fast start is forgotten.
    QTest::newRow("fast start, then slow")
        << QList<qint64>{0, 5000000, 5100000, 5200000, 5300000, 5400000, 5500000} << 100.0;
    // A transfer that started over (its count went back) measures anew.
    QTest::newRow("started over") << QList<qint64>{0, 900000, 0, 50000} << 50.0;
    // One sample spans no time, so the speed is 0.
    QTest::newRow("one sample") << QList<qint64>{500000} << 0.0;
}

void TestDownloadJob::speedOverBursts() {
    QFETCH(QList<qint64>, totals);
    QFETCH(double, speed);
    TSpeedMeter meter;
    // Sample i is taken at i * 1000 ms.
    for (int i = 0; i < totals.size(); ++i) meter.Add(qint64(i) * 1000, totals[i]);
    QCOMPARE(meter.BytesPerMs(), speed);
}

// Each row gives a video whose first bytes show a container different from its announced type or
// name, whether the title names the file, and the expected name.
void TestDownloadJob::namedByContainer_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("autoName");
    QTest::addColumn<QString>("name");
    // The first bytes say what the file is, whatever its type header or proposed name say.
    QTest::newRow("MP4 announced as FLV, named after the title") << "zbdl0000008" << true << "Real Mp4.mp4";
    QTest::newRow("MP4 announced as FLV, the server's name") << "zbdl0000008" << false << "video.mp4";
    QTest::newRow("FLV stays FLV") << "zbdl0000009" << true << "Real Flv.flv";
    QTest::newRow("MPEG-TS proposed as clip.flv") << "zbdl0000010" << false << "clip.ts";
    // Bytes that say nothing: the type header names the container.
    QTest::newRow("unknown bytes sent as WebM") << "zbdl0000011" << true << "Typed Only.webm";
}

void TestDownloadJob::namedByContainer() {
    QFETCH(QString, id);
    QFETCH(bool, autoName);
    QFETCH(QString, name);
    const QString dir = freshDir(QString("container%1").arg(QTest::currentDataTag()).remove(' '));
    // section('.', 0, 0) keeps the part before the first dot, the title.
    TTask t(m_site.Url("/watch?v=" + id), dir, name.section('.', 0, 0));
    t.job->AutoName = autoName;
    t.job->Start();
    QVERIFY(t.waitDone());
    QVERIFY2(t.states.contains(int(TTaskState::Completed)), qPrintable(t.log()));
    QCOMPARE(t.job->Info.FileName, name);
    // The extension is the expected name's last dot-separated part, with its dot.
    QCOMPARE(t.job->Info.Ext, "." + name.section('.', -1));
    // The working file and the parts file went with the name: only the finished file is left.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{name});
}

// Builds a half-done task by hand: a working file holding the first half of each of five parts,
// and a parts file tied to the address and length.
void TestDownloadJob::resumedTaskFollowsContainer() {
    // A task stopped under an FLV name holding an MP4 (as earlier versions named it): it continues from
    // its parts file, and the finished file is named by what it is.
    const QString dir = freshDir("legacyname");
    const QString sample = TestMediaDir() + "/sample.mp4";
    QFile src(sample);
    QVERIFY(src.open(QIODevice::ReadOnly));
    const QByteArray all = src.readAll();
    const qint64 size = all.size();
    // CutParts splits the file into five parts; PartLastByte gives each part's last byte.
    QVector<TPartInfo> rows = CutParts(size, 5);
    QFile work(dir + "Old.flv.bkd");
    QVERIFY(work.open(QIODevice::WriteOnly));
    qint64 present = 0;
    for (TPartInfo& r : rows) {
        // Each part gets half its length, rounded down, so every part still needs its second half.
        r.DataCount = (PartLastByte(r, size) - r.StartOffset + 1) / 2;
        work.seek(r.StartOffset);
        work.write(all.mid(r.StartOffset, r.DataCount));
        present += r.DataCount;
    }
    work.close();
    // zbdl0000012 is the rate-limited MP4, hence the 30-second wait below.
    const QString address = m_site.Url("/get_video?video_id=zbdl0000012");
    TPartsIdentity id;
    id.Url = address;
    id.Length = size;
    // The identity ties the parts file to this address and length.
    QVERIFY(WritePartsFile(dir + "Old.flv.cfg", rows, id));
    const int before = m_site.RequestCount();
    TTask t(QString(), dir, "Old", address, "Old.flv");
    t.job->Start();
    QVERIFY(t.waitDone(30000));
    QVERIFY2(t.states.contains(int(TTaskState::Completed)), qPrintable(t.log()));
    // Only the bytes not written above may be asked for, and the finished file must match the
    // sample byte for byte under its MP4 name.
    QCOMPARE(bytesAsked(rangesOf(FileGets(m_site, before, "video_id=zbdl0000012")), size), size - present);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"Old.mp4"});
    QCOMPARE(FileSha256(dir + "Old.mp4"), QCryptographicHash::hash(all, QCryptographicHash::Sha256).toHex());
}

QTEST_GUILESS_MAIN(TestDownloadJob)
#include "test_download_job.moc"
