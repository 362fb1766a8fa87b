// HLS playlists: master and media playlists read into variants and segments, addresses resolved against
// the playlist's own, keys and IVs, byte ranges, absurd durations taken for unknown, the playlists that
// must be refused, and the digest that tells whether a segment list is still the same.

#include <QtTest>

#include "download/hls_playlist.h"

namespace {
// Checks the HLS playlist functions without any network. ParseHlsPlaylist reads text, resolved
// against kBase, into a THlsPlaylist holding either master variants and audio renditions or media
// segments, or it fails with an error message. PickHlsVariant chooses an index by height cap and
// bandwidth, HlsKnownDuration sums the known durations and counts the unknown ones,
// HlsSegmentsDigest condenses a segment list into a fixed-length string, and IsHlsPlaylist judges
// an address, content type and first bytes. Most tests pair a _data function, whose rows are read
// back by QFETCH, with a slot of the same name.
const QString kBase = QStringLiteral("http://127.0.0.1:8080/hls/show/v1/index.m3u8");

// Builds the 16-byte IV that HLS uses when a key names none: the media sequence number,
// big-endian, in the last 8 bytes, and zeros in the first 8. Sequence 7 gives fifteen zero bytes
// and then 0x07.
QByteArray Iv(qint64 sequence) {
    QByteArray iv(16, '\0');
    // Byte b of the sequence, counted from the least significant, goes to index 15 - b, so the
    // most significant byte lands at index 8. The quint64 cast lets 18446744073709551615 fill
    // bytes 8 to 15 with 0xff.
    for (int b = 0; b < 8; ++b) iv[15 - b] = char((quint64(sequence) >> (8 * b)) & 0xff);
    return iv;
}
}  // namespace

class TestHlsPlaylist : public QObject {
    Q_OBJECT
private slots:
    void master();
    void pickVariant_data();
    void pickVariant();
    void segments_data();
    void segments();
    void durations_data();
    void durations();
    void digest_data();
    void digest();
    void refused_data();
    void refused();
    void recognised_data();
    void recognised();
};

// The lines mix LF and CRLF ends, put the attributes in different orders and carry an escaped
// query, so the parser has to handle each of these.
void TestHlsPlaylist::master() {
    const QByteArray text =
        "#EXTM3U\n#EXT-X-VERSION:3\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180,CODECS=\"avc1.4d401e,mp4a.40.2\"\n"
        "low/index.m3u8\n"
        "#EXT-X-STREAM-INF:CODECS=\"avc1.64001f,mp4a.40.2\",RESOLUTION=1280x720,BANDWIDTH=2500000\r\n"
        "/abs/high.m3u8\r\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"aac\"\n"
        "https://cdn.example/mid.m3u8?token=a%20b\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"French\",URI=\"audio/fr.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English\",DEFAULT=YES,URI=\"audio/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"German\",URI=\"audio/de.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"muxed\",NAME=\"Main\",DEFAULT=YES\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",URI=\"subs/en.m3u8\"\n";
    THlsPlaylist p;
    QString error;
    QVERIFY2(ParseHlsPlaylist(text, kBase, &p, &error), qPrintable(error));
    QVERIFY(p.Master);
    // Only the three EXT-X-STREAM-INF entries become variants, in the order they appear;
    // EXT-X-MEDIA lines add none.
    QCOMPARE(p.Variants.size(), 3);
    // A relative address resolves against the directory of kBase, while "/abs/high.m3u8" resolves
    // against the host root.
    QCOMPARE(p.Variants[0].Url, "http://127.0.0.1:8080/hls/show/v1/low/index.m3u8");
    QCOMPARE(p.Variants[0].Bandwidth, 300000);
    // Height is the second number of RESOLUTION=320x180.
    QCOMPARE(p.Variants[0].Height, 180);
    // This address came from a CRLF line, yet it has no trailing carriage return.
    QCOMPARE(p.Variants[1].Url, "http://127.0.0.1:8080/abs/high.m3u8");
    QCOMPARE(p.Variants[1].Width, 1280);
    QCOMPARE(p.Variants[1].Bandwidth, 2500000);
    // The %20 escape comes through as written and is not decoded.
    QCOMPARE(p.Variants[2].Url, "https://cdn.example/mid.m3u8?token=a%20b");
    // A variant without RESOLUTION has a height of 0.
    QCOMPARE(p.Variants[2].Height, 0);
    QCOMPARE(p.Variants[2].AudioGroup, "aac");
    QCOMPARE(p.Variants[0].AudioGroup, QString());
    // Only audio renditions of their own (with an address) count; the default one is taken.
    QCOMPARE(p.AudioRenditions.keys(), QStringList{"aac"});
    // English is neither the first nor the last "aac" rendition, so DEFAULT=YES decides and list
    // order does not. The "muxed" group has no URI, and SUBTITLES is not audio.
    QCOMPARE(p.AudioRenditions.value("aac"), "http://127.0.0.1:8080/hls/show/v1/audio/en.m3u8");
}

