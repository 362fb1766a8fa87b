// The multipart downloader against the local site: range cutting, resume, faults, pause and abort.

#include <QtTest>

#include "base/ini_file.h"
#include "download/multipart_http_downloader.h"
#include "download_fixture.h"

namespace {

// Runs one downloader into one file and records what it reports.
struct TRun {
    TMultipartHttpDownloader dl;
    QStringList log;
    // outcome, code and reason keep these starting values until OnRequestDone fires. reports
    // counts those signals so finish() can tell that one arrived.
    TTransferOutcome outcome = TTransferOutcome::Aborted;
    int code = -1, reports = 0, statsAtFirstRange = -1;
    QString reason;
    QString path;

    // keep opens the file without truncation, so resume tests keep bytes written beforehand. The
    // QFile is created on the heap and handed over by SetFileStream.
    explicit TRun(const QString& file, const QString& url, int parts, bool keep = false) : path(file) {
        dl.URL = url;
        dl.PartCount = parts;
        auto* f = new QFile(file);
        f->open(keep ? QIODevice::ReadWrite : QIODevice::ReadWrite | QIODevice::Truncate);
        dl.SetFileStream(f);
        QObject::connect(&dl, &TMultipartHttpDownloader::OnDisplay,
                         [this](QObject*, const QString& m) { log << m; });
        QObject::connect(&dl, &TMultipartHttpDownloader::OnRequestDone,
                         [this](QObject*, const TTransferResult& r) {
                             outcome = r.Outcome;
                             code = r.Code;
                             reason = r.Reason;
                             ++reports;
                         });
    }
    // Pumps the event loop in 50 ms slices until the first report arrives or ms runs out. It
    // returns true only if a report came.
    bool finish(int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (reports == 0 && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return reports > 0;
    }
};

// Keeps only requests that carried a Range header and sorts them as strings. The order in which
// the parts ran then does not matter.
QStringList ranges(const QList<TTestSite::TRequest>& gets) {
    QStringList out;
    for (const auto& r : gets)
        if (!r.range.isEmpty()) out << r.range;
    out.sort();
    return out;
}

}  // namespace

class TestMultipartDownloader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(m_site.Start(), qPrintable(m_site.Error()));
        QVERIFY(m_dir.isValid());
    }
    void cutsRanges_data();
    void cutsRanges();
    void resumesFromPartsTable();
    void completePartsAreNotAskedFor();
    void droppedConnectionsEndByteExact();
    void rangeAnsweredWholeIsAskedAgain();
    void refusingServerBacksOffAndWritesNothing_data();
    void refusingServerBacksOffAndWritesNothing();
    void pauseKeepsOnlyTheTable();
    void abortTwiceRecordsSameCounts();
    void probeFailures();
    void refusals();
    void replacedFileStartsOver_data();
    void replacedFileStartsOver();

private:
    QString file(const QString& name) const { return m_dir.filePath(name); }
    TTestSite m_site;
    QTemporaryDir m_dir;
};

// Each part starts one past the previous end, and the last part ends at the size. For 1000 bytes
// in 5 parts the ends are 200, 401, 602, 803 and 1000.
void TestMultipartDownloader::cutsRanges_data() {
    QTest::addColumn<int>("parts");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("1000 in 5") << 5 << qint64(1000)
                               << QStringList{"bytes=0-200", "bytes=201-401", "bytes=402-602",
                                              "bytes=603-803", "bytes=804-1000"};
    QTest::newRow("1000 in 1") << 1 << qint64(1000) << QStringList{"bytes=0-1000"};
    // Three bytes give only two ranges although five parts were asked for. The Parts size check
    // below confirms the table shrank to match.
    QTest::newRow("3 bytes in 5") << 5 << qint64(3) << QStringList{"bytes=0-1", "bytes=2-3"};
    // The expected list is in string order, as ranges() sorts it, so the second part's range
    // "bytes=838861-1677721" comes last.
    QTest::newRow("4 MB in 5") << 5 << qint64(4 << 20)
                               << QStringList{"bytes=0-838860", "bytes=1677722-2516582",
                                              "bytes=2516583-3355443", "bytes=3355444-4194304",
                                              "bytes=838861-1677721"};
}

