/*
 * Opens a media file through FFmpeg, or takes over an input opened elsewhere, and reports on its
 * container and streams. LoadFile and AttachInput both go through Close first, so only one input
 * is held at a time; an input this object opened is closed, while an attached one is only
 * forgotten. Each of them ends by calling scanStreams, which caches the stream and program counts
 * and the first audio, video and subtitle index. findStream and GetInfoText read those cached
 * values rather than the live context. The Get*Info methods fill fixed-size records, with -1 for
 * unknown numbers, and GetInfoText builds a multi-line description from them.
 */
#include "convert/custom_av_probe.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>
#include <cstring>
#include <mutex>

#include "media/av_log_levels.h"
#include "media/codec_loader.h"
#include "media/ffmpeg_exception.h"
#include "media/media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
}

namespace {

// The buffer is zeroed and at most size-1 bytes are copied, so the text always ends in a zero
// byte. The first key present wins, so "author" is used before "artist". When no key is present,
// the buffer is left empty.
void copyTag(char* dst, size_t size, const AVDictionary* dict, std::initializer_list<const char*> keys) {
    std::memset(dst, 0, size);
    for (const char* k : keys) {
        if (const AVDictionaryEntry* e = av_dict_get(dict, k, nullptr, 0)) {
            std::strncpy(dst, e->value, size - 1);
            return;
        }
    }
}

// atoi stops at the first non-digit, so a "date" of "2004-05-01" gives 2004. When no key is
// present, the result is 0, which GetInfoText treats as unset.
int intTag(const AVDictionary* dict, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (const AVDictionaryEntry* e = av_dict_get(dict, k, nullptr, 0)) return std::atoi(e->value);
    return 0;
}

// Clears the fields shared by the audio and video records, so a failed lookup leaves empty texts
// and -1 numbers.
void clearStreamInfo(TProbeStreamInfo& info) {
    std::memset(info.Language, 0, sizeof info.Language);
    std::memset(info.CodecName, 0, sizeof info.CodecName);
    info.StartTime = info.StartTimeUs = info.Duration = info.DurationUs = -1;
    info.BitRate = -1;
}

// Maps the engine's level onto an FFmpeg log level; `value` fills at most one %d in `fmt`.
void logMessage(int engineLevel, const char* fmt, int value = 0) {
    av_log(nullptr, EngineToAVLevel(engineLevel), fmt, value);
}

// Formats microseconds as seconds with six decimals, for example 1500000 gives "1.500000".
QString secondsText(int64_t us) {
    const int64_t secs = us / AV_TIME_BASE;
    const int64_t rest = us % AV_TIME_BASE;
    return QString::asprintf("%d.%.6d", int(secs), int(rest < 0 ? -rest : rest));
}

}  // namespace

// With no input yet, scanStreams sets every count and first index to -1.
TCustomAVProbe::TCustomAVProbe() {
    scanStreams();
}

TCustomAVProbe::~TCustomAVProbe() {
    Close();
}

// Throws for the first library that is not loaded, checked in the order codec, format, util,
// scale, before any input is touched.
void TCustomAVProbe::checkLibraries() {
    static const struct {
        int index;
        const char* text;
    } needed[] = {{libAVCodec, "LibAVCodec not loaded."},
                  {libAVFormat, "LibAVFormat not loaded."},
                  {libAVUtil, "LibAVUtil not loaded."},
                  {libSwScale, "LibSwScale not loaded."}};
    for (const auto& n : needed)
        if (!FFLoader().IsLibraryLoaded(n.index)) throw FFmpegException(QString::fromLatin1(n.text));
}

