#include "download/hls_joiner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "download/hls_playlist.h"

namespace {

QString AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

struct TInputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct TOutputCloser {
    void operator()(AVFormatContext* c) const {
        if (!c) return;
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

// A playlist of the stored segments as byte ranges of the store, read by libavformat's own HLS reader:
// the packets and timestamps are then exactly those a remux of the original playlist gives.
bool WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush();
}

bool WriteLocalPlaylist(const QString& path, const QString& storeName, const QVector<THlsPiece>& pieces) {
    // A segment of unknown duration is given the mean of the known ones (1 s when none is known): the
    // reader only needs a plausible number, the packets carry their own times.
    double longest = 1, known = 0;
    int counted = 0;
    for (const THlsPiece& p : pieces) {
        if (!(p.Duration > 0 && p.Duration <= kHlsLongestSegment)) continue;
        longest = qMax(longest, p.Duration);
        known += p.Duration;
        ++counted;
    }
    const double fallback = counted > 0 ? known / counted : 1;
    QByteArray text = "#EXTM3U\n";
    text += "#EXT-X-TARGETDURATION:" + QByteArray::number(qint64(longest + 0.999)) + "\n";
    for (const THlsPiece& p : pieces) {
        const double seconds = p.Duration > 0 && p.Duration <= kHlsLongestSegment ? p.Duration : fallback;
        text += "#EXTINF:" + QByteArray::number(seconds, 'f', 6) + ",\n";
        text +=
            "#EXT-X-BYTERANGE:" + QByteArray::number(p.Length) + "@" + QByteArray::number(p.Offset) + "\n";
        text += QFile::encodeName(storeName) + "\n";
    }
    text += "#EXT-X-ENDLIST\n";
    return WriteText(path, text);
}

// With a separate audio rendition: a master playlist of one variant and its sound, so that the reader
// pairs them as it pairs the originals. Every address is an absolute path: the reader resolves relative
// ones as addresses, which ends a path at a "#" or "?" in a folder's name.
bool WriteLocalPlaylists(const QDir& dir, const QVector<THlsPiece>& pieces, int audioFrom) {
    const QString store = dir.absoluteFilePath(QStringLiteral("store.ts"));
    if (audioFrom >= pieces.size()) return WriteLocalPlaylist(dir.filePath("index.m3u8"), store, pieces);
    return WriteLocalPlaylist(dir.filePath("video.m3u8"), store, pieces.mid(0, audioFrom)) &&
           WriteLocalPlaylist(dir.filePath("audio.m3u8"), store, pieces.mid(audioFrom)) &&
           WriteText(dir.filePath("index.m3u8"),
                     "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"a\",DEFAULT=YES,AUTOSELECT=YES,"
                     "URI=\"" +
                         QFile::encodeName(dir.absoluteFilePath("audio.m3u8")) +
                         "\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\n" +
                         QFile::encodeName(dir.absoluteFilePath("video.m3u8")) + "\n");
}

int Interrupt(void* opaque) {
    const auto* stop = static_cast<const std::atomic<bool>*>(opaque);
    return stop && *stop ? 1 : 0;
}

}  // namespace

bool JoinHlsSegments(const QString& store, const QVector<THlsPiece>& pieces, int audioFrom,
                     const QString& scratch, const QString& output, QString* error,
                     const std::atomic<bool>* stop) {
    // The reader takes plain file names only: the store is reached through a link of a plain name.
    const QDir dir(scratch);
    const QString link = dir.filePath(QStringLiteral("store.ts"));
    const QString playlist = dir.filePath(QStringLiteral("index.m3u8"));
    if (!dir.exists() || !QFile::link(QFileInfo(store).absoluteFilePath(), link) ||
        !WriteLocalPlaylists(dir, pieces, audioFrom)) {
        *error = QStringLiteral("cannot make a playlist of the segments in %1").arg(dir.path());
        return false;
    }
    AVFormatContext* rawIn = avformat_alloc_context();
    if (!rawIn) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    rawIn->interrupt_callback = {&Interrupt, const_cast<std::atomic<bool>*>(stop)};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const QByteArray playlistName = QFile::encodeName(playlist);
    int rc = avformat_open_input(&rawIn, playlistName.constData(), av_find_input_format("hls"), &options);
    av_dict_free(&options);
    if (rc < 0) {  // the context is freed
        *error = QStringLiteral("the segments are not a stream FFmpeg can read: ") + AvError(rc);
        return false;
    }
    std::unique_ptr<AVFormatContext, TInputCloser> in(rawIn);
    if ((rc = avformat_find_stream_info(in.get(), nullptr)) < 0) {
        *error = QStringLiteral("cannot read the streams of the segments: ") + AvError(rc);
        return false;
    }

    // The streams kept: the largest picture, the most channels (the first on a tie), video first.
    int video = -1, audio = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* p = in->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(in->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if (video < 0 || qint64(p->width) * p->height > qint64(in->streams[video]->codecpar->width) *
                                                                in->streams[video]->codecpar->height)
                video = int(i);
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (audio < 0 || p->ch_layout.nb_channels > in->streams[audio]->codecpar->ch_layout.nb_channels)
                audio = int(i);
        }
    }
    if (video < 0 && audio < 0) {
        *error = QStringLiteral("the segments hold no video or audio stream");
        return false;
    }