void TestMultipartDownloader::cutsRanges() {
    QFETCH(int, parts);
    QFETCH(qint64, size);
    QFETCH(QStringList, expected);
    // A key per row keeps each row's requests apart in the site's log, where FileGets picks them
    // out by it.
    const QString key = QString("cut%1-%2").arg(parts).arg(size);
    // Requests before this count belong to earlier tests and are skipped by FileGets.
    const int before = m_site.RequestCount();
    TRun run(file(key), m_site.Url(QString("/bytes/%1?key=%2").arg(size).arg(key)), parts);
    QVERIFY(run.dl.Start());
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Completed);
    QCOMPARE(run.reason, QString("OK"));
    QCOMPARE(FileSha256(run.path), SyntheticSha256(size));
    QCOMPARE(ranges(FileGets(m_site, before, key)), expected);
    QCOMPARE(run.dl.Parts.size(), expected.size());
    QCOMPARE(run.dl.Parts.last().EndOffset, size);
    QVERIFY(run.log.contains("GetASyncRequestDone"));
    QVERIFY(run.log.contains(QString("HeaderEnd ContentLength = %1").arg(size)));
    // The last two log lines must be "Done" then "All done".
    QCOMPARE(run.log.mid(run.log.size() - 2), (QStringList{"Done", "All done"}));
    QCOMPARE(run.dl.PercentDone(), 100.0);
}

void TestMultipartDownloader::resumesFromPartsTable() {
    const QString path = file("resume.bin");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(SyntheticBytes(0, 300));
    }
    const int before = m_site.RequestCount();
    TRun run(path, m_site.Url("/bytes/1000?key=resume"), 5, true);
    // The second value of each entry is the bytes already present; the last two are the part's
    // start and end. Part 0 resumes at 300, and part 1 is asked for whole. The preset table of two
    // parts is used even though PartCount is 5.
    run.dl.Parts = {{0, 300, 0, 499}, {1, 0, 500, 1000}};
    QVERIFY(run.dl.Start());
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Completed);
    QCOMPARE(ranges(FileGets(m_site, before, "key=resume")),
             (QStringList{"bytes=300-499", "bytes=500-1000"}));
    // ResumedCount is the 300 bytes already in the file. TotalCount is the 700 fetched in this
    // run.
    QCOMPARE(run.dl.ResumedCount(), qint64(300));
    QCOMPARE(run.dl.TotalCount(), qint64(700));
    QCOMPARE(FileSha256(path), SyntheticSha256(1000));
}

void TestMultipartDownloader::completePartsAreNotAskedFor() {
    // A part that is complete in the file must not be asked for (an empty range would be refused).
    const QString path = file("partial.bin");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(SyntheticBytes(0, 1000));
    }
    const int before = m_site.RequestCount();
    TRun run(path, m_site.Url("/bytes/1000?key=complete"), 5, true);
    // Part 0 holds 500 bytes for 0 to 499, so it is complete and not requested. Part 1 holds 200,
    // so its range starts at 500 + 200 = 700.
    run.dl.Parts = {{0, 500, 0, 499}, {1, 200, 500, 1000}};
    QVERIFY(run.dl.Start());
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Completed);
    QCOMPARE(ranges(FileGets(m_site, before, "key=complete")), QStringList{"bytes=700-1000"});
    QCOMPARE(FileSha256(path), SyntheticSha256(1000));
}

void TestMultipartDownloader::droppedConnectionsEndByteExact() {
    const qint64 size = 3 << 20;
    // The drop parameter makes the site break off answers, so each part must restart. TotalCount
    // equal to size shows restarts continue where they stopped.
    TRun run(file("drop.bin"), m_site.Url(QString("/bytes/%1?key=drop&drop=300000").arg(size)), 5);
    QVERIFY(run.dl.Start());
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Completed);
    QVERIFY(run.log.filter("Restarting").size() >= 5);
    QCOMPARE(run.dl.TotalCount(), size);  // nothing fetched twice
    QCOMPARE(FileSha256(run.path), SyntheticSha256(size));
}

void TestMultipartDownloader::rangeAnsweredWholeIsAskedAgain() {
    // The first range answer ignores the range (200, whole file): nothing of it may be written.
    const qint64 size = 1 << 20;
    const int before = m_site.RequestCount();
    TRun run(file("whole.bin"),
             m_site.Url(QString("/bytes/%1?key=whole&rangestatus=200&rangefailcount=1").arg(size)), 5);
    QVERIFY(run.dl.Start());
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Completed);
    // One probe, five ranges, and one repeat of the range whose first answer was refused.
    QCOMPARE(FileGets(m_site, before, "key=whole").size(), 1 + 5 + 1);  // probe, ranges, one again
    QCOMPARE(run.log.filter("  Status = 200").size(), 1);
    QCOMPARE(run.log.filter(QRegularExpression("^Waiting 1000 ms before asking again for range \\d$")).size(),
             1);
    QCOMPARE(FileSha256(run.path), SyntheticSha256(size));
}

void TestMultipartDownloader::refusingServerBacksOffAndWritesNothing_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("every range answered 200 with the whole file") << "noranges=1";
    QTest::newRow("every range answered 403") << "rangestatus=403";
}

