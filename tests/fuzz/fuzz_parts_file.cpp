// The parts file on any text: reading it and checking its table never trusts a number.
#include "download/parts_table.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVector<TPartInfo> rows;
    TPartsIdentity identity;
    ParsePartsText(FuzzText(data, size), &rows, &identity);
    const qint64 length = identity.Length > 0 ? identity.Length : qint64(size) * 1000 + 1;
    if (CheckPartsTable(rows, length).isEmpty()) {
        // A table the check accepts covers the file exactly once.
        qint64 covered = 0;
        for (const TPartInfo& r : rows) covered += PartLastByte(r, length) - r.StartOffset + 1;
        FUZZ_CHECK(covered == length);
    }
    const QVector<TPartInfo> cut = CutParts(length, int(size % 64) + 1);
    FUZZ_CHECK(CheckPartsTable(cut, length).isEmpty());
    return 0;
}
