/*
 * Parses HLS playlist text into variants, audio renditions and segments, and offers helpers around
 * the result: picking a variant, recognising a playlist, digesting a segment list so a resumed
 * download can be matched, and summing known durations. ParseHlsPlaylist walks the lines once. Tag
 * lines set pending state (duration, byte range, key, sequence number, variant attributes), and
 * the next address line consumes it, becoming a variant when an EXT-X-STREAM-INF is pending and a
 * segment otherwise. Every address is resolved against the playlist's own URL. The helpers in the
 * anonymous namespace serve only the parser.
 */
#include "download/hls_playlist.h"

#include <QCryptographicHash>
#include <QHash>
#include <QList>
#include <QUrl>

#include <cctype>
#include <cmath>
#include <limits>

namespace {

// The attributes of a tag such as EXT-X-KEY: NAME=VALUE pairs separated by commas; a quoted value may
// hold commas. Names are upper case by the format's rule; quotes are removed.
QHash<QString, QString> Attributes(const QString& list) {
    QHash<QString, QString> out;
    int i = 0;
    const int n = int(list.size());
    // Each round reads one NAME=VALUE pair from i and leaves i just past its comma; text with no
    // further '=' is dropped. Example: METHOD=AES-128,URI="k,1",IV=0x1 gives METHOD, URI as k,1
    // (the quoted comma kept) and IV.
    while (i < n) {
        const int eq = int(list.indexOf(QLatin1Char('='), i));
        if (eq < 0) break;
        const QString name = list.mid(i, eq - i).trimmed();
        int j = eq + 1;
        QString value;
        // A quoted value ends at the next quote, or at the end of the text when none closes it;
        // anything between the closing quote and the next comma is skipped.
        if (j < n && list[j] == QLatin1Char('"')) {
            const int close = int(list.indexOf(QLatin1Char('"'), j + 1));
            const int end = close < 0 ? n : close;
            value = list.mid(j + 1, end - j - 1);
            j = close < 0 ? n : close + 1;
            const int comma = int(list.indexOf(QLatin1Char(','), j));
            j = comma < 0 ? n : comma + 1;
        } else {
            const int comma = int(list.indexOf(QLatin1Char(','), j));
            const int end = comma < 0 ? n : comma;
            value = list.mid(j, end - j).trimmed();
            j = comma < 0 ? n : comma + 1;
        }
        // A name given twice keeps its last value.
        out.insert(name, value);
        i = j;
    }
    return out;
}

// Relative URIs are taken against the playlist's address, and the fully encoded text lets equal
// addresses compare and hash as equal strings.
QString Resolve(const QString& base, const QString& uri) {
    return QUrl(base).resolved(QUrl(uri.trimmed())).toString(QUrl::FullyEncoded);
}

// The IV used when a key gives none: the 64-bit sequence number, big-endian, in the last 8 bytes,
// with the first 8 zero. Example: sequence 258 puts 0x01 in byte 14 and 0x02 in byte 15.
QByteArray SequenceIv(quint64 sequence) {
    QByteArray iv(16, '\0');
    for (int b = 0; b < 8; ++b) iv[15 - b] = char((sequence >> (8 * b)) & 0xff);
    return iv;
}

// A duration as a segment can have it, else 0 (unknown): playlists in the wild carry "inf", "nan",
// negative numbers and 1e300, which the media does not bear out.
double SaneDuration(double seconds) {
    return std::isfinite(seconds) && seconds > 0 && seconds <= kHlsLongestSegment ? seconds : 0;
}

// Takes 0x or 0X and 1 to 32 hex digits; fewer digits are left-padded with zeros, so 0x1 gives
// fifteen zero bytes and a final 0x01. *iv is written only after every digit checks.
bool ParseIv(const QString& text, QByteArray* iv) {
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) return false;
    QString hex = text.mid(2);
    if (hex.isEmpty() || hex.size() > 32) return false;
    hex = QString(32 - hex.size(), QLatin1Char('0')) + hex;
    for (const QChar c : hex)
        if (!isxdigit(c.toLatin1())) return false;
    *iv = QByteArray::fromHex(hex.toLatin1());
    return iv->size() == 16;
}

}  // namespace

