// The engine's command-line options as one table, kept the way the ffmpeg tool keeps its own: each entry
// names the option, says what kind of value it reads, and either names the pending field it sets or the
// handler that carries it out. SetOption looks the name up, reads the value, then applies it; a name not
// in the table goes to the generic setter (library options of codecs, containers and the scaler).
#include <QRegularExpression>
#include <cstring>
#include <type_traits>
#include <variant>

#include "convert/custom_ffmpeg.h"
#include "media/ffmpeg_exception.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

namespace {

// What an option does with its value before the field or handler sees it.
enum TOptionValue : unsigned {
    ovNone,      // the value is not read; a yes/no field is set to yes
    ovText,      // the trimmed text
    ovInt,       // a whole number
    ovDouble,    // a decimal number
    ovBool,      // "0" is false, anything else true
    ovDuration,  // a time span, in microseconds
    ovDate,      // a point in time, in microseconds since 1970
    ovIgnored,   // accepted and logged, nothing else happens
    ovNotBuilt,  // refused: the engine does not carry it out
};

// Every refusal in this file leaves through this throw, so a caller of SetOption gets an
// FFmpegException rather than a return code; being noreturn also lets the ovNotBuilt case in
// SetOption end without a break.
[[noreturn]] void fail(const QString& text) {
    throw FFmpegException(text);
}

// %1 takes the value and %2 the name, so SetOption("fs", "abc") reports: Invalid value "abc" for
// option "fs".
[[noreturn]] void failValue(const QString& name, const QString& v) {
    fail(QStringLiteral("Invalid value \"%1\" for option \"%2\"").arg(v, name));
}

// The duration flag selects av_parse_time's span syntax, where "90" and "00:01:30" both give
// 90000000; with it false the text is read as a date. A negative result from the library throws
// with the kind, name and text in the message, so a caller never sees a partial value.
int64_t parseTime(const QString& name, const QString& v, bool duration) {
    int64_t t = 0;
    if (av_parse_time(&t, v.toUtf8().constData(), duration) < 0)
        fail(QStringLiteral("Invalid %1 value for %2: %3")
                 .arg(duration ? QStringLiteral("duration") : QStringLiteral("date"), name, v));
    return t;
}

}  // namespace

// An option's value as read by its kind: `text` always, the number fields when the kind reads them.
struct TCustomFFmpeg::OptionArg {
    QString name, text;
    // Only the member matching the row's kind is filled (i for ovInt, d for ovDouble, b for
    // ovBool, time for ovDuration and ovDate); the rest keep these zero defaults, which is what a
    // handler reading the wrong member would get.
    int i = 0;
    double d = 0;
    bool b = false;
    int64_t time = 0;
};

// One row of the table: value decides how the text is read, then a non-null handler gets the whole
// OptionArg; otherwise the member pointer held in field is written on m_p. A monostate field with
// no handler writes nothing.
struct TCustomFFmpeg::OptionDef {
    using Field = std::variant<std::monostate, int TPendingSettings::*, int64_t TPendingSettings::*,
                               double TPendingSettings::*, float TPendingSettings::*,
                               bool TPendingSettings::*, QString TPendingSettings::*>;
    using Handler = void (*)(TCustomFFmpeg& e, const OptionArg& a);

    // Compared exactly and case-sensitively against the trimmed name, and no row starts with a
    // dash, so "-f" or "F" finds nothing here and goes to the generic setter.
    const char* name;
    TOptionValue value;
    Field field;  // set with the value read, when there is no handler
    // When set, field is not looked at at all; a row with a handler always leaves field empty.
    Handler handler = nullptr;
};

