// The parts file on any text: reading it and checking its table never trusts a number, and a text is called
// damaged exactly when it cannot say whose working file it describes.
#include "download/parts_table.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVector<TPartInfo> rows;
    TPartsIdentity identity;
    QString damage;
    const bool read = ParsePartsText(FuzzText(data, size), &rows, &identity, &damage);
    // Damaged exactly when nothing can say whose file it is: no row, or rows without numbers and no address.
    bool numbers = true;
    for (const TPartInfo& r : rows)
        numbers = numbers && r.DataCount >= 0 && r.StartOffset >= 0 && r.EndOffset >= 0;
    FUZZ_CHECK(damage.isEmpty() == (read && (numbers || !identity.Url.isEmpty())));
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
