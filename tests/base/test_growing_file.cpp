// The shared record of a download in progress: ranges merge as they arrive, and a reader waiting for
// bytes wakes on the write that brings them, on the end of the task and on a cancel, and not before.

#include <QtTest>

#include <future>
#include <thread>

#include "base/growing_file.h"

using Ranges = QVector<QPair<qint64, qint64>>;
using Action = std::function<void(TGrowingFile&)>;
Q_DECLARE_METATYPE(Ranges)
Q_DECLARE_METATYPE(Action)

class TestGrowingFile : public QObject {
    Q_OBJECT
private slots:
    void contiguous_data();
    void contiguous();
    void wakes_data();
    void wakes();
    void cancelDoesNotStickToLaterWaits();
    void wantedCallback();
};

void TestGrowingFile::contiguous_data() {
    QTest::addColumn<Ranges>("written");  // MarkWritten calls, in order: (at, n)
    QTest::addColumn<Ranges>("present");  // the merged [start, end) ranges
    QTest::addColumn<Ranges>("queries");  // (pos, expected ContiguousFrom)
    QTest::newRow("touching ranges merge") << Ranges{{0, 10}, {10, 10}, {30, 5}, {20, 10}} << Ranges{{0, 35}}
                                           << Ranges{{0, 35}, {19, 16}, {34, 1}, {35, 0}};
    QTest::newRow("a gap stays a gap")
        << Ranges{{0, 10}, {11, 9}} << Ranges{{0, 10}, {11, 20}} << Ranges{{9, 1}, {10, 0}, {11, 9}, {5, 5}};
    QTest::newRow("overlap and containment")
        << Ranges{{100, 50}, {120, 10}, {90, 20}, {140, 30}, {0, 1}} << Ranges{{0, 1}, {90, 170}}
        << Ranges{{0, 1}, {1, 0}, {89, 0}, {90, 80}, {169, 1}, {170, 0}};
    QTest::newRow("one write bridges several")
        << Ranges{{0, 5}, {10, 5}, {20, 5}, {3, 20}} << Ranges{{0, 25}} << Ranges{{0, 25}, {12, 13}};
    QTest::newRow("empty and negative writes are ignored")
        << Ranges{{5, 0}, {7, -3}, {-4, 2}} << Ranges{} << Ranges{{5, 0}, {0, 0}};
}

void TestGrowingFile::contiguous() {
    QFETCH(Ranges, written);
    QFETCH(Ranges, present);
    QFETCH(Ranges, queries);
    TGrowingFile file("/tmp/x.part");
    for (const auto& w : written) file.MarkWritten(w.first, w.second);
    QCOMPARE(file.Present(), present);
    for (const auto& q : queries) QCOMPARE(file.ContiguousFrom(q.first), q.second);

    // The same ranges given at resume give the same answers.
    TGrowingFile resumed;
    resumed.SetPresent(present);
    QCOMPARE(resumed.Present(), present);
    for (const auto& q : queries) QCOMPARE(resumed.ContiguousFrom(q.first), q.second);
}

// A reader waits for [1000, 1100) with bytes [0, 1050) present; a partial write must not wake it for
// good, then the action must.
void TestGrowingFile::wakes_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<qint64>("returned");
    QTest::addColumn<int>("state");
    QTest::newRow("the missing bytes are written") << Action([](TGrowingFile& f) { f.MarkWritten(1050, 50); })
                                                   << qint64(100) << int(TGrowingFile::EState::Running);
    QTest::newRow("the length ends inside the wanted range")
        << Action([](TGrowingFile& f) { f.SetLength(1050); }) << qint64(50)
        << int(TGrowingFile::EState::Running);
    QTest::newRow("completed") << Action([](TGrowingFile& f) {
        f.Finish(TGrowingFile::EState::Completed, {}, "/tmp/x.mp4");
    }) << qint64(1000) << int(TGrowingFile::EState::Completed);
    QTest::newRow("failed") << Action([](TGrowingFile& f) {
        f.Finish(TGrowingFile::EState::Failed, "Connection lost");
    }) << qint64(50) << int(TGrowingFile::EState::Failed);
    QTest::newRow("paused") << Action([](TGrowingFile& f) {
        f.Finish(TGrowingFile::EState::Paused, "Paused");
    }) << qint64(50) << int(TGrowingFile::EState::Paused);
    QTest::newRow("cancelled") << Action([](TGrowingFile& f) { f.Cancel(); }) << qint64(50)
                               << int(TGrowingFile::EState::Running);
}

void TestGrowingFile::wakes() {
    QFETCH(Action, action);
    QFETCH(qint64, returned);
    QFETCH(int, state);
    TGrowingFile file("/tmp/x.part");
    file.SetLength(2000);
    file.MarkWritten(0, 1050);
    std::future<qint64> waiter = std::async(std::launch::async, [&] { return file.WaitFor(1000, 100, -1); });
    QVERIFY(waiter.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout);
    file.MarkWritten(1055, 5);  // leaves a hole at 1050
    QVERIFY(waiter.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout);
    action(file);
    const bool woke = waiter.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!woke) file.Finish(TGrowingFile::EState::Failed, "test gave up");  // let the thread end
    QVERIFY(woke);
    QCOMPARE(waiter.get(), returned);
    QCOMPARE(int(file.State()), state);
    if (file.State() == TGrowingFile::EState::Completed) QCOMPARE(file.Path(), QString("/tmp/x.mp4"));
    if (file.State() == TGrowingFile::EState::Failed) QCOMPARE(file.Message(), QString("Connection lost"));
}

void TestGrowingFile::cancelDoesNotStickToLaterWaits() {
    TGrowingFile file;
    file.Cancel();
    std::future<qint64> waiter = std::async(std::launch::async, [&] { return file.WaitFor(0, 10, -1); });
    QVERIFY(waiter.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout);
    file.MarkWritten(0, 10);
    QVERIFY(waiter.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    QCOMPARE(waiter.get(), qint64(10));
    // A bounded wait with nothing coming returns what is there.
    QCOMPARE(file.WaitFor(10, 5, 1), qint64(0));
}

void TestGrowingFile::wantedCallback() {
    TGrowingFile file;
    QCOMPARE(file.Wanted(), qint64(-1));
    QVector<qint64> seen;
    file.SetWantedChanged([&] { seen.append(file.Wanted()); });
    file.SetWanted(500);
    file.SetWanted(500);  // no change, no call
    file.SetWanted(-1);
    QCOMPARE(seen, (QVector<qint64>{500, -1}));
}

QTEST_GUILESS_MAIN(TestGrowingFile)
#include "test_growing_file.moc"
