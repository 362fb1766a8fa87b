#pragma once

#include <cstdint>

// Facts of a probed container and of one of its streams. Texts are zero-terminated UTF-8; numbers are -1
// when the file does not give them.

struct TProbeFormatInfo {
    int64_t StartTime;  // microseconds
    int64_t Duration;   // microseconds
    int32_t BitRate;    // bits per second
    int64_t TimeStamp;  // creation time, seconds since 1970-01-01 UTC
    char Title[512];
    char Author[512];
    char Copyright[512];
    char Comment[512];
    char Album[512];
    int32_t Year;
    int32_t Track;
    char Genre[32];
};

struct TProbeStreamInfo {
    char Language[4];
    char CodecName[32];
    int64_t StartTime;  // in the stream's time base
    int64_t StartTimeUs;
    int64_t Duration;  // in the stream's time base
    int64_t DurationUs;
    int32_t BitRate;
};

struct TProbeAudioInfo : TProbeStreamInfo {
    int32_t Channels;
    int32_t SampleRate;
    int32_t SampleFormat;  // AVSampleFormat
};

struct TProbeVideoInfo : TProbeStreamInfo {
    int32_t Height;
    int32_t Width;
    float DisplayAspect;
    int32_t PixelFormat;  // AVPixelFormat
    int32_t FrameRateNum;
    int32_t FrameRateDen;
};
