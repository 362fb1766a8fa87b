/*
 * Feeds decoded audio frames to an output stream's encoder. Each frame is resampled to the
 * encoder's layout, format and rate, scaled by the stream's volume, queued in a sample FIFO and
 * cut into frames of the encoder's size. The stream's syncOpts is the running output sample
 * counter: it is set from the first frame's time, compared with each later frame's time to add
 * silence, drop samples or stretch the resampler, and used as each encoded frame's pts. Push is
 * called for each decoded frame, then Flush at the end to drain the resampler, the FIFO and the
 * encoder; packets go out through the engine's writePacket.
 */
#include "convert/audio_output.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "convert/custom_ffmpeg.h"
#include "convert/transcode_streams.h"
#include "media/ffmpeg_exception.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

TAudioOutput::TAudioOutput(TCustomFFmpeg& engine, TOutputStream& ost)
    : m_engine(engine), m_ost(ost), m_enc(ost.enc) {
    m_frameSize = (m_enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || m_enc->frame_size <= 0
                      ? 1024
                      : m_enc->frame_size;
    // The FIFO starts with room for four frames; av_audio_fifo_write grows it when more is queued.
    m_fifo = av_audio_fifo_alloc(m_enc->sample_fmt, m_enc->ch_layout.nb_channels, m_frameSize * 4);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_fifo || !m_frame || !m_packet) throw FFmpegException(QStringLiteral("av_fifo_init fail"));
}

TAudioOutput::~TAudioOutput() {
    swr_free(&m_swr);
    if (m_fifo) av_audio_fifo_free(m_fifo);
    // The sample block and the pointer array that av_samples_alloc_array_and_samples made are
    // freed separately: m_buffer[0] holds the block, m_buffer the array.
    if (m_buffer) av_freep(&m_buffer[0]);
    av_freep(&m_buffer);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    av_channel_layout_uninit(&m_inLayout);
    av_channel_layout_uninit(&m_frameLayout);
}

void TAudioOutput::setupResampler(const AVFrame* f) {
    // Compared with the layout as the decoder gives it: one without a channel order is given one below,
    // and would otherwise differ from every later frame, so that each frame made a new resampler and the
    // sound the old one still held (its filter's delay) was lost at every packet.
    if (m_swr && f->sample_rate == m_inRate && f->format == m_inFormat &&
        av_channel_layout_compare(&f->ch_layout, &m_frameLayout) == 0)
        return;
    // A change of rate, format or layout rebuilds the resampler: m_frameLayout keeps the layout
    // exactly as the frame gave it for the next comparison, while m_inLayout is the one handed to
    // swresample.
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_frameLayout);
    av_channel_layout_copy(&m_frameLayout, &f->ch_layout);
    av_channel_layout_uninit(&m_inLayout);
    av_channel_layout_copy(&m_inLayout, &f->ch_layout);
    // A layout without a channel order gets the default one for its count, e.g. 2 channels become
    // stereo.
    if (m_inLayout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&m_inLayout, f->ch_layout.nb_channels);
    m_inRate = f->sample_rate;
    m_inFormat = f->format;
    if (swr_alloc_set_opts2(&m_swr, &m_enc->ch_layout, m_enc->sample_fmt, m_enc->sample_rate, &m_inLayout,
                            AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
        swr_init(m_swr) < 0) {
        swr_free(&m_swr);
        throw FFmpegException(QStringLiteral("Can not resample %1 channels @ %2 Hz to %3 channels @ %4 Hz")
                                  .arg(f->ch_layout.nb_channels)
                                  .arg(f->sample_rate)
                                  .arg(m_enc->ch_layout.nb_channels)
                                  .arg(m_enc->sample_rate));
    }
}