// Each row gives per-variant heights and bandwidths, a height cap (0 for none) and the index
// expected (-1 when there is nothing to pick).
void TestHlsPlaylist::pickVariant_data() {
    QTest::addColumn<QList<int>>("heights");
    QTest::addColumn<QList<int>>("bandwidths");
    QTest::addColumn<int>("maxHeight");
    QTest::addColumn<int>("picked");
    const QList<int> h{360, 1080, 720};
    const QList<int> b{800000, 5000000, 2500000};
    QTest::newRow("no cap: highest bandwidth") << h << b << 0 << 1;
    // With a cap of 720, the 1080 variant is out and 720 at 2500000 beats 360 at 800000, which
    // gives index 2.
    QTest::newRow("cap 720") << h << b << 720 << 2;
    QTest::newRow("cap between") << h << b << 719 << 0;
    // No variant fits under 240, yet index 0 (360, the lowest) is picked and not -1.
    QTest::newRow("cap below all: lowest") << h << b << 240 << 0;
    // With equal heights of 0 the higher bandwidth wins, so index 1 is picked although it is
    // listed second.
    QTest::newRow("bandwidth wins over order") << QList<int>{0, 0} << QList<int>{100, 200} << 480 << 1;
    QTest::newRow("empty") << QList<int>{} << QList<int>{} << 0 << -1;
}

void TestHlsPlaylist::pickVariant() {
    QFETCH(QList<int>, heights);
    QFETCH(QList<int>, bandwidths);
    QFETCH(int, maxHeight);
    QFETCH(int, picked);
    QVector<THlsVariant> variants;
    // Only heights and bandwidths vary. The address is just the index as text, so the result reads
    // as a position.
    for (int i = 0; i < heights.size(); ++i)
        variants.append({QString::number(i), bandwidths[i], 0, heights[i], QString()});
    QCOMPARE(PickHlsVariant(variants, maxHeight), picked);
}

