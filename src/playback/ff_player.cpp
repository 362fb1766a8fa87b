#include "playback/ff_player.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaMethod>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "base/growing_file.h"
#include "media/codec_loader.h"
#include "media/media_input.h"
#include "media/sdl_loader.h"
#include "media/stream_choice.h"
#include "playback/playback_context.h"
#include "playback/video_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

namespace {
constexpr int kMaxAudioQueue = 81920;
constexpr int kMaxVideoQueue = 1310720;

// The one open file of the process, read by the library's interrupt callback.
std::atomic<TPlaybackContext*> g_current{nullptr};

int interruptCallback(void*) {
    TPlaybackContext* ctx = g_current.load();
    return ctx && ctx->AbortRequest.load() ? 1 : 0;
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QString fill(const char* fmt, const QString& name) {
    return QString::fromUtf8(fmt).replace(QStringLiteral("%s"), name);
}
}  // namespace

TFFPlayer::TFFPlayer(QObject* parent) : TCustomPlayer(parent) {}

TFFPlayer::~TFFPlayer() {
    disconnect(this, &TCustomPlayer::OnPosition, nullptr, nullptr);
    disconnect(this, &TCustomPlayer::OnState, nullptr, nullptr);
    disconnect(this, &TCustomPlayer::OnLog, nullptr, nullptr);
    CloseFile(true);
}

QString TFFPlayer::LastError() const {
    std::lock_guard<std::mutex> g(m_errorLock);
    return m_lastError;
}

TFFPlayer::TPlayStats TFFPlayer::Stats() const {
    TPlayStats stats;
    stats.Frames = m_statFrames;
    stats.Dropped = m_statDropped;
    stats.MaxAvOffsetMs = double(m_statMaxOffsetUs.load()) / 1000.0;
    stats.FirstPictureTime = m_statFirstPicture;
    stats.Stalls = m_statStalls;
    stats.StallSeconds = double(m_statStallUs.load()) / 1e6;
    stats.SeekAskedTime = m_statSeekAsked;
    stats.SeekPictureTime = m_statSeekPicture;
    return stats;
}

bool TFFPlayer::IsPaused() const {
    return m_ctx && m_ctx->Paused.load();
}

void TFFPlayer::log(const QString& msg, bool kept) {
    const bool handled = isSignalConnected(QMetaMethod::fromSignal(&TCustomPlayer::OnLog));
    if (kept || !handled) {
        std::lock_guard<std::mutex> g(m_errorLock);
        m_lastError = msg;
    }
    if (handled) emit OnLog(ltError, msg);
}

bool TFFPlayer::LoadAVLibraries(const QString& folder) {
    if (!FFLoader().LoadLibraries(PlayerLibrarySet())) {
        log(FFLoader().LastErrorText(), true);
        return false;
    }
    if (!LoadSDLLibrary(folder)) {
        log(SDLLastErrorText(), true);
        return false;
    }
    return true;
}

bool TFFPlayer::AVLibrariesLoaded() const {
    return FFLoader().LibrariesLoaded(PlayerLibrarySet()) && SDLLibraryLoaded();
}

void TFFPlayer::SetHost(TVideoSink* host) {
    std::lock_guard<std::mutex> g(m_hostLock);
    m_host = host;
}

bool TFFPlayer::startReading(TPlaybackContext* ctx) {
    if (!FFLoader().LibrariesLoaded(PlayerLibrarySet())) {
        log(QStringLiteral("libav not loaded."), true);
        delete ctx;
        return false;
    }
    if (!SDLLibraryLoaded()) {
        log(QStringLiteral("libsdl not loaded."), true);
        delete ctx;
        return false;
    }
    CloseFile(true);
    if (DisableDisplay) DisableVideo = true;
    m_lastPosition = kUnknownTime;
    m_statFrames = 0;
    m_statDropped = 0;
    m_statMaxOffsetUs = 0;
    m_statFirstPicture = 0;
    m_statStalls = 0;
    m_statStallUs = 0;
    m_statSeekAsked = 0;
    m_statSeekPicture = 0;
    m_buffering = false;
    m_readerWaiting = false;

    ctx->Owner = this;
    ctx->CurrentPtsTime = av_gettime();
    try {
        ctx->ReadThread = std::thread(&TFFPlayer::readThread, this, ctx);
    } catch (const std::system_error&) {
        log(QStringLiteral("SDL_CreateThread() failed."), true);
        delete ctx;
        return false;
    }
    return true;
}

bool TFFPlayer::OpenFile(const QString& path, TVideoSink* host) {
    auto* ctx = new TPlaybackContext;
    ctx->FileName = path.left(1023);
    if (!startReading(ctx)) return false;
    SetHost(host);
    // The read thread wakes this wait when the open has succeeded or failed.
    ctx->OpenStatus.wait(0);
    if (ctx->OpenStatus.load() != 1) {
        ctx->ReadThread.join();  // it has closed everything it opened
        delete ctx;
        SetHost(nullptr);
        return false;
    }
    setFileName(path);
    completeOpen(ctx);
    return true;
}

bool TFFPlayer::OpenGrowingFile(std::shared_ptr<TGrowingFile> file, TVideoSink* host, qint64 startAt) {
    auto* ctx = new TPlaybackContext;
    ctx->FileName = file->Path().left(1023);
    ctx->Growing = std::move(file);
    if (!startReading(ctx)) return false;
    SetHost(host);
    setFileName(ctx->FileName);
    m_pending = ctx;
    m_pendingStart = startAt;
    return true;
}

std::shared_ptr<TGrowingFile> TFFPlayer::GrowingFile() const {
    if (m_ctx) return m_ctx->Growing;
    return m_pending ? m_pending->Growing : nullptr;
}

// On the owner thread, posted by the read thread of a growing file once its open succeeded or failed.
void TFFPlayer::finishPendingOpen(TPlaybackContext* ctx) {
    if (m_pending != ctx) return;  // closed meanwhile
    const int status = ctx->OpenStatus.load();
    if (status == 1) {
        m_pending = nullptr;
        completeOpen(ctx);
        if (m_pendingStart != kUnknownTime) SeekTo(m_pendingStart);
        emit OnOpenDone(true);
    } else if (status == -2) {
        m_pending = nullptr;
        ctx->ReadThread.join();
        delete ctx;
        SetHost(nullptr);
        setFileName({});
        emit OnOpenDone(false);
    }
}

void TFFPlayer::completeOpen(TPlaybackContext* ctx) {
    m_ctx = ctx;
    ctx->StartOffset = ctx->Input->start_time != AV_NOPTS_VALUE ? ctx->Input->start_time : 0;
    ctx->FileDuration = ctx->Input->duration != AV_NOPTS_VALUE ? ctx->Input->duration : -1;

    qint64 duration = ctx->ImageSequence ? 0 : ctx->FileDuration;
    const bool hasPicture = ctx->VideoSt && ctx->VideoDec->width > 0;
    int sw = ScreenWidth, sh = ScreenHeight;
    emit OnFileOpen(duration, hasPicture ? ctx->VideoDec->width : -1, hasPicture ? ctx->VideoDec->height : -1,
                    &sw, &sh);
    ScreenWidth = sw;
    ScreenHeight = sh;

    {
        std::lock_guard<std::mutex> g(m_eventLock);
        m_quit = false;
    }
    m_eventThread = std::thread(&TFFPlayer::eventThread, this);
}

QString TFFPlayer::FileName() const {
    // A downloaded file moves to its final name when complete.
    if (m_ctx && m_ctx->Growing) return m_ctx->Growing->Path();
    return m_fileName;
}

QString TFFPlayer::LastFileName() const {
    if (m_ctx && m_ctx->Growing) return m_ctx->Growing->Path();
    return m_lastFileName;
}

void TFFPlayer::setFileName(const QString& path) {
    if (!path.isEmpty()) m_lastFileName = path;
    if (path == m_fileName) return;
    m_fileName = path;
    emit FileChanged(path);
}

void TFFPlayer::CloseFile(bool wait) {
    if (m_pending) {
        TPlaybackContext* ctx = m_pending;
        m_pending = nullptr;
        stopContext(ctx);
        SetHost(nullptr);
        setFileName({});
    }
    if (!m_ctx) return;
    {
        std::lock_guard<std::mutex> g(m_eventLock);
        m_quit = true;
    }
    m_eventCond.notify_all();
    // The event thread never waits on this thread once the quit flag is set, so joining cannot deadlock.
    if (m_eventThread.joinable()) m_eventThread.join();
    (void)wait;  // closing always completes before returning
    shutdownPlayback();
}

// Ends the read thread of ctx (which closes what it opened) and frees ctx.
void TFFPlayer::stopContext(TPlaybackContext* ctx) {
    ctx->AbortRequest = true;
    if (ctx->Growing) ctx->Growing->Cancel();  // a read waiting for bytes ends now
    ctx->AudioQ.Abort();
    ctx->VideoQ.Abort();
    if (ctx->ReadThread.joinable()) ctx->ReadThread.join();
    delete ctx;
}

void TFFPlayer::shutdownPlayback() {
    TPlaybackContext* ctx = m_ctx;
    if (!ctx) return;
    m_ctx = nullptr;
    // A download played to its end is kept under its final name.
    if (ctx->Growing) m_lastFileName = ctx->Growing->Path();
    stopContext(ctx);
    SetHost(nullptr);
    setFileName({});
    m_buffering = false;
    m_readerWaiting = false;
    m_lastPosition = kUnknownTime;
}

void TFFPlayer::TogglePause() {
    TPlaybackContext* ctx = m_ctx;
    if (!ctx) return;
    // A seek under way ends first; the read thread wakes this wait when it is done.
    for (bool seeking = ctx->SeekRequest.load(); seeking; seeking = ctx->SeekRequest.load())
        ctx->SeekRequest.wait(true);
    const bool paused = !ctx->Paused.load();
    if (!paused) restartVideoClock(ctx);
    ctx->Paused = paused;
    emit OnState(paused ? psPause : psResume);
}

void TFFPlayer::SeekTo(qint64 position) {
    TPlaybackContext* ctx = m_ctx;
    if (!ctx) return;
    if (ctx->FileDuration >= 0 && position > ctx->FileDuration) position = ctx->FileDuration;
    if (ctx->Input->start_time != AV_NOPTS_VALUE) position += ctx->Input->start_time;
    if (ctx->SeekRequest.load()) return;
    m_statSeekAsked = av_gettime();
    m_statSeekPicture = 0;
    {
        std::lock_guard<std::mutex> g(ctx->SeekLock);
        ctx->SeekTarget = position;
        ctx->SeekFlags = 0;
    }
    ctx->SeekRequest = true;
}

void TFFPlayer::readThread(TPlaybackContext* ctx) {
    g_current = ctx;
    AVPacket* pkt = av_packet_alloc();
    const QByteArray path = ctx->FileName.toUtf8();
    do {
        AVFormatContext* ic = avformat_alloc_context();
        ic->interrupt_callback.callback = interruptCallback;
        AVDictionary* opts = nullptr;
        if (FrameWidth > 0 && FrameHeight > 0)
            av_dict_set(&opts, "video_size",
                        QByteArray::number(FrameWidth) + 'x' + QByteArray::number(FrameHeight), 0);
        av_dict_set(&opts, "framerate", "25", 0);
        if (ctx->Growing && !openGrowingInput(ctx, ic)) {
            av_dict_free(&opts);
            avformat_free_context(ic);
            break;
        }
        QString openError;
        int err = OpenMediaInput(&ic, path, nullptr, &opts, ctx->FileName, &openError);
        av_dict_free(&opts);
        if (err < 0) {
            // A task that failed or paused before the header arrived says so itself.
            const QString why = ctx->Reader ? ctx->Reader->Error() : QString();
            log(why.isEmpty() ? openError : why, true);
            break;
        }
        ctx->Input = ic;
        {
            std::lock_guard<std::recursive_mutex> g(CodecLock());
            err = avformat_find_stream_info(ic, nullptr);
        }
        if (err < 0) {
            log(fill("%s: could not find codec parameters", ctx->FileName), true);
            break;
        }
        if (ic->pb) ic->pb->eof_reached = 0;
        ctx->ImageSequence = ic->iformat && qstrcmp(ic->iformat->name, "image2") == 0;

        // The streams a conversion would take: the largest picture, the most channels, never a stream
        // announced without anything known about it.
        int audio = DisableAudio ? -1 : BestStreamOfType(ic, AVMEDIA_TYPE_AUDIO);
        const int video = DisableVideo ? -1 : BestStreamOfType(ic, AVMEDIA_TYPE_VIDEO);
        ctx->StreamSettled.assign(ic->nb_streams, 1);
        const auto hasFormat = [ic](int i) {
            const AVCodecParameters* par = ic->streams[i]->codecpar;
            return par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
        };
        if (audio >= 0 && !hasFormat(audio)) {
            ctx->StreamSettled[audio] = 0;
            audio = -1;
        }
        // Without such a sound, one announced without its format is taken up at its first packet.
        for (unsigned i = 0; i < ic->nb_streams && audio < 0 && !DisableAudio; ++i)
            if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !hasFormat(int(i))) {
                ctx->StreamSettled[i] = 0;
                break;
            }
        // Streams not played are not read, except those still to be looked at.
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (ctx->StreamSettled[i]) ic->streams[i]->discard = AVDISCARD_ALL;
        if (audio >= 0) openComponent(ctx, audio);
        if (video >= 0) openComponent(ctx, video);
        if (ctx->AudioSt && ctx->VideoSt) ctx->AudioWaitsForPictures = true;
        ctx->Preroll = bool(ctx->Growing);
        if (ctx->VideoIndex < 0 && !DisableDisplay) ctx->ShowWaveform = true;
        const bool soundExpected = std::count(ctx->StreamSettled.begin(), ctx->StreamSettled.end(), 0) > 0;
        if (ctx->AudioIndex < 0 && ctx->VideoIndex < 0 && !soundExpected) {
            log(fill("%s: could not open codecs, no stream to play.", ctx->FileName), true);
            break;
        }
        ctx->OpenStatus = 1;
        ctx->OpenStatus.notify_all();
        if (ctx->Growing)
            QMetaObject::invokeMethod(
                this, [this, ctx] { finishPendingOpen(ctx); }, Qt::QueuedConnection);

        while (!ctx->AbortRequest) {
            if (ctx->Paused != ctx->LastPaused) {
                ctx->LastPaused = ctx->Paused;
                if (ctx->LastPaused)
                    av_read_pause(ic);
                else
                    av_read_play(ic);
            }
            if (ctx->SeekRequest) {
                seekInput(ctx);
                ctx->SeekRequest = false;
                ctx->SeekRequest.notify_all();
                ctx->EofReported = false;
                ctx->Preroll = bool(ctx->Growing);
            }
            // After a read error nothing more comes from the input until a seek tries again; seeks are
            // still answered, so a caller waiting for one never hangs.
            if (ctx->ReadFailed) {
                sleepMs(10);
                continue;
            }
            if (ctx->AudioQ.Size() > kMaxAudioQueue || ctx->VideoQ.Size() > kMaxVideoQueue) {
                sleepMs(10);
                continue;
            }
            if (ic->pb && ic->pb->eof_reached && ctx->Reader && !ctx->Reader->Error().isEmpty()) {
                // The download stopped: what has been read plays out, then the player ends with the
                // task's message.
                ctx->InputEnded = true;
                if (!ctx->ReaderEndLogged) log(ctx->Reader->Error(), true);
                ctx->ReaderEndLogged = true;
            }
            if (ic->pb && ic->pb->eof_reached && ctx->VideoIndex >= 0) {
                // An empty packet lets the video decoder hand out the pictures it still holds.
                if (!ctx->DrainQueued) {
                    av_packet_unref(pkt);
                    pkt->stream_index = ctx->VideoIndex;
                    ctx->VideoQ.Put(pkt);
                    ctx->DrainQueued = true;
                }
                sleepMs(10);
                continue;
            }
            if (av_read_frame(ic, pkt) < 0) {
                ctx->InputEnded = true;
                // The end of the packets need not be the end of the file (an MP4 index after the data):
                // the video decoder is drained here too.
                if (ctx->VideoIndex >= 0 && !ctx->DrainQueued) {
                    av_packet_unref(pkt);
                    pkt->stream_index = ctx->VideoIndex;
                    ctx->VideoQ.Put(pkt);
                    ctx->DrainQueued = true;
                }
                if (!ctx->ImageSequence && !ctx->EofReported) {
                    log(fill("%s: error or end of file", ctx->FileName));
                    ctx->EofReported = true;
                }
                // A download that failed or paused: its message is the one the player ends with.
                if (ctx->Reader && !ctx->Reader->Error().isEmpty() && !ctx->ReaderEndLogged) {
                    log(ctx->Reader->Error(), true);
                    ctx->ReaderEndLogged = true;
                }
                if (ic->pb && ic->pb->error) {
                    ctx->ReadFailed = true;
                    continue;
                }
                sleepMs(100);
                continue;
            }
            // Demuxers may add streams while reading (FLV sound that starts late, a transport stream's
            // new program): an index is only used once it is known to be inside the stream table.
            ctx->InputEnded = false;
            const int index = pkt->stream_index;
            if (index < 0 || index >= int(ic->nb_streams)) {
                av_packet_unref(pkt);
                continue;
            }
            if (index >= int(ctx->StreamSettled.size()) || !ctx->StreamSettled[size_t(index)])
                takeUpStream(ctx, pkt);
            if (index == ctx->AudioIndex)
                ctx->AudioQ.Put(pkt);
            else if (index == ctx->VideoIndex)
                ctx->VideoQ.Put(pkt);
            av_packet_unref(pkt);
        }
        while (!ctx->AbortRequest) sleepMs(100);
    } while (false);

