/*
 * Runs real conversions with TCustomFFmpeg on clips made by MediaFixture, then checks the written
 * files with TAVProbe. The convert helper keeps the call order the engine is driven in. That order
 * is input options, OpenInputFile, output options, OpenOutputFile, then Start(false). Start(false)
 * runs to the end before it returns and reports through OnLog and OnEnd. Other tests cover audio
 * length across resampling, progress reports and final statistics, stopping a run from another
 * thread, and failures that leave no output file.
 */
#include <QtTest>

#include <thread>

#include "convert/av_probe.h"
#include "convert/custom_ffmpeg.h"
#include "media/codec_loader.h"
#include "media_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// The outcome of one run. finished and failed come from OnEnd, or failed is set directly when an
// open step returns false.
struct RunResult {
    bool finished = false, failed = false;
    QString message;
    QStringList log;
    QList<TProgressInfo> progress;
};

// Converts `input` into `output` with `options` (name=value, applied after the input is opened).
RunResult convert(const QString& input, const QString& output, const QStringList& options,
                  const QStringList& inputOptions = {}) {
    RunResult r;
    TCustomFFmpeg e;
    e.SetVerbose(1);
    // The callbacks capture r by reference. Start(false) fires them before it returns, so r is
    // complete when it is returned.
    e.OnLog = [&](int, const QString& t) { r.log << t; };
    e.OnEnd = [&](bool finished, bool failed, const QString& msg) {
        r.finished = finished;
        r.failed = failed;
        r.message = msg;
    };
    // Options given before the input is opened, such as vn=1, apply to the input side.
    for (const QString& o : inputOptions) e.SetOption(o.section('=', 0, 0), o.section('=', 1));
    // On an open failure the reason comes from ErrorText and no run is started, so OnEnd plays no
    // part.
    if (!e.OpenInputFile(input)) {
        r.failed = true;
        r.message = e.ErrorText();
        return r;
    }
    for (const QString& o : options) e.SetOption(o.section('=', 0, 0), o.section('=', 1));
    if (!e.OpenOutputFile(output)) {
        r.failed = true;
        r.message = e.ErrorText();
        return r;
    }
    // Returns after the run: outputsAsAsked reads r.finished straight afterwards, and
    // progressAndStatistics checks Finished() the same way.
    e.Start(false);
    return r;
}

}  // namespace

class TestFFmpegRun : public QObject {
    Q_OBJECT
    MediaFixture m_media;
    // Path of the 2 s FLV clip built once in initTestCase and shared by the conversion tests.
    QString m_clip;

private slots:
    void initTestCase() {
        QVERIFY(FFLoader().LoadLibraries(ConversionLibrarySet()));
        // Library messages below error level are not printed.
        av_log_set_level(AV_LOG_ERROR);
        // A downloaded video stand-in: FLV, 160x120 at 25 fps, mono 44.1 kHz, 2 s.
        m_clip = m_media.makeClip("clip.flv", 2, "25", "160x120", true,
                                  {"-c:v", "flv", "-c:a", "mp3", "-ac", "1"});
        QVERIFY(!m_clip.isEmpty());
    }

