#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <mutex>

#include "convert/conversion_list.h"
#include "convert/convert_options.h"
#include "convert/ffmpeg_vcl.h"

// The program's conversion queue: the one conversion component and the list of its tasks that the
// Convert page shows. Tasks run one at a time on the component's worker; what the workers report is
// handed to this object's thread in batches and turned into row changes, log lines and the signals
// below. Tasks that have no result when the program ends are kept in a task file and queued again on
// the next start.
class TConversionQueue : public QObject {
    Q_OBJECT
public:
    explicit TConversionQueue(QObject* parent = nullptr);
    ~TConversionQueue() override;

    TFFmpegVCL& Component() { return m_component; }
    const TConversionList& List() const { return m_list; }
    TConversionList* Model() { return &m_list; }

    // Loads the codec libraries once; a failure is logged and answered with false.
    bool LoadLibraries();
    // Queues one task and lists it; starts the queue when it is idle. Returns the failure's text (also
    // logged), or empty.
    QString AddTask(const TInputOptions& input, const TOutputOptions& output);
    bool Busy() const { return m_component.Busy(); }
    bool Paused() const { return m_paused; }
    // Holds or lets go the running task; its row shows it.
    void Pause();
    void Resume();
    // Removes the tasks of these rows (not while the queue runs).
    void RemoveRows(QList<int> rows);
    void Clear();
    // Conversions waiting or running: what an exit would cut short.
    int PendingCount() const { return m_component.PendingTaskCount(); }

    // The file that keeps the unfinished tasks: they are queued from it now, and it is rewritten
    // whenever the unfinished tasks change.
    void RestoreTasks(const QString& path);
    // The program ends: every task stops (leaving no output behind), what the workers reported last is
    // handled, and the unfinished tasks are written to the task file.
    void StopForExit();

signals:
    // A line for the log.
    void LogLine(const QString& line);
    // A task converted its input completely.
    void TaskFinished(const QString& input, const QString& output);
    // A task ended in a failure.
    void TaskFailed(const QString& message);
    // The queue started or ended a run, or was paused or resumed.
    void StateChanged();

private:
    struct Event {
        enum Kind { Log, Progress, End } kind;
        quint64 taskId;
        int level = 0;
        int fps = 0, currentMs = 0, totalMs = 0;
        qint64 size = 0;
        bool finished = false, failed = false;
        QString text;
    };
    void connectComponent();
    // On a worker: queues the event; the first of a batch posts the delivery.
    void post(Event e);
    void deliver();
    void handle(const Event& e);
    void taskEnded(int row, const Event& e);
    void runEnded();
    void setRowState(int row, int state);
    void saveTasks();
    void log(const QString& line) { emit LogLine(line); }

    TFFmpegVCL m_component;
    TConversionList m_list;
    QString m_taskFile;
    bool m_paused = false;
    // Set on the worker when the run ends, cleared when that end is handled here.
    std::atomic<bool> m_runEndPending{false};
    bool m_exiting = false;  // the program ends: nothing starts any more
    std::mutex m_eventLock;
    QVector<Event> m_events;  // guarded by m_eventLock
};