// An unknown format name returns false with m_lastError set, and the previous input has already
// been closed by then.
bool TCustomAVProbe::LoadFile(const QString& fileName, const QString& formatName) {
    checkLibraries();
    Close();
    const AVInputFormat* fmt = nullptr;
    if (!formatName.isEmpty()) {
        fmt = av_find_input_format(formatName.toUtf8().constData());
        if (!fmt) {
            m_lastError = QStringLiteral("Unknown input format: %1").arg(formatName);
            return false;
        }
    }
    AVFormatContext* ctx = nullptr;
    AVDictionary* options = nullptr;
    int err = OpenMediaInput(&ctx, fileName.toUtf8(), fmt, &options, fileName, &m_lastError);
    // The options dictionary is freed whether or not the open succeeded.
    av_dict_free(&options);
    if (err < 0) return false;
    // Ownership is recorded before probing, so the Close on a probing failure closes this input
    // instead of leaking it.
    m_input = ctx;
    m_ownsInput = true;
    {
        // Probing can open decoders, so it runs under the shared codec lock that is also taken
        // where codec contexts are freed.
        std::lock_guard<std::recursive_mutex> g(CodecLock());
        err = avformat_find_stream_info(ctx, nullptr);
    }
    if (err < 0) {
        m_lastError = QStringLiteral("%1: could not find codec parameters").arg(fileName);
        Close();
        return false;
    }
    scanStreams();
    // Set only after success; Close clears it, so a failed load leaves it empty.
    m_forcedFormat = formatName;
    return true;
}

// The counts are taken now; streams the input gains later are not counted until the next scan.
void TCustomAVProbe::AttachInput(AVFormatContext* input) {
    checkLibraries();
    Close();
    m_ownsInput = false;
    m_input = input;
    scanStreams();
}

// Also runs from the destructor and at the start of each load or attach.
void TCustomAVProbe::Close() {
    m_forcedFormat.clear();
    if (m_input) {
        // avformat_close_input also sets m_input to null; an attached input is left open for its
        // owner.
        if (m_ownsInput) avformat_close_input(&m_input);
        m_input = nullptr;
    }
    m_ownsInput = false;
    scanStreams();
}

// -1 means there is no input, and 0 means the input has no stream of that kind. The post-increment
// records the first index as the count leaves 0. For example, streams video, audio, audio give a
// video count of 1 with first 0, and an audio count of 2 with first 1.
void TCustomAVProbe::scanStreams() {
    m_streamCount = m_programCount = m_audioCount = m_videoCount = m_subtitleCount = -1;
    m_firstAudio = m_firstVideo = m_firstSubtitle = -1;
    if (!m_input) return;
    m_streamCount = int(m_input->nb_streams);
    m_programCount = int(m_input->nb_programs);
    m_audioCount = m_videoCount = m_subtitleCount = 0;
    for (int i = 0; i < m_streamCount; ++i) {
        switch (m_input->streams[i]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                if (m_videoCount++ == 0) m_firstVideo = i;
                break;
            case AVMEDIA_TYPE_AUDIO:
                if (m_audioCount++ == 0) m_firstAudio = i;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                if (m_subtitleCount++ == 0) m_firstSubtitle = i;
                break;
            default:
                break;
        }
    }
}

// The memset leaves the tag texts empty and TimeStamp at 0 whenever there is no parsable
// creation_time. Times are in AV_TIME_BASE units (microseconds).
void TCustomAVProbe::GetFormatInfo(TProbeFormatInfo& info) const {
    std::memset(&info, 0, sizeof info);
    if (!m_input) {
        info.StartTime = info.Duration = info.TimeStamp = -1;
        info.BitRate = info.Year = info.Track = -1;
        logMessage(1, "file not loaded.\n");
        return;
    }
    info.StartTime = m_input->start_time == AV_NOPTS_VALUE ? -1 : m_input->start_time;
    info.Duration = m_input->duration == AV_NOPTS_VALUE ? -1 : m_input->duration;
    // The bit rate is clamped so that a 64-bit rate cannot wrap in the 32-bit field.
    info.BitRate = int32_t(std::min<int64_t>(m_input->bit_rate, INT32_MAX));
    const AVDictionary* md = m_input->metadata;
    if (const AVDictionaryEntry* e = av_dict_get(md, "creation_time", nullptr, 0)) {
        int64_t t = 0;
        // Parsed as a date into microseconds since the epoch, then stored in whole seconds.
        if (av_parse_time(&t, e->value, 0) == 0) info.TimeStamp = t / AV_TIME_BASE;
    }
    copyTag(info.Title, sizeof info.Title, md, {"title"});
    copyTag(info.Author, sizeof info.Author, md, {"author", "artist"});
    copyTag(info.Copyright, sizeof info.Copyright, md, {"copyright"});
    copyTag(info.Comment, sizeof info.Comment, md, {"comment"});
    copyTag(info.Album, sizeof info.Album, md, {"album"});
    copyTag(info.Genre, sizeof info.Genre, md, {"genre"});
    info.Year = intTag(md, {"year", "date"});
    info.Track = intTag(md, {"track"});
}