// The table is a function-local static, built once on first use, so the returned pointer stays
// valid for the rest of the program; the result is the first row whose name matches, or null when
// none does.
const TCustomFFmpeg::OptionDef* TCustomFFmpeg::findOption(const QString& name) {
    using E = TCustomFFmpeg;
    using A = OptionArg;
    using P = TPendingSettings;
    // Main options first, then video, audio, subtitle and muxer options, as the ffmpeg tool lists them.
    static const OptionDef kOptions[] = {
        {"L", ovIgnored, {}},
        {"h", ovIgnored, {}},
        {"version", ovIgnored, {}},
        {"formats", ovIgnored, {}},
        {"f", ovText, {}, [](E& e, const A& a) { e.setFormat(a.text); }},
        {"i", ovIgnored, {}},
        {"y", ovIgnored, {}},
        {"map", ovText, {}, [](E& e, const A& a) { e.addStreamMap(a.name, a.text); }},
        {"map_meta_data", ovNotBuilt, {}},
        {"t", ovDuration, {}, [](E& e, const A& a) { e.SetRecordingTime(a.time); }},
        {"fs", ovInt, &P::limitFileSize},
        {"ss", ovDuration, &P::startTime},
        {"itsoffset", ovDuration, &P::inputTsOffset},
        {"itsscale", ovNotBuilt, {}},
        {"timestamp", ovDate, {}, [](E& e, const A& a) { e.SetTimestamp(a.time / 1000000); }},
        {"metadata", ovText, {}, [](E& e, const A& a) { e.setMetadataOption(a.name, a.text); }},
        {"dframes", ovInt, {}, [](E& e, const A& a) { e.m_p.maxFrames[skData] = a.i; }},
        {"benchmark", ovIgnored, {}},
        {"dump", ovIgnored, {}},
        {"hex", ovIgnored, {}},
        {"re", ovBool, &P::rateEmulation},
        {"loop_input", ovNotBuilt, {}},
        {"loop_output", ovInt, &P::loopOutput},
        {"v", ovInt, &P::verbose},
        {"target", ovText, {}, [](E& e, const A& a) { e.setTargetOption(a.text); }},
        {"threads", ovNotBuilt, {}},
        {"vsync", ovInt, &P::videoSyncMethod},
        {"async", ovInt, &P::audioSyncMethod},
        {"adrift_threshold", ovDouble, &P::audioDriftThreshold},
        {"vglobal", ovNotBuilt, {}},
        {"copyts", ovNone, &P::copyTs},
        {"shortest", ovBool, &P::shortest},
        {"dts_delta_threshold", ovDouble, &P::dtsDeltaThreshold},
        {"programid", ovInt, &P::programId},
        {"xerror", ovBool, &P::xerror},
        {"copyinkf", ovBool, &P::copyInitialNonKeyframes},
        {"b", ovText, {}, [](E& e, const A& a) { e.setBitRate(a.name, a.text); }},
        {"vb", ovText, {}, [](E& e, const A& a) { e.setBitRate(a.name, a.text); }},
        {"vframes", ovInt, {}, [](E& e, const A& a) { e.m_p.maxFrames[skVideo] = a.i; }},
        {"r", ovText, {}, [](E& e, const A& a) { e.SetFrameRate(a.text); }},
        {"s", ovText, {}, [](E& e, const A& a) { e.SetFrameSize(a.text); }},
        {"aspect", ovText, {}, [](E& e, const A& a) { e.SetFrameAspectRatio(a.text); }},
        {"pix_fmt", ovText, {}, [](E& e, const A& a) { e.SetPixelFormat(a.text); }},
        {"croptop", ovInt, {}, [](E& e, const A& a) { e.SetCrop(a.i, -1, -1, -1); }},
        {"cropbottom", ovInt, {}, [](E& e, const A& a) { e.SetCrop(-1, a.i, -1, -1); }},
        {"cropleft", ovInt, {}, [](E& e, const A& a) { e.SetCrop(-1, -1, a.i, -1); }},
        {"cropright", ovInt, {}, [](E& e, const A& a) { e.SetCrop(-1, -1, -1, a.i); }},
        {"padtop", ovInt, {}, [](E& e, const A& a) { e.SetPad(a.i, -1, -1, -1); }},
        {"padbottom", ovInt, {}, [](E& e, const A& a) { e.SetPad(-1, a.i, -1, -1); }},
        {"padleft", ovInt, {}, [](E& e, const A& a) { e.SetPad(-1, -1, a.i, -1); }},
        {"padright", ovInt, {}, [](E& e, const A& a) { e.SetPad(-1, -1, -1, a.i); }},
        {"padcolor", ovText, {}, [](E& e, const A& a) { e.setPadColorOption(a.name, a.text); }},
        {"intra", ovBool, &P::intraOnly},
        {"vn", ovBool, {}, [](E& e, const A& a) { e.m_p.disable[skVideo] = a.b; }},
        {"vdt", ovInt, &P::videoDiscard},
        {"qscale", ovDouble, {}, [](E& e, const A& a) { e.SetQScale(a.d); }},
        {"rc_override", ovNotBuilt, {}},
        {"vcodec", ovText, {}, [](E& e, const A& a) { e.SetVideoCodec(a.text); }},
        {"me_threshold", ovNotBuilt, {}},
        {"sameq", ovNotBuilt, {}},
        {"pass", ovInt, {}, [](E& e, const A& a) { e.SetPass(a.i); }},
        {"passlogfile", ovNotBuilt, {}},
        {"deinterlace", ovBool, {}, [](E& e, const A& a) { e.setDeinterlace(a.b); }},
        {"psnr", ovNone, {}, [](E& e, const A&) { e.setPsnr(); }},
        {"vstats", ovNotBuilt, {}},
        {"vstats_file", ovNotBuilt, {}},
        {"vhook", ovNotBuilt, {}},
        {"vfilters", ovText, {}, [](E& e, const A& a) { e.SetVideoFilters(a.text); }},
        {"intra_matrix", ovNotBuilt, {}},
        {"inter_matrix", ovNotBuilt, {}},
        {"top", ovInt, &P::topFieldFirst},
        {"dc", ovInt, &P::intraDcPrecision},
        {"vtag", ovText, {}, [](E& e, const A& a) { e.SetVideoTag(a.text); }},
        {"newvideo", ovNotBuilt, {}},
        {"qphist", ovNotBuilt, {}},
        {"force_fps", ovNotBuilt, {}},
        {"ab", ovText, {}, [](E& e, const A& a) { e.setBitRate(a.name, a.text); }},
        {"aframes", ovInt, {}, [](E& e, const A& a) { e.m_p.maxFrames[skAudio] = a.i; }},
        {"aq", ovDouble, &P::audioQScale},
        {"ar", ovInt, {}, [](E& e, const A& a) { e.SetAudioSampleRate(a.i); }},
        {"ac", ovInt, {}, [](E& e, const A& a) { e.SetAudioChannels(a.i); }},
        {"an", ovBool, {}, [](E& e, const A& a) { e.m_p.disable[skAudio] = a.b; }},
        {"acodec", ovText, {}, [](E& e, const A& a) { e.SetAudioCodec(a.text); }},
        {"atag", ovText, {}, [](E& e, const A& a) { e.SetAudioTag(a.text); }},
        {"vol", ovInt, {}, [](E& e, const A& a) { e.SetAudioVolume(a.i); }},
        {"newaudio", ovNotBuilt, {}},
        {"alang", ovText, &P::audioLanguage},
        {"sample_fmt", ovText, {}, [](E& e, const A& a) { e.setSampleFormat(a.name, a.text); }},
        {"sn", ovBool, {}, [](E& e, const A& a) { e.m_p.disable[skSubtitle] = a.b; }},
        {"scodec", ovText, {}, [](E& e, const A& a) { e.SetSubtitleCodec(a.text); }},
        {"newsubtitle", ovNotBuilt, {}},
        {"slang", ovText, &P::subtitleLanguage},
        {"vc", ovNotBuilt, {}},
        {"tvstd", ovNotBuilt, {}},
        {"isync", ovNotBuilt, {}},
        {"muxdelay", ovDouble, {}, [](E& e, const A& a) { e.SetMuxDelay(a.d); }},
        {"muxpreload", ovDouble, {}, [](E& e, const A& a) { e.SetMuxPreload(a.d); }},
        {"absf", ovText, {}, [](E& e, const A& a) { e.addBitstreamFilter(skAudio, a.text); }},
        {"vbsf", ovText, {}, [](E& e, const A& a) { e.addBitstreamFilter(skVideo, a.text); }},
        {"sbsf", ovText, {}, [](E& e, const A& a) { e.addBitstreamFilter(skSubtitle, a.text); }},
        {"apre", ovIgnored, {}},
        {"vpre", ovIgnored, {}},
        {"spre", ovIgnored, {}},
    };
    // A plain linear scan in table order; with one row per name the order only matters for speed.
    for (const OptionDef& def : kOptions)
        if (name == QLatin1String(def.name)) return &def;
    return nullptr;
}

