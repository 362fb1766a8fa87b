#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

// One variant of a master playlist: a media playlist of the same programme at one quality.
struct THlsVariant {
    QString Url;  // absolute
    qint64 Bandwidth = 0;
    int Width = 0;  // 0: the playlist does not say
    int Height = 0;
    QString AudioGroup;  // AUDIO: the group of renditions its sound may come from
};

// One media segment, with what is needed to fetch and decrypt it.
struct THlsSegment {
    QString Url;  // absolute
    // Seconds; 0 when the playlist gives none a segment can have (negative, not a number, infinite, or
    // longer than kHlsLongestSegment): such a value says nothing of the media, so it is not used.
    double Duration = 0;
    quint64 Sequence = 0;     // media sequence number (the format allows all 64 bits)
    bool Encrypted = false;   // AES-128
    QString KeyUrl;           // absolute; set when Encrypted
    QByteArray Iv;            // 16 bytes; the sequence number (big-endian) when the key line gives none
    qint64 RangeOffset = -1;  // EXT-X-BYTERANGE: first byte; -1: the whole resource
    qint64 RangeLength = 0;
};

struct THlsPlaylist {
    bool Master = false;
    QVector<THlsVariant> Variants;  // master playlist
    // Master playlist: audio groups with renditions of their own, and the address of the one to take (the
    // DEFAULT=YES one, else the first). A variant of such a group has its sound there.
    QMap<QString, QString> AudioRenditions;
    QVector<THlsSegment> Segments;  // media playlist
    quint64 MediaSequence = 0;
    int TargetDuration = 0;  // EXT-X-TARGETDURATION, seconds; 0: none, or none a segment can have
    bool EndList = false;
};

// The longest a segment can plausibly play, seconds: longer durations are taken for unknown.
constexpr double kHlsLongestSegment = 24 * 3600;

// Reads a playlist fetched from baseUrl; URIs are resolved against it. False with the reason in *error
// when the text is not a playlist or uses something that cannot be downloaded faithfully (an encryption
// method other than AES-128, a byte range with nothing to continue from). A media playlist without
// EXT-X-ENDLIST still parses: the caller decides what a live playlist means to it.
bool ParseHlsPlaylist(const QByteArray& text, const QString& baseUrl, THlsPlaylist* playlist, QString* error);

// The variant to download: the highest bandwidth among those at most maxHeight lines high (0: no limit);
// when every variant is higher, the lowest one. -1 for an empty list.
int PickHlsVariant(const QVector<THlsVariant>& variants, int maxHeight);

// True when an address names an HLS playlist: ".m3u8" at the end of its path, a playlist content type,
// or a body that starts with "#EXTM3U".
bool IsHlsPlaylist(const QString& url, const QByteArray& contentType, const QByteArray& head);

// What identifies the media of a segment list: addresses, byte ranges, keys and IVs, durations, and
// where a separate sound rendition's segments begin (audioFrom; the count for none). A download kept
// from an earlier run continues only when this is the same: otherwise old and new segments would mix.
// Hex text.
QString HlsSegmentsDigest(const QVector<THlsSegment>& segments, int audioFrom);

// The playing time of the segments whose duration is known, seconds, and how many have none.
double HlsKnownDuration(const QVector<THlsSegment>& segments, int* unknown);
