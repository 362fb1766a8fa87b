/*
 * Keeps an HLS download's progress in the [HLS] section of its parts file. WriteHlsState rewrites
 * the whole file with the state, and AppendHlsRecords later adds segment lines at its end.
 * ReadHlsState reads everything back, dropping any record line that does not parse or whose end
 * field disagrees with offset plus length. UsableHlsPieces then turns the surviving records into
 * one place per segment, keeping only records that lie inside the working file and share no bytes.
 */
#include "download/hls_state.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "base/ini_file.h"

namespace {

const QString kSection = QStringLiteral("HLS");

// "S<number>=<offset>:<length>:<end>": the end repeats offset + length, so that a line cut anywhere (a
// crash of the machine while appending) cannot pass for a shorter record.
QString RecordValue(const THlsRecord& r) {
    // Example: offset 1000, length 500 gives "1000:500:1500". A line cut to "1000:50" has two
    // fields and is dropped; one cut to "1000:500:15" fails the end check in ReadHlsState.
    return QStringLiteral("%1:%2:%3").arg(r.Offset).arg(r.Length).arg(r.Offset + r.Length);
}

}  // namespace

bool ReadHlsState(const IniFile& ini, THlsState* state) {
    *state = {};
    // The state was cleared first, so on false it holds the defaults: Segments -1, JoinedSize -1,
    // no records.
    if (!ini.sectionExists(kSection)) return false;
    state->Playlist = ini.readString(kSection, QStringLiteral("Playlist"));
    state->Segments = ini.readInteger(kSection, QStringLiteral("Segments"), -1);
    state->Digest = ini.readString(kSection, QStringLiteral("Digest"));
    state->Joined = ini.readBool(kSection, QStringLiteral("Joined"), false);
    state->JoinedSize = ini.readInt64(kSection, QStringLiteral("JoinedSize"), -1);
    for (const QString& key : ini.keys(kSection)) {
        // Both "S7" and "s7" are taken as records. "Segments" also starts with S, but "egments"
        // does not parse as a number, so the ok check below skips it.
        if (key.size() < 2 || (key[0] != QLatin1Char('S') && key[0] != QLatin1Char('s'))) continue;
        bool ok = false;
        THlsRecord r;
        r.Index = key.mid(1).toInt(&ok);
        if (!ok || r.Index < 0) continue;
        const QStringList v = ini.readString(kSection, key).split(QLatin1Char(':'));
        if (v.size() != 3) continue;
        bool ok1 = false, ok2 = false, ok3 = false;
        r.Offset = v[0].toLongLong(&ok1);
        r.Length = v[1].toLongLong(&ok2);
        const qint64 end = v[2].toLongLong(&ok3);
        // The end must equal offset plus length, so a record whose last field was cut short or
        // changed is left out.
        if (ok1 && ok2 && ok3 && r.Offset >= 0 && r.Length >= 0 && r.Offset <= end &&
            end - r.Offset == r.Length)
            state->Stored.append(r);
    }
    return true;
}

// With n of zero or less, the result is empty and every record is skipped. Among several records
// of one segment, the first in the list wins.
QVector<THlsPiece> UsableHlsPieces(const QVector<THlsRecord>& records, int n, qint64 fileSize) {
    QVector<THlsPiece> pieces(qMax(0, n));
    QVector<THlsRecord> valid;
    QVector<bool> seen(qMax(0, n), false);
    for (const THlsRecord& r : records) {
        // Only what the file really holds counts; every value is checked before any arithmetic on it.
        if (r.Index < 0 || r.Index >= n || seen[r.Index] || r.Offset < 0 || r.Length <= 0 ||
            r.Length > fileSize || r.Offset > fileSize - r.Length)
            continue;
        seen[r.Index] = true;
        valid.append(r);
    }
    // The records are kept greedily in offset order. Example: A at 0 with length 100 and B at 50
    // with length 100; B starts before end 100, so it is dropped and its piece keeps length 0.
    std::sort(valid.begin(), valid.end(),
              [](const THlsRecord& a, const THlsRecord& b) { return a.Offset < b.Offset; });
    qint64 end = 0;
    for (const THlsRecord& r : valid) {
        if (r.Offset < end) continue;  // two segments cannot share bytes: the later claim is wrong
        pieces[r.Index].Offset = r.Offset;
        pieces[r.Index].Length = r.Length;
        end = r.Offset + r.Length;
    }
    return pieces;
}

bool WriteHlsState(const QString& path, const TPartsIdentity& identity, qint64 storeEnd,
                   const THlsState& state) {
    IniFile extra;
    extra.writeString(kSection, QStringLiteral("Playlist"), state.Playlist);
    extra.writeInteger(kSection, QStringLiteral("Segments"), state.Segments);
    extra.writeString(kSection, QStringLiteral("Digest"), state.Digest);
    extra.writeBool(kSection, QStringLiteral("Joined"), state.Joined);
    // When JoinedSize is -1 the key is left out, and the reader's default of -1 gives the same
    // value back.
    if (state.JoinedSize >= 0) extra.writeInteger(kSection, QStringLiteral("JoinedSize"), state.JoinedSize);
    for (const THlsRecord& r : state.Stored)
        extra.writeString(kSection, QStringLiteral("S%1").arg(r.Index), RecordValue(r));
    // The table is a single row whose DataCount and EndOffset both equal storeEnd.
    TPartInfo row;
    row.DataCount = storeEnd;
    row.EndOffset = storeEnd;
    return WritePartsFile(path, {row}, identity, extra);
}

bool AppendHlsRecords(const QString& path, const QVector<THlsRecord>& records) {
    if (records.isEmpty()) return true;
    QByteArray text;
    for (const THlsRecord& r : records)
        text += QStringLiteral("S%1=%2\n").arg(r.Index).arg(RecordValue(r)).toLatin1();
    // The file must already exist, since O_CREAT is not given. O_APPEND puts each write at the
    // current end, after the section WriteHlsState left last.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    qsizetype done = 0;
    bool ok = true;
    // Partial writes continue from where they stopped, and EINTR is retried. A write that returns
    // 0 counts as failure, so the loop cannot spin forever.
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    // The sync happens only after every byte was written. close runs in every case, and any failed
    // step makes the result false.
    ok = ok && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}
