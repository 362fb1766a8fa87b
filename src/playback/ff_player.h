#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "playback/custom_player.h"

struct TPlaybackContext;
class TGrowingFile;
struct AVFrame;
struct AVPacket;
struct AVFormatContext;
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
    // Opens a file that is still being downloaded. The opening waits for the bytes it needs without
    // blocking the caller: the answer comes as OnOpenDone (true: opened, OnFileOpen was raised; false:
    // LastError says why). While reads wait for bytes the player is buffering (OnBuffering). When the task
    // fails or is paused, playback ends (psEnd) with the task's message as LastError.
    // startAt: a position to seek to once it is open (microseconds), kUnknownTime: from the start.
    bool OpenGrowingFile(std::shared_ptr<TGrowingFile> file, TVideoSink* host, qint64 startAt = kUnknownTime);
    // The download the open (or opening) file is read from, null for an ordinary file.
    std::shared_ptr<TGrowingFile> GrowingFile() const;
    void CloseFile(bool wait = true);
    void TogglePause();
    void SeekTo(qint64 position);
    // Moves the pictures to another sink (or none) while playing.
    void SetHost(TVideoSink* host);

    // The file open (or being opened) now; empty when nothing is open.
    QString FileName() const;
    // The file opened last, kept after it closes (play starts it again).
    QString LastFileName() const;
    QString LastError() const;
    qint64 LastPosition() const { return m_lastPosition; }
    bool IsOpen() const { return m_ctx != nullptr; }
    bool IsOpening() const { return m_pending != nullptr; }
    // The viewer waits for the download: before the first picture, or in a stall.
    bool IsBuffering() const { return m_buffering; }
    bool IsPaused() const;

    // What the open (or last) file's pictures did since it was opened. Frames: pictures shown. Dropped:
    // pictures that reached the screen more than their own frame period behind the sound, which a viewer
    // sees as lost. MaxAvOffsetMs: the largest distance between a shown picture's time and the sound clock.
    struct TPlayStats {
        int Frames = 0;
        int Dropped = 0;
        double MaxAvOffsetMs = 0;
        int64_t FirstPictureTime = 0;  // av_gettime() when the first picture showed, 0: none yet
        int Stalls = 0;                // times the pictures stopped because the bytes had not arrived
        double StallSeconds = 0;       // how long they stayed stopped, in all
        int64_t SeekAskedTime = 0;     // av_gettime() of the last SeekTo, 0: none
        int64_t SeekPictureTime = 0;   // av_gettime() when that seek's first picture showed, 0: not yet
    };
    TPlayStats Stats() const;

signals:
    // Raised on the player's reading or event thread (connect queued for widget work).
    void OnBuffering(bool buffering);
    // Raised on the owner thread when an OpenGrowingFile has opened the file or given up.
    void OnOpenDone(bool ok);
    // Raised on the owner thread when FileName changes: a file opens (its path) or closes (empty).
    void FileChanged(const QString& path);

private:
    // Engine (ff_player.cpp)
    void log(const QString& msg, bool kept = false);
    void setFileName(const QString& path);
    void readThread(TPlaybackContext* ctx);
    void eventThread();
    void shutdownPlayback();
    void reportPosition(TPlaybackContext* ctx);
    void checkInputEnd(TPlaybackContext* ctx);
    void runOnOwnerThread(const std::function<void()>& fn);
    void freeContext(TPlaybackContext* ctx);
    void takeUpStream(TPlaybackContext* ctx, const AVPacket* pkt);
    void seekInput(TPlaybackContext* ctx);
    bool startReading(TPlaybackContext* ctx);
    void completeOpen(TPlaybackContext* ctx);
    void finishPendingOpen(TPlaybackContext* ctx);
    void stopContext(TPlaybackContext* ctx);
    void trackStall(TPlaybackContext* ctx);
    void setBuffering(bool buffering);
    // Whether the data ahead of the read position of a file still downloading is enough to go on.
    bool prerollDone(TPlaybackContext* ctx);
    bool openGrowingInput(TPlaybackContext* ctx, AVFormatContext* ic);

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

    TPlaybackContext* m_ctx = nullptr;         // the open file; set and cleared on the owner thread
    TPlaybackContext* m_pending = nullptr;     // a growing file being opened; owner thread only
    qint64 m_pendingStart = kUnknownTime;      // where that one starts; owner thread only
    std::atomic<bool> m_buffering{false};      // what IsBuffering says
    std::atomic<bool> m_readerWaiting{false};  // the growing file's reader waits for bytes
    TVideoSink* m_host = nullptr;              // guarded by m_hostLock
    mutable std::mutex m_hostLock;
    QString m_fileName;      // owner thread only
    QString m_lastFileName;  // owner thread only
    mutable std::mutex m_errorLock;
    QString m_lastError;  // guarded by m_errorLock
    std::atomic<qint64> m_lastPosition{kUnknownTime};
    std::atomic<int64_t> m_lastAudioCallback{0};
    // Written by the event thread (see Stats).
    std::atomic<int> m_statFrames{0};
    std::atomic<int> m_statDropped{0};
    std::atomic<int64_t> m_statMaxOffsetUs{0};
    std::atomic<int64_t> m_statFirstPicture{0};
    std::atomic<int64_t> m_statSeekAsked{0};
    std::atomic<int64_t> m_statSeekPicture{0};
    std::atomic<int> m_statStalls{0};
    std::atomic<int64_t> m_statStallUs{0};
    int64_t m_stallSince = 0;  // event thread only: av_gettime() when the current stall began, 0: none

    // The event thread and its wake-up.
    std::thread m_eventThread;
    std::mutex m_eventLock;
    std::condition_variable m_eventCond;
    bool m_quit = false;  // guarded by m_eventLock
};
