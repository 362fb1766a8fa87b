// The transcoding run: stream mapping, codec set-up, the read-decode-encode-write loop, flushing and the
// progress report.
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <thread>

#include "convert/audio_output.h"
#include "convert/custom_ffmpeg.h"
#include "convert/video_output.h"
#include "media/codec_loader.h"
#include "media/ffmpeg_exception.h"
#include "media/input_open_error.h"
#include "media/stream_choice.h"

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/time.h>
}

namespace {
[[noreturn]] void fail(const QString& text) {
    throw FFmpegException(text);
}

// Errors in a row after which a decoder or a demuxer is taken as stuck rather than past some damage.
constexpr int kMaxDecodeFailures = 32;
// kMaxReadErrors counts av_read_frame failures since the last good packet; kMaxDecodeFailures
// counts failed frame receives in one drain round, reset by each frame received.
constexpr int kMaxReadErrors = 64;
}  // namespace

// The order is required: mapStreams sets the source indexes openCodecs reads, and openCodecs fills
// the stream parameters avformat_write_header writes out. An output file without streams is
// refused before any of this starts.
void TCustomFFmpeg::setupRun() {
    for (size_t i = 0; i < m_outputs.size(); ++i)
        if (m_outputs[i].ctx->nb_streams == 0)
            fail(QString::asprintf("Output file #%d does not contain any stream", int(i)));
    mapStreams();
    openCodecs();
    for (size_t i = 0; i < m_outputs.size(); ++i) {
        TOutputFile& of = m_outputs[i];
        // The muxer options dictionary is handed to the header writer, which removes the entries
        // it uses.
        if (avformat_write_header(of.ctx, &of.muxerOptions) < 0)
            fail(QString::asprintf(
                "Could not write header for output file #%d (incorrect codec parameters ?)", int(i)));
        of.headerWritten = true;
    }
    // A sync source is shown only when it differs from the source stream.
    if (m_p.verbose >= 0) {
        Log(1, QStringLiteral("Stream mapping:"));
        for (const auto& ost : m_outputStreams) {
            const TInputStream& ist = m_inputStreams[ost->sourceIndex];
            const TInputStream& sync = m_inputStreams[ost->syncIndex];
            Log(1, QString::asprintf("  Stream #%d.%d -> #%d.%d", ist.fileIndex, ist.st->index,
                                     ost->fileIndex, ost->index));
            if (ost->syncIndex != ost->sourceIndex)
                Log(1, QString::asprintf(" [sync #%d.%d]", sync.fileIndex, sync.st->index));
        }
    }
}

// A file with stream maps needs exactly one per output stream, and output stream i reads the map
// at position i; a file without maps gets automatic choices. Input streams chosen here are
// switched on, and every stream left unchosen is discarded at the demuxer.
void TCustomFFmpeg::mapStreams() {
    for (const TOutputFile& of : m_outputs)
        if (!of.streamMaps.isEmpty() && of.streamMaps.size() != int(of.ctx->nb_streams))
            fail(QStringLiteral("Number of stream maps must match number of output streams"));
    // Turns a file and stream number into an index into m_inputStreams through the file's
    // firstStream: if input 0 has two streams, "1.0" maps to index 2. Any number out of range
    // gives -1.
    auto streamIndex = [&](int file, int stream) {
        if (file < 0 || file >= int(m_inputs.size()) || stream < 0 || stream >= m_inputs[file].streamCount)
            return -1;
        return m_inputs[file].firstStream + stream;
    };
    for (size_t k = 0; k < m_outputStreams.size(); ++k) {
        TOutputStream& ost = *m_outputStreams[k];
        const QList<TStreamMap>& maps = m_outputs[ost.fileIndex].streamMaps;
        if (!maps.isEmpty()) {
            const TStreamMap& m = maps[ost.index];
            ost.sourceIndex = streamIndex(m.file, m.stream);
            if (ost.sourceIndex < 0)
                fail(QString::asprintf("Could not find input stream #%d.%d", m.file, m.stream));
            ost.syncIndex = streamIndex(m.syncFile, m.syncStream);
            if (ost.syncIndex < 0)
                fail(QString::asprintf("Could not find sync stream #%d.%d", m.syncFile, m.syncStream));
        } else {
            // The best stream of the kind no output stream reads yet, else the best of the kind.
            ost.sourceIndex = bestInputStream(ost.type, true);
            if (ost.sourceIndex < 0) ost.sourceIndex = bestInputStream(ost.type, false);
            if (ost.sourceIndex < 0)
                fail(QString::asprintf("Could not find input stream matching output stream #%d.%d",
                                       ost.fileIndex, ost.index));
            ost.syncIndex = ost.sourceIndex;
        }
        TInputStream& ist = m_inputStreams[ost.sourceIndex];
        ist.discard = false;
        ist.st->discard = AVDISCARD_DEFAULT;
        // Decoding is switched on only when some output stream encodes from this input; a stream
        // read only by copy outputs is never decoded.
        if (!ost.copy) ist.decoding = true;
        // The input's language tag is copied unless the output stream already carries one.
        if (const AVDictionaryEntry* e = av_dict_get(ist.st->metadata, "language", nullptr, 0))
            if (!av_dict_get(ost.st->metadata, "language", nullptr, 0))
                av_dict_set(&ost.st->metadata, "language", e->value, 0);
    }
    // Streams nobody reads are not even demuxed.
    for (TInputStream& ist : m_inputStreams)
        if (ist.discard) ist.st->discard = AVDISCARD_ALL;
}

