// Inputs that are awkward rather than broken: streams announced only after the start, a gap in the
// sound, an output that names the input, and runs that fail half-way.
#include <QtTest>

#include <unistd.h>

#include "common/file_size_limit.h"
#include "convert/custom_ffmpeg.h"
#include "media/codec_loader.h"
#include "media_fixture.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Names in `dir` that a run may have left behind besides `keep`.
QStringList leftovers(const QString& dir, const QStringList& keep) {
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    for (const QString& k : keep) names.removeAll(k);
    return names;
}

struct EngineRun {
    bool opened = false, finished = false, failed = false;
    QString message;
};

// Opens `inputs`, then `output` with `options`, and runs the conversion on this thread.
EngineRun runEngine(const QStringList& inputs, const QString& output, const QStringList& options) {
    EngineRun r;
    TCustomFFmpeg e;
    e.SetVerbose(-1);
    e.OnEnd = [&](bool finished, bool failed, const QString& msg) {
        r.finished = finished, r.failed = failed, r.message = msg;
    };
    for (const QString& in : inputs)
        if (!e.OpenInputFile(in)) {
            r.message = e.ErrorText();
            return r;
        }
    for (const QString& o : options) e.SetOption(o.section('=', 0, 0), o.section('=', 1));
    if (!e.OpenOutputFile(output)) {
        r.message = e.ErrorText();
        return r;
    }
    r.opened = true;
    e.Start(false);
    return r;
}

}  // namespace

class TestFFmpegInputs : public QObject {
    Q_OBJECT
    MediaFixture m_media;
    QString m_lateFlv, m_lateTs, m_tone, m_gap;

    // Where the ffmpeg tool puts the first sound at or after `from` when it converts `input` to MKV
    // (which keeps the sound's time stamps).
    double referenceSoundAfter(const QString& input, double from) {
        const QString reference = m_media.make(QFileInfo(input).completeBaseName() + "_reference.mkv",
                                               {"-i", input, "-c:v", "mpeg4", "-c:a", "ac3"});
        return reference.isEmpty() ? -1 : firstSoundAfter(reference, from);
    }

private slots:
    void initTestCase() {
        QVERIFY(FFLoader().LoadLibraries(ConversionLibrarySet()));
        av_log_set_level(AV_LOG_QUIET);
        // FLV whose sound begins at 6 s, past what opening the file reads. The header's flags would
        // announce the sound; cleared, the sound stream is discovered only when its first packet comes.
        m_lateFlv = m_media.make(
            "late.flv",
            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=7", "-itsoffset", "6", "-f", "lavfi",
             "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "flv1", "-c:a", "libmp3lame"});
        QVERIFY(!m_lateFlv.isEmpty());
        {
            QFile f(m_lateFlv);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(4));
            QVERIFY(f.putChar(0x01));  // video only
        }
        // MPEG-TS whose program gains a sound stream at 6 s: a video-only stream followed by one with
        // video and sound, the second's program table naming both.
        const QString head = m_media.make(
            "head.ts",
            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=6", "-c:v", "mpeg2video"});
        const QString tail =
            m_media.make("tail.ts", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f",
                                     "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:v",
                                     "mpeg2video", "-c:a", "mp2", "-output_ts_offset", "6"});
        QVERIFY(!head.isEmpty() && !tail.isEmpty());
        m_lateTs = m_media.path("late.ts");
        {
            QFile f(m_lateTs);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(fileBytes(head) + fileBytes(tail));
        }
        m_tone = m_media.make("tone.wav",
                              {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2"});
        QVERIFY(!m_tone.isEmpty());
        // Sound from 0 to 2 s and from 4 to 6 s (time stamps jump over the gap), picture for 6 s.
        m_gap = m_media.make(
            "gap.mkv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=4", "-af",
                        "asetpts='if(gte(T,2),PTS+2/TB,PTS)'", "-c:v", "mpeg4", "-c:a", "pcm_s16le"});
        QVERIFY(!m_gap.isEmpty());
    }

    // The engine leaves out a stream announced after the file was opened; before, its packets were
    // handed to whatever stream came next in the engine's list (here the second input's sound), or
    // past the end of that list.
    void lateStreamIsLeftOut() {
        const QString out = m_media.path("late_two_inputs.mkv");
        const EngineRun r = runEngine({m_lateFlv, m_tone}, out, {"vcodec=mpeg4", "acodec=pcm_s16le"});
        QVERIFY2(r.opened && r.finished && !r.failed, qPrintable(r.message));
        QCOMPARE(streamCodecs(out), QString("audio=pcm_s16le video=mpeg4"));
        // The tone lasts 2 s; nothing of the late file's sound may sound after it.
        QVERIFY(firstSoundAfter(out, 0) < 0.1);
        QCOMPARE(firstSoundAfter(out, 2.2), -1.0);
    }

    void lateStreamThroughTheCommandLine_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("flv") << m_lateFlv;
        QTest::newRow("mpegts") << m_lateTs;
    }

