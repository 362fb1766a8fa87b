#pragma once

#include <SDL.h>

#include <QImage>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "packet_queue.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;
struct SwrContext;
struct SwsContext;
class TFFPlayer;

// Everything one open file needs while it plays. Fields written by one thread and read by others are
// atomics or are guarded by the lock named beside them.
struct TPlaybackContext {
    static constexpr int kWaveSamples = 131072;

    TFFPlayer* Owner = nullptr;
    std::atomic<int> OpenStatus{0};  // 0 pending, 1 opened, -1 failed, -2 failed and cleaned up
    int64_t StartOffset = 0;         // microseconds
    int64_t FileDuration = -1;       // microseconds, -1 unknown
    int64_t AudioDuration = -1;      // microseconds, -1 unknown
    bool ImageSequence = false;

    std::thread ReadThread;
    std::atomic<bool> AbortRequest{false};
    std::atomic<bool> Paused{false};
    bool LastPaused = false;  // read thread only

    std::mutex SeekLock;  // guards SeekTarget and SeekFlags
    std::atomic<bool> SeekRequest{false};
    int64_t SeekTarget = 0;
    int SeekFlags = 0;
    bool EofReported = false;  // read thread only
    bool DrainQueued = false;  // read thread only: the end-of-input packet is in the video queue

    AVFormatContext* Input = nullptr;
    QString FileName;

    // Audio
    int AudioIndex = -1;
    AVStream* AudioSt = nullptr;
    AVCodecContext* AudioDec = nullptr;
    TPacketQueue AudioQ;
    SDL_AudioDeviceID AudioDevice = 0;
    int AudioRate = 0;      // output rate
    int AudioChannels = 0;  // output channels (1 or 2)
    AVFrame* AudioFrame = nullptr;
    bool AudioPacketSent = false;
    std::vector<uint8_t> AudioBuf;          // audio thread only
    std::atomic<int> AudioBufSize{0};       // bytes in AudioBuf
    std::atomic<int> AudioBufIndex{0};      // bytes already played
    std::atomic<double> AudioClockBase{0};  // seconds at the end of the decoded data
    SwrContext* Swr = nullptr;
    int SrcFormat = AV_SAMPLE_FMT_S16;
    AVChannelLayout SrcLayout{};
    int SrcRate = 0;

    // Video
    int VideoIndex = -1;
    AVStream* VideoSt = nullptr;
    AVCodecContext* VideoDec = nullptr;
    TPacketQueue VideoQ;
    std::thread VideoThread;
    double VideoClock = 0;  // video thread only: timestamp expected for the next picture
    std::mutex TimerLock;   // guards FrameTimer: the event thread advances it, a resume shifts it
    double FrameTimer = 0;
    double FrameLastPts = 0;
    double FrameLastDelay = 0.04;
    std::atomic<double> CurrentPts{0};
    std::atomic<int64_t> CurrentPtsTime{0};
    SwsContext* Sws = nullptr;

    // The one-entry picture slot.
    std::mutex PictLock;
    std::condition_variable PictCond;
    QImage Picture;  // guarded by PictLock
    double PicturePts = 0;
    int PictCount = 0;

    // Waveform view of sound-only files.
    std::atomic<bool> ShowWaveform{false};
    std::mutex WaveLock;  // guards Wave and WaveIndex
    std::vector<int16_t> Wave = std::vector<int16_t>(kWaveSamples);
    int WaveIndex = 0;
    int LastTraceStart = 0;
};
