// The HLS state of a parts file on any text: the segments taken as stored lie inside the working file,
// one per number, and no two share a byte, whatever the records claim.
#include <algorithm>

#include "base/ini_file.h"
#include "download/hls_state.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniFile ini;
    ini.setText(FuzzText(data, size));
    THlsState state;
    if (!ReadHlsState(ini, &state)) {
        FUZZ_CHECK(state.Stored.isEmpty());
        return 0;
    }
    const int n = state.Segments >= 0 && state.Segments <= 100000 ? state.Segments : int(size % 1000);
    const qint64 fileSize = qint64(size) * 4096;
    const QVector<THlsPiece> pieces = UsableHlsPieces(state.Stored, n, fileSize);
    FUZZ_CHECK(pieces.size() == n);
    QVector<QPair<qint64, qint64>> taken;
    for (const THlsPiece& p : pieces) {
        FUZZ_CHECK(p.Length >= 0);
        if (p.Length == 0) continue;
        FUZZ_CHECK(p.Offset >= 0 && p.Offset <= fileSize - p.Length);
        taken.append({p.Offset, p.Offset + p.Length});
    }
    std::sort(taken.begin(), taken.end());
    for (int i = 1; i < taken.size(); ++i) FUZZ_CHECK(taken[i].first >= taken[i - 1].second);
    return 0;
}