    void lateStreamThroughTheCommandLine() {
        QFETCH(QString, input);
        const QString out = m_media.path(QFileInfo(input).completeBaseName() + "_cli.avi");
        const ProcessRun r = runCli({"transcode", input, out, "-o", "vcodec=mpeg4"});
        QVERIFY2(!r.crashed && r.code == 0, qPrintable(QString::number(r.code) + " " + r.err));
        QCOMPARE(decodeErrors(out), QString());
        QVERIFY(streamCodecs(out).contains("video=mpeg4"));
        const ProcessRun probe = runCli({"probe", input});
        QVERIFY2(!probe.crashed && probe.code == 0, qPrintable(probe.err));
        QVERIFY(probe.out.contains("Video:"));
    }

    // The sound after a 2 s gap stays at 4 s, as the ffmpeg tool keeps it; before, sync method 0 took
    // the time of the first sound frame only and everything after the gap came 2 s early.
    void soundGapKeepsItsPlace_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("mkv") << "gap_out.mkv" << QStringList{"vcodec=mpeg4", "acodec=ac3"};
        QTest::newRow("avi, no sound time stamps") << "gap_out.avi" << QStringList{"vcodec=mpeg4"};
        QTest::newRow("mp4, aac") << "gap_out.mp4" << QStringList{"vcodec=mpeg4", "acodec=aac"};
    }

    void soundGapKeepsItsPlace() {
        QFETCH(QString, output);
        QFETCH(QStringList, options);
        const double expected = referenceSoundAfter(m_gap, 2.5);
        QVERIFY2(qAbs(expected - 4.0) < 0.05, qPrintable(QString::number(expected)));
        const QString out = m_media.path(output);
        const EngineRun r = runEngine({m_gap}, out, options);
        QVERIFY2(r.finished && !r.failed, qPrintable(r.message));
        QVERIFY(firstSoundAfter(out, 0) < 0.1);
        const double got = firstSoundAfter(out, 2.5);
        QVERIFY2(qAbs(got - expected) < 0.05,
                 qPrintable(QStringLiteral("sound after the gap at %1 s, the ffmpeg tool's at %2 s")
                                .arg(got)
                                .arg(expected)));
    }

    // Sound that begins 2 s after the picture begins 2 s in, also in AVI, which has no sound time
    // stamps: the start is a gap like any other. (The ffmpeg tool's AVI starts such sound at once.)
    void lateSoundStartKeepsItsPlace_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("avi") << "late_start.avi" << QStringList{"vcodec=mpeg4"};
        QTest::newRow("mkv") << "late_start.mkv" << QStringList{"vcodec=mpeg4", "acodec=ac3"};
    }

    void lateSoundStartKeepsItsPlace() {
        QFETCH(QString, output);
        QFETCH(QStringList, options);
        const QString input = m_media.make(
            "late_start_in.mkv",
            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-itsoffset", "2", "-f", "lavfi",
             "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a", "pcm_s16le"});
        QVERIFY(!input.isEmpty());
        const double expected = referenceSoundAfter(input, 0);
        QVERIFY2(qAbs(expected - 2.0) < 0.05, qPrintable(QString::number(expected)));
        const QString out = m_media.path(output);
        const EngineRun r = runEngine({input}, out, options);
        QVERIFY2(r.finished && !r.failed, qPrintable(r.message));
        const double got = firstSoundAfter(out, 0);
        QVERIFY2(
            qAbs(got - expected) < 0.05,
            qPrintable(
                QStringLiteral("sound at %1 s, the ffmpeg tool's (MKV) at %2 s").arg(got).arg(expected)));
    }

    // Another spelling of the input's own file is refused and the input is left as it was; before, the
    // run truncated the input while reading it and reported success.
    void outputThatIsTheInputIsRefused_data() {
        QTest::addColumn<QString>("spelling");  // how the output names the input, inside the test folder
        QTest::newRow("same path") << "same.mp4";
        QTest::newRow("dot and dot-dot") << "./sub/../same.mp4";
        QTest::newRow("symbolic link") << "link.mp4";
        QTest::newRow("hard link") << "hard.mp4";
    }

    void outputThatIsTheInputIsRefused() {
        QFETCH(QString, spelling);
        const QString dir = m_media.path("same");
        QVERIFY(QDir().mkpath(dir + "/sub"));
        const QString input = dir + "/same.mp4";
        if (!QFile::exists(input)) {
            QVERIFY(!m_media
                         .make("same/same.mp4", {"-f", "lavfi", "-i",
                                                 "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4"})
                         .isEmpty());
            QVERIFY(QFile::link(input, dir + "/link.mp4"));
            QVERIFY(::link(QFile::encodeName(input).constData(),
                           QFile::encodeName(dir + "/hard.mp4").constData()) == 0);
        }
        const QByteArray before = fileBytes(input);
        const ProcessRun r = runCli({"transcode", input, dir + "/" + spelling, "-o", "vcodec=mpeg4"});
        QVERIFY2(!r.crashed, qPrintable(r.err));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("is the input file"), qPrintable(r.err));
        QVERIFY(fileBytes(input) == before);
        QCOMPARE(leftovers(dir, {"same.mp4", "link.mp4", "hard.mp4"}), QStringList());
    }

    // The working name beside an output whose name is as long as the file system allows still fits.
    void longestOutputNameIsWritten() {
        const QString dir = m_media.path("long");
        QVERIFY(QDir().mkpath(dir));
        const QString name = QString(251, QLatin1Char('n')) + ".avi";
        const EngineRun r = runEngine({m_tone}, dir + "/" + name, {});
        QVERIFY2(r.opened && r.finished && !r.failed, qPrintable(r.message));
        QCOMPARE(leftovers(dir, {}), QStringList{name});
    }

    // A run that fails half-way (the disk fills) leaves neither a partial output nor a working file,
    // and an older file of the output's name keeps its content.
    void failedRunLeavesNoPartialFile() {
        const QString dir = m_media.path("full");
        QVERIFY(QDir().mkpath(dir));
        const QString older = dir + "/older.avi";
        {
            QFile f(older);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("an older file");
        }
        for (const QString& name : {older, dir + "/fresh.avi"}) {
            EngineRun r;
            {
                TFileSizeLimit full(30000);
                QVERIFY(full.Active());
                r = runEngine({m_gap}, name, {"vcodec=mpeg4", "qscale=2"});
            }
            QVERIFY(r.opened);
            QVERIFY2(r.failed && !r.finished, qPrintable(name));
            QVERIFY(!r.message.isEmpty());
        }
        QCOMPARE(fileBytes(older), QByteArray("an older file"));
        QCOMPARE(leftovers(dir, {"older.avi"}), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestFFmpegInputs)
#include "test_ffmpeg_inputs.moc"