// A negative index picks the first stream of the kind: audio when mediaType is audio, otherwise
// video. StartTime and Duration stay in the stream's time base, while the Us fields are rescaled;
// for example, start 90000 at 1/90000 gives StartTimeUs 1000000.
AVStream* TCustomAVProbe::findStream(int index, int mediaType, TProbeStreamInfo& info) const {
    clearStreamInfo(info);
    const bool audio = mediaType == AVMEDIA_TYPE_AUDIO;
    if (!m_input) {
        logMessage(1, "file not loaded.\n");
        return nullptr;
    }
    if (index < 0) {
        index = audio ? m_firstAudio : m_firstVideo;
        if (index < 0) {
            logMessage(0, audio ? "no audio stream.\n" : "no video stream.\n");
            return nullptr;
        }
    }
    if (index >= m_streamCount) {
        logMessage(0, "stream index #%d is invalid.\n", index);
        return nullptr;
    }
    AVStream* st = m_input->streams[index];
    if (st->codecpar->codec_type != mediaType) {
        logMessage(0, audio ? "stream #%d is not audio stream.\n" : "stream #%d is not video stream.\n",
                   index);
        return nullptr;
    }
    // The language "und" is treated as no language and left empty.
    if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "language", nullptr, 0))
        if (std::strcmp(e->value, "und") != 0)
            std::strncpy(info.Language, e->value, sizeof info.Language - 1);
    std::strncpy(info.CodecName, avcodec_get_name(st->codecpar->codec_id), sizeof info.CodecName - 1);
    if (st->start_time != AV_NOPTS_VALUE) {
        info.StartTime = st->start_time;
        info.StartTimeUs = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
    }
    if (st->duration != AV_NOPTS_VALUE) {
        info.Duration = st->duration;
        info.DurationUs = av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
    }
    info.BitRate = int32_t(std::min<int64_t>(st->codecpar->bit_rate, INT32_MAX));
    return st;
}

void TCustomAVProbe::GetAudioInfo(int streamIndex, TProbeAudioInfo& info) const {
    // Preset to -1 so that a failed lookup leaves them unset.
    info.Channels = info.SampleRate = info.SampleFormat = -1;
    AVStream* st = findStream(streamIndex, AVMEDIA_TYPE_AUDIO, info);
    if (!st) return;
    info.Channels = st->codecpar->ch_layout.nb_channels;
    info.SampleRate = st->codecpar->sample_rate;
    info.SampleFormat = st->codecpar->format;
}

void TCustomAVProbe::GetVideoInfo(int streamIndex, TProbeVideoInfo& info) const {
    info.Height = info.Width = info.PixelFormat = info.FrameRateNum = info.FrameRateDen = -1;
    info.DisplayAspect = -1;
    AVStream* st = findStream(streamIndex, AVMEDIA_TYPE_VIDEO, info);
    if (!st) return;
    const AVCodecParameters* p = st->codecpar;
    info.Height = p->height;
    info.Width = p->width;
    // The stream's sample aspect is preferred over the codec's, and a missing or zero one counts
    // as 1:1. For example, 720x576 with 16:15 gives 720*16/15/576 = 1.333; a height of 0 gives 0.
    AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : p->sample_aspect_ratio;
    if (!sar.num || !sar.den) sar = AVRational{1, 1};
    info.DisplayAspect = p->height ? float(p->width * av_q2d(sar) / p->height) : 0.0f;
    info.PixelFormat = p->format;
    info.FrameRateNum = st->r_frame_rate.num;
    info.FrameRateDen = st->r_frame_rate.den;
}

