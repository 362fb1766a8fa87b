#pragma once

#include <QString>
#include <QVector>

#include <atomic>

// Where one segment lies in the segment store, and how long it plays (seconds).
struct THlsPiece {
    qint64 Offset = 0;
    qint64 Length = 0;    // 0: not stored
    double Duration = 0;  // 0: unknown
};

// Joins the MPEG-TS segments kept in one file (pieces in playing order) into one MP4 by stream copy, as
// the ffmpeg tool's remux of the playlist does: the segments are read through libavformat's HLS reader,
// the video stream with the largest picture and the audio stream with the most channels are kept,
// timestamps shifted so that the stream starts at zero, packets before a stream's first key frame left
// out. Runs on any thread; stop (may be null) ends it early. False with the reason in *error.
// Pieces from audioFrom on are the segments of a separate audio rendition (none when audioFrom is the
// number of pieces). The reader's playlists are written into the folder scratch, which must exist; what
// is left in it is the caller's to remove.
bool JoinHlsSegments(const QString& store, const QVector<THlsPiece>& pieces, int audioFrom,
                     const QString& scratch, const QString& output, QString* error,
                     const std::atomic<bool>* stop = nullptr);