void TestMultipartDownloader::refusingServerBacksOffAndWritesNothing() {
    QFETCH(QString, fault);
    // The key is the fault's parameter name, for example "noranges" or "rangestatus".
    const QString key = fault.left(fault.indexOf('='));
    const int before = m_site.RequestCount();
    TRun run(file(key), m_site.Url(QString("/bytes/500000?key=%1&%2").arg(key, fault)), 5);
    QVERIFY(run.dl.Start());
    // No report may come while the server keeps refusing, because the downloader keeps retrying
    // rather than ending.
    QTest::qWait(2500);
    QCOMPARE(run.reports, 0);
    // Subtracts one request for the probe.
    const int gets = int(FileGets(m_site, before, "key=" + key).size()) - 1;
    // 5 ranges, then waits of 1 s and 2 s: at most three rounds in 2.5 s, not a hot loop.
    QVERIFY2(gets >= 5 && gets <= 15, qPrintable(QString::number(gets)));
    // A wait of 2000 ms after the earlier 1000 ms shows the delay doubling.
    QVERIFY(!run.log.filter("Waiting 2000 ms").isEmpty());
    run.dl.Abort();
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Aborted);
    // Nothing from a refused answer may be counted, written to the file or recorded in any part.
    QCOMPARE(run.dl.TotalCount(), qint64(0));
    QCOMPARE(QFileInfo(run.path).size(), qint64(0));
    for (const TPartInfo& p : run.dl.Parts) QCOMPARE(p.DataCount, qint64(0));
}

void TestMultipartDownloader::pauseKeepsOnlyTheTable() {
    // The rate parameter keeps the transfer slow enough that it is still running when Pause is
    // called.
    TRun run(file("pause.bin"), m_site.Url("/bytes/2000000?key=pause&rate=400000"), 5);
    QVERIFY(run.dl.Start());
    QTRY_VERIFY(run.dl.TotalCount() > 0);
    run.dl.Pause();
    // Read right after Pause. The later check that it is unchanged shows no bytes were written
    // after the pause.
    const qint64 atPause = run.dl.TotalCount();
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Paused);
    QCOMPARE(run.reason, QString("Transfert paused"));
    // Exactly five " Paused" lines in the log, one per part.
    QCOMPARE(run.log.filter(" Paused").size(), 5);
    QCOMPARE(run.log.last(), QString("All done"));
    QCOMPARE(run.dl.TotalCount(), atPause);  // nothing written after the pause
    // The parts table says what is present; nothing else is written beside the file.
    qint64 counted = 0;
    for (const TPartInfo& p : run.dl.Parts) counted += p.DataCount;
    QCOMPARE(counted, atPause);
    // No ".Status" file and no other file whose name starts with the download's name.
    QVERIFY(!QFileInfo::exists(run.path + ".Status"));
    QCOMPARE(QFileInfo(run.path).dir().entryList({QFileInfo(run.path).fileName() + "*"}, QDir::Files),
             QStringList{QFileInfo(run.path).fileName()});
}

void TestMultipartDownloader::abortTwiceRecordsSameCounts() {
    TRun run(file("abort.bin"), m_site.Url("/bytes/2000000?key=abort&rate=400000"), 5);
    QVERIFY(run.dl.Start());
    QTRY_VERIFY(run.dl.TotalCount() > 100000);
    run.dl.Abort();
    // A copy of the table after the first Abort, to compare against after the second.
    const QVector<TPartInfo> first = run.dl.Parts;
    run.dl.Abort();
    QCOMPARE(run.dl.Parts.size(), 5);
    for (int i = 0; i < 5; ++i) QCOMPARE(run.dl.Parts[i].DataCount, first[i].DataCount);
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Aborted);
    qint64 sum = 0;
    for (const TPartInfo& p : first) sum += p.DataCount;
    // The recorded counts must add up to TotalCount.
    QCOMPARE(sum, run.dl.TotalCount());
    // Every recorded part is in the file at its place.
    QFile f(run.path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Each part's recorded DataCount bytes, read from its StartOffset, must match the synthetic
    // bytes. So the table never claims bytes that were not written.
    for (const TPartInfo& p : first) {
        f.seek(p.StartOffset);
        QCOMPARE(f.read(p.DataCount), SyntheticBytes(p.StartOffset, p.DataCount));
    }
}