// Only a score above zero can be chosen, so -1 comes back when no stream scores; on equal scores
// the earliest stream wins.
int TCustomFFmpeg::bestInputStream(AVMediaType type, bool unusedOnly) const {
    int best = -1;
    int64_t bestScore = 0;
    for (size_t i = 0; i < m_inputStreams.size(); ++i) {
        const TInputStream& ist = m_inputStreams[i];
        if (unusedOnly && !ist.discard) continue;
        const int64_t score = StreamChoiceScore(ist.st, type);
        if (score > bestScore) {
            bestScore = score;
            best = int(i);
        }
    }
    return best;
}

// The codec lock is held through the whole set-up. There are three passes: output streams first
// (copy parameters or open the encoder), then the bitstream filters, which need the final stream
// parameters, then a decoder for every input stream marked as decoding.
void TCustomFFmpeg::openCodecs() {
    std::lock_guard<std::recursive_mutex> g(CodecLock());
    for (auto& p : m_outputStreams) {
        TOutputStream& ost = *p;
        TInputStream& ist = m_inputStreams[ost.sourceIndex];
        const AVFormatContext* oc = m_outputs[ost.fileIndex].ctx;
        if (ost.copy) {
            if (ost.type == AVMEDIA_TYPE_AUDIO && ost.volume != 256)
                fail(QStringLiteral("-acodec copy and -vol are incompatible (frames are not decoded)"));
            // The tag is saved because avcodec_parameters_copy overwrites it. A tag already set on
            // the output is put back; otherwise the input's tag survives only when the container's
            // tag table maps this codec to that same tag, and it is cleared so the muxer picks its
            // own.
            const unsigned tag = ost.st->codecpar->codec_tag;
            avcodec_parameters_copy(ost.st->codecpar, ist.st->codecpar);
            // Keep the input's tag only where the container knows it for this codec.
            unsigned known = 0;
            if (!tag && !(oc->oformat->codec_tag &&
                          av_codec_get_tag2(oc->oformat->codec_tag, ist.st->codecpar->codec_id, &known) &&
                          known == ist.st->codecpar->codec_tag))
                ost.st->codecpar->codec_tag = 0;
            else if (tag)
                ost.st->codecpar->codec_tag = tag;
            ost.st->time_base = ist.st->time_base;
            ost.st->avg_frame_rate = ist.st->avg_frame_rate;
            ost.st->sample_aspect_ratio = ist.st->sample_aspect_ratio;
            continue;
        }
        // Subtitles can only be copied; an encoded subtitle output is refused.
        if (ost.type == AVMEDIA_TYPE_SUBTITLE)
            fail(QString::asprintf("Unsupported codec for output stream #%d.%d", ost.fileIndex, ost.index));
        if (avcodec_open2(ost.enc, ost.codec, &ost.encoderOptions) < 0)
            fail(QString::asprintf(
                "Error while opening codec for output stream #%d.%d - maybe incorrect parameters "
                "such as bit_rate, rate, width or height",
                ost.fileIndex, ost.index));
        ost.encoderOpened = true;
        // The stream parameters are filled from the opened encoder, so they include the extradata
        // whose size is added to the header total the final report prints.
        avcodec_parameters_from_context(ost.st->codecpar, ost.enc);
        m_headerBytes += ost.enc->extradata_size;
        if (ost.type == AVMEDIA_TYPE_AUDIO) {
            ost.audio = std::make_unique<TAudioOutput>(*this, ost);
        } else {
            // Variable frame rate is allowed only for a container that declares it and writes
            // timestamps.
            const bool vfr =
                (oc->oformat->flags & AVFMT_VARIABLE_FPS) && !(oc->oformat->flags & AVFMT_NOTIMESTAMPS);
            ost.video = std::make_unique<TVideoOutput>(*this, ost, vfr);
        }
    }
    // The first filter reads the stream's parameters and each later one the previous filter's
    // output; a failed init throws with the filter's name.
    for (auto& p : m_outputStreams) {
        TOutputStream& ost = *p;
        for (size_t b = 0; b < ost.bsfs.size(); ++b) {
            AVBSFContext* bsf = ost.bsfs[b];
            avcodec_parameters_copy(bsf->par_in, b == 0 ? ost.st->codecpar : ost.bsfs[b - 1]->par_out);
            bsf->time_base_in = ost.st->time_base;
            if (av_bsf_init(bsf) < 0)
                fail(QStringLiteral("Error initializing bitstream filter: %1")
                         .arg(QLatin1String(bsf->filter->name)));
        }
    }
    for (size_t i = 0; i < m_inputStreams.size(); ++i) {
        TInputStream& ist = m_inputStreams[i];
        if (!ist.decoding) continue;
        const AVCodec* codec = avcodec_find_decoder(ist.st->codecpar->codec_id);
        if (!codec)
            fail(QString::asprintf("Unsupported codec (id=%d) for input stream #%d.%d",
                                   int(ist.st->codecpar->codec_id), ist.fileIndex, ist.st->index));
        ist.dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ist.dec, ist.st->codecpar);
        ist.dec->pkt_timebase = ist.st->time_base;
        // A thread count of 0 lets the library choose the number of threads.
        ist.dec->thread_count = 0;
        if (avcodec_open2(ist.dec, codec, nullptr) < 0)
            fail(QString::asprintf("Error while opening codec for input stream #%d.%d", ist.fileIndex,
                                   ist.st->index));
    }
}