// *playlist is reset first, so after a failure it holds what was parsed up to the failing line,
// not the caller's earlier content.
bool ParseHlsPlaylist(const QByteArray& text, const QString& baseUrl, THlsPlaylist* playlist,
                      QString* error) {
    *playlist = {};
    // Splitting on '\n' alone leaves the '\r' of CRLF text; trimming each line removes it.
    const QList<QByteArray> lines = text.split('\n');
    auto fail = [&](int lineNo, const QString& why) {
        *error = QStringLiteral("playlist line %1: %2").arg(lineNo).arg(why);
        return false;
    };
    // Blank lines before #EXTM3U are skipped; line numbers in errors count from 1.
    int first = 0;
    while (first < lines.size() && lines[first].trimmed().isEmpty()) ++first;
    if (first >= lines.size() || !lines[first].trimmed().startsWith("#EXTM3U")) {
        *error = QStringLiteral("not an HLS playlist (no #EXTM3U)");
        return false;
    }
    // State carried from tags to the URI line that follows them.
    bool pendingVariant = false;
    THlsVariant variant;
    double duration = 0;
    bool haveInf = false;
    // -1 in rangeLength: no EXT-X-BYTERANGE is pending. -1 in rangeOffset with a length: the range
    // continues the previous one.
    qint64 rangeLength = -1, rangeOffset = -1;
    bool sequenceWrapped = false;  // the sequence number went past 2^64 - 1
    bool encrypted = false;
    QString keyUrl;
    QByteArray keyIv;  // empty: the sequence number
    // The address and end byte of the last segment with a range, which a range without an offset
    // continues.
    QString lastRangeUrl;
    qint64 lastRangeEnd = -1;
    quint64 sequence = 0;
    // Until a group's DEFAULT rendition is stored, the group's first rendition with a URI is
    // stored and a DEFAULT one replaces it; after that, the group's later entries are ignored.
    QStringList defaultAudio;  // audio groups whose DEFAULT rendition was seen

    for (int i = first + 1; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        const int lineNo = i + 1;
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1Char('#'))) {
            const int colon = int(line.indexOf(QLatin1Char(':')));
            const QString tag = colon < 0 ? line : line.left(colon);
            const QString value = colon < 0 ? QString() : line.mid(colon + 1);
            // The attributes wait in variant until the next address line; a second STREAM-INF
            // before that replaces them.
            if (tag == QLatin1String("#EXT-X-STREAM-INF")) {
                const auto a = Attributes(value);
                variant = {};
                variant.Bandwidth = a.value(QStringLiteral("BANDWIDTH")).toLongLong();
                // RESOLUTION=1280x720 gives width 1280 and height 720; anything that does not
                // split into two parts leaves both 0.
                const QStringList res = a.value(QStringLiteral("RESOLUTION")).split(QLatin1Char('x'));
                if (res.size() == 2) {
                    variant.Width = res[0].toInt();
                    variant.Height = res[1].toInt();
                }
                variant.AudioGroup = a.value(QStringLiteral("AUDIO"));
                pendingVariant = true;
                playlist->Master = true;
            } else if (tag == QLatin1String("#EXT-X-MEDIA")) {
                const auto a = Attributes(value);
                const QString group = a.value(QStringLiteral("GROUP-ID"));
                const bool isDefault = a.value(QStringLiteral("DEFAULT")) == QLatin1String("YES");
                if (a.value(QStringLiteral("TYPE")) == QLatin1String("AUDIO") &&
                    !a.value(QStringLiteral("URI")).isEmpty() &&
                    (!playlist->AudioRenditions.contains(group) || isDefault) &&
                    !defaultAudio.contains(group)) {
                    playlist->AudioRenditions.insert(group, Resolve(baseUrl, a.value(QStringLiteral("URI"))));
                    if (isDefault) defaultAudio.append(group);
                }
                playlist->Master = true;
            } else if (tag == QLatin1String("#EXT-X-MEDIA-SEQUENCE")) {
                bool ok = false;
                // The number may use all 64 unsigned bits, and setting it clears any earlier wrap.
                sequence = value.trimmed().toULongLong(&ok);
                if (!ok) return fail(lineNo, QStringLiteral("bad media sequence number"));
                playlist->MediaSequence = sequence;
                sequenceWrapped = false;
            } else if (tag == QLatin1String("#EXT-X-TARGETDURATION")) {
                bool ok = false;
                const double target = value.trimmed().toDouble(&ok);
                // A target such as 6.2 rounds up to 7; one that SaneDuration refuses becomes 0.
                playlist->TargetDuration = ok && SaneDuration(target) > 0 ? int(std::ceil(target)) : 0;
            } else if (tag == QLatin1String("#EXTINF")) {
                // A duration that is absurd or no number at all counts as unknown: the segment is
                // there all the same, and its media tells how long it plays.
                bool ok = false;
                // Only the text before the first comma is the duration; the title after it is
                // ignored.
                const double seconds = value.section(QLatin1Char(','), 0, 0).trimmed().toDouble(&ok);
                duration = ok ? SaneDuration(seconds) : 0;
                haveInf = true;
            } else if (tag == QLatin1String("#EXT-X-BYTERANGE")) {
                // LENGTH[@OFFSET]. Without an offset, rangeOffset stays -1 until the address line
                // resolves it.
                const QStringList parts = value.split(QLatin1Char('@'));
                bool ok = false;
                rangeLength = parts[0].trimmed().toLongLong(&ok);
                if (!ok || rangeLength <= 0) return fail(lineNo, QStringLiteral("bad byte range"));
                rangeOffset = -1;
                if (parts.size() > 1) {
                    rangeOffset = parts[1].trimmed().toLongLong(&ok);
                    if (!ok || rangeOffset < 0) return fail(lineNo, QStringLiteral("bad byte range"));
                }
            } else if (tag == QLatin1String("#EXT-X-KEY")) {
                const auto a = Attributes(value);
                const QString method = a.value(QStringLiteral("METHOD"));
                // METHOD=NONE ends encryption for the segments that follow.
                if (method == QLatin1String("NONE")) {
                    encrypted = false;
                    keyUrl.clear();
                    keyIv.clear();
                    continue;
                }
                if (method != QLatin1String("AES-128"))
                    return fail(lineNo, QStringLiteral("encryption method %1 is not supported").arg(method));
                const QString format = a.value(QStringLiteral("KEYFORMAT"), QStringLiteral("identity"));
                if (format != QLatin1String("identity"))
                    return fail(lineNo, QStringLiteral("key format %1 is not supported").arg(format));
                if (a.value(QStringLiteral("URI")).isEmpty())
                    return fail(lineNo, QStringLiteral("key without URI"));
                keyUrl = Resolve(baseUrl, a.value(QStringLiteral("URI")));
                // Cleared before parsing, so a key without IV falls back to the sequence number
                // and not to an earlier key's IV.
                keyIv.clear();
                if (a.contains(QStringLiteral("IV")) && !ParseIv(a.value(QStringLiteral("IV")), &keyIv))
                    return fail(lineNo, QStringLiteral("bad IV %1").arg(a.value(QStringLiteral("IV"))));
                encrypted = true;
            } else if (tag == QLatin1String("#EXT-X-MAP")) {
                return fail(lineNo, QStringLiteral("fragmented MP4 segments (EXT-X-MAP) are not supported"));
            } else if (tag == QLatin1String("#EXT-X-ENDLIST")) {
                playlist->EndList = true;
            }
            continue;  // other tags (and comments) change nothing we download
        }
        // Every line that is not a tag is an address.
        const QString url = Resolve(baseUrl, line);
        if (pendingVariant) {
            variant.Url = url;
            playlist->Variants.append(variant);
            pendingVariant = false;
            continue;
        }
        // Once any master tag is seen, an address without a pending STREAM-INF is refused rather
        // than taken as a segment.
        if (playlist->Master) return fail(lineNo, QStringLiteral("address without EXT-X-STREAM-INF"));
        if (!haveInf) return fail(lineNo, QStringLiteral("segment without EXTINF"));
        // The flag is set after the segment numbered 2^64 - 1, so only a segment after it fails.
        if (sequenceWrapped) return fail(lineNo, QStringLiteral("media sequence number past 64 bits"));
        THlsSegment seg;
        seg.Url = url;
        seg.Duration = duration;
        seg.Sequence = sequence;
        seg.Encrypted = encrypted;
        seg.KeyUrl = keyUrl;
        // The IV is fixed per segment here: the key line's IV, else this segment's sequence
        // number.
        seg.Iv = encrypted ? (keyIv.isEmpty() ? SequenceIv(sequence) : keyIv) : QByteArray();
        if (rangeLength > 0) {
            // A range without its offset continues the previous range of the same resource.
            if (rangeOffset < 0) {
                // Continuing needs the previous ranged segment to have the same resolved address,
                // and its end becomes this offset. Example: 1000@0 then 500 on the same URL gives
                // offset 1000 and end 1500.
                if (lastRangeUrl != url)
                    return fail(lineNo, QStringLiteral("byte range without offset or previous range"));
                rangeOffset = lastRangeEnd;
            }
            // Checked before the sum so lastRangeEnd cannot pass the qint64 maximum.
            if (rangeOffset > std::numeric_limits<qint64>::max() - rangeLength)
                return fail(lineNo, QStringLiteral("byte range past 64 bits"));
            seg.RangeOffset = rangeOffset;
            seg.RangeLength = rangeLength;
            lastRangeUrl = url;
            lastRangeEnd = rangeOffset + rangeLength;
        }
        playlist->Segments.append(seg);
        // The tags that belong to one segment are consumed; key, IV and sequence number carry on
        // to the next.
        haveInf = false;
        rangeLength = rangeOffset = -1;
        sequenceWrapped = sequence == std::numeric_limits<quint64>::max();
        ++sequence;
    }
    // A STREAM-INF with no address after it fails, reported at the last line.
    if (pendingVariant) return fail(int(lines.size()), QStringLiteral("EXT-X-STREAM-INF without address"));
    return true;
}

