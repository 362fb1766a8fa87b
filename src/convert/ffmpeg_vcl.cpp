/*
 * Runs a queue of conversion tasks, each one a TFFmpeg held in a TFFmpegList and guarded by one
 * lock taken through QueueLock, which may nest on a thread. AddInputFile opens the input and lists
 * the task, and AddOutputFile opens an output and applies the option record. StartConvert counts
 * the tasks to run and calls StartNext up to threadCount times. Each call hands one index to
 * RunTask and takeTaskToRun, which start it on a worker thread or on this object's thread. Each
 * task's end event reaches DoTerminate, which starts the next task or, once nothing runs, emits
 * OnTerminate with index -1. Worker threads pile up in m_threads until joinFinishedThreads joins
 * them.
 */
#include "convert/ffmpeg_vcl.h"

#include <QDateTime>
#include <QTimer>

#include "convert/library_log.h"
#include "media/codec_loader.h"
#include "media/ffmpeg_exception.h"

TFFmpegVCL::TFFmpegVCL(QObject* parent) : QObject(parent) {
    RegisterConversionComponent(this);
}

// The depth counts nested QueueLock scopes, so that only the outermost release collects the parked
// m_removed tasks.
TFFmpegVCL::QueueLock::QueueLock(const TFFmpegVCL* c) : m_c(c) {
    m_c->m_lock.lock();
    ++m_c->m_lockDepth;
}

TFFmpegVCL::QueueLock::~QueueLock() {
    std::vector<std::shared_ptr<TFFmpeg>> removed;
    // An inner scope leaves m_removed in place for the outermost one to take.
    if (--m_c->m_lockDepth == 0) removed.swap(m_c->m_removed);
    m_c->m_lock.unlock();
    // `removed` is freed here, outside the lock.
}

TFFmpegVCL::~TFFmpegVCL() {
    UnregisterConversionComponent(this);
    {
        // An ending task starts the next one from its worker: after this, none does.
        QueueLock g(this);
        // m_stopping makes StartNext return at once, and a zero count means no ending task asks
        // for another.
        m_stopping = true;
        m_remainingToStart = 0;
        for (int i = 0; i < m_tasks.Count(); ++i) {
            m_tasks[i]->SetPaused(false);
            m_tasks[i]->Stop();
        }
    }
    // This runs with the lock released, because a worker's end event takes the lock in DoTerminate
    // and joining it while holding the lock would wait forever.
    joinFinishedThreads(true);
    std::vector<std::shared_ptr<TFFmpeg>> tasks;
    {
        QueueLock g(this);
        // The tasks are moved into a local so they are freed when the destructor returns, after
        // this lock scope ends.
        tasks = m_tasks.Clear();
    }
}

bool TFFmpegVCL::LibraryLoaded() const {
    return FFLoader().LibrariesLoaded(ConversionLibrarySet());
}

// The libraries are linked into the program: there is no folder to search.
bool TFFmpegVCL::LoadLibraries() {
    // On failure the loader's error text becomes LastError. The log callback and verbosity are set
    // up only after a successful load.
    if (!FFLoader().LoadLibraries(ConversionLibrarySet())) {
        QueueLock g(this);
        m_lastError = FFLoader().LastErrorText();
        return false;
    }
    InstallLibraryLogCallback();
    SetLibraryVerbosity(int(m_logLevel) - 1);
    return true;
}

void TFFmpegVCL::SetLogLevel(TLogLevel level) {
    m_logLevel = level;
    // While the libraries are not loaded, only m_logLevel changes; LoadLibraries applies it later.
    if (LibraryLoaded()) SetLibraryVerbosity(int(level) - 1);
}

QString TFFmpegVCL::LastError() const {
    QueueLock g(this);
    return m_lastError;
}

bool TFFmpegVCL::Busy() const {
    QueueLock g(this);
    return m_busy;
}

int TFFmpegVCL::TaskCount() const {
    QueueLock g(this);
    return m_tasks.Count();
}

quint64 TFFmpegVCL::TaskId(int index) const {
    QueueLock g(this);
    // Returns 0 for an index outside the list.
    return index >= 0 && index < m_tasks.Count() ? m_tasks[index]->Id : 0;
}

int TFFmpegVCL::PendingTaskCount() const {
    QueueLock g(this);
    int n = 0;
    for (int i = 0; i < m_tasks.Count(); ++i) n += !m_tasks[i]->Done();
    return n;
}