QString TCustomAVProbe::GetFileName() const {
    if (!m_input || !m_input->url) return QString();
    // The text is cut to the first 1024 bytes of the URL.
    return QString::fromUtf8(QByteArray(m_input->url).left(1024));
}

// The I/O layer's size is tried first. When that is not positive, the size comes from the file
// system by name: a directory or other non-file gives -1, and a name that does not exist returns
// the I/O size unchanged.
int64_t TCustomAVProbe::GetFileSize() const {
    if (!m_input) {
        logMessage(1, "file not loaded.\n");
        return -1;
    }
    const int64_t size = m_input->pb ? avio_size(m_input->pb) : -1;
    if (size <= 0) {
        QFileInfo fi(GetFileName());
        if (fi.exists()) return fi.isFile() ? fi.size() : -1;
    }
    return size;
}

// The limits are inclusive: 1024 gives "1024 Byte" and 1536 gives "1.50 KB".
QString TCustomAVProbe::SizeText(int64_t bytes) {
    if (bytes <= 1024) return QString::asprintf("%d Byte", int(bytes));
    if (bytes <= 1048576) return QString::asprintf("%.2f KB", bytes / 1024.0);
    if (bytes <= 1073741824) return QString::asprintf("%.2f MB", bytes / 1048576.0);
    return QString::asprintf("%.2f GB", bytes / 1073741824.0);
}

// For example, 3723456789 us gives ms 3723456 and "01:02:03.456"; hours are not wrapped at 24.
QString TCustomAVProbe::TimeText(int64_t us) {
    const int64_t ms = us / 1000;
    return QString::asprintf("%.2d:%.2d:%.2d.%.3d", int(ms / 3600000), int(ms / 60000 % 60),
                             int(ms / 1000 % 60), int(ms % 1000));
}

// Callers pass only indexes below m_streamCount, with an input present.
QString TCustomAVProbe::streamLine(int index) const {
    const AVStream* st = m_input->streams[index];
    QString line = QString::asprintf("Stream #%d", index);
    if (m_input->iformat && (m_input->iformat->flags & AVFMT_SHOW_IDS))
        line += QString::asprintf("[0x%x]", st->id);
    if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "language", nullptr, 0)) {
        const QString lang = QString::fromUtf8(e->value).remove(QLatin1Char(' '));
        if (!lang.isEmpty()) line += QStringLiteral("(%1)").arg(lang);
    }
    // The time base is reduced by its gcd, so 2/180000 prints as 1/90000; a gcd of 0 skips the
    // time base.
    const int g = int(av_gcd(st->time_base.num, st->time_base.den));
    if (g) line += QString::asprintf(", %d/%d", st->time_base.num / g, st->time_base.den / g);
    char buf[256] = {0};
    // avcodec_string needs a codec context, so a temporary one is filled from the stream
    // parameters and freed again; if that fails, the codec text stays empty.
    if (AVCodecContext* c = avcodec_alloc_context3(nullptr)) {
        if (avcodec_parameters_to_context(c, st->codecpar) >= 0) avcodec_string(buf, sizeof buf, c, 0);
        avcodec_free_context(&c);
    }
    line += QStringLiteral(": ") + QString::fromUtf8(buf);
    // For the frame rate, the real base rate is tried first, then the average rate, then the
    // inverse of the time base.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (st->r_frame_rate.num && st->r_frame_rate.den)
            line += QString::asprintf(", %5.2f tb(r)", av_q2d(st->r_frame_rate));
        else if (st->avg_frame_rate.num && st->avg_frame_rate.den)
            line += QString::asprintf(", %5.2f tb(c)", av_q2d(st->avg_frame_rate));
        else if (st->time_base.num)
            line += QString::asprintf(", %5.2f tb(c)", double(st->time_base.den) / st->time_base.num);
    }
    if (st->start_time != AV_NOPTS_VALUE)
        line += QStringLiteral(", StartTime: ") +
                secondsText(av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q));
    if (st->duration == AV_NOPTS_VALUE)
        line += QStringLiteral(", Duration: N/A");
    else
        line += QStringLiteral(", Duration: ") +
                TimeText(av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q));
    return line;
}