// lowest tracks the smallest height (the lower bandwidth on a tie, the first on a full tie) and is
// used only when no variant fits. A height of 0 always fits. Example: 1080 at 8M, 720 at 5M and
// 720 at 3M, with maxHeight 720, picks the 5M one; with 480 it picks the 3M one. Equal bandwidths
// keep the earlier variant.
int PickHlsVariant(const QVector<THlsVariant>& variants, int maxHeight) {
    int best = -1, lowest = -1;
    for (int i = 0; i < variants.size(); ++i) {
        const THlsVariant& v = variants[i];
        if (lowest < 0 || v.Height < variants[lowest].Height ||
            (v.Height == variants[lowest].Height && v.Bandwidth < variants[lowest].Bandwidth))
            lowest = i;
        if (maxHeight > 0 && v.Height > maxHeight) continue;
        if (best < 0 || v.Bandwidth > variants[best].Bandwidth) best = i;
    }
    return best >= 0 ? best : lowest;
}

// Only the path is matched, so a query after .m3u8 does not hide it. The content type loses
// parameters such as charset and is compared in lower case, and the body is tested after an
// optional UTF-8 BOM and whitespace.
bool IsHlsPlaylist(const QString& url, const QByteArray& contentType, const QByteArray& head) {
    const QString path = QUrl(url).path();
    if (path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)) return true;
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    if (type == "application/vnd.apple.mpegurl" || type == "application/x-mpegurl" ||
        type == "audio/mpegurl" || type == "audio/x-mpegurl")
        return true;
    QByteArray start = head;
    if (start.startsWith("\xEF\xBB\xBF")) start = start.mid(3);
    return start.trimmed().startsWith("#EXTM3U");
}

