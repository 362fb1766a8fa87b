#pragma once

#include <QByteArray>
#include <QtGlobal>

// Where an MP4 file keeps its index ("moov"), judged from the bytes at its head by walking the top-level
// boxes. A player cannot start before it has the index, so a download being played fetches an index kept
// after the media data ("mdat") early.
struct TMp4Index {
    enum class EKind {
        Unknown,   // the head holds too few bytes to tell yet
        None,      // not an MP4, or the index comes before the media data: nothing to fetch early
        Trailing,  // the index comes after the media data, from Offset to the end of the file
    };
    EKind Kind = EKind::Unknown;
    qint64 Offset = -1;  // Trailing: the first byte after the media data
};

// head: the first bytes of a file of the given length (-1 when unknown).
TMp4Index FindMp4Index(const QByteArray& head, qint64 length);
