/*
 * Tests CompareValues, which orders two cell strings as numbers, times or text, and TListSorter,
 * which reorders a QTreeWidget's top-level rows by one column. compare() checks each table row in
 * both operand orders, so every row also proves that swapping the strings negates the result. The
 * click test sorts one column twice and then another. It checks the row order, that the selection
 * stays with its item, and that a row added after sorting stays where it was appended.
 */
#include <QTreeWidget>
#include <QtTest>

#include "shell/list_compare.h"
#include "shell/ui/list_sorter.h"

class TestListSort : public QObject {
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void clicksToggleEachColumnOnItsOwn();
};

void TestListSort::compare_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    // The table columns are int, so the enum values travel as plain ints and compare() turns them
    // back with TCompareType(type).
    const int num = int(TCompareType::Number), dt = int(TCompareType::DateTime),
              txt = int(TCompareType::Text);
    QTest::newRow("thousands comma and unit") << num << "1,234 KB"
                                              << "999 KB" << 1;
    // The expected 1 holds only because the point is skipped rather than read as a fraction: read
    // as 12.5, it would sort below 99.
    QTest::newRow("decimal point is dropped") << num << "12.5%"
                                              << "99%" << 1;  // 125 > 99
    // With the point dropped these read 150 and 1235, so -1. Sizes written with the same number of
    // decimals still order correctly this way.
    QTest::newRow("sizes") << num << "1.50 MB"
                           << "12.35 MB" << -1;
    // A parenthesis before any digit gives 0, so this ties with "0". In the next row the digits
    // stop at "(", so "12(3)" reads 12.
    QTest::newRow("parenthesis first reads 0") << num << "(3) views"
                                               << "0" << 0;
    QTest::newRow("digits before parenthesis") << num << "12(3)"
                                               << "12" << 0;
    QTest::newRow("empty reads 0") << num << ""
                                   << "1" << -1;
    QTest::newRow("durations") << dt << "4:35"
                               << "12:05" << -1;
    QTest::newRow("elapsed") << dt << "01:00:00"
                             << "00:59:59" << 1;
    // In DateTime rows, an empty or unparsable string sorts before every valid time, and two
    // invalid strings compare equal.
    QTest::newRow("invalid before valid") << dt << ""
                                          << "0:01" << -1;
    QTest::newRow("word before valid") << dt << "soon"
                                       << "0:00" << -1;
    QTest::newRow("two invalid are equal") << dt << "n/a"
                                           << "" << 0;
    QTest::newRow("iso dates") << dt << "2009-12-01"
                               << "2009-11-30" << 1;
    QTest::newRow("text ignores case") << txt << "apple"
                                       << "BANANA" << -1;
    QTest::newRow("text equal but case") << txt << "Zen"
                                         << "zen" << 0;
}

void TestListSort::compare() {
    QFETCH(int, type);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    // The second check turns each expected value around, so a row expecting 0 must also tie in
    // reverse.
    QCOMPARE(CompareValues(TCompareType(type), a, b), expected);
    QCOMPARE(CompareValues(TCompareType(type), b, a), -expected);
}

void TestListSort::clicksToggleEachColumnOnItsOwn() {
    QTreeWidget list;
    list.setColumnCount(2);
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The rows start unsorted on purpose. "1,000 MB" comes last only when read as a number; as
    // text it would sort first.
    const QStringList names = {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")};
    const QStringList sizes = {QStringLiteral("10 MB"), QStringLiteral("2 MB"), QStringLiteral("1,000 MB")};
    for (int i = 0; i < 3; ++i) new QTreeWidgetItem(&list, {names[i], sizes[i]});
    // One selected row lets the test check later that the selection follows the item rather than
    // the row position.
    list.topLevelItem(1)->setSelected(true);  // "c"
    // The lambda picks the compare type per column: column 1 is numeric, every other column is
    // text.
    TListSorter sorter(&list, [](int c) { return c == 1 ? TCompareType::Number : TCompareType::Text; });
    auto column = [&list](int c) {
        QStringList out;
        for (int i = 0; i < list.topLevelItemCount(); ++i) out << list.topLevelItem(i)->text(c);
        return out;
    };
    // The first sort of a column is ascending: 2, 10, 1000 once the thousands comma is dropped.
    sorter.SortByColumn(1);
    QCOMPARE(column(1),
             (QStringList{QStringLiteral("2 MB"), QStringLiteral("10 MB"), QStringLiteral("1,000 MB")}));
    // Sorting the same column again flips it to descending.
    sorter.SortByColumn(1);
    QCOMPARE(column(1),
             (QStringList{QStringLiteral("1,000 MB"), QStringLiteral("10 MB"), QStringLiteral("2 MB")}));
    sorter.SortByColumn(0);  // another column starts ascending
    QCOMPARE(column(0), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // After three reorders, exactly one item is still selected, and it is still "c".
    QCOMPARE(list.selectedItems().size(), 1);
    QCOMPARE(list.selectedItems().first()->text(0), QStringLiteral("c"));
    new QTreeWidgetItem(&list, {QStringLiteral("0"), QStringLiteral("0")});  // arrives later: appended
    // "0" would sort before "a" in column 0, so finding it last shows the sorter does not reorder
    // rows that arrive after a sort.
    QCOMPARE(column(0).last(), QStringLiteral("0"));
}

QTEST_MAIN(TestListSort)
#include "test_list_sort.moc"