// Each row: a media playlist and, per segment, "address|sequence|key address|IV hex|range".
void TestHlsPlaylist::segments_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("endList");
    // The directory of kBase, the prefix of every relative segment address once resolved.
    const QString d = "http://127.0.0.1:8080/hls/show/v1/";
    // The title after the EXTINF comma is ignored, "../" climbs out of v1, and without
    // EXT-X-MEDIA-SEQUENCE numbering starts at 0. Unencrypted segments show an empty key and "-"
    // for the IV.
    QTest::newRow("plain, relative and absolute")
        << QByteArray(
               "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg0.ts\n#EXTINF:1.5,title\n"
               "../other/seg1.ts\n#EXTINF:2,\nhttp://h.example/seg2.ts\n#EXT-X-ENDLIST\n")
        << QStringList{d + "seg0.ts|0||-|", "http://127.0.0.1:8080/hls/show/other/seg1.ts|1||-|",
                       "http://h.example/seg2.ts|2||-|"}
        << true;
    // One EXT-X-KEY covers every segment after it. Without an IV attribute, each segment's IV
    // comes from its own sequence number, 7 and then 8.
    QTest::newRow("media sequence, key without IV: the sequence number")
        << QByteArray(
               "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-KEY:METHOD=AES-128,URI=\"../k.key\"\n"
               "#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n")
        << QStringList{d + "a.ts|7|http://127.0.0.1:8080/hls/show/k.key|" + Iv(7).toHex() + "|",
                       d + "b.ts|8|http://127.0.0.1:8080/hls/show/k.key|" + Iv(8).toHex() + "|"}
        << true;
    // The quoted URI holds a comma that must not split the attribute list. The "0X1F" prefix is
    // upper case and the value is short, so it is left-padded to 16 bytes. METHOD=NONE clears the
    // key for c.ts.
    QTest::newRow("explicit IV, short IV, key change and METHOD=NONE")
        << QByteArray(
               "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/"
               "key?id=1,2\",IV=0x000102030405060708090a0b0c0d0e0f\n"
               "#EXTINF:1,\na.ts\n#EXT-X-KEY:IV=0X1F,METHOD=AES-128,URI=\"k2\"\n#EXTINF:1,\nb.ts\n"
               "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\nc.ts\n#EXT-X-ENDLIST\n")
        << QStringList{d + "a.ts|0|http://127.0.0.1:8080/key?id=1,2|000102030405060708090a0b0c0d0e0f|",
                       d + "b.ts|1|" + d + "k2|0000000000000000000000000000001f|", d + "c.ts|2||-|"}
        << true;
    // A range without "@" starts where the previous one ended: 0 plus 1000 gives an offset of 1000
    // for the second segment.
    QTest::newRow("byte ranges, offset carried on")
        << QByteArray(
               "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:500\n"
               "all.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:200@5000\nall.ts\n#EXT-X-ENDLIST\n")
        << QStringList{d + "all.ts|0||-|0+1000", d + "all.ts|1||-|1000+500", d + "all.ts|2||-|5000+200"}
        << true;
    // Without EXT-X-ENDLIST, EndList is false.
    QTest::newRow("live: no end") << QByteArray("#EXTM3U\n#EXTINF:1,\na.ts\n")
                                  << QStringList{d + "a.ts|0||-|"} << false;
    // The largest 64-bit sequence is accepted as long as no segment follows it; the refused row
    // with two segments shows the other case.
    QTest::newRow("the last sequence number 64 bits hold")
        << QByteArray(
               "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551615\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n"
               "#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n")
        << QStringList{d + "a.ts|18446744073709551615|" + d + "k|0000000000000000ffffffffffffffff|"} << true;
}

// Each row: the EXTINF and EXT-X-TARGETDURATION values, and the seconds read (0: unknown).
void TestHlsPlaylist::durations_data() {
    QTest::addColumn<QString>("extinf");
    QTest::addColumn<QString>("target");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("targetSeconds");
    QTest::newRow("plain") << "2.5"
                           << "3" << 2.5 << 3;
    QTest::newRow("a day") << "86400"
                           << "86400" << 86400.0 << 86400;
    // One second over a day, and both EXTINF and the target duration read as unknown.
    QTest::newRow("a day and a second") << "86401"
                                        << "86401" << 0.0 << 0;
    QTest::newRow("infinite") << "inf"
                              << "inf" << 0.0 << 0;
    QTest::newRow("minus infinite") << "-inf"
                                    << "-inf" << 0.0 << 0;
    QTest::newRow("not a number") << "nan"
                                  << "nan" << 0.0 << 0;
    QTest::newRow("1e300") << "1e300"
                           << "1e300" << 0.0 << 0;
    QTest::newRow("negative") << "-1"
                              << "-1" << 0.0 << 0;
    // Zero counts as unknown, not as an empty segment, so it raises the unknown count.
    QTest::newRow("zero") << "0"
                          << "0" << 0.0 << 0;
    QTest::newRow("past 64 bits") << "99999999999999999999999"
                                  << "99999999999999999999999" << 0.0 << 0;
    QTest::newRow("a word") << "abc"
                            << "abc" << 0.0 << 0;
    QTest::newRow("none") << ""
                          << "" << 0.0 << 0;
}

void TestHlsPlaylist::durations() {
    QFETCH(QString, extinf);
    QFETCH(QString, target);
    QFETCH(double, seconds);
    QFETCH(int, targetSeconds);
    // %1 takes the target duration and %2 the first EXTINF value. The second segment is fixed at
    // 1.5 s, so the expected total is seconds + 1.5.
    const QByteArray text = QString(
                                "#EXTM3U\n#EXT-X-TARGETDURATION:%1\n#EXTINF:%2,\na.ts\n#EXTINF:1.5,\nb.ts\n"
                                "#EXT-X-ENDLIST\n")
                                .arg(target, extinf)
                                .toUtf8();
    THlsPlaylist p;
    QString error;
    QVERIFY2(ParseHlsPlaylist(text, kBase, &p, &error), qPrintable(error));
    QCOMPARE(p.Segments.size(), 2);
    QCOMPARE(p.Segments[0].Duration, seconds);
    QCOMPARE(p.TargetDuration, targetSeconds);
    // Starting at -1 proves that HlsKnownDuration writes the count. For "2.5" the total is 4.0
    // with 0 unknown; for "inf" it is 1.5 with 1 unknown.
    int unknown = -1;
    QCOMPARE(HlsKnownDuration(p.Segments, &unknown), seconds + 1.5);
    QCOMPARE(unknown, seconds > 0 ? 0 : 1);
}

