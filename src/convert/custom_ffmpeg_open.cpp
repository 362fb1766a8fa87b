// Opening inputs and creating outputs: each takes the pending settings current at that moment.
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimeZone>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "convert/audio_output.h"
#include "convert/custom_ffmpeg.h"
#include "convert/video_output.h"
#include "media/codec_loader.h"
#include "media/ffmpeg_exception.h"
#include "media/input_open_error.h"
#include "media/media_input.h"
#include "media/stream_choice.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Every failure while opening goes through this throw; OpenInputFile and OpenOutputFile catch it
// and keep its text in m_errorText.
[[noreturn]] void fail(const QString& text) {
    throw FFmpegException(text);
}

// Looks up the codec by name as an encoder or a decoder, and throws both when the name is unknown
// and when it names a codec of another media type, such as a video codec given for sound.
const AVCodec* findCodec(const QString& name, AVMediaType type, bool encoder) {
    const QByteArray n = name.toUtf8();
    const AVCodec* c = encoder ? avcodec_find_encoder_by_name(n) : avcodec_find_decoder_by_name(n);
    const QString role = encoder ? QStringLiteral("encoder") : QStringLiteral("decoder");
    if (!c) fail(QStringLiteral("Unknown %1 '%2'").arg(role, name));
    if (c->type != type) fail(QStringLiteral("Invalid %1 type '%2'").arg(role, name));
    return c;
}

// Whether an output stream of this kind has a source: a stream the opening learnt something about.
bool hasInputOfType(const std::vector<TInputStream>& streams, AVMediaType type) {
    for (const TInputStream& ist : streams)
        if (StreamChoiceScore(ist.st, type) > 0) return true;
    return false;
}

// Rounds to the nearest multiple of 16, halves going up, never below 16: 100 becomes 96, 104
// becomes 112, 5 becomes 16.
int roundTo16(int v) {
    return std::max(16, (v + 8) / 16 * 16);
}

// Whether two paths name the same file, whatever their spelling (links, "..", relative parts).
bool sameFile(const QString& a, const QString& b) {
    // Comparing device and inode numbers from stat catches one file reached by two spellings; if
    // either path cannot be stat'ed (an output that does not exist yet), the two count as
    // different.
    struct stat sa {
    }, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A new empty file beside `fileName` for the muxer to write into, with the permissions a new file gets
// (the umask applies); empty text when the folder refuses it.
QString makeWorkingFile(const QString& fileName) {
    // The working name is "<folder>/.<name>.<8 hex digits>.part", a hidden file next to the
    // target, so it sits on the same file system as the target.
    const QFileInfo fi(fileName);
    // The name's own length is kept within the 255 bytes a file system allows, with room for the rest.
    const QString stem =
        QFile::encodeName(fi.fileName()).size() > 200 ? QStringLiteral("output") : fi.fileName();
    // Each attempt draws a new random suffix, so a clash with an existing file only costs another
    // try, up to 100 tries.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral("%1/.%2.%3.part")
                                 .arg(fi.absolutePath(), stem)
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        // O_EXCL makes creation fail when the name already exists, so two runs never share one
        // working file; the descriptor is closed at once because avio_open reopens the file by
        // name.
        const int fd =
            ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Any error other than an existing name (no permission, full disk, missing folder) ends
        // the attempts at once, since a new suffix cannot help.
        if (errno != EEXIST) break;
    }
    return QString();
}

}  // namespace

// Turns the exception path of doOpenInput into a false result with the reason in m_errorText;
// other exception types are not caught here.
bool TCustomFFmpeg::OpenInputFile(const QString& fileName) {
    try {
        return doOpenInput(fileName);
    } catch (const FFmpegException& e) {
        m_errorText = e.Message();
        return false;
    }
}

bool TCustomFFmpeg::OpenOutputFile(const QString& fileName) {
    try {
        return doOpenOutput(fileName);
    } catch (const FFmpegException& e) {
        m_errorText = e.Message();
        return false;
    }
}

