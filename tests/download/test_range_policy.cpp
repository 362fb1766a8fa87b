// Which connection fetches which bytes, decided on a plain table of parts and connections: stealing the
// largest remainder, following a reader's focus, replacing stragglers. No network, no files.

#include <QtTest>

#include "download/range_policy.h"

namespace {

// A table written "start-end/count ..." (count 0 when left out).
QVector<TPartInfo> parseRows(const QString& text) {
    QVector<TPartInfo> rows;
    for (const QString& item : text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList countSplit = item.split('/');
        const QStringList bounds = countSplit[0].split('-');
        // A row's number is its position in the table; the fields are filled in the order number,
        // bytes present, start, end. For example, "402-602/50" becomes row 2 with 50 bytes
        // present.
        rows.append({int(rows.size()), countSplit.value(1, "0").toLongLong(), bounds[0].toLongLong(),
                     bounds[1].toLongLong()});
    }
    return rows;
}

// Always writes the count, so "402-602" and "402-602/0" give the same text once both are parsed
// and written back.
QString rowsText(const QVector<TPartInfo>& rows) {
    QStringList out;
    for (const TPartInfo& r : rows)
        out << QString("%1-%2/%3").arg(r.StartOffset).arg(r.EndOffset).arg(r.DataCount);
    return out.join(' ');
}

// Connections written one token each: "i" idle (no row yet), "i3" idle after row 3, "w3" a request for row 3
// on the wire, "r3" waiting to ask for row 3 again, "f3" on the wire with row 3 complete.
std::vector<TRangeConn> parseConns(const QString& text) {
    std::vector<TRangeConn> conns;
    for (const QString& t : text.split(' ', Qt::SkipEmptyParts)) {
        TRangeConn c;
        // A bare letter gives Index 0; "w12" gives Index 12.
        c.Index = t.size() > 1 ? t.mid(1).toInt() : 0;
        // Only 'i' marks Done, only 'w' and 'f' set OnWire, and only 'f' sets Finished; 'r' leaves
        // all three false.
        c.Done = t[0] == 'i';
        c.OnWire = t[0] == 'w' || t[0] == 'f';
        c.Finished = t[0] == 'f';
        conns.push_back(c);
    }
    return conns;
}

// One text per step, joined with "; ", in the same form as the expected plans below; a Rescue
// shows the step's Rate and Median.
QString planText(const TRangePlan& plan) {
    QStringList out;
    for (const TRangeStep& s : plan) switch (s.Kind) {
            case TRangeStep::EKind::Split:
                out << QString("split %1 at %2 -> %3 (%4-%5)")
                           .arg(s.Row)
                           .arg(s.At)
                           .arg(s.NewRow)
                           .arg(s.From)
                           .arg(s.To);
                break;
            case TRangeStep::EKind::Fetch:
                out << QString("fetch %1 row %2 %3-%4").arg(s.Conn).arg(s.Row).arg(s.From).arg(s.To);
                break;
            case TRangeStep::EKind::Rescue:
                out << QString("rescue %1 row %2 (%3/%4)").arg(s.Conn).arg(s.Row).arg(s.Rate).arg(s.Median);
                break;
            case TRangeStep::EKind::Refocus:
                out << QString("refocus %1 row %2 at %3").arg(s.Conn).arg(s.Row).arg(s.At);
                break;
        }
    return out.join("; ");
}

// A policy over a table and its connections, with small numbers: splits down to 100 bytes, requests near a
// reader of exactly 100 bytes.
struct TModel {
    QVector<TPartInfo> rows;
    std::vector<TRangeConn> conns;
    // Declared after rows, so rows exists when the policy is built on it; the expected tables are
    // read back from rows, so the policy's splits land in this vector.
    TRangePolicy policy{rows};