    if (ctx->OpenStatus != 1) {
        ctx->OpenStatus = -1;
        ctx->OpenStatus.notify_all();
    }
    g_current = nullptr;
    if (ctx->AudioIndex >= 0) closeComponent(ctx, ctx->AudioIndex);
    if (ctx->VideoIndex >= 0) closeComponent(ctx, ctx->VideoIndex);
    av_packet_free(&pkt);
    if (ctx->Input) avformat_close_input(&ctx->Input);  // leaves a custom I/O context alone
    ctx->Reader.reset();
    if (ctx->OpenStatus == -1) {
        ctx->OpenStatus = -2;
        if (ctx->Growing)
            QMetaObject::invokeMethod(
                this, [this, ctx] { finishPendingOpen(ctx); }, Qt::QueuedConnection);
    }
}

// Reads ic through a TGrowingReader over the download of ctx.
bool TFFPlayer::openGrowingInput(TPlaybackContext* ctx, AVFormatContext* ic) {
    ctx->Reader = std::make_unique<TGrowingReader>(ctx->Growing);
    if (!ctx->Reader->Open()) {
        log(ctx->Reader->Error(), true);
        return false;
    }
    // A seek also ends a wait: the bytes awaited are no longer wanted, and the new position is announced
    // to the downloader at once instead of after they arrive. The read thread's loop then seeks, which
    // clears the read error.
    ctx->Reader->Aborted = [ctx] { return ctx->AbortRequest.load() || ctx->SeekRequest.load(); };
    // Before the first picture every wait is the viewer's; later only a stall is (see trackStall): reads
    // that wait while the queues still hold seconds of video are not shown.
    ctx->Reader->WaitingChanged = [this](bool waiting) {
        m_readerWaiting = waiting;
        if (!waiting || m_statFirstPicture == 0) setBuffering(waiting);
    };
    ic->pb = ctx->Reader->Context();
    ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

// A stall: reads wait for the download while the next picture is overdue (two frame periods after the
// last one showed) with nothing left to decode, after the first picture has shown; for sound only, while
// its queue is empty. A short wait the queues cover is none. Counted by the event thread.
void TFFPlayer::trackStall(TPlaybackContext* ctx) {
    if (!ctx || !ctx->Growing) return;
    const int64_t now = av_gettime();
    bool starved = m_readerWaiting && m_statFirstPicture != 0 && !ctx->Paused;
    int64_t since = now;
    if (starved && ctx->VideoIndex >= 0) {
        const auto period = int64_t(ctx->FrameLastDelay * 1e6);
        since = ctx->CurrentPtsTime + period;
        starved = ctx->VideoQ.Count() == 0 && now - ctx->CurrentPtsTime > 2 * period;
        if (starved) {
            std::lock_guard<std::mutex> g(ctx->PictLock);
            starved = ctx->PictCount == 0;
        }
    } else if (starved) {
        starved = ctx->AudioQ.Count() == 0;
    }
    if (starved && m_stallSince == 0) {
        m_stallSince = since;
        ++m_statStalls;
        setBuffering(true);
    } else if (!starved && m_stallSince != 0) {
        m_statStallUs += now - m_stallSince;
        m_stallSince = 0;
        setBuffering(false);
    }
}

bool TFFPlayer::prerollDone(TPlaybackContext* ctx) {
    // About a second of the stream (its declared bit rate, at least 16 KiB), or as much as the queues
    // take, or whatever is left when the input or the download has ended.
    constexpr double kMarginSeconds = 1.0;
    constexpr qint64 kMinMargin = 16 * 1024;
    const AVFormatContext* ic = ctx->Input;
    const qint64 margin =
        std::max<qint64>(kMinMargin, ic ? qint64(double(ic->bit_rate) / 8 * kMarginSeconds) : 0);
    const qint64 queued = qint64(ctx->VideoQ.Size()) + ctx->AudioQ.Size();
    const bool full =
        ctx->VideoQ.Size() > kMaxVideoQueue * 9 / 10 || ctx->AudioQ.Size() > kMaxAudioQueue * 9 / 10;
    const bool ended = ctx->InputEnded || ctx->Growing->State() != TGrowingFile::EState::Running;
    if (queued >= margin || full || ended) ctx->Preroll = false;
    return !ctx->Preroll;
}

void TFFPlayer::setBuffering(bool buffering) {
    if (m_buffering.exchange(buffering) != buffering) emit OnBuffering(buffering);
}

namespace {
// Decodes one packet of a sound stream that was announced without its format, to learn rate, channels and
// sample format from the decoder.
bool learnAudioFormat(AVStream* st, const AVPacket* pkt) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!dec) return false;
    AVFrame* frame = av_frame_alloc();
    bool learnt = false;
    std::lock_guard<std::recursive_mutex> g(CodecLock());
    if (avcodec_parameters_to_context(dec, st->codecpar) >= 0 && avcodec_open2(dec, codec, nullptr) >= 0 &&
        avcodec_send_packet(dec, pkt) >= 0 && avcodec_receive_frame(dec, frame) >= 0 &&
        frame->sample_rate > 0 && frame->ch_layout.nb_channels > 0) {
        st->codecpar->sample_rate = frame->sample_rate;
        st->codecpar->format = frame->format;
        av_channel_layout_uninit(&st->codecpar->ch_layout);
        av_channel_layout_copy(&st->codecpar->ch_layout, &frame->ch_layout);
        learnt = true;
    }
    av_frame_free(&frame);
    avcodec_free_context(&dec);
    return learnt;
}
constexpr int kFormatTries = 50;  // packets spent learning a late sound stream's format before giving up
}  // namespace

