#pragma once

#include <QString>
#include <cstdint>

// The option records of one conversion task. -1 (numbers) and empty (texts) mean "not set".

struct TInputOptions {
    QString FileName;        // empty: the name given to AddInputFile
    QString FileFormat;      // container to force; empty lets the library detect it
    int32_t StartTime = -1;  // ms; applied when > 0
    int32_t ProgramID = -1;  // applied when >= 0
    QString ExtOptions;      // name=value per line
};

struct TOutputOptions {
    QString FileName;
    QString FileFormat;
    int32_t PacketSize = -1;
    int32_t MuxRate = -1;
    float MuxDelay = -1.0f;    // s
    float MuxPreload = -1.0f;  // s
    QString AudioCodec;
    bool DisableAudio = false;
    int32_t AudioVolume = -1;  // 256 = unchanged
    int32_t AudioChannels = -1;
    int32_t AudioSampleRate = -1;
    int32_t AudioBitrate = -1;  // bits/s
    int32_t AudioBitrateTolerance = -1;
    QString AudioLanguage;
    int32_t AudioSyncMethod = 0;
    QString AudioTag;
    QString VideoCodec;
    bool DisableVideo = false;
    QString FrameRate;
    QString FrameSize;
    QString FrameAspectRatio;
    int32_t CropTop = -1, CropBottom = -1, CropLeft = -1, CropRight = -1;
    int32_t PadTop = -1, PadBottom = -1, PadLeft = -1, PadRight = -1;
    uint32_t PadColor = 0;  // 0xRRGGBB
    int32_t GOPSize = -1;
    int32_t VideoBitrate = -1;
    int32_t VideoMaxRate = -1;
    int32_t VideoMinRate = -1;
    int32_t VideoBitrateTolerance = -1;
    int32_t VideoBufSize = -1;
    int32_t VideoSyncMethod = -1;
    QString VideoTag;
    QString VideoFilters;
    bool DisableSubtitle = false;
    QString SubtitleLanguage;
    bool CopyTimestamp = false;
    int32_t StartTime = -1;      // ms
    int32_t RecordingTime = -1;  // ms
    double Timestamp = -1.0;     // days since 1899-12-30, local time; 0 now; < 0 none
    int32_t Year = -1;
    int32_t Track = -1;
    QString Title;
    QString Author;
    QString RightsText;
    QString Comment;
    QString Album;
    QString Genre;
    int32_t TargetType = 0;         // 0 none, 1 vcd, 2 svcd, 3 dvd
    int32_t TargetNorm = 0;         // 0 auto, 1 PAL, 2 NTSC
    int32_t TargetDefaultNorm = 1;  // 1 PAL, other NTSC
    bool CustomHook = false;
    bool BeforeHook = false;
    QString HookTimeRanges;
    QString ExtOptions;
};