QString TCustomAVProbe::GetInfoText() const {
    if (!m_input) {
        logMessage(1, "file not loaded.\n");
        return QString();
    }
    TProbeFormatInfo fi;
    GetFormatInfo(fi);
    QStringList lines;
    lines << QStringLiteral("File Name: %1").arg(GetFileName());
    lines << QStringLiteral("Format Name: %1").arg(QString::fromUtf8(m_input->iformat->name));
    lines << QStringLiteral("Format Long Name: %1").arg(QString::fromUtf8(m_input->iformat->long_name));
    lines << QStringLiteral("File Size: %1").arg(SizeText(GetFileSize()));
    if (fi.StartTime != -1) lines << QStringLiteral("StartTime: ") + secondsText(fi.StartTime);
    lines << (fi.Duration == -1 ? QStringLiteral("Duration: N/A")
                                : QStringLiteral("Duration: ") + TimeText(fi.Duration));
    lines << (fi.BitRate < 1 ? QStringLiteral("Bit Rate: N/A")
                             : QStringLiteral("Bit Rate: %1 Kbps").arg(fi.BitRate / 1000));
    // Only positive stamps are shown; GetFormatInfo leaves 0 when there is none.
    if (fi.TimeStamp > 0) {
        // Standard time of the local zone, without daylight saving.
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(fi.TimeStamp, QTimeZone::utc());
        const int offset = QTimeZone::systemTimeZone().standardTimeOffset(utc);
        lines << QStringLiteral("Time Stamp: ") +
                     utc.addSecs(offset).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    const struct {
        const char* label;
        const char* value;
    } tags[] = {{"Title", fi.Title},     {"Author", fi.Author}, {"Copyright", fi.Copyright},
                {"Comment", fi.Comment}, {"Album", fi.Album},   {"Genre", fi.Genre}};
    for (const auto& t : tags)
        if (*t.value)
            lines << QStringLiteral("%1: %2").arg(QLatin1String(t.label), QString::fromUtf8(t.value));
    if (fi.Year > 0) lines << QStringLiteral("Year: %1").arg(fi.Year);
    if (fi.Track > 0) lines << QStringLiteral("Track: #%1").arg(fi.Track);
    // Only the streams counted when the file was opened: an input attached from a running conversion
    // may gain streams on the other thread (containers without a header announce them while read).
    if (m_programCount == 0) {
        for (int i = 0; i < m_streamCount; ++i) lines << streamLine(i);
    } else {
        for (unsigned p = 0; p < unsigned(m_programCount); ++p) {
            const AVProgram* prog = m_input->programs[p];
            const AVDictionaryEntry* name = av_dict_get(prog->metadata, "service_name", nullptr, 0);
            const AVDictionaryEntry* provider = av_dict_get(prog->metadata, "service_provider", nullptr, 0);
            QString text = name ? QString::fromUtf8(name->value) : QStringLiteral("N/A");
            text +=
                provider ? QStringLiteral("@") + QString::fromUtf8(provider->value) : QStringLiteral("@N/A");
            lines << QString::asprintf("Program %d ", prog->id) + text;
            for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
                if (int(prog->stream_index[k]) < m_streamCount)
                    lines << streamLine(int(prog->stream_index[k]));
        }
    }
    // The text always ends with a newline.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
