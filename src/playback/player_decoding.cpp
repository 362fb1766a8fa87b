// The media pipeline of an open file: decoders, sound output, picture timing and drawing.
#include <QPainter>
#include <cmath>
#include <cstring>

#include "media/codec_loader.h"
#include "media/sdl_loader.h"
#include "playback/ff_player.h"
#include "playback/playback_context.h"
#include "playback/video_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {
// The device buffer asked for, in sample frames. The device may grant another size, and
// AudioDeviceDelay is taken from what it grants.
constexpr int kAudioBufferSamples = 1024;
// Silence handed to the device when no decoded sound is ready. With stereo 16-bit output this is
// 256 sample frames, and it does not move AudioClockBase.
constexpr int kSilenceBytes = 1024;
// Sound that starts this much (seconds) after the end of what was decoded before it is a gap to fill.
constexpr double kGapThreshold = 0.1;

// Wall-clock seconds, the unit FrameTimer is kept in.
double nowSeconds() {
    return av_gettime() / 1000000.0;
}

// Applied to every decoder before avcodec_open2: single-threaded decoding, careful error checks,
// and no frames or steps skipped beyond the library default.
void applyDecoderSettings(AVCodecContext* dec) {
    dec->workaround_bugs = 1;
    dec->err_recognition = AV_EF_CAREFUL;
    dec->error_concealment = 3;
    dec->thread_count = 1;
    dec->lowres = 0;
    dec->idct_algo = FF_IDCT_AUTO;
    dec->skip_frame = AVDISCARD_DEFAULT;
    dec->skip_idct = AVDISCARD_DEFAULT;
    dec->skip_loop_filter = AVDISCARD_DEFAULT;
}
}  // namespace

// Returns false for an out-of-range index, a codec with no decoder, a failed open or, for sound, a
// device that will not open. In each of these cases the decoder made here is freed again. On
// success the stream stops being discarded and its decoder becomes the context's audio or video
// decoder.
bool TFFPlayer::openComponent(TPlaybackContext* ctx, int index) {
    AVFormatContext* ic = ctx->Input;
    if (index < 0 || index >= int(ic->nb_streams)) return false;
    AVStream* st = ic->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool opened = false;
    if (dec) {
        // Parameters are copied and the decoder opened under CodecLock, the same recursive lock
        // held wherever a decoder is freed here.
        std::lock_guard<std::recursive_mutex> g(CodecLock());
        if (avcodec_parameters_to_context(dec, st->codecpar) >= 0) {
            dec->pkt_timebase = st->time_base;
            applyDecoderSettings(dec);
            opened = avcodec_open2(dec, codec, nullptr) >= 0;
        }
    }
    if (!opened) {
        // dec is null when no decoder was found; freeing a null context does nothing.
        avcodec_free_context(&dec);
        log(QStringLiteral("avcodec_open() failed."));
        return false;
    }
    if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
        SDL_AudioSpec wanted{}, have{};
        wanted.freq = dec->sample_rate;
        wanted.format = AUDIO_S16SYS;
        // One or two output channels are asked for: a 6-channel stream asks for 2, and one
        // reporting 0 channels asks for 1. The resampler later mixes to what the device grants.
        wanted.channels = Uint8(std::min(2, std::max(1, dec->ch_layout.nb_channels)));
        wanted.silence = 0;
        wanted.samples = kAudioBufferSamples;
        wanted.callback = &TFFPlayer::audioCallback;
        wanted.userdata = ctx;
        // have may differ from wanted. The rate and channel count actually granted drive the
        // conversion from here on.
        ctx->AudioDevice = OpenAudioOutput(wanted, &have);
        if (!ctx->AudioDevice) {
            log(QStringLiteral("SDL_OpenAudio() failed: ") + SDLLastErrorText().trimmed());
            std::lock_guard<std::recursive_mutex> g(CodecLock());
            avcodec_free_context(&dec);
            return false;
        }
        ctx->AudioRate = have.freq;
        ctx->AudioChannels = have.channels;
        // One device buffer in seconds, for example 1024 samples at 48000 Hz is about 0.021 s. It
        // is used by the sound clock and by the wait for pictures.
        ctx->AudioDeviceDelay = have.freq > 0 ? double(have.samples) / have.freq : 0;
        // The resampler is still built on the first decoded frame, because audioDecodeFrame
        // rebuilds it whenever Swr is null.
        ctx->SrcFormat = AV_SAMPLE_FMT_S16;
    }
    // The demuxer now delivers this stream's packets; closeComponent sets AVDISCARD_ALL again.
    st->discard = AVDISCARD_DEFAULT;
    if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
        ctx->AudioIndex = index;
        ctx->AudioSt = st;
        ctx->AudioDec = dec;
        ctx->AudioDuration =
            st->duration != AV_NOPTS_VALUE ? av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q) : -1;
        ctx->AudioFrame = av_frame_alloc();
        ctx->AudioBufSize = 0;
        ctx->AudioBufIndex = 0;
        ctx->AudioClockKnown = false;
        // Start clears the abort flag, so the callback's Get blocks instead of returning -1 at
        // once.
        ctx->AudioQ.Start();
        // Sound that appears while pictures play waits for them: the read thread meets its first packet
        // ahead of the screen. (At the open the read thread sets this once the pictures' stream is open.)
        ctx->AudioWaitsForPictures = ctx->OpenStatus == 1 && ctx->VideoSt;
        // Unpausing starts audioCallback on SDL's audio thread, which is why every field it reads
        // is set above first.
        SDL_PauseAudioDevice(ctx->AudioDevice, 0);
    } else {
        ctx->VideoIndex = index;
        ctx->VideoSt = st;
        ctx->VideoDec = dec;
        ctx->FrameLastDelay = 0.04;
        // Frame timing starts from now, and SeekPicturePending lets the first picture be decoded
        // and shown even while paused.
        ctx->FrameTimer = nowSeconds();
        ctx->SeekPicturePending = true;
        ctx->CurrentPtsTime = av_gettime();
        ctx->VideoQ.Start();
        // The thread is started last, once its decoder and its started queue are in place.
        ctx->VideoThread = std::thread(&TFFPlayer::videoThread, this, ctx);
    }
    return true;
}