    AVFormatContext* rawOut = nullptr;
    const QByteArray outName = QFile::encodeName(output);
    rc = avformat_alloc_output_context2(&rawOut, nullptr, "mp4", outName.constData());
    if (rc < 0 || !rawOut) {
        *error = QStringLiteral("cannot make an MP4 file: ") + AvError(rc);
        return false;
    }
    std::unique_ptr<AVFormatContext, TOutputCloser> out(rawOut);
    QVector<int> map(int(in->nb_streams), -1);
    for (const int index : {video, audio}) {
        if (index < 0) continue;
        AVStream* src = in->streams[index];
        AVStream* dst = avformat_new_stream(out.get(), nullptr);
        if (!dst || avcodec_parameters_copy(dst->codecpar, src->codecpar) < 0) {
            *error = QStringLiteral("out of memory");
            return false;
        }
        dst->codecpar->codec_tag = 0;  // the container's own tag for the codec
        dst->time_base = src->time_base;
        dst->avg_frame_rate = src->avg_frame_rate;
        dst->r_frame_rate = src->r_frame_rate;
        map[index] = dst->index;
    }
    if ((rc = avio_open(&out->pb, outName.constData(), AVIO_FLAG_WRITE)) < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(output, AvError(rc));
        return false;
    }
    if ((rc = avformat_write_header(out.get(), nullptr)) < 0) {
        *error = QStringLiteral("cannot start the MP4 file: ") + AvError(rc);
        return false;
    }

    // The stream starts at zero: every timestamp moves by the input's start time, and by the jumps seen
    // so far (in AV_TIME_BASE units, for every stream alike).
    int64_t offset = in->start_time == AV_NOPTS_VALUE ? 0 : -in->start_time;
    QVector<bool> started(int(in->nb_streams), false);
    QVector<int64_t> lastDts(int(in->nb_streams), AV_NOPTS_VALUE);
    QVector<int64_t> expected(int(in->nb_streams), AV_NOPTS_VALUE);  // the next packet's decoding time
    QVector<int64_t> latest(int(in->nb_streams), AV_NOPTS_VALUE);    // the last packet's
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(pkt, [](AVPacket* p) { av_packet_free(&p); });
    for (;;) {
        rc = av_read_frame(in.get(), pkt);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            *error = QStringLiteral("cannot read the segments: ") + AvError(rc);
            return false;
        }
        const int si = pkt->stream_index;
        if (si < 0 || si >= map.size() || map[si] < 0 || (!started[si] && !(pkt->flags & AV_PKT_FLAG_KEY))) {
            av_packet_unref(pkt);
            continue;
        }
        started[si] = true;
        AVStream* src = in->streams[si];
        AVStream* dst = out->streams[map[si]];
        const int64_t shift = av_rescale_q(offset, AV_TIME_BASE_Q, src->time_base);
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += shift;
        if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += shift;
        if (pkt->dts != AV_NOPTS_VALUE) {
            // A discontinuity (segments of another encoding, an inserted clip): timestamps that jump more
            // than 10 s either way, or go back more than 0.1 s, continue from where the stream was, as the
            // ffmpeg tool's remux does.
            int64_t at = av_rescale_q(pkt->dts, src->time_base, AV_TIME_BASE_Q);
            if (expected[si] != AV_NOPTS_VALUE) {
                const int64_t delta = at - expected[si];
                constexpr int64_t kJump = 10LL * AV_TIME_BASE;
                if (delta < -kJump || delta > kJump || at + AV_TIME_BASE / 10 < latest[si]) {
                    offset -= delta;
                    const int64_t back = av_rescale_q(delta, AV_TIME_BASE_Q, src->time_base);
                    pkt->dts -= back;
                    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= back;
                    at = av_rescale_q(pkt->dts, src->time_base, AV_TIME_BASE_Q);
                }
            }
            latest[si] = at;
            const AVCodecParameters* par = src->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && par->frame_size > 0)
                expected[si] = at + int64_t(AV_TIME_BASE) * par->frame_size / par->sample_rate;
            else if (pkt->duration > 0)
                expected[si] = at + av_rescale_q(pkt->duration, src->time_base, AV_TIME_BASE_Q);
            else if (src->avg_frame_rate.num > 0)
                expected[si] = at + av_rescale_q(1, av_inv_q(src->avg_frame_rate), AV_TIME_BASE_Q);
            else
                expected[si] = at;
        }
        av_packet_rescale_ts(pkt, src->time_base, dst->time_base);
        // Decoding order must rise: a packet that does not is moved just past its predecessor.
        if (pkt->dts != AV_NOPTS_VALUE && lastDts[si] != AV_NOPTS_VALUE && pkt->dts <= lastDts[si]) {
            pkt->dts = lastDts[si] + 1;
            if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
        }
        if (pkt->dts != AV_NOPTS_VALUE) lastDts[si] = pkt->dts;
        pkt->stream_index = map[si];
        pkt->pos = -1;
        if ((rc = av_interleaved_write_frame(out.get(), pkt)) < 0) {
            *error = QStringLiteral("cannot write %1: %2").arg(output, AvError(rc));
            return false;
        }
    }
    if ((rc = av_write_trailer(out.get())) < 0) {
        *error = QStringLiteral("cannot finish %1: %2").arg(output, AvError(rc));
        return false;
    }
    if ((rc = avio_closep(&out->pb)) < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(output, AvError(rc));
        return false;
    }
    return true;
}
