/*
 * Runs external programs for the tests and inspects media, both through the ffmpeg and ffprobe
 * tools and directly through the libav libraries. runProgram is the one process runner beneath
 * runCli, decodeErrors and streamCodecs, while firstSoundAfter decodes in process.
 * LibraryLogCapture redirects av_log into a single process-wide list guarded by one mutex, so
 * every live capture shares the same lines, and constructing a new capture clears them.
 */
#include "media_fixture.h"

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {
// Shared by every LibraryLogCapture and by the callback, which av_log may call from any thread.
std::mutex g_lock;
QStringList g_lines;
}  // namespace

// Clearing before the callback is installed means lines() holds only messages logged after this
// capture began.
LibraryLogCapture::LibraryLogCapture() {
    std::lock_guard<std::mutex> g(g_lock);
    g_lines.clear();
    av_log_set_callback(&LibraryLogCapture::callback);
}

LibraryLogCapture::~LibraryLogCapture() {
    // The callback is process-wide, so destroying any capture stops collection for every other
    // capture too.
    av_log_set_callback(av_log_default_callback);
}

// Context and level are ignored, so messages of every level are kept; each call becomes one entry,
// cut at 2047 bytes, keeping its own line break if the message had one.
void LibraryLogCapture::callback(void*, int, const char* fmt, va_list vl) {
    char buf[2048];
    vsnprintf(buf, sizeof buf, fmt, vl);
    std::lock_guard<std::mutex> g(g_lock);
    g_lines << QString::fromUtf8(buf);
}

QStringList LibraryLogCapture::lines() const {
    std::lock_guard<std::mutex> g(g_lock);
    return g_lines;
}

// Matches whole entries only, so `text` must include any trailing line break, as in "no video
// stream.\n".
bool LibraryLogCapture::contains(const QString& text) const {
    return lines().contains(text);
}

