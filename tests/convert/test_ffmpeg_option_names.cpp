// Every option name the engine knows reaches its own handling: the setting it changes, the refusal of a
// value it cannot read, or the log line of a name it accepts and ignores. Names are matched exactly.
#include <QtTest>

#include "convert/custom_ffmpeg.h"
#include "media/codec_loader.h"
#include "media/ffmpeg_exception.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

namespace {

// One pending setting, as text, by the name of its field.
QString field(const TPendingSettings& p, const QString& key) {
    // Each entry is a lambda over p, so a field is read only when its key is asked for. Fields
    // kept per stream kind appear under name.kind keys, such as maxFrames.video or
    // disable.subtitle.
    const QHash<QString, std::function<QString()>> fields = {
        {"maxFrames.video", [&] { return QString::number(p.maxFrames[skVideo]); }},
        {"maxFrames.audio", [&] { return QString::number(p.maxFrames[skAudio]); }},
        {"maxFrames.data", [&] { return QString::number(p.maxFrames[skData]); }},
        {"rateEmulation", [&] { return QString::number(p.rateEmulation); }},
        {"loopOutput", [&] { return QString::number(p.loopOutput); }},
        {"verbose", [&] { return QString::number(p.verbose); }},
        {"audioSyncMethod", [&] { return QString::number(p.audioSyncMethod); }},
        {"audioDriftThreshold", [&] { return QString::number(p.audioDriftThreshold); }},
        {"shortest", [&] { return QString::number(p.shortest); }},
        {"dtsDeltaThreshold", [&] { return QString::number(p.dtsDeltaThreshold); }},
        {"programId", [&] { return QString::number(p.programId); }},
        {"xerror", [&] { return QString::number(p.xerror); }},
        {"copyInitialNonKeyframes", [&] { return QString::number(p.copyInitialNonKeyframes); }},
        {"limitFileSize", [&] { return QString::number(p.limitFileSize); }},
        {"inputTsOffset", [&] { return QString::number(p.inputTsOffset); }},
        {"recordingTime", [&] { return QString::number(p.recordingTime); }},
        {"intraOnly", [&] { return QString::number(p.intraOnly); }},
        {"disable.video", [&] { return QString::number(p.disable[skVideo]); }},
        {"disable.subtitle", [&] { return QString::number(p.disable[skSubtitle]); }},
        {"videoDiscard", [&] { return QString::number(p.videoDiscard); }},
        {"audioQScale", [&] { return QString::number(p.audioQScale); }},
        {"topFieldFirst", [&] { return QString::number(p.topFieldFirst); }},
        {"intraDcPrecision", [&] { return QString::number(p.intraDcPrecision); }},
        {"audioLanguage", [&] { return p.audioLanguage; }},
        {"subtitleLanguage", [&] { return p.subtitleLanguage; }},
        {"audioSampleFormat",
         [&] { return QString::fromLatin1(av_get_sample_fmt_name(p.audioSampleFormat)); }},
        {"muxDelay", [&] { return QString::number(p.muxDelay); }},
        {"muxPreload", [&] { return QString::number(p.muxPreload); }},
        {"codecName.subtitle", [&] { return p.codecName[skSubtitle]; }},
        {"crop",
         [&] {
             // The four crop sides joined in the order top, bottom, left, right. The row that sets
             // croptop=2, cropbottom=4 and cropleft=6 and then cropright=8 expects 2,4,6,8.
             return QStringLiteral("%1,%2,%3,%4")
                 .arg(p.cropTop)
                 .arg(p.cropBottom)
                 .arg(p.cropLeft)
                 .arg(p.cropRight);
         }},
        {"pad",
         [&] {
             // Same order as crop. padcolor is not part of this text, so a bad colour shows up
             // only through its error message.
             return QStringLiteral("%1,%2,%3,%4")
                 .arg(p.padTop)
                 .arg(p.padBottom)
                 .arg(p.padLeft)
                 .arg(p.padRight);
         }},
        {"videoFilters", [&] { return p.videoFilters; }},
        {"bitstreamFilters",
         [&] {
             // The video, audio and subtitle filter lists, each joined with commas and the three
             // separated by bars. With vbsf and absf set first and then sbsf=null, this gives
             // h264_mp4toannexb|aac_adtstoasc|null.
             return QStringLiteral("%1|%2|%3")
                 .arg(p.bitstreamFilters[skVideo].join(','), p.bitstreamFilters[skAudio].join(','),
                      p.bitstreamFilters[skSubtitle].join(','));
         }},
        {"target",
         [&] {
             // Gives the format name, frame size, frame rate as num/den, then the video and audio
             // codec names, which one target choice fills in at once. For example, pal-vcd gives
             // vcd 352x288 25/1 mpeg1video mp2. An unset output format prints as an empty name.
             return QStringLiteral("%1 %2x%3 %4/%5 %6 %7")
                 .arg(QString::fromLatin1(p.outputFormat ? p.outputFormat->name : ""))
                 .arg(p.frameWidth)
                 .arg(p.frameHeight)
                 .arg(p.frameRate.num)
                 .arg(p.frameRate.den)
                 .arg(p.codecName[skVideo], p.codecName[skAudio]);
         }},
        {"inputFormat", [&] { return QString::fromLatin1(p.inputFormat ? p.inputFormat->name : ""); }},
    };
    // A key with no entry yields the text (no such field) instead of throwing. A mistyped key in a
    // data row then fails that row's comparison rather than stopping the run.
    return fields.value(key, [] { return QStringLiteral("(no such field)"); })();
}

// The names the engine accepts and ignores, and those it refuses because it does not carry them out.
const char* const kIgnored[] = {"L",         "h",    "version", "formats", "i",    "y",
                                "benchmark", "dump", "hex",     "apre",    "vpre", "spre"};
const char* const kRefused[] = {"map_meta_data", "itsscale",     "loop_input",   "threads",      "vglobal",
                                "rc_override",   "me_threshold", "sameq",        "passlogfile",  "vstats",
                                "vstats_file",   "vhook",        "intra_matrix", "inter_matrix", "newvideo",
                                "qphist",        "force_fps",    "newaudio",     "newsubtitle",  "vc",
                                "tvstd",         "isync"};

}  // namespace

