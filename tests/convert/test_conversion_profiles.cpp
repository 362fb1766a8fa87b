/*
 * Tests that the automatic builder fills the input and output records for every media type from a
 * probed clip, that the dialog rules change only some of the user's fields, that output names skip
 * files already on disk, and that records built this way convert through TFFmpegVCL into files
 * with the expected streams. The table kTypes holds the expected values in the same order as
 * MediaTypes(), so a row is matched to a type by position. initTestCase loads the conversion
 * libraries and makes the downloaded clip that the probing and converting tests read, so it has to
 * run before them. The conversion test builds its records with the same builder functions the
 * earlier tests check and then probes each output with TAVProbe.
 */
#include <QtTest>

#include <mutex>

#include "convert/av_probe.h"
#include "convert/conversion_profiles.h"
#include "convert/ffmpeg_vcl.h"
#include "media/codec_loader.h"
#include "media_fixture.h"

namespace {

// What the automatic builder must put into the records of one media type. A codec left empty
// means "the type names none": Quality Priority then asks for libx264, except where the target preset
// (VCD, DVD) fixes the codec.
struct TypeRow {
    // Expected Label of the type; dialogLabel is the shorter name that TypeKeyOf maps back to key.
    const char* label;
    const char* dialogLabel;
    const char* key;
    const char* fileFormat;
    const char* videoCodec;
    const char* audioCodec;
    // Expected frame size as text; empty means the record leaves the input's size as it is.
    const char* frameSize;
    const char* frameRate;
    int channels, sampleRate, audioBitrate;  // -2: the probe's audio bit rate, -1: none given
    const char* aspect;
    // Expected TargetType: 1 for VCD, 3 for DVD, 0 for the rest; any non-zero value also keeps
    // Quality Priority from naming libx264.
    int targetType;
    // Only the WMA row expects video to be switched off in the record itself.
    bool disableVideo;
    // Expected ExtOptions of the input record: "vn=1" for the four audio types, empty otherwise.
    const char* inputExt;
    // Appended after "_(new)" in the output name, for example PSP gives "clip_(new)_psp.mp4".
    const char* suffix;
};

// The order must match MediaTypes(), because mediaTypesAndKeys and MediaTypeKey compare entries by
// index.
const TypeRow kTypes[] = {
    {"iPod", "iPod", ".ipod", "", "mpeg4", "libfaac", "320x240", "", -1, -1, -2, "", 0, false, "",
     "_ipod.mp4"},
    {"PSP", "PSP", ".psp", "psp", "mpeg4", "libfaac", "320x240", "15000/1001", -1, 24000, -2, "", 0, false,
     "", "_psp.mp4"},
    {"3GP", "3GP", ".3gp", "", "", "", "176x144", "", 1, 8000, 7400, "", 0, false, "", ".3gp"},
    {"iphone", "iphone", ".iphone", "", "mpeg4", "libfaac", "640x480", "", -1, -1, -2, "", 0, false, "",
     "_iphone.mp4"},
    {"MP4", "MP4", ".mp4", "", "", "", "", "15", 1, 16000, -2, "1.222", 0, false, "", ".mp4"},
    {"VCD", "VCD", ".vcd", "", "", "", "352x288", "", -1, -1, -1, "", 1, false, "", "_vcd_auto.mpg"},
    {"DVD", "DVD", ".dvd", "", "", "", "", "", -1, -1, -2, "", 3, false, "", "_dvd_auto.mpg"},
    {"AVI", "AVI", ".avi", "", "", "", "", "", -1, -1, -2, "", 0, false, "", ".avi"},
    {"FLV", "FLV", ".flv", "", "", "", "320x240", "", -1, 22050, -2, "", 0, false, "", ".flv"},
    {"WMV", "WMV", ".wmv", "", "wmv2", "wmav2", "", "", -1, -1, -2, "", 0, false, "", ".wmv"},
    {"MOV", "MOV", ".mov", "", "", "", "", "", -1, -1, -2, "", 0, false, "", ".mov"},
    {"RM", "RM", ".rm", "", "rv10", "", "", "", -1, -1, -2, "", 0, false, "", ".rm"},
    {"MP3 (Audio)", "MP3", ".mp3", "", "", "", "", "", -1, -1, -2, "", 0, false, "vn=1", ".mp3"},
    {"WAV (Audio)", "WAV", ".wav", "", "", "", "", "", -1, -1, -2, "", 0, false, "vn=1", ".wav"},
    {"WMA (Audio)", "WMA", ".wma", "", "", "wmav2", "", "", -1, -1, -2, "", 0, true, "vn=1", ".wma"},
    {"AAC (Audio)", "AAC", ".aac", "", "", "", "", "", -1, -1, -2, "", 0, false, "vn=1", ".aac"},
};

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

// Creates or empties the file. A failed QVERIFY here only returns from this helper, so the calling
// test keeps running.
void touch(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// Shared between the test thread and the conversion callback, which runs on the emitting thread
// because of the direct connection; lock guards messages and ended.
struct QueueEnd {
    std::mutex lock;
    QStringList messages;
    bool ended = false;
};

}  // namespace

class TestConversionProfiles : public QObject {
    Q_OBJECT
    MediaFixture m_media;
    QString m_clip;  // FLV with video and mono MP3 audio, both with stated bit rates

private slots:
    void initTestCase() {
        // The libraries have to be loaded before any probe or conversion in the later tests.
        QVERIFY(FFLoader().LoadLibraries(ConversionLibrarySet()));
        m_clip = m_media.makeDownloadedClip();
        QVERIFY(!m_clip.isEmpty());
    }