// The position in seconds: a copied stream reports the last DTS written, an encoded one syncOpts
// in encoder time-base units, so 250 at 1/25 gives 10.0.
double TCustomFFmpeg::streamPosition(const TOutputStream& ost) const {
    if (ost.copy || !ost.enc) return ost.lastDtsUs / 1e6;
    return ost.syncOpts * av_q2d(ost.enc->time_base);
}

// Each round reads one packet from the input of the output stream that is furthest behind, which
// keeps the outputs in step. The loop stops on a stop request, when every output's input is at its
// end, when any output reaches its frame limit, or when the chosen output's file passes its time
// or size limit.
void TCustomFFmpeg::mainLoop() {
    m_loopStart = av_gettime_relative();
    m_lastReport = m_loopStart;
    AVPacket* pkt = av_packet_alloc();
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> guard(pkt, [](AVPacket* p) { av_packet_free(&p); });
    int readErrors = 0;
    while (!m_stopRequested) {
        waitWhilePaused();
        // Checked again because the stop may have come during the pause.
        if (m_stopRequested) break;
        TOutputStream* best = nullptr;
        double minPos = 1e300;
        bool limitReached = false;
        for (auto& p : m_outputStreams) {
            const TInputStream& ist = m_inputStreams[p->sourceIndex];
            if (m_inputs[ist.fileIndex].eof) continue;
            // Any output still reading that reaches its limit stops the whole run, not only the
            // one chosen.
            if (p->frameCount >= p->maxFrames) limitReached = true;
            const double pos = streamPosition(*p);
            if (pos < minPos) {
                minPos = pos;
                best = p.get();
            }
        }
        if (!best || limitReached) break;
        const TOutputFile& of = m_outputs[best->fileIndex];
        // The time limit is checked against the furthest-behind position, so every stream of that
        // file has reached it.
        if (of.recordingTime != INT64_MAX && minPos * 1e6 >= double(of.recordingTime)) break;
        if (of.limitFileSize && of.ctx->pb && avio_tell(of.ctx->pb) >= of.limitFileSize) break;

        const int fileIndex = m_inputStreams[best->sourceIndex].fileIndex;
        TInputFile& inf = m_inputs[fileIndex];
        if (const int r = av_read_frame(inf.ctx, pkt); r < 0) {
            // A damaged packet (a sample table pointing nowhere, a size out of range) costs that packet
            // only: the demuxer has moved past it. Reading ends at the end of the file, or when errors
            // come one after the other without a packet between them.
            if (r != AVERROR_EOF && r != AVERROR_EXIT && !m_stopRequested && ++readErrors < kMaxReadErrors &&
                !(inf.ctx->pb && avio_feof(inf.ctx->pb))) {
                Log(0, QStringLiteral("%1: %2; reading on").arg(inf.fileName, AVErrorString(r)));
                continue;
            }
            // A true end of file is not stored as an error; with shortest set, the first input to
            // end stops the run.
            if (r != AVERROR_EOF) inf.readError = r;
            inf.eof = true;
            if (of.shortest) break;
            continue;
        }
        // A good packet resets the count, so only errors with no packet between them can reach the
        // limit.
        readErrors = 0;
        if (pkt->stream_index < 0 || pkt->stream_index >= inf.streamCount) {
            av_packet_unref(pkt);  // a stream that appeared after the file was opened: not mapped
            continue;
        }
        TInputStream& ist = m_inputStreams[inf.firstStream + pkt->stream_index];
        if (ist.discard) {
            av_packet_unref(pkt);
            continue;
        }
        const AVRational tb = ist.st->time_base;
        // Only for demuxers that declare timestamp discontinuities, and never with copyts. With a
        // 10 s threshold, an expected next DTS of 5000000 and a packet mapping to 100000000, the
        // delta of 95000000 is over 10000000, so the file's offset drops by 95000000 and the
        // packet lands at 5000000.
        if (pkt->dts != AV_NOPTS_VALUE && ist.nextDts != AV_NOPTS_VALUE && !m_p.copyTs &&
            (inf.ctx->iformat->flags & AVFMT_TS_DISCONT)) {
            const int64_t dtsUs = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q) + inf.tsOffset;
            const int64_t delta = dtsUs - ist.nextDts;
            if (std::llabs(delta) > int64_t(m_p.dtsDeltaThreshold * AV_TIME_BASE)) {
                inf.tsOffset -= delta;
                if (m_p.verbose > 2)
                    Log(1, QString::asprintf("timestamp discontinuity %lld, new offset= %lld",
                                             (long long)delta, (long long)inf.tsOffset));
            }
        }
        // The file's offset, kept in microseconds, is moved into this stream's time base and added
        // to both timestamps.
        const int64_t offset = av_rescale_q(inf.tsOffset, AV_TIME_BASE_Q, tb);
        if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
        // The expected DTS of the next packet, in microseconds; a negative duration counts as
        // zero.
        if (pkt->dts != AV_NOPTS_VALUE)
            ist.nextDts = av_rescale_q(pkt->dts + std::max<int64_t>(pkt->duration, 0), tb, AV_TIME_BASE_Q);
        // Sleeps until the packet's DTS is due relative to the loop's start, at most one second
        // per packet.
        if (m_p.rateEmulation && pkt->dts != AV_NOPTS_VALUE) {
            const int64_t due =
                av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q) - (av_gettime_relative() - m_loopStart);
            if (due > 0) av_usleep(unsigned(std::min<int64_t>(due, 1000000)));
        }
        if (!processPacket(ist, pkt)) {
            // Like the ffmpeg tool: a packet that does not decode is left out and the run goes on.
            const QString text =
                QString::asprintf("Error while decoding stream #%d.%d", ist.fileIndex, ist.st->index);
            if (m_p.xerror) fail(text);
            Log(1, text);
        }
        av_packet_unref(pkt);
        const int64_t now = av_gettime_relative();
        // Both clocks are in microseconds, so m_progressInterval is a microsecond interval.
        if (now - m_lastReport >= m_progressInterval) {
            m_lastReport = now;
            reportProgress(false);
        }
    }
}

