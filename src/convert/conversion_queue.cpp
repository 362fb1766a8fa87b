/*
 * Runs the conversion component's tasks and mirrors them in the list model. Component signals come
 * on worker threads through direct connections. They are copied into Event records under a mutex
 * and handed to this object's thread by one queued call per batch, where handle() turns them into
 * row updates, log lines and signals. Adding, ending, removing or clearing tasks rewrites the task
 * file through saveTasks. m_runEndPending keeps AddTask from starting a run whose previous end
 * runEnded has yet to handle.
 */
#include "convert/conversion_queue.h"

#include <QFileInfo>
#include <algorithm>
#include <functional>

#include "base/ini_file.h"
#include "convert/conversion_task_file.h"
#include "media/probe_records.h"

TConversionQueue::TConversionQueue(QObject* parent) : QObject(parent) {
    // The connections exist before any task is added, so no report of a task is missed.
    connectComponent();
}

TConversionQueue::~TConversionQueue() {
    // The workers end before the list goes; what they report meanwhile is not handled any more.
    m_component.StopAndWait();
}

void TConversionQueue::connectComponent() {
    // The events come on worker threads while the component holds its lock: they are only queued here,
    // in order, and never wait for this object's thread (that would deadlock with Busy()).
    connect(
        &m_component, &TFFmpegVCL::OnLog, this,
        [this](int index, int level, const QString& message) {
            // The component index is turned into the stable task id right away; handle() maps it
            // back to whatever row the task has when the batch is handled.
            post({Event::Log, m_component.TaskId(index), level, 0, 0, 0, 0, false, false, message});
        },
        Qt::DirectConnection);
    connect(
        &m_component, &TFFmpegVCL::OnProgress, this,
        [this](int index, int, int fps, int current, float, float, qint64 size, int total) {
            post(
                {Event::Progress, m_component.TaskId(index), 0, fps, current, total, size, false, false, {}});
        },
        Qt::DirectConnection);
    connect(
        &m_component, &TFFmpegVCL::OnTerminate, this,
        [this](int index, bool finished, bool failed, const QString& message) {
            // Index -1 is the end of the run (task id 0).
            if (index < 0) m_runEndPending = true;
            post({Event::End, index < 0 ? 0 : m_component.TaskId(index), 0, 0, 0, 0, 0, finished, failed,
                  message});
        },
        Qt::DirectConnection);
}

void TConversionQueue::post(Event e) {
    bool first;
    {
        std::lock_guard<std::mutex> g(m_eventLock);
        // Only the event that finds the queue empty posts deliver(). Later events join the same
        // batch until deliver() swaps it out, so three progress reports before the call runs are
        // handled by one call.
        first = m_events.isEmpty();
        m_events.push_back(std::move(e));
    }
    if (first) QMetaObject::invokeMethod(this, &TConversionQueue::deliver, Qt::QueuedConnection);
}

void TConversionQueue::deliver() {
    QVector<Event> batch;
    {
        std::lock_guard<std::mutex> g(m_eventLock);
        // The batch is taken under the lock and handled outside it, so workers posting meanwhile
        // are not held up by the handlers.
        batch.swap(m_events);
    }
    for (const Event& e : batch) handle(e);
}

void TConversionQueue::handle(const Event& e) {
    // Task id 0 marks the end of the whole run, not of one task.
    if (e.kind == Event::End && e.taskId == 0) return runEnded();
    // A task that is no longer listed gives -1; Update ignores that row, and the log line shows
    // "#-1".
    const int row = m_list.RowOf(e.taskId);
    switch (e.kind) {
        case Event::Log: {
            QString text = e.text;
            while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
            // Lines of no task (the library's own) carry -1, as the component numbers them.
            log(QStringLiteral("#%1.%2: %3").arg(row).arg(e.level).arg(text));
            break;
        }
        case Event::Progress:
            m_list.Update(row, [&](TConversionRow& r) {
                if (r.State != TConversionList::stPaused) r.State = TConversionList::stConverting;
                // For example, 30000 ms of 120000 gives "25%". The qint64 cast keeps current * 100
                // from overflowing an int, and a total of 0 or less shows "N/A".
                r.Progress = e.totalMs <= 0 ? QStringLiteral("N/A")
                                            : QString::number(qint64(e.currentMs) * 100 / e.totalMs) + '%';
                if (e.fps > 0) r.FPS = QString::number(e.fps);
                // Milliseconds are cut to whole seconds.
                r.CurrentTime = QString::number(e.currentMs / 1000);
                r.CurrentSize = QString::number(e.size);
            });
            break;
        case Event::End:
            if (row >= 0) taskEnded(row, e);
            break;
    }
}

void TConversionQueue::taskEnded(int row, const Event& e) {
    // The row is copied before the change because its paths are emitted after it.
    const TConversionRow before = m_list.Row(row);
    m_list.Update(row, [&](TConversionRow& r) {
        r.Ended = true;
        if (e.finished && !e.failed) {
            r.Progress = QStringLiteral("100%");
            r.State = TConversionList::stDone;
        } else if (e.failed) {
            // A task that is stopped (neither finished nor failed) keeps its state and is only
            // marked Ended.
            r.State = TConversionList::stNone;  // no longer converting
        }
    });
    saveTasks();
    if (e.finished && !e.failed)
        emit TaskFinished(before.InputPath, before.OutputPath);
    else if (e.failed)
        emit TaskFailed(e.text);
}

