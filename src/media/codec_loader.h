#pragma once

#include <QString>
#include <mutex>
#include <set>

// The codec libraries are linked normally here. The loader keeps the contract the rest of the program
// relies on: a set of libraries is "loaded" once its one-time set-up has run and the library found at
// run time is the generation this program was built against; otherwise LastErrorText says why.

using TLibrarySet = std::set<int>;

enum TLibraryIndex {
    libAVCodec = 0,
    libAVDevice,
    libAVFilter,
    libAVFormat,
    libAVUtil,
    libSwScale,
    libMyUtil
};

struct TLibraryItem {
    const char* BaseName;
    int MajorVersion;  // -1: no version suffix
    // Checks the library found at run time and makes its one-time registration; throws std::runtime_error
    // with the failure text.
    void (*BindEntries)(const QString& fileName);
    void (*ClearEntries)();
};

struct TLibraryStatus {
    QString FileNameOverride;
    bool Handle = false;  // the library is present in this process
    bool Bound = false;
};

const TLibrarySet& PlayerLibrarySet();      // avcodec, avformat, avutil, swscale
const TLibrarySet& ConversionLibrarySet();  // avcodec, avfilter, avformat, avutil, swscale, myutil

class TFFmpegLoader {
public:
    static constexpr int LibraryCount = 7;

    bool LoadLibraries(const TLibrarySet& set);
    bool LibrariesLoaded(const TLibrarySet& set) const;
    bool IsLibraryLoaded(int index) const;
    void UnloadLibraries(const TLibrarySet& set);
    QString LastErrorText() const { return m_lastErrorText; }
    QString LibraryFileName(int index) const;
    void SetLibraryFileName(int index, const QString& name) { m_status[index].FileNameOverride = name; }

    static const TLibraryItem& Item(int index);

private:
    bool loadLibrary(int index);
    void unloadLibrary(int index);

    TLibraryStatus m_status[LibraryCount];
    QString m_lastErrorText;
};

// The one loader of the process, used from the main thread.
TFFmpegLoader& FFLoader();

// Process-wide lock held while stream information is read and while codecs are opened or closed, so that
// conversions running side by side and the player do not race inside the libraries' set-up code.
std::recursive_mutex& CodecLock();
