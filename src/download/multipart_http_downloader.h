#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>
#include <mutex>

#include "base/growing_file.h"
#include "download/mp4_index.h"
#include "download/parts_table.h"
#include "download/range_policy.h"
#include "download/transfer_result.h"
#include "web/http_cli.h"
#include "web/proxy_info.h"

// The client of one connection: the request's own bookkeeping, and the scheduling record of its part.
class TMyHttpCli : public THttpCli, public TRangeConn {
    Q_OBJECT
public:
    using THttpCli::THttpCli;
    qint64 StartOffset = 0;  // first byte asked for in this request
    qint64 EndOffset = 0;    // last byte asked for (the part that ends the file asks one past the end)
    int Slot = -1;           // its place among the downloader's connections (and the policy's)
    bool Accepted = false;   // the answer is the range asked for: its data may be written
    int RetryDelayMs = 0;    // wait before the next restart of a part that failed without data
    QTimer* RetryTimer = nullptr;
    qint64 IssuedMs = 0;  // when this request began, on the downloader's clock
    // Answers of this connection's part that ended short: the furthest byte reached, and how often in a row
    // an answer from the same byte broke off at the same byte with the same error.
    int ShortRow = -1;
    qint64 BestReach = -1;
    qint64 ShortFrom = -1, ShortReach = -1;
    int ShortError = 0;
    int SameShort = 0;
};

// Downloads one address into one file over several connections at once, on the thread that owns it (the
// clients are event-driven through that thread's loop). The file is cut into parts (the parts table);
// every connection writes its part at its own offset, and a part's data is written only when the answer
// is exactly the range asked for.
//
// Scheduling (which connection fetches which bytes: stealing from the largest part, replacing stragglers,
// following a reader's focus) is TRangePolicy's; the downloader asks it at every event that frees or judges
// a connection and carries out its steps. At most PartCount connections run at any time, whatever the
// table holds.
//
// Playing while downloading: SetFocus says which byte a reader needs next; the head bytes tell the policy
// where an MP4 keeps its index. Every connection keeps working, so the file comes at the same speed.
//
// Resuming: the owner fills Parts and Expected before Start and opens the file without emptying it. The
// table is used only for the same file (length and validators) and only for the bytes the file really
// holds; anything else starts the part, or the whole file, over. Before the file is emptied OnPartsReset
// lets the owner record the new table, so a table on disk never promises bytes the file lacks.
class TMultipartHttpDownloader : public QObject {
    Q_OBJECT
public:
    explicit TMultipartHttpDownloader(QObject* parent = nullptr);
    ~TMultipartHttpDownloader() override;

    QString URL;
    int PartCount = 1;              // connections at most; parts of a fresh download
    bool AcceptsRanges = true;      // false: one connection, and a broken one starts over from byte 0
    qint64 MinSplitSize = 1 << 20;  // a part with less left is not split
    int RescueWindowSeconds = 3;    // statistics steps a connection runs before its speed is judged
    TProxyInfo ProxyInfo;
    // The scope of the page the address was found on: every connection keeps to it (http_cli.h).
    TAddressScope OriginScope = TAddressScope::Unknown;
    QVector<TPartInfo> Parts;  // filled by the owner before Start to resume; kept current while running
    TPartsIdentity Expected;   // what the owner's parts file says of the file Parts belongs to
    QString LastError;         // why Start refused
    // Bytes of one request while a focus is set: about a second of one connection, within these bounds.
    qint64 MinFocusChunk = 128 << 10;
    qint64 FocusChunk = 1 << 20;

    // The byte a reader needs next; -1: nobody reads. May be called at any time on the downloader's thread.
    void SetFocus(qint64 pos);
    qint64 Focus() const { return m_policy.Focus(); }
    // Where the head bytes say the file's index is (an MP4 index after the media data is fetched early).
    TMp4Index Index() const { return m_policy.Index; }
    // What readers on other threads see of the file: the downloader gives it the length, the bytes a
    // resumed file holds and every write once it is on disk, and takes its focus from the byte they want.
    void SetGrowingFile(std::shared_ptr<TGrowingFile> file);
    std::shared_ptr<TGrowingFile> GrowingFile() const { return m_growing; }

    // The open target file; the downloader takes it over and closes it when the transfer has ended.
    void SetFileStream(QFile* file);
    QFile* FileStream() const { return m_file.get(); }
    void CloseFileStream() { m_file.reset(); }

    // False with LastError "PartCount must be positive" when PartCount < 1.
    bool Start();
    void Abort();
    // The validator range requests send as If-Range: the server's strong ETag, else its Last-Modified date;
    // empty when it gave neither (a change of the file cannot be seen then).
    QString RangeValidator() const;
    // Stops the transfer so that it can go on later from the parts table; reports Paused.
    void Pause();
    // Whether a probe or ranges are under way (the report is still to come).
    bool Running() const { return m_running; }

    // The parts table as the file holds it now.
    QVector<TPartInfo> CurrentParts() const { return Parts; }
    // The file as the server describes it (after the probe).
    TPartsIdentity Identity() const { return m_identity; }
    // The Content-Type of the probe's answer.
    QString ContentType() const { return m_contentType; }
    // The latest reason a part or the transfer could not go on, for the owner's messages.
    QString LastProblem() const { return m_lastProblem; }