    void mediaTypesAndKeys() {
        const auto& types = MediaTypes();
        // Exactly 16 types, one for each row of kTypes.
        QCOMPARE(types.size(), 16);
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(types[i].Label, QString(kTypes[i].label));
            QCOMPARE(types[i].DialogLabel, QString(kTypes[i].dialogLabel));
            QCOMPARE(types[i].Key, QString(kTypes[i].key));
            QCOMPARE(TypeKeyOf(types[i].DialogLabel), types[i].Key);
            QCOMPARE(MediaTypeKey(i), types[i].Key);
        }
        // Surrounding blanks are ignored, and the full label maps to the same key as the dialog
        // label.
        QCOMPARE(TypeKeyOf(" MP3 (Audio) "), QString(".mp3"));
        // Any index outside 0..15 falls back to the first key.
        QCOMPARE(MediaTypeKey(16), QString(".ipod"));  // a hand-edited setting out of range
        QCOMPARE(MediaTypeKey(-1), QString(".ipod"));
    }

    void automaticRecordsOfEveryType() {
        TAVProbe probe;
        QVERIFY(probe.LoadFile(m_clip));
        TProbeVideoInfo v;
        probe.GetVideoInfo(-1, v);
        TProbeAudioInfo a;
        probe.GetAudioInfo(-1, a);
        // Both rates have to be stated, so that the -2 rows compare against real numbers and not
        // against zero.
        QVERIFY(v.BitRate > 0);
        QVERIFY(a.BitRate > 0);
        const QString base = m_media.path("clip");
        for (const TypeRow& t : kTypes) {
            // Each type is built twice, with Quality Priority (false) and with speed (true).
            for (const bool speed : {false, true}) {
                const QString what = QStringLiteral("%1 speed=%2").arg(t.label).arg(speed);
                const TOutputOptions o = MakeAutoOutputOptions(probe, t.key, speed);
                // Worked cases: 3GP names no codec, so it expects "libx264" without speed and ""
                // with it; VCD and DVD expect "" either way; iPod expects "mpeg4" both times.
                const QString codec = *t.videoCodec ? t.videoCodec : speed || t.targetType ? "" : "libx264";
                QVERIFY2(o.VideoCodec == codec, qPrintable(what + " " + o.VideoCodec));
                QVERIFY2(o.AudioCodec == t.audioCodec, qPrintable(what));
                QVERIFY2(o.FileFormat == t.fileFormat, qPrintable(what));
                QVERIFY2(o.FrameSize == t.frameSize, qPrintable(what));
                QVERIFY2(o.FrameRate == t.frameRate, qPrintable(what));
                QVERIFY2(o.FrameAspectRatio == t.aspect, qPrintable(what));
                QVERIFY2(o.AudioChannels == t.channels, qPrintable(what));
                QVERIFY2(o.AudioSampleRate == t.sampleRate, qPrintable(what));
                // -2 stands for the probe's audio rate; 3GP fixes 7400 and VCD gives none (-1).
                QVERIFY2(o.AudioBitrate == (t.audioBitrate == -2 ? a.BitRate : t.audioBitrate),
                         qPrintable(what));
                // VCD: the preset's fixed rates, not the input's.
                QVERIFY2(o.VideoBitrate == (t.targetType == 1 ? -1 : v.BitRate), qPrintable(what));
                // No type chooses a norm: TargetNorm stays 0 and TargetDefaultNorm stays 1.
                QVERIFY2(o.TargetType == t.targetType && o.TargetNorm == 0 && o.TargetDefaultNorm == 1,
                         qPrintable(what));
                QVERIFY2(o.DisableVideo == t.disableVideo && !o.DisableAudio, qPrintable(what));
                QVERIFY2(o.DisableSubtitle && !o.CustomHook && !o.CopyTimestamp && o.Timestamp == 0.0,
                         qPrintable(what));
                // base is the clip's path without its extension, so the output lands beside the
                // input.
                QVERIFY2(o.FileName == base + "_(new)" + t.suffix, qPrintable(what + " " + o.FileName));
                QVERIFY2(o.VideoTag.isEmpty() && o.ExtOptions.isEmpty() && o.RecordingTime == -1,
                         qPrintable(what));
            }
            // The input record does not depend on speed, so it is checked once per type.
            const TInputOptions in = MakeAutoInputOptions(probe, t.key);
            QCOMPARE(in.FileName, m_clip);
            QVERIFY(in.FileFormat.isEmpty());
            QCOMPARE(in.ExtOptions, QString(t.inputExt));
            QCOMPARE(in.StartTime, -1);
            QCOMPARE(in.ProgramID, -1);
        }
    }