void TestMultipartDownloader::probeFailures() {
    {
        TRun run(file("404.bin"), m_site.Url("/status/404"), 5);
        QVERIFY(run.dl.Start());
        QVERIFY(run.finish());
        QCOMPARE(run.outcome, TTransferOutcome::HttpStatus);
        QCOMPARE(run.code, 404);
        QCOMPARE(run.reason, QString("Not Found"));
        QVERIFY(run.log.contains("StatusCode = 404 Not Found"));
    }
    {
        // A port from FreePort, so the test expects the connection to fail with a Network outcome
        // and a non-zero code.
        TRun run(file("refused.bin"), QString("http://127.0.0.1:%1/x").arg(FreePort()), 5);
        QVERIFY(run.dl.Start());
        QVERIFY(run.finish());
        QCOMPARE(run.outcome, TTransferOutcome::Network);
        QVERIFY(run.code != 0);
        QCOMPARE(run.reason, QString("Download failed"));
        QVERIFY(!run.log.filter(QRegularExpression("^ErrorCode = \\d+$")).isEmpty());
    }
}

void TestMultipartDownloader::refusals() {
    TMultipartHttpDownloader dl;
    dl.PartCount = 0;
    // With PartCount 0, Start refuses before any request and explains why in LastError.
    QVERIFY(!dl.Start());
    QCOMPARE(dl.LastError, QString("PartCount must be positive"));
}

void TestMultipartDownloader::replacedFileStartsOver_data() {
    QTest::addColumn<QString>("validators");  // what the server says of its file
    QTest::addColumn<QString>("ifRange");     // what every range request must carry: "tag" or "date"
    QTest::addColumn<int>("swaps");           // times the file is replaced (0: every 600 kB, without end)
    QTest::newRow("ETag and Last-Modified") << ""
                                            << "tag" << 1;
    QTest::newRow("Last-Modified only") << "&noetag=1"
                                        << "date" << 1;
    QTest::newRow("ETag only") << "&nolastmod=1"
                               << "tag" << 1;
    // %22 encodes a quote. A weak ETag cannot be used in If-Range, so the Last-Modified date must
    // be sent instead.
    QTest::newRow("weak ETag: the date decides") << "&etag=W/%22same%22"
                                                 << "date" << 1;
    QTest::newRow("replaced again and again") << ""
                                              << "tag" << 0;
}

void TestMultipartDownloader::replacedFileStartsOver() {
    // The server's file is replaced by another of the same length while the ranges run (each answer breaks
    // off after 250 kB, so the ranges are asked for again and again): the result is
    // the new file whole, never a mix of the two, or a failure that says why.
    QFETCH(QString, validators);
    QFETCH(QString, ifRange);
    QFETCH(int, swaps);
    const qint64 size = 3 << 20;
    // The key comes from the data tag's hash so each row's requests stay apart. The "&" added
    // below keeps one key from matching a longer one.
    const QString key = QString("swap%1").arg(qHash(QString(QTest::currentDataTag())));
    const int before = m_site.RequestCount();
    TRun run(file(key),
             m_site.Url(
                 QString("/bytes/%1?key=%2&mutable=1&rate=400000&drop=250000&swapafter=600000&swapcount=%3%4")
                     .arg(size)
                     .arg(key)
                     .arg(swaps)
                     .arg(validators)),
             5);
    QVERIFY(run.dl.Start());
    QVERIFY(run.finish(60000));
    QVERIFY2(!run.log.filter("changed on the server").isEmpty(), qPrintable(run.log.join('\n')));
    const auto gets = FileGets(m_site, before, "key=" + key + "&");
    // Every range request must carry If-Range: a quoted ETag for "tag", or an HTTP date ending in
    // " GMT" for "date".
    for (const auto& g : gets) {
        if (g.range.isEmpty()) continue;
        const QString v = g.header("If-Range");
        QVERIFY2(ifRange == "tag" ? v.startsWith('"') : v.endsWith(" GMT"), qPrintable(g.range + ": " + v));
    }
    // With swaps 0 the file never settles. The download must end with a Local outcome saying so,
    // and with a bounded number of requests.
    if (swaps == 0) {
        QCOMPARE(run.outcome, TTransferOutcome::Local);
        QVERIFY2(run.reason.contains("keeps changing"), qPrintable(run.reason));
        // Three passes over the file at about a dozen requests each; without a bound it never ends.
        QVERIFY2(gets.size() < 120, qPrintable(QString::number(gets.size())));
        return;
    }
    QVERIFY2(run.outcome == TTransferOutcome::Completed, qPrintable(run.reason));
    QFile f(run.path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray want(size, '\0');
    // The expected content is version 1 of the synthetic bytes, the file after its one
    // replacement.
    SyntheticFillVersion(0, want.data(), size_t(size), 1);
    QVERIFY2(f.readAll() == want, "the file mixes two versions of the server's file");
}

QTEST_GUILESS_MAIN(TestMultipartDownloader)
#include "test_multipart_downloader.moc"
