#pragma once

#include <QVector>

#include <deque>
#include <utility>
#include <vector>

#include "download/mp4_index.h"
#include "download/parts_table.h"

// One connection of a multipart download as the scheduling sees it: which row of the parts table it
// fetches and where its request stands. The transport keeps these fields current as requests go out, bring
// data and end; the policy reads them and marks what it decides.
struct TRangeConn {
    int Index = 0;          // the row of the parts table this connection fetches
    bool Done = true;       // no request of this connection is under way or waiting to be asked again
    bool OnWire = false;    // a request is out and its end has not been reported yet
    bool Finished = false;  // its part is complete: the rest of the answer is not wanted
    bool Rescue = false;    // aborted for slowness: asked again at once on a new connection
    bool Refocus = false;   // aborted so that it fetches what a reader needs: takes new work when it ends
    qint64 DataCount = 0;   // bytes written by the current request
    std::deque<qint64> Samples;  // DataCount at the last statistics steps
    int Ticks = 0;               // statistics steps since the current request began

    // A request for row Index goes out: nothing of it is written or judged yet.
    void Issued() {
        Done = Finished = Rescue = Refocus = false;
        OnWire = true;
        DataCount = 0;
        Samples.clear();
        Ticks = 0;
    }
};

// One thing the transport is to do. The policy has already changed the table and the connection records
// as the step says; the transport does the I/O and tells the user.
struct TRangeStep {
    enum class EKind {
        Split,    // row Row now ends before At; the new row NewRow takes the bytes from At on
        Fetch,    // connection Conn asks for row Row, bytes From to To (the row's next byte and its end)
        Rescue,   // connection Conn is far slower than the rest (Rate against Median bytes per second):
                  // abort it and ask for its row again at once
        Refocus,  // connection Conn leaves its row so a reader gets byte At: abort it; it takes new work
    };
    EKind Kind = EKind::Fetch;
    int Conn = -1;
    int Row = -1;
    int NewRow = -1;
    qint64 At = -1;
    qint64 From = -1, To = -1;
    qint64 Rate = 0, Median = 0;
};
using TRangePlan = QVector<TRangeStep>;

// Which connection fetches which bytes of a multipart download, decided on the parts table and the
// connection records alone (no network, no files, no event loop):
// - an idle connection takes the earliest row nobody fetches, or else the second half of the largest row
//   still being fetched (the owner's end moves first, so no byte is written twice or lost; never below
//   MinSplitSize);
// - a connection far slower than the download's own median pace is handed to a new connection;
// - while a reader plays the file (a focus is set), requests in the window after the focus are cut short
//   (one chunk each, PartCount of them) so that several connections share the bytes needed next, and idle
//   connections take, in order: the bytes from the focus on, an MP4 index kept after the media data, the
//   rest after the focus, then what lies before it, and finally a share of the largest remainder. A focus
//   in a region nobody fetches takes a connection from the work that matters least.
// Each decision walks the table's rows and the connections (a handful); nothing runs per byte.
class TRangePolicy {
public:
    explicit TRangePolicy(QVector<TPartInfo>& parts) : Parts(parts) {}

    // Settings, taken by Begin.
    struct TSettings {
        int PartCount = 1;
        bool AcceptsRanges = true;
        qint64 MinSplitSize = 1 << 20;
        int RescueWindowSeconds = 3;
        qint64 MinFocusChunk = 128 << 10;
        qint64 FocusChunk = 1 << 20;
    };

    QVector<TPartInfo>& Parts;       // the parts table (the downloader's)
    std::vector<TRangeConn*> Conns;  // the connections, in the transport's order; steps name them by place
    qint64 Length = 0;               // the file's length
    double Speed = 0;                // the whole download's bytes per millisecond at the last statistics step
    TMp4Index Index;                 // what the head bytes say of an MP4 index

    // A new transfer of a file of this length starts over this table: settings taken, paces forgotten.
    void Begin(const TSettings& settings, qint64 length);
    // The table was made anew: no row has been rescued yet.
    void RowsReset();

    // Connection conn is idle (its row is complete, or it left its row for a reader): what it fetches next.
    // Empty when nothing is left for it.
    TRangePlan NextWork(int conn);
    // A request of conn ended after ranMs; its pace counts towards the median unless it was cut short on
    // purpose. The caller leaves out the ends of a transfer that is stopping.
    void RequestEnded(int conn, qint64 ranMs);
    // One statistics step (once a second while ranges run): connections far slower than the rest.
    TRangePlan StatisticsStep();

    // The byte a reader needs next, -1 when nobody reads (within the file once its length is known).
    qint64 Focus() const { return m_focus; }
    // Records a new focus (the caller keeps it within the file). With act set (ranges are running), cuts the
    // requests that now lie in the reader's window (all of them when the reader came, went back or jumped to
    // bytes nobody fetches).
    TRangePlan FocusMoved(qint64 pos, bool act);
    // After FocusMoved: a connection goes to the first byte the reader lacks when nobody fetches it.
    TRangePlan FollowFocus();
    // The head bytes told where the index is; one kept after the media data is fetched early.
    TRangePlan IndexFound(const TMp4Index& index);

    // Whether a reader's focus steers the scheduling now.
    bool FocusActive() const;
    // The bytes of one request near a reader.
    qint64 ChunkSize() const;
    // The row holding byte pos, -1 when none.
    int RowAt(qint64 pos) const;
    // The first byte in [from, to) the file lacks, -1 when none.
    qint64 FirstMissing(qint64 from, qint64 to) const;
    // Whether a connection fetches (or waits to fetch again) row.
    bool PartOwned(int row) const;
    int BusyConnections() const;
    // How often the connection of each row was replaced for slowness.
    const QVector<int>& Rescues() const { return m_rescues; }

private:
    qint64 Left(int row) const;
    void Fetch(TRangePlan& plan, int conn, int row);
    int SplitRow(TRangePlan& plan, int row, qint64 at);
    bool ShareLargest(TRangePlan& plan, int conn, qint64 minimum);
    bool FocusWork(TRangePlan& plan, int conn);
    void TakeFrom(TRangePlan& plan, int conn, int row, qint64 at);
    int FreeRowFrom(qint64 from, qint64 to, qint64* at) const;
    bool InWindow(qint64 pos) const;
    void TrimRequests(TRangePlan& plan, bool all);
    void MoveConnectionTo(TRangePlan& plan, qint64 pos);

    TSettings m_settings;
    qint64 m_focus = -1;
    QVector<int> m_rescues;                              // per row
    std::deque<std::pair<qint64, qint64>> m_endedRates;  // (step, bytes per second) of requests that ended
    qint64 m_tick = 0;                                   // statistics steps so far
};