void TFFPlayer::takeUpStream(TPlaybackContext* ctx, const AVPacket* pkt) {
    AVFormatContext* ic = ctx->Input;
    const size_t index = size_t(pkt->stream_index);
    if (ctx->StreamSettled.size() < ic->nb_streams) ctx->StreamSettled.resize(ic->nb_streams, 0);
    AVStream* st = ic->streams[index];
    const AVMediaType type = st->codecpar->codec_type;
    bool settled = true;
    if (type == AVMEDIA_TYPE_AUDIO && ctx->AudioIndex < 0 && !DisableAudio) {
        if (st->codecpar->sample_rate <= 0 || st->codecpar->ch_layout.nb_channels <= 0) {
            if (ctx->FormatTries.size() <= index) ctx->FormatTries.resize(index + 1, 0);
            settled = learnAudioFormat(st, pkt) || ++ctx->FormatTries[index] > kFormatTries;
            if (st->codecpar->sample_rate <= 0) {
                ctx->StreamSettled[index] = settled ? 1 : 0;
                return;
            }
        }
        openComponent(ctx, int(index));
    } else if (type == AVMEDIA_TYPE_VIDEO && ctx->VideoIndex < 0 && !DisableVideo) {
        if (openComponent(ctx, int(index))) ctx->ShowWaveform = false;
    }
    if (int(index) != ctx->AudioIndex && int(index) != ctx->VideoIndex) st->discard = AVDISCARD_ALL;
    ctx->StreamSettled[index] = settled ? 1 : 0;
}