    // rows and conns are filled in the body, after the policy has been constructed.
    TModel(qint64 length, const QString& rowText, const QString& connText, const QString& settings) {
        rows = parseRows(rowText);
        conns = parseConns(connText);
        TRangePolicy::TSettings s;
        // Defaults for every case: five parts, a 100-byte smallest split and 100-byte focus
        // chunks.
        s.PartCount = 5;
        s.MinSplitSize = 100;
        s.MinFocusChunk = s.FocusChunk = 100;
        qint64 index = -1;
        // Settings are "key=value" words; unknown keys are ignored.
        for (const QString& kv : settings.split(' ', Qt::SkipEmptyParts)) {
            const QString key = kv.section('=', 0, 0);
            const qint64 value = kv.section('=', 1).toLongLong();
            if (key == "minsplit") s.MinSplitSize = value;
            if (key == "ranges") s.AcceptsRanges = value != 0;
            if (key == "window") s.RescueWindowSeconds = int(value);
            if (key == "index") index = value;
        }
        policy.Begin(s, length);
        // The policy holds pointers into conns, so conns must not grow after this point.
        for (TRangeConn& c : conns) policy.Conns.push_back(&c);
        // Only the "index" setting makes the trailing index known before the events.
        if (index >= 0) policy.Index = {TMp4Index::EKind::Trailing, index};
    }

    // Runs "idle C", "end C" (connection C's request ended; it takes new work), "focus P" (as the
    // downloader does: the trims, then a connection to the first missing byte) or "index O".
    QString run(const QString& event) {
        const QString verb = event.section(' ', 0, 0);
        const qint64 arg = event.section(' ', 1, 1).toLongLong();
        if (verb == "idle") return planText(policy.NextWork(int(arg)));
        if (verb == "end") {
            // Marks the request as ended (done, off the wire, no refocus pending), then asks for
            // new work for that connection.
            TRangeConn& c = conns[size_t(arg)];
            c.Done = true;
            c.OnWire = c.Refocus = false;
            return planText(policy.NextWork(int(arg)));
        }
        if (verb == "focus") {
            // The trims from the move come first, then any fetch FollowFocus adds for the first
            // missing byte.
            const TRangePlan trims = policy.FocusMoved(arg, true);
            return planText(trims + policy.FollowFocus());
        }
        if (verb == "index") return planText(policy.IndexFound({TMp4Index::EKind::Trailing, arg}));
        return "unknown event " + event;
    }
};

}  // namespace

class TestRangePolicy : public QObject {
    Q_OBJECT
private slots:
    void decisions_data();
    void decisions();
    void stragglers_data();
    void stragglers();
    void fetchedBytesAreEachAskedOnce();
};