// Opens one input with the pending settings, records its streams in m_inputStreams, copies the
// chosen streams' picture and sound values back into the pending settings for later outputs, and
// clears the settings that apply to one input only.
bool TCustomFFmpeg::doOpenInput(const QString& fileName) {
    const AVMediaType kinds[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                 AVMEDIA_TYPE_SUBTITLE};
    const AVCodec* decoders[skKindCount] = {};
    // Forced decoders are resolved before the file is opened, so an unknown name fails without
    // touching the file; "copy" names no decoder.
    for (int k : {skVideo, skAudio, skSubtitle})
        if (!m_p.codecName[k].isEmpty() && m_p.codecName[k] != QLatin1String("copy"))
            decoders[k] = findCodec(m_p.codecName[k], kinds[k], false);

    AVDictionary* opts = nullptr;
    // Sample rate, channels, frame rate, size and pixel format go to the demuxer as options; they
    // matter to raw or device formats, and the dictionary is freed after the open.
    av_dict_set_int(&opts, "sample_rate", m_p.audioSampleRate, 0);
    av_dict_set_int(&opts, "channels", m_p.audioChannels, 0);
    if (m_p.frameRate.den)
        av_dict_set(&opts, "framerate",
                    QStringLiteral("%1/%2").arg(m_p.frameRate.num).arg(m_p.frameRate.den).toUtf8(), 0);
    // The size asked of the demuxer includes the padding: a pending 640x480 with 10 pixels padded
    // at top and bottom asks for 640x500. A size taken from an earlier input is not passed on.
    if (m_p.frameWidth && !m_p.frameSizeFromInput)
        av_dict_set(&opts, "video_size",
                    QStringLiteral("%1x%2")
                        .arg(m_p.frameWidth + m_p.padLeft + m_p.padRight)
                        .arg(m_p.frameHeight + m_p.padTop + m_p.padBottom)
                        .toUtf8(),
                    0);
    if (m_p.pixelFormat != AV_PIX_FMT_NONE)
        av_dict_set(&opts, "pixel_format", av_get_pix_fmt_name(m_p.pixelFormat), 0);
    AVFormatContext* ic = nullptr;
    QString openError;
    int err = OpenMediaInput(&ic, fileName.toUtf8(), m_p.inputFormat, &opts, fileName, &openError);
    av_dict_free(&opts);
    if (err < 0) fail(openError);
    // Forcing the codec IDs on the context makes the stream probing below use the chosen decoders
    // instead of the detected ones.
    if (decoders[skVideo]) ic->video_codec_id = decoders[skVideo]->id;
    if (decoders[skAudio]) ic->audio_codec_id = decoders[skAudio]->id;
    if (decoders[skSubtitle]) ic->subtitle_codec_id = decoders[skSubtitle]->id;

    // With a program chosen, other programs and every stream outside the chosen one are discarded,
    // so the demuxer drops their packets; a stream listed in several programs stays if any of them
    // is the chosen one.
    if (m_p.programId >= 0) {
        for (unsigned p = 0; p < ic->nb_programs; ++p)
            if (ic->programs[p]->id != m_p.programId) ic->programs[p]->discard = AVDISCARD_ALL;
        for (unsigned s = 0; s < ic->nb_streams; ++s) {
            bool inProgram = false;
            for (unsigned p = 0; p < ic->nb_programs; ++p) {
                const AVProgram* prog = ic->programs[p];
                if (prog->id != m_p.programId) continue;
                for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
                    inProgram |= prog->stream_index[k] == s;
            }
            if (!inProgram) ic->streams[s]->discard = AVDISCARD_ALL;
        }
    }
    {
        // Stream probing opens decoders, so it is done under the shared codec lock that serialises
        // codec opening.
        std::lock_guard<std::recursive_mutex> g(CodecLock());
        err = avformat_find_stream_info(ic, nullptr);
    }
    if (err < 0 && m_p.verbose >= 0) {
        avformat_close_input(&ic);
        fail(QStringLiteral("%1: could not find codec parameters").arg(fileName));
    }
    // The start position is relative to the file's own start: a 10 s start in a file whose
    // start_time is 1.4 s seeks to 11.4 s. A failed seek is only logged, and the conversion then
    // begins at the file's start.
    if (m_p.startTime > 0) {
        int64_t ts = m_p.startTime;
        if (ic->start_time != AV_NOPTS_VALUE) ts += ic->start_time;
        if (av_seek_frame(ic, -1, ts, AVSEEK_FLAG_BACKWARD) < 0)
            Log(0,
                QStringLiteral("%1: could not seek to position %2").arg(fileName).arg(ts / 1e6, 0, 'f', 3));
        // Clearing the start time keeps it from applying to the next input or to the output
        // created next.
        m_p.startTime = 0;
    }

    TInputFile inf;
    inf.ctx = ic;
    inf.fileName = fileName;
    inf.firstStream = int(m_inputStreams.size());
    inf.streamCount = int(ic->nb_streams);
    inf.durationUs = ic->duration;
    // The streams a conversion takes by itself give the pending picture and sound settings; streams
    // announced without anything known about them give nothing.
    const int bestVideo = BestStreamOfType(ic, AVMEDIA_TYPE_VIDEO);
    const int bestAudio = BestStreamOfType(ic, AVMEDIA_TYPE_AUDIO);
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
        AVStream* st = ic->streams[s];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            // A disabled kind discards the stream at the demuxer; for video a nonzero pending
            // discard level is applied otherwise.
            if (m_p.disable[skVideo])
                st->discard = AVDISCARD_ALL;
            else if (m_p.videoDiscard)
                st->discard = AVDiscard(m_p.videoDiscard);
        }
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && int(s) == bestVideo) {
            m_p.frameWidth = par->width;
            m_p.frameHeight = par->height;
            m_p.frameSizeFromInput = true;
            // The stored aspect ratio is the display ratio, the sample aspect times width over
            // height: 720x576 with samples of 16:15 gives 1.0667 * 720 / 576 = 1.333. The stream's
            // value wins over the codec's, and without either the plain picture ratio is used, or
            // 4:3 when the height is zero.
            if (st->sample_aspect_ratio.num)
                m_p.frameAspectRatio =
                    av_q2d(st->sample_aspect_ratio) * par->width / std::max(1, par->height);
            else if (par->sample_aspect_ratio.num)
                m_p.frameAspectRatio =
                    av_q2d(par->sample_aspect_ratio) * par->width / std::max(1, par->height);
            else
                m_p.frameAspectRatio = par->height ? double(par->width) / par->height : 4.0 / 3.0;
            m_p.pixelFormat = AVPixelFormat(par->format);
            // The real base frame rate is preferred to the average one; the rate is kept only when
            // both of its parts are nonzero, so an unknown rate leaves the pending rate as it was.
            const AVRational r = st->r_frame_rate.num ? st->r_frame_rate : st->avg_frame_rate;
            if (m_p.verbose > 0 && st->avg_frame_rate.num && av_cmp_q(st->avg_frame_rate, r) != 0)
                Log(1, QString::asprintf(
                           "Seems stream %d codec frame rate differs from container frame rate: %2.2f "
                           "(%d/%d) -> %2.2f (%d/%d)",
                           int(s), av_q2d(st->avg_frame_rate), st->avg_frame_rate.num, st->avg_frame_rate.den,
                           av_q2d(r), r.num, r.den));
            if (r.num && r.den) m_p.frameRate = r;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (m_p.disable[skAudio]) st->discard = AVDISCARD_ALL;
            if (int(s) == bestAudio) {
                // Channel count, sample rate and sample format of the chosen audio stream become
                // the defaults for the audio outputs created after this input.
                m_p.audioChannels = par->ch_layout.nb_channels;
                m_p.audioSampleRate = par->sample_rate;
                m_p.audioSampleFormat = AVSampleFormat(par->format);
            }
        } else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            if (m_p.disable[skSubtitle]) st->discard = AVDISCARD_ALL;
        }
        // Each stream of the file gets an entry, discarded ones included, so the streams of input
        // i occupy the range firstStream to firstStream + streamCount - 1.
        TInputStream ist;
        ist.fileIndex = int(m_inputs.size());
        ist.st = st;
        m_inputStreams.push_back(ist);
    }
    // The total output duration is the longest input duration in milliseconds (duration is in
    // microseconds), and is only set while no recording time limits the output.
    if (ic->duration != AV_NOPTS_VALUE && m_p.recordingTime == INT64_MAX)
        m_totalOutputDuration = std::max<int64_t>(m_totalOutputDuration, ic->duration / 1000);
    // Timestamps are shifted so the file starts at zero unless timestamps are copied: a start_time
    // of 1.4 s gives an offset of -1400000 µs, plus any pending input offset.
    inf.tsOffset = m_p.inputTsOffset - (m_p.copyTs || ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time);
    if (m_p.verbose >= 0) av_dump_format(ic, int(m_inputs.size()), fileName.toUtf8().constData(), 0);
    m_inputs.push_back(inf);

    // Input format, input offset and forced decoders apply to one input only and are cleared here;
    // the stream values copied above stay for the outputs.
    m_p.inputFormat = nullptr;
    m_p.inputTsOffset = 0;
    for (int k : {skVideo, skAudio, skSubtitle}) m_p.codecName[k].clear();
    return true;
}