// Which side is closed is chosen by comparing index with AudioIndex; any other index closes the
// video side.
void TFFPlayer::closeComponent(TPlaybackContext* ctx, int index) {
    AVStream* st = ctx->Input->streams[index];
    AVCodecContext** dec;
    if (index == ctx->AudioIndex) {
        // Aborting first makes a callback blocked in Get return, before the device is closed.
        // Packets, the held packet, the resampler and the frame are freed only after the device is
        // closed.
        ctx->AudioQ.Abort();
        CloseAudioOutput(ctx->AudioDevice);
        ctx->AudioDevice = 0;
        ctx->AudioQ.Flush();
        FreeQueuedPacket(ctx->HeldAudio);
        ctx->HeldAudio = nullptr;
        swr_free(&ctx->Swr);
        av_frame_free(&ctx->AudioFrame);
        dec = &ctx->AudioDec;
        ctx->AudioIndex = -1;
        ctx->AudioSt = nullptr;
        ctx->AudioDuration = -1;
    } else {
        ctx->VideoQ.Abort();
        {
            // PictLock is held while notifying, so the video thread cannot miss the wake-up
            // between testing its predicate (which checks Aborted) and waiting.
            std::lock_guard<std::mutex> g(ctx->PictLock);
            ctx->PictCond.notify_all();
        }
        // The queue, scaler and decoder are freed only after the join, because the video thread
        // uses them until it ends.
        if (ctx->VideoThread.joinable()) ctx->VideoThread.join();
        ctx->VideoQ.Flush();
        sws_freeContext(ctx->Sws);
        ctx->Sws = nullptr;
        dec = &ctx->VideoDec;
        ctx->VideoIndex = -1;
        ctx->VideoSt = nullptr;
    }
    // Packets of a closed stream are dropped by the demuxer from now on.
    st->discard = AVDISCARD_ALL;
    std::lock_guard<std::recursive_mutex> g(CodecLock());
    avcodec_free_context(dec);
}