    qint64 ContentLength() const { return m_contentLength; }
    qint64 TotalCount() const { return m_totalCount; }
    qint64 ResumedCount() const { return m_resumedCount; }
    double ElapsedTime() const { return m_elapsedDays; }  // days
    double CurSpeed() const { return m_curSpeed; }        // bytes per millisecond
    double PercentDone() const { return m_percentDone; }
    // Connections held now; none once the transfer has ended.
    int ClientCount() const { return int(m_http.size()); }
    const TMyHttpCli* Client(int i) const { return m_http[i].get(); }
    // The most connections that were busy at one moment since Start.
    int PeakConnections() const { return m_peakConnections; }

    // The longest wait before a range is asked for again, and the first one (doubled at each failure).
    static constexpr int MaxRetryDelayMs = 30000;
    static constexpr int FirstRetryDelayMs = 1000;
    // Answers that break off at the same byte, the same way, in a row before the transfer gives up.
    static constexpr int MaxSameShortAnswers = 3;
    // Times the file may be replaced on the server during one transfer; once more and it fails.
    static constexpr int MaxFileChanges = 3;

signals:
    void OnDisplay(QObject* sender, const QString& msg);
    // The transfer has ended; nothing of it runs any more.
    void OnRequestDone(QObject* sender, const TTransferResult& result);
    void OnProgressAddSegment(QObject* sender, qint64 startOffset, qint64 span, qint64 initPos);
    void OnProgressSetPosition(QObject* sender, int index, qint64 position);
    void OnShowStats(QObject* sender);
    // The parts table was made anew (every count 0) and the file is about to be emptied.
    void OnPartsReset(QObject* sender);
    // The file's first bytes are on disk (kContainerHeadBytes of them, or the whole file when smaller):
    // what they show may name the file. Once per transfer.
    void OnHead(QObject* sender, const QByteArray& head);

private:
    void Display(const QString& msg) { emit OnDisplay(this, msg); }
    bool Begin();
    // Why an answer shows a file other than the one the transfer began with; empty when it does not.
    QString ChangeSeen(const TMyHttpCli* c) const;
    void FileChanged(TMyHttpCli* c, const QString& why);
    // Whether a short answer was the same as the previous ones often enough to give up.
    bool SameShortAgain(TMyHttpCli* c, int error, qint64 reach);
    void ProbeHeaderEnd();
    void ProbeData(const QByteArray& data);
    void ProbeRequestDone(int error);
    void StartMultipart();
    bool PrepareTable();
    void ResetTable(const QString& why, int parts);
    bool CheckFreeSpace();
    TMyHttpCli* NewClient();
    // Work for an idle connection; false when nothing is left for it.
    bool AssignWork(TMyHttpCli* c);
    // Carries out the policy's steps: the requests, the aborts and what the log says of them.
    void Apply(const TRangePlan& plan);
    void IssueRange(TMyHttpCli* c);
    void RangeHeaderEnd(TMyHttpCli* c);
    void RangeDocData(TMyHttpCli* c, const QByteArray& data);
    void RangeRequestDone(TMyHttpCli* c, int error);
    void RangeLocationChange(TMyHttpCli* c, const QString& location);
    QString AnswerProblem(const TMyHttpCli* c, int error) const;
    void RestartPart(TMyHttpCli* c, bool madeProgress);
    bool WriteAt(qint64 at, const char* data, qint64 n);
    void StopClients();
    void CheckDone(TTransferOutcome outcome);
    TTransferResult StoppedResult() const;
    void ShowStats();
    void Report(const TTransferResult& result);
    void Fail(const QString& reason, TTransferOutcome outcome = TTransferOutcome::Local);
    void ReleaseClients();
    void CheckIndex(qint64 writtenAt);
    void Written(qint64 at, qint64 n);
    // Raises OnHead once the head of the file is present (present: bytes on disk from byte 0).
    void CheckHead(qint64 present);
    void UnlinkGrowingFile();

    std::vector<std::unique_ptr<TMyHttpCli>> m_http;
    std::unique_ptr<QFile> m_file;
    QTimer m_progressTimer;
    bool m_abortRequested = false;
    bool m_pauseRequested = false;
    bool m_running = false;
    bool m_rangesStarted = false;
    bool m_streaming = false;       // the answer has no length: the probe's own body is the file
    bool m_restartPending = false;  // the file changed: every connection ends, then the transfer starts over
    int m_fileChanges = 0;          // times the file changed during this transfer
    bool m_headSeen = false;        // OnHead was raised in this transfer
    QString m_contentType;
    qint64 m_contentLength = 0;
    qint64 m_totalCount = 0;
    qint64 m_resumedCount = 0;
    qint64 m_lastTotal = 0;
    qint64 m_lastTick = 0;
    QElapsedTimer m_clock;  // the millisecond tick
    QDateTime m_startTime;
    double m_elapsedDays = 0;
    double m_curSpeed = 0;
    double m_percentDone = 0;
    QString m_failure;  // why the transfer cannot go on (the disk, an unusable answer)
    TTransferOutcome m_failureOutcome = TTransferOutcome::Local;
    QString m_lastProblem;
    TPartsIdentity m_identity;
    int m_peakConnections = 0;
    quint64 m_generation = 0;      // a new Start makes the posted start of an earlier one void
    TRangePolicy m_policy{Parts};  // while ranges run, its Conns are m_http in the same order
    // The growing file's readers announce a new focus on their own threads; they reach the downloader
    // through this link, which the downloader cuts (under its lock) before it goes away.
    struct TFocusLink {
        std::mutex Lock;
        TMultipartHttpDownloader* Target = nullptr;  // guarded by Lock
    };
    std::shared_ptr<TFocusLink> m_focusLink;
    std::shared_ptr<TGrowingFile> m_growing;
};