// Copy outputs are served first, then the packet is decoded if some encoder needs it. A null
// packet skips copying and drains the decoder. The index comes from the reference's position, so
// ist must be an element of m_inputStreams.
bool TCustomFFmpeg::processPacket(TInputStream& ist, AVPacket* pkt) {
    const int istIndex = int(&ist - m_inputStreams.data());
    if (pkt) copyPacket(ist, istIndex, pkt);
    if (!ist.decoding) return true;
    const AVMediaType type = ist.st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) return decodePacket(ist, istIndex, pkt);
    return true;
}

// The time is the frame's best-effort timestamp when it has one, otherwise the end predicted from
// the frame before (0 at the start). The prediction comes from the duration: 1024 samples at 48000
// Hz give 21333 us, and a video frame without a packet duration at 25 fps gives 40000 us.
int64_t TCustomFFmpeg::frameTimeUs(TInputStream& ist, const AVFrame* frame) {
    int64_t us = ist.nextPts == AV_NOPTS_VALUE ? 0 : ist.nextPts;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        us = av_rescale_q(frame->best_effort_timestamp, ist.st->time_base, AV_TIME_BASE_Q);
    int64_t duration = 0;
    if (ist.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0) {
        duration = int64_t(frame->nb_samples) * AV_TIME_BASE / frame->sample_rate;
    } else if (frame->pkt_duration > 0) {
        duration = av_rescale_q(frame->pkt_duration, ist.st->time_base, AV_TIME_BASE_Q);
    } else {
        const AVRational r = ist.st->avg_frame_rate.num ? ist.st->avg_frame_rate : ist.st->r_frame_rate;
        if (r.num) duration = av_rescale_q(1, av_inv_q(r), AV_TIME_BASE_Q);
    }
    ist.nextPts = us + duration;
    return us;
}

