#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "common/scale_check.h"
#include "playback/file_list_model.h"

namespace {
QString folderOf(int i) {
    return QStringLiteral("/media/disk%1/Videos").arg(i % 7);
}
QString nameOf(int i) {
    return QStringLiteral("Clip %1.flv").arg(i, 6, 10, QLatin1Char('0'));
}

// The marks of the rows as a string: '.' normal, 'd' downloading, 'P' playing.
QString marks(const TFileListModel& m) {
    QString out;
    for (int i = 0; i < m.RowCount(); ++i) out += QStringLiteral(".dP").at(m.Mark(i));
    return out;
}
}  // namespace

// The files and play list as the player and the pages see it: one row per file, found by its path, and
// the play order over the rows.
class TestFileListModel : public QObject {
    Q_OBJECT
private slots:
    void aFileIsOneRow();
    void playOrder_data();
    void playOrder();
    void removingAndSortingKeepTheCurrentRow();
    void addingAndFindingGrowLinearly();
};

void TestFileListModel::aFileIsOneRow() {
    TFileListModel m;
    m.AddFileRow(QStringLiteral("a.flv"), QStringLiteral("FLV"), QStringLiteral("1.00 MB"),
                 QStringLiteral("/v"));
    m.AddFileRow(QStringLiteral("a.flv"), QStringLiteral("FLV"), QStringLiteral("1.00 MB"),
                 QStringLiteral("/w/"));
    QCOMPARE(m.RowCount(), 2);  // one name, two folders: two files
    QCOMPARE(m.IndexOf(QStringLiteral("/w/a.flv")), 1);
    QCOMPARE(m.IndexOf(QStringLiteral("/v//./a.flv")), 0);
    QCOMPARE(m.IndexOf(QStringLiteral("/v/A.flv")), -1);
    // The same file written again (a conversion repeated) updates its row.
    m.AddFileRow(QStringLiteral("a.flv"), QStringLiteral("mp4"), QStringLiteral("2.00 MB"),
                 QStringLiteral("/v/"));
    QCOMPARE(m.RowCount(), 2);
    QCOMPARE(m.Row(0).Type, QStringLiteral("mp4"));
    QCOMPARE(m.data(m.index(0, TFileListModel::colSize)).toString(), QStringLiteral("2.00 MB"));

    // A listed file fetched again is marked while it downloads and listed as before when that fails.
    m.AddDownloadingRow(QStringLiteral("a.flv"), QStringLiteral("/w"));
    m.AddDownloadingRow(QStringLiteral("b.flv"), QStringLiteral("/w"));
    QCOMPARE(marks(m), QStringLiteral(".dd"));
    QCOMPARE(m.data(m.index(2, 0), Qt::ToolTipRole).toString(), QStringLiteral("Downloading"));
    m.DropDownloadingRow(QStringLiteral("a.flv"), QStringLiteral("/w"));
    m.DropDownloadingRow(QStringLiteral("b.flv"), QStringLiteral("/w"));
    QCOMPARE(marks(m), QStringLiteral(".."));
    QCOMPARE(m.IndexOf(QStringLiteral("/w/b.flv")), -1);
}

void TestFileListModel::playOrder_data() {
    QTest::addColumn<int>("current");   // -1: none
    QTest::addColumn<QString>("step");  // "next", "loop", "shuffle", "previous"
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("after");  // the marks afterwards
    QTest::newRow("next from none") << -1 << "next" << 3 << 0 << "P..";
    QTest::newRow("next") << 0 << "next" << 3 << 1 << ".P.";
    QTest::newRow("next at the end") << 2 << "next" << 3 << -1 << "...";
    QTest::newRow("loop at the end") << 2 << "loop" << 3 << 0 << "P..";
    QTest::newRow("next in an empty list") << -1 << "next" << 0 << -1 << "";
    QTest::newRow("shuffle in an empty list") << -1 << "shuffle" << 0 << -1 << "";
    QTest::newRow("shuffle in one row") << 0 << "shuffle" << 1 << 0 << "P";
    QTest::newRow("previous") << 2 << "previous" << 3 << 1 << "...";
    QTest::newRow("previous on the first row") << 0 << "previous" << 3 << -1 << "...";
    QTest::newRow("previous without current") << -1 << "previous" << 3 << -1 << "...";
}

