// The conversion tasks' list model and the file that keeps unfinished tasks between runs.
#include <QtTest>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "convert/conversion_list.h"
#include "convert/conversion_task_file.h"

namespace {

// Paths and duration come from the id: id 12 gives "/videos/in12.flv", "/videos/in12_(new).avi"
// and TotalTime "12" (12 % 600).
TConversionRow makeRow(quint64 id) {
    TConversionRow r;
    r.TaskId = id;
    r.InputPath = QStringLiteral("/videos/in%1.flv").arg(id);
    r.OutputPath = QStringLiteral("/videos/in%1_(new).avi").arg(id);
    r.TotalTime = QString::number(id % 600);
    return r;
}

// Adds n rows, finds every one by its task id, updates and removes some; milliseconds taken.
qint64 fillAndFind(int n) {
    TConversionList list;
    QElapsedTimer t;
    t.start();
    // Ids are multiples of 7, so a task id never equals its row, and a lookup that mixed the two
    // would be caught.
    for (int i = 1; i <= n; ++i) list.Add(makeRow(quint64(i) * 7));
    for (int i = 1; i <= n; ++i) {
        // Rows are appended in order, so task i has to sit at row i - 1.
        const int row = list.RowOf(quint64(i) * 7);
        // qFatal stops the whole run, because this helper returns a time and cannot report a test
        // failure.
        if (row != i - 1) qFatal("task %d found at row %d", i, row);
        list.Update(row, [](TConversionRow& r) { r.Progress = QStringLiteral("50%"); });
    }
    // Count() drops by one as k rises by one, so the index falls by two each pass: with n = 100 it
    // removes rows 99, 97, ... 61 (tasks 100, 98, ... 62), and each removal moves the one
    // surviving row after it. n has to be at least 40.
    for (int k = 0; k < 20; ++k) list.Remove(list.Count() - 1 - k);  // the newest tasks
    // Task n sat in the last row, which the first removal took.
    if (list.RowOf(quint64(n) * 7) != -1) qFatal("a removed task is still found");
    return t.elapsed();
}

}  // namespace

class TestConversionList : public QObject {
    Q_OBJECT

private slots:
    void rowsColumnsAndTheIndexByTask() {
        TConversionList list;
        // Eight columns; "File Size" appears twice, once for the input and once for the output.
        QCOMPARE(list.columnCount(), 8);
        QStringList headers;
        for (int c = 0; c < list.columnCount(); ++c) headers << list.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, QStringList({"Input File", "Total Time", "File Size", "Output File", "Progress",
                                       "FPS", "Current Time", "File Size"}));
        for (quint64 id : {11, 12, 13, 14}) list.Add(makeRow(id));
        // The display role shows only the file name, while the tooltip holds the full path.
        QCOMPARE(list.data(list.index(1, TConversionList::colInput)).toString(), QString("in12.flv"));
        QCOMPARE(list.data(list.index(1, TConversionList::colInput), Qt::ToolTipRole).toString(),
                 QString("/videos/in12.flv"));
        QCOMPARE(list.data(list.index(1, TConversionList::colOutput)).toString(), QString("in12_(new).avi"));

        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        list.Update(list.RowOf(13), [](TConversionRow& r) { r.State = TConversionList::stPaused; });
        QCOMPARE(changed.size(), 1);
        // A single dataChanged signal, whose first index is row 2, where task 13 sits.
        QCOMPARE(changed[0][0].toModelIndex().row(), 2);
        // The state is read through the custom StateRole on column 0.
        QCOMPARE(list.index(2, 0).data(TConversionList::StateRole).toInt(), int(TConversionList::stPaused));