// Sends the packet, then takes every frame out. If the send was refused because the decoder was
// full, the frames taken make room and it is sent once more in a second round. Each frame goes to
// every encoding output of this input at its time minus the output's start.
bool TCustomFFmpeg::decodePacket(TInputStream& ist, int istIndex, AVPacket* pkt) {
    AVFrame* frame = av_frame_alloc();
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> guard(frame, [](AVFrame* f) { av_frame_free(&f); });
    const bool video = ist.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    bool ok = true;
    int sent = avcodec_send_packet(ist.dec, pkt);
    // Every picture the decoder holds is taken, also after one that failed: a decoder whose pictures
    // are left waiting refuses every later packet, and the stream would end there.
    for (int round = 0; round < 2; ++round) {
        int failures = 0;
        for (;;) {
            const int r = avcodec_receive_frame(ist.dec, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) {
                ok = false;
                // Past the limit the round ends and the decoder is taken as stuck for this packet.
                if (++failures > kMaxDecodeFailures) break;
                continue;
            }
            failures = 0;
            const int64_t us = frameTimeUs(ist, frame);
            for (auto& p : m_outputStreams) {
                if (p->sourceIndex != istIndex || p->copy) continue;
                const int64_t start = m_outputs[p->fileIndex].startTime;
                // Frames before the output's start time are dropped, so the frame at the start
                // time is sent at time 0.
                if (us < start) continue;  // before the output's start time
                if (video && p->video)
                    p->video->Push(frame, us - start);
                else if (!video && p->audio)
                    p->audio->Push(frame, us - start);
            }
            av_frame_unref(frame);
        }
        // Only a send refused as full gets a second round; any other result ends after one drain.
        if (sent != AVERROR(EAGAIN)) break;
        sent = avcodec_send_packet(ist.dec, pkt);  // the pictures taken made room for it
    }
    // A send error counts only for a real packet; at flush (a null packet) an EOF reply is the
    // normal answer.
    if (sent < 0 && sent != AVERROR_EOF && pkt) ok = false;
    if (!ok) ++ist.decodeErrors;
    return ok;
}

// Serves every copy output of this input. Until a key frame has been seen on this input, non-key
// packets are skipped unless copyinkf is set; the flag belongs to the input stream, so all its
// copy outputs share it. Packets with a DTS before the output's start are dropped, and the rest
// are shifted back by it.
void TCustomFFmpeg::copyPacket(TInputStream& ist, int istIndex, const AVPacket* pkt) {
    for (auto& p : m_outputStreams) {
        TOutputStream& ost = *p;
        if (ost.sourceIndex != istIndex || !ost.copy) continue;
        if (!ist.sawKeyFrame && !(pkt->flags & AV_PKT_FLAG_KEY) && !m_p.copyInitialNonKeyframes) continue;
        ist.sawKeyFrame = true;
        const int64_t start =
            av_rescale_q(m_outputs[ost.fileIndex].startTime, AV_TIME_BASE_Q, ist.st->time_base);
        if (pkt->dts != AV_NOPTS_VALUE && pkt->dts < start) continue;
        AVPacket* out = av_packet_clone(pkt);
        if (out->pts != AV_NOPTS_VALUE) out->pts -= start;
        if (out->dts != AV_NOPTS_VALUE) out->dts -= start;
        // The clone is moved into the output stream's time base, and its DTS in microseconds
        // becomes the position mainLoop uses to pick the next stream.
        av_packet_rescale_ts(out, ist.st->time_base, ost.st->time_base);
        if (out->dts != AV_NOPTS_VALUE)
            ost.lastDtsUs = av_rescale_q(out->dts, ost.st->time_base, AV_TIME_BASE_Q);
        // The clone is freed on both paths, so an exception from writing leaves nothing allocated.
        try {
            writePacket(ost, out);
        } catch (...) {
            av_packet_free(&out);
            throw;
        }
        av_packet_free(&out);
    }
}