void TFFPlayer::seekInput(TPlaybackContext* ctx) {
    AVFormatContext* ic = ctx->Input;
    const int index = ctx->VideoIndex >= 0 ? ctx->VideoIndex : ctx->AudioIndex;
    int64_t target;
    int flags;
    {
        std::lock_guard<std::mutex> g(ctx->SeekLock);
        target = ctx->SeekTarget;
        flags = ctx->SeekFlags;
    }
    if (index < 0) return;
    // A seek is also the way out of a read error: the input gets another chance.
    if (ic->pb) {
        ic->pb->error = 0;
        ic->pb->eof_reached = 0;
    }
    const int64_t streamTarget = av_rescale_q(target, AV_TIME_BASE_Q, ic->streams[index]->time_base);
    if (av_seek_frame(ic, index, streamTarget, flags) < 0) {
        log(fill("%s: error while seeking", ctx->FileName));
        return;
    }
    ctx->ReadFailed = false;
    ctx->InputEnded = false;
    ctx->EndReported = false;
    ++ctx->SeekSerial;
    for (TPacketQueue* q : {&ctx->AudioQ, &ctx->VideoQ}) {
        if ((q == &ctx->AudioQ ? ctx->AudioIndex : ctx->VideoIndex) < 0) continue;
        q->Flush();
        q->Put(TPacketQueue::FlushPacket());
    }
    ctx->DrainQueued = false;
    {
        // A picture of the old position waiting in the slot is never shown.
        std::lock_guard<std::mutex> g(ctx->PictLock);
        ctx->PictCount = 0;
        ctx->PictCond.notify_all();
    }
    if (ctx->VideoIndex >= 0)
        ctx->SeekPicturePending = true;
    else
        ctx->AudioClockBase = double(target) / AV_TIME_BASE;  // sound only: the position shows at once
}