// The count and audioFrom come first, so the same segments split at another place give another
// digest. Each segment is then one line of address, range, key and IV (or '-' when clear) and
// duration.
QString HlsSegmentsDigest(const QVector<THlsSegment>& segments, int audioFrom) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(segments.size()) + ' ' + QByteArray::number(audioFrom) + '\n');
    for (const THlsSegment& s : segments) {
        QByteArray line = s.Url.toUtf8();
        line += ' ' + QByteArray::number(s.RangeOffset) + ' ' + QByteArray::number(s.RangeLength);
        line += ' ' + (s.Encrypted ? s.KeyUrl.toUtf8() + ' ' + s.Iv.toHex() : QByteArray("-"));
        // 17 significant digits give every distinct double its own text.
        line += ' ' + QByteArray::number(s.Duration, 'g', 17) + '\n';
        hash.addData(line);
    }
    return QString::fromLatin1(hash.result().toHex());
}

// A duration of 0 or below counts as unknown and adds nothing to the total.
double HlsKnownDuration(const QVector<THlsSegment>& segments, int* unknown) {
    double total = 0;
    *unknown = 0;
    for (const THlsSegment& s : segments) {
        if (s.Duration > 0)
            total += s.Duration;
        else
            ++*unknown;
    }
    return total;
}
