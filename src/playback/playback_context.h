#pragma once

#include <SDL.h>

#include <QImage>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "playback/growing_reader.h"
#include "playback/packet_queue.h"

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
    bool EofReported = false;              // read thread only
    bool DrainQueued = false;              // read thread only: the end-of-input packet is in the video queue
    std::atomic<bool> InputEnded{false};   // the input gave no more packets (end or read error)
    std::atomic<bool> EndReported{false};  // psEnd was raised since the open or the last seek
    int64_t DrainedSince = 0;  // event thread only: since when (us) everything read has been played, 0: not
    bool ReadFailed = false;   // read thread only: the input gave a read error; only a seek reads again
    // Read thread only: per stream, whether it has been taken up or set aside. Streams a demuxer adds while
    // playing (or announces without their sound parameters) are looked at when their first packet comes.
    std::vector<char> StreamSettled;
    std::vector<int> FormatTries;  // read thread only: packets spent learning a sound stream's format
    // Bumped by every seek; pictures decoded before the decoder took the seek's flush marker are dropped.
    std::atomic<int> SeekSerial{0};
    // Set when the video opens and by every seek, until a picture of the new position is shown: while
    // paused, the video thread decodes, and the refresh step shows, that one picture.
    std::atomic<bool> SeekPicturePending{false};

    AVFormatContext* Input = nullptr;
    QString FileName;
    // A file still being downloaded, read through Reader (made and freed by the read thread).
    std::shared_ptr<TGrowingFile> Growing;
    // A file still downloading: the first picture, at the start and after a seek, waits until about a
    // second of the stream is queued, so playback does not start at the edge of what has arrived.
    std::atomic<bool> Preroll{false};
    std::unique_ptr<TGrowingReader> Reader;
    bool ReaderEndLogged = false;  // read thread only: the task's message has been logged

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
    // Whether AudioClockBase follows the input yet (not before the first timed packet and not after a
    // flush; until then the pictures keep their own clock). Written by the audio thread.
    std::atomic<bool> AudioClockKnown{false};
    // Audio thread only: a packet held back while the silence before it plays.
    // The sound plays silence until the first picture of the position shows (at the start, after a seek,
    // for a stream taken up while playing), so that both start together.
    std::atomic<bool> AudioWaitsForPictures{false};
    AVPacket* HeldAudio = nullptr;
    std::vector<uint8_t> AudioBuf;          // audio thread only
    std::atomic<int> AudioBufSize{0};       // bytes in AudioBuf
    std::atomic<int> AudioBufIndex{0};      // bytes already played
    std::atomic<double> AudioClockBase{0};  // seconds at the end of the decoded data
    // The sound clock at the end of the last audio callback, and when that was (us, 0: none to go by).
    std::atomic<double> AudioClockAtCallback{0};
    std::atomic<int64_t> AudioCallbackTime{0};
    double AudioDeviceDelay = 0;  // seconds of sound the device holds (its buffer)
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
    int DecoderSerial = 0;  // video thread only: the seek serial of the last flush marker it took

    // The one-entry picture slot.
    std::mutex PictLock;
    std::condition_variable PictCond;
    QImage Picture;  // guarded by PictLock, as are the three below
    double PictureAspect = 1.0;
    int PictureSerial = 0;  // the seek serial the picture belongs to
    double PicturePts = 0;
    int PictCount = 0;

    // Waveform view of sound-only files.
    std::atomic<bool> ShowWaveform{false};
    std::mutex WaveLock;  // guards Wave and WaveIndex
    std::vector<int16_t> Wave = std::vector<int16_t>(kWaveSamples);
    int WaveIndex = 0;
    int LastTraceStart = 0;
};