QList<int> TFFmpegVCL::UnfinishedTasks() const {
    QueueLock g(this);
    QList<int> tasks;
    for (int i = 0; i < m_tasks.Count(); ++i) {
        const TFFmpeg& t = *m_tasks[i];
        // A task is listed if it is not Done, or if it is Done but neither Finished nor Failed.
        if (!t.Done() || (!t.Finished() && !t.Failed())) tasks << i;
    }
    return tasks;
}

QList<int> TFFmpegVCL::RunningTasks() const {
    QueueLock g(this);
    QList<int> tasks;
    for (int i = 0; i < m_tasks.Count(); ++i)
        if (m_tasks[i]->Busy()) tasks << i;
    return tasks;
}

void TFFmpegVCL::StopAndWait() {
    StopConvert();
    joinFinishedThreads(true);
}

// Reads one "name=value" per line after turning CR LF and lone CR into LF. The name is trimmed and
// the value is not, so "  b = 800k" sets b to " 800k". A line without '=' sets its name with an
// empty value.
void TFFmpegVCL::applyExtOptions(TFFmpeg& task, const QString& text, bool secondPass) {
    QString all = text.trimmed();
    all.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (all.isEmpty()) return;
    for (const QString& line : all.split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        const QString name = (eq < 0 ? line : line.left(eq)).trimmed();
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        if (name.isEmpty()) continue;
        // The first pass skips the three stream-adding names. AddOutputFile makes the second pass
        // only after OpenOutputFile succeeds, and that pass applies every line, these included.
        // Inputs only get a first pass.
        if (!secondPass && (name == QLatin1String("newvideo") || name == QLatin1String("newaudio") ||
                            name == QLatin1String("newsubtitle")))
            continue;
        task.SetOption(name, value);
    }
}

int TFFmpegVCL::AddInputFile(const QString& fileName, const TInputOptions* options) {
    auto task = std::make_shared<TFFmpeg>();
    TFFmpeg* t = task.get();
    // The callbacks hold a raw pointer. The list's shared_ptr, or a copy taken under the lock,
    // keeps the task alive.
    t->OnLog = [this, t](int level, const QString& text) { DoLog(t, level, text); };
    if (LibraryLoaded()) t->Reset();
    t->SetVerbose(int(m_logLevel) - 1);
    try {
        QString name = fileName;
        if (options) {
            TInputOptions o = *options;
            if (o.FileName.isEmpty()) o.FileName = fileName;
            t->InputOptions = o;
            name = o.FileName;
            applyExtOptions(*t, o.ExtOptions, false);
            t->SetInputFormat(o.FileFormat);
            // The start time is scaled by 1000 before it is passed on, so 1500 becomes 1500000.
            if (o.StartTime > 0) t->SetStartTime(int64_t(o.StartTime) * 1000);
            if (o.ProgramID >= 0) t->SetProgramID(o.ProgramID);
        } else {
            t->InputOptions.FileName = fileName;
        }
        // On failure the task is never listed, and it is freed when `task` leaves scope.
        if (!t->OpenInputFile(name)) {
            QueueLock g(this);
            m_lastError = t->ErrorText();
            return -1;
        }
        t->Probe.AttachInput(t->InputContext(0));
    } catch (const FFmpegException& e) {
        QueueLock g(this);
        m_lastError = e.Message();
        return -1;
    }
    t->OnProgress = [this, t](const TProgressInfo& info) { DoProgress(t, info); };
    t->OnEnd = [this, t](bool, bool, const QString&) { DoTerminate(t); };
    QueueLock g(this);
    // The id is taken under the lock, so tasks added from different threads get different ids.
    t->Id = ++m_lastId;
    // A running queue takes the task once it has an output (AddOutputFile), not before: its worker
    // could otherwise start it while the caller is still adding that output.
    return m_tasks.Add(task);
}

bool TFFmpegVCL::AddOutputFile(int index, const QString& fileName, const TOutputOptions* options) {
    std::shared_ptr<TFFmpeg> task;
    {
        QueueLock g(this);
        if (index < 0 || index >= m_tasks.Count()) {
            m_lastError = QStringLiteral("Invalid task index: %1").arg(index);
            return false;
        }
        // The task is worked on outside the lock, and this shared_ptr copy keeps it alive even if
        // it is removed meanwhile.
        task = m_tasks[index];
    }
    QString error;
    try {
        QString name = fileName;
        if (options) {
            TOutputOptions o = *options;
            if (o.FileName.isEmpty()) o.FileName = fileName;
            task->OutputOptions = o;
            name = o.FileName;
            applyOutputRecord(*task, o);
        } else {
            task->OutputOptions.FileName = fileName;
        }
        if (task->OpenOutputFile(name)) {
            if (options) applyExtOptions(*task, options->ExtOptions, true);
            QueueLock g(this);
            // Only the first output of a task added to a busy queue counts as one more task to
            // start. For example, a queue with nothing left to start goes from 0 to 1, and the
            // next DoTerminate calls StartNext for it.
            if (m_busy && task->OutputCount() == 1) ++m_remainingToStart;
            return true;
        }
        error = task->ErrorText();
    } catch (const FFmpegException& e) {
        error = e.Message();
    }
    QueueLock g(this);
    m_lastError = error;
    return false;
}