void TCustomFFmpeg::writePacket(TOutputStream& ost, AVPacket* pkt) {
    TOutputFile& of = m_outputs[ost.fileIndex];
    // Encoded packets arrive in the encoder's time base; copied ones are already in the stream's.
    if (!ost.copy) av_packet_rescale_ts(pkt, ost.enc->time_base, ost.st->time_base);
    pkt->stream_index = ost.st->index;
    size_t qsize = 0;
    // The first four bytes of the quality statistics are read little-endian as the encoder's
    // quality, which reportProgress divides by FF_QP2LAMBDA.
    if (const uint8_t* q = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &qsize); q && qsize >= 4)
        ost.quality = int(AV_RL32(q));
    auto write = [&](AVPacket* p) {
        keepDtsRising(ost, of, p);
        ost.bytes += p->size;
        // Encoded video frames are not counted here, only audio and copied packets.
        if (ost.type != AVMEDIA_TYPE_VIDEO || ost.copy) ++ost.frameCount;
        const int r = av_interleaved_write_frame(of.ctx, p);
        if (r < 0) fail(InputOpenErrorText(r, QStringLiteral("av_interleaved_write_frame()")));
    };
    if (ost.bsfs.empty()) return write(pkt);
    // Through the filters one after the other; each may hold packets back or split them.
    std::vector<AVPacket*> stage{av_packet_clone(pkt)};
    for (AVBSFContext* bsf : ost.bsfs) {
        std::vector<AVPacket*> next;
        for (AVPacket* in : stage) {
            // The input is freed after the send whatever the result.
            int r = av_bsf_send_packet(bsf, in);
            av_packet_free(&in);
            while (r >= 0) {
                AVPacket* o = av_packet_alloc();
                r = av_bsf_receive_packet(bsf, o);
                if (r < 0) {
                    av_packet_free(&o);
                    break;
                }
                next.push_back(o);
            }
            // Running out of packets (EAGAIN or EOF) is normal; any other error throws under
            // xerror after freeing what was gathered, and otherwise is logged while the packets
            // already gathered go on.
            if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
                const QString text = InputOpenErrorText(
                    r, QString::asprintf("%s failed for stream %d, codec %s", bsf->filter->name,
                                         ost.st->index, ost.copy ? "copy" : ost.codec->name));
                if (m_p.xerror) {
                    for (AVPacket* o : next) av_packet_free(&o);
                    fail(text);
                }
                Log(0, text);
            }
        }
        stage.swap(next);
    }
    for (AVPacket* o : stage) {
        write(o);
        av_packet_free(&o);
    }
}

// The first packet only records its DTS (INT64_MIN means none yet). After DTS 1000, a strict muxer
// needs at least 1001, so a packet at 1000 gets DTS 1001 and its PTS of 1000 is raised to 1001; a
// muxer with AVFMT_TS_NONSTRICT accepts 1000 as it is.
void TCustomFFmpeg::keepDtsRising(TOutputStream& ost, const TOutputFile& of, AVPacket* pkt) const {
    // A muxer that stamps every packet needs decode times that rise (or, where the container allows,
    // do not fall); a packet that repeats the time before it (a coder's last packet, a filter's split)
    // would make the file's last frames play out of order. It moves just after its predecessor.
    const AVOutputFormat* fmt = of.ctx->oformat;
    if (pkt->dts == AV_NOPTS_VALUE || (fmt->flags & AVFMT_NOTIMESTAMPS)) return;
    if (ost.lastMuxDts != INT64_MIN) {
        const int64_t least = ost.lastMuxDts + !(fmt->flags & AVFMT_TS_NONSTRICT);
        if (pkt->dts < least) {
            if (m_p.verbose > 0)
                Log(1,
                    QString::asprintf("Non-monotonous DTS in output stream %d:%d; previous: %lld, current: "
                                      "%lld; changing to %lld",
                                      ost.fileIndex, ost.index, (long long)ost.lastMuxDts,
                                      (long long)pkt->dts, (long long)least));
            if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < least) pkt->pts = least;
            pkt->dts = least;
        }
    }
    ost.lastMuxDts = pkt->dts;
}