// Each row: a change to a playlist, and whether its segments are still the same media.
void TestHlsPlaylist::digest_data() {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<bool>("same");
    // Holds a key with an IV, a byte range, two durations and two addresses, so each row can
    // change exactly one of them.
    const QByteArray base =
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x01\n"
        "#EXTINF:2.0,\n#EXT-X-BYTERANGE:1000@0\na.ts\n#EXTINF:1.5,\nb.ts\n#EXT-X-ENDLIST\n";
    // QByteArray::replace changes every occurrence in the copy and returns it; each pattern used
    // occurs once in base.
    const auto with = [&](const char* from, const char* to) {
        QByteArray t = base;
        return t.replace(from, to);
    };
    QTest::newRow("the same text") << base << base << true;
    // Segment titles, comments, unrelated tags and CRLF line ends leave the digest unchanged.
    QTest::newRow("titles, comments, other tags, line ends")
        << base
        << with("#EXTINF:1.5,\n", "#EXTINF:1.5,b\n# note\n#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:00Z\r\n")
        << true;
    QTest::newRow("another address") << base << with("b.ts", "c.ts") << false;
    QTest::newRow("another order") << base << with("a.ts\n#EXTINF:1.5,\nb.ts", "b.ts\n#EXTINF:1.5,\na.ts")
                                   << false;
    QTest::newRow("a segment more") << base << with("#EXT-X-ENDLIST", "#EXTINF:1,\nc.ts\n#EXT-X-ENDLIST")
                                    << false;
    QTest::newRow("another byte range") << base << with("1000@0", "1000@10") << false;
    QTest::newRow("another key") << base << with("URI=\"k\"", "URI=\"k2\"") << false;
    QTest::newRow("another IV") << base << with("IV=0x01", "IV=0x02") << false;
    QTest::newRow("no encryption") << base << with("METHOD=AES-128,URI=\"k\",IV=0x01", "METHOD=NONE")
                                   << false;
    QTest::newRow("another duration") << base << with("#EXTINF:1.5", "#EXTINF:1.25") << false;
    // Both sides are altered. "inf" and "-4" both read as duration 0, so the two lists match.
    QTest::newRow("absurd durations are all unknown")
        << with("#EXTINF:1.5", "#EXTINF:inf") << with("#EXTINF:1.5", "#EXTINF:-4") << true;
}

void TestHlsPlaylist::digest() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(bool, same);
    THlsPlaylist a, b;
    QString error;
    QVERIFY2(ParseHlsPlaylist(from, kBase, &a, &error), qPrintable(error));
    QVERIFY2(ParseHlsPlaylist(to, kBase, &b, &error), qPrintable(error));
    // Passes the segment count as the second argument; the check at the end shows that this value
    // changes the digest even for identical segments.
    const QString da = HlsSegmentsDigest(a.Segments, int(a.Segments.size()));
    QCOMPARE(da.size(), 64);
    QCOMPARE(da == HlsSegmentsDigest(b.Segments, int(b.Segments.size())), same);
    // Where the sound's segments begin is part of it.
    QVERIFY(da != HlsSegmentsDigest(a.Segments, 1));
}

void TestHlsPlaylist::segments() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    QFETCH(bool, endList);
    THlsPlaylist p;
    QString error;
    QVERIFY2(ParseHlsPlaylist(text, kBase, &p, &error), qPrintable(error));
    QVERIFY(!p.Master);
    QCOMPARE(p.EndList, endList);
    QStringList got;
    for (const THlsSegment& s : p.Segments) {
        // Checked for each segment: the presence of a key address alone marks it as encrypted.
        QCOMPARE(s.Encrypted, !s.KeyUrl.isEmpty());
        // The two-argument arg fills %3 and %4 together. A negative RangeOffset means no byte
        // range, which leaves the last field empty. Sequence must print unsigned for the last row.
        got << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(s.Url)
                   .arg(s.Sequence)
                   .arg(s.KeyUrl, s.Encrypted ? QString::fromLatin1(s.Iv.toHex()) : QStringLiteral("-"),
                        s.RangeOffset < 0 ? QString()
                                          : QStringLiteral("%1+%2").arg(s.RangeOffset).arg(s.RangeLength));
    }
    QCOMPARE(got, expected);
}