void TFFmpegVCL::applyOutputRecord(TFFmpeg& t, const TOutputOptions& o) {
    static const char* const targets[] = {"", "vcd", "svcd", "dvd"};
    // TargetType 1 to 3 selects vcd, svcd or dvd, and any other value leaves the target unset. The
    // target is applied before the text options and record fields, which are set afterwards.
    if (o.TargetType >= 1 && o.TargetType <= 3) {
        const QString norm = o.TargetNorm == 1   ? QStringLiteral("pal")
                             : o.TargetNorm == 2 ? QStringLiteral("ntsc")
                                                 : QStringLiteral("auto");
        t.SetTarget(QLatin1String(targets[o.TargetType]), norm,
                    o.TargetDefaultNorm == 1 ? QStringLiteral("pal") : QStringLiteral("ntsc"));
    }
    applyExtOptions(t, o.ExtOptions, false);
    t.SetOutputFormat(o.FileFormat);
    t.SetBitRateOption("packetsize", o.PacketSize);
    t.SetBitRateOption("muxrate", o.MuxRate);
    t.SetMuxDelay(o.MuxDelay);
    t.SetMuxPreload(o.MuxPreload);
    t.SetAudioCodec(o.AudioCodec);
    t.SetDisableAudio(o.DisableAudio);
    t.SetAudioVolume(o.AudioVolume);
    t.SetAudioChannels(o.AudioChannels);
    t.SetAudioSampleRate(o.AudioSampleRate);
    t.SetBitRateOption("ab", o.AudioBitrate);
    t.SetBitRateOption("abt", o.AudioBitrateTolerance);
    t.SetAudioLanguage(o.AudioLanguage);
    t.SetAudioSyncMethod(o.AudioSyncMethod);
    t.SetAudioTag(o.AudioTag);
    t.SetVideoCodec(o.VideoCodec);
    t.SetDisableVideo(o.DisableVideo);
    t.SetFrameRate(o.FrameRate);
    t.SetFrameSize(o.FrameSize);
    t.SetFrameAspectRatio(o.FrameAspectRatio);
    t.SetCrop(o.CropTop, o.CropBottom, o.CropLeft, o.CropRight);
    t.SetPad(o.PadTop, o.PadBottom, o.PadLeft, o.PadRight);
    t.SetPadColor(o.PadColor);
    t.SetBitRateOption("g", o.GOPSize);
    t.SetBitRateOption("vb", o.VideoBitrate);
    t.SetBitRateOption("maxrate", o.VideoMaxRate);
    t.SetBitRateOption("minrate", o.VideoMinRate);
    t.SetBitRateOption("bt", o.VideoBitrateTolerance);
    t.SetBitRateOption("bufsize", o.VideoBufSize);
    t.SetVideoSyncMethod(o.VideoSyncMethod);
    t.SetVideoTag(o.VideoTag);
    t.SetVideoFilters(o.VideoFilters);
    t.SetDisableSubtitle(o.DisableSubtitle);
    t.SetSubtitleLanguage(o.SubtitleLanguage);
    t.SetCopyTimestamp(o.CopyTimestamp);
    if (o.StartTime > 0) t.SetStartTime(int64_t(o.StartTime) * 1000);
    if (o.RecordingTime > 0) t.SetRecordingTime(int64_t(o.RecordingTime) * 1000);
    // A Timestamp of 0 uses the current time and a negative one leaves it unset. A positive one
    // counts days, so 1.5 means 31 December 1899 at noon, local time.
    if (o.Timestamp == 0) {
        t.SetTimestamp(QDateTime::currentSecsSinceEpoch());
    } else if (o.Timestamp > 0) {
        // Days since 30 December 1899 in local time.
        const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime);
        t.SetTimestamp(epoch.addMSecs(qint64(o.Timestamp * 86400000.0)).toSecsSinceEpoch());
    }
    if (o.Year > 0) t.SetMetadata(QStringLiteral("year"), QString::number(o.Year));
    if (o.Track > 0) t.SetMetadata(QStringLiteral("track"), QString::number(o.Track));
    t.SetMetadata(QStringLiteral("title"), o.Title);
    t.SetMetadata(QStringLiteral("author"), o.Author);
    t.SetMetadata(QStringLiteral("copyright"), o.RightsText);
    t.SetMetadata(QStringLiteral("comment"), o.Comment);
    t.SetMetadata(QStringLiteral("album"), o.Album);
    t.SetMetadata(QStringLiteral("genre"), o.Genre);
    if (o.CustomHook || o.BeforeHook || !o.HookTimeRanges.trimmed().isEmpty())
        t.Log(1, QStringLiteral("Frame hooks are not part of this build; the frames pass unchanged"));
}