// The flow is trim, look up, read, apply. A call such as SetOption(" ss ", "1:30") finds the ss
// row, reads 90000000 microseconds through parseTime and, with no handler, stores it in
// m_p.startTime through the variant. The pending settings change only after the value has been
// read without error.
void TCustomFFmpeg::SetOption(const QString& rawName, const QString& value) {
    OptionArg a;
    a.name = rawName.trimmed();
    a.text = value.trimmed();
    const OptionDef* def = findOption(a.name);
    if (!def) {
        // setGenericOption returns false only when a library rejects the value; a name it does not
        // know is accepted and ignored, so an unknown option never reaches failValue.
        if (!setGenericOption(a.name, a.text)) failValue(a.name, a.text);
        return;
    }
    // Read the value first, so that a refused one changes nothing.
    bool ok = true;
    switch (def->value) {
        // Returns before reading the value, so an ignored option such as "i" is accepted with any
        // text, even an empty one.
        case ovIgnored:
            Log(1, QStringLiteral("Do nothing: option - ") + a.name);
            return;
        // Throws before any state changes.
        case ovNotBuilt:
            fail(QStringLiteral("TODO: option - ") + a.name);
        // ovNone ignores the text entirely; ovText passes the trimmed text on as it is, empty
        // included.
        case ovNone:
        case ovText:
            break;
        // QString::toInt clears ok for an empty text, for trailing junk ("12abc") or for a number
        // outside int, and the check after the switch turns that into failValue.
        case ovInt:
            a.i = a.text.toInt(&ok);
            break;
        case ovDouble:
            a.d = a.text.toDouble(&ok);
            break;
        // This kind never fails: only the exact text "0" gives false, so "", "no" and "false" all
        // give true.
        case ovBool:
            a.b = a.text != QLatin1String("0");
            break;
        // parseTime throws itself on a bad text, so ok is never cleared for these two kinds.
        case ovDuration:
        case ovDate:
            a.time = parseTime(a.name, a.text, def->value == ovDuration);
            break;
    }
    // Only the int and double kinds can clear ok.
    if (!ok) failValue(a.name, a.text);
    // The handler is handed the whole argument, so it can read name for its own error messages;
    // field is not written.
    if (def->handler) return def->handler(*this, a);
    using P = TPendingSettings;
    // The lambda is instantiated once per alternative of the variant, and monostate matches no
    // branch, so a row without a handler or field ends here with no effect.
    std::visit(
        [&](auto member) {
            using T = decltype(member);
            // Each branch picks the parsed member by the field's type: an int64_t field takes a.i
            // for an ovInt row (fs) and a.time otherwise (ss, itsoffset); a float field is
            // narrowed from a.d; a bool field is always true for ovNone (copyts) and a.b
            // otherwise; a QString field gets the trimmed text.
            if constexpr (std::is_same_v<T, int P::*>)
                m_p.*member = a.i;
            else if constexpr (std::is_same_v<T, int64_t P::*>)
                m_p.*member = def->value == ovInt ? a.i : a.time;
            else if constexpr (std::is_same_v<T, double P::*>)
                m_p.*member = a.d;
            else if constexpr (std::is_same_v<T, float P::*>)
                m_p.*member = float(a.d);
            else if constexpr (std::is_same_v<T, bool P::*>)
                m_p.*member = def->value == ovNone || a.b;
            else if constexpr (std::is_same_v<T, QString P::*>)
                m_p.*member = a.text;
        },
        def->field);
}

