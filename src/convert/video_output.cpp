/*
 * Takes decoded video pictures for one output stream, brings them to the encoder's size and pixel
 * format, matches their timing to the output frame counter, encodes them and hands each packet to
 * the engine's writePacket. An FFmpeg filter graph is built only when cropping, padding, user
 * filters or a size or format mismatch require it; otherwise frames go straight to synchronise.
 * Push is called once per decoded picture and Flush once at the end. Each stage is pulled in a
 * loop until it reports EAGAIN or EOF. Counters such as syncOpts, frameCount, dropFrames and
 * dupFrames live in the shared TOutputStream.
 */
#include "convert/video_output.h"

#include <cmath>

#include "convert/custom_ffmpeg.h"
#include "convert/transcode_streams.h"
#include "media/ffmpeg_exception.h"
#include "media/input_open_error.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

TVideoOutput::TVideoOutput(TCustomFFmpeg& engine, TOutputStream& ost, bool variableFrameRate)
    : m_engine(engine), m_ost(ost), m_enc(ost.enc), m_vfr(variableFrameRate) {
    m_filtered = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_filtered || !m_packet) throw FFmpegException(QStringLiteral("avpicture_alloc fail"));
}

TVideoOutput::~TVideoOutput() {
    avfilter_graph_free(&m_graph);
    av_frame_free(&m_filtered);
    av_packet_free(&m_packet);
}

// Returns false only when there are no filters, no crop and no pad, and the frame already has the
// encoder's width, height and pixel format.
bool TVideoOutput::needsGraph(const AVFrame* f) const {
    const TOutputStream& o = m_ost;
    return !o.filters.isEmpty() || o.cropTop || o.cropBottom || o.cropLeft || o.cropRight || o.padTop ||
           o.padBottom || o.padLeft || o.padRight || f->width != m_enc->width || f->height != m_enc->height ||
           f->format != m_enc->pix_fmt;
}

// Builds the filter chain in the order crop, user filters, scale to the inner size, pad, then
// pixel format. For example, cropLeft 10, cropRight 6, cropTop 4 and cropBottom 0 give
// "crop=iw-16:ih-4:10:4".
QString TVideoOutput::chainText() const {
    const TOutputStream& o = m_ost;
    QStringList parts;
    if (o.cropTop || o.cropBottom || o.cropLeft || o.cropRight)
        parts << QStringLiteral("crop=iw-%1:ih-%2:%3:%4")
                     .arg(o.cropLeft + o.cropRight)
                     .arg(o.cropTop + o.cropBottom)
                     .arg(o.cropLeft)
                     .arg(o.cropTop);
    if (!o.filters.isEmpty()) parts << o.filters;
    parts << QStringLiteral("scale=%1:%2").arg(o.innerWidth).arg(o.innerHeight);
    if (o.padTop || o.padBottom || o.padLeft || o.padRight) {
        // The pad colour is kept as Y, Cb, Cr (full range); the filter takes RGB.
        const double y = o.padColor[0], cb = o.padColor[1] - 128.0, cr = o.padColor[2] - 128.0;
        // Standard full-range YCbCr-to-RGB conversion, rounded and clamped to 0 to 255. For
        // example, a pad colour of (16, 128, 128) has zero chroma and gives r = g = b = 16,
        // written as "0x101010", since the hex value is zero-padded to six digits.
        auto clip = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
        const int r = clip(y + 1.402 * cr), g = clip(y - 0.344136 * cb - 0.714136 * cr),
                  b = clip(y + 1.772 * cb);
        parts << QStringLiteral("pad=%1:%2:%3:%4:color=0x%5")
                     .arg(m_enc->width)
                     .arg(m_enc->height)
                     .arg(o.padLeft)
                     .arg(o.padTop)
                     .arg((r << 16) | (g << 8) | b, 6, 16, QLatin1Char('0'));
    }
    parts << QStringLiteral("format=pix_fmts=%1").arg(QLatin1String(av_get_pix_fmt_name(m_enc->pix_fmt)));
    return parts.join(QLatin1Char(','));
}

// Any previous graph is freed first, so it is rebuilt from scratch for the new frame geometry.
void TVideoOutput::buildGraph(const AVFrame* f) {
    avfilter_graph_free(&m_graph);
    m_graph = avfilter_graph_alloc();
    if (!m_graph) throw FFmpegException(QStringLiteral("Error opening filters!"));
    m_graph->scale_sws_opts = av_strdup(QStringLiteral("flags=%1").arg(m_ost.swsFlags).toUtf8().constData());
    m_graph->nb_threads = 1;
    // A frame with an unknown (zero) sample aspect ratio is described to the source as square
    // pixels.
    const AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : AVRational{1, 1};
    // The source time base is 1/AV_TIME_BASE, which matches the microsecond ptsUs that Push stores
    // in each frame.
    const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4:pixel_aspect=%5/%6")
                                .arg(f->width)
                                .arg(f->height)
                                .arg(f->format)
                                .arg(AV_TIME_BASE)
                                .arg(sar.num)
                                .arg(sar.den)
                                .toUtf8();
    int err =
        avfilter_graph_create_filter(&m_src, avfilter_get_by_name("buffer"), "src", args, nullptr, m_graph);
    if (err >= 0)
        err = avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                           nullptr, m_graph);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (err >= 0) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = m_src;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = m_sink;
        err = avfilter_graph_parse_ptr(m_graph, chainText().toUtf8().constData(), &inputs, &outputs, nullptr);
    }
    // The in/out lists are freed on every path, including after a failed parse.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (err >= 0) err = avfilter_graph_config(m_graph, nullptr);
    if (err < 0) {
        avfilter_graph_free(&m_graph);
        throw FFmpegException(QStringLiteral("Error opening filters: ") + AVErrorString(err));
    }
    // Even a graph that parses and configures is rejected if its output size differs from the
    // encoder's. The encoder is not rebuilt, so the chain must produce exactly that size.
    const int w = av_buffersink_get_w(m_sink), h = av_buffersink_get_h(m_sink);
    if (w != m_enc->width || h != m_enc->height)
        throw FFmpegException(
            QStringLiteral("Error opening filters: the chain gives %1x%2 pictures, the encoder takes %3x%4")
                .arg(w)
                .arg(h)
                .arg(m_enc->width)
                .arg(m_enc->height));
    // The input geometry is recorded so that Push can spot a change and rebuild the graph.
    m_graphWidth = f->width;
    m_graphHeight = f->height;
    m_graphFormat = f->format;
}

