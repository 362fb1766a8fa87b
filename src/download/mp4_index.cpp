#include "download/mp4_index.h"

#include <limits>

namespace {
quint64 bigEndian(const QByteArray& b, qint64 at, int n) {
    quint64 v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | quint8(b[at + i]);
    return v;
}

bool printableType(const QByteArray& b, qint64 at) {
    for (int i = 0; i < 4; ++i) {
        const char ch = b[at + 4 + i];
        if (ch < 0x20 || ch > 0x7e) return false;
    }
    return true;
}
}  // namespace

TMp4Index FindMp4Index(const QByteArray& head, qint64 length) {
    TMp4Index out;
    const qint64 have = head.size();
    // A file that does not open with a file-type box is not one we judge.
    if (have >= 8 && head.mid(4, 4) != "ftyp") {
        out.Kind = TMp4Index::EKind::None;
        return out;
    }
    qint64 at = 0;
    while (true) {
        if (length >= 0 && at >= length) {
            out.Kind = TMp4Index::EKind::None;  // walked the whole file without media data
            return out;
        }
        if (at + 8 > have) return out;
        quint64 size = bigEndian(head, at, 4);
        qint64 headerSize = 8;
        if (size == 1) {
            if (at + 16 > have) return out;
            size = bigEndian(head, at + 8, 8);
            headerSize = 16;
        }
        const QByteArray type = head.mid(at + 4, 4);
        if (!printableType(head, at) || (size != 0 && size < quint64(headerSize))) {
            out.Kind = TMp4Index::EKind::None;  // not a box: nothing we can rely on
            return out;
        }
        if (type == "moov" || size == 0) {
            // The index first, or a last box running to the end (no index after it).
            out.Kind = TMp4Index::EKind::None;
            return out;
        }
        if (size > quint64(std::numeric_limits<qint64>::max() - at)) {
            out.Kind = TMp4Index::EKind::None;
            return out;
        }
        const qint64 end = at + qint64(size);
        if (type == "mdat") {
            if (length >= 0 && end >= length) {
                out.Kind = TMp4Index::EKind::None;
            } else {
                out.Kind = TMp4Index::EKind::Trailing;
                out.Offset = end;
            }
            return out;
        }
        at = end;
    }
}