void TestRangePolicy::decisions_data() {
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("conns");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<qint64>("focus");    // the reader's byte before the events; -1: nobody reads
    QTest::addColumn<QString>("events");  // separated by " | "
    QTest::addColumn<QString>("plan");    // the steps of each event, separated by " | "
    QTest::addColumn<QString>("after");   // the table after the events

    // Five parts covering a 1000-byte file, nothing fetched yet.
    const QString five = "0-200 201-401 402-602 603-803 804-1000";
    // Without a reader.
    QTest::newRow("first connection takes the first part") << qint64(1000) << five << "i"
                                                           << "" << qint64(-1) << "idle 0"
                                                           << "fetch 0 row 0 0-200" << five;
    QTest::newRow("next connection takes the earliest free part") << qint64(1000) << five << "w0 w1 i"
                                                                  << "" << qint64(-1) << "idle 2"
                                                                  << "fetch 2 row 2 402-602" << five;
    QTest::newRow("earliest free part of a resumed table")
        << qint64(1000) << "0-200/201 201-401 402-602/50 603-803 804-1000"
        << "w2 i"
        << "" << qint64(-1) << "idle 1"
        << "fetch 1 row 1 201-401"
        << "0-200/201 201-401/0 402-602/50 603-803/0 804-1000/0";
    QTest::newRow("one connection resumes its part after the bytes present") << qint64(1000) << "0-1000/300"
                                                                             << "i0"
                                                                             << "" << qint64(-1) << "idle 0"
                                                                             << "fetch 0 row 0 300-1000"
                                                                             << "0-1000/300";
    // Row 1 holds 500-1000 with 100 bytes present, so its next byte is 600 and 400 bytes remain;
    // half of that gives a split at 800, and the new row 2 goes to the finished connection.
    QTest::newRow("finished connection takes half of the largest remainder")
        << qint64(1000) << "0-499/500 500-1000/100"
        << "i0 w1"
        << "" << qint64(-1) << "idle 0"
        << "split 1 at 800 -> 2 (800-999); fetch 0 row 2 800-1000"
        << "0-499/500 500-799/100 800-1000/0";
    // Row 1 has 200 bytes left from 400, so it splits at 500; row 2 has only 50 left past 950. The
    // new row is appended as row 3.
    QTest::newRow("the largest of several remainders is shared")
        << qint64(1000) << "0-299/300 300-599/100 600-1000/350"
        << "i0 w1 w2"
        << "" << qint64(-1) << "idle 0"
        << "split 1 at 500 -> 3 (500-599); fetch 0 row 3 500-599"
        << "0-299/300 300-499/100 600-1000/350 500-599/0";
    // A row whose connection waits to ask again counts as owned: 500-999 splits at 750.
    QTest::newRow("a part waiting to be asked again is shared too")
        << qint64(1000) << "0-499/500 500-1000"
        << "i0 r1"
        << "" << qint64(-1) << "idle 0"
        << "split 1 at 750 -> 2 (750-999); fetch 0 row 2 750-1000"
        << "0-499/500 500-749/0 750-1000/0";
    // Next byte 950 leaves 50 bytes, fewer than the 100-byte smallest split, so the plan is empty.
    QTest::newRow("remainder below the smallest split is left to its owner")
        << qint64(1000) << "0-499/500 500-1000/450"
        << "i0 w1"
        << "" << qint64(-1) << "idle 0"
        << ""
        << "0-499/500 500-1000/450";
    // Next byte 900 leaves exactly 100 bytes, which is enough to share: the split lands at 950.
    QTest::newRow("remainder of exactly the smallest split is shared")
        << qint64(1000) << "0-499/500 500-1000/400"
        << "i0 w1"
        << "" << qint64(-1) << "idle 0"
        << "split 1 at 950 -> 2 (950-999); fetch 0 row 2 950-1000"
        << "0-499/500 500-949/400 950-1000/0";
    // Every row complete: an idle connection gets an empty plan.
    QTest::newRow("all done") << qint64(1000) << "0-499/500 500-1000/500"
                              << "i0 i1"
                              << "" << qint64(-1) << "idle 0"
                              << ""
                              << "0-499/500 500-1000/500";
    // With ranges=0 the idle second connection gets nothing, and the single part stays whole.
    QTest::newRow("a server without ranges never splits") << qint64(1000) << "0-1000"
                                                          << "w0 i"
                                                          << "ranges=0" << qint64(-1) << "idle 1"
                                                          << ""
                                                          << "0-1000/0";

    // The end of a download being played: the largest remainder is shared down to 64 KiB, not MinSplitSize.
    const QString tail = "0-499999/500000 500000-1000000";
    // The 500000 bytes left are below the 1 MiB smallest split, and with no reader the owner keeps
    // them.
    QTest::newRow("without a reader a remainder below the smallest split stays")
        << qint64(1000000) << tail << "i0 w1"
        << "minsplit=1048576" << qint64(-1) << "idle 0"
        << ""
        << "0-499999/500000 500000-1000000/0";
    // The same table with a reader at byte 0: the remainder is halved at 750000.
    QTest::newRow("with a reader the last remainder is shared at the end")
        << qint64(1000000) << tail << "i0 w1"
        << "minsplit=1048576" << qint64(0) << "idle 0"
        << "split 1 at 750000 -> 2 (750000-999999); fetch 0 row 2 750000-1000000"
        << "0-499999/500000 500000-749999/0 750000-1000000/0";

    // A reader at byte 0: short requests one after the other.
    QTest::newRow("reader at the start: one short request at the focus")
        << qint64(1000) << "0-1000"
        << "i"
        << "" << qint64(0) << "idle 0"
        << "split 0 at 100 -> 1 (100-999); fetch 0 row 0 0-99"
        << "0-99/0 100-1000/0";
    // The second connection takes the next 100-byte chunk right after the first.
    QTest::newRow("reader at the start: the next connection takes the next chunk")
        << qint64(1000) << "0-99 100-1000"
        << "w0 i"
        << "" << qint64(0) << "idle 1"
        << "split 1 at 200 -> 2 (200-999); fetch 1 row 1 100-199"
        << "0-99/0 100-199/0 200-1000/0";
    // With a trailing index at 900, the idle connection fetches 900 onward before 200-899.
    QTest::newRow("an index after the media data comes before the rest")
        << qint64(1000) << "0-99/100 100-199 200-1000"
        << "w1 i"
        << "index=900" << qint64(0) << "idle 1"
        << "split 2 at 900 -> 3 (900-999); fetch 1 row 3 900-1000"
        << "0-99/100 100-199/0 200-899/0 900-1000/0";
    // Reader at 500 while row 1 is already being fetched: the idle connection falls back to the
    // part before the focus.
    QTest::newRow("the bytes before the focus come last") << qint64(1000) << "0-499 500-1000"
                                                          << "w1 i"
                                                          << "" << qint64(500) << "idle 1"
                                                          << "fetch 1 row 0 0-499"
                                                          << "0-499/0 500-1000/0";

    // A reader that moves.
    QTest::newRow("reading on cuts only the requests in the reader's window")
        << qint64(1000) << "0-99/100 100-699 700-1000"
        << "w1 w2"
        << "" << qint64(0) << "focus 150"
        << "split 1 at 200 -> 3 (200-699)"
        << "0-99/100 100-199/0 700-1000/0 200-699/0";
    // The reader goes back from 400 to 150, so both requests are cut, row 2 at 800.
    QTest::newRow("going back cuts every request")
        << qint64(1000) << "0-99/100 100-699 700-1000"
        << "w1 w2"
        << "" << qint64(400) << "focus 150"
        << "split 1 at 200 -> 3 (200-699); split 2 at 800 -> 4 (800-999)"
        << "0-99/100 100-199/0 700-799/0 200-699/0 800-1000/0";
    // Reader at 800 with the idle connection free: the busy request is trimmed, and the jump
    // target is cut into a 100-byte chunk 800-899 for the idle connection.
    QTest::newRow("jump to bytes nobody fetches: an idle connection goes there")
        << qint64(1000) << "0-499/500 500-699 700-1000"
        << "i0 w1"
        << "" << qint64(0) << "focus 800"
        << "split 1 at 600 -> 3 (600-699); split 2 at 800 -> 4 (800-999); split 4 at 900 -> 5 (900-999); "
           "fetch 0 row 4 800-899"
        << "0-499/500 500-599/0 700-799/0 600-699/0 800-899/0 900-1000/0";
    // Focus 710 lies inside free row 2, so the fetch starts at the row's start, 700.
    QTest::newRow("jump just past a free part's start takes the part from its start")
        << qint64(1000) << "0-499/500 500-699 700-1000"
        << "i0 w1"
        << "" << qint64(0) << "focus 710"
        << "split 1 at 600 -> 3 (600-699); split 2 at 800 -> 4 (800-999); fetch 0 row 2 700-799"
        << "0-499/500 500-599/0 700-799/0 600-699/0 800-1000/0";
    // Two events: first connection 4 is told to refocus at 700; when its request ends, it takes
    // 700-799.
    QTest::newRow("jump with every connection busy: the one needed last leaves, then goes there")
        << qint64(1000) << "0-99/50 100-199/50 200-299/50 300-399/50 400-499/50 500-1000"
        << "w0 w1 w2 w3 w4"
        << "" << qint64(0) << "focus 700 | end 4"
        << "refocus 4 row 4 at 700 | split 5 at 700 -> 6 (700-999); split 6 at 800 -> 7 (800-999); fetch 4 "
           "row "
           "6 700-799"
        << "0-99/50 100-199/50 200-299/50 300-399/50 400-499/50 500-699/0 700-799/0 800-1000/0";
    // While connection 4 is on its way to 700, the second jump produces an empty plan.
    QTest::newRow("a second jump waits for the connection already on its way")
        << qint64(1000) << "0-99/50 100-199/50 200-299/50 300-399/50 400-499/50 500-1000"
        << "w0 w1 w2 w3 w4"
        << "" << qint64(0) << "focus 700 | focus 900"
        << "refocus 4 row 4 at 700 | "
        << "0-99/50 100-199/50 200-299/50 300-399/50 400-499/50 500-1000/0";
    // With only one connection nobody is moved; its own request is just trimmed to the first
    // chunk.
    QTest::newRow("a single connection stays on its own part") << qint64(1000) << "0-499 500-1000"
                                                               << "w0"
                                                               << "" << qint64(0) << "focus 700"
                                                               << "split 0 at 100 -> 2 (100-499)"
                                                               << "0-99/0 500-1000/0 100-499/0";
    // Connection 1 is on row 2, 500-799, and is moved to the index at 900.
    QTest::newRow("an index found at the end takes the connection needed last")
        << qint64(1000) << "0-99/100 100-499/50 500-799/50 800-1000"
        << "w1 w2"
        << "" << qint64(0) << "index 900"
        << "refocus 1 row 2 at 900"
        << "0-99/100 100-499/50 500-799/50 800-1000/0";
    // Row 2 runs to the end and is on the wire, so its connection already covers 900.
    QTest::newRow("an index whose bytes are being fetched moves nobody")
        << qint64(1000) << "0-99/100 100-499/50 500-1000/50"
        << "w1 w2"
        << "" << qint64(0) << "index 900"
        << ""
        << "0-99/100 100-499/50 500-1000/50";
    // Focus -1 means no reader, so finding the index triggers no move.
    QTest::newRow("nobody reads: a found index changes nothing")
        << qint64(1000) << "0-99/100 100-499/50 500-799/50 800-1000"
        << "w1 w2"
        << "" << qint64(-1) << "index 900"
        << ""
        << "0-99/100 100-499/50 500-799/50 800-1000/0";
}