void TFFPlayer::eventThread() {
    emit OnState(psPlay);
    m_stallSince = 0;
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(m_eventLock);
            m_eventCond.wait_until(lk, next, [this] { return m_quit; });
            if (m_quit) break;
        }
        const int delay = std::max(1, refreshStep(m_ctx));
        trackStall(m_ctx);
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    }
    if (m_stallSince != 0) m_statStallUs += av_gettime() - m_stallSince;
    m_stallSince = 0;
    emit OnState(psStop);
}

// Runs fn on the player's own thread and waits for it, unless the player is closing meanwhile.
void TFFPlayer::runOnOwnerThread(const std::function<void()>& fn) {
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    struct Call {
        std::mutex lock;
        std::condition_variable cond;
        bool done = false;
        bool cancelled = false;
    };
    auto call = std::make_shared<Call>();
    QMetaObject::invokeMethod(
        this,
        [call, fn] {
            {
                std::lock_guard<std::mutex> g(call->lock);
                if (call->cancelled) return;
            }
            fn();
            std::lock_guard<std::mutex> g(call->lock);
            call->done = true;
            call->cond.notify_all();
        },
        Qt::QueuedConnection);
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(call->lock);
            if (call->cond.wait_for(lk, std::chrono::milliseconds(10), [&] { return call->done; })) return;
        }
        std::lock_guard<std::mutex> g(m_eventLock);
        if (m_quit) {
            std::lock_guard<std::mutex> g2(call->lock);
            call->cancelled = true;
            return;
        }
    }
}

