// The order in which a download being played asks for its bytes, read from the local site's request log:
// the head first, an MP4 index kept at the end early, the bytes a seek needs at once; and the file still
// whole and identical.

#include <QtTest>

#include <thread>

#include "download/mp4_index.h"
#include "download/multipart_http_downloader.h"
#include "download_fixture.h"

namespace {

// Runs one downloader into one file until it reports.
struct TRun {
    TMultipartHttpDownloader dl;
    QStringList log;
    TTransferOutcome outcome = TTransferOutcome::Aborted;
    int reports = 0;
    QString path;

    TRun(const QString& file, const QString& url, qint64 chunk) : path(file) {
        dl.URL = url;
        dl.PartCount = 5;
        dl.FocusChunk = dl.MinFocusChunk = chunk;  // requests of one known length, whatever the speed
        auto* f = new QFile(file);
        f->open(QIODevice::ReadWrite | QIODevice::Truncate);
        dl.SetFileStream(f);
        QObject::connect(&dl, &TMultipartHttpDownloader::OnDisplay,
                         [this](QObject*, const QString& m) { log << m; });
        QObject::connect(&dl, &TMultipartHttpDownloader::OnRequestDone,
                         [this](QObject*, const TTransferResult& r) {
                             outcome = r.Outcome;
                             ++reports;
                         });
    }
    bool finish(int ms = 60000) {
        QElapsedTimer t;
        t.start();
        while (reports == 0 && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return reports > 0;
    }
};

// The first byte of each range asked for, in the order the site received them.
QList<qint64> rangeStarts(const QList<TTestSite::TRequest>& gets) {
    QList<qint64> out;
    static const QRegularExpression re("^bytes=(\\d+)-");
    for (const auto& r : gets) {
        const auto m = re.match(r.range);
        if (m.hasMatch()) out << m.captured(1).toLongLong();
    }
    return out;
}

// The ranges asked for, as (first, last) byte.
QList<QPair<qint64, qint64>> rangesAsked(const QList<TTestSite::TRequest>& gets) {
    QList<QPair<qint64, qint64>> out;
    static const QRegularExpression re("^bytes=(\\d+)-(\\d+)");
    for (const auto& r : gets) {
        const auto m = re.match(r.range);
        if (m.hasMatch()) out.append({m.captured(1).toLongLong(), m.captured(2).toLongLong()});
    }
    return out;
}

QString startsText(const QList<qint64>& starts) {
    QStringList s;
    for (qint64 v : starts) s << QString::number(v);
    return s.join(' ');
}

bool makeMp4(const QString& path, bool faststart) {
    // Noise keeps the pictures from compressing to nothing: a file of a few megabytes.
    QStringList args{"-nostdin", "-y",
                     "-v",       "error",
                     "-f",       "lavfi",
                     "-i",       "testsrc=size=320x240:rate=25:duration=6",
                     "-f",       "lavfi",
                     "-i",       "sine=frequency=440:duration=6",
                     "-vf",      "noise=alls=20:allf=t",
                     "-c:v",     "libx264",
                     "-preset",  "ultrafast",
                     "-qp",      "30",
                     "-c:a",     "aac"};
    if (faststart)
        args << "-movflags"
             << "+faststart";
    QProcess p;
    p.start("ffmpeg", args << path);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Where the index box begins in a whole MP4 file, found by its name.
qint64 moovOffset(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray all = f.readAll();
    const qint64 at = all.indexOf("moov");
    return at < 4 ? -1 : at - 4;
}

QByteArray box(const char* type, quint32 size) {
    QByteArray b(8, '\0');
    qToBigEndian(size, b.data());
    memcpy(b.data() + 4, type, 4);
    return b;
}

}  // namespace

class TestStreamPriorities : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void findsIndex_data();
    void findsIndex();
    void headFirst();
    void indexAtEndEarly_data();
    void indexAtEndEarly();
    void seekGetsConnection_data();
    void seekGetsConnection();
    void growingFileFollowsDownload();

private:
    QString file(const QString& name) const { return m_dir.filePath(name); }
    TTestSite m_site;
    QTemporaryDir m_dir;
    QTemporaryDir m_media;
};

void TestStreamPriorities::initTestCase() {
    QVERIFY(m_dir.isValid() && m_media.isValid());
    QVERIFY(makeMp4(m_media.filePath("front.mp4"), true));
    QVERIFY(makeMp4(m_media.filePath("back.mp4"), false));
    QJsonArray videos;
    for (const char* name : {"front", "back"})
        videos.append(QJsonObject{{"id", QString("zbst%1").arg(name)},
                                  {"title", name},
                                  {"media", QString("%1.mp4").arg(name)},
                                  {"filename", QString("%1.mp4").arg(name)},
                                  {"faults", QJsonObject{{"rate", 300000}}}});
    QVERIFY2(m_site.Start({"--catalog", m_site.WriteCatalog(QJsonObject{{"videos", videos}}), "--media",
                           m_media.path()}),
             qPrintable(m_site.Error()));
}

void TestStreamPriorities::findsIndex_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("offset");
    const QByteArray ftyp = box("ftyp", 24) + QByteArray(16, 'x');
    const int unknown = int(TMp4Index::EKind::Unknown), none = int(TMp4Index::EKind::None),
              trailing = int(TMp4Index::EKind::Trailing);
    QTest::newRow("index first") << ftyp + box("moov", 100) << qint64(5000) << none << qint64(-1);
    QTest::newRow("index after the media data")
        << ftyp + box("free", 8) + box("mdat", 4000) << qint64(5000) << trailing << qint64(24 + 8 + 4000);
    QByteArray large = box("mdat", 1);
    large.append(QByteArray(8, '\0'));
    qToBigEndian(quint64(5000000000), large.data() + 8);
    QTest::newRow("64-bit media data size")
        << ftyp + large << qint64(6000000000) << trailing << qint64(24 + 5000000000);
    QTest::newRow("media data to the end") << ftyp + box("mdat", 0) << qint64(5000) << none << qint64(-1);
    QTest::newRow("media data ends the file")
        << ftyp + box("mdat", 4976) << qint64(5000) << none << qint64(-1);
    QTest::newRow("head too short") << ftyp.left(20) << qint64(5000) << unknown << qint64(-1);
    QTest::newRow("next box not here yet") << ftyp + box("free", 40) << qint64(5000) << unknown << qint64(-1);
    QTest::newRow("not an MP4") << QByteArray("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13) << qint64(5000) << none
                                << qint64(-1);
    QTest::newRow("box smaller than its header")
        << ftyp + box("free", 3) << qint64(5000) << none << qint64(-1);
}

void TestStreamPriorities::findsIndex() {
    QFETCH(QByteArray, head);
    QFETCH(qint64, length);
    QFETCH(int, kind);
    QFETCH(qint64, offset);
    const TMp4Index found = FindMp4Index(head, length);
    QCOMPARE(int(found.Kind), kind);
    QCOMPARE(found.Offset, offset);
}

void TestStreamPriorities::headFirst() {
    // With a reader at the start, the five connections take consecutive chunks from byte 0 on, not the
    // five fifths of the file.
    const qint64 size = 6 << 20, chunk = 256 << 10;
    const int before = m_site.RequestCount();
    TRun run(file("head.bin"), m_site.Url(QString("/bytes/%1?key=head&rate=1000000").arg(size)), chunk);
    run.dl.SetFocus(0);
    QVERIFY(run.dl.Start());
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Completed);
    const QList<qint64> starts = rangeStarts(FileGets(m_site, before, "key=head"));
    QVERIFY(starts.size() >= 5);
    QList<qint64> first = starts.mid(0, 5);
    std::sort(first.begin(), first.end());
    QCOMPARE(first, (QList<qint64>{0, chunk, 2 * chunk, 3 * chunk, 4 * chunk}));
    // Every request is one chunk, the whole file is asked for once, and all five connections worked.
    QCOMPARE(run.dl.TotalCount(), size);
    QCOMPARE(run.dl.PeakConnections(), 5);
    QCOMPARE(FileSha256(run.path), SyntheticSha256(size));
}