void TestRangePolicy::decisions() {
    QFETCH(qint64, length);
    QFETCH(QString, rows);
    QFETCH(QString, conns);
    QFETCH(QString, settings);
    QFETCH(qint64, focus);
    QFETCH(QString, events);
    QFETCH(QString, plan);
    QFETCH(QString, after);
    TModel m(length, rows, conns, settings);
    // Sets the reader before the events; the plan returned by this call is discarded.
    m.policy.FocusMoved(focus, false);
    QStringList plans;
    // Each event's plan is joined with " | ", so an empty plan leaves an empty piece, as in
    // "refocus 4 row 4 at 700 | ".
    for (const QString& e : events.split(" | ")) plans << m.run(e);
    QCOMPARE(plans.join(" | "), plan);
    // Both tables go through rowsText, so rows written without a count compare equal to "/0".
    QCOMPARE(rowsText(m.rows), rowsText(parseRows(after)));
}

void TestRangePolicy::stragglers_data() {
    // Every connection fetches its own part at a steady pace (bytes per statistics step); a connection that
    // is replaced starts a new request at once, at the same pace (the server keeps it slow).
    QTest::addColumn<QString>("rates");
    QTest::addColumn<QString>("sizes");  // of each connection's part; empty: far more than the steps bring
    QTest::addColumn<QString>("ended");  // paces of requests that ended just before the first step
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("rescues");  // "step: plan" for each step with a plan
    // rates, sizes, ended, window, steps, rescues
    QTest::newRow("one of five ten times slower, replaced again only after twice as long")
        << "1000 1000 100 1000 1000"
        << ""
        << "" << 3 << 12 << "4: rescue 2 row 2 (100/1000); 10: rescue 2 row 2 (100/1000)";
    QTest::newRow("a stalled connection") << "1000 1000 0 1000 1000"
                                          << ""
                                          << "" << 3 << 5 << "4: rescue 2 row 2 (0/1000)";
    QTest::newRow("everyone slow: nobody is replaced") << "100 100 100 100 100"
                                                       << ""
                                                       << "" << 3 << 12 << "";
    QTest::newRow("a little slower is no straggler") << "1000 1000 300 1000 1000"
                                                     << ""
                                                     << "" << 3 << 12 << "";
    QTest::newRow("slow but ending within a step") << "1000 1000 100 1000 1000"
                                                   << "100000 100000 450 100000 100000"
                                                   << "" << 3 << 12 << "";
    // The median of 1000 and 100 is their mean, 550, and 100 falls far enough below it.
    QTest::newRow("two connections") << "1000 100"
                                     << ""
                                     << "" << 3 << 5 << "4: rescue 1 row 1 (100/550)";
    // A single connection has nothing to compare with, so it is never rescued.
    QTest::newRow("one connection is never judged") << "100"
                                                    << ""
                                                    << "" << 3 << 12 << "";
    // The paces of requests that ended count for two windows.
    QTest::newRow("a lone connection against requests that ended")
        << "100"
        << ""
        << "1000" << 3 << 12 << "4: rescue 0 row 0 (100/550)";
    QTest::newRow("a window of one step")
        << "1000 100"
        << ""
        << "" << 1 << 4 << "2: rescue 1 row 1 (100/550); 4: rescue 1 row 1 (100/550)";
}