void TFFmpegVCL::StartConvert(int threadCount) {
    // This joins the workers of a finished earlier run before the lock is taken; while the queue
    // is busy it returns without joining.
    joinFinishedThreads(false);
    ClearLibraryLogLines();
    QueueLock g(this);
    m_busy = true;
    m_currentIndex = 0;
    m_finishedCount = 0;
    m_threadMode = threadCount;
    // Tasks that ran in an earlier run stay listed until removed; they do not run again.
    m_remainingToStart = 0;
    for (int i = 0; i < m_tasks.Count(); ++i)
        m_remainingToStart += !m_tasks[i]->Done() && !m_tasks[i]->Busy();
    // With nothing to run, the final OnTerminate is emitted at once, inside this call.
    if (m_remainingToStart == 0) {
        m_busy = false;
        emit OnTerminate(-1, true, false, QString());
        return;
    }
    // With threadCount 0 or less, one task starts and each later one follows its predecessor's
    // end. With 3, three tasks start together, and each end starts one more.
    for (int n = 0; n < std::max(1, threadCount) && m_remainingToStart > 0; ++n) StartNext();
}

void TFFmpegVCL::StartNext() {
    QueueLock g(this);
    // This walks past Done and Busy tasks. m_currentIndex may pass the end if tasks were removed,
    // and takeTaskToRun handles that case.
    if (m_remainingToStart <= 0 || m_stopping) return;
    while (m_currentIndex < m_tasks.Count() &&
           (m_tasks[m_currentIndex]->Done() || m_tasks[m_currentIndex]->Busy()))
        ++m_currentIndex;
    --m_remainingToStart;
    const int index = m_currentIndex++;
    // Without worker threads, the task is queued on this object's event loop 100 ms later instead
    // of running inside the current call stack.
    if (m_threadMode <= 0)
        QTimer::singleShot(100, this, [this, index] { RunTask(index); });
    else
        RunTask(index);
}

void TFFmpegVCL::RunTask(int index) {
    std::shared_ptr<TFFmpeg> task;
    {
        QueueLock g(this);
        task = takeTaskToRun(index);
        // In thread mode takeTaskToRun has already started a worker, so there is nothing left to
        // do here.
        if (!task || m_threadMode > 0) return;
        task->ThreadID = std::this_thread::get_id();
    }
    // This runs on the current thread with the lock released, so other threads calling into the
    // component are not held up for the whole conversion.
    task->Start(false);
}

std::shared_ptr<TFFmpeg> TFFmpegVCL::takeTaskToRun(int index) {
    if (index < 0 || index >= m_tasks.Count()) {  // removed meanwhile
        // Clamps the count to the tasks left past m_currentIndex. For example, with 3 tasks,
        // m_currentIndex 3 and 2 remaining, min(2, 0) gives 0, so the queue ends once nothing is
        // Busy.
        m_remainingToStart = std::min(m_remainingToStart, m_tasks.Count() - m_currentIndex);
        if (m_remainingToStart > 0)
            StartNext();
        else if (m_busy) {
            bool running = false;
            for (int i = 0; i < m_tasks.Count(); ++i) running |= m_tasks[i]->Busy();
            if (!running) {
                m_busy = false;
                emit OnTerminate(-1, true, false, QString());
            }
        }
        return nullptr;
    }
    std::shared_ptr<TFFmpeg> task = m_tasks[index];
    task->SetProgressInterval(int64_t(m_progressInterval) * 1000);
    task->SetVerbose(int(m_logLevel) - 1);
    if (m_threadMode <= 0) return task;  // run by the caller once the lock is released
    // The lock is held until ThreadID is set, so the worker's first log lines find their task.
    std::thread worker = task->Start(true);
    // A thread that is not joinable means no worker started, so ThreadID is left as it was.
    if (worker.joinable()) {
        task->ThreadID = worker.get_id();
        m_threads.push_back(std::move(worker));
    }
    return task;
}

