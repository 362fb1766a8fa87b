/*
 * Runs the TFFmpegVCL conversion queue end to end on a short generated FLV clip. Each test queues
 * tasks with AddInputFile and AddOutputFile, starts a run with StartConvert, and waits for the
 * terminate event with index -1, which marks the end of the whole queue. Events collects
 * terminate, log and progress signals under one mutex, because they are emitted on worker threads
 * through direct connections. Results are then checked with TAVProbe. Further cases cover
 * failures, tasks added during a paused run, progress throttling, destruction mid-run, removal
 * racing with logging, and log lines that arrive in pieces.
 */
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

#include "convert/av_probe.h"
#include "convert/ffmpeg_vcl.h"
#include "media_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/time.h>
}

namespace {

// Records the component's events; they arrive on worker threads.
struct Events {
    // Guards every list below. Test bodies that read the lists after a run take it as well,
    // because a worker may still be emitting.
    std::mutex lock;
    QList<int> terminated;
    QStringList messages;  // per terminate event: "index:finished:exception:message"
    QList<QPair<int, QString>> logs;
    QList<int> logLevels;
    // av_gettime_relative gives microseconds, so the 100 ms spacing checked later is 100000 in
    // these units.
    QList<qint64> progressTimes;

    void attach(TFFmpegVCL& c) {
        // DirectConnection runs each lambda on the emitting worker thread at emission time,
        // without waiting for an event loop; that is why every handler locks.
        QObject::connect(
            &c, &TFFmpegVCL::OnTerminate, &c,
            [this](int i, bool f, bool x, const QString& m) {
                std::lock_guard<std::mutex> g(lock);
                terminated << i;
                // The bools print as 1 or 0. For example, "-1:1:0:" means index -1, finished, no
                // exception, empty message.
                messages << QStringLiteral("%1:%2:%3:%4").arg(i).arg(f).arg(x).arg(m);
            },
            Qt::DirectConnection);
        QObject::connect(
            &c, &TFFmpegVCL::OnLog, &c,
            [this](int i, int level, const QString& m) {
                std::lock_guard<std::mutex> g(lock);
                logs << qMakePair(i, m);
                logLevels << level;
            },
            Qt::DirectConnection);
        QObject::connect(
            &c, &TFFmpegVCL::OnProgress, &c,
            [this](int, int, int, int, float, float, qint64, int) {
                std::lock_guard<std::mutex> g(lock);
                progressTimes << av_gettime_relative();
            },
            Qt::DirectConnection);
    }
    // True once the queue-end event (index -1) has arrived; individual task ends use indexes 0 and
    // up.
    bool ended() {
        std::lock_guard<std::mutex> g(lock);
        return terminated.contains(-1);
    }
    // Looks for an exact match of the whole message, from any task index.
    bool logged(const QString& text) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& l : logs)
            if (l.second == text) return true;
        return false;
    }
};

}  // namespace

class TestFFmpegVCL : public QObject {
    Q_OBJECT
    MediaFixture m_media;
    QString m_clip;

private slots:
    void initTestCase() {
        // One clip with FLV video and mono MP3 audio, shared by every test; an empty path means
        // the fixture could not make it.
        m_clip = m_media.makeClip("clip.flv", 1, "25", "160x120", true,
                                  {"-c:v", "flv", "-c:a", "mp3", "-ac", "1"});
        QVERIFY(!m_clip.isEmpty());
    }

