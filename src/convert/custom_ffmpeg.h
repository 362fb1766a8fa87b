#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "convert/pending_settings.h"
#include "convert/transcode_streams.h"

// Figures of one progress report.
struct TProgressInfo {
    int FrameNumber = 0;
    int FPS = 0;
    int CurrentDuration = 0;  // ms
    float Quality = -1;
    float BitRate = 0;  // kbit/s
    int64_t CurrentSize = 0;
    int TotalOutputDuration = -1;  // ms
};

// The engine: one run of the FFmpeg libraries, converting opened inputs into created outputs. It follows
// the option model of the ffmpeg command-line tool: options apply to the next file opened or created. One
// instance serves one conversion task; setup calls come from one thread, the run from the worker thread.
class TCustomFFmpeg : public std::enable_shared_from_this<TCustomFFmpeg> {
public:
    using LogCallback = std::function<void(int level, const QString& text)>;
    using ProgressCallback = std::function<void(const TProgressInfo&)>;
    using EndCallback = std::function<void(bool finished, bool failed, const QString& message)>;

    TCustomFFmpeg();
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    // Closes every file and brings the pending settings back to their start values.
    void Reset();

    // Applies one option by its command-line name; throws FFmpegException on a refused value.
    void SetOption(const QString& name, const QString& value);

    // Typed setters; a string setter ignores an empty value, a numeric one a value outside its range.
    void SetInputFormat(const QString& name);
    void SetOutputFormat(const QString& name);
    void SetFrameRate(const QString& rate);
    void SetFrameSize(const QString& size);
    void SetFrameAspectRatio(const QString& aspect);
    void SetPixelFormat(const QString& name);
    void SetCrop(int top, int bottom, int left, int right);  // negative parts are left as they are
    void SetPad(int top, int bottom, int left, int right);
    void SetPadColor(unsigned rgb);  // 0xRRGGBB
    void SetVideoCodec(const QString& name);
    void SetAudioCodec(const QString& name);
    void SetSubtitleCodec(const QString& name);
    void SetVideoTag(const QString& tag);
    void SetAudioTag(const QString& tag);
    void SetVideoFilters(const QString& chain);
    void SetQScale(double q);
    void SetPass(int pass);
    void SetAudioChannels(int channels);
    void SetAudioSampleRate(int rate);
    void SetAudioVolume(int volume);
    void SetAudioSyncMethod(int method) { m_p.audioSyncMethod = method; }
    void SetVideoSyncMethod(int method) { m_p.videoSyncMethod = method; }
    void SetAudioLanguage(const QString& lang) { m_p.audioLanguage = lang; }
    void SetSubtitleLanguage(const QString& lang) { m_p.subtitleLanguage = lang; }
    void SetDisableVideo(bool v) { m_p.disable[skVideo] = v; }
    void SetDisableAudio(bool v) { m_p.disable[skAudio] = v; }
    void SetDisableSubtitle(bool v) { m_p.disable[skSubtitle] = v; }
    void SetCopyTimestamp(bool v) { m_p.copyTs = m_p.copyTs || v; }
    void SetBitRateOption(const char* name, int value);  // "vb", "ab", "g", "maxrate", "packetsize", ...
    void SetMuxDelay(double seconds);
    void SetMuxPreload(double seconds);
    void SetStartTime(int64_t us) {
        if (us > 0) m_p.startTime = us;
    }
    void SetRecordingTime(int64_t us);
    void SetProgramID(int id) {
        if (id >= 0) m_p.programId = id;
    }
    void SetTimestamp(int64_t secondsSince1970) { m_p.recTimestamp = secondsSince1970; }
    void SetMetadata(const QString& key, const QString& value);
    // Target preset ("vcd", "svcd", "dvd", "dv", "dv50", optionally "pal-", "ntsc-" or "film-" first);
    // `norm` "auto", "pal", "ntsc" or "film"; `defaultNorm` decides when auto detection finds nothing.
    void SetTarget(const QString& target, const QString& norm, const QString& defaultNorm);

    bool OpenInputFile(const QString& fileName);
    bool OpenOutputFile(const QString& fileName);

    // Threaded: returns the worker thread (the caller joins or detaches it) and keeps this instance alive
    // until the thread has left it; the instance must then be owned by a shared_ptr. Not threaded: runs
    // at once. Nothing happens when the instance is busy or has already run.
    std::thread Start(bool threaded);
    // Ends the run after the packet under way; a stopped run leaves no output behind.
    void Stop();
    void SetPaused(bool paused);

