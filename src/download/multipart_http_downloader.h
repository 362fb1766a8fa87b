#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>

#include "http_cli.h"
#include "proxy_info.h"

// One row of the parts table: a part of the file as first cut, and how much of it is in the file.
struct TPartInfo {
    int Index = 0;
    qint64 DataCount = 0;    // bytes of the part present, counted from its first byte
    qint64 StartOffset = 0;  // first byte of the part
    qint64 EndOffset = 0;    // last byte of the part as cut; for the last part the file length
};

// The client of one range, with the range's bookkeeping.
class TMyHttpCli : public THttpCli {
    Q_OBJECT
public:
    using THttpCli::THttpCli;
    qint64 StartOffset = 0;  // first byte asked for in this request
    qint64 EndOffset = 0;    // last byte asked for (the last range asks one past the end)
    qint64 DataCount = 0;    // bytes written from StartOffset in this request
    int Index = 0;
    bool Done = false;
    bool Accepted = false;  // the answer is the range asked for: its data may be written
    int RetryDelayMs = 0;   // wait before the next restart of a range that failed without data
    QTimer* RetryTimer = nullptr;
};

// Downloads one address into one file as several byte ranges at once, on the thread that owns it (the
// clients are event-driven through that thread's loop). Every range writes at its own offset; a range
// whose answer is not the range asked for writes nothing and is asked for again after a wait.
class TMultipartHttpDownloader : public QObject {
    Q_OBJECT
public:
    explicit TMultipartHttpDownloader(QObject* parent = nullptr);
    ~TMultipartHttpDownloader() override;

    QString URL;
    int PartCount = 1;
    TProxyInfo ProxyInfo;
    QVector<TPartInfo> Parts;  // filled by the owner before Start to resume; read after Abort
    QString LastError;         // why Start or Pause refused

    // The open target file; the downloader takes it over and closes it when the transfer has ended.
    void SetFileStream(QFile* file);
    QFile* FileStream() const { return m_file.get(); }
    void CloseFileStream() { m_file.reset(); }

    void SetStateFileName(const QString& name);  // a bare name is taken relative to the current folder
    QString StateFileName() const { return m_stateFileName; }

    // False with LastError "PartCount must be positive" when PartCount < 1.
    bool Start();
    void Abort();
    // False with LastError "TMultipartHttpDownloader.Pause: No file name specified" without a state file.
    bool Pause();
    // Whether a probe or ranges are under way (the report is still to come).
    bool Running() const { return m_running; }

    // The parts table as the file holds it now (what Abort records), without stopping anything.
    QVector<TPartInfo> CurrentParts() const;

    qint64 ContentLength() const { return m_contentLength; }
    qint64 TotalCount() const { return m_totalCount; }
    qint64 ResumedCount() const { return m_resumedCount; }
    double ElapsedTime() const { return m_elapsedDays; }  // days
    double CurSpeed() const { return m_curSpeed; }        // bytes per millisecond
    double PercentDone() const { return m_percentDone; }
    int ClientCount() const { return int(m_http.size()); }
    const TMyHttpCli* Client(int i) const { return m_http[i].get(); }

    // The longest wait before a range is asked for again, and the first one (doubled at each failure).
    static constexpr int MaxRetryDelayMs = 30000;
    static constexpr int FirstRetryDelayMs = 1000;

signals:
    void OnDisplay(QObject* sender, const QString& msg);
    void OnRequestDone(QObject* sender, int errorCode, const QString& reason);
    void OnProgressAddSegment(QObject* sender, qint64 startOffset, qint64 span, qint64 initPos);
    void OnProgressSetPosition(QObject* sender, int index, qint64 position);
    void OnShowStats(QObject* sender);

private:
    void Display(const QString& msg) { emit OnDisplay(this, msg); }
    void ProbeHeaderEnd();
    void ProbeRequestDone(int error);
    void StartMultipart();
    void RangeHeaderEnd(TMyHttpCli* c);
    void RangeDocData(TMyHttpCli* c, const QByteArray& data);
    void RangeRequestDone(TMyHttpCli* c, int error);
    void RangeLocationChange(TMyHttpCli* c, const QString& location);
    void RestartPart(TMyHttpCli* c, bool madeProgress);
    void StopClients();
    void IssueRange(TMyHttpCli* c);
    void CheckDone(int code, const QString& reason);
    void ShowStats();
    void WriteStateFile();
    void Report(int code, const QString& reason);
    qint64 LastByte(const TMyHttpCli* c) const;

    std::vector<std::unique_ptr<TMyHttpCli>> m_http;
    std::unique_ptr<QFile> m_file;
    QString m_stateFileName;
    QTimer m_progressTimer;
    bool m_abortRequested = false;
    bool m_pauseRequested = false;
    bool m_running = false;
    bool m_rangesStarted = false;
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
    QString m_writeError;      // why the file could not take the data
    quint64 m_generation = 0;  // a new Start makes the posted start of an earlier one void
};
