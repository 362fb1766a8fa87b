// The HLS state in the parts file: records appended batch by batch are read back whatever the file already
// holds, a cut last line is left out, and only records that fit the working file and no other record count.

#include <QtTest>

#include "base/ini_file.h"
#include "download/hls_state.h"

class TestHlsState : public QObject {
    Q_OBJECT
private slots:
    void appendedRecordsReadBack();
    void usablePieces_data();
    void usablePieces();
};

void TestHlsState::appendedRecordsReadBack() {
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4.cfg");
    THlsState state;
    state.Playlist = "http://h/a.m3u8";
    state.Segments = 5;
    state.Digest = "abc";
    state.JoinedSize = 12345;
    state.Stored = {{0, 0, 100}};
    TPartsIdentity id;
    id.Url = "http://h/a.m3u8";
    QVERIFY(WriteHlsState(path, id, 100, state));
    QVERIFY(AppendHlsRecords(path, {{2, 100, 50}, {1, 150, 70}}));
    QVERIFY(AppendHlsRecords(path, {{4, 220, 10}}));
    {
        QFile f(path);  // a run killed while appending: the last line is cut
        QVERIFY(f.open(QIODevice::Append));
        f.write("S3=230:10:24");
    }
    THlsState read;
    QVERIFY(ReadHlsState(IniFile(path), &read));
    QCOMPARE(read.Playlist, state.Playlist);
    QCOMPARE(read.Segments, 5);
    QCOMPARE(read.Digest, QString("abc"));
    QCOMPARE(read.Joined, false);
    QCOMPARE(read.JoinedSize, qint64(12345));
    QStringList got;
    for (const THlsRecord& r : read.Stored)
        got << QString("%1@%2+%3").arg(r.Index).arg(r.Offset).arg(r.Length);
    QCOMPARE(got, (QStringList{"0@0+100", "2@100+50", "1@150+70", "4@220+10"}));
    // The table and identity beside the state are what the download task reads.
    QVector<TPartInfo> rows;
    TPartsIdentity readId;
    QVERIFY(ReadPartsFile(path, &rows, &readId));
    QCOMPARE(readId.Url, id.Url);
    QVERIFY(!ReadHlsState(IniFile(), &read));
}

// Each row: records "index@offset+length", the number of segments, the file size, and the pieces taken.
void TestHlsState::usablePieces_data() {
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<int>("segments");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("all fit") << QStringList{"0@0+10", "2@10+5", "1@15+5"} << 3 << qint64(20)
                             << QStringList{"0@0+10", "1@15+5", "2@10+5"};
    QTest::newRow("past the end of the file")
        << QStringList{"0@0+10", "1@10+11"} << 2 << qint64(20) << QStringList{"0@0+10"};
    QTest::newRow("overlapping: the later claim is wrong")
        << QStringList{"0@0+10", "1@5+10", "2@10+5"} << 3 << qint64(20) << QStringList{"0@0+10", "2@10+5"};
    QTest::newRow("numbers outside the list")
        << QStringList{"-1@0+5", "3@5+5", "1@10+5"} << 2 << qint64(20) << QStringList{"1@10+5"};
    QTest::newRow("a segment twice: the first")
        << QStringList{"0@0+5", "0@5+5"} << 1 << qint64(20) << QStringList{"0@0+5"};
    QTest::newRow("absurd numbers") << QStringList{"0@9223372036854775807+9223372036854775807", "1@-5+5",
                                                   "2@0+0", "3@0+-1", "4@0+5"}
                                    << 5 << qint64(20) << QStringList{"4@0+5"};
}

void TestHlsState::usablePieces() {
    QFETCH(QStringList, records);
    QFETCH(int, segments);
    QFETCH(qint64, fileSize);
    QFETCH(QStringList, pieces);
    QVector<THlsRecord> in;
    for (const QString& r : records) {
        const QStringList a = r.split('@'), b = a[1].split('+');
        in.append({a[0].toInt(), b[0].toLongLong(), b[1].toLongLong()});
    }
    const QVector<THlsPiece> out = UsableHlsPieces(in, segments, fileSize);
    QCOMPARE(out.size(), segments);
    QStringList got;
    for (int i = 0; i < out.size(); ++i)
        if (out[i].Length > 0) got << QString("%1@%2+%3").arg(i).arg(out[i].Offset).arg(out[i].Length);
    QCOMPARE(got, pieces);
}

QTEST_GUILESS_MAIN(TestHlsState)
#include "test_hls_state.moc"