// Accepts "file.stream" with an optional ":" or "," followed by "syncfile.syncstream", digits
// only, so "0.1" maps file 0 stream 1 and "0.1:1.0" also names file 1 stream 0 as the sync source.
// Spaces inside, signs or other text fail. Each call appends, so the list's order is the order of
// the calls and duplicates stay.
void TCustomFFmpeg::addStreamMap(const QString& name, const QString& v) {
    // Built once as a static, so every call reuses the compiled pattern.
    static const QRegularExpression re(QStringLiteral("^(\\d+)\\.(\\d+)(?:[:,](\\d+)\\.(\\d+))?$"));
    const auto m = re.match(v);
    if (!m.hasMatch()) failValue(name, v);
    TStreamMap map;
    map.file = m.captured(1).toInt();
    map.stream = m.captured(2).toInt();
    // A missing sync part makes the mapped stream its own sync source: "0.1" gives syncFile 0 and
    // syncStream 1.
    map.syncFile = m.captured(3).isEmpty() ? map.file : m.captured(3).toInt();
    map.syncStream = m.captured(4).isEmpty() ? map.stream : m.captured(4).toInt();
    m_p.streamMaps.append(map);
}

// Splits at the first '=', so "title=a=b" sets title to "a=b". A missing '=' (eq -1) or an empty
// key (eq 0, as in "=x") is refused, while "title=" reaches SetMetadata with an empty value, which
// it ignores.
void TCustomFFmpeg::setMetadataOption(const QString& name, const QString& v) {
    const qsizetype eq = v.indexOf(QLatin1Char('='));
    if (eq <= 0) failValue(name, v);
    SetMetadata(v.left(eq), v.mid(eq + 1));
}

