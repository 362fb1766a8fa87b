/*
 * Checks at run time that the codec libraries linked into the process are the generation the
 * headers describe, and runs their one-time set-up. A fixed table maps each TLibraryIndex to a
 * base name, an expected major version, and a bind and a clear function; a TFFmpegLoader records,
 * per library, whether it is present and bound. LoadLibraries walks a set in index order and binds
 * each member through its table entry. On the first failure it unloads the whole set and keeps the
 * failure text. Unloading only clears the flags, so the next load binds again.
 */
#include "media/codec_loader.h"

#include <cassert>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// A library is usable when the copy the dynamic linker picked has the major version the headers had;
// a different generation would have another structure layout.
void checkVersion(const QString& fileName, unsigned runtimeVersion, int expectedMajor) {
    // Runtime versions pack major, minor and micro as major<<16 | minor<<8 | micro; for example
    // 0x3C0310 reads as 60.3.16 and is rejected if the headers expected major 61.
    const int major = int(runtimeVersion >> 16);
    if (major != expectedMajor)
        throw std::runtime_error(QStringLiteral("Load library %1 error: %2")
                                     .arg(fileName, QStringLiteral("version %1.%2.%3 found, major %4 needed")
                                                        .arg(major)
                                                        .arg((runtimeVersion >> 8) & 0xff)
                                                        .arg(runtimeVersion & 0xff)
                                                        .arg(expectedMajor))
                                     .toStdString());
}

void bindAVCodec(const QString& f) {
    checkVersion(f, avcodec_version(), LIBAVCODEC_VERSION_MAJOR);
}
// Any set that contains libAVDevice therefore fails to load; neither set returned below includes
// it.
void bindAVDevice(const QString& f) {
    // Capture devices are not part of this build.
    throw std::runtime_error(QStringLiteral("Load library %1 error: %2")
                                 .arg(f, QStringLiteral("not part of this build"))
                                 .toStdString());
}
void bindAVFilter(const QString& f) {
    checkVersion(f, avfilter_version(), LIBAVFILTER_VERSION_MAJOR);
}
void bindAVFormat(const QString& f) {
    checkVersion(f, avformat_version(), LIBAVFORMAT_VERSION_MAJOR);
    // The only one-time registration the current libraries still ask for.
    static std::once_flag once;
    // call_once limits network initialisation to once per process, even when the library is
    // unloaded and bound again.
    std::call_once(once, [] { avformat_network_init(); });
}
void bindAVUtil(const QString& f) {
    checkVersion(f, avutil_version(), LIBAVUTIL_VERSION_MAJOR);
}
void bindSwScale(const QString& f) {
    checkVersion(f, swscale_version(), LIBSWSCALE_VERSION_MAJOR);
    // Resampling comes with the scaler in this build: the conversion needs both.
    checkVersion(QStringLiteral("libswresample.so.%1").arg(LIBSWRESAMPLE_VERSION_MAJOR), swresample_version(),
                 LIBSWRESAMPLE_VERSION_MAJOR);
}
void bindMyUtil(const QString&) {}  // the C runtime
void clearNothing() {}

// The order must match TLibraryIndex, because entries are looked up by index.
const TLibraryItem kLibraries[TFFmpegLoader::LibraryCount] = {
    {"avcodec", LIBAVCODEC_VERSION_MAJOR, bindAVCodec, clearNothing},
    {"avdevice", 59, bindAVDevice, clearNothing},
    {"avfilter", LIBAVFILTER_VERSION_MAJOR, bindAVFilter, clearNothing},
    {"avformat", LIBAVFORMAT_VERSION_MAJOR, bindAVFormat, clearNothing},
    {"avutil", LIBAVUTIL_VERSION_MAJOR, bindAVUtil, clearNothing},
    {"swscale", LIBSWSCALE_VERSION_MAJOR, bindSwScale, clearNothing},
    {"myutil", -1, bindMyUtil, clearNothing},
};

}  // namespace

const TLibrarySet& PlayerLibrarySet() {
    static const TLibrarySet s{libAVCodec, libAVFormat, libAVUtil, libSwScale};
    return s;
}

const TLibrarySet& ConversionLibrarySet() {
    static const TLibrarySet s{libAVCodec, libAVFilter, libAVFormat, libAVUtil, libSwScale, libMyUtil};
    return s;
}

const TLibraryItem& TFFmpegLoader::Item(int index) {
    return kLibraries[index];
}

QString TFFmpegLoader::LibraryFileName(int index) const {
    // A name set through SetLibraryFileName wins; otherwise the name is built, for example
    // "libavdevice.so.59". The bind functions use it only in their error texts.
    if (!m_status[index].FileNameOverride.isEmpty()) return m_status[index].FileNameOverride;
    const TLibraryItem& it = kLibraries[index];
    if (index == libMyUtil) return QStringLiteral("libc.so.6");
    QString name = QStringLiteral("lib%1.so").arg(QLatin1String(it.BaseName));
    if (it.MajorVersion >= 0) name += QStringLiteral(".%1").arg(it.MajorVersion);
    return name;
}

bool TFFmpegLoader::loadLibrary(int index) {
    TLibraryStatus& st = m_status[index];
    // Set before binding; a failed bind resets it through unloadLibrary.
    st.Handle = true;  // linked into the process
    // A bound library is not checked again until it is unloaded; m_lastErrorText keeps the latest
    // failure and is not cleared after a success.
    if (!st.Bound) {
        try {
            kLibraries[index].BindEntries(LibraryFileName(index));
            st.Bound = true;
        } catch (const std::exception& e) {
            m_lastErrorText = QString::fromUtf8(e.what());
        }
    }
    if (!st.Bound) {
        unloadLibrary(index);
        return false;
    }
    return true;
}

void TFFmpegLoader::unloadLibrary(int index) {
    TLibraryStatus& st = m_status[index];
    if (st.Bound) {
        kLibraries[index].ClearEntries();
        st.Bound = false;
    }
    st.Handle = false;
}

bool TFFmpegLoader::LoadLibraries(const TLibrarySet& set) {
    assert(!set.empty());
    for (int i = 0; i < LibraryCount; ++i) {
        if (!set.count(i)) continue;
        if (!loadLibrary(i)) {
            // This unloads every member of the set, including ones loaded earlier or through
            // another set.
            UnloadLibraries(set);
            return false;
        }
    }
    return true;
}

bool TFFmpegLoader::LibrariesLoaded(const TLibrarySet& set) const {
    assert(!set.empty());
    for (int i : set)
        if (!IsLibraryLoaded(i)) return false;
    return true;
}

bool TFFmpegLoader::IsLibraryLoaded(int index) const {
    // Indices outside 0..LibraryCount-1 count as not loaded, so the array is never read out of
    // range.
    return index >= 0 && index < LibraryCount && m_status[index].Handle && m_status[index].Bound;
}

void TFFmpegLoader::UnloadLibraries(const TLibrarySet& set) {
    // Linked libraries cannot go away; forgetting the bound state is all a release means here, and a later
    // LoadLibraries binds again. Libraries stay usable for a conversion or playback that already runs.
    for (int i : set) unloadLibrary(i);
}

TFFmpegLoader& FFLoader() {
    static TFFmpegLoader loader;
    return loader;
}

std::recursive_mutex& CodecLock() {
    static std::recursive_mutex lock;
    return lock;
}