void TestStreamPriorities::indexAtEndEarly_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("indexAtEnd");
    QTest::newRow("index at the end") << "back" << true;
    QTest::newRow("index at the front") << "front" << false;
}

void TestStreamPriorities::indexAtEndEarly() {
    QFETCH(QString, name);
    QFETCH(bool, indexAtEnd);
    const QString source = m_media.filePath(name + ".mp4");
    const qint64 size = QFileInfo(source).size(), moov = moovOffset(source), chunk = 128 << 10;
    QVERIFY(moov > 0);
    QCOMPARE(moov > size / 2, indexAtEnd);
    const int before = m_site.RequestCount();
    TRun run(file(name + ".mp4"), m_site.Url("/get_video?video_id=zbst" + name), chunk);
    run.dl.SetFocus(0);
    QVERIFY(run.dl.Start());
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Completed);
    QCOMPARE(FileSha256(run.path), FileSha256(source));
    const QList<qint64> starts = rangeStarts(FileGets(m_site, before, "zbst" + name));
    const QString seen = startsText(starts);
    // The index is asked for right after the head has shown where it is: among the first requests, long
    // before the media data in front of it is complete.
    const qsizetype tail = starts.indexOf(moov);
    if (indexAtEnd) {
        QVERIFY2(tail >= 0 && tail <= 7, qPrintable(seen));
        QCOMPARE(int(run.dl.Index().Kind), int(TMp4Index::EKind::Trailing));
        QCOMPARE(run.dl.Index().Offset, moov);
    } else {
        QCOMPARE(int(run.dl.Index().Kind), int(TMp4Index::EKind::None));
        // The file is asked for in its reading order: no request jumps ahead of those still missing (the
        // five connections' requests may reach the site in any order among themselves). Checked over the
        // first half: near the end, connections that have nothing new to fetch share the largest
        // remainder, so later requests may start behind earlier ones however the file is read.
        for (qsizetype i = 0; i < starts.size(); ++i)
            for (qsizetype j = i + 5; j < starts.size(); ++j)
                if (starts[j] < size / 2) QVERIFY2(starts[i] < starts[j], qPrintable(seen));
    }
}