void TFFmpegVCL::StopConvert() {
    QueueLock g(this);
    // With the count at zero, the tasks that end after being stopped start no others.
    m_remainingToStart = 0;
    for (int i = 0; i < m_tasks.Count(); ++i) {
        m_tasks[i]->Stop();
        m_tasks[i]->SetPaused(false);
    }
}

void TFFmpegVCL::Pause() {
    QueueLock g(this);
    for (int i = 0; i < m_tasks.Count(); ++i) m_tasks[i]->SetPaused(true);
}

void TFFmpegVCL::Resume() {
    QueueLock g(this);
    for (int i = 0; i < m_tasks.Count(); ++i) m_tasks[i]->SetPaused(false);
}

void TFFmpegVCL::ClearTasks() {
    QueueLock g(this);
    // The removed tasks are parked and freed when the outermost lock scope ends.
    for (auto& t : m_tasks.Clear()) m_removed.push_back(std::move(t));
    m_lastError.clear();
    m_threadMode = 0;
}

void TFFmpegVCL::RemoveTask(int index) {
    QueueLock g(this);
    if (auto task = m_tasks.Remove(index)) m_removed.push_back(std::move(task));
}

void TFFmpegVCL::GetTaskFormatInfo(int index, TProbeFormatInfo& info) const {
    QueueLock g(this);
    if (index >= 0 && index < m_tasks.Count())
        m_tasks[index]->Probe.GetFormatInfo(info);
    else
        info = TProbeFormatInfo();
}

TInputOptions TFFmpegVCL::GetInputOptions(int index) const {
    QueueLock g(this);
    return index >= 0 && index < m_tasks.Count() ? m_tasks[index]->InputOptions : TInputOptions();
}

TOutputOptions TFFmpegVCL::GetOutputOptions(int index) const {
    QueueLock g(this);
    return index >= 0 && index < m_tasks.Count() ? m_tasks[index]->OutputOptions : TOutputOptions();
}

void TFFmpegVCL::DeliverLibraryLine(std::thread::id thread, int level, const QString& text) {
    QueueLock g(this);
    // A line from a thread that matches no task is reported with index -1.
    DoLog(m_tasks.FindByThread(thread), level, text);
}

void TFFmpegVCL::DoLog(TFFmpeg* task, int engineLevel, const QString& text) {
    // Engine levels below 0 map to llQuiet, 4 and above map to llAll, and the rest are raised by
    // one, so 2 becomes 3.
    const int level = engineLevel < 0 ? llQuiet : engineLevel >= 4 ? llAll : engineLevel + 1;
    QueueLock g(this);
    emit OnLog(task ? task->Index.load() : -1, level, text);
}

void TFFmpegVCL::DoProgress(TFFmpeg* task, const TProgressInfo& p) {
    QueueLock g(this);
    emit OnProgress(task->Index, p.FrameNumber, p.FPS, p.CurrentDuration, p.Quality, p.BitRate, p.CurrentSize,
                    p.TotalOutputDuration);
}

void TFFmpegVCL::DoTerminate(TFFmpeg* task) {
    QueueLock g(this);
    // A task removed from the list while it ran reports nothing more.
    if (task->Index >= 0) emit OnTerminate(task->Index, task->Finished(), task->Failed(), task->Message());
    ++m_finishedCount;
    if (m_remainingToStart >= 1) {
        StartNext();
        return;
    }
    bool running = false;
    // The ending task is left out because its own end event is still running and it may still
    // count as Busy.
    for (int i = 0; i < m_tasks.Count(); ++i) running |= m_tasks[i].get() != task && m_tasks[i]->Busy();
    if (!running && m_busy) {
        m_busy = false;
        emit OnTerminate(-1, true, false, QString());
    }
}

void TFFmpegVCL::joinFinishedThreads(bool all) {
    // Joining all: a worker that ends meanwhile may have started another, so repeat until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            QueueLock g(this);
            // This partial join leaves a busy queue's workers alone, while a full join proceeds
            // even when the queue is busy.
            if (!all && m_busy) return;  // a running queue still owns its workers
            threads.swap(m_threads);
        }
        if (threads.empty()) return;
        for (std::thread& t : threads) {
            // A worker cannot join itself, so its own thread is detached instead.
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();  // called from a worker's own end event: it is about to return
                continue;
            }
            t.join();
        }
        if (!all) return;
    }
}