// Runs on the audio thread and returns the byte count of the next block in AudioBuf, or -1 when
// paused or aborted. Frames are drained from the decoder first; only when it has none is the next
// packet taken (the held one before the queue), checked for a flush or a gap, and sent.
int TFFPlayer::audioDecodeFrame(TPlaybackContext* ctx) {
    AVCodecContext* dec = ctx->AudioDec;
    for (;;) {
        if (ctx->AudioPacketSent) {
            const int r = avcodec_receive_frame(dec, ctx->AudioFrame);
            if (r == 0) {
                AVFrame* f = ctx->AudioFrame;
                // The resampler is rebuilt whenever the source format, layout or rate changes, or
                // none exists yet. A frame that cannot be converted is dropped, and the loop goes
                // on.
                if (f->format != ctx->SrcFormat ||
                    av_channel_layout_compare(&f->ch_layout, &ctx->SrcLayout) != 0 ||
                    f->sample_rate != ctx->SrcRate || !ctx->Swr) {
                    swr_free(&ctx->Swr);
                    AVChannelLayout out{};
                    av_channel_layout_default(&out, ctx->AudioChannels);
                    const int err =
                        swr_alloc_set_opts2(&ctx->Swr, &out, AV_SAMPLE_FMT_S16, ctx->AudioRate, &f->ch_layout,
                                            AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
                    if (err < 0 || swr_init(ctx->Swr) < 0) {
                        swr_free(&ctx->Swr);
                        log(QString::asprintf("Cannot convert %s sample format to %s sample format",
                                              av_get_sample_fmt_name(AVSampleFormat(f->format)),
                                              av_get_sample_fmt_name(AV_SAMPLE_FMT_S16)));
                        av_frame_unref(f);
                        continue;
                    }
                    ctx->SrcFormat = f->format;
                    av_channel_layout_uninit(&ctx->SrcLayout);
                    av_channel_layout_copy(&ctx->SrcLayout, &f->ch_layout);
                    ctx->SrcRate = f->sample_rate;
                }
                // swr_get_out_samples gives an upper bound that includes samples the resampler
                // still buffers. AudioBuf grows to fit and never shrinks.
                const int outSamples = swr_get_out_samples(ctx->Swr, f->nb_samples);
                // Each output sample frame is 2 bytes per channel, so 1024 stereo frames need 4096
                // bytes.
                const size_t need = size_t(outSamples) * 2 * ctx->AudioChannels;
                if (ctx->AudioBuf.size() < need) ctx->AudioBuf.resize(need);
                uint8_t* outPtr = ctx->AudioBuf.data();
                const int got = swr_convert(ctx->Swr, &outPtr, outSamples,
                                            const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
                av_frame_unref(f);
                if (got < 0) {
                    log(QStringLiteral("av_audio_convert() failed"));
                    continue;
                }
                const int bytes = got * 2 * ctx->AudioChannels;
                // The clock moves by the duration actually converted. For example, 4096 bytes of
                // stereo at 44100 Hz add about 0.023 s, so AudioClockBase stays at the end of the
                // decoded data.
                ctx->AudioClockBase =
                    ctx->AudioClockBase + double(bytes) / (2.0 * ctx->AudioChannels * ctx->AudioRate);
                // The resampler can keep everything it was given and return nothing; then the next
                // frame is tried.
                if (bytes == 0) continue;
                return bytes;
            }
            // receive_frame gave no frame (more input needed, end of stream or an error), so a new
            // packet is needed.
            ctx->AudioPacketSent = false;  // the packet is used up (or could not be decoded)
        }
        // While paused, -1 makes the callback play silence and leaves the packets queued.
        if (ctx->Paused || ctx->AudioQ.Aborted()) return -1;
        AVPacket* pkt = ctx->HeldAudio;
        ctx->HeldAudio = nullptr;
        if (!pkt && ctx->AudioQ.Get(&pkt, true) < 0) return -1;
        // After a flush the clock is unknown, so the master clock falls back to the pictures until
        // a timed packet comes. Zeroing AudioCallbackTime stops audioClock from extrapolating the
        // old position.
        if (TPacketQueue::IsFlush(pkt)) {
            avcodec_flush_buffers(dec);
            ctx->AudioClockKnown = false;
            ctx->AudioCallbackTime = 0;
            ctx->AudioWaitsForPictures = ctx->VideoSt != nullptr;  // the new position starts together
            continue;
        }
        // Packets without a timestamp go straight to the decoder, and the clock then moves only by
        // the decoded length.
        if (pkt->pts != AV_NOPTS_VALUE) {
            const double pts = av_q2d(ctx->AudioSt->time_base) * pkt->pts;
            if (ctx->AudioWaitsForPictures) {
                // Silence, in short steps that keep the sound clock on the pictures' clock, until the
                // pictures are within the device's buffer of the sound (what is handed over now is heard
                // that much later). Before the first picture of the position shows, the pictures' clock
                // means nothing yet.
                const bool picturesKnown = !ctx->SeekPicturePending;
                // Before the first picture shows, the sound's own clock is used, so the silence
                // just extends from where the sound now ends.
                const double pictures = picturesKnown ? videoClock(ctx) : ctx->AudioClockBase.load();
                // Example: pictures at 10.0 s with a 0.023 s device delay. A packet at 10.5 s
                // keeps waiting behind silence; one at 10.01 s ends the wait.
                if (!picturesKnown || pts > pictures + std::max(0.01, ctx->AudioDeviceDelay)) {
                    ctx->AudioClockBase = pictures;
                    ctx->AudioClockKnown = picturesKnown;
                    ctx->HeldAudio = pkt;
                    // AudioClockBase was just set to pictures, so the gap is 0.02 s. At 44100 Hz
                    // stereo that is int(882) frames, or 3528 bytes. The packet is held for the
                    // next call.
                    return silenceBefore(ctx, pictures + 0.02, 0.0);
                }
                ctx->AudioWaitsForPictures = false;
            }
            // Example: the clock is at 5.0 s and a packet comes at 5.35 s. Three calls of 0.1 s of
            // silence bring the clock to 5.3 s. The remaining 0.05 s is under kGapThreshold, so
            // the packet goes through and the clock is set to 5.35 s.
            const int silence = ctx->AudioClockKnown ? silenceBefore(ctx, pts, kGapThreshold) : 0;
            if (silence > 0) {
                // A gap in the sound is played as silence, so that what follows it keeps its time.
                ctx->HeldAudio = pkt;
                return silence;
            }
            // When the clock first becomes known, audioClock works from AudioClockBase until the
            // next callback stamps a time.
            if (!ctx->AudioClockKnown) ctx->AudioCallbackTime = 0;
            // The clock jumps to the packet's timestamp. Small gaps below the threshold, and
            // overlaps, are absorbed here.
            ctx->AudioClockBase = pts;
            ctx->AudioClockKnown = true;
        }
        // On a send error AudioPacketSent stays false, so the next pass fetches another packet.
        // The packet is freed either way.
        ctx->AudioPacketSent = avcodec_send_packet(dec, pkt) >= 0;
        FreeQueuedPacket(pkt);
    }
}

// Silence to play before sound that starts at `pts`, in bytes of the output buffer (at most a tenth of a
// second at a time), or 0 when the sound follows on within `threshold` seconds.
int TFFPlayer::silenceBefore(TPlaybackContext* ctx, double pts, double threshold) {
    const double gap = pts - ctx->AudioClockBase;
    // With threshold 0 a gap must still be positive to produce silence.
    if (gap < threshold || gap <= 0) return 0;
    const int frameBytes = 2 * ctx->AudioChannels;
    // The silence is capped at 0.1 s and rounded down to whole frames. For example, a 0.05 s gap
    // at 48000 Hz stereo gives 2400 frames, or 9600 bytes.
    const int bytes = int(std::min(gap, 0.1) * ctx->AudioRate) * frameBytes;
    // A gap shorter than one sample frame rounds to 0 bytes, which means no silence.
    if (bytes <= 0) return 0;
    if (ctx->AudioBuf.size() < size_t(bytes)) ctx->AudioBuf.resize(size_t(bytes));
    std::memset(ctx->AudioBuf.data(), 0, size_t(bytes));
    // The clock moves by exactly the silence produced, so repeated calls walk it up to pts.
    ctx->AudioClockBase = ctx->AudioClockBase + double(bytes) / (double(frameBytes) * ctx->AudioRate);
    return bytes;
}

// SDL's callback: fills len bytes by mixing from AudioBuf, refilling AudioBuf through
// audioDecodeFrame, then stamps the sound clock for audioClock.
void TFFPlayer::audioCallback(void* userdata, uint8_t* stream, int len) {
    auto* ctx = static_cast<TPlaybackContext*>(userdata);
    TFFPlayer* self = ctx->Owner;
    // With no owner only silence is written.
    if (!self) {
        std::memset(stream, 0, size_t(len));
        return;
    }
    // drawWaveform uses this stamp to estimate which samples are being heard now.
    self->m_lastAudioCallback = av_gettime();
    std::memset(stream, 0, size_t(len));  // SDL 2 hands over an unprepared buffer
    while (len > 0) {
        if (ctx->AudioBufIndex >= ctx->AudioBufSize) {
            const int bytes = self->audioDecodeFrame(ctx);
            // On abort the rest of the stream is left zeroed, which is silence.
            if (ctx->AudioQ.Aborted()) return;
            if (bytes < 0) {
                if (ctx->AudioBuf.size() < size_t(kSilenceBytes)) ctx->AudioBuf.resize(kSilenceBytes);
                std::memset(ctx->AudioBuf.data(), 0, kSilenceBytes);
                ctx->AudioBufSize = kSilenceBytes;
            } else {
                // Each 16-bit sample is copied into the ring, with channels interleaved, and the
                // index wraps at kWaveSamples.
                if (ctx->ShowWaveform) {
                    std::lock_guard<std::mutex> g(ctx->WaveLock);
                    const auto* s = reinterpret_cast<const int16_t*>(ctx->AudioBuf.data());
                    for (int i = 0; i < bytes / 2; ++i) {
                        ctx->Wave[size_t(ctx->WaveIndex)] = s[i];
                        if (++ctx->WaveIndex >= TPlaybackContext::kWaveSamples) ctx->WaveIndex = 0;
                    }
                }
                ctx->AudioBufSize = bytes;
            }
            ctx->AudioBufIndex = 0;
        }
        const int n = std::min(len, ctx->AudioBufSize - ctx->AudioBufIndex);
        // Mixing adds onto the zeroed stream at AudioVolume. When muted, the bytes are still
        // consumed, so the position keeps moving.
        if (!self->Mute)
            SDL_MixAudioFormat(stream, ctx->AudioBuf.data() + ctx->AudioBufIndex, AUDIO_S16SYS, Uint32(n),
                               self->AudioVolume);
        ctx->AudioBufIndex += n;
        stream += n;
        len -= n;
    }
    // What was just handed over is heard after the device's own buffer: the clock at this moment is the
    // end of the data handed over minus that buffer.
    const int bytesPerSec = ctx->AudioRate * 2 * ctx->AudioChannels;
    // Example: the base is 12.0 s, 2048 bytes are unplayed at 176400 B/s (about 0.0116 s) and the
    // device delay is 0.023 s, giving about 11.965 s. While the clock is unknown or paused the
    // time is zeroed, and audioClock falls back to AudioClockBase.
    if (ctx->AudioClockKnown && !ctx->Paused && bytesPerSec > 0) {
        ctx->AudioClockAtCallback = ctx->AudioClockBase -
                                    double(ctx->AudioBufSize - ctx->AudioBufIndex) / bytesPerSec -
                                    ctx->AudioDeviceDelay;
        ctx->AudioCallbackTime = av_gettime();
    } else {
        ctx->AudioCallbackTime = 0;
    }
}

// Takes packets from VideoQ and hands each decoded frame to outputPicture. It ends when Get
// reports an abort or outputPicture returns false.
void TFFPlayer::videoThread(TPlaybackContext* ctx) {
    AVFrame* frame = av_frame_alloc();
    AVCodecContext* dec = ctx->VideoDec;
    bool running = true;
    while (running) {
        // While paused only a seek's picture is decoded.
        while (ctx->Paused && !ctx->SeekPicturePending && !ctx->VideoQ.Aborted())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        AVPacket* pkt = nullptr;
        if (ctx->VideoQ.Get(&pkt, true) < 0) break;
        if (TPacketQueue::IsFlush(pkt)) {
            avcodec_flush_buffers(dec);
            // Pictures decoded from here on carry the current seek serial and are kept.
            ctx->DecoderSerial = ctx->SeekSerial;
            continue;
        }
        // An empty packet marks the end of the input: the decoder hands out what it still holds.
        avcodec_send_packet(dec, pkt->size > 0 ? pkt : nullptr);
        FreeQueuedPacket(pkt);
        while (running && avcodec_receive_frame(dec, frame) == 0) {
            // The picture's own (reordered) timestamp when the decoding one is unknown, else the decoding
            // one.
            int64_t ts = 0;
            if (frame->pkt_dts == AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE)
                ts = frame->pts;
            else if (frame->pkt_dts != AV_NOPTS_VALUE)
                ts = frame->pkt_dts;
            // When both timestamps are unknown ts stays 0, and outputPicture then uses the
            // predicted VideoClock.
            const double pts = double(ts) * av_q2d(ctx->VideoSt->time_base);
            // A false result stops the thread after this frame.
            running = outputPicture(ctx, frame, pts);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
}

// Returns false only when the queue is aborted or no scaler can be made; a picture dropped for a
// stale serial still returns true.
bool TFFPlayer::outputPicture(TPlaybackContext* ctx, AVFrame* frame, double pts) {
    AVCodecContext* dec = ctx->VideoDec;
    // A zero timestamp counts as unknown and takes the predicted clock.
    if (pts != 0)
        ctx->VideoClock = pts;
    else
        pts = ctx->VideoClock;
    // The frame period: the decoder's time base when it has one, else the stream's frame rate.
    AVRational period = dec->time_base;
    if (period.num <= 0 || period.den <= 0)
        period = av_inv_q(av_guess_frame_rate(ctx->Input, ctx->VideoSt, frame));
    double delay = period.num > 0 && period.den > 0 ? av_q2d(period) : 0.04;
    // Each repeat adds half a period: at 25 fps (0.04 s) with repeat_pict 1 the delay is 0.06 s.
    delay += frame->repeat_pict * (delay * 0.5);
    ctx->VideoClock += delay;

    {
        std::unique_lock<std::mutex> lk(ctx->PictLock);
        // The slot holds one picture: this waits until refreshStep empties it or the queue is
        // aborted. closeComponent notifies after aborting.
        ctx->PictCond.wait(lk, [ctx] { return ctx->PictCount == 0 || ctx->VideoQ.Aborted(); });
        if (ctx->VideoQ.Aborted()) return false;
    }
    // Decoded before the last seek's flush marker: a picture of the old position.
    if (ctx->DecoderSerial != ctx->SeekSerial) return true;
    // The picture is converted (and scaled to what the sink will show) here, off the sink's thread.
    const double aspect = displayAspect(ctx, frame->width, frame->height);
    QSize size(frame->width, frame->height);
    {
        std::lock_guard<std::mutex> g(m_hostLock);
        // The host may ask for another size that suits the aspect; m_hostLock guards m_host.
        if (m_host) size = m_host->PictureSize(size, aspect);
    }
    if (size.width() <= 0 || size.height() <= 0) size = QSize(frame->width, frame->height);
    // The cached context is reused while the sizes and formats stay the same.
    ctx->Sws = sws_getCachedContext(ctx->Sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                    size.width(), size.height(), AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr,
                                    nullptr, nullptr);
    if (!ctx->Sws) {
        log(QStringLiteral("Cannot initialize the conversion context."));
        return false;
    }
    // The conversion runs without PictLock, so the serial is checked again before storing.
    QImage image(size, QImage::Format_RGB32);
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(ctx->Sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    std::lock_guard<std::mutex> g(ctx->PictLock);
    if (ctx->DecoderSerial != ctx->SeekSerial) return true;  // a seek came while converting
    ctx->Picture = image;
    ctx->PictureAspect = aspect;
    ctx->PictureSerial = ctx->DecoderSerial;
    ctx->PicturePts = pts;
    // PictCount 1 marks the slot full until refreshStep takes it.
    ctx->PictCount = 1;
    return true;
}

// The display aspect ratio (width / height) of a picture of the video stream.
double TFFPlayer::displayAspect(TPlaybackContext* ctx, int width, int height) const {
    // The stream's sample aspect is tried first, then the decoder's; unknown or non-positive
    // counts as 1. For example, 720x576 with 16:15 gives 1.333.
    AVRational sar = ctx->VideoSt->sample_aspect_ratio;
    if (sar.num == 0) sar = ctx->VideoDec->sample_aspect_ratio;
    float aspect = sar.num != 0 ? float(av_q2d(sar)) : 0.0f;
    if (aspect <= 0) aspect = 1.0f;
    return height > 0 ? double(aspect * float(width) / float(height)) : 1.0;
}

// Between callbacks the clock runs from the last stamp. Without a stamp it is AudioClockBase minus
// the bytes not yet played, with no device delay taken off.
double TFFPlayer::audioClock(TPlaybackContext* ctx) const {
    const int64_t at = ctx->AudioCallbackTime;
    if (at > 0 && !ctx->Paused) {
        // Between callbacks the sound moves on with the wall clock (at most two device buffers, so that a
        // sound that has stopped coming does not run ahead).
        const double elapsed = std::min(double(av_gettime() - at) / 1000000.0, 2 * ctx->AudioDeviceDelay);
        return ctx->AudioClockAtCallback + elapsed;
    }
    double pts = ctx->AudioClockBase;
    const int bytesPerSec = ctx->AudioRate * 2 * ctx->AudioChannels;
    if (bytesPerSec > 0) pts -= double(ctx->AudioBufSize - ctx->AudioBufIndex) / bytesPerSec;
    return pts;
}

double TFFPlayer::videoClock(TPlaybackContext* ctx) const {
    double clock = ctx->CurrentPts;
    // The shown picture's timestamp plus the time since it was shown; frozen while paused.
    if (!ctx->Paused) clock += double(av_gettime() - ctx->CurrentPtsTime) / 1000000.0;
    return clock;
}

double TFFPlayer::masterClock(TPlaybackContext* ctx) const {
    // The sound leads once its clock follows the input; otherwise the pictures do.
    return ctx->AudioSt && ctx->AudioClockKnown ? audioClock(ctx) : videoClock(ctx);
}

// Must be called while Paused is still set. FrameTimer moves forward by the time since the last
// picture was stamped, pause included, so the next picture is not shown early to catch up.
void TFFPlayer::restartVideoClock(TPlaybackContext* ctx) {
    const double clock = videoClock(ctx);  // still paused: the frozen value
    const int64_t now = av_gettime();
    {
        std::lock_guard<std::mutex> g(ctx->TimerLock);
        ctx->FrameTimer += double(now - ctx->CurrentPtsTime) / 1000000.0;
    }
    ctx->CurrentPts = clock;
    ctx->CurrentPtsTime = now;
}

// Example: pts 10.00 s after 9.96 s gives 0.04 s. With sound at 10.10 s the diff of -0.10 s is
// late, so the delay is 0; with sound at 9.90 s it is early, so the delay is 0.08 s. Diffs of 10 s
// or more leave the delay alone.
double TFFPlayer::computeFrameDelay(TPlaybackContext* ctx, double pts) {
    double delay = pts - ctx->FrameLastPts;
    // A step that is not positive, or of 2 s or more, is taken as a timestamp jump, and the last
    // good delay is reused.
    if (delay <= 0 || delay >= 2.0)
        delay = ctx->FrameLastDelay;
    else
        ctx->FrameLastDelay = delay;
    ctx->FrameLastPts = pts;
    if (++m_statFrames == 1) m_statFirstPicture = av_gettime();
    if (ctx->AudioSt && ctx->AudioClockKnown) {
        const double diff = pts - masterClock(ctx);
        const double threshold = std::max(0.01, delay);
        const auto offsetUs = int64_t(std::fabs(diff) * 1000000.0);
        if (offsetUs > m_statMaxOffsetUs) m_statMaxOffsetUs = offsetUs;
        // Counts pictures late by at least one frame; they are still shown, at once.
        if (diff <= -std::max(0.01, ctx->FrameLastDelay)) ++m_statDropped;
        if (std::fabs(diff) < 10.0) {
            if (diff <= -threshold)
                delay = 0;  // late: show it at once
            else if (diff >= threshold)
                delay = 2 * delay;  // early
        }
    }
    double actual;
    {
        std::lock_guard<std::mutex> g(ctx->TimerLock);
        ctx->FrameTimer += delay;
        actual = ctx->FrameTimer - nowSeconds();
    }
    // When FrameTimer is behind the wall clock, the next refresh comes after 10 ms. The timer is
    // not reset, so the following pictures catch up.
    if (actual < 0.01) actual = 0.01;
    return actual;
}

// The event thread's step; returns milliseconds until the next call. Position and end checks run
// after each step, except with no streams at all.
int TFFPlayer::refreshStep(TPlaybackContext* ctx) {
    int next;
    if (ctx->VideoSt) {
        std::unique_lock<std::mutex> lk(ctx->PictLock);
        if (ctx->PictCount == 0) {
            // The slot is empty, so it is checked again in 1 ms.
            next = 1;
        } else if (ctx->Paused && ctx->SeekPicturePending) {
            // A seek while paused: its picture and position show now; the clocks restart from it.
            const double pts = ctx->PicturePts;
            ctx->CurrentPts = pts;
            ctx->CurrentPtsTime = av_gettime();
            {
                std::lock_guard<std::mutex> g(ctx->TimerLock);
                ctx->FrameTimer = nowSeconds();
            }
            ctx->FrameLastPts = pts;
            // draw takes PictLock itself, so the lock is released around it.
            lk.unlock();
            draw(ctx);
            lk.lock();
            // Emptying the slot and notifying lets the video thread waiting in outputPicture go
            // on.
            ctx->PictCount = 0;
            ctx->SeekPicturePending = false;
            ctx->PictCond.notify_all();
            next = 10;
        } else if (ctx->Paused) {
            next = 10;  // the waiting picture stays for the resume, so the position holds
        } else if (ctx->Preroll && !prerollDone(ctx)) {
            next = 10;  // the picture waits for a margin of the stream behind it
        } else {
            const double pts = ctx->PicturePts;
            const int serial = ctx->PictureSerial;
            ctx->CurrentPts = pts;
            ctx->CurrentPtsTime = av_gettime();
            lk.unlock();
            if (ctx->SeekPicturePending) {
                // The first picture of a new position: timing starts again from now, instead of carrying
                // the jump in timestamps as one long frame.
                std::lock_guard<std::mutex> g(ctx->TimerLock);
                ctx->FrameTimer = nowSeconds();
                // With FrameLastPts one frame delay back, computeFrameDelay sees a normal step
                // rather than the seek's jump.
                ctx->FrameLastPts = pts - ctx->FrameLastDelay;
            }
            const double d = computeFrameDelay(ctx, pts);
            next = int(std::lround(d * 1000 + 0.5));
            draw(ctx);
            lk.lock();
            ctx->PictCount = 0;
            // Only a picture of the current seek serial ends the pending state. The statistic
            // records the first such picture after a seek, once.
            if (serial == ctx->SeekSerial && ctx->SeekPicturePending) {
                ctx->SeekPicturePending = false;
                if (serial > 0 && m_statSeekPicture == 0) m_statSeekPicture = av_gettime();
            }
            ctx->PictCond.notify_all();
        }
    } else if (ctx->AudioSt) {
        // Sound only: redraw every 40 ms for the waveform.
        next = 40;
        draw(ctx);
    } else {
        return 100;
    }
    reportPosition(ctx);
    checkInputEnd(ctx);
    return next;
}

// The waveform takes precedence whenever sound is open and ShowWaveform is set, even when a video
// stream exists.
void TFFPlayer::draw(TPlaybackContext* ctx) {
    if (ctx->AudioSt && ctx->ShowWaveform) {
        drawWaveform(ctx);
        return;
    }
    if (!ctx->VideoSt) return;
    QImage picture;
    double aspect;
    {
        std::lock_guard<std::mutex> g(ctx->PictLock);
        // QImage copies share their data, so the copy under PictLock is cheap.
        picture = ctx->Picture;
        aspect = ctx->PictureAspect;
    }
    if (picture.isNull()) return;
    std::lock_guard<std::mutex> g(m_hostLock);
    if (m_host) m_host->PresentFrame(picture, aspect);
}

void TFFPlayer::drawWaveform(TPlaybackContext* ctx) {
    QSize surface(640, 480);
    {
        std::lock_guard<std::mutex> g(m_hostLock);
        if (!m_host) return;
        // 640x480 is used when the host reports no width.
        if (m_host->SurfaceSize().width() > 0) surface = m_host->SurfaceSize();
    }
    const int width = surface.width(), height = surface.height();
    const int n = std::max(1, ctx->AudioChannels);
    constexpr int kRing = TPlaybackContext::kWaveSamples;
    // Negative indices wrap too: wrap(-5) is 131067.
    auto wrap = [](int i) { return ((i % kRing) + kRing) % kRing; };
    QImage image(surface, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        std::lock_guard<std::mutex> g(ctx->WaveLock);
        const std::vector<int16_t>& s = ctx->Wave;
        if (!ctx->Paused) {
            // How far back the heard sample lies, in frames: the unplayed bytes plus the time
            // since the last callback, less half the width, at least the width. Example: 256
            // frames plus 441 less 320 gives 377, which is raised to 640.
            int delay = (ctx->AudioBufSize - ctx->AudioBufIndex) / (2 * n);
            if (m_lastAudioCallback > 0)
                delay += int((av_gettime() - m_lastAudioCallback) * ctx->AudioRate / 1000000);
            delay -= width / 2;
            if (delay < width) delay = width;
            const int start = wrap(ctx->WaveIndex - delay * n);
            int best = INT32_MIN;
            int traceStart = start;
            // Searches about 1000 samples back for a sign change between frames 4 and 5 with the
            // largest drop over 9 frames, so the trace starts at a steady phase.
            for (int i = 0; i < 1000; i += n) {
                const int idx = wrap(start - i);
                const int score = s[size_t(idx)] - s[size_t(wrap(idx + 9 * n))];
                const bool a = s[size_t(wrap(idx + 4 * n))] < 0, b = s[size_t(wrap(idx + 5 * n))] < 0;
                if (best < score && a != b) {
                    best = score;
                    traceStart = idx;
                }
            }
            // Kept so that a paused redraw shows the same trace.
            ctx->LastTraceStart = traceStart;
        }
        QPainter p(&image);
        const int h = height / n;
        // Each channel gets its own lane; a full-scale sample reaches about 0.45 of the lane
        // height, within half a lane.
        const int amplitude = h * 9 / 20;
        for (int c = 0; c < n; ++c) {
            int i = ctx->LastTraceStart + c;
            const int centre = c * h + h / 2;
            for (int x = 0; x < width; ++x) {
                const int y = (s[size_t(wrap(i))] * amplitude) >> 15;
                if (y < 0)
                    p.fillRect(x, centre + y, 1, -y, Qt::white);
                else
                    p.fillRect(x, centre, 1, y, Qt::white);
                i += n;
            }
        }
        // Lines between the channel lanes.
        for (int c = 1; c < n; ++c) p.fillRect(0, c * h, width, 1, Qt::white);
    }
    std::lock_guard<std::mutex> g(m_hostLock);
    // An aspect of 0 is passed for the waveform.
    if (m_host) m_host->PresentFrame(image, 0);
}
