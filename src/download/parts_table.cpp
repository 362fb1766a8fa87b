/*
 * Keeps the parts table of a download: it cuts a file into byte ranges, checks that saved ranges
 * cover the file exactly once, and trims counted bytes to what the working file really holds. The
 * table is stored as INI text, with sections Job0, Job1 and so on. WritePartsFile writes it.
 * ReadPartsFile and ParsePartsText read it back through one shared reader, which also restores the
 * identity kept in Job0. PartsFileDamaged runs the same reader to explain why a file cannot say
 * which download it belongs to.
 */
#include "download/parts_table.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "base/ini_file.h"

bool TPartsIdentity::SameFileAs(const TPartsIdentity& other) const {
    // A length of -1 or an empty validator means unknown, so only two known values that differ
    // count as a contradiction.
    if (Length >= 0 && other.Length >= 0 && Length != other.Length) return false;
    if (!ETag.isEmpty() && !other.ETag.isEmpty() && ETag != other.ETag) return false;
    if (!LastModified.isEmpty() && !other.LastModified.isEmpty() && LastModified != other.LastModified)
        return false;
    return true;
}

QVector<TPartInfo> CutParts(qint64 length, int count) {
    QVector<TPartInfo> rows;
    if (length <= 0 || count < 1) return rows;
    while (count > 1 && qint64(count - 1) * (length / count + 1) >= length) --count;
    const qint64 segment = length / count;
    qint64 running = 0;
    for (int i = 0; i < count; ++i) {
        // Each part spans segment+1 bytes counted inclusively; the last part ends at length, which
        // PartLastByte reads as length-1.
        rows.append({i, 0, running, i == count - 1 ? length : running + segment});
        running += segment + 1;
    }
    return rows;
}

QString CheckPartsTable(const QVector<TPartInfo>& rows, qint64 length) {
    if (rows.isEmpty()) return QStringLiteral("the table has no row");
    if (length <= 0) return QStringLiteral("the file length is not known");
    for (const TPartInfo& r : rows) {
        if (r.StartOffset < 0 || r.StartOffset >= length || r.EndOffset < r.StartOffset ||
            r.EndOffset > length)
            return QStringLiteral("part %1 (%2-%3) lies outside a file of %4 bytes")
                .arg(r.Index)
                .arg(r.StartOffset)
                .arg(r.EndOffset)
                .arg(length);
        if (r.DataCount < 0) return QStringLiteral("part %1 counts %2 bytes").arg(r.Index).arg(r.DataCount);
    }
    QVector<TPartInfo> sorted = rows;
    std::sort(sorted.begin(), sorted.end(),
              [](const TPartInfo& a, const TPartInfo& b) { return a.StartOffset < b.StartOffset; });
    // Sorted by start, each row must begin right after the previous row's last byte, so any gap or
    // overlap fails here. For 0-200 and 201-1000 in a file of 1000, next goes to 201 and then to
    // 1000.
    qint64 next = 0;
    for (const TPartInfo& r : sorted) {
        if (r.StartOffset != next)
            return QStringLiteral("part %1 starts at %2 where %3 was expected")
                .arg(r.Index)
                .arg(r.StartOffset)
                .arg(next);
        next = PartLastByte(r, length) + 1;
    }
    if (next != length) return QStringLiteral("the parts end at %1, the file at %2").arg(next).arg(length);
    return {};
}

qint64 LimitPartsToFile(QVector<TPartInfo>& rows, int fd) {
    struct stat st {};
    // When fstat fails the size counts as 0, so every counted byte is dropped.
    const qint64 size = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    qint64 dropped = 0;
    for (TPartInfo& r : rows) {
        if (r.DataCount <= 0) continue;
        // Clamps the count to the file's end: a start of 500, a count of 300 and a size of 600
        // give 100.
        qint64 present = qMax<qint64>(0, qMin(r.DataCount, size - r.StartOffset));
        if (present > 0) {
            // A region never written is a hole: bytes counted there were never received.
            const off_t hole = ::lseek(fd, off_t(r.StartOffset), SEEK_HOLE);
            // SEEK_HOLE fails with ENXIO when the start lies at or past the end of the file, so
            // none of the part is there.
            if (hole < 0)
                present = errno == ENXIO ? 0 : present;  // other errors: no hole information
            else if (qint64(hole) < r.StartOffset + present)
                // A hole is found by whole blocks: the block before it may hold unwritten bytes as well.
                present = qMax<qint64>(0, qint64(hole) - r.StartOffset - qMax<qint64>(st.st_blksize, 4096));
        }
        dropped += r.DataCount - present;
        r.DataCount = present;
    }
    return dropped;
}