void TFFPlayer::reportPosition(TPlaybackContext* ctx) {
    if (!ctx || ctx->ImageSequence) return;
    int64_t pos;
    if (ctx->VideoSt) {
        pos = std::llround(videoClock(ctx) * 1000000.0) - ctx->StartOffset;
    } else if (ctx->AudioSt) {
        pos = std::llround(audioClock(ctx) * 1000000.0) - ctx->StartOffset;
        if (ctx->AudioDuration > 0 && pos >= ctx->AudioDuration && ctx->FileDuration > pos)
            pos = ctx->FileDuration;
    } else {
        return;
    }
    if (ctx->FileDuration > 0 && pos >= ctx->FileDuration) {
        pos = ctx->FileDuration;
        if (m_lastPosition != ctx->FileDuration) m_lastPosition = 0;
    }
    const qint64 last = m_lastPosition;
    if (last == kUnknownTime || std::llabs(pos - last) > 10000) {
        m_lastPosition = pos;
        runOnOwnerThread([this, pos] { emit OnPosition(pos); });
        if (pos == ctx->FileDuration && !ctx->EndReported.exchange(true)) emit OnState(psEnd);
    }
}

// A file whose data ends before the duration its header gives (a cut-off download, a broken tail) would
// otherwise never end: once everything read has been played and nothing has come for a second, that is the
// end.
void TFFPlayer::checkInputEnd(TPlaybackContext* ctx) {
    bool drained = ctx->InputEnded && !ctx->Paused && ctx->AudioQ.Count() == 0 && ctx->VideoQ.Count() == 0;
    if (drained) {
        std::lock_guard<std::mutex> g(ctx->PictLock);
        drained = ctx->PictCount == 0;
    }
    if (!drained) {
        ctx->DrainedSince = 0;
        return;
    }
    const int64_t now = av_gettime();
    if (ctx->DrainedSince == 0) ctx->DrainedSince = now;
    if (now - ctx->DrainedSince >= 1000000 && !ctx->EndReported.exchange(true)) emit OnState(psEnd);
}
