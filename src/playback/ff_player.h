#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "custom_player.h"

struct TPlaybackContext;
struct AVFrame;
struct AVPacket;
class TVideoSink;

// The media player: plays one file at a time into a video sink, with sound through SDL. Operations are
// called from the thread that owns the object.
class TFFPlayer : public TCustomPlayer {
    Q_OBJECT
public:
    static constexpr qint64 kUnknownTime = INT64_MIN;

    explicit TFFPlayer(QObject* parent = nullptr);
    ~TFFPlayer() override;

    // Published settings.
    std::atomic<int> AudioVolume{128};  // TAudioVolume
    bool DisableAudio = false;
    bool DisableVideo = false;
    bool DisableDisplay = false;
    std::atomic<bool> Mute{false};
    int FrameWidth = 0;
    int FrameHeight = 0;
    int ScreenWidth = 0;
    int ScreenHeight = 0;

    bool LoadAVLibraries(const QString& folder);
    bool AVLibrariesLoaded() const;
    bool OpenFile(const QString& path, TVideoSink* host);
    void CloseFile(bool wait = true);
    void TogglePause();
    void SeekTo(qint64 position);
    // Moves the pictures to another sink (or none) while playing.
    void SetHost(TVideoSink* host);

    QString FileName() const { return m_fileName; }
    QString LastError() const;
    qint64 LastPosition() const { return m_lastPosition; }
    bool IsOpen() const { return m_ctx != nullptr; }
    bool IsPaused() const;

    // What the open (or last) file's pictures did since it was opened. Frames: pictures shown. Dropped:
    // pictures that reached the screen more than their own frame period behind the sound, which a viewer
    // sees as lost. MaxAvOffsetMs: the largest distance between a shown picture's time and the sound clock.
    struct TPlayStats {
        int Frames = 0;
        int Dropped = 0;
        double MaxAvOffsetMs = 0;
    };
    TPlayStats Stats() const;

private:
    // Engine (ff_player.cpp)
    void log(const QString& msg, bool kept = false);
    void readThread(TPlaybackContext* ctx);
    void eventThread();
    void shutdownPlayback();
    void reportPosition(TPlaybackContext* ctx);
    void checkInputEnd(TPlaybackContext* ctx);
    void runOnOwnerThread(const std::function<void()>& fn);
    void freeContext(TPlaybackContext* ctx);
    void takeUpStream(TPlaybackContext* ctx, const AVPacket* pkt);
    void seekInput(TPlaybackContext* ctx);

    // Decoding and presentation (player_decoding.cpp)
    bool openComponent(TPlaybackContext* ctx, int index);
    void closeComponent(TPlaybackContext* ctx, int index);
    static void audioCallback(void* userdata, uint8_t* stream, int len);
    int audioDecodeFrame(TPlaybackContext* ctx);
    int silenceBefore(TPlaybackContext* ctx, double pts, double threshold);
    double displayAspect(TPlaybackContext* ctx, int width, int height) const;
    void videoThread(TPlaybackContext* ctx);
    bool outputPicture(TPlaybackContext* ctx, AVFrame* frame, double pts);
    int refreshStep(TPlaybackContext* ctx);  // returns the delay to the next step in ms
    double computeFrameDelay(TPlaybackContext* ctx, double pts);
    void draw(TPlaybackContext* ctx);
    void drawWaveform(TPlaybackContext* ctx);
    void restartVideoClock(TPlaybackContext* ctx);
    double audioClock(TPlaybackContext* ctx) const;
    double videoClock(TPlaybackContext* ctx) const;
    double masterClock(TPlaybackContext* ctx) const;

    TPlaybackContext* m_ctx = nullptr;  // the open file; set and cleared on the owner thread
    TVideoSink* m_host = nullptr;       // guarded by m_hostLock
    mutable std::mutex m_hostLock;
    QString m_fileName;
    mutable std::mutex m_errorLock;
    QString m_lastError;  // guarded by m_errorLock
    std::atomic<qint64> m_lastPosition{kUnknownTime};
    std::atomic<int64_t> m_lastAudioCallback{0};
    // Written by the event thread (see Stats).
    std::atomic<int> m_statFrames{0};
    std::atomic<int> m_statDropped{0};
    std::atomic<int64_t> m_statMaxOffsetUs{0};

    // The event thread and its wake-up.
    std::thread m_eventThread;
    std::mutex m_eventLock;
    std::condition_variable m_eventCond;
    bool m_quit = false;  // guarded by m_eventLock
};