    void outputsAsAsked_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("inputOptions");
        QTest::addColumn<QString>("video");  // codec, or empty for none
        QTest::addColumn<QString>("size");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        // ab is in bits/s, so 64000 is 64 kb/s. libfaac is asked for, but the stream is probed as
        // aac.
        QTest::newRow("mpeg4 + aac 320x240")
            << "a.mp4"
            << QStringList{"vcodec=mpeg4", "acodec=libfaac", "s=320x240", "ac=2", "ar=22050", "ab=64000"}
            << QStringList{} << "mpeg4"
            << "320x240" << 25.0 << "aac" << 2 << 22050;
        // r=15 changes only the rate; size, channels and sample rate stay as in the input clip.
        QTest::newRow("x264 + aac at 15 fps")
            << "b.mp4" << QStringList{"vcodec=libx264", "acodec=aac", "r=15", "preset=ultrafast"}
            << QStringList{} << "h264"
            << "160x120" << 15.0 << "aac" << 1 << 44100;
        // A target fills in size, rate and codecs, and with the 25 fps input the PAL values are
        // used.
        QTest::newRow("vcd") << "c.mpg" << QStringList{"target=vcd"} << QStringList{} << "mpeg1video"
                             << "352x288" << 25.0 << "mp2" << 2 << 44100;
        QTest::newRow("dvd") << "dvd.mpg" << QStringList{"target=dvd"} << QStringList{} << "mpeg2video"
                             << "720x576" << 25.0 << "ac3" << 2 << 48000;
        // vn=1 is an input option here, so the output has no video stream at all.
        QTest::newRow("mp3 audio only") << "d.mp3" << QStringList{"ab=64000"} << QStringList{"vn=1"} << ""
                                        << "" << 0.0 << "mp3" << 1 << 44100;
        // The 3gp default audio encoder is not in this build. The engine uses aac instead and logs
        // it, which is checked below.
        QTest::newRow("3gp without its default audio encoder")
            << "e.3gp" << QStringList{"s=176x144", "ac=1", "ar=8000", "ab=7400"} << QStringList{} << "h263"
            << "176x144" << 25.0 << "aac" << 1 << 8000;
        // RealVideo dimensions are rounded to multiples of 16, so the height of 90 becomes 96.
        QTest::newRow("realvideo rounds to 16")
            << "f.rm" << QStringList{"s=160x90"} << QStringList{} << "rv10"
            << "160x96" << 25.0 << "ac3" << 1 << 44100;
        // The 160x120 input loses 10 rows at top and bottom (160x100), is scaled to 128x96, and
        // gains 16 columns each side, ending at 160x96.
        QTest::newRow("crop and pad")
            << "g.avi" << QStringList{"croptop=10", "cropbottom=10", "s=128x96",
                                      "padleft=16", "padright=16",   "padcolor=0000FF"}
            << QStringList{} << "mpeg4"
            << "160x96" << 25.0 << "mp3" << 1 << 44100;
        QTest::newRow("filter chain")
            << "h.mkv" << QStringList{"vcodec=mpeg4", "acodec=mp2", "vfilters=hflip,vflip"} << QStringList{}
            << "mpeg4"
            << "160x120" << 25.0 << "mp2" << 1 << 44100;
        // vol=512 raises the volume. The checks cover codec, channels and rate, not loudness.
        QTest::newRow("wav, louder") << "i.wav" << QStringList{"vol=512", "ac=2"} << QStringList{"vn=1"} << ""
                                     << "" << 0.0 << "pcm_s16le" << 2 << 44100;
    }

    void outputsAsAsked() {
        QFETCH(QString, output);
        QFETCH(QStringList, options);
        QFETCH(QStringList, inputOptions);
        QFETCH(QString, video);
        QFETCH(QString, audio);
        const QString out = m_media.path(output);
        const RunResult r = convert(m_clip, out, options, inputOptions);
        QVERIFY2(!r.failed, qPrintable(r.message));
        QVERIFY(r.finished);
        TAVProbe probe;
        QVERIFY2(probe.LoadFile(out), qPrintable(probe.LastError()));
        TProbeFormatInfo fi;
        probe.GetFormatInfo(fi);
        // Probe durations are in microseconds, so the 2 s clip must come out between 1.8 s and 2.3
        // s.
        QVERIFY2(fi.Duration > 1800000 && fi.Duration < 2300000, qPrintable(QString::number(fi.Duration)));
        // An empty video column means the output must hold no video stream.
        QCOMPARE(probe.VideoCount(), video.isEmpty() ? 0 : 1);
        if (!video.isEmpty()) {
            TProbeVideoInfo v;
            probe.GetVideoInfo(-1, v);
            QCOMPARE(QString(v.CodecName), video);
            QFETCH(QString, size);
            QCOMPARE(QStringLiteral("%1x%2").arg(v.Width).arg(v.Height), size);
            QFETCH(double, fps);
            // The rate is compared as a quotient, so 25/1 and 50/2 both equal 25.0.
            QCOMPARE(double(v.FrameRateNum) / v.FrameRateDen, fps);
        }
        TProbeAudioInfo a;
        probe.GetAudioInfo(-1, a);
        QCOMPARE(QString(a.CodecName), audio);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QCOMPARE(a.Channels, channels);
        QCOMPARE(a.SampleRate, rate);
        if (output == "e.3gp") QVERIFY(r.log.join('\n').contains("is not part of this build; using aac"));
        // Decoded whole, the file raises no complaint: time stamps rise to the last packet.
        QCOMPARE(decodeErrors(out), QString());
    }

    // The whole sound arrives, whatever the rate change: nothing the resampler holds between two
    // packets is lost.
    void soundKeepsItsLength_data() {
        QTest::addColumn<int>("inRate");
        QTest::addColumn<int>("outRate");
        QTest::newRow("8000 -> 48000") << 8000 << 48000;
        QTest::newRow("22050 -> 44100") << 22050 << 44100;
        QTest::newRow("44100 -> 48000") << 44100 << 48000;
        QTest::newRow("48000 -> 8000") << 48000 << 8000;
        QTest::newRow("44100 -> 44100") << 44100 << 44100;
    }

    void soundKeepsItsLength() {
        QFETCH(int, inRate);
        QFETCH(int, outRate);
        // A 3.1 s sine tone at the input rate, in one file per rate.
        const QString in =
            m_media.make(QStringLiteral("tone%1.wav").arg(inRate),
                         {"-f", "lavfi", "-i",
                          QStringLiteral("sine=frequency=440:sample_rate=%1:duration=3.1").arg(inRate)});
        QVERIFY(!in.isEmpty());
        const QString out = m_media.path(QStringLiteral("tone%1_%2.wav").arg(inRate).arg(outRate));
        // Only ar is set, so everything else follows the input.
        const RunResult r = convert(in, out, {QStringLiteral("ar=%1").arg(outRate)});
        QVERIFY2(r.finished && !r.failed, qPrintable(r.message));
        TAVProbe probe;
        QVERIFY(probe.LoadFile(out));
        TProbeAudioInfo a;
        probe.GetAudioInfo(-1, a);
        QCOMPARE(a.SampleRate, outRate);
        // The tolerance is 1000 µs of 3.1 s. At 48000 Hz that is 48 samples, so losing what the
        // resampler holds at the end would show.
        QVERIFY2(std::llabs(a.DurationUs - 3100000) <= 1000, qPrintable(QString::number(a.DurationUs)));
    }

    void progressAndStatistics() {
        RunResult r;
        TCustomFFmpeg e;
        e.SetVerbose(1);
        e.SetProgressInterval(100000);
        e.OnLog = [&](int, const QString& t) { r.log << t; };
        e.OnProgress = [&](const TProgressInfo& p) { r.progress << p; };
        QVERIFY(e.OpenInputFile(m_clip));
        const QString out = m_media.path("progress.avi");
        QVERIFY(e.OpenOutputFile(out));
        // Integer division by 100 accepts totals from 2000 to 2099 for the 2 s clip.
        QCOMPARE(e.TotalOutputDuration() / 100, 20);
        e.Start(false);
        QVERIFY(e.Finished());
        QVERIFY(!r.progress.isEmpty());
        const TProgressInfo& last = r.progress.last();
        // 2 s at 25 fps is 50 frames.
        QCOMPARE(last.FrameNumber, 50);
        QVERIFY(last.CurrentDuration >= 1900 && last.CurrentDuration <= 2100);
        // The last report's size equals the finished file's size on disk.
        QCOMPARE(last.CurrentSize, QFileInfo(out).size());
        QVERIFY(last.Quality > 0);
        QCOMPARE(last.FPS, 0);  // the run took less than a second
        QVERIFY(r.log.contains("Stream mapping:"));
        QVERIFY(r.log.contains("  Stream #0.1 -> #0.0"));
        // The last log line is the closing statistics line: it starts with video: and ends with a
        // percentage and CRLF.
        QVERIFY(r.log.last().startsWith("video:") && r.log.last().endsWith("%\r\n"));
    }

    // A stopped run has converted only part of its input: nothing takes the output's name, and the
    // working file goes too.
    void stopLeavesNoOutput() {
        // A 60 s 640x480 clip encoded with libx264 at preset medium keeps the run going long
        // enough to stop it partway.
        const QString longClip =
            m_media.makeClip("long.mkv", 60, "25", "640x480", true, {"-c:v", "mpeg4", "-q:v", "5"});
        QVERIFY(!longClip.isEmpty());
        // Listed before the run with hidden files included, so a working file left behind shows up
        // in the final comparison.
        const QStringList before = QDir(m_media.path(QString())).entryList(QDir::Files | QDir::Hidden);
        // Held in a shared_ptr so it can be destroyed with reset before the files are checked.
        auto e = std::make_shared<TCustomFFmpeg>();
        e->SetVerbose(-1);
        // Each flag starts opposite to what a stop should report, so a missing OnEnd call fails
        // the checks.
        bool ended = false, finished = true, failed = true;
        e->OnEnd = [&](bool f, bool x, const QString&) { ended = true, finished = f, failed = x; };
        QVERIFY(e->OpenInputFile(longClip));
        e->SetOption("vcodec", "libx264");
        e->SetOption("preset", "medium");
        const QString out = m_media.path("stopped.mp4");
        QVERIFY(e->OpenOutputFile(out));
        // Atomic because OnProgress runs on the worker thread while the test thread polls the
        // count.
        std::atomic<int> reports{0};
        e->OnProgress = [&](const TProgressInfo&) { ++reports; };
        // true starts the run on a new thread and hands that thread back to be joined.
        std::thread worker = e->Start(true);
        QVERIFY(worker.joinable());
        QTRY_VERIFY_WITH_TIMEOUT(reports > 0, 30000);  // under way, part of it written
        e->Stop();
        // Joining makes the worker's writes to ended, finished and failed visible before they are
        // checked.
        worker.join();
        QVERIFY(ended);
        QVERIFY(!finished);
        QVERIFY(!failed);
        // Destroying the engine first means the file checks see what is left once it is gone.
        e.reset();
        QVERIFY(!QFile::exists(out));
        QCOMPARE(QDir(m_media.path(QString())).entryList(QDir::Files | QDir::Hidden), before);
    }

    void encoderThatCannotOpenLeavesNoFile() {
        const QString out = m_media.path("bad.3gp");
        // H.263 takes only its five picture sizes.
        const RunResult r = convert(m_clip, out, {"vcodec=h263", "s=320x240"});
        // The failure arrives with failed set and finished clear, and the same message also
        // reaches the log.
        QVERIFY(r.failed);
        QVERIFY(!r.finished);
        QCOMPARE(r.message,
                 QString("Error while opening codec for output stream #0.0 - maybe incorrect parameters such "
                         "as bit_rate, rate, width or height"));
        QVERIFY(r.log.contains(r.message));
        QVERIFY(!QFile::exists(out));
    }

    void unknownEncoder() {
        const RunResult r = convert(m_clip, m_media.path("unknown.avi"), {"vcodec=nosuchcodec"});
        // The message names the failing step and the encoder, and no output file is left.
        QCOMPARE(r.message, QString("new_video_stream fail: Unknown encoder 'nosuchcodec'"));
        QVERIFY(!QFile::exists(m_media.path("unknown.avi")));
    }
};

// Runs the class without a GUI application object.
QTEST_GUILESS_MAIN(TestFFmpegRun)
#include "test_ffmpeg_run.moc"
