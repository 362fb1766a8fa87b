// The search results as a model: each play address listed once (any case, across and within batches),
// rows found by address, batches inserted at once, sorting that keeps selections, and adding and finding
// rows in time that grows with their number.

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>
#include <ctime>

#include "search/search_result_model.h"

namespace {

TParseData record(const QString& url, const QString& title = {}, const QString& views = {}) {
    TParseData d;
    d.PlayURL = url;
    d.Title = title.isEmpty() ? url.section('=', -1) : title;
    d.Views = views;
    d.Description = QStringLiteral("About ") + d.Title;
    d.Duration = QStringLiteral("1:00");
    d.AddedDate = QStringLiteral("today");
    return d;
}

QList<TParseData> records(int first, int count) {
    QList<TParseData> list;
    list.reserve(count);
    for (int i = first; i < first + count; ++i)
        list << record(QStringLiteral("http://site/watch?v=id%1").arg(i, 8, 10, QLatin1Char('0')));
    return list;
}

QStringList titles(const TSearchResultModel& m) {
    QStringList t;
    for (int r = 0; r < m.rowCount(); ++r) t << m.Text(r, TSearchResultModel::colTitle);
    return t;
}

// CPU time of this thread in microseconds: unlike the clock, it does not count the time other programs
// of a busy machine take from this one.
qint64 cpuMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct TCost {
    qint64 model = -1;  // adding the rows a page at a time, offering them again, finding each
    qint64 floor = -1;  // the least any listing of them must do: copy them and index their addresses once
};

// Microseconds of CPU for count rows; model stays -1 when a row is wrong.
TCost addAndFind(int count, int batch) {
    const QList<TParseData> all = records(0, count);
    // Every address again, in other letters: nothing more is listed.
    QList<TParseData> again = all;
    for (TParseData& d : again) d.PlayURL = d.PlayURL.toUpper();
    TCost cost;
    // Each measure twice, keeping the second: the first pays for the memory the process takes from the
    // system, which the other then reuses.
    for (int pass = 0; pass < 2; ++pass) {
        qint64 start = cpuMicroseconds();
        {
            TSearchResultModel m;
            for (int i = 0; i < count; i += batch) m.AddRecords(all.mid(i, batch));
            m.AddRecords(again);
            bool right = m.rowCount() == count;
            for (int i = 0; i < count && right; ++i) right = m.Find(all[i].PlayURL) == i;
            cost.model = right ? qMax<qint64>(cpuMicroseconds() - start, 1) : -1;
        }
        start = cpuMicroseconds();
        {
            QList<TParseData> copy;
            QSet<QString> index;
            for (const TParseData& d : all) {
                copy.append(d);
                index.insert(d.PlayURL.toCaseFolded());
            }
            if (index.size() != count) cost.model = -1;
        }
        cost.floor = qMax<qint64>(cpuMicroseconds() - start, 1);
    }
    return cost;
}

}  // namespace

class TestSearchResultModel : public QObject {
    Q_OBJECT
private slots:
    // Which records of a sequence of batches are listed: the first of each address (any case), records
    // without an address each time.
    void listedOnce_data() {
        QTest::addColumn<QList<QStringList>>("batches");  // play addresses
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("distinct") << QList<QStringList>{{"a=1", "a=2"}, {"a=3"}}
                                  << QStringList{"a=1", "a=2", "a=3"};
        QTest::newRow("again on the next page")
            << QList<QStringList>{{"a=1", "a=2"}, {"a=2", "a=3"}} << QStringList{"a=1", "a=2", "a=3"};
        QTest::newRow("other letters")
            << QList<QStringList>{{"http://h/watch?v=AbC"}, {"HTTP://H/WATCH?V=abc"}}
            << QStringList{"http://h/watch?v=AbC"};
        QTest::newRow("twice in one batch")
            << QList<QStringList>{{"a=1", "a=1", "A=1", "a=2"}} << QStringList{"a=1", "a=2"};
        QTest::newRow("no address") << QList<QStringList>{{"", "a=1", ""}, {""}}
                                    << QStringList{"", "a=1", "", ""};
        QTest::newRow("nothing new") << QList<QStringList>{{"a=1"}, {"a=1"}, {}} << QStringList{"a=1"};
    }
    void listedOnce() {
        QFETCH(QList<QStringList>, batches);
        QFETCH(QStringList, listed);
        TSearchResultModel m;
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
        int expectedInsertions = 0;
        for (const QStringList& batch : batches) {
            QList<TParseData> list;
            for (const QString& url : batch) list << record(url, url.isEmpty() ? "none" : url);
            const int before = m.rowCount();
            const int added = m.AddRecords(list);
            QCOMPARE(m.rowCount(), before + added);
            if (added) ++expectedInsertions;
        }
        QCOMPARE(m.PlayURLs(), listed);
        // One insertion per batch that brought something new.
        QCOMPARE(inserted.size(), expectedInsertions);
        for (int r = 0; r < listed.size(); ++r) {
            if (listed[r].isEmpty()) continue;
            QCOMPARE(m.Find(listed[r]), r);
            QCOMPARE(m.Find(listed[r].toUpper()), r);
        }
        QCOMPARE(m.Find("never=listed"), -1);
        m.Clear();
        QCOMPARE(m.rowCount(), 0);
        QCOMPARE(m.Find(listed.first()), -1);
    }