// ptsUs is the frame's time in microseconds; the resampler is set up first because correctDrift
// reads its delay.
void TAudioOutput::Push(const AVFrame* f, int64_t ptsUs) {
    setupResampler(f);
    if (!m_started) {
        m_started = true;
        // The output sample counter starts at the input's time. Sound that begins well after the
        // output's start is preceded by silence instead: a container without sound time stamps (AVI)
        // would otherwise play it from the start. Kept time stamps (-copyts) are left alone.
        const int64_t first = std::llround(ptsUs * double(m_enc->sample_rate) / 1e6);
        const bool lateStart = first > m_ost.driftThreshold * m_enc->sample_rate && !m_engine.m_p.copyTs;
        m_ost.syncOpts = lateStart ? 0 : std::max<int64_t>(0, first);
        if (lateStart) correctDrift(ptsUs);
    } else {
        // Every method follows the input's time: a gap in the sound becomes silence and an overlap is
        // dropped, so what comes after stays where the picture expects it.
        correctDrift(ptsUs);
    }
    convert(const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    encodeFifo(false);
}

void TAudioOutput::correctDrift(int64_t ptsUs) {
    const int rate = m_enc->sample_rate;
    const double expected = ptsUs * double(rate) / 1e6;
    // Samples already given out, waiting in the FIFO and held in the resampler's delay, all at the
    // output rate: where the next frame's sound would start.
    const int64_t have = m_ost.syncOpts + av_audio_fifo_size(m_fifo) + swr_get_delay(m_swr, rate);
    const double delta = expected - double(have);
    const int verbose = m_engine.Verbose();
    // A deviation of 50 samples or less (about 1 ms at 48000 Hz) is left alone.
    if (std::fabs(delta) > 50) {
        // Beyond the threshold the gap is closed at once: output samples are dropped when the
        // sound is ahead (delta below 0), silence is added when it is behind.
        if (std::fabs(delta) > m_ost.driftThreshold * rate) {
            if (delta < 0) {
                const int n = int(-delta);
                if (verbose > 2) m_engine.Log(1, QStringLiteral("discarding %1 audio samples").arg(n));
                swr_drop_output(m_swr, n);
            } else {
                // At most ten seconds per frame: a wild time stamp in a damaged file costs little.
                const int n = int(std::min(delta, 10.0 * rate));
                if (verbose > 2) m_engine.Log(1, QStringLiteral("adding %1 audio samples of silence").arg(n));
                swr_inject_silence(m_swr, n);
            }
        } else if (m_ost.audioSyncMethod > 1) {
            // A smaller drift is spread out: the resampler changes its output by at most
            // audioSyncMethod samples over the next rate samples, e.g. a delta of 300 with a
            // method of 100 gives 100.
            const int comp = std::clamp(int(delta), -m_ost.audioSyncMethod, m_ost.audioSyncMethod);
            if (verbose > 2)
                m_engine.Log(
                    1, QString::asprintf("compensating audio timestamp drift:%f compensation:%d in:%d", delta,
                                         comp, rate));
            swr_set_compensation(m_swr, comp, rate);
        }
    }
}

void TAudioOutput::convert(const uint8_t** data, int samples) {
    // An upper bound on what this input plus the samples the resampler holds can produce; the
    // buffer only grows and is reused for later frames.
    const int outMax = swr_get_out_samples(m_swr, samples);
    if (outMax <= 0) return;
    if (outMax > m_bufferSamples) {
        if (m_buffer) av_freep(&m_buffer[0]);
        av_freep(&m_buffer);
        if (av_samples_alloc_array_and_samples(&m_buffer, nullptr, m_enc->ch_layout.nb_channels, outMax,
                                               m_enc->sample_fmt, 0) < 0)
            throw FFmpegException(QStringLiteral("av_malloc failed"));
        m_bufferSamples = outMax;
    }
    // got may be below outMax; only the got samples are scaled and queued, and none when the
    // resampler keeps everything.
    const int got = swr_convert(m_swr, m_buffer, outMax, data, samples);
    if (got < 0)
        throw FFmpegException(QStringLiteral("Cannot convert %1 sample format to %2 sample format")
                                  .arg(QLatin1String(av_get_sample_fmt_name(AVSampleFormat(m_inFormat))),
                                       QLatin1String(av_get_sample_fmt_name(m_enc->sample_fmt))));
    if (got == 0) return;
    applyVolume(m_buffer, got);
    if (av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(m_buffer), got) < got)
        throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
}