// Two data-driven checks: one option's effect on a named pending field, and the fixed lists of
// ignored and refused names.
class TestFFmpegOptionNames : public QObject {
    Q_OBJECT

private slots:
    // The conversion libraries must load before any engine is built. If this fails, QtTest runs
    // none of the test functions.
    void initTestCase() { QVERIFY(FFLoader().LoadLibraries(ConversionLibrarySet())); }

    // Options that set one pending value, each with a value it takes and, where it reads a number or a
    // name, one it refuses.
    void settings_data() {
        QTest::addColumn<QStringList>("before");  // name=value pairs applied first
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("key");     // the pending field looked at
        QTest::addColumn<QString>("result");  // its value afterwards, or the exact error text
        // Builds one row. The tag names it in the test output, and r is either the field's text
        // after the call or an error message, compared exactly.
        auto row = [](const char* tag, QStringList before, const char* n, const char* v, const char* key,
                      QString r) {
            QTest::newRow(tag) << before << QString(n) << QString(v) << QString(key) << r;
        };
        // The error text for a value that cannot be read as the option's type. arg fills in the
        // value first, then the option name.
        const QString bad = QStringLiteral("Invalid value \"%1\" for option \"%2\"");
        // The padded value still reads as 12, because values are trimmed before they are parsed.
        row("video frames", {}, "vframes", " 12 ", "maxFrames.video", "12");
        row("video frames, not a number", {}, "vframes", "many", "maxFrames.video",
            bad.arg("many", "vframes"));
        row("audio frames", {}, "aframes", "30", "maxFrames.audio", "30");
        row("data frames", {}, "dframes", "2", "maxFrames.data", "2");
        row("rate emulation", {}, "re", "1", "rateEmulation", "1");
        row("loop output", {}, "loop_output", "3", "loopOutput", "3");
        // Verbosity accepts negative numbers.
        row("verbosity", {}, "v", "-1", "verbose", "-1");
        row("audio sync", {}, "async", "1", "audioSyncMethod", "1");
        row("audio drift", {}, "adrift_threshold", "0.25", "audioDriftThreshold", "0.25");
        row("audio drift, not a number", {}, "adrift_threshold", "far", "audioDriftThreshold",
            bad.arg("far", "adrift_threshold"));
        // Given yes, shortest stores its flag as 1.
        row("shortest", {}, "shortest", "yes", "shortest", "1");
        row("dts delta", {}, "dts_delta_threshold", "4.5", "dtsDeltaThreshold", "4.5");
        row("program", {}, "programid", "7", "programId", "7");
        row("xerror", {}, "xerror", "1", "xerror", "1");
        row("copy initial frames", {}, "copyinkf", "1", "copyInitialNonKeyframes", "1");
        row("file size limit", {}, "fs", "1000000", "limitFileSize", "1000000");
        // itsoffset is read in seconds and stored in microseconds, so 1.5 becomes 1500000.
        row("input offset", {}, "itsoffset", "1.5", "inputTsOffset", "1500000");
        row("input offset, not a time", {}, "itsoffset", "later", "inputTsOffset",
            "Invalid duration value for itsoffset: later");
        // A duration of 0 is not stored. recordingTime keeps its unset value, the largest signed
        // 64-bit integer.
        row("zero duration ignored", {}, "t", "0", "recordingTime", "9223372036854775807");
        row("intra only", {}, "intra", "1", "intraOnly", "1");
        row("no video", {}, "vn", "1", "disable.video", "1");
        row("no subtitles", {}, "sn", "1", "disable.subtitle", "1");
        row("video discard", {}, "vdt", "16", "videoDiscard", "16");
        row("audio quality", {}, "aq", "4", "audioQScale", "4");
        row("top field first", {}, "top", "1", "topFieldFirst", "1");
        row("dc precision", {}, "dc", "10", "intraDcPrecision", "10");
        // Language codes are trimmed as well.
        row("audio language", {}, "alang", " fre ", "audioLanguage", "fre");
        row("subtitle language", {}, "slang", "ger", "subtitleLanguage", "ger");
        // The stored sample format is compared through the library's name for it.
        row("sample format", {}, "sample_fmt", "s16", "audioSampleFormat", "s16");
        row("sample format unknown", {}, "sample_fmt", "s99", "audioSampleFormat",
            bad.arg("s99", "sample_fmt"));
        row("mux delay", {}, "muxdelay", "0.3", "muxDelay", "0.3");
        // 0 is not stored, so muxDelay keeps 0.7, the value it holds when nothing has set it.
        row("mux delay zero ignored", {}, "muxdelay", "0", "muxDelay", "0.7");
        row("mux preload", {}, "muxpreload", "0.2", "muxPreload", "0.2");
        row("subtitle codec", {}, "scodec", "copy", "codecName.subtitle", "copy");
        // The before list sets three sides, so the option under test completes the set.
        row("crop sides", {"croptop=2", "cropbottom=4", "cropleft=6"}, "cropright", "8", "crop", "2,4,6,8");
        row("crop, not a number", {}, "cropleft", "a", "crop", bad.arg("a", "cropleft"));
        row("pad sides", {"padtop=2", "padbottom=4", "padleft=6"}, "padright", "8", "pad", "2,4,6,8");
        // padcolor expects hex digits. A colour name gets the generic invalid-value text.
        row("pad colour, not hex", {}, "padcolor", "white", "pad", bad.arg("white", "padcolor"));
        // Deinterlacing becomes the yadif filter in videoFilters.
        row("deinterlace", {}, "deinterlace", "1", "videoFilters", "yadif");
        // yadif goes in front of any filters already given, joined by a comma.
        row("deinterlace before filters", {"vfilters=hflip"}, "deinterlace", "1", "videoFilters",
            "yadif,hflip");
        // A second deinterlace=1 does not add yadif again.
        row("deinterlace once", {"deinterlace=1"}, "deinterlace", "1", "videoFilters", "yadif");
        // 0 leaves it off, and with no other filters the list stays empty.
        row("deinterlace off", {}, "deinterlace", "0", "videoFilters", "");
        row("bitstream filters", {"vbsf=h264_mp4toannexb", "absf=aac_adtstoasc"}, "sbsf", "null",
            "bitstreamFilters", "h264_mp4toannexb|aac_adtstoasc|null");
        // An unknown bitstream filter gets its own message, not the generic one.
        row("bitstream filter unknown", {}, "vbsf", "nosuch", "bitstreamFilters",
            "Unknown bitstream filter nosuch");
        // The norm before the hyphen picks size and rate: pal gives 352x288 at 25/1, and ntsc in
        // the next row gives 720x480 at 30000/1001.
        row("target with norm", {}, "target", "pal-vcd", "target", "vcd 352x288 25/1 mpeg1video mp2");
        row("target with ntsc norm", {}, "target", "ntsc-dvd", "target",
            "dvd 720x480 30000/1001 mpeg2video ac3");
        // With no input opened yet, f fills the input format.
        row("format sets input", {}, "f", "wav", "inputFormat", "wav");
        // map needs the file.stream form, so a bare word is refused.
        row("stream map, not a map", {}, "map", "first", "inputFormat", bad.arg("first", "map"));
        row("pass, not a number", {}, "pass", "one", "inputFormat", bad.arg("one", "pass"));
        // pass is parsed as a number first, so one is refused in the row above. 1 then gets the
        // same refusal text as the names that are not carried out.
        row("pass one not built", {}, "pass", "1", "inputFormat", "TODO: option - pass");
        // Matching is case-sensitive. VN is not vn, so nothing is thrown and disable.video stays
        // 0.
        row("names are exact", {}, "VN", "1", "disable.video", "0");
        // Spaces around the name are removed before matching.
        row("names are trimmed", {}, " vn ", "1", "disable.video", "1");
    }