namespace {
const QString kRecSize = QStringLiteral("RecSize");
const QString kBegin = QStringLiteral("BeginSize");
const QString kEnd = QStringLiteral("EndSize");

bool ReadPartsIni(const IniFile& ini, QVector<TPartInfo>* rows, TPartsIdentity* identity,
                  QString* damage = nullptr) {
    rows->clear();
    *identity = {};
    // The section count only bounds the loop; reading stops at the first missing JobN, so rows
    // stay contiguous from Job0.
    const int count = int(ini.sections().size());
    QString bad;  // the first row that holds no usable numbers
    for (int i = 0; i < count; ++i) {
        const QString s = QStringLiteral("Job%1").arg(i);
        if (!ini.sectionExists(s)) break;
        // A value that is not a number reads as -1, which the table check refuses.
        rows->append(
            {i, ini.readInt64(s, kRecSize, -1), ini.readInt64(s, kBegin, -1), ini.readInt64(s, kEnd, -1)});
        const TPartInfo& r = rows->last();
        // Only the first unusable row is reported, even when later rows are unusable too.
        if (bad.isEmpty() && (r.DataCount < 0 || r.StartOffset < 0 || r.EndOffset < 0))
            bad = QStringLiteral("section %1 lacks a number for %2")
                      .arg(s, r.DataCount < 0     ? kRecSize
                              : r.StartOffset < 0 ? kBegin
                                                  : kEnd);
    }
    const QString first = QStringLiteral("Job0");
    identity->Url = ini.readString(first, QStringLiteral("Url"));
    identity->Page = ini.readString(first, QStringLiteral("Page"));
    identity->Length = ini.readInt64(first, QStringLiteral("Length"), -1);
    identity->ETag = ini.readString(first, QStringLiteral("ETag"));
    identity->LastModified = ini.readString(first, QStringLiteral("LastModified"));
    if (damage) {
        // Without an address only the rows can tell whose file it is; rows without numbers tell nothing.
        if (rows->isEmpty())
            *damage =
                count == 0 ? QStringLiteral("it holds no section") : QStringLiteral("it has no section Job0");
        else if (identity->Url.isEmpty() && !bad.isEmpty())
            *damage = bad;
        else
            damage->clear();
    }
    return !rows->isEmpty();
}
}  // namespace

bool ReadPartsFile(const QString& path, QVector<TPartInfo>* rows, TPartsIdentity* identity) {
    rows->clear();
    *identity = {};
    // A missing path gives false with both outputs already cleared.
    if (!QFileInfo(path).isFile()) return false;
    return ReadPartsIni(IniFile(path), rows, identity);
}

bool ParsePartsText(const QString& text, QVector<TPartInfo>* rows, TPartsIdentity* identity,
                    QString* damage) {
    IniFile ini;
    ini.setText(text);
    return ReadPartsIni(ini, rows, identity, damage);
}

bool PartsFileDamaged(const QString& path, QString* why) {
    why->clear();
    // A parts file that does not exist is not damaged.
    if (!QFileInfo(path).isFile()) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return true;
    }
    // A parts file is a few hundred bytes; one far larger is no parts file at all.
    const QByteArray bytes = f.read(1 << 20);
    // A NUL byte never occurs in INI text, so such a file is refused before it is parsed.
    if (bytes.contains('\0')) {
        *why = QStringLiteral("it holds binary bytes");
        return true;
    }
    QVector<TPartInfo> rows;
    TPartsIdentity identity;
    // The return value is ignored; only the damage text decides the result.
    ParsePartsText(QString::fromLocal8Bit(bytes), &rows, &identity, why);
    return !why->isEmpty();
}

bool WritePartsFile(const QString& path, const QVector<TPartInfo>& rows, const TPartsIdentity& identity) {
    return WritePartsFile(path, rows, identity, IniFile());
}

bool WritePartsFile(const QString& path, const QVector<TPartInfo>& rows, const TPartsIdentity& identity,
                    const IniFile& extra) {
    IniFile ini;
    // A file of unknown length has no table, but the identity still says whose working file it is.
    const QVector<TPartInfo> written = rows.isEmpty() ? QVector<TPartInfo>{TPartInfo{}} : rows;
    for (int i = 0; i < written.size(); ++i) {
        const QString s = QStringLiteral("Job%1").arg(i);
        ini.writeInteger(s, QStringLiteral("Index"), i);
        ini.writeInteger(s, kRecSize, written[i].DataCount);
        ini.writeInteger(s, kBegin, written[i].StartOffset);
        ini.writeInteger(s, kEnd, written[i].EndOffset);
        // Only Job0 carries the identity keys; the other sections hold just the four table
        // numbers.
        if (i != 0) continue;
        ini.writeString(s, QStringLiteral("Url"), identity.Url);
        if (!identity.Page.isEmpty()) ini.writeString(s, QStringLiteral("Page"), identity.Page);
        // Length is written even when it is -1, and it reads back as unknown.
        ini.writeInteger(s, QStringLiteral("Length"), identity.Length);
        if (!identity.ETag.isEmpty()) ini.writeString(s, QStringLiteral("ETag"), identity.ETag);
        if (!identity.LastModified.isEmpty())
            ini.writeString(s, QStringLiteral("LastModified"), identity.LastModified);
    }
    // Every key of extra is copied as a string after the table sections, so it lands in the same
    // save.
    for (const QString& s : extra.sections())
        for (const QString& k : extra.keys(s)) ini.writeString(s, k, extra.readString(s, k));
    return ini.saveAs(path);
}