void TVideoOutput::Push(AVFrame* f, int64_t ptsUs) {
    // Once a graph exists, later frames always pass through it, even if they no longer need it.
    if (!m_graph && !needsGraph(f)) {
        m_direct = true;
        synchronise(f, ptsUs);
        return;
    }
    if (!m_graph || f->width != m_graphWidth || f->height != m_graphHeight || f->format != m_graphFormat) {
        // The old graph is drained first, so frames it still holds are encoded before the rebuild
        // discards it.
        if (m_graph) drainGraph();
        buildGraph(f);
    }
    f->pts = ptsUs;
    // KEEP_REF adds a new reference, so the caller's frame stays valid after the call. The frame's
    // pts is overwritten with ptsUs before it enters the graph.
    if (av_buffersrc_add_frame_flags(m_src, f, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
        throw FFmpegException(QStringLiteral("error padding picture"));
    for (;;) {
        const int r = av_buffersink_get_frame(m_sink, m_filtered);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) throw FFmpegException(QStringLiteral("error padding picture"));
        synchronise(m_filtered, m_filtered->pts);
        av_frame_unref(m_filtered);
    }
}

// Sending the null frame ends the graph's input. After this the graph is not fed again; Push
// rebuilds it and Flush is the last step.
void TVideoOutput::drainGraph() {
    // End of stream for the graph; a graph that refuses it has nothing left to give either.
    if (av_buffersrc_add_frame(m_src, nullptr) < 0) return;
    while (av_buffersink_get_frame(m_sink, m_filtered) >= 0) {
        synchronise(m_filtered, m_filtered->pts);
        av_frame_unref(m_filtered);
    }
}

// Decides how many times to encode the picture: 0 drops it, 1 sends it once, and more duplicates
// it. With sync method 0 the counter jumps to the picture's rounded position, so each frame is
// sent exactly once. Otherwise a picture more than 1.1 frames behind is always dropped. In
// variable-rate mode (method 2, or -1 with m_vfr) it drops beyond 0.6 behind and jumps the counter
// when more than 0.6 ahead. In the remaining cases it duplicates when more than 1.1 frames ahead.
// For example, with a 1/25 time base, ptsUs 200000 gives ipts 5, and a counter of 2 gives vdelta 3
// and three copies.
void TVideoOutput::synchronise(AVFrame* f, int64_t ptsUs) {
    // Position of the picture in output frames, against the counter of frames sent so far.
    const double ipts = ptsUs / 1e6 / av_q2d(m_enc->time_base);
    const double vdelta = ipts - double(m_ost.syncOpts);
    const int method = m_ost.syncMethod;
    int frames = 1;
    if (method != 0) {
        if (vdelta < -1.1) {
            frames = 0;
        } else if (method == 2 || (method == -1 && m_vfr)) {
            if (vdelta <= -0.6)
                frames = 0;
            else if (vdelta > 0.6)
                m_ost.syncOpts = std::llround(ipts);
        } else if (vdelta > 1.1) {
            frames = int(std::lround(vdelta));
        }
    } else {
        m_ost.syncOpts = std::llround(ipts);
    }
    const int verbose = m_engine.Verbose();
    if (frames == 0) {
        ++m_ost.dropFrames;
        if (verbose > 2) m_engine.Log(1, QStringLiteral("*** drop!"));
        return;
    }
    if (frames > 1) {
        m_ost.dupFrames += frames - 1;
        if (verbose > 2) m_engine.Log(1, QStringLiteral("*** %1 dup!").arg(frames - 1));
    }
    // Leaves the picture type for the encoder to decide instead of inheriting the decoder's.
    f->pict_type = AV_PICTURE_TYPE_NONE;
    // Each copy takes the next counter value as its pts. The loop stops at maxFrames, even partway
    // through a run of duplicates.
    for (int i = 0; i < frames && m_ost.frameCount < m_ost.maxFrames; ++i) {
        f->pts = m_ost.syncOpts++;
        ++m_ost.frameCount;
        encode(f);
    }
}

// A null frame puts the encoder into draining mode; the loop then collects packets until EOF.
void TVideoOutput::encode(AVFrame* frame) {
    if (avcodec_send_frame(m_enc, frame) < 0) throw FFmpegException(QStringLiteral("Video encoding failed"));
    for (;;) {
        const int r = avcodec_receive_packet(m_enc, m_packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) throw FFmpegException(QStringLiteral("Video encoding failed"));
        m_engine.writePacket(m_ost, m_packet);
    }
}

// Frames still held by the graph are pushed through synchronise before the encoder itself is
// flushed.
void TVideoOutput::Flush() {
    if (m_graph) drainGraph();
    encode(nullptr);
}