// Decoders are drained first so their last frames reach the outputs before the outputs flush.
void TCustomFFmpeg::flushAll() {
    for (TInputStream& ist : m_inputStreams)
        if (ist.decoding && ist.dec && !processPacket(ist, nullptr))
            Log(1, QString::asprintf("Error while decoding stream #%d.%d", ist.fileIndex, ist.st->index));
    for (auto& p : m_outputStreams) {
        if (p->audio) p->audio->Flush();
        if (p->video) p->video->Flush();
    }
}

// The size is taken from the first output file only, with its write position used when the total
// size is unknown. The time is the least positive stream position, so 1000000 bytes at 10 s give a
// bitrate of 800 kbits/s. The first video stream supplies frame, fps and quality, and until it has
// a frame nothing is reported.
void TCustomFFmpeg::reportProgress(bool last) {
    if (m_outputs.empty()) return;
    AVIOContext* pb = m_outputs[0].ctx->pb;
    int64_t size = 0;
    if (pb) {
        size = avio_size(pb);
        if (size <= 0) size = avio_tell(pb);
    }
    TProgressInfo info;
    info.TotalOutputDuration = m_totalOutputDuration;
    QString text;
    bool firstVideo = true;
    int64_t videoBytes = 0, audioBytes = 0;
    double time = 1e300;
    for (const auto& p : m_outputStreams) {
        const TOutputStream& ost = *p;
        (ost.type == AVMEDIA_TYPE_VIDEO ? videoBytes : audioBytes) += ost.bytes;
        const double pos = streamPosition(ost);
        if (pos > 0) time = std::min(time, pos);
        if (ost.type != AVMEDIA_TYPE_VIDEO) continue;
        // A copied stream has no encoder quality, so it shows -1.
        const float q = ost.copy ? -1.0f : float(ost.quality) / FF_QP2LAMBDA;
        if (!firstVideo) {
            text += QString::asprintf("q=%2.1f ", q);
            continue;
        }
        firstVideo = false;
        if (ost.frameCount == 0) return;  // nothing to tell before the first picture
        const double t = (av_gettime_relative() - m_loopStart) / 1e6;
        info.FrameNumber = int(ost.frameCount);
        // Rounded to the nearest whole number, so 250 frames in 10 s give 25; in the first second
        // it stays 0.
        info.FPS = t > 1 ? int(ost.frameCount / t + 0.5) : 0;
        info.Quality = q;
        text += QString::asprintf("frame=%5d fps=%3d q=%3.1f ", info.FrameNumber, info.FPS, q);
        if (last) text += QLatin1Char('L');
    }
    if (time == 1e300) time = 0;
    // The 0.01 s floor keeps the bitrate division finite before any stream has a position.
    time = std::max(time, 0.01);
    info.CurrentDuration = int(time * 1000);
    info.CurrentSize = size;
    info.BitRate = float(size * 8 / time / 1000);
    text +=
        QString::asprintf("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", size / 1024.0, time, info.BitRate);
    if (m_p.verbose > 1) {
        int dup = 0, drop = 0;
        for (const auto& p : m_outputStreams) dup += p->dupFrames, drop += p->dropFrames;
        text += QString::asprintf(" dup=%d drop=%d", dup, drop);
    }
    // A progress callback takes precedence over the text log.
    if (OnProgress)
        OnProgress(info);
    else if (m_p.verbose >= 0)
        Log(1, text);
    if (last && m_p.verbose >= 0) {
        // The overhead is what the file holds beyond payload and headers: 1050000 bytes against a
        // payload of 1000000 is 5%.
        const double payload = double(videoBytes + audioBytes + m_headerBytes);
        Log(1,
            QString::asprintf("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                              videoBytes / 1024.0, audioBytes / 1024.0, m_headerBytes / 1024.0,
                              payload > 0 ? (size - payload) * 100.0 / payload : 0.0));
    }
}