        // Removing a row moves the ones after it: the index follows.
        list.Remove(1);
        QCOMPARE(list.RowOf(12), -1);
        QCOMPARE(list.RowOf(11), 0);
        QCOMPARE(list.RowOf(13), 1);
        QCOMPARE(list.RowOf(14), 2);
        // -1 is what RowOf returns for an unknown task; Update has to ignore it without calling
        // the function, or QFAIL ends the test.
        list.Update(-1, [](TConversionRow&) { QFAIL("no row"); });
        list.Clear();
        QCOMPARE(list.rowCount(), 0);
        // Clear empties the index as well as the rows.
        QCOMPARE(list.RowOf(11), -1);
    }

    // Adding and finding rows costs the same per row for a long queue as for a short one.
    void scalesLinearly() {
        const int n = 20000;
        fillAndFind(n);  // warm-up
        // The floor of 1 ms keeps a zero-time run from reducing the bound to 20 ms.
        const qint64 small = std::max<qint64>(1, fillAndFind(n));
        const qint64 large = fillAndFind(4 * n);
        qInfo("adding and finding %d rows: %lld ms; %d rows: %lld ms", n, small, 4 * n, large);
        // Four times the rows may take up to six times as long plus 20 ms: with small = 50 the
        // large run must stay within 320 ms, while a search that grows with the row count would
        // take about 16 times as long.
        QVERIFY2(
            large <= 6 * small + 20,
            qPrintable(
                QStringLiteral("%1 ms for %2 rows, %3 ms for %4").arg(small).arg(n).arg(large).arg(4 * n)));
    }

    // What the file keeps comes back as it was: texts with line breaks, backslashes and outer blanks,
    // numbers of every kind, switches; fields left as a fresh record has them stay so.
    void taskFileKeepsTheRecords() {
        QTemporaryDir dir;
        const QString path = dir.filePath("convert.cfg");
        // Three fresh records; the third gets only an input name, so its other fields check the
        // defaults.
        QList<TConversionTaskRecord> tasks(3);
        // Outer blanks and a backslash have to come back unchanged.
        tasks[0].Input.FileName = " /videos/a clip\\x.flv ";
        tasks[0].Input.ExtOptions = "vn=1\nss=3";
        tasks[0].Input.StartTime = 1500;
        tasks[0].Output.FileName = "/videos/a clip_(new).mp3";
        tasks[0].Output.VideoCodec = "libx264";
        tasks[0].Output.DisableSubtitle = true;
        // Set to 0 explicitly, so a zero is stored and restored like any other value.
        tasks[0].Output.Timestamp = 0;
        tasks[1].Input.FileName = "/videos/b.flv";
        tasks[1].Output.FileName = "/out/b_(new)_dvd_auto.mpg";
        tasks[1].Output.TargetType = 3;
        tasks[1].Output.MuxPreload = 0.44f;
        tasks[1].Output.PadColor = 0xff8000;
        tasks[1].Output.Timestamp = 45000.75;
        tasks[1].Output.Title = "Line one\r\nline two";
        tasks[1].Output.AudioSyncMethod = 0;
        tasks[2].Input.FileName = "/videos/c.flv";
        QVERIFY(TConversionTaskFile::Save(path, tasks));
        const QList<TConversionTaskRecord> back = TConversionTaskFile::Load(path);
        QCOMPARE(back.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(back[i].Input.FileName, tasks[i].Input.FileName);
            QCOMPARE(back[i].Input.ExtOptions, tasks[i].Input.ExtOptions);
            QCOMPARE(back[i].Input.StartTime, tasks[i].Input.StartTime);
            // ProgramID, TargetDefaultNorm and AudioBitrate are never set, so they have to come
            // back as a fresh record has them: -1, 1 and -1.
            QCOMPARE(back[i].Input.ProgramID, -1);
            QCOMPARE(back[i].Output.FileName, tasks[i].Output.FileName);
            QCOMPARE(back[i].Output.VideoCodec, tasks[i].Output.VideoCodec);
            QCOMPARE(back[i].Output.DisableSubtitle, tasks[i].Output.DisableSubtitle);
            QCOMPARE(back[i].Output.Timestamp, tasks[i].Output.Timestamp);
            QCOMPARE(back[i].Output.TargetType, tasks[i].Output.TargetType);
            QCOMPARE(back[i].Output.TargetDefaultNorm, 1);
            QCOMPARE(back[i].Output.MuxPreload, tasks[i].Output.MuxPreload);
            QCOMPARE(back[i].Output.PadColor, tasks[i].Output.PadColor);
            QCOMPARE(back[i].Output.Title, tasks[i].Output.Title);
            QCOMPARE(back[i].Output.AudioBitrate, -1);
        }
        // An emptied list leaves nothing to do; a missing file is no task either.
        QVERIFY(TConversionTaskFile::Save(path, {}));
        QVERIFY(TConversionTaskFile::Load(path).isEmpty());
        // A file that does not exist loads as an empty list, not as an error.
        QVERIFY(TConversionTaskFile::Load(dir.filePath("none.cfg")).isEmpty());
    }
};

// Runs under QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestConversionList)
#include "test_conversion_list.moc"
