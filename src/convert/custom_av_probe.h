#pragma once

#include <QString>
#include <cstdint>

#include "media/probe_records.h"

struct AVFormatContext;
struct AVStream;

// Opens a media file (or takes over an input opened elsewhere) and answers questions about its container
// and streams. Used by one thread at a time.
class TCustomAVProbe {
public:
    TCustomAVProbe();
    virtual ~TCustomAVProbe();
    TCustomAVProbe(const TCustomAVProbe&) = delete;
    TCustomAVProbe& operator=(const TCustomAVProbe&) = delete;

    // Opens `fileName`; an empty `formatName` lets the library detect the container.
    bool LoadFile(const QString& fileName, const QString& formatName = QString());
    // Takes over an input opened elsewhere; Close forgets it without closing it.
    virtual void AttachInput(AVFormatContext* input);
    virtual void Close();

    void GetFormatInfo(TProbeFormatInfo& info) const;
    void GetAudioInfo(int streamIndex, TProbeAudioInfo& info) const;
    void GetVideoInfo(int streamIndex, TProbeVideoInfo& info) const;
    QString GetInfoText() const;
    QString GetFileName() const;
    int64_t GetFileSize() const;

    AVFormatContext* Input() const { return m_input; }
    bool OwnsInput() const { return m_ownsInput; }
    QString LastError() const { return m_lastError; }
    QString ForcedFormat() const { return m_forcedFormat; }
    int StreamCount() const { return m_streamCount; }
    int ProgramCount() const { return m_programCount; }
    int AudioCount() const { return m_audioCount; }
    int VideoCount() const { return m_videoCount; }
    int SubtitleCount() const { return m_subtitleCount; }
    int FirstAudio() const { return m_firstAudio; }
    int FirstVideo() const { return m_firstVideo; }
    int FirstSubtitle() const { return m_firstSubtitle; }

    // Texts of the description, also used by the player and the Convert page.
    static QString SizeText(int64_t bytes);
    static QString TimeText(int64_t microseconds);

private:
    static void checkLibraries();
    void scanStreams();
    // Clears the record, checks the input, index and kind; returns the stream or null (message logged).
    AVStream* findStream(int index, int mediaType, TProbeStreamInfo& info) const;
    QString streamLine(int index) const;

    AVFormatContext* m_input = nullptr;
    bool m_ownsInput = false;
    QString m_lastError;
    QString m_forcedFormat;
    int m_streamCount = -1, m_programCount = -1;
    int m_audioCount = -1, m_videoCount = -1, m_subtitleCount = -1;
    int m_firstAudio = -1, m_firstVideo = -1, m_firstSubtitle = -1;
};