void TestRangePolicy::stragglers() {
    QFETCH(QString, rates);
    QFETCH(QString, sizes);
    QFETCH(QString, ended);
    QFETCH(int, window);
    QFETCH(int, steps);
    QFETCH(QString, rescues);
    const QStringList rate = rates.split(' ');
    const QStringList size = sizes.split(' ', Qt::SkipEmptyParts);
    QString rowText, connText;
    qint64 at = 0;
    // Rows are laid end to end, one per rate, and connection i is on the wire for row i; at ends
    // up as the file length.
    for (int i = 0; i < rate.size(); ++i) {
        const qint64 n = size.isEmpty() ? 1000000 : size[i].toLongLong();
        rowText += QString("%1-%2 ").arg(at).arg(at + n - 1);
        connText += QString("w%1 ").arg(i);
        at += n;
    }
    // One extra idle connection, placed last, stands for the requests that ended.
    if (!ended.isEmpty()) connText += "i";  // the connection whose requests ended
    TModel m(at, rowText, connText, QString("window=%1").arg(window));
    for (const QString& pace : ended.split(' ', Qt::SkipEmptyParts)) {
        // Each ended pace becomes that connection's byte count, then RequestEnded reports it.
        m.conns.back().DataCount = pace.toLongLong();
        m.policy.RequestEnded(int(m.conns.size()) - 1, 1000);
    }
    QStringList seen;
    for (int step = 1; step <= steps; ++step) {
        for (int i = 0; i < rate.size(); ++i) {
            TRangeConn& c = m.conns[size_t(i)];
            TPartInfo& row = m.rows[c.Index];
            // A step brings the connection's pace, capped at the bytes still missing from its row.
            const qint64 n = qMin(rate[i].toLongLong(), PartLastByte(row, at) + 1 - PartNextByte(row));
            c.DataCount += n;
            row.DataCount += n;
            c.Finished = PartComplete(row, at);
        }
        // Statistics are taken only after every connection has moved forward for this step.
        const TRangePlan plan = m.policy.StatisticsStep();
        if (!plan.isEmpty()) seen << QString("%1: %2").arg(step).arg(planText(plan));
        // A rescued connection starts a new request at once; its pace in rate stays the same.
        for (const TRangeStep& s : plan) m.conns[size_t(s.Conn)].Issued();  // asked again at once
    }
    QCOMPARE(seen.join("; "), rescues);
}