    void missingStreamsAndUnstatedBitRates() {
        // Matroska states no bit rates; the WAV has no video stream, the silent clip no audio.
        const QString silent = m_media.makeClip("silent.mkv", 0.4, "25", "160x120", false, {"-c:v", "mpeg4"});
        const QString tone = m_media.make(
            "tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.3"});
        QVERIFY(!silent.isEmpty() && !tone.isEmpty());
        TAVProbe probe;
        QVERIFY(probe.LoadFile(silent));
        // The stream exists but states no rate, so the record carries 0; the missing audio stream
        // gives -1, while the FLV rule still sets 22050 Hz.
        TOutputOptions o = MakeAutoOutputOptions(probe, ".flv", true);
        QCOMPARE(o.VideoBitrate, 0);
        QCOMPARE(o.AudioBitrate, -1);
        QCOMPARE(o.AudioSampleRate, 22050);
        QCOMPARE(fileName(o.FileName), QString("silent_(new).flv"));
        QVERIFY(probe.LoadFile(tone));
        o = MakeAutoOutputOptions(probe, ".mp3", false);
        // With no video stream the video rate is -1, not 0.
        QCOMPARE(o.VideoBitrate, -1);
        QCOMPARE(o.AudioBitrate, 128000);  // 8000 Hz x 16 bits, one channel
        // Quality Priority names libx264 even for an audio-only type, since the MP3 row gives no
        // codec.
        QCOMPARE(o.VideoCodec, QString("libx264"));
        QCOMPARE(MakeAutoInputOptions(probe, ".mp3").ExtOptions, QString("vn=1"));
        QCOMPARE(fileName(o.FileName), QString("tone_(new).mp3"));
    }

    void dialogRulesKeepTheUsersChoices() {
        TOutputOptions o;
        o.AudioSampleRate = 8000;
        o.FrameSize = "160x120";
        o.FrameRate = "25";
        // The FLV rule replaces 8000 Hz with 22050 but keeps the user's 160x120, where an
        // automatic record sets 320x240.
        ApplyTypeRule(o, ".flv", TProfileBuilder::Dialog);
        QCOMPARE(o.AudioSampleRate, 22050);
        QCOMPARE(o.FrameSize, QString("160x120"));
        o.AudioSampleRate = 44100;
        // A rate of 44100 is left as the user set it.
        ApplyTypeRule(o, ".flv", TProfileBuilder::Dialog);
        QCOMPARE(o.AudioSampleRate, 44100);
        // Unlike the automatic MP4 record (15 fps, one channel, aspect 1.222), the dialog rule
        // leaves the user's frame rate, channels and aspect alone.
        ApplyTypeRule(o, ".mp4", TProfileBuilder::Dialog);
        QCOMPARE(o.FrameRate, QString("25"));
        QCOMPARE(o.AudioChannels, -1);
        QVERIFY(o.FrameAspectRatio.isEmpty());
        // PSP replaces the frame rate but not the frame size.
        ApplyTypeRule(o, ".psp", TProfileBuilder::Dialog);
        QCOMPARE(o.FrameSize, QString("160x120"));
        QCOMPARE(o.FrameRate, QString("15000/1001"));
        // VCD sets its target type and still keeps the user's frame size.
        ApplyTypeRule(o, ".vcd", TProfileBuilder::Dialog);
        QCOMPARE(o.FrameSize, QString("160x120"));
        QCOMPARE(o.TargetType, 1);
        // WMV overrides a codec the user has chosen.
        o.VideoCodec = "libxvid";
        ApplyTypeRule(o, ".wmv", TProfileBuilder::Dialog);
        QCOMPARE(o.VideoCodec, QString("wmv2"));
        // The second argument picks the name tag: 0 gives "auto", 1 "pal", 2 "ntsc".
        QCOMPARE(OutputNameSuffix(".svcd", 0), QString("_svcd_auto.mpg"));
        QCOMPARE(OutputNameSuffix(".dvd", 1), QString("_dvd_pal.mpg"));
        QCOMPARE(OutputNameSuffix(".vcd", 2), QString("_vcd_ntsc.mpg"));
        // A format name that the input rule treats as audio-only, here ac3, gives "vn=1"; an empty
        // name and avi give nothing.
        QCOMPARE(InputExtOptionsFor("ac3"), QString("vn=1"));
        QCOMPARE(InputExtOptionsFor(""), QString());
        QCOMPARE(InputExtOptionsFor("avi"), QString());
    }

    void outputNamesAvoidExistingFiles() {
        const QString dir = m_media.path("names");
        QVERIFY(QDir().mkpath(dir + "/out"));
        // A dotted base name: only the last extension is dropped, so "clip.v1" survives.
        const QString input = dir + "/clip.v1.flv";
        QCOMPARE(MakeOutputFileName(input, "", ".avi"), dir + "/clip.v1_(new).avi");
        touch(dir + "/clip.v1_(new).avi");
        touch(dir + "/clip.v1_(new_1).avi");
        // With "(new)" and "(new_1)" taken, the next number is tried until a name is free.
        QCOMPARE(MakeOutputFileName(input, "", ".avi"), dir + "/clip.v1_(new_2).avi");
        QVERIFY(QFile::remove(dir + "/clip.v1_(new_1).avi"));
        touch(dir + "/clip.v1_(new_2).avi");
        // The first free number wins, not one past the highest: "(new_1)" is free again, so it is
        // chosen although "(new_2)" exists.
        QCOMPARE(MakeOutputFileName(input, "", ".avi"), dir + "/clip.v1_(new_1).avi");
        QCOMPARE(MakeOutputFileName(input, dir + "/out/", ".3gp"), dir + "/out/clip.v1_(new).3gp");
        // The output folder works with or without a trailing slash.
        QCOMPARE(MakeOutputFileName(input, dir + "/out", ".3gp"), dir + "/out/clip.v1_(new).3gp");
        // An input with no extension gets the whole suffix appended.
        QCOMPARE(MakeOutputFileName(dir + "/noext", "", "_psp.mp4"), dir + "/noext_(new)_psp.mp4");
    }

    void convertsWithTheRecordsOfSeveralTypes() {
        TAVProbe probe;
        QVERIFY(probe.LoadFile(m_clip));
        TFFmpegVCL c;
        QVERIFY(c.LoadLibraries());
        QueueEnd end;
        QObject::connect(
            &c, &TFFmpegVCL::OnTerminate, &c,
            [&end](int i, bool finished, bool, const QString& m) {
                std::lock_guard<std::mutex> g(end.lock);
                // A negative index marks the end of the whole queue; a file that ends unfinished
                // adds its message, which later fails the test.
                if (i < 0)
                    end.ended = true;
                else if (!finished)
                    end.messages << m;
            },
            Qt::DirectConnection);
        // Four jobs that mix both settings of speed; the order matches expect below.
        const QList<QPair<QString, bool>> jobs{
            {".mp4", false}, {".3gp", true}, {".mp3", false}, {".avi", true}};
        QStringList outputs;
        for (const auto& [key, speed] : jobs) {
            const TInputOptions in = MakeAutoInputOptions(probe, key);
            const TOutputOptions out = MakeAutoOutputOptions(probe, key, speed);
            // A negative index means the input was refused; the output is attached to the index
            // returned here.
            const int index = c.AddInputFile(in.FileName, &in);
            QVERIFY2(index >= 0, qPrintable(c.LastError()));
            QVERIFY2(c.AddOutputFile(index, out.FileName, &out), qPrintable(key + ": " + c.LastError()));
            outputs << out.FileName;
        }
        c.StartConvert(2);
        // Polls for up to 60 s until the queue-end callback has fired.
        QTRY_VERIFY_WITH_TIMEOUT(end.ended, 60000);
        QVERIFY2(end.messages.isEmpty(), qPrintable(end.messages.join("; ")));

        struct Expect {
            const char* video;  // empty: no video stream
            int width, height, fps;
            const char* audio;
            int channels, sampleRate;
        };
        // MP4 gives h264 because Quality Priority names libx264, and 15 fps at 16000 Hz mono from
        // its record; MP3 and AVI keep the clip's 44100 Hz.
        const Expect expect[] = {
            {"h264", 160, 120, 15, "aac", 1, 16000},
            {"h263", 176, 144, 25, nullptr, 1, 8000},  // 3GP audio: the container's encoder this build has
            {nullptr, 0, 0, 0, "mp3", 1, 44100},
            {"mpeg4", 160, 120, 25, "mp3", 1, 44100},
        };
        for (int i = 0; i < outputs.size(); ++i) {
            QVERIFY2(probe.LoadFile(outputs[i]), qPrintable(outputs[i]));
            const Expect& e = expect[i];
            QCOMPARE(probe.VideoCount(), e.video ? 1 : 0);
            if (e.video) {
                TProbeVideoInfo v;
                probe.GetVideoInfo(-1, v);
                QCOMPARE(QString(v.CodecName), QString(e.video));
                QCOMPARE(v.Width, e.width);
                QCOMPARE(v.Height, e.height);
                // Integer frames per second from the rational rate; qMax keeps a zero denominator
                // from dividing.
                QCOMPARE(v.FrameRateNum / qMax(1, v.FrameRateDen), e.fps);
            }
            TProbeAudioInfo a;
            probe.GetAudioInfo(-1, a);
            // The audio codec is compared only where one is expected, so the 3GP row checks
            // channels and rate alone.
            if (e.audio) QCOMPARE(QString(a.CodecName), QString(e.audio));
            QCOMPARE(a.Channels, e.channels);
            QCOMPARE(a.SampleRate, e.sampleRate);
        }
        QCOMPARE(fileName(outputs[1]), QString("clip_(new).3gp"));
        TProbeVideoInfo v;
        QVERIFY(probe.LoadFile(outputs[0]));
        probe.GetVideoInfo(-1, v);
        // The MP4 record's aspect of 1.222 has to show in the file, within 0.01.
        QVERIFY2(qAbs(v.DisplayAspect - 1.222) < 0.01, qPrintable(QString::number(v.DisplayAspect)));
    }
};

QTEST_GUILESS_MAIN(TestConversionProfiles)
#include "test_conversion_profiles.moc"
