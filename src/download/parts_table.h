#pragma once

#include <QString>
#include <QVector>

class IniFile;

// One row of the parts table: a part of the file, and how much of it is in the working file.
struct TPartInfo {
    int Index = 0;
    qint64 DataCount = 0;    // bytes of the part present, counted from its first byte
    qint64 StartOffset = 0;  // first byte of the part
    qint64 EndOffset = 0;    // last byte of the part; for the part that ends the file, the file length
};

// What a working file belongs to: the address it is downloaded from and what the server said of the file.
// A table is only used again for the same address, length and (when the server gave them) validators.
struct TPartsIdentity {
    QString Url;
    QString Page;        // the watch page the address was found on; empty for a direct address
    qint64 Length = -1;  // -1: not known
    QString ETag;        // empty: the server sent none
    QString LastModified;

    // True when nothing known of the two contradicts: same length, and same validators where both have one.
    bool SameFileAs(const TPartsIdentity& other) const;
};

// The last byte a part covers in a file of the given length.
inline qint64 PartLastByte(const TPartInfo& row, qint64 length) {
    return row.EndOffset < length - 1 ? row.EndOffset : length - 1;
}
inline qint64 PartNextByte(const TPartInfo& row) {
    return row.StartOffset + row.DataCount;
}
inline bool PartComplete(const TPartInfo& row, qint64 length) {
    return PartNextByte(row) > PartLastByte(row, length);
}

// The first cut of a file into count parts (fewer for a tiny file, so that every part starts inside it):
// 1000 bytes in 5 give 0-200, 201-401, 402-602, 603-803 and 804-1000.
QVector<TPartInfo> CutParts(qint64 length, int count);

// Empty when the rows cover a file of this length exactly once, each within it; otherwise why not. Every
// value is checked before it is used in arithmetic, so absurd numbers cannot overflow.
QString CheckPartsTable(const QVector<TPartInfo>& rows, qint64 length);

// Limits each row's count to the bytes the open file really holds: its length, and no hole (a region
// never written) inside the counted bytes. Returns the number of counted bytes that were not there.
qint64 LimitPartsToFile(QVector<TPartInfo>& rows, int fd);

// The parts file: sections "Job0", "Job1"... with "Index", "RecSize", "BeginSize" and "EndSize"; the
// identity is kept as extra keys of "Job0" ("Url", "Page", "Length", "ETag", "LastModified"), which readers
// that only know the four keys ignore. Reading gives false when the file does not exist or holds no row.
bool ReadPartsFile(const QString& path, QVector<TPartInfo>* rows, TPartsIdentity* identity);
// The same from the file's text. damage (when given) says why the text is no parts file that can tell whose
// working file it describes (no "Job0", or a row whose values are missing or no numbers while no address
// names the download), empty when it is one.
bool ParsePartsText(const QString& text, QVector<TPartInfo>* rows, TPartsIdentity* identity,
                    QString* damage = nullptr);
// Whether the parts file at path exists and is damaged as ParsePartsText says; why tells how.
bool PartsFileDamaged(const QString& path, QString* why);
// Writes the whole file anew (atomically): rows of an earlier, longer table do not stay behind.
bool WritePartsFile(const QString& path, const QVector<TPartInfo>& rows, const TPartsIdentity& identity);
// The same with further sections after the table (every section of extra): what a download of another
// kind keeps beside it, written in the same atomic step.
bool WritePartsFile(const QString& path, const QVector<TPartInfo>& rows, const TPartsIdentity& identity,
                    const IniFile& extra);