// Each row gives refused text and a part of the expected error; "line N:" names the line where the
// fault is reported.
void TestHlsPlaylist::refused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a playlist") << QByteArray("<html>hello</html>") << "no #EXTM3U";
    QTest::newRow("sample AES") << QByteArray(
                                       "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:1,\na.ts\n")
                                << "line 2: encryption method SAMPLE-AES is not supported";
    QTest::newRow("key without URI") << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\n")
                                     << "key without URI";
    QTest::newRow("bad IV") << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n")
                            << "bad IV 0xZZ";
    // The first segment's range has no offset and no earlier range to carry on from.
    QTest::newRow("range without offset") << QByteArray("#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:100\na.ts\n")
                                          << "line 4: byte range without offset";
    QTest::newRow("segment without EXTINF") << QByteArray("#EXTM3U\na.ts\n") << "segment without EXTINF";
    QTest::newRow("variant without address")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n") << "EXT-X-STREAM-INF without address";
    QTest::newRow("fragmented MP4") << QByteArray("#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n") << "EXT-X-MAP";
    QTest::newRow("sequence number past 64 bits")
        << QByteArray(
               "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551615\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n")
        << "line 6: media sequence number past 64 bits";
    // 2^64 cannot be read at all, so the message differs from the row above.
    QTest::newRow("sequence number too long")
        << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551616\n") << "bad media sequence number";
    QTest::newRow("byte range past 64 bits")
        << QByteArray("#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10@9223372036854775800\na.ts\n")
        << "line 4: byte range past 64 bits";
    QTest::newRow("byte range carried past 64 bits")
        << QByteArray(
               "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:9223372036854775800@0\na.ts\n#EXTINF:1,\n"
               "#EXT-X-BYTERANGE:9223372036854775800\na.ts\n")
        << "line 7: byte range past 64 bits";
}

void TestHlsPlaylist::refused() {
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    THlsPlaylist p;
    QString error;
    // Only part of the message is compared, so wording around the reason can change.
    QVERIFY(!ParseHlsPlaylist(text, kBase, &p, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// Each row gives an address, a Content-Type, the first bytes of the body, and whether they mark an
// HLS playlist.
void TestHlsPlaylist::recognised_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("hls");
    // The extension check ignores case and the query.
    QTest::newRow("extension") << "http://h/a/b.M3U8?x=1" << QByteArray() << QByteArray() << true;
    // ".m3u8" inside the query alone does not count.
    QTest::newRow("extension in query only")
        << "http://h/get?f=b.m3u8" << QByteArray() << QByteArray() << false;
    // Parameters after ";" are ignored when the type is compared.
    QTest::newRow("apple type") << "http://h/p" << QByteArray("application/vnd.apple.mpegurl; charset=utf-8")
                                << QByteArray() << true;
    QTest::newRow("x-mpegurl") << "http://h/p" << QByteArray("Application/X-MpegURL") << QByteArray() << true;
    QTest::newRow("audio/mpegurl") << "http://h/p" << QByteArray("audio/mpegurl") << QByteArray() << true;
    // A UTF-8 byte order mark before "#EXTM3U" is skipped, and the body wins over "text/plain".
    QTest::newRow("body") << "http://h/p" << QByteArray("text/plain") << QByteArray("\xEF\xBB\xBF#EXTM3U\n")
                          << true;
    // The literal is split because "\x18ftyp" would read "f" as a further hex digit. The explicit
    // length of 8 keeps the leading zero bytes.
    QTest::newRow("video") << "http://h/v.mp4" << QByteArray("video/mp4")
                           << QByteArray(
                                  "\0\0\0\x18"
                                  "ftyp",
                                  8)
                           << false;
}

void TestHlsPlaylist::recognised() {
    QFETCH(QString, url);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, head);
    QFETCH(bool, hls);
    QCOMPARE(IsHlsPlaylist(url, type, head), hls);
}

// No QCoreApplication is created; every call tested here works on plain values.
QTEST_APPLESS_MAIN(TestHlsPlaylist)
#include "test_hls_playlist.moc"