// The text is read as base-16 RGB, so "ff0000" gives 0xff0000; text that is not hex, or is empty,
// fails before the colour changes.
void TCustomFFmpeg::setPadColorOption(const QString& name, const QString& v) {
    bool ok = false;
    const unsigned rgb = v.toUInt(&ok, 16);
    if (!ok) failValue(name, v);
    SetPadColor(rgb);
}

// The leading '+' adds psnr to whatever codec flags the context has when applied; stored under the
// name "flags", it replaces any earlier flags entry in the pending list.
void TCustomFFmpeg::setPsnr() {
    setGenericOption(QStringLiteral("flags"), QStringLiteral("+psnr"));
}

// A standard prefix is split off as the norm: "pal-dvd" gives norm "pal" and target "dvd", while
// "dvd" keeps norm "auto" and target "dvd". The prefixes exclude each other, so at most one
// matches even though the loop does not stop.
void TCustomFFmpeg::setTargetOption(const QString& v) {
    QString norm = QStringLiteral("auto"), target = v;
    for (const char* prefix : {"pal-", "ntsc-", "film-"})
        if (v.startsWith(QLatin1String(prefix))) {
            norm = QString::fromLatin1(prefix).chopped(1);
            target = v.mid(int(strlen(prefix)));
        }
    SetTarget(target, norm, QStringLiteral("ntsc"));
}

// The value is stored through the generic setter first; the scratch context then reads the text as
// the codec option "b" would, suffixes included, so "128" triggers the warning while "128k"
// (128000) does not.
void TCustomFFmpeg::setBitRate(const QString& name, const QString& v) {
    if (!setGenericOption(name, v)) failValue(name, v);
    AVCodecContext* probe = avcodec_alloc_context3(nullptr);
    av_opt_set(probe, "b", v.toUtf8().constData(), 0);
    if (probe->bit_rate < 1000)
        Log(1,
            QStringLiteral("WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not "
                           "kbits/s"));
    avcodec_free_context(&probe);
}

// Puts yadif at the front of the chain unless the chain already names it; turning it off changes
// nothing. SetVideoFilters replaces the whole chain, so a later -vfilters drops the yadif added
// here.
void TCustomFFmpeg::setDeinterlace(bool on) {
    if (on && !m_p.videoFilters.contains(QLatin1String("yadif")))
        m_p.videoFilters = m_p.videoFilters.isEmpty() ? QStringLiteral("yadif")
                                                      : QStringLiteral("yadif,") + m_p.videoFilters;
}

// Names are the library's sample format names such as "s16" or "fltp"; an unknown name fails and
// the earlier format stays.
void TCustomFFmpeg::setSampleFormat(const QString& name, const QString& v) {
    const AVSampleFormat f = av_get_sample_fmt(v.toUtf8().constData());
    if (f == AV_SAMPLE_FMT_NONE) failValue(name, v);
    m_p.audioSampleFormat = f;
}

// The filter's existence is checked now, so a misspelt name fails while options are read rather
// than during the run. Names are appended in call order, and the same filter may appear twice.
void TCustomFFmpeg::addBitstreamFilter(int kind, const QString& name) {
    if (!av_bsf_get_by_name(name.toUtf8().constData()))
        fail(QStringLiteral("Unknown bitstream filter %1").arg(name));
    m_p.bitstreamFilters[kind].append(name);
}
