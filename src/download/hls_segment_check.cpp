/*
 * Classifies the bytes of one downloaded HLS segment as media, damaged media, or something else (a
 * playlist, HTML, other text, unknown bytes), with a reason. CheckHlsSegment tries three
 * structural checks in turn: MPEG-TS, fragmented MP4 and packed audio. Each check answers Other
 * when the data is not its format at all, so the next one is tried; Broken, with the reason in
 * *why; or Media. When all three answer Other, Describe says what the bytes look like. The checks
 * walk the whole buffer, so a cut or corrupted segment is caught as well as a wrong start.
 */
#include "download/hls_segment_check.h"

#include <QtGlobal>

#include <algorithm>
#include <iterator>

namespace {

// Each MPEG-TS packet has this many bytes and starts with the sync byte 0x47.
constexpr qsizetype kTsPacket = 188;

// The caller ensures that four bytes exist from at.
quint32 Be32(const QByteArray& d, qsizetype at) {
    return quint32(quint8(d[at])) << 24 | quint32(quint8(d[at + 1])) << 16 | quint32(quint8(d[at + 2])) << 8 |
           quint32(quint8(d[at + 3]));
}

// What a format check found: not this format at all, this format but damaged (why says where), or sound.
enum class TVerdict { Other, Broken, Media };

// The format is claimed only when the first byte, and the byte one packet later when there is one,
// are sync bytes; after that, any packet start without 0x47 is damage. Only the first byte of a
// shorter last packet is checked.
TVerdict CheckTransportStream(const QByteArray& d, QString* why) {
    if (d.size() < kTsPacket || quint8(d[0]) != 0x47 ||
        (d.size() > kTsPacket && quint8(d[kTsPacket]) != 0x47))
        return TVerdict::Other;
    for (qsizetype at = 0; at < d.size(); at += kTsPacket)
        if (quint8(d[at]) != 0x47) {
            *why = QStringLiteral("MPEG-TS without its sync byte at byte %1").arg(at);
            return TVerdict::Broken;
        }
    return TVerdict::Media;
}

bool BoxTypeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

// Top-level boxes of an MP4 fragment. Only a known first box makes it one: random bytes rarely chain.
TVerdict CheckFragmentedMp4(const QByteArray& d, QString* why) {
    // The first box must be of one of these types; later boxes only need a type made of letters,
    // digits and spaces.
    static const QByteArray kFirst[] = {"ftyp", "styp", "sidx", "moof", "emsg", "prft", "mdat", "moov"};
    if (d.size() < 8) return TVerdict::Other;
    const QByteArray firstType = d.mid(4, 4);
    if (std::find(std::begin(kFirst), std::end(kFirst), firstType) == std::end(kFirst))
        return TVerdict::Other;
    bool media = false;
    qsizetype at = 0;
    while (at < d.size()) {
        if (d.size() - at < 8) {
            *why = QStringLiteral("MP4 box cut short at byte %1").arg(at);
            return TVerdict::Broken;
        }
        const QByteArray type = d.mid(at + 4, 4);
        if (!std::all_of(type.begin(), type.end(), BoxTypeChar)) {
            *why = QStringLiteral("no MP4 box at byte %1").arg(at);
            return TVerdict::Broken;
        }
        // The size includes the header. A size of 1 means a 64-bit size follows the type, and 0
        // means the box runs to the end of the data.
        quint64 size = Be32(d, at);
        quint64 header = 8;
        if (size == 1) {
            if (d.size() - at < 16) {
                *why = QStringLiteral("MP4 box cut short at byte %1").arg(at);
                return TVerdict::Broken;
            }
            size = quint64(Be32(d, at + 8)) << 32 | Be32(d, at + 12);
            header = 16;
        } else if (size == 0) {
            size = quint64(d.size() - at);  // to the end
        }
        // Example: a moof box of 100 bytes at byte 0 of a 60-byte buffer fails here. Refusing
        // sizes below the header also makes at advance by at least 8 each round.
        if (size < header || size > quint64(d.size() - at)) {
            *why = QStringLiteral("MP4 box '%1' of %2 bytes at byte %3 does not fit in %4 bytes")
                       .arg(QString::fromLatin1(type))
                       .arg(size)
                       .arg(at)
                       .arg(d.size());
            return TVerdict::Broken;
        }
        // At least one mdat is needed: the other boxes carry no samples.
        if (type == "mdat") media = true;
        at += qsizetype(size);
    }
    if (!media) {
        *why = QStringLiteral("MP4 boxes without media data (no mdat)");
        return TVerdict::Broken;
    }
    return TVerdict::Media;
}

// The length of the AAC ADTS frame at `at`, or 0 when no frame header is there.
qsizetype AdtsFrame(const QByteArray& d, qsizetype at) {
    if (d.size() - at < 7) return 0;
    const quint8 b1 = quint8(d[at + 1]), b2 = quint8(d[at + 2]);
    // The mask ignores the MPEG version bit and the protection bit, and requires layer 0.
    if (quint8(d[at]) != 0xFF || (b1 & 0xF6) != 0xF0) return 0;  // sync, layer 0
    if (((b2 >> 2) & 0x0F) > 12) return 0;                       // sampling frequency index
    // The 13-bit frame length includes the header: 7 bytes when the protection-absent bit is set,
    // 9 with a CRC. A frame no longer than its header counts as none.
    const qsizetype length = qsizetype(quint8(d[at + 3]) & 0x03) << 11 | qsizetype(quint8(d[at + 4])) << 3 |
                             quint8(d[at + 5]) >> 5;
    const qsizetype header = (b1 & 0x01) ? 7 : 9;
    return length > header ? length : 0;
}

// The length of the MPEG audio (layer I, II or III) frame at `at`, or 0 when no frame header is there.
qsizetype MpegAudioFrame(const QByteArray& d, qsizetype at) {
    if (d.size() - at < 4) return 0;
    const quint8 b1 = quint8(d[at + 1]), b2 = quint8(d[at + 2]);
    if (quint8(d[at]) != 0xFF || (b1 & 0xE0) != 0xE0) return 0;
    const int version = (b1 >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer = (b1 >> 1) & 3;    // 1: III, 2: II, 3: I
    const int rateIndex = b2 >> 4, srIndex = (b2 >> 2) & 3, pad = (b2 >> 1) & 1;
    if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3) return 0;
    static const int kRates[2][3][15] = {
        // MPEG-1: layer I, II, III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        // MPEG-2 and 2.5
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kSampleRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    // The rate halves for MPEG-2 and is a quarter for MPEG-2.5, so index 0 gives 44100, 22050 or
    // 11025.
    const int sampleRate = kSampleRates[srIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int kbps = kRates[mpeg1 ? 0 : 1][3 - layer][rateIndex];
    if (layer == 3) return (12 * kbps * 1000 / sampleRate + pad) * 4;
    const int factor = (layer == 1 && !mpeg1) ? 72 : 144;
    return qsizetype(factor) * kbps * 1000 / sampleRate + pad;
}

// The length of the ID3v2 tag at `at`, or 0 when none is there.
qsizetype Id3Tag(const QByteArray& d, qsizetype at) {
    // Only versions 2 to 4 are taken.
    if (d.size() - at < 10 || d.mid(at, 3) != "ID3" || quint8(d[at + 3]) < 2 || quint8(d[at + 3]) > 4)
        return 0;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i) {
        if (quint8(d[at + i]) & 0x80) return 0;  // sizes are "syncsafe": 7 bits a byte
        size = size << 7 | quint8(d[at + i]);
    }
    // The size leaves out the 10-byte header and, when flag 0x10 is set, the 10-byte footer.
    // Example: size bytes 00 00 02 01 give 257, so the tag takes 267 bytes.
    return 10 + size + ((quint8(d[at + 5]) & 0x10) ? 10 : 0);
}

// Packed audio: ID3 tags (a timestamp, as a rule), then frames of one kind chained by their lengths to
// the end; the last frame may be cut, an ID3v1 tag may close the data.
TVerdict CheckPackedAudio(const QByteArray& d, QString* why) {
    qsizetype at = 0;
    bool tagged = false;
    // Tags in a row are all skipped. tagged makes a tag without audio count as damaged audio
    // rather than another format.
    while (const qsizetype tag = Id3Tag(d, at)) {
        tagged = true;
        at += tag;
        if (at > d.size()) {
            *why = QStringLiteral("ID3 tag longer than the data");
            return TVerdict::Broken;
        }
    }
    // The first frame fixes the kind, with ADTS tried before MPEG audio, and every later frame
    // must be of that kind.
    const auto frameAt = AdtsFrame(d, at) > 0        ? AdtsFrame
                         : MpegAudioFrame(d, at) > 0 ? MpegAudioFrame
                                                     : nullptr;
    if (!frameAt) {
        if (!tagged) return TVerdict::Other;
        *why = at == d.size()
                   ? QStringLiteral("an ID3 tag without audio")
                   : QStringLiteral("no AAC or MPEG audio frame after the ID3 tag (byte %1)").arg(at);
        return TVerdict::Broken;
    }
    const char* kind = frameAt == AdtsFrame ? "AAC" : "MPEG audio";
    int frames = 0;
    while (at < d.size()) {
        // A 128-byte ID3v1 tag exactly at the end closes the data.
        if (d.size() - at == 128 && d.mid(at, 3) == "TAG") break;
        const qsizetype length = frameAt(d, at);
        if (length == 0) {
            *why = QStringLiteral("%1 frame %2 has no header (byte %3)")
                       .arg(QLatin1String(kind))
                       .arg(frames + 1)
                       .arg(at);
            return TVerdict::Broken;
        }
        ++frames;
        // A last frame whose length passes the end ends the loop, so a cut final frame is
        // accepted.
        at += length;
    }
    return TVerdict::Media;
}

// A few words on what non-media bytes are, for the failure text.
THlsContent Describe(const QByteArray& d, QString* why) {
    // Text gets a quoted excerpt of up to 60 characters and the result Text. Anything else gets
    // its size and first 8 bytes in hex, and the result Unknown.
    if (d.isEmpty()) {
        *why = QStringLiteral("not media: no bytes");
        return THlsContent::Unknown;
    }
    QByteArray head = d.left(512);
    if (head.startsWith("\xEF\xBB\xBF")) head = head.mid(3);
    const QByteArray text = head.trimmed();
    // Bytes of 0x80 and above count as printable, so UTF-8 text passes.
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        return quint8(c) >= 0x20 || c == '\n' || c == '\r' || c == '\t';
    });
    QByteArray excerpt = text.left(60).simplified();
    const QString quoted =
        QStringLiteral(" (\"%1%2\")")
            .arg(QString::fromUtf8(excerpt), text.size() > 60 ? QStringLiteral("...") : QString());
    const QByteArray lower = text.left(256).toLower();
    // A playlist is named whether or not it is printable; HTML, other markup and plain text are
    // tried after it, in that order.
    if (text.startsWith("#EXTM3U"))
        *why = QStringLiteral("not media: a playlist") + quoted;
    else if (printable && (lower.startsWith("<!doctype html") || lower.contains("<html")))
        *why = QStringLiteral("not media: an HTML page") + quoted;
    else if (printable && text.startsWith('<'))
        *why = QStringLiteral("not media: markup") + quoted;
    else if (printable && !text.isEmpty())
        *why = QStringLiteral("not media: text") + quoted;
    else {
        *why = QStringLiteral("not media: no MPEG-TS, MP4, AAC or MPEG audio in %1 bytes starting %2")
                   .arg(d.size())
                   .arg(QString::fromLatin1(d.left(8).toHex(' ')));
        return THlsContent::Unknown;
    }
    return THlsContent::Text;
}

}  // namespace

THlsContent CheckHlsSegment(const QByteArray& data, QString* why) {
    // The first check that does not answer Other decides, so MPEG-TS is tried before MP4 and
    // packed audio.
    for (const auto check : {CheckTransportStream, CheckFragmentedMp4, CheckPackedAudio}) {
        switch (check(data, why)) {
            case TVerdict::Media:
                // Cleared so that no earlier text is left in *why when the segment is sound.
                why->clear();
                return THlsContent::Media;
            case TVerdict::Broken:
                why->prepend(QStringLiteral("damaged media: "));
                return THlsContent::Damaged;
            case TVerdict::Other:
                break;
        }
    }
    return Describe(data, why);
}
