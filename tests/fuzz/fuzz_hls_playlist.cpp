// HLS playlists of any bytes: reading never fails on its own promises (absolute addresses, 16-byte IVs,
// byte ranges inside the numbers they were given and inside 64 bits, durations a segment can have or
// unknown), and the variant picked is one of the list.
#include <QUrl>

#include <limits>

#include "download/hls_playlist.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    THlsPlaylist playlist;
    QString error;
    const QString base = QStringLiteral("http://127.0.0.1:8080/hls/show/index.m3u8");
    if (!ParseHlsPlaylist(text, base, &playlist, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    for (const THlsVariant& v : playlist.Variants) FUZZ_CHECK(!QUrl(v.Url).isRelative());
    const int pick = PickHlsVariant(playlist.Variants, int(size % 2000));
    FUZZ_CHECK(playlist.Variants.isEmpty() ? pick == -1 : pick >= 0 && pick < playlist.Variants.size());
    for (const THlsSegment& s : playlist.Segments) {
        FUZZ_CHECK(!QUrl(s.Url).isRelative());
        FUZZ_CHECK(!s.Encrypted || (s.Iv.size() == 16 && !QUrl(s.KeyUrl).isRelative()));
        FUZZ_CHECK(s.RangeOffset < 0 || (s.RangeLength > 0 && s.RangeOffset >= 0));
        FUZZ_CHECK(s.RangeOffset < 0 || s.RangeOffset <= std::numeric_limits<qint64>::max() - s.RangeLength);
        FUZZ_CHECK(s.Duration >= 0 && s.Duration <= kHlsLongestSegment);
    }
    FUZZ_CHECK(playlist.TargetDuration >= 0 && playlist.TargetDuration <= kHlsLongestSegment);
    int unknown = 0;
    const double total = HlsKnownDuration(playlist.Segments, &unknown);
    FUZZ_CHECK(total >= 0 && unknown >= 0 && unknown <= playlist.Segments.size());
    FUZZ_CHECK(HlsSegmentsDigest(playlist.Segments, int(playlist.Segments.size())).size() == 64);
    IsHlsPlaylist(base, text.left(64), text);
    return 0;
}
