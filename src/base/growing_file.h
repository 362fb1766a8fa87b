#pragma once

#include <QPair>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

// What a download in progress has written so far, shared by the thread that downloads and readers on
// other threads (a player reading the file while it arrives). All members are thread-safe.
class TGrowingFile {
public:
    enum class EState { Running, Completed, Failed, Paused };

    explicit TGrowingFile(const QString& path = {});

    QString Path() const;  // the working file now; the final file once completed
    void SetPath(const QString& path);
    qint64 Length() const;  // -1 while unknown
    void SetLength(qint64 length);
    // [start, end) ranges already on disk when a download resumes; replaces what was known.
    void SetPresent(const QVector<QPair<qint64, qint64>>& ranges);
    // The downloader calls it after the bytes are on disk (the write returned), never before: a reader
    // may read them the moment this returns.
    void MarkWritten(qint64 at, qint64 n);
    qint64 ContiguousFrom(qint64 pos) const;  // bytes present from pos on (0 if pos is missing)
    QVector<QPair<qint64, qint64>> Present() const;

    // Completed makes the whole length present; finalPath (when given) is where the file now lives.
    void Finish(EState state, const QString& message, const QString& finalPath = {});
    EState State() const;
    QString Message() const;

    // Reader: blocks until [pos, pos+n) is present (clipped to Length), the state leaves Running, the
    // timeout passes or Cancel() is called. Returns the bytes present from pos. A negative timeout waits
    // without limit.
    qint64 WaitFor(qint64 pos, qint64 n, int timeoutMs);
    // Wakes every reader waiting now (a player stopping). Later waits are not affected, so the same file
    // can be opened again by another player.
    void Cancel();

    // The reader says where it needs bytes; the downloader favours that offset. The callback runs on the
    // thread that calls SetWanted (the reader's); a downloader queues it to its own thread.
    void SetWanted(qint64 pos);
    qint64 Wanted() const;  // -1: nobody is reading
    void SetWantedChanged(std::function<void()> cb);

private:
    qint64 ContiguousFromLocked(qint64 pos) const;
    void AddLocked(qint64 start, qint64 end);

    mutable std::mutex FLock;
    std::condition_variable FChanged;  // any of the fields below changed, or Cancel() was called
    // All guarded by FLock.
    QString FPath;
    qint64 FLength = -1;
    std::map<qint64, qint64> FRanges;  // start -> end, disjoint and never touching
    EState FState = EState::Running;
    QString FMessage;
    quint64 FCancelCount = 0;
    qint64 FWanted = -1;
    std::function<void()> FWantedChanged;
};
