#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "convert/av_probe.h"
#include "convert/convert_options.h"
#include "convert/ffmpeg_list.h"

// The queue: the conversion component's list of tasks, run one after another (or n at a time) on its
// worker threads, with log, progress and end events per task.
//
// OnLog, OnProgress and OnTerminate are emitted on the task's worker thread, one at a time across all
// tasks (the component's lock); connect to them with Qt::DirectConnection and hand work for widgets to
// the main thread yourself. Handlers may remove or clear tasks, also the one that reports.
class TFFmpegVCL : public QObject {
    Q_OBJECT
public:
    enum TLogLevel { llQuiet = 0, llError, llInfo, llDebug, llAll };

    explicit TFFmpegVCL(QObject* parent = nullptr);
    ~TFFmpegVCL() override;

    static QString Version() { return QStringLiteral("2.3"); }
    QString About;

    bool LibraryLoaded() const;
    bool LoadLibraries();

    int AddInputFile(const QString& fileName, const TInputOptions* options = nullptr);
    bool AddOutputFile(int index, const QString& fileName, const TOutputOptions* options = nullptr);
    void StartConvert(int threadCount = 1);
    void StopConvert();  // asks every task to stop; a stopped task leaves no output
    void Pause();
    void Resume();
    void ClearTasks();
    void RemoveTask(int index);
    // The duration and other facts of the task's input, from the task's own probe; call it before the
    // task runs.
    void GetTaskFormatInfo(int index, TProbeFormatInfo& info) const;
    TInputOptions GetInputOptions(int index) const;
    TOutputOptions GetOutputOptions(int index) const;
    int TaskCount() const;
    // The id the task at `index` was given when it was made (0 for none); ids are never reused, so an
    // event handled later still finds its task after others were removed.
    quint64 TaskId(int index) const;
    // Tasks that wait for their turn or run now.
    int PendingTaskCount() const;
    // Tasks with no result yet: waiting, running, or stopped before their end.
    QList<int> UnfinishedTasks() const;
    // Tasks whose worker runs now (paused or not).
    QList<int> RunningTasks() const;
    // Stops every task and waits until the workers are gone; their last events have been emitted.
    void StopAndWait();
    TAVProbe& Probe() { return m_probe; }

    QString LastError() const;
    int CurrentIndex() const { return m_currentIndex; }
    int ThreadMode() const { return m_threadMode; }
    bool Busy() const;
    TLogLevel LogLevel() const { return m_logLevel; }
    void SetLogLevel(TLogLevel level);
    int ProgressInterval() const { return m_progressInterval; }
    void SetProgressInterval(int ms) { m_progressInterval = ms <= 100 ? 100 : ms; }

    // Library log lines from any thread (see the .cpp), delivered to the task running on that thread.
    void DeliverLibraryLine(std::thread::id thread, int level, const QString& text);

signals:
    void OnLog(int index, int logLevel, const QString& message);
    void OnProgress(int index, int frameNumber, int fps, int currentDuration, float quality, float bitRate,
                    qint64 currentSize, int totalOutputDuration);
    void OnTerminate(int index, bool finished, bool exception, const QString& message);

protected:
    virtual void DoLog(TFFmpeg* task, int engineLevel, const QString& text);
    virtual void DoProgress(TFFmpeg* task, const TProgressInfo& info);
    virtual void DoTerminate(TFFmpeg* task);

private:
    void StartNext();
    void RunTask(int index);
    // Under the lock: the task at `index` made ready (started at once on its thread when threaded), or
    // null when it was removed meanwhile.
    std::shared_ptr<TFFmpeg> takeTaskToRun(int index);
    void applyExtOptions(TFFmpeg& task, const QString& text, bool secondPass);
    void applyOutputRecord(TFFmpeg& task, const TOutputOptions& o);
    void joinFinishedThreads(bool all);

    // Holds m_lock; when the outermost holder leaves, the tasks removed meanwhile are freed after the
    // lock is released. Freeing a task closes codecs under the codec lock, and a worker that holds the
    // codec lock logs through this component: freeing under m_lock would take the two the other way round.
    class QueueLock {
    public:
        explicit QueueLock(const TFFmpegVCL* c);
        ~QueueLock();
        QueueLock(const QueueLock&) = delete;
        QueueLock& operator=(const QueueLock&) = delete;

    private:
        const TFFmpegVCL* m_c;
    };

    mutable std::recursive_mutex m_lock;  // guards the task list, the counters and the events
    mutable int m_lockDepth = 0;          // QueueLock holders on the owning thread; guarded by m_lock
    mutable std::vector<std::shared_ptr<TFFmpeg>> m_removed;  // freed outside m_lock; guarded by it
    bool m_stopping = false;  // the component is going away: no task starts any more; guarded by m_lock
    TFFmpegList m_tasks;
    TAVProbe m_probe;
    QString m_lastError;
    int m_currentIndex = 0;
    int m_threadMode = 0;
    TLogLevel m_logLevel = llInfo;
    int m_progressInterval = 500;
    bool m_busy = false;
    int m_finishedCount = 0;
    int m_remainingToStart = 0;
    quint64 m_lastId = 0;
    std::vector<std::thread> m_threads;  // workers started by this component
};