    QString ErrorText() const { return m_errorText; }
    bool Busy() const { return m_busy; }
    bool StopRequested() const { return m_stopRequested; }
    bool Finished() const { return m_finished; }
    bool Failed() const { return m_failed; }
    QString Message() const { return m_message; }
    bool Done() const { return m_done; }
    int Verbose() const { return m_p.verbose; }
    void SetVerbose(int v) { m_p.verbose = v; }
    int64_t ProgressInterval() const { return m_progressInterval; }
    void SetProgressInterval(int64_t us) { m_progressInterval = us; }
    int TotalOutputDuration() const { return m_totalOutputDuration; }
    const TPendingSettings& Pending() const { return m_p; }
    AVFormatContext* InputContext(int i) const {
        return i < int(m_inputs.size()) ? m_inputs[i].ctx : nullptr;
    }
    AVFormatContext* OutputContext(int i) const {
        return i < int(m_outputs.size()) ? m_outputs[i].ctx : nullptr;
    }
    int InputCount() const { return int(m_inputs.size()); }
    int OutputCount() const { return int(m_outputs.size()); }

    LogCallback OnLog;
    ProgressCallback OnProgress;
    EndCallback OnEnd;

    // Sends an engine message to OnLog (level -1 run errors, 0 failures, 1 information).
    void Log(int level, const QString& text) const;

protected:
    // Runs the conversion (setup, main loop, flush); the end step follows.
    void Run();

private:
    friend class TAudioOutput;
    friend class TVideoOutput;

    // options: the table of names (custom_ffmpeg_option_table.cpp) and what its entries call
    struct OptionArg;
    struct OptionDef;
    static const OptionDef* findOption(const QString& name);
    void addStreamMap(const QString& name, const QString& value);
    void setMetadataOption(const QString& name, const QString& value);  // key=value
    void setPadColorOption(const QString& name, const QString& value);  // RRGGBB
    void setPsnr();
    void setTargetOption(const QString& value);
    void setBitRate(const QString& name, const QString& value);
    void setDeinterlace(bool on);
    void setSampleFormat(const QString& name, const QString& value);
    void addBitstreamFilter(int kind, const QString& name);
    bool setGenericOption(const QString& name, const QString& value);
    void applyCodecOptions(AVCodecContext* ctx, int kind, AVDictionary** privateOptions,
                           const AVCodec* codec) const;
    void setFormat(const QString& name);
    static int parseFrameSize(const QString& s, int* w, int* h);

    // opening
    bool doOpenInput(const QString& fileName);
    bool doOpenOutput(const QString& fileName);
    void newVideoStream(TOutputFile& of);
    void newAudioStream(TOutputFile& of);
    void newSubtitleStream(TOutputFile& of);
    TOutputStream& addOutputStream(TOutputFile& of, AVMediaType type, const QString& codecName);
    void resetPendingFrom(int kind);

    // run
    void setupRun();
    void mapStreams();
    void openCodecs();
    void mainLoop();
    void flushAll();
    // Drains the coders, writes the trailers and closes the outputs: each becomes complete.
    void finishOutputs();
    bool processPacket(TInputStream& ist, AVPacket* pkt);
    bool decodePacket(TInputStream& ist, int istIndex, AVPacket* pkt);
    int bestInputStream(AVMediaType type, bool unusedOnly) const;
    void checkOutputsComplete() const;
    void copyPacket(TInputStream& ist, int istIndex, const AVPacket* pkt);
    int64_t frameTimeUs(TInputStream& ist, const AVFrame* frame);
    void writePacket(TOutputStream& ost, AVPacket* pkt);
    void keepDtsRising(TOutputStream& ost, const TOutputFile& of, AVPacket* pkt) const;
    double streamPosition(const TOutputStream& ost) const;
    void reportProgress(bool last);
    void closeCodecs();
    void closeFiles();
    void endStep();
    void waitWhilePaused();

    TPendingSettings m_p;
    QList<QPair<QString, QString>> m_codecOptions[skKindCount];  // accepted codec options by kind
    QList<QPair<QString, QString>> m_formatOptions;
    QList<QPair<QString, QString>> m_swsOptions;
    int m_bitRateWarningKind = -1;

    std::vector<TInputFile> m_inputs;
    std::vector<TInputStream> m_inputStreams;
    std::vector<TOutputFile> m_outputs;
    std::vector<std::unique_ptr<TOutputStream>> m_outputStreams;

    QString m_errorText;
    std::atomic<bool> m_busy{false}, m_stopRequested{false}, m_finished{false}, m_done{false};
    bool m_failed = false;
    QString m_message;
    int64_t m_progressInterval = 500000;
    int m_totalOutputDuration = -1;

    // run state
    int64_t m_loopStart = 0;
    int64_t m_lastReport = 0;
    int64_t m_headerBytes = 0;

    std::mutex m_pauseLock;
    std::condition_variable m_pauseCond;
    bool m_paused = false;
};