    void tasksRunInOrderWithTheirRecords() {
        TFFmpegVCL c;
        QVERIFY(c.LoadLibraries());
        Events ev;
        ev.attach(c);
        TInputOptions audioOnly;
        audioOnly.ExtOptions = "vn=1";
        TOutputOptions small;
        small.VideoCodec = "mpeg4";
        small.FrameSize = "96x64";
        small.AudioChannels = 2;
        small.AudioSampleRate = 22050;
        small.Title = "Queue";
        small.Timestamp = 0;
        TOutputOptions mp3;
        mp3.AudioBitrate = 64000;
        // AddInputFile returns the new task's index, counting from 0. AddOutputFile attaches to
        // that index; without options it uses the defaults.
        QCOMPARE(c.AddInputFile(m_clip), 0);
        QVERIFY(c.AddOutputFile(0, m_media.path("q0.avi")));
        QCOMPARE(c.AddInputFile(m_clip), 1);
        QVERIFY(c.AddOutputFile(1, m_media.path("q1.mkv"), &small));
        QCOMPARE(c.AddInputFile(m_clip, &audioOnly), 2);
        QVERIFY(c.AddOutputFile(2, m_media.path("q2.mp3"), &mp3));
        QCOMPARE(c.GetInputOptions(2).FileName, m_clip);
        QCOMPARE(c.GetOutputOptions(1).FileName, m_media.path("q1.mkv"));
        // With one worker the tasks end in the order they were added, which the next comparison
        // relies on.
        c.StartConvert(1);
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), 60000);
        QCOMPARE(ev.terminated, QList<int>({0, 1, 2, -1}));
        // The queue end reports finished with no exception and an empty message.
        QCOMPARE(ev.messages.last(), QString("-1:1:0:"));
        QVERIFY(!c.Busy());

        TAVProbe probe;
        QVERIFY(probe.LoadFile(m_media.path("q1.mkv")));
        TProbeVideoInfo v;
        probe.GetVideoInfo(-1, v);
        QCOMPARE(QString(v.CodecName), QString("mpeg4"));
        // FrameSize "96x64" gives a width of 96.
        QCOMPARE(v.Width, 96);
        TProbeAudioInfo a;
        probe.GetAudioInfo(-1, a);
        QCOMPARE(a.Channels, 2);
        QCOMPARE(a.SampleRate, 22050);
        TProbeFormatInfo f;
        probe.GetFormatInfo(f);
        QCOMPARE(QString(f.Title), QString("Queue"));
        // Timestamp 0 on the output options yields the current time in the file, so it must be
        // within two minutes of now.
        QVERIFY(qAbs(f.TimeStamp - QDateTime::currentSecsSinceEpoch()) < 120);
        QVERIFY(probe.LoadFile(m_media.path("q2.mp3")));
        // Input option "vn=1" dropped the video, leaving only the audio stream in q2.mp3.
        QCOMPARE(probe.VideoCount(), 0);
        QCOMPARE(probe.AudioCount(), 1);
        c.ClearTasks();
        QCOMPARE(c.TaskCount(), 0);
    }

    void failuresAreReportedAndTheQueueGoesOn() {
        TFFmpegVCL c;
        QVERIFY(c.LoadLibraries());
        c.SetLogLevel(TFFmpegVCL::llQuiet);
        Events ev;
        ev.attach(c);
        TOutputOptions unknown;
        unknown.VideoCodec = "nosuchcodec";
        TOutputOptions h263;  // takes only its five picture sizes
        h263.VideoCodec = "h263";
        h263.FrameSize = "320x240";
        QCOMPARE(c.AddInputFile(m_clip), 0);
        QVERIFY(c.AddOutputFile(0, m_media.path("f0.avi")));
        QCOMPARE(c.AddInputFile(m_clip), 1);
        // The unknown encoder is refused when the output is added, yet task 1 keeps its input and
        // stays queued without an output.
        QVERIFY(!c.AddOutputFile(1, m_media.path("f1.avi"), &unknown));
        QCOMPARE(c.LastError(), QString("new_video_stream fail: Unknown encoder 'nosuchcodec'"));
        QCOMPARE(c.AddInputFile(m_clip), 2);
        // h263 at 320x240 is accepted here; it fails only when the codec is opened during the run.
        QVERIFY(c.AddOutputFile(2, m_media.path("f2.3gp"), &h263));
        QVERIFY(!QFile::exists(m_media.path("f2.3gp")));  // written under another name until complete
        QCOMPARE(c.AddInputFile(m_clip), 3);
        QVERIFY(c.AddOutputFile(3, m_media.path("f3.avi")));
        // A missing input returns -1 and takes no task index, so the queue holds tasks 0 to 3.
        QCOMPARE(c.AddInputFile(m_media.path("missing.flv")), -1);
        QCOMPARE(c.LastError(), m_media.path("missing.flv") + ": no such file or directory");
        c.StartConvert(1);
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), 60000);
        // The failing tasks each end with their own event, and the queue still runs task 3 and
        // then ends.
        QCOMPARE(ev.terminated, QList<int>({0, 1, 2, 3, -1}));
        // Task 1 ends unfinished with an exception because it has no output.
        QCOMPARE(ev.messages[1], QString("1:0:1:At least one output file must be specified"));
        const QString openError =
            "Error while opening codec for output stream #0.0 - maybe incorrect parameters "
            "such as bit_rate, rate, width or height";
        QCOMPARE(ev.messages[2], "2:0:1:" + openError);
        QVERIFY(!QFile::exists(m_media.path("f2.3gp")));  // the empty output is gone
        QVERIFY(QFileInfo(m_media.path("f3.avi")).size() > 0);
        // Quiet: no file description or stream mapping, but run errors still arrive (as llQuiet).
        QVERIFY(!ev.logged("Stream mapping:"));
        std::lock_guard<std::mutex> g(ev.lock);
        const int at = ev.logs.indexOf(qMakePair(2, openError));
        QVERIFY(at >= 0);
        // The run error keeps arriving even at llQuiet, and it is tagged with that level.
        QCOMPARE(ev.logLevels[at], int(TFFmpegVCL::llQuiet));
    }

    void taskAddedWhileRunningRunsAfter() {
        const QString longer = m_media.makeClip("longer.mkv", 6, "25", "320x240", true, {"-c:v", "mpeg4"});
        TFFmpegVCL c;
        QVERIFY(c.LoadLibraries());
        Events ev;
        ev.attach(c);
        TOutputOptions x264;
        x264.VideoCodec = "libx264";
        QCOMPARE(c.AddInputFile(longer), 0);
        QVERIFY(c.AddOutputFile(0, m_media.path("r0.mp4"), &x264));
        c.StartConvert(1);
        // Pausing right after StartConvert holds the run. The task added during the pause must
        // wait, and no terminate event may appear in the next 300 ms.
        c.Pause();  // the run waits; nothing ends meanwhile
        QCOMPARE(c.AddInputFile(m_clip), 1);
        QVERIFY(c.AddOutputFile(1, m_media.path("r1.avi")));
        QTest::qWait(300);
        QVERIFY(ev.terminated.isEmpty());
        QVERIFY(c.Busy());
        c.Resume();
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), 60000);
        // The task added mid-run runs after task 0 in the same run, before the queue ends.
        QCOMPARE(ev.terminated, QList<int>({0, 1, -1}));
    }

    void progressIntervalNeverBelow100ms() {
        TFFmpegVCL c;
        QVERIFY(c.LoadLibraries());
        c.SetProgressInterval(250);
        QCOMPARE(c.ProgressInterval(), 250);
        c.SetProgressInterval(50);
        // Values below 100 ms are raised to 100: 50 becomes 100, while 250 stays as set.
        QCOMPARE(c.ProgressInterval(), 100);
        Events ev;
        ev.attach(c);
        TInputOptions realTime;  // read at the input's own pace: a run of about a second, cheap
        // "re=1" reads the one-second clip in real time, so several progress reports fall within
        // the run.
        realTime.ExtOptions = "re=1";
        QCOMPARE(c.AddInputFile(m_clip, &realTime), 0);
        QVERIFY(c.AddOutputFile(0, m_media.path("p0.avi")));
        c.StartConvert(1);
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), 60000);
        std::lock_guard<std::mutex> g(ev.lock);
        QVERIFY2(ev.progressTimes.size() >= 3, qPrintable(QString::number(ev.progressTimes.size())));
        // The last gap is skipped because a final report comes at the end regardless of spacing.
        // Every other gap must be at least 100000 µs.
        for (int i = 1; i + 1 < ev.progressTimes.size(); ++i)  // the last report comes at the end
            QVERIFY(ev.progressTimes[i] - ev.progressTimes[i - 1] >= 100000);
    }

    // Going away while a task runs and others wait: the ending task must not start the next one on a
    // thread nobody joins (that aborted the program at exit).
    void destroyedWithQueuedTasks() {
        // A 20-second source keeps task 0 running when the component is destroyed at the end of
        // the inner scope.
        const QString longer = m_media.makeClip("queued.mkv", 20, "25", "320x240", true, {"-c:v", "mpeg4"});
        QVERIFY(!longer.isEmpty());
        QStringList outputs;
        Events ev;
        {
            TFFmpegVCL c;
            QVERIFY(c.LoadLibraries());
            ev.attach(c);
            TOutputOptions x264;
            x264.VideoCodec = "libx264";
            for (int i = 0; i < 3; ++i) {
                outputs << m_media.path(QStringLiteral("queued%1.mp4").arg(i));
                QCOMPARE(c.AddInputFile(longer), i);
                QVERIFY(c.AddOutputFile(i, outputs.last(), &x264));
            }
            c.StartConvert(1);
            // Waits for the first progress report, so a task is surely mid-run when the destructor
            // runs.
            QTRY_VERIFY_WITH_TIMEOUT(!ev.progressTimes.isEmpty(), 30000);
        }
        std::lock_guard<std::mutex> g(ev.lock);
        // Only task 0 ends, then the queue end follows; tasks 1 and 2 are never started.
        QCOMPARE(ev.terminated, QList<int>({0, -1}));  // stopped: the waiting tasks never started
        // The task cut short leaves nothing, the others never wrote anything.
        for (const QString& out : outputs) QVERIFY2(!QFile::exists(out), qPrintable(out));
        // No temporary "*.part" file may remain in the fixture folder either.
        QVERIFY(QDir(m_media.path(QString())).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
    }

    // Removing tasks frees them, which closes codecs under the codec lock; a worker that holds that
    // lock while opening its codecs logs through the component. Freeing under the component's lock
    // deadlocked the two. Many tasks that open codecs while others are added and removed.
    void removingTasksWhileWorkersLog() {
        TFFmpegVCL c;
        QVERIFY(c.LoadLibraries());
        // llAll sends every library log line through the component, which raises the chance of the
        // lock overlap being tested.
        c.SetLogLevel(TFFmpegVCL::llAll);  // every library line goes through the component
        std::atomic<int> ended{0};
        QObject::connect(
            &c, &TFFmpegVCL::OnTerminate, &c, [&](int i, bool, bool, const QString&) { ended += i >= 0; },
            Qt::DirectConnection);
        TOutputOptions x264;  // opening it logs several lines under the codec lock
        x264.VideoCodec = "libx264";
        x264.FrameSize = "64x48";
        x264.RecordingTime = 80;
        std::atomic<bool> done{false};
        // All queue calls happen on this thread, so the main thread can watch it with a timeout
        // rather than block in join.
        std::thread window([&] {
            // Tasks are added and the waiting ones removed again as fast as the files open, while two
            // workers open their encoders one task after another.
            QElapsedTimer load;
            load.start();
            for (int round = 0; !load.hasExpired(6000); ++round) {
                const int i = c.AddInputFile(m_clip);
                if (i >= 0) c.AddOutputFile(i, m_media.path(QStringLiteral("load%1.mp4").arg(round)), &x264);
                // A new two-worker run is started only when the previous one has drained.
                if (!c.Busy()) c.StartConvert(2);
                while (c.TaskCount() > 8) c.RemoveTask(0);
            }
            c.StopConvert();
            c.ClearTasks();
            done = true;
        });
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        while (!done && QDateTime::currentMSecsSinceEpoch() - start < 120000) QThread::msleep(50);
        if (!done) qFatal("the queue and its workers wait for each other");
        window.join();
        // More than 20 real tasks (index 0 or above) must have ended during the six-second churn.
        QVERIFY2(ended > 20, qPrintable(QString::number(ended)));
    }

    void libraryMessageInTwoPieces() {
        TFFmpegVCL c;
        QVERIFY(c.LoadLibraries());
        Events ev;
        ev.attach(c);
        // A context object makes av_log add a "[class @ address]" prefix, which the regex below
        // expects.
        AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
        av_log(ctx, AV_LOG_ERROR, "first half, ");
        // A complete line from another thread arrives as its own message with index -1, ahead of
        // the half-written line.
        std::thread other([] { av_log(nullptr, AV_LOG_ERROR, "from another thread\n"); });
        other.join();
        // The two pieces join into one message at the newline. "and a rest" has no newline yet, so
        // no message is emitted for it, and the count stays at two.
        av_log(ctx, AV_LOG_ERROR, "second half\nand a rest");
        avcodec_free_context(&ctx);
        std::lock_guard<std::mutex> g(ev.lock);
        QCOMPARE(ev.logs.size(), 2);
        QCOMPARE(ev.logs[0], qMakePair(-1, QString("from another thread")));
        QVERIFY2(QRegularExpression("^\\[\\w+ @ [0-9a-f]{8,}\\]first half, second half$")
                     .match(ev.logs[1].second)
                     .hasMatch(),
                 qPrintable(ev.logs[1].second));
        // Library error level maps to llError.
        QCOMPARE(ev.logLevels[1], int(TFFmpegVCL::llError));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication only, so no GUI is needed.
QTEST_GUILESS_MAIN(TestFFmpegVCL)
#include "test_ffmpeg_vcl.moc"