    void cellsAndState() {
        TSearchResultModel m;
        TParseData d = record("http://h/watch?v=x1", "Title", "1,234");
        m.AddRecords({d});
        const QStringList cells{"Title", "About Title", "1:00", "today", "1,234", "http://h/watch?v=x1"};
        const QStringList headers{"Title", "Description", "Time", "Added Date", "Views", "Play URL"};
        QCOMPARE(m.columnCount(), headers.size());
        for (int c = 0; c < cells.size(); ++c) {
            QCOMPARE(m.data(m.index(0, c)).toString(), cells[c]);
            QCOMPARE(m.headerData(c, Qt::Horizontal).toString(), headers[c]);
            QVERIFY(!(m.flags(m.index(0, c)) & Qt::ItemIsEditable));
        }
        QCOMPARE(m.data(m.index(0, 0), TSearchResultModel::StateRole).toInt(),
                 int(TSearchResultModel::siListed));
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        m.SetState(0, TSearchResultModel::siHandedOver);
        QCOMPARE(m.State(0), int(TSearchResultModel::siHandedOver));
        QCOMPARE(changed.size(), 1);
    }

    // Sorting reorders rows (stably, by the compare given), keeps the index by address right and the
    // selection on its rows; rows found afterwards are appended unsorted.
    void sortKeepsIndexAndSelection() {
        TSearchResultModel m;
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        m.SetCompare([](int, const QString& a, const QString& b) { return a.toInt() - b.toInt(); });
        m.AddRecords({record("v=c", "C", "30"), record("v=a", "A", "10"), record("v=b", "B", "20"),
                      record("v=d", "D", "10")});
        QItemSelectionModel selection(&m);
        selection.select(m.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);  // C
        selection.select(m.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);  // D
        m.sort(TSearchResultModel::colViews, Qt::AscendingOrder);
        QCOMPARE(titles(m), (QStringList{"A", "D", "B", "C"}));
        QCOMPARE(m.Find("V=C"), 3);
        QCOMPARE(m.Find("v=a"), 0);
        QModelIndexList rows = selection.selectedRows();
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].row(), 1);  // D
        QCOMPARE(rows[1].row(), 3);  // C
        m.sort(TSearchResultModel::colViews, Qt::DescendingOrder);
        QCOMPARE(titles(m), (QStringList{"C", "B", "A", "D"}));
        m.AddRecords({record("v=e", "E", "5")});
        QCOMPARE(titles(m), (QStringList{"C", "B", "A", "D", "E"}));
        QCOMPARE(m.Find("v=e"), 4);
    }

    // Adding rows a page at a time, offering them all again and finding each by its address costs a small
    // multiple of the least any listing needs (copying the rows and indexing their addresses once), for
    // N rows as for 4N: a search of the listed addresses per row would cost hundreds of times that. (The
    // plain times are printed too; on a shared machine rows that no longer fit the caches cost more
    // each, so their growth alone says little.)
    void addAndFindScale() {
        constexpr int n = 12000;
        constexpr double bound = 20;
        for (const int count : {n, 4 * n}) {
            double best = -1;
            for (int run = 0; run < 3; ++run) {  // the best of three, against the load of a shared machine
                const TCost c = addAndFind(count, 20);
                QVERIFY(c.model > 0);
                qInfo("%d rows: %lld us of CPU (floor %lld us)", count, c.model, c.floor);
                const double units = double(c.model) / double(c.floor);
                if (best < 0 || units < best) best = units;
            }
            QVERIFY2(best <= bound,
                     qPrintable(QString("%1 rows cost %2 times the floor").arg(count).arg(best)));
        }
    }
};

QTEST_GUILESS_MAIN(TestSearchResultModel)
#include "test_search_result_model.moc"