void TAudioOutput::applyVolume(uint8_t** data, int samples) const {
    // Fixed point with 256 as unchanged: 512 doubles, 128 halves. Integer formats round by adding
    // 128 before the shift and clamp, e.g. S16 20000 at 512 gives 40000, kept as 32767; U8 is
    // scaled around its centre 128. Other formats stay unscaled.
    const int vol = m_ost.volume;
    if (vol == 256) return;
    const AVSampleFormat fmt = m_enc->sample_fmt;
    const int channels = m_enc->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int planes = planar ? channels : 1;
    // Planar formats hold one plane of samples values per channel, packed ones a single plane of
    // samples times channels values.
    const int count = planar ? samples : samples * channels;
    for (int p = 0; p < planes; ++p) {
        switch (av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_S16: {
                auto* s = reinterpret_cast<int16_t*>(data[p]);
                for (int i = 0; i < count; ++i)
                    s[i] = int16_t(std::clamp((s[i] * vol + 128) >> 8, -32768, 32767));
                break;
            }
            case AV_SAMPLE_FMT_S32: {
                auto* s = reinterpret_cast<int32_t*>(data[p]);
                for (int i = 0; i < count; ++i)
                    s[i] =
                        int32_t(std::clamp<int64_t>((int64_t(s[i]) * vol + 128) >> 8, INT32_MIN, INT32_MAX));
                break;
            }
            case AV_SAMPLE_FMT_FLT: {
                auto* s = reinterpret_cast<float*>(data[p]);
                for (int i = 0; i < count; ++i) s[i] = s[i] * vol / 256.0f;
                break;
            }
            case AV_SAMPLE_FMT_DBL: {
                auto* s = reinterpret_cast<double*>(data[p]);
                for (int i = 0; i < count; ++i) s[i] = s[i] * vol / 256.0;
                break;
            }
            case AV_SAMPLE_FMT_U8: {
                uint8_t* s = data[p];
                for (int i = 0; i < count; ++i)
                    s[i] = uint8_t(std::clamp((((s[i] - 128) * vol + 128) >> 8) + 128, 0, 255));
                break;
            }
            default:
                break;
        }
    }
}

void TAudioOutput::encodeFifo(bool final) {
    // While pushing only full frames leave the FIFO; with final the remainder leaves as well.
    while (av_audio_fifo_size(m_fifo) >= m_frameSize || (final && av_audio_fifo_size(m_fifo) > 0)) {
        int n = std::min(m_frameSize, av_audio_fifo_size(m_fifo));
        const bool smallLast =
            m_enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        av_frame_unref(m_frame);
        // A short last frame is padded with silence unless the codec takes a small last frame: 300
        // samples left with a frame size of 1024 give 300 real and 724 silent ones, and syncOpts
        // then advances by 1024.
        m_frame->nb_samples = (n < m_frameSize && !smallLast) ? m_frameSize : n;
        m_frame->format = m_enc->sample_fmt;
        m_frame->sample_rate = m_enc->sample_rate;
        av_channel_layout_copy(&m_frame->ch_layout, &m_enc->ch_layout);
        if (av_frame_get_buffer(m_frame, 0) < 0) throw FFmpegException(QStringLiteral("av_malloc failed"));
        if (m_frame->nb_samples > n)
            av_samples_set_silence(m_frame->extended_data, n, m_frame->nb_samples - n,
                                   m_enc->ch_layout.nb_channels, m_enc->sample_fmt);
        av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->extended_data), n);
        m_frame->pts = m_ost.syncOpts;
        m_ost.syncOpts += m_frame->nb_samples;
        encode(m_frame);
    }
}

void TAudioOutput::encode(AVFrame* frame) {
    // A null frame starts the encoder's drain; EAGAIN means it wants more input, EOF that the
    // drain is done.
    if (avcodec_send_frame(m_enc, frame) < 0) throw FFmpegException(QStringLiteral("Audio encoding failed"));
    for (;;) {
        const int r = avcodec_receive_packet(m_enc, m_packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) throw FFmpegException(QStringLiteral("Audio encoding failed"));
        m_engine.writePacket(m_ost, m_packet);
    }
}

void TAudioOutput::Flush() {
    // The order matters: the resampler's held samples go into the FIFO, the FIFO empties into
    // padded frames, and only then is the encoder drained; the other way round those samples would
    // be lost.
    if (m_swr) convert(nullptr, 0);
    encodeFifo(true);
    encode(nullptr);
}