// Creates one output with the pending settings: picks the muxer, adds at most one stream per kind,
// applies metadata and format options and opens a working file to write into. A failure undoes all
// of it and rethrows.
bool TCustomFFmpeg::doOpenOutput(const QString& fileName) {
    // A filter chain counts as resizing when its text merely contains one of these names anywhere.
    const bool resizingFilter = m_p.videoFilters.contains(QLatin1String("crop")) ||
                                m_p.videoFilters.contains(QLatin1String("rotate")) ||
                                m_p.videoFilters.contains(QLatin1String("scale")) ||
                                m_p.videoFilters.contains(QLatin1String("transpose"));
    // Crop options cannot be combined with any filter chain, while pad options are refused only
    // together with a resizing filter.
    if (!m_p.videoFilters.isEmpty() && (m_p.cropTop || m_p.cropBottom || m_p.cropLeft || m_p.cropRight))
        fail(QStringLiteral("Cannot enable crop options and filters at the same time."));
    if (resizingFilter && (m_p.padTop || m_p.padBottom || m_p.padLeft || m_p.padRight))
        fail(QStringLiteral(
            "Cannot enable pad options and the filters which resize frame at the same time. (crop, "
            "rotate, scale, transpose, etc.)"));
    // Writing over one of the inputs is refused, however the two paths are spelled.
    for (const TInputFile& in : m_inputs)
        if (sameFile(in.fileName, fileName))
            fail(QStringLiteral("Output file '%1' is the input file").arg(fileName));
    const QByteArray name = fileName.toUtf8();
    // A pending output format wins; otherwise the muxer is guessed from the file name, for example
    // its extension.
    const AVOutputFormat* fmt = m_p.outputFormat ? m_p.outputFormat : av_guess_format(nullptr, name, nullptr);
    if (!fmt) fail(QStringLiteral("Unable to find a suitable output format for '%1'").arg(fileName));

    TOutputFile of;
    of.fileName = fileName;
    if (avformat_alloc_output_context2(&of.ctx, fmt, nullptr, name) < 0 || !of.ctx)
        fail(InputOpenErrorText(AVERROR(ENOMEM), fileName));
    // The number of output streams before this file is kept so the catch block can remove the
    // streams this file added if anything after them fails.
    of.firstStream = int(m_outputStreams.size());
    const size_t streamsBefore = m_outputStreams.size();
    try {
        const QString& vcodec = m_p.codecName[skVideo];
        const QString& acodec = m_p.codecName[skAudio];
        // A kind gets a stream only when it is not disabled, the muxer has a default codec for it
        // or one was named, and some input stream can feed it.
        const bool useVideo = !m_p.disable[skVideo] &&
                              (fmt->video_codec != AV_CODEC_ID_NONE || !vcodec.isEmpty()) &&
                              hasInputOfType(m_inputStreams, AVMEDIA_TYPE_VIDEO);
        const bool useAudio = !m_p.disable[skAudio] &&
                              (fmt->audio_codec != AV_CODEC_ID_NONE || !acodec.isEmpty()) &&
                              hasInputOfType(m_inputStreams, AVMEDIA_TYPE_AUDIO);
        const bool useSubtitle =
            !m_p.disable[skSubtitle] &&
            (fmt->subtitle_codec != AV_CODEC_ID_NONE || !m_p.codecName[skSubtitle].isEmpty()) &&
            hasInputOfType(m_inputStreams, AVMEDIA_TYPE_SUBTITLE);
        // Wraps each stream creation so its error text tells which step failed, for example
        // "new_audio_stream fail: Unknown encoder 'x'".
        auto wrap = [](const char* what, auto&& fn) {
            try {
                fn();
            } catch (const FFmpegException& e) {
                throw FFmpegException(QStringLiteral("%1 fail: %2").arg(QLatin1String(what), e.Message()));
            }
        };
        if (useVideo) wrap("new_video_stream", [&] { newVideoStream(of); });
        if (useAudio) wrap("new_audio_stream", [&] { newAudioStream(of); });
        if (useSubtitle) wrap("new_subtitle_stream", [&] { newSubtitleStream(of); });

        // A nonzero recording timestamp becomes the creation_time tag in UTC ISO form with
        // microsecond zeros.
        if (m_p.recTimestamp != 0) {
            const QString iso = QDateTime::fromSecsSinceEpoch(m_p.recTimestamp, QTimeZone::utc())
                                    .toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.000000Z"));
            av_dict_set(&of.ctx->metadata, "creation_time", iso.toUtf8(), 0);
        }
        for (const auto& md : m_p.metadata) {
            av_dict_set(&of.ctx->metadata, md.first.toUtf8(), md.second.toUtf8(), 0);
            // Current muxers know the author as "artist".
            if (md.first == QLatin1String("author"))
                av_dict_set(&of.ctx->metadata, "artist", md.second.toUtf8(), 0);
        }
        // Each format option is first tried on the format context; one it does not know is passed
        // as a private muxer option instead.
        for (const auto& o : m_formatOptions) {
            const QByteArray n = o.first.toUtf8(), v = o.second.toUtf8();
            if (av_opt_set(of.ctx, n, v, 0) == AVERROR_OPTION_NOT_FOUND)
                av_dict_set(&of.muxerOptions, n, v, 0);
        }
        // A muxer that writes numbered files needs a number pattern such as "%03d" in the name;
        // without one the output is refused.
        if ((fmt->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(name))
            fail(InputOpenErrorText(AVERROR(EDOM), fileName));
        // Formats that open their own output need no file; all others write into a fresh working
        // file beside the target, never the target itself.
        if (!(fmt->flags & AVFMT_NOFILE)) {
            of.workingName = makeWorkingFile(fileName);
            if (of.workingName.isEmpty() ||
                avio_open(&of.ctx->pb, of.workingName.toUtf8().constData(), AVIO_FLAG_WRITE) < 0)
                fail(QStringLiteral("Could not open '%1'").arg(fileName));
        }
    } catch (...) {
        if (!of.workingName.isEmpty()) QFile::remove(of.workingName);
        m_outputStreams.resize(streamsBefore);
        av_dict_free(&of.muxerOptions);
        avformat_free_context(of.ctx);
        throw;
    }
    // Delay and preload are given in seconds and stored in microseconds: 0.7 s becomes 700000.
    of.ctx->max_delay = int(m_p.muxDelay * AV_TIME_BASE);
    av_dict_set_int(&of.muxerOptions, "preload", int64_t(m_p.muxPreload * AV_TIME_BASE), 0);
    if (m_p.loopOutput >= 0) av_dict_set_int(&of.muxerOptions, "loop", m_p.loopOutput, 0);
    // Start and duration limits, size limit, the shortest flag and the stream maps are copied to
    // this output; maps and start time are then cleared so they do not carry over to the next
    // output.
    of.startTime = m_p.startTime;
    of.recordingTime = m_p.recordingTime;
    of.limitFileSize = m_p.limitFileSize;
    of.shortest = m_p.shortest;
    of.streamMaps = m_p.streamMaps;
    m_p.streamMaps.clear();
    m_p.startTime = 0;
    m_p.outputFormat = nullptr;
    m_outputs.push_back(of);
    return true;
}

// Adds a stream to the muxer and its description to m_outputStreams; "copy" keeps packets as they
// are, an empty name takes the muxer's default encoder, any other name must be an encoder of this
// type.
TOutputStream& TCustomFFmpeg::addOutputStream(TOutputFile& of, AVMediaType type, const QString& codecName) {
    AVStream* st = avformat_new_stream(of.ctx, nullptr);
    if (!st) fail(QStringLiteral("Could not alloc stream"));
    auto ost = std::make_unique<TOutputStream>();
    // The file joins m_outputs only after its streams are created, so the current size of
    // m_outputs is the index this file will get.
    ost->fileIndex = int(m_outputs.size());
    ost->index = st->index;
    ost->st = st;
    ost->type = type;
    if (codecName == QLatin1String("copy")) {
        ost->copy = true;
    } else {
        const AVCodecID defaultId = type == AVMEDIA_TYPE_VIDEO   ? of.ctx->oformat->video_codec
                                    : type == AVMEDIA_TYPE_AUDIO ? of.ctx->oformat->audio_codec
                                                                 : of.ctx->oformat->subtitle_codec;
        ost->codec = codecName.isEmpty() ? avcodec_find_encoder(defaultId) : findCodec(codecName, type, true);
        // When the default audio encoder is missing, the first of these encoders found that the
        // muxer accepts is taken; avformat_query_codec returns 1 only for an accepted codec.
        if (!ost->codec && type == AVMEDIA_TYPE_AUDIO) {
            // This build lacks the container's default audio encoder (3GP's AMR-NB): take one it accepts.
            for (const char* alt : {"aac", "mp2", "libmp3lame", "pcm_s16le"}) {
                const AVCodec* c = avcodec_find_encoder_by_name(alt);
                if (c && avformat_query_codec(of.ctx->oformat, c->id, FF_COMPLIANCE_NORMAL) == 1) {
                    Log(1, QStringLiteral("Encoder for %1 is not part of this build; using %2 for %3")
                               .arg(QLatin1String(avcodec_get_name(defaultId)), QLatin1String(alt),
                                    of.fileName));
                    ost->codec = c;
                    break;
                }
            }
        }
        if (!ost->codec)
            fail(QString::asprintf("Unsupported codec for output stream #%d.%d", ost->fileIndex, ost->index));
        ost->enc = avcodec_alloc_context3(ost->codec);
        if (!ost->enc) fail(QStringLiteral("Could not alloc stream"));
        // A muxer that wants codec headers in the stream description needs the encoder to put them
        // in its extradata.
        if (of.ctx->oformat->flags & AVFMT_GLOBALHEADER) ost->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // Any type other than video or audio counts as a subtitle for the per-kind settings.
    const int kind = type == AVMEDIA_TYPE_VIDEO ? skVideo : type == AVMEDIA_TYPE_AUDIO ? skAudio : skSubtitle;
    ost->maxFrames = m_p.maxFrames[kind];
    for (const QString& f : m_p.bitstreamFilters[kind]) {
        AVBSFContext* bsf = nullptr;
        // Bitstream filters are created in the order given; a filter that cannot be allocated is
        // left out without an error.
        if (av_bsf_alloc(av_bsf_get_by_name(f.toUtf8().constData()), &bsf) >= 0) ost->bsfs.push_back(bsf);
    }
    m_outputStreams.push_back(std::move(ost));
    // The stream is owned through a unique_ptr, so the returned reference stays valid when
    // m_outputStreams grows later.
    return *m_outputStreams.back();
}

// Sets up the video encoder from the pending settings: size after cropping, rounding and padding,
// frame rate, pixel format, aspect ratio and quality, then clears the video codec and disable
// setting.
void TCustomFFmpeg::newVideoStream(TOutputFile& of) {
    QString codecName = m_p.codecName[skVideo];
    TOutputStream& ost = addOutputStream(of, AVMEDIA_TYPE_VIDEO, codecName);
    ost.cropTop = m_p.cropTop, ost.cropBottom = m_p.cropBottom, ost.cropLeft = m_p.cropLeft,
    ost.cropRight = m_p.cropRight;
    ost.padTop = m_p.padTop, ost.padBottom = m_p.padBottom, ost.padLeft = m_p.padLeft,
    ost.padRight = m_p.padRight;
    std::copy(m_p.padColor, m_p.padColor + 3, ost.padColor);
    ost.filters = m_p.videoFilters;
    ost.syncMethod = m_p.videoSyncMethod;
    ost.swsFlags = m_p.swsFlags;
    if (!ost.copy) {
        AVCodecContext* enc = ost.enc;
        const AVCodec* codec = ost.codec;
        int w = m_p.frameWidth, h = m_p.frameHeight;
        // A size taken from the input shrinks by the crop, so 720x576 cropped 8 at top and bottom
        // encodes 720x560; an explicit size is used as the size after cropping.
        if (m_p.frameSizeFromInput) {  // cropping without a new size keeps the cropped size
            w -= m_p.cropLeft + m_p.cropRight;
            h -= m_p.cropTop + m_p.cropBottom;
        }
        if (codec->id == AV_CODEC_ID_RV10 || codec->id == AV_CODEC_ID_RV20) {
            // RealVideo encodes whole macroblocks only: round the picture to multiples of 16.
            const int rw = roundTo16(w), rh = roundTo16(h);
            if (rw != w || rh != h)
                Log(1, QStringLiteral("%1 needs a frame size in multiples of 16: using %2x%3")
                           .arg(QLatin1String(codec->name))
                           .arg(rw)
                           .arg(rh));
            w = rw, h = rh;
        }
        ost.innerWidth = w;
        ost.innerHeight = h;
        // The encoder's size is the inner picture plus padding, while innerWidth and innerHeight
        // keep the picture size before padding.
        enc->width = w + m_p.padLeft + m_p.padRight;
        enc->height = h + m_p.padTop + m_p.padBottom;
        // Without a known rate 25 frames per second is used; an encoder with a fixed list of rates
        // gets the nearest one it supports.
        AVRational rate = m_p.frameRate.num && m_p.frameRate.den ? m_p.frameRate : AVRational{25, 1};
        if (codec->supported_framerates)
            rate = codec->supported_framerates[av_find_nearest_q_idx(rate, codec->supported_framerates)];
        if (codec->id == AV_CODEC_ID_MPEG4 || codec->id == AV_CODEC_ID_H263 ||
            codec->id == AV_CODEC_ID_FLV1 || codec->id == AV_CODEC_ID_RV10 ||
            codec->id == AV_CODEC_ID_MSMPEG4V3 || codec->id == AV_CODEC_ID_WMV2)
            av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);  // 16-bit time base fields
        enc->framerate = rate;
        enc->time_base = av_inv_q(rate);
        ost.st->avg_frame_rate = rate;
        ost.st->time_base = enc->time_base;
        AVPixelFormat pix = m_p.pixelFormat;
        // A pixel format the encoder does not list is replaced by its first listed format; an
        // encoder without a list gets YUV 4:2:0 when none is pending.
        if (codec->pix_fmts) {
            bool supported = false;
            for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) supported |= *p == pix;
            if (!supported) pix = codec->pix_fmts[0];
        } else if (pix == AV_PIX_FMT_NONE) {
            pix = AV_PIX_FMT_YUV420P;
        }
        enc->pix_fmt = pix;
        // A subsampled picture holds whole chroma samples: encoders refuse 161x121 in 4:2:0. Scale to
        // the size just below instead.
        if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pix)) {
            const int mw = 1 << d->log2_chroma_w, mh = 1 << d->log2_chroma_h;
            // The size is rounded down to whole chroma samples: 161x121 in 4:2:0 (2x2) becomes
            // 160x120, and the inner size shrinks by the same amounts so the padding stays as set.
            const int ew = std::max(mw, enc->width / mw * mw), eh = std::max(mh, enc->height / mh * mh);
            if (ew != enc->width || eh != enc->height)
                Log(1, QStringLiteral("%1 needs a frame size in multiples of %2x%3: using %4x%5")
                           .arg(QLatin1String(codec->name))
                           .arg(mw)
                           .arg(mh)
                           .arg(ew)
                           .arg(eh));
            ost.innerWidth += ew - enc->width;
            ost.innerHeight += eh - enc->height;
            enc->width = ew;
            enc->height = eh;
        }
        if (m_p.frameAspectRatio > 0) {
            // The sample aspect ratio follows from the display ratio and the encoded size: 16:9 at
            // 720x576 gives 16/9 * 576 / 720 = 64/45, with parts limited to 255.
            enc->sample_aspect_ratio = av_d2q(m_p.frameAspectRatio * enc->height / enc->width, 255);
            ost.st->sample_aspect_ratio = enc->sample_aspect_ratio;
        }
        // A group size of zero makes every frame an intra frame.
        if (m_p.intraOnly) enc->gop_size = 0;
        if (m_p.videoQScale > 0) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            // The quantiser scale is turned into the lambda units global_quality uses, only when
            // the fixed-quality flag is set.
            enc->global_quality = int(FF_QP2LAMBDA * m_p.videoQScale);
        }
        // The precision is stored as an offset from the default of 8 bits, so 10 becomes 2.
        if (m_p.intraDcPrecision != 8)
            av_opt_set_int(enc, "dc", m_p.intraDcPrecision - 8, AV_OPT_SEARCH_CHILDREN);
        if (m_p.topFieldFirst >= 0) enc->field_order = m_p.topFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
        // A thread count of 0 lets the codec library pick the number of threads.
        enc->thread_count = 0;  // as many as the machine has
        applyCodecOptions(enc, skVideo, &ost.encoderOptions, codec);
    }
    // A four-character tag is packed in little-endian order and set on both the encoder and the
    // stream, so it also holds for copied streams.
    if (!m_p.videoTag.isEmpty()) {
        const QByteArray t = m_p.videoTag.toLatin1();
        const unsigned tag = MKTAG(t[0], t[1], t[2], t[3]);
        if (ost.enc) ost.enc->codec_tag = tag;
        ost.st->codecpar->codec_tag = tag;
    }
    // The codec name and disable flag apply to one output file only and are cleared after each
    // stream.
    m_p.codecName[skVideo].clear();
    m_p.disable[skVideo] = false;
}