    void settings() {
        QFETCH(QStringList, before);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, key);
        TCustomFFmpeg e;
        // Each before entry is split at its first '=': the left part is the name and the rest is
        // the value. These calls are outside the try, so an error from them never becomes the
        // compared result.
        for (const QString& b : before) e.SetOption(b.section('=', 0, 0), b.section('=', 1));
        QString got;
        // got receives either the field read back or the exception message, so one column covers
        // both outcomes.
        try {
            e.SetOption(name, value);
            // The field is read only when SetOption returned normally.
            got = field(e.Pending(), key);
        } catch (const FFmpegException& ex) {
            got = ex.Message();
        }
        QTEST(got, "result");
    }

    // One row per listed name. Ignored names expect their level-1 log line, and refused names
    // expect the exception text.
    void namesWithoutValue_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");  // the log, or the exact error text
        for (const char* n : kIgnored)
            QTest::newRow(n) << QString(n) << "1:Do nothing: option - " + QString(n);
        for (const char* n : kRefused) QTest::newRow(n) << QString(n) << "TODO: option - " + QString(n);
    }

    // An ignored name says so in the log; a name the engine does not carry out is refused. Neither reads
    // its value nor changes a setting.
    void namesWithoutValue() {
        QFETCH(QString, name);
        TCustomFFmpeg e;
        QStringList log;
        // Each log call becomes level:text, and several calls are joined with |. An ignored name
        // must therefore produce exactly one line to match.
        e.OnLog = [&](int level, const QString& t) { log << QStringLiteral("%1:%2").arg(level).arg(t); };
        QString got;
        try {
            // No option could parse this value. A name that tried to read it would fail with the
            // invalid-value text instead of the expected result.
            e.SetOption(name, QStringLiteral("not a value"));
            got = log.join('|');
        } catch (const FFmpegException& ex) {
            got = ex.Message();
        }
        QTEST(got, "result");
        // verbose keeps its starting 1 and inputFormat stays null, whether the name logged or
        // threw.
        QCOMPARE(e.Pending().verbose, 1);
        QVERIFY(e.Pending().inputFormat == nullptr);
    }
};

// Runs the class without a GUI application object.
QTEST_GUILESS_MAIN(TestFFmpegOptionNames)
#include "test_ffmpeg_option_names.moc"
