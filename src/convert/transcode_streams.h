#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "convert/pending_settings.h"

class TAudioOutput;
class TVideoOutput;

// An opened input and its per-stream state during a run.
struct TInputFile {
    AVFormatContext* ctx = nullptr;
    QString fileName;
    int64_t tsOffset = 0;  // microseconds added to every timestamp
    bool eof = false;
    int firstStream = 0;  // index of its first stream in the engine's input stream list
    // Streams known when the file was opened. Containers without a header (FLV, MPEG-TS) may announce
    // more while they are read; the packets of those carry indexes past this count and are left out.
    int streamCount = 0;
    int64_t durationUs = AV_NOPTS_VALUE;  // as the container gives it
    int readError = 0;                    // what ended the reading when it was not the end of the file
};

struct TInputStream {
    int fileIndex = 0;
    AVStream* st = nullptr;
    bool discard = true;  // no output stream uses it
    bool decoding = false;
    AVCodecContext* dec = nullptr;
    int64_t nextDts = AV_NOPTS_VALUE;  // microseconds, for the discontinuity check
    int64_t nextPts = AV_NOPTS_VALUE;  // microseconds, for frames without a time stamp
    bool sawKeyFrame = false;          // stream copy starts at a key frame
    int64_t decodeErrors = 0;
};

struct TOutputStream {
    int fileIndex = 0;
    int index = 0;  // inside its file
    AVStream* st = nullptr;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    const AVCodec* codec = nullptr;  // null for stream copy
    AVCodecContext* enc = nullptr;
    AVDictionary* encoderOptions = nullptr;  // encoder-private options, handed to avcodec_open2
    bool copy = false;
    bool encoderOpened = false;
    int sourceIndex = -1;  // input stream
    int syncIndex = -1;
    int maxFrames = INT32_MAX;
    int64_t frameCount = 0;          // frames written
    int64_t lastDtsUs = 0;           // stream copy position
    int64_t lastMuxDts = INT64_MIN;  // decode time of the last packet handed to the muxer (stream units)
    int64_t syncOpts = 0;            // next output time in encoder units (frames or samples)
    int64_t bytes = 0;               // encoded payload
    int quality = -1;                // last quantizer * FF_QP2LAMBDA
    int dupFrames = 0, dropFrames = 0;
    std::vector<AVBSFContext*> bsfs;
    std::unique_ptr<TAudioOutput> audio;
    std::unique_ptr<TVideoOutput> video;
    // video settings taken at creation
    int innerWidth = 0, innerHeight = 0;  // picture size before padding
    int cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
    int padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
    int padColor[3] = {16, 128, 128};
    QString filters;
    int syncMethod = -1;
    int swsFlags = 4;
    // audio settings taken at creation
    int volume = 256;
    int audioSyncMethod = 0;
    double driftThreshold = 0.1;

    TOutputStream();
    ~TOutputStream();
};

struct TOutputFile {
    AVFormatContext* ctx = nullptr;
    QString fileName;
    // The muxer writes here; the file gets its own name only once the run has written it completely.
    // Empty for formats that open their files themselves.
    QString workingName;
    bool complete = false;  // the trailer is written and the run did not fail
    AVDictionary* muxerOptions = nullptr;
    bool headerWritten = false;
    int64_t startTime = 0;  // frames before this input time are left out (microseconds)
    int64_t recordingTime = INT64_MAX;
    int64_t limitFileSize = 0;
    bool shortest = false;
    int firstStream = 0;           // index of its first stream in the engine's output stream list
    QList<TStreamMap> streamMaps;  // explicit maps given before the file was created
};