void TCustomFFmpeg::newAudioStream(TOutputFile& of) {
    QString codecName = m_p.codecName[skAudio];
    // A request for libfaac is turned into the built-in AAC encoder.
    if (codecName == QLatin1String("libfaac")) {
        Log(1, QStringLiteral("libfaac is not part of this build; using the native aac encoder"));
        codecName = QStringLiteral("aac");
    }
    TOutputStream& ost = addOutputStream(of, AVMEDIA_TYPE_AUDIO, codecName);
    ost.volume = m_p.audioVolume;
    ost.audioSyncMethod = m_p.audioSyncMethod;
    ost.driftThreshold = m_p.audioDriftThreshold;
    if (!ost.copy) {
        AVCodecContext* enc = ost.enc;
        const AVCodec* codec = ost.codec;
        // Without a known rate 44100 Hz is used; an encoder with a list gets its nearest rate,
        // with ties going to the earlier entry: 22050 against a list 44100, 48000 gives 44100.
        int rate = m_p.audioSampleRate > 0 ? m_p.audioSampleRate : 44100;
        if (codec->supported_samplerates) {
            int best = codec->supported_samplerates[0];
            for (const int* r = codec->supported_samplerates; *r; ++r)
                if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
            rate = best;
        }
        enc->sample_rate = rate;
        // Audio timestamps count samples, so the time base is one over the sample rate.
        enc->time_base = AVRational{1, rate};
        ost.st->time_base = enc->time_base;
        // The channel count becomes the default layout for that count, stereo when none is known.
        av_channel_layout_default(&enc->ch_layout, m_p.audioChannels > 0 ? m_p.audioChannels : 2);
        if (codec->ch_layouts) {
            bool supported = false;
            for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
                supported |= av_channel_layout_compare(l, &enc->ch_layout) == 0;
            if (!supported) {
                // When the layout is not supported, the choice starts at the encoder's first
                // layout and moves to any later one with more channels that still fits the wanted
                // count.
                const AVChannelLayout* pick = codec->ch_layouts;  // the first with at most our channels
                for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
                    if (l->nb_channels <= enc->ch_layout.nb_channels && l->nb_channels > pick->nb_channels)
                        pick = l;
                av_channel_layout_uninit(&enc->ch_layout);
                av_channel_layout_copy(&enc->ch_layout, pick);
            }
        }
        // A sample format the encoder does not list is replaced by its first listed format; signed
        // 16-bit is used when neither the encoder nor the input gives one.
        AVSampleFormat fmt = m_p.audioSampleFormat;
        if (codec->sample_fmts) {
            bool supported = false;
            for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                supported |= *f == fmt;
            if (!supported) fmt = codec->sample_fmts[0];
        } else if (fmt == AV_SAMPLE_FMT_NONE) {
            fmt = AV_SAMPLE_FMT_S16;
        }
        enc->sample_fmt = fmt;
        if (m_p.audioQScale > 0) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = int(FF_QP2LAMBDA * m_p.audioQScale);
        }
        enc->thread_count = 0;
        applyCodecOptions(enc, skAudio, &ost.encoderOptions, codec);
    }
    if (!m_p.audioTag.isEmpty()) {
        const QByteArray t = m_p.audioTag.toLatin1();
        const unsigned tag = MKTAG(t[0], t[1], t[2], t[3]);
        if (ost.enc) ost.enc->codec_tag = tag;
        ost.st->codecpar->codec_tag = tag;
    }
    // The language tag goes into the stream's metadata, for the muxer to write where its format
    // allows.
    if (!m_p.audioLanguage.isEmpty())
        av_dict_set(&ost.st->metadata, "language", m_p.audioLanguage.toUtf8(), 0);
    m_p.codecName[skAudio].clear();
    m_p.disable[skAudio] = false;
}

void TCustomFFmpeg::newSubtitleStream(TOutputFile& of) {
    const QString codecName = m_p.codecName[skSubtitle];
    TOutputStream& ost = addOutputStream(of, AVMEDIA_TYPE_SUBTITLE, codecName);
    if (!ost.copy) {
        // Subtitle encoders work in milliseconds.
        ost.enc->time_base = AVRational{1, 1000};
        applyCodecOptions(ost.enc, skSubtitle, &ost.encoderOptions, ost.codec);
    }
    // Unlike the audio language, the subtitle language is not cleared here and carries on to later
    // outputs.
    if (!m_p.subtitleLanguage.isEmpty())
        av_dict_set(&ost.st->metadata, "language", m_p.subtitleLanguage.toUtf8(), 0);
    m_p.codecName[skSubtitle].clear();
    m_p.disable[skSubtitle] = false;
}