void TConversionQueue::runEnded() {
    m_runEndPending = false;
    m_paused = false;
    // Tasks queued after the run ended on the worker, but before its end was handled here, start now
    // (the queue passes over the ended ones).
    bool waiting = false;
    // The search stops at the first row whose end has not been reported.
    for (int row = 0; row < m_list.Count() && !waiting; ++row) waiting = !m_list.Row(row).Ended;
    // Nothing starts while exiting or while another run is already busy.
    if (waiting && !m_exiting && !m_component.Busy()) m_component.StartConvert(1);
    emit StateChanged();
}

bool TConversionQueue::LoadLibraries() {
    if (m_component.LibraryLoaded() || m_component.LoadLibraries()) return true;
    log(m_component.LastError());
    return false;
}

QString TConversionQueue::AddTask(const TInputOptions& input, const TOutputOptions& output) {
    // A negative index means the input could not be added; nothing is listed.
    const int index = m_component.AddInputFile(input.FileName, &input);
    if (index < 0) {
        const QString error = m_component.LastError();
        log(QString());
        log(QStringLiteral("***File open error: ") + error);
        log(QString());
        return error;
    }
    TConversionRow row;
    row.TaskId = m_component.TaskId(index);
    row.InputPath = input.FileName;
    row.OutputPath = output.FileName;
    // The task's own probe holds its input; it is read before the task can start.
    TProbeFormatInfo format;
    m_component.GetTaskFormatInfo(index, format);
    // The duration is divided by 1000000 to whole seconds, so 95500000 shows "95".
    row.TotalTime = format.Duration > 0 ? QString::number(format.Duration / 1000000) : QStringLiteral("N/A");
    row.FileSize = QString::number(QFileInfo(input.FileName).size());
    if (!m_component.AddOutputFile(index, output.FileName, &output)) {
        const QString error = m_component.LastError();
        // The task is dropped again so that the component and the list keep the same tasks in the
        // same order.
        m_component.RemoveTask(index);
        log(QString());
        log(QStringLiteral("***Cannot do convert, error: ") + error);
        log(QString());
        return error;
    }
    // Rows are appended in the same order as the component's tasks; RemoveRows and Pause use a row
    // number as a component index and rely on this.
    m_list.Add(row);
    log(QString());
    log(QStringLiteral("***File has been added to convert list."));
    log(QString());
    saveTasks();
    // A run whose end is not handled here yet starts this task from there.
    if (!m_component.Busy() && !m_runEndPending && !m_exiting) {
        m_component.StartConvert(1);
        emit StateChanged();
    }
    return QString();
}

void TConversionQueue::setRowState(int row, int state) {
    m_list.Update(row, [state](TConversionRow& r) { r.State = state; });
}

void TConversionQueue::Pause() {
    m_component.Pause();
    m_paused = true;
    // RunningTasks gives component indices, which are used directly as rows.
    for (int index : m_component.RunningTasks()) setRowState(index, TConversionList::stPaused);
    emit StateChanged();
}

void TConversionQueue::Resume() {
    m_component.Resume();
    m_paused = false;
    for (int index : m_component.RunningTasks()) setRowState(index, TConversionList::stConverting);
    emit StateChanged();
}

void TConversionQueue::RemoveRows(QList<int> rows) {
    // Nothing is removed while a run is busy, so worker indices do not shift under a running task.
    if (m_component.Busy()) return;
    // Rows are removed from the highest down, so each removal leaves the lower rows in place.
    // Duplicates are dropped: {1, 3, 1} becomes {3, 1}.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        if (row < 0 || row >= m_list.Count()) continue;
        m_component.RemoveTask(row);
        m_list.Remove(row);
    }
    saveTasks();
}

void TConversionQueue::Clear() {
    if (m_component.Busy()) return;
    m_component.ClearTasks();
    m_list.Clear();
    saveTasks();
}

void TConversionQueue::saveTasks() {
    // Before RestoreTasks has named a file, nothing is written.
    if (m_taskFile.isEmpty()) return;
    QList<TConversionTaskRecord> tasks;
    for (int index : m_component.UnfinishedTasks())
        tasks << TConversionTaskRecord{m_component.GetInputOptions(index),
                                       m_component.GetOutputOptions(index)};
    if (!TConversionTaskFile::Save(m_taskFile, tasks))
        log(QStringLiteral("***Cannot write the list of unfinished conversions: ") + m_taskFile);
}

void TConversionQueue::RestoreTasks(const QString& path) {
    TDamagedFile damage;
    const QList<TConversionTaskRecord> tasks = TConversionTaskFile::Load(path, &damage);
    // The path is set before the tasks are queued again, so the saves made by AddTask go to this
    // file.
    m_taskFile = path;
    if (!damage.Found.isEmpty())
        log(QStringLiteral("***%1 could not be read whole (%2); the file as it was is kept as %3")
                .arg(path, damage.Found,
                     damage.KeptAs.isEmpty() ? QStringLiteral("nothing") : damage.KeptAs));
    // With nothing to queue, or without the libraries, the file is left as it was.
    if (tasks.isEmpty() || !LoadLibraries()) return;
    for (const TConversionTaskRecord& t : tasks) {
        log(QString());
        log(QStringLiteral("***Not finished when the program ended, converting again: ") + t.Input.FileName);
        // A task whose input can no longer be opened fails in AddTask, which logs it, and it is
        // skipped.
        AddTask(t.Input, t.Output);
    }
    // Inputs that are gone are dropped from the file.
    saveTasks();
}

void TConversionQueue::StopForExit() {
    // Setting this first keeps AddTask and runEnded from starting anything while the workers stop.
    m_exiting = true;
    m_component.StopAndWait();
    // Events still waiting in the batch are handled here directly; the queued delivery that
    // follows finds an empty batch.
    deliver();
    saveTasks();
}
