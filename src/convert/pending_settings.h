#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <climits>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVInputFormat;
struct AVOutputFormat;

enum TStreamKind { skVideo = 0, skAudio, skData, skSubtitle, skKindCount };

// One explicit stream map: output stream <- input file.stream, synchronised on syncFile.syncStream.
struct TStreamMap {
    int file = 0, stream = 0, syncFile = 0, syncStream = 0;
};

// The option values that the next opened input or created output takes, with the command-line tool's
// start values.
struct TPendingSettings {
    // video
    int frameWidth = 0, frameHeight = 0;
    bool frameSizeFromInput = false;  // the size is the input's, not asked for
    AVRational frameRate{0, 0};
    double frameAspectRatio = 0;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    int cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
    int padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
    int padColor[3] = {16, 128, 128};  // Y, Cb, Cr
    int maxFrames[skKindCount] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
    int videoSyncMethod = -1;
    int intraDcPrecision = 8;
    int topFieldFirst = -1;
    bool intraOnly = false;
    float videoQScale = 0;
    QString videoFilters;
    QString videoTag;
    int videoDiscard = 0;

    // audio
    int audioSampleRate = 44100;
    int audioChannels = 2;
    AVSampleFormat audioSampleFormat = AV_SAMPLE_FMT_NONE;
    int audioVolume = 256;
    int audioSyncMethod = 0;
    double audioDriftThreshold = 0.1;
    float audioQScale = 0;
    QString audioTag;
    QString audioLanguage, subtitleLanguage;

    // codecs; "copy" means stream copy
    QString codecName[skKindCount];
    bool disable[skKindCount] = {false, false, false, false};

    // files and timing (microseconds)
    const AVInputFormat* inputFormat = nullptr;
    const AVOutputFormat* outputFormat = nullptr;
    int64_t recordingTime = INT64_MAX;
    int64_t startTime = 0;
    int64_t inputTsOffset = 0;
    int64_t limitFileSize = 0;
    int64_t recTimestamp = 0;  // seconds since 1970; 0 none
    int programId = -1;
    int loopOutput = -1;
    double dtsDeltaThreshold = 10;
    double muxDelay = 0.7, muxPreload = 0.5;
    bool copyTs = false, shortest = false, xerror = false, copyInitialNonKeyframes = false;
    bool rateEmulation = false;
    QList<QPair<QString, QString>> metadata;
    QList<TStreamMap> streamMaps;
    QStringList bitstreamFilters[skKindCount];

    int swsFlags = 4;  // bicubic
    int verbose = 1;
    int pass = 0;
};
