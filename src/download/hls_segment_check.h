#pragma once

#include <QByteArray>
#include <QString>

// Whether the bytes of a fetched (and decrypted) segment can be media, judged by their content alone
// whatever the segment's name says: MPEG-TS (a sync byte every 188 bytes), fragmented MP4 (a chain of
// boxes such as styp, moof, mdat that fills the data exactly), or packed audio (ID3 tags, then AAC ADTS
// or MPEG audio frames chained by their lengths). An error page sent with status 200 or the playlist
// itself in place of a segment would otherwise be joined as a silent hole in the video.
enum class THlsContent {
    Media,    // one of the formats above, whole
    Damaged,  // one of them, broken off or interrupted
    Text,     // a page, a playlist, any text
    Unknown,  // other bytes
};
// Unless it is Media, *why says what the bytes are instead ("not media: an HTML page (...)"), for the
// task's failure text.
THlsContent CheckHlsSegment(const QByteArray& data, QString* why);
