#include "download/container_sniff.h"

#include <QStringList>

#include <cstring>

namespace {

bool startsWith(const QByteArray& b, qsizetype at, const char* magic, qsizetype n) {
    return b.size() >= at + n && memcmp(b.constData() + at, magic, size_t(n)) == 0;
}

quint8 byteAt(const QByteArray& b, qsizetype at) {
    return at < b.size() ? quint8(b[at]) : 0;
}

// ISO base media: the major brand of the "ftyp" box says which member of the family it is.
QString isoBrand(const QByteArray& head) {
    const QByteArray brand = head.mid(8, 4);
    if (brand == "M4A " || brand == "M4B " || brand == "M4P ") return QStringLiteral("m4a");
    if (brand == "qt  ") return QStringLiteral("mov");
    if (brand.startsWith("3gp")) return QStringLiteral("3gp");
    if (brand.startsWith("3g2")) return QStringLiteral("3g2");
    return QStringLiteral("mp4");  // isom, mp41, mp42, avc1, dash, M4V, f4v...: played as MP4 everywhere
}

// Matroska and WebM share EBML; the DocType element (0x4282) near the start tells them apart.
QString ebmlDocType(const QByteArray& head) {
    const qsizetype at = head.left(64).indexOf("\x42\x82", 4);
    if (at >= 0) {
        const quint8 size = byteAt(head, at + 2);
        if (size & 0x80) {
            const QByteArray type = head.mid(at + 3, size & 0x7F);
            if (type == "webm") return QStringLiteral("webm");
        }
    }
    return QStringLiteral("mkv");
}

// Transport stream packets: a sync byte every 188 bytes (every 192 with the 4-byte time codes of M2TS).
bool syncEvery(const QByteArray& head, qsizetype first, qsizetype step) {
    int packets = 0;
    for (qsizetype at = first; at < head.size() && packets < 3; at += step, ++packets)
        if (byteAt(head, at) != 0x47) return false;
    return packets >= 2;
}

// One MPEG audio frame header: sync, a known version and layer, a usable bit rate and sample rate.
bool mpegAudioFrame(const QByteArray& head) {
    const quint8 b1 = byteAt(head, 1), b2 = byteAt(head, 2);
    if (head.size() < 4 || byteAt(head, 0) != 0xFF || (b1 & 0xE0) != 0xE0) return false;
    const int version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3;
    return version != 1 && layer != 0 && (b2 >> 4) != 15 && ((b2 >> 2) & 3) != 3;
}

// ADTS: the AAC frame header (12 sync bits, layer 0).
bool adtsFrame(const QByteArray& head) {
    return head.size() >= 7 && byteAt(head, 0) == 0xFF && (byteAt(head, 1) & 0xF6) == 0xF0 &&
           ((byteAt(head, 2) >> 2) & 0xF) < 13;
}

// The extensions a file of each container may carry; the first is the one it gets.
struct TFamily {
    const char* container;
    QStringList extensions;
};

const QList<TFamily>& families() {
    static const QList<TFamily> list{
        {"mp4", {"mp4", "m4v", "f4v", "mov"}},
        {"m4a", {"m4a", "m4b", "mp4"}},
        {"mov", {"mov", "qt", "mp4"}},
        {"3gp", {"3gp", "3gpp", "mp4"}},
        {"3g2", {"3g2", "3gpp2", "mp4"}},
        {"flv", {"flv"}},
        {"webm", {"webm"}},
        {"mkv", {"mkv", "mka", "mk3d"}},
        {"ts", {"ts", "m2ts", "mts", "m2t"}},
        {"m2ts", {"m2ts", "mts", "ts"}},
        {"mp3", {"mp3"}},
        {"aac", {"aac"}},
        {"avi", {"avi"}},
        {"wav", {"wav"}},
        {"ogg", {"ogg", "ogv", "oga", "opus"}},
        {"wmv", {"wmv", "asf", "wma"}},
        {"mpg", {"mpg", "mpeg", "vob"}},
    };
    return list;
}

bool isMediaExtension(const QString& ext) {
    for (const TFamily& f : families())
        if (f.extensions.contains(ext)) return true;
    return false;
}

}  // namespace

QString SniffContainer(const QByteArray& head) {
    if (startsWith(head, 0, "FLV\x01", 4)) return QStringLiteral("flv");
    if (startsWith(head, 4, "ftyp", 4)) return isoBrand(head);
    // An old QuickTime file may begin with its movie, data or free box and no ftyp.
    for (const char* box : {"moov", "mdat", "free", "wide", "skip"})
        if (startsWith(head, 4, box, 4) && byteAt(head, 0) == 0 && byteAt(head, 1) == 0)
            return QStringLiteral("mov");
    if (startsWith(head, 0, "\x1A\x45\xDF\xA3", 4)) return ebmlDocType(head);
    if (startsWith(head, 0, "RIFF", 4) && startsWith(head, 8, "AVI ", 4)) return QStringLiteral("avi");
    if (startsWith(head, 0, "RIFF", 4) && startsWith(head, 8, "WAVE", 4)) return QStringLiteral("wav");
    if (startsWith(head, 0, "OggS", 4)) return QStringLiteral("ogg");
    if (startsWith(head, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)) return QStringLiteral("wmv");
    if (startsWith(head, 0, "\x00\x00\x01\xBA", 4)) return QStringLiteral("mpg");
    if (syncEvery(head, 0, 188)) return QStringLiteral("ts");
    if (syncEvery(head, 4, 192)) return QStringLiteral("m2ts");
    if (startsWith(head, 0, "ID3", 3)) return QStringLiteral("mp3");
    if (adtsFrame(head)) return QStringLiteral("aac");
    if (mpegAudioFrame(head)) return QStringLiteral("mp3");
    return {};
}

QString ContainerOfType(const QString& contentType) {
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    static const struct {
        const char* type;
        const char* container;
    } types[] = {
        {"video/mp4", "mp4"},      {"video/x-m4v", "mp4"},      {"audio/mp4", "m4a"},
        {"audio/x-m4a", "m4a"},    {"video/quicktime", "mov"},  {"video/3gpp", "3gp"},
        {"video/3gpp2", "3g2"},    {"video/x-flv", "flv"},      {"video/webm", "webm"},
        {"audio/webm", "webm"},    {"video/x-matroska", "mkv"}, {"audio/x-matroska", "mkv"},
        {"video/mp2t", "ts"},      {"audio/mpeg", "mp3"},       {"audio/mp3", "mp3"},
        {"audio/aac", "aac"},      {"video/x-msvideo", "avi"},  {"audio/wav", "wav"},
        {"audio/x-wav", "wav"},    {"video/ogg", "ogg"},        {"audio/ogg", "ogg"},
        {"video/x-ms-wmv", "wmv"}, {"video/x-ms-asf", "wmv"},   {"video/mpeg", "mpg"},
    };
    for (const auto& t : types)
        if (type == QLatin1String(t.type)) return QString::fromLatin1(t.container);
    return {};
}

QString NameForContainer(const QString& name, const QString& container) {
    if (container.isEmpty() || name.isEmpty()) return name;
    const TFamily* family = nullptr;
    for (const TFamily& f : families())
        if (container == QLatin1String(f.container)) family = &f;
    if (!family) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot makes a hidden name, not an extension.
    const QString ext = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    if (family->extensions.contains(ext)) return name;
    if (dot > 0 && !isMediaExtension(ext)) return name;
    return (dot > 0 ? name.left(dot) : name) + QLatin1Char('.') + family->extensions.first();
}
