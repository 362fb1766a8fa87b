// Lifecycle of a transcoding engine instance: settings reset, start on a worker thread, stop and pause
// requests, the end step and the closing of files.
#include "convert/custom_ffmpeg.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "convert/audio_output.h"
#include "convert/video_output.h"
#include "media/codec_loader.h"
#include "media/ffmpeg_exception.h"
#include "media/input_open_error.h"

extern "C" {
#include <libavformat/avformat.h>
}

TOutputStream::TOutputStream() = default;

TOutputStream::~TOutputStream() {
    audio.reset();
    video.reset();
    if (enc) {
        std::lock_guard<std::recursive_mutex> g(CodecLock());
        avcodec_free_context(&enc);
    }
    av_dict_free(&encoderOptions);
    for (AVBSFContext*& b : bsfs) av_bsf_free(&b);
}

TCustomFFmpeg::TCustomFFmpeg() = default;

TCustomFFmpeg::~TCustomFFmpeg() {
    // A worker thread keeps its instance alive, so no run is in progress here.
    Stop();
    closeCodecs();
    closeFiles();
}

void TCustomFFmpeg::Reset() {
    closeCodecs();
    closeFiles();
    m_p = TPendingSettings();
    for (auto& l : m_codecOptions) l.clear();
    m_formatOptions.clear();
    m_swsOptions.clear();
    m_errorText.clear();
    m_totalOutputDuration = -1;
}

void TCustomFFmpeg::Log(int level, const QString& text) const {
    if (OnLog) OnLog(level, text);
}

std::thread TCustomFFmpeg::Start(bool threaded) {
    if (m_busy || m_done) return {};
    QString refusal;
    if (m_outputs.empty())
        refusal = QStringLiteral("At least one output file must be specified");
    else if (m_inputs.empty())
        refusal = QStringLiteral("At least one input file must be specified");
    if (!refusal.isEmpty()) {
        Log(-1, refusal);
        m_failed = true;
        m_message = refusal;
        endStep();
        return {};
    }
    m_busy = true;
    m_stopRequested = false;
    m_finished = false;
    m_done = false;
    if (!threaded) {
        Run();
        endStep();
        return {};
    }
    std::shared_ptr<TCustomFFmpeg> self = shared_from_this();
    return std::thread([self] {
        self->Run();
        self->endStep();
    });
}

void TCustomFFmpeg::Stop() {
    {
        std::lock_guard<std::mutex> g(m_pauseLock);
        m_stopRequested = true;
    }
    m_pauseCond.notify_all();
}

void TCustomFFmpeg::SetPaused(bool paused) {
    {
        std::lock_guard<std::mutex> g(m_pauseLock);
        m_paused = paused;
    }
    m_pauseCond.notify_all();
}

void TCustomFFmpeg::waitWhilePaused() {
    std::unique_lock<std::mutex> lock(m_pauseLock);
    m_pauseCond.wait(lock, [this] { return !m_paused || m_stopRequested; });
}

void TCustomFFmpeg::Run() {
    m_finished = false;
    try {
        setupRun();
        mainLoop();
        // A run stopped on the way (the program ends, the user interrupts) has converted only part of
        // its input: that is no result, so its output never takes the output's name and closeFiles
        // removes it. A stop that comes after the last packet was read lets the run complete.
        if (!m_stopRequested) {
            finishOutputs();
            m_finished = true;
        }
    } catch (const FFmpegException& e) {
        Log(-1, e.Message());
        m_failed = true;
        m_message = e.Message();
    } catch (const std::exception& e) {
        const QString msg = QString::fromUtf8(e.what());
        Log(-1, msg);
        m_failed = true;
        m_message = msg;
    }
    closeCodecs();
    closeFiles();
}

void TCustomFFmpeg::finishOutputs() {
    flushAll();
    checkOutputsComplete();
    for (size_t i = 0; i < m_outputs.size(); ++i) {
        TOutputFile& of = m_outputs[i];
        if (!of.headerWritten) continue;
        of.headerWritten = false;  // the trailer is written once
        if (av_write_trailer(of.ctx) < 0 || (of.ctx->pb && of.ctx->pb->error < 0))
            throw FFmpegException(QString::asprintf("Could not write output file #%d", int(i)));
    }
    reportProgress(true);
    for (TOutputFile& of : m_outputs) {
        if (of.ctx->pb && !(of.ctx->oformat->flags & AVFMT_NOFILE) && avio_closep(&of.ctx->pb) < 0)
            throw FFmpegException(QStringLiteral("Could not write '%1'").arg(of.fileName));
        of.complete = true;
    }
}

// A run that wrote nothing, or whose reading an error ended far before the input's end, has no result
// to show: it fails with what went wrong instead of leaving a file that looks finished.
void TCustomFFmpeg::checkOutputsComplete() const {
    for (size_t i = 0; i < m_outputs.size(); ++i) {
        const TOutputFile& of = m_outputs[i];
        bool wrote = false;
        double reached = 0;
        for (const auto& p : m_outputStreams) {
            if (p->fileIndex != int(i)) continue;
            wrote |= p->bytes > 0;
            reached = std::max(reached, streamPosition(*p));
        }
        const QString input = m_inputs.empty() ? QString() : m_inputs.front().fileName;
        if (!wrote)
            throw FFmpegException(
                QStringLiteral("%1: nothing could be converted: no picture or sound of it decodes")
                    .arg(input));
        for (const TInputFile& in : m_inputs) {
            if (!in.readError || in.durationUs == AV_NOPTS_VALUE || in.durationUs <= 0) continue;
            double expected = (in.durationUs - of.startTime) / 1e6;
            if (of.recordingTime != INT64_MAX) expected = std::min(expected, of.recordingTime / 1e6);
            if (reached < expected * 0.9 - 0.5)
                throw FFmpegException(QStringLiteral("%1: reading stopped at %2 s of %3 s: %4")
                                          .arg(in.fileName)
                                          .arg(reached, 0, 'f', 1)
                                          .arg(expected, 0, 'f', 1)
                                          .arg(AVErrorString(in.readError)));
        }
    }
}

void TCustomFFmpeg::endStep() {
    m_busy = false;
    m_done = true;
    if (OnEnd) OnEnd(m_finished, m_failed, m_message);
}

void TCustomFFmpeg::closeCodecs() {
    std::lock_guard<std::recursive_mutex> g(CodecLock());
    for (auto& ost : m_outputStreams) {
        ost->audio.reset();
        ost->video.reset();
        avcodec_free_context(&ost->enc);
    }
    for (TInputStream& ist : m_inputStreams) avcodec_free_context(&ist.dec);
}

void TCustomFFmpeg::closeFiles() {
    m_outputStreams.clear();
    for (TOutputFile& of : m_outputs) {
        if (of.ctx && !(of.ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&of.ctx->pb);
        avformat_free_context(of.ctx);
        av_dict_free(&of.muxerOptions);
        // Only a complete output takes its name (replacing an older file of that name); a failed or
        // stopped run, or one that never started, leaves nothing behind.
        if (of.workingName.isEmpty()) continue;
        if (of.complete && ::rename(QFile::encodeName(of.workingName).constData(),
                                    QFile::encodeName(of.fileName).constData()) == 0)
            continue;
        if (of.complete) {
            m_message = QStringLiteral("Could not give the finished output its name '%1'").arg(of.fileName);
            Log(-1, m_message);
            m_failed = true;
            m_finished = false;
        }
        QFile::remove(of.workingName);
    }
    m_outputs.clear();
    m_inputStreams.clear();
    for (TInputFile& in : m_inputs) avformat_close_input(&in.ctx);
    m_inputs.clear();
}