ProcessRun runProgram(const QString& program, const QStringList& args, int timeoutMs, const QString& home) {
    ProcessRun r;
    QProcess p;
    // Only a non-empty home changes the environment; otherwise the child inherits the test's
    // environment.
    if (!home.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZENBROOK_HOME"), home);
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    // A program that has not started within 10 s is reported as crashed, with code left at -1.
    if (!p.waitForStarted(10000)) {
        r.crashed = true;
        r.err = QStringLiteral("could not start %1").arg(program);
        return r;
    }
    // waitForFinished also answers false for a process that has already ended: only a running one is
    // late.
    if (!p.waitForFinished(timeoutMs) && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        // A killed process counts as both timed out and crashed; it gets up to 5 s to die.
        r.timedOut = r.crashed = true;
    }
    // Keeps the flag set by a timeout and adds one for a program that ended abnormally.
    r.crashed = r.crashed || p.exitStatus() == QProcess::CrashExit;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    // The appended bracket says which of the two happened, with Qt's error text.
    if (r.crashed)
        r.err += QStringLiteral("\n[%1: %2]").arg(r.timedOut ? "timed out" : "crashed", p.errorString());
    return r;
}

ProcessRun runCli(const QStringList& args, int timeoutMs, const QString& home) {
    // Binaries come from ZB_BIN_DIR, or from bin relative to the working folder when that variable
    // is unset.
    const QString bin = qEnvironmentVariable("ZB_BIN_DIR", QStringLiteral("bin"));
    return runProgram(bin + QStringLiteral("/zenbrook-cli"), args, timeoutMs, home);
}

QString decodeErrors(const QString& file) {
    // Decoding into the null muxer reads every stream of the file without writing any output; with
    // -v error only errors reach standard error.
    const ProcessRun r = runProgram(QStringLiteral("ffmpeg"),
                                    {"-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, 120000);
    // A failed run gets this prefix, so a caller expecting an empty text sees the comparison fail.
    if (r.crashed || r.code != 0) return QStringLiteral("cannot decode: ") + r.err;
    return r.err.trimmed();
}

QString streamCodecs(const QString& file) {
    const ProcessRun r =
        runProgram(QStringLiteral("ffprobe"),
                   {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", file});
    // A nonzero exit yields an empty text.
    if (r.code != 0) return QString();
    QStringList parts;
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.trimmed().split(',');
        // Each line is read as name,type; streams of any other type are dropped.
        if (f.size() >= 2 && (f[1] == "audio" || f[1] == "video")) parts << f[1] + '=' + f[0];
    }
    // Sorting puts audio= before video=, e.g. "audio=aac video=h264".
    parts.sort();
    return parts.join(' ');
}

double firstSoundAfter(const QString& file, double fromSeconds) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, file.toUtf8().constData(), nullptr, nullptr) < 0) return -1;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> icGuard(
        ic, [](AVFormatContext* c) { avformat_close_input(&c); });
    // Every early return from here on frees what the guards hold.
    if (avformat_find_stream_info(ic, nullptr) < 0) return -1;
    const int si = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (si < 0) return -1;
    AVStream* st = ic->streams[si];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decGuard(
        dec, [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(dec, st->codecpar);
    // Setting the packet time base keeps best_effort_timestamp in the stream's time base, which
    // the time formula below relies on.
    dec->pkt_timebase = st->time_base;
    if (avcodec_open2(dec, codec, nullptr) < 0) return -1;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    double found = -1;
    // Times are made relative to the file's start, which libavformat gives in microseconds.
    const int64_t start = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
    auto scan = [&] {
        while (found < 0 && avcodec_receive_frame(dec, frame) >= 0) {
            const int64_t ts = frame->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE && frame->sample_rate > 0) {
                // Example: a stream time base of 1/44100, ts 88200 and start 0 give t0 = 2.0 s;
                // sample i lies i / sample_rate later.
                const double t0 = ts * av_q2d(st->time_base) - start / 1e6;
                const auto fmt = AVSampleFormat(frame->format);
                const bool planar = av_sample_fmt_is_planar(fmt);
                for (int i = 0; i < frame->nb_samples && found < 0; ++i) {
                    const double t = t0 + double(i) / frame->sample_rate;
                    if (t < fromSeconds) continue;
                    // Only the first channel is tested: planar data[0] holds that channel alone,
                    // while packed data interleaves the channels, so its sample i sits at i ×
                    // channels.
                    const int idx = planar ? i : i * frame->ch_layout.nb_channels;
                    double v = 0;
                    // Mapping planar formats to their packed forms lets one case read both
                    // layouts; any other sample format leaves v at 0 and counts as silence.
                    switch (av_get_packed_sample_fmt(fmt)) {
                        case AV_SAMPLE_FMT_S16:
                            v = reinterpret_cast<int16_t*>(frame->data[0])[idx] / 32768.0;
                            break;
                        case AV_SAMPLE_FMT_S32:
                            v = reinterpret_cast<int32_t*>(frame->data[0])[idx] / 2147483648.0;
                            break;
                        case AV_SAMPLE_FMT_FLT:
                            v = reinterpret_cast<float*>(frame->data[0])[idx];
                            break;
                        case AV_SAMPLE_FMT_DBL:
                            v = reinterpret_cast<double*>(frame->data[0])[idx];
                            break;
                        case AV_SAMPLE_FMT_U8:
                            v = (frame->data[0][idx] - 128) / 128.0;
                            break;
                        default:
                            break;
                    }
                    // Silence here means a level of at most 0.05 of full scale.
                    if (std::fabs(v) > 0.05) found = t;
                }
            }
            av_frame_unref(frame);
        }
    };
    // Reading stops as soon as a sound is found; packets of other streams are skipped.
    while (found < 0 && av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == si && avcodec_send_packet(dec, pkt) >= 0) scan();
        av_packet_unref(pkt);
    }
    // At end of file, a null packet drains the frames still held by the decoder.
    if (found < 0 && avcodec_send_packet(dec, nullptr) >= 0) scan();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return found;
}
