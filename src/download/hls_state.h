#pragma once

#include <QString>
#include <QVector>

#include "download/hls_joiner.h"
#include "download/parts_table.h"

class IniFile;

// One stored segment as the parts file records it: its number and where its bytes lie in the working file.
struct THlsRecord {
    int Index = 0;
    qint64 Offset = 0;
    qint64 Length = 0;
};

// What the parts file's [HLS] section says of an HLS download: "Playlist" (the media playlists read),
// "Segments" (their count), "Digest" (HlsSegmentsDigest of the segment list), "Joined" (the working file
// is the finished MP4), "JoinedSize" (written just before the MP4 takes the working file's place: its
// size, by which a run that ended in between knows it), and one "S<number>=<offset>:<length>:<end>" line per
// stored segment. The lines are appended as segments are stored, a batch at a time, so that recording a
// segment costs the same however many the file already holds; the section is always the file's last.
struct THlsState {
    QString Playlist;
    int Segments = -1;
    QString Digest;  // empty in files of versions that kept none: their segments cannot be told apart
    bool Joined = false;
    qint64 JoinedSize = -1;      // -1: no MP4 about to take the working file's place
    QVector<THlsRecord> Stored;  // in the order they were written
};

// Reads the [HLS] section; false when there is none. Lines that do not parse are left out.
bool ReadHlsState(const IniFile& ini, THlsState* state);

// Where each of n segments lies per the records, in a working file of fileSize bytes: only records of a
// segment number below n, inside the file and overlapping no other record count (the first of a
// segment's records when there are more). Length 0 for the segments not there.
QVector<THlsPiece> UsableHlsPieces(const QVector<THlsRecord>& records, int n, qint64 fileSize);

// Writes the whole parts file anew (atomically): a table row for storeEnd bytes, the identity, and the
// state with all its records.
bool WriteHlsState(const QString& path, const TPartsIdentity& identity, qint64 storeEnd,
                   const THlsState& state);

// Appends records to a parts file WriteHlsState wrote, and syncs it. A run killed while appending leaves
// at most a cut last line, which the reader leaves out.
bool AppendHlsRecords(const QString& path, const QVector<THlsRecord>& records);
