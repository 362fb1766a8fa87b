// What counts as a media segment: MPEG-TS, fragmented MP4 and packed audio made by the ffmpeg tool pass
// whatever they are called; pages, playlists, text and damaged media are refused with what they are.

#include <QtTest>

#include "download/hls_segment_check.h"

namespace {

// The bytes the ffmpeg tool writes for `-f lavfi -i SOURCE ARGS... -`.
QByteArray Made(const QString& source, const QStringList& args) {
    // Runs ffmpeg with a lavfi source and writes its output to standard output ("-"). It returns
    // an empty array if ffmpeg takes longer than 60 s or exits with a non-zero code, and the size
    // check in check_data then fails.
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-f", "lavfi", "-i", source} + args + QStringList{"-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return p.readAllStandardOutput();
}

const QString kSine = QStringLiteral("sine=frequency=440:sample_rate=44100:duration=1");
const QString kPicture = QStringLiteral("testsrc2=size=64x48:rate=10:duration=1");

// An ID3v2.4 tag with one PRIV frame, as packed audio segments carry their timestamp.
QByteArray Id3() {
    const QByteArray owner = "com.apple.streaming.transportStreamTimestamp";
    // The PRIV body is the owner string, a zero terminator, then eight bytes of timestamp value
    // (here all 0x01).
    const QByteArray body = owner + '\0' + QByteArray(8, '\x01');
    // Sizes below 128 fit in one "syncsafe" byte.
    const QByteArray frame = "PRIV" + QByteArray(3, '\0') + char(body.size()) + QByteArray(2, '\0') + body;
    // The 10-byte tag header is "ID3", version byte 4, then zero revision, flags and three zero
    // size bytes. That leaves the whole size in the last byte, so frame.size() must stay below
    // 128.
    return "ID3" + QByteArray("\x04", 1) + QByteArray(5, '\0') + char(frame.size()) + frame;
}

}  // namespace

class TestHlsSegmentCheck : public QObject {
    Q_OBJECT
private slots:
    void check_data();
    void check();
};

// Each row pairs some bytes with text the refusal reason must contain. An empty text means the
// bytes must be accepted as media.
void TestHlsSegmentCheck::check_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("said");  // empty: media

    // Each sample must come out above 1000 bytes (checked below), so a missing or failing ffmpeg
    // stops the test here instead of feeding empty rows.
    const QByteArray ts = Made(kPicture, {"-c:v", "libx264", "-f", "mpegts"});
    const QByteArray adts = Made(kSine, {"-c:a", "aac", "-f", "adts"});
    const QByteArray mp3 = Made(kSine, {"-c:a", "libmp3lame", "-f", "mp3", "-id3v2_version", "0"});
    const QByteArray mp2 = Made(kSine, {"-c:a", "mp2", "-f", "mp2"});
    const QByteArray fmp4 = Made(kPicture, {"-c:v", "libx264", "-f", "mp4", "-movflags",
                                            "frag_keyframe+empty_moov+default_base_moof"});
    QVERIFY(ts.size() > 1000 && adts.size() > 1000 && mp3.size() > 1000 && mp2.size() > 1000 &&
            fmp4.size() > 1000);
    // indexOf finds the first "moof" box type. Stepping back 4 bytes lands on the box's 32-bit
    // size field, where the box starts.
    const int moof = int(fmp4.indexOf("moof")) - 4;  // a media fragment without the header boxes
    QVERIFY(moof > 0);

    QTest::newRow("MPEG-TS") << ts << "";
    QTest::newRow("AAC ADTS") << adts << "";
    QTest::newRow("ID3 then AAC ADTS") << Id3() + adts << "";
    QTest::newRow("MP3") << mp3 << "";
    QTest::newRow("ID3 then MPEG-1 layer II") << Id3() + mp2 << "";
    QTest::newRow("fragmented MP4 with its header") << fmp4 << "";
    QTest::newRow("fragmented MP4: one fragment") << fmp4.mid(moof) << "";
    // A 16-byte styp box: size 0x10, "styp", major brand "msdh", then "msdh" again. The explicit
    // length 12 is needed because the literal begins with zero bytes.
    QTest::newRow("styp, then a fragment") << QByteArray(
                                                  "\0\0\0\x10styp"
                                                  "msdh",
                                                  12) +
                                                  QByteArray("msdh") + fmp4.mid(moof)
                                           << "";
    // Losing the last 5 bytes of the final frame is still accepted as media.
    QTest::newRow("AAC, last frame cut") << adts.left(adts.size() - 5) << "";

    QTest::newRow("HTML page") << QByteArray(
                                      "<!DOCTYPE html>\n<html><body>Sorry, not available</body></html>\n")
                               << "not media: an HTML page (\"<!DOCTYPE html> <html><body>Sorry, not avai";
    QTest::newRow("the playlist itself")
        << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg000.aac\n#EXT-X-ENDLIST\n")
        << "not media: a playlist";
    // 'G' is the MPEG-TS sync byte (0x47), so text starting with it must not pass as a transport
    // stream.
    QTest::newRow("text starting with the sync byte's letter")
        << QByteArray("GONE: this stream was removed.\n").repeated(20) << "not media: text (\"GONE: this";
    QTest::newRow("nothing") << QByteArray() << "not media: no bytes";
    QTest::newRow("zeros") << QByteArray(4096, '\0')
                           << "not media: no MPEG-TS, MP4, AAC or MPEG audio in 4096";
    // Packet 5 (bytes 940 to 1127) is overwritten with 'x', so the reason names offset 188 * 5 =
    // 940.
    QTest::newRow("MPEG-TS with a damaged packet")
        << ts.left(188 * 5) + QByteArray(188, 'x') + ts.mid(188 * 6)
        << "MPEG-TS without its sync byte at byte 940";
    // Four good packets come first, so the first bad sync byte is the '<' at 188 * 4 = 752.
    QTest::newRow("MPEG-TS, then a page")
        << ts.left(188 * 4) + QByteArray("<html>error</html>") << "MPEG-TS without its sync byte at byte 752";
    // Dropping the last 100 bytes leaves the final box declaring a size that runs past the data.
    QTest::newRow("MP4 box past the end") << fmp4.left(fmp4.size() - 100) << "does not fit in";
    QTest::newRow("MP4 header boxes only") << fmp4.left(moof) << "without media data (no mdat)";
    QTest::newRow("ID3 tag alone") << Id3() << "an ID3 tag without audio";
    QTest::newRow("ID3 tag, then a page") << Id3() + "<html></html>"
                                          << "no AAC or MPEG audio frame after the ID3";
    QTest::newRow("AAC, then junk") << adts + QByteArray(300, 'j') << "AAC frame";
    // Only 30 bytes of a tag whose header declares more.
    QTest::newRow("ID3 tag longer than the data") << Id3().left(30) << "ID3 tag longer than the data";
}

// The reason is matched with contains, so rows give just its start. Accepted media must also leave
// the reason empty.
void TestHlsSegmentCheck::check() {
    QFETCH(QByteArray, data);
    QFETCH(QString, said);
    QString why;
    const THlsContent content = CheckHlsSegment(data, &why);
    if (said.isEmpty()) {
        QVERIFY2(content == THlsContent::Media, qPrintable(why));
        QVERIFY(why.isEmpty());
    } else {
        QVERIFY2(content != THlsContent::Media && why.contains(said), qPrintable(why));
    }
}

QTEST_GUILESS_MAIN(TestHlsSegmentCheck)
#include "test_hls_segment_check.moc"