void TestStreamPriorities::seekGetsConnection_data() {
    QTest::addColumn<qint64>("seek");
    QTest::newRow("in the middle of a part") << qint64(6500000);
    // The fifth of 8 MiB starts at 6710888: the part is taken from its start.
    QTest::newRow("just after a part's start") << qint64(6710888 + 10000);
}

void TestStreamPriorities::seekGetsConnection() {
    // A reader that jumps into a region nobody fetches gets a connection there at once, and the others
    // gather after it as their requests end.
    QFETCH(qint64, seek);
    const qint64 size = 8 << 20, chunk = 256 << 10;
    const QString key = QString("key=seek%1").arg(seek);
    const int before = m_site.RequestCount();
    TRun run(file(key), m_site.Url(QString("/bytes/%1?%2&rate=300000").arg(size).arg(key)), chunk);
    run.dl.SetFocus(0);
    QVERIFY(run.dl.Start());
    QTRY_VERIFY(run.dl.TotalCount() > 2 * chunk);
    const int atSeek = m_site.RequestCount();
    run.dl.SetFocus(seek);
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Completed);
    const QList<qint64> earlier = rangeStarts(FileGets(m_site, before, key).mid(0, atSeek - before));
    for (qint64 s : earlier) QVERIFY2(s < seek - chunk, qPrintable(startsText(earlier)));
    const QList<qint64> after = rangeStarts(FileGets(m_site, atSeek, key));
    QVERIFY(!after.isEmpty());
    // The next request starts at the wanted byte, or a little before it (a small hole is not left behind);
    // one asked just before the seek may reach the site first.
    const auto atWanted = [&](qint64 s) { return s <= seek && s >= seek - chunk / 4; };
    QVERIFY2(atWanted(after.first()) || (after.size() > 1 && atWanted(after[1])),
             qPrintable(startsText(after)));
    // That request is short, and most of the next ones follow it: the bytes after the seek come over
    // several connections, not over one asked for the rest of its part.
    const QList<QPair<qint64, qint64>> asked = rangesAsked(FileGets(m_site, atSeek, key));
    for (const auto& [first, last] : asked)
        if (atWanted(first)) QVERIFY2(last - first + 1 <= chunk + chunk / 2, qPrintable(startsText(after)));
    int following = 0;
    for (qint64 s : after.mid(0, 5)) following += s >= seek - chunk / 4 && s < seek + 6 * chunk ? 1 : 0;
    QVERIFY2(following >= 3, qPrintable(startsText(after)));
    QCOMPARE(run.dl.TotalCount(), size);
    QCOMPARE(FileSha256(run.path), SyntheticSha256(size));
}

void TestStreamPriorities::growingFileFollowsDownload() {
    // A resumed download tells readers what the file holds already and each write as it lands; a reader
    // on another thread that wants a far byte moves the download there.
    const qint64 size = 4 << 20, chunk = 256 << 10, resumed = 300000, wanted = 3000000;
    const QString path = file("growing.bin");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(SyntheticBytes(0, resumed));
    }
    const int before = m_site.RequestCount();
    auto* f = new QFile(path);
    QVERIFY(f->open(QIODevice::ReadWrite));
    TRun run(file("unused.bin"), m_site.Url(QString("/bytes/%1?key=growing&rate=300000").arg(size)), chunk);
    run.dl.SetFileStream(f);
    run.dl.Parts = {{0, resumed, 0, 2000000}, {1, 0, 2000001, size}};
    auto growing = std::make_shared<TGrowingFile>(path);
    run.dl.SetGrowingFile(growing);
    QVERIFY(run.dl.Start());
    QTRY_COMPARE(growing->Length(), size);
    QTRY_VERIFY(growing->ContiguousFrom(0) >= resumed);  // no write covers these: the table said so
    const int atWant = m_site.RequestCount();
    std::thread reader([growing] { growing->SetWanted(wanted); });
    reader.join();
    QVERIFY(run.finish());
    QCOMPARE(run.outcome, TTransferOutcome::Completed);
    QCOMPARE(run.dl.Focus(), wanted);
    const QList<qint64> after = rangeStarts(FileGets(m_site, atWant, "key=growing"));
    QVERIFY2(after.contains(wanted), qPrintable(startsText(after)));
    QCOMPARE(growing->Present(), (QVector<QPair<qint64, qint64>>{{0, size}}));
    QCOMPARE(run.dl.TotalCount(), size - resumed);
    QCOMPARE(FileSha256(path), SyntheticSha256(size));
    QVERIFY(!rangeStarts(FileGets(m_site, before, "key=growing")).contains(0));
}

QTEST_GUILESS_MAIN(TestStreamPriorities)
#include "test_stream_priorities.moc"