void TestRangePolicy::fetchedBytesAreEachAskedOnce() {
    // Connections that finish one after another, with and without a reader that jumps about: every byte of
    // the file is in exactly one part, every part asked for is owned by one connection only, and the work
    // ends with the whole file fetched.
    for (const qint64 focusStart : {qint64(-1), qint64(0), qint64(3000)}) {
        const qint64 length = 10000;
        // Three connections, five parts of a 10000-byte file, with the default settings.
        TModel m(length, "0-1999 2000-3999 4000-5999 6000-7999 8000-10000", "i i i", "");
        m.policy.FocusMoved(focusStart, false);
        // Each of the three idle connections must get work at the start.
        for (int i = 0; i < 3; ++i) QVERIFY(!m.policy.NextWork(i).isEmpty());
        int rounds = 0;
        // The round limit only stops a loop that never ends; the check after the loop fails if it
        // was reached.
        for (bool working = true; working && rounds < 10000; ++rounds) {
            working = false;
            // Each busy connection brings 37 bytes; one that completes its part, or was asked to leave it
            // for the reader, asks for more.
            for (int i = 0; i < 3; ++i) {
                TRangeConn& c = m.conns[size_t(i)];
                if (c.Done) continue;
                // A connection asked to refocus drops its request and takes new work straight
                // away.
                if (c.Refocus) {
                    c.Done = true;
                    c.OnWire = c.Refocus = false;
                    m.policy.NextWork(i);
                    working = true;
                    continue;
                }
                TPartInfo& row = m.rows[c.Index];
                // 37 bytes per round, capped at what the row still lacks.
                const qint64 n = qMin<qint64>(37, PartLastByte(row, length) + 1 - PartNextByte(row));
                row.DataCount += n;
                working = true;
                if (!PartComplete(row, length)) continue;
                c.Done = true;
                c.OnWire = false;
                // When a part completes, no other busy connection may still own the same row.
                for (int j = 0; j < 3; ++j)
                    if (j != i && !m.conns[size_t(j)].Done) QVERIFY(m.conns[size_t(j)].Index != c.Index);
                m.policy.NextWork(i);
            }
            // After 50 rounds the reader, if there is one, jumps to 7000, and the trims and the
            // follow-up fetch are applied.
            if (rounds == 50 && focusStart >= 0) {
                m.policy.FocusMoved(7000, true);
                m.policy.FollowFocus();
            }
        }
        QVERIFY(rounds < 10000);
        // The rows tile the file once, and every row is complete.
        QVector<TPartInfo> sorted = m.rows;
        // Sorted by start so the tiling can be checked in file order; the policy's own row order
        // is left as it is.
        std::sort(sorted.begin(), sorted.end(),
                  [](const TPartInfo& a, const TPartInfo& b) { return a.StartOffset < b.StartOffset; });
        qint64 next = 0;
        for (const TPartInfo& r : sorted) {
            QCOMPARE(r.StartOffset, next);
            QVERIFY2(PartComplete(r, length), qPrintable(rowsText(m.rows)));
            next = PartLastByte(r, length) + 1;
        }
        QCOMPARE(next, length);
        QVERIFY(m.rows.size() > 5);  // the remainders were shared
    }
}

QTEST_GUILESS_MAIN(TestRangePolicy)
#include "test_range_policy.moc"