void TestFileListModel::playOrder() {
    QFETCH(int, current);
    QFETCH(QString, step);
    QFETCH(int, rows);
    QFETCH(int, answer);
    QFETCH(QString, after);
    TFileListModel m;
    for (int i = 0; i < rows; ++i) m.AddFileRow(nameOf(i), QStringLiteral("FLV"), QString(), folderOf(0));
    m.SetCurrentPlayIndex(current);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    int got = -1;
    if (step == QLatin1String("previous"))
        got = m.PickPrevious();
    else
        got = m.PickNext(step == QLatin1String("shuffle"), step == QLatin1String("loop"));
    QCOMPARE(got, answer);
    QCOMPARE(marks(m), after);
    if (answer >= 0) QCOMPARE(m.CurrentPlayIndex(), answer);
    if (after.contains(QLatin1Char('P')) || current >= 0) QVERIFY(changed.count() > 0);  // the view repaints
    // The first row keeps being current after "previous" there; the next "next" goes on from it.
    if (step == QLatin1String("previous") && current == 0) QCOMPARE(m.CurrentPlayIndex(), 0);
}

void TestFileListModel::removingAndSortingKeepTheCurrentRow() {
    TFileListModel m;
    const QStringList sizes = {"10.00 MB", "2.50 MB", "100.00 MB", "2.00 MB", "7.00 MB"};
    for (int i = 0; i < sizes.size(); ++i)
        m.AddFileRow(nameOf(i), QStringLiteral("FLV"), sizes[i], folderOf(0));
    m.SetCurrentPlayIndex(3);
    const QPersistentModelIndex selected = m.index(2, 0);
    m.sort(TFileListModel::colSize, Qt::AscendingOrder);  // sizes compare as numbers
    QStringList order;
    for (const TFileRow& r : m.Rows()) order << r.Size;
    QCOMPARE(order, (QStringList{"2.00 MB", "2.50 MB", "7.00 MB", "10.00 MB", "100.00 MB"}));
    QCOMPARE(m.CurrentPlayIndex(), 0);
    QCOMPARE(m.Row(m.CurrentPlayIndex()).FileName, nameOf(3));
    QCOMPARE(selected.row(), 4);
    QCOMPARE(m.IndexOf(folderOf(0) + QLatin1Char('/') + nameOf(2)), 4);
    QCOMPARE(m.PickNext(false, false), 1);  // the play order is the order shown

    m.RemoveRowsAt({4, 0, 3});
    QCOMPARE(m.RowCount(), 2);
    QCOMPARE(m.CurrentPlayIndex(), 0);
    QCOMPARE(m.Row(0).Size, QStringLiteral("2.50 MB"));
    QCOMPARE(m.IndexOf(folderOf(0) + QLatin1Char('/') + nameOf(4)), 1);
    m.RemoveRowsAt({0});
    QCOMPARE(m.CurrentPlayIndex(), -1);  // its row is gone
    QCOMPARE(marks(m), QStringLiteral("."));
}

// Rows are found by path in constant time: listing and looking up 4N files takes at most ~6 times as long
// as N (linear is 4 times).
void TestFileListModel::addingAndFindingGrowLinearly() {
    const auto work = [](int n) {
        TFileListModel m;
        for (int i = 0; i < n; ++i) {
            if (i % 10 == 0) m.AddDownloadingRow(nameOf(i), folderOf(i));
            m.AddFileRow(nameOf(i), QStringLiteral("FLV"), QStringLiteral("1.00 MB"), folderOf(i));
        }
        int found = 0;
        for (int i = 0; i < n; ++i) found += m.IndexOf(folderOf(i) + QLatin1Char('/') + nameOf(i)) == i;
        QVERIFY(found == n && m.RowCount() == n);
    };
    ZB_VERIFY_LINEAR(work, 10000, 6.0);
}

QTEST_MAIN(TestFileListModel)
#include "test_file_list_model.moc"
