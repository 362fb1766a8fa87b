// Option handling of the transcoding engine: the typed setters and the generic setter that hands library
// options to codec, container and scaler contexts. SetOption and its table of names are in
// custom_ffmpeg_option_table.cpp.
#include <algorithm>
#include <cmath>

#include "convert/custom_ffmpeg.h"
#include "media/ffmpeg_exception.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

[[noreturn]] void fail(const QString& text) {
    throw FFmpegException(text);
}

// Replaces the value in place when the name is already listed, so a name keeps the position of its
// first setting: setting g=12 and then g=25 leaves one entry, g=25.
void upsert(QList<QPair<QString, QString>>& list, const QString& name, const QString& value) {
    for (auto& p : list)
        if (p.first == name) {
            p.second = value;
            return;
        }
    list.append({name, value});
}

}  // namespace

// Searches in a fixed order and stops at the first match: codec options per stream kind, format
// options, muxer-private options, scaler options, the private options of an already named encoder,
// and finally a name with an a, v or s prefix. Values are tried on scratch contexts before
// anything is stored, so a refused value leaves the lists unchanged; accepted values are kept as
// text for applyCodecOptions and the other apply steps.
bool TCustomFFmpeg::setGenericOption(const QString& rawName, const QString& rawValue) {
    QString name = rawName.trimmed();
    const QString value = rawValue.trimmed();
    // An empty name or value counts as accepted with nothing stored, so SetOption does not fail on
    // it.
    if (name.isEmpty() || value.isEmpty()) return true;
    if (name == QLatin1String("gop")) name = QStringLiteral("g");  // the older name of the GOP size
    const QByteArray n = name.toUtf8(), v = value.toUtf8();
    const AVClass* codecClass = avcodec_get_class();
    // Indexed by stream kind; the slot holding 0 is skipped by the loop, so no codec option is
    // ever stored for that kind.
    const int kindFlags[skKindCount] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                        AV_OPT_FLAG_SUBTITLE_PARAM};
    // Logs through av_log and returns false; SetOption turns the false into an exception carrying
    // the same text.
    auto refuse = [&] {
        av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", v.constData(),
               n.constData());
        return false;
    };
    bool found = false;
    // An option the codec class marks for more than one kind is stored in the list of each of
    // those kinds. A value one kind rejects refuses the whole call, but kinds tried earlier have
    // already stored it.
    for (int kind = 0; kind < skKindCount; ++kind) {
        if (!kindFlags[kind] ||
            !av_opt_find(&codecClass, n, nullptr, kindFlags[kind], AV_OPT_SEARCH_FAKE_OBJ))
            continue;
        // A fresh context per kind tests the value and is freed before the result is looked at, so
        // nothing leaks on the refusing path.
        AVCodecContext* scratch = avcodec_alloc_context3(nullptr);
        const int r = av_opt_set(scratch, n, v, 0);
        avcodec_free_context(&scratch);
        if (r < 0) return refuse();
        upsert(m_codecOptions[kind], name, value);
        found = true;
    }
    // A codec option takes precedence: a name that is also a format or scaler option is never
    // stored for those.
    if (found) return true;

    const AVClass* formatClass = avformat_get_class();
    // Format-level options are validated the same way on a scratch AVFormatContext and stored in
    // the single list of format options.
    if (av_opt_find(&formatClass, n, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) {
        AVFormatContext* scratch = avformat_alloc_context();
        const int r = av_opt_set(scratch, n, v, 0);
        avformat_free_context(scratch);
        if (r < 0) return refuse();
        upsert(m_formatOptions, name, value);
        return true;
    }
    // Muxer-private options (the MPEG muxers' "muxrate") go to the muxer when its header is written.
    if (name == QLatin1String("muxrate") ||
        (m_p.outputFormat && m_p.outputFormat->priv_class &&
         av_opt_find(const_cast<const AVClass**>(&m_p.outputFormat->priv_class), n, nullptr, 0,
                     AV_OPT_SEARCH_FAKE_OBJ))) {
        upsert(m_formatOptions, name, value);
        return true;
    }
    // For sws_flags the value is also read back as an integer into m_p.swsFlags, so "bicubic" is
    // stored both as text and as its flag bits.
    const AVClass* swsClass = sws_get_class();
    if (av_opt_find(&swsClass, n, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) {
        SwsContext* scratch = sws_alloc_context();
        const int r = av_opt_set(scratch, n, v, 0);
        int64_t flags = 0;
        if (r >= 0 && name == QLatin1String("sws_flags") &&
            av_opt_get_int(scratch, "sws_flags", 0, &flags) >= 0)
            m_p.swsFlags = int(flags);
        sws_freeContext(scratch);
        if (r < 0) return refuse();
        upsert(m_swsOptions, name, value);
        return true;
    }
    // Private options of an encoder already named ("preset", "crf", ...).
    for (int kind : {skVideo, skAudio}) {
        const AVCodec* c = avcodec_find_encoder_by_name(m_p.codecName[kind].toUtf8().constData());
        if (c && c->priv_class &&
            av_opt_find(const_cast<const AVClass**>(&c->priv_class), n, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) {
            upsert(m_codecOptions[kind], name, value);
            return true;
        }
    }
    // A prefix names the kind and the rest must be a codec option of that kind: "vqmin" tests
    // "qmin" against the video options and stores it as "qmin" in the video list. A name such as
    // "xfoo", or one whose rest fits no option of its kind, is ignored.
    if (name.size() > 1) {
        const QChar k = name.at(0);
        const int kind = k == QLatin1Char('a')   ? skAudio
                         : k == QLatin1Char('v') ? skVideo
                         : k == QLatin1Char('s') ? skSubtitle
                                                 : -1;
        const QByteArray rest = name.mid(1).toUtf8();
        if (kind >= 0 && av_opt_find(&codecClass, rest, nullptr, kindFlags[kind], AV_OPT_SEARCH_FAKE_OBJ)) {
            AVCodecContext* scratch = avcodec_alloc_context3(nullptr);
            const int r = av_opt_set(scratch, rest, v, 0);
            avcodec_free_context(&scratch);
            if (r < 0) return refuse();
            upsert(m_codecOptions[kind], name.mid(1), value);
        }
    }
    // Reaching here means no library knows the name, or only a prefixed search was tried, and
    // SetOption accepts it without an error.
    return true;  // an unknown name is ignored
}

// Options the context does not have are handed to the codec's private options through the
// dictionary, which is then meant for avcodec_open2: "preset" from the video list is not an
// AVCodecContext option and lands in privateOptions.
void TCustomFFmpeg::applyCodecOptions(AVCodecContext* ctx, int kind, AVDictionary** privateOptions,
                                      const AVCodec* codec) const {
    for (const auto& o : m_codecOptions[kind]) {
        const QByteArray n = o.first.toUtf8(), v = o.second.toUtf8();
        if (av_opt_set(ctx, n, v, 0) == AVERROR_OPTION_NOT_FOUND && codec && codec->priv_class)
            av_dict_set(privateOptions, n, v, 0);
    }
}

// One name is looked up both as a demuxer and as a muxer; both pending formats are overwritten, so
// a name known only as a muxer clears an earlier input format, and the reverse. Only when neither
// exists does it throw.
void TCustomFFmpeg::setFormat(const QString& rawName) {
    QString name = rawName;
    if (name.isEmpty()) return;
    if (name == QLatin1String("pgmyuv")) {
        Log(1, QStringLiteral("pgmyuv format is deprecated, use image2"));
        name = QStringLiteral("image2");
    }
    const QByteArray n = name.toUtf8();
    const AVInputFormat* in = av_find_input_format(n);
    const AVOutputFormat* out = av_guess_format(n, nullptr, nullptr);
    if (!in && !out) fail(QStringLiteral("Unknown input or output format: %1").arg(name));
    m_p.inputFormat = in;
    m_p.outputFormat = out;
}

// Sets only the demuxer, leaving the output format alone; an empty name keeps the current one.
void TCustomFFmpeg::SetInputFormat(const QString& name) {
    if (name.isEmpty()) return;
    const AVInputFormat* f = av_find_input_format(name.toUtf8().constData());
    if (!f) fail(QStringLiteral("Unknown input format: %1").arg(name));
    m_p.inputFormat = f;
}

// Sets only the muxer; an empty name keeps the current one, and an unknown one throws.
void TCustomFFmpeg::SetOutputFormat(const QString& name) {
    if (name.isEmpty()) return;
    const AVOutputFormat* f = av_guess_format(name.toUtf8().constData(), nullptr, nullptr);
    if (!f) fail(QStringLiteral("Unknown output format: %1").arg(name));
    m_p.outputFormat = f;
}

// av_parse_video_rate takes numbers, fractions and abbreviations, so "25", "30000/1001" and "ntsc"
// all parse; the rate is kept as a rational, with no rounding.
void TCustomFFmpeg::SetFrameRate(const QString& rate) {
    if (rate.isEmpty()) return;
    AVRational q;
    if (av_parse_video_rate(&q, rate.toUtf8().constData()) < 0) fail(QStringLiteral("Incorrect frame rate"));
    m_p.frameRate = q;
}

// Trims first, then accepts "WxH" or a size abbreviation such as "hd720"; the return is the
// library's (negative on failure).
int TCustomFFmpeg::parseFrameSize(const QString& s, int* w, int* h) {
    return av_parse_video_size(w, h, s.trimmed().toUtf8().constData());
}

// Both sides must be even: 640x480 is accepted and 641x480 refused. Setting a size also marks it
// as not taken from the input.
void TCustomFFmpeg::SetFrameSize(const QString& size) {
    if (size.isEmpty()) return;
    int w = 0, h = 0;
    if (parseFrameSize(size, &w, &h) < 0) fail(QStringLiteral("Incorrect frame size"));
    if ((w % 2) || (h % 2)) fail(QStringLiteral("Frame size must be a multiple of 2"));
    m_p.frameWidth = w;
    m_p.frameHeight = h;
    m_p.frameSizeFromInput = false;
}

// "16:9" gives 16/9 (about 1.778) and "1.3333" is read as it is. A zero height, a non-integer side
// ("4:3.5"), a zero ratio or an infinite or NaN one is refused, and the earlier ratio stays.
void TCustomFFmpeg::SetFrameAspectRatio(const QString& aspect) {
    if (aspect.isEmpty()) return;
    double ratio = 0;
    bool ok = false;
    const int colon = aspect.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool okW = false, okH = false;
        const int w = aspect.left(colon).trimmed().toInt(&okW),
                  h = aspect.mid(colon + 1).trimmed().toInt(&okH);
        ok = okW && okH && h != 0;
        if (ok) ratio = double(w) / h;
    } else {
        ratio = aspect.trimmed().toDouble(&ok);
    }
    if (!ok || ratio == 0 || !std::isfinite(ratio)) fail(QStringLiteral("Incorrect aspect ratio value."));
    m_p.frameAspectRatio = ratio;
}

// Names are the library's pixel format names such as "yuv420p".
void TCustomFFmpeg::SetPixelFormat(const QString& name) {
    if (name.isEmpty()) return;
    const AVPixelFormat f = av_get_pix_fmt(name.toUtf8().constData());
    if (f == AV_PIX_FMT_NONE) fail(QStringLiteral("Unknown pixel format requested: %1").arg(name));
    m_p.pixelFormat = f;
}

// A negative argument leaves that side unchanged, which is why each table row passes -1 for the
// other three. Each side must be even, and when the frame size is known the side plus the current
// opposite side must stay below it: with height 480 and bottom 100, top 378 is accepted and top
// 380 refused. A size set after the crop is not checked here.
void TCustomFFmpeg::SetCrop(int top, int bottom, int left, int right) {
    const char* names[] = {"Top", "Bottom", "Left", "Right"};
    const int values[] = {top, bottom, left, right};
    int* fields[] = {&m_p.cropTop, &m_p.cropBottom, &m_p.cropLeft, &m_p.cropRight};
    for (int i = 0; i < 4; ++i) {
        if (values[i] < 0) continue;
        if (values[i] % 2)
            fail(QStringLiteral("%1 crop size must be a multiple of 2").arg(QLatin1String(names[i])));
        const bool vertical = i < 2;
        const int other =
            vertical ? (i == 0 ? m_p.cropBottom : m_p.cropTop) : (i == 2 ? m_p.cropRight : m_p.cropLeft);
        const int extent = vertical ? m_p.frameHeight : m_p.frameWidth;
        if (extent > 0 && values[i] + other >= extent)
            fail(QStringLiteral(
                     "%1 crop dimensions are outside the range of the original image.\nRemember to crop "
                     "first and scale second.")
                     .arg(vertical ? QStringLiteral("Vertical") : QStringLiteral("Horizontal")));
        *fields[i] = values[i];
    }
}

// Same -1 convention as SetCrop, but only evenness is checked, with no bound against the frame
// size.
void TCustomFFmpeg::SetPad(int top, int bottom, int left, int right) {
    const char* names[] = {"Top", "Bottom", "Left", "Right"};
    const int values[] = {top, bottom, left, right};
    int* fields[] = {&m_p.padTop, &m_p.padBottom, &m_p.padLeft, &m_p.padRight};
    for (int i = 0; i < 4; ++i) {
        if (values[i] < 0) continue;
        if (values[i] % 2)
            fail(QStringLiteral("%1 pad size must be a multiple of 2").arg(QLatin1String(names[i])));
        *fields[i] = values[i];
    }
}

// The Y weights add up to 1024 and the Cb and Cr weights to 0, so any grey gives Y equal to its
// level and 128 for both chroma values: white 0xffffff gives 255, 128, 128. Pure red gives Y
// (306*255+512)>>10 = 76, and Cr comes out at 256, which the clamp brings down to 255.
void TCustomFFmpeg::SetPadColor(unsigned rgb) {
    // JPEG (full-range BT.601) RGB to YCbCr in 10-bit fixed point.
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    m_p.padColor[0] = std::clamp((306 * r + 601 * g + 117 * b + 512) >> 10, 0, 255);
    m_p.padColor[1] = std::clamp(((-173 * r - 339 * g + 512 * b + 512) >> 10) + 128, 0, 255);
    m_p.padColor[2] = std::clamp(((512 * r - 429 * g - 83 * b + 512) >> 10) + 128, 0, 255);
}

// An empty name keeps the current codec; the name is stored unchecked here and is also what
// setGenericOption uses to find encoder-private options.
void TCustomFFmpeg::SetVideoCodec(const QString& name) {
    if (!name.isEmpty()) m_p.codecName[skVideo] = name;
}

void TCustomFFmpeg::SetAudioCodec(const QString& name) {
    if (!name.isEmpty()) m_p.codecName[skAudio] = name;
}

void TCustomFFmpeg::SetSubtitleCodec(const QString& name) {
    if (!name.isEmpty()) m_p.codecName[skSubtitle] = name;
}

// Must be exactly four Latin-1 characters, as in "XVID"; any other length throws and the earlier
// tag stays.
void TCustomFFmpeg::SetVideoTag(const QString& tag) {
    if (tag.isEmpty()) return;
    if (tag.toLatin1().size() != 4) fail(QStringLiteral("video tag parameter must be 4 chars"));
    m_p.videoTag = tag;
}

void TCustomFFmpeg::SetAudioTag(const QString& tag) {
    if (tag.isEmpty()) return;
    if (tag.toLatin1().size() != 4) fail(QStringLiteral("audio tag parameter must be 4 chars"));
    m_p.audioTag = tag;
}

// Replaces the whole chain, including a yadif put there by setDeinterlace.
void TCustomFFmpeg::SetVideoFilters(const QString& chain) {
    if (!chain.isEmpty()) m_p.videoFilters = chain;
}

// The range is (0, 255]; NaN fails too, because both comparisons are false for it.
void TCustomFFmpeg::SetQScale(double q) {
    if (!(q > 0.0 && q <= 255)) fail(QStringLiteral("qscale must be > 0.0 and <= 255"));
    m_p.videoQScale = float(q);
}

// 1 and 2 pass the first check only to reach the second throw, so this setter never returns
// normally.
void TCustomFFmpeg::SetPass(int pass) {
    if (pass != 1 && pass != 2) fail(QStringLiteral("pass number can be only 1 or 2"));
    fail(QStringLiteral("TODO: option - pass"));  // two-pass encoding is not built
}

// Zero or a negative count is ignored and the current value stays.
void TCustomFFmpeg::SetAudioChannels(int channels) {
    if (channels > 0) m_p.audioChannels = channels;
}

void TCustomFFmpeg::SetAudioSampleRate(int rate) {
    if (rate > 0) m_p.audioSampleRate = rate;
}

// Zero is kept and only negatives are ignored.
void TCustomFFmpeg::SetAudioVolume(int volume) {
    if (volume >= 0) m_p.audioVolume = volume;
}

// Goes through SetOption, so a name such as "b" or "ab" gets the table's handling, the low-bitrate
// warning included; zero or a negative value is skipped without a call.
void TCustomFFmpeg::SetBitRateOption(const char* name, int value) {
    if (value <= 0) return;
    SetOption(QString::fromLatin1(name), QString::number(value));
}

// Only positive values are kept; zero cannot be set here.
void TCustomFFmpeg::SetMuxDelay(double seconds) {
    if (seconds > 0) m_p.muxDelay = seconds;
}

void TCustomFFmpeg::SetMuxPreload(double seconds) {
    if (seconds > 0) m_p.muxPreload = seconds;
}

// Keeps the limit in microseconds and the total in milliseconds for progress reports: 90000000
// gives 90000. A limit of zero or less is ignored.
void TCustomFFmpeg::SetRecordingTime(int64_t us) {
    if (us > 0) {
        m_p.recordingTime = us;
        m_totalOutputDuration = int(us / 1000);
    }
}

// Same keep-the-position rule as upsert: a repeated key changes its value where it first appeared.
// An empty key or value is dropped without an error.
void TCustomFFmpeg::SetMetadata(const QString& key, const QString& value) {
    if (key.isEmpty() || value.isEmpty()) return;
    for (auto& p : m_p.metadata)
        if (p.first == key) {
            p.second = value;
            return;
        }
    m_p.metadata.append({key, value});
}
