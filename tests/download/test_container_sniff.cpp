// What a media file is by its first bytes, and the name it gets for it.

#include <QtTest>

#include "download/container_sniff.h"
#include "test_site.h"

namespace {
// Builds a byte array from int values, each cast to one char, so heads with bytes above 0x7F can
// be written as plain numbers rather than escaped strings.
QByteArray bytes(std::initializer_list<int> list) {
    QByteArray b;
    for (int v : list) b.append(char(v));
    return b;
}

// Builds `first` leading bytes and then `count` packets of `size` bytes, all filled with 0x11, and
// puts 0x47 at each packet's first byte. For example, tsPackets(5, 192, 4) gives 964 bytes with
// 0x47 at offsets 4, 196, 388, 580 and 772.
QByteArray tsPackets(int count, int size = 188, int first = 0) {
    QByteArray b(first + count * size, '\x11');
    for (int i = 0; i < count; ++i) b[first + i * size] = 0x47;
    return b;
}

// Reads at most kContainerHeadBytes from the start of the file. If the file cannot be opened, the
// result is empty, which sniffs as "" and so fails any row that expects a container.
QByteArray fileHead(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(kContainerHeadBytes) : QByteArray();
}
}  // namespace

class TestContainerSniff : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a file head with the name SniffContainer must return. The name "" means the
    // head is not recognised, which is expected for text, empty input, a head that is too short,
    // and a single packet start.
    void sniff_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("container");
        // The (data, length) constructor is needed for every head that contains zero bytes,
        // because a plain C string would stop at the first NUL.
        QTest::newRow("FLV") << QByteArray("FLV\x01\x05\0\0\0\x09", 9) << "flv";
        QTest::newRow("MP4, isom") << QByteArray(
                                          "\0\0\0\x20"
                                          "ftypisom\0\0\x02\0",
                                          16)
                                   << "mp4";
        QTest::newRow("M4A") << QByteArray(
                                    "\0\0\0\x20"
                                    "ftypM4A \0\0\0\0",
                                    16)
                             << "m4a";
        QTest::newRow("QuickTime") << QByteArray(
                                          "\0\0\0\x14"
                                          "ftypqt  \0\0\0\0",
                                          16)
                                   << "mov";
        // Even without an ftyp box, a "wide" box followed by "mdat" is expected to be recognised
        // as "mov".
        QTest::newRow("QuickTime without ftyp") << QByteArray(
                                                       "\0\0\0\x08"
                                                       "wide\0\0\0\0mdat",
                                                       16)
                                                << "mov";
        QTest::newRow("3GP") << QByteArray(
                                    "\0\0\0\x18"
                                    "ftyp3gp4\0\0\0\0",
                                    16)
                             << "3gp";
        QTest::newRow("WebM") << bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82,
                                        0x84, 'w', 'e', 'b', 'm', 0x42, 0x87})
                              << "webm";
        QTest::newRow("Matroska") << bytes({0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x82, 0x88, 'm', 'a', 't',
                                            'r', 'o', 's', 'k', 'a'})
                                  << "mkv";
        QTest::newRow("MPEG-TS") << tsPackets(5) << "ts";
        QTest::newRow("M2TS") << tsPackets(5, 192, 4) << "m2ts";
        // This head has only one 0x47, at offset 0, followed by 300 bytes of 0x12. One packet
        // start must not be enough for "ts", whereas the five packets in the rows above are.
        QTest::newRow("one sync byte is no stream") << tsPackets(1) + QByteArray(300, '\x12') << "";
        QTest::newRow("ID3 tag") << QByteArray("ID3\x04\0\0\0\0\0\x21", 10) << "mp3";
        QTest::newRow("MPEG audio frame") << bytes({0xFF, 0xFB, 0x90, 0x64, 0, 0}) << "mp3";
        QTest::newRow("ADTS AAC") << bytes({0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}) << "aac";
        QTest::newRow("AVI") << QByteArray("RIFF\0\0\0\0AVI LIST", 16) << "avi";
        QTest::newRow("Ogg") << QByteArray("OggS\0\x02", 6) << "ogg";
        QTest::newRow("an HTML page") << QByteArray("<!DOCTYPE html><html>") << "";
        QTest::newRow("nothing") << QByteArray() << "";
        // "FLV" alone is three bytes, fewer than the nine of the FLV row, and must give "".
        QTest::newRow("three bytes") << QByteArray("FLV") << "";
        // Real media files check the sniffer on heads read in the same amount a caller passes to
        // it.
        QTest::newRow("sample.mp4") << fileHead(TestMediaDir() + "/sample.mp4") << "mp4";
        QTest::newRow("sample.flv") << fileHead(TestMediaDir() + "/sample.flv") << "flv";
        QTest::newRow("an HLS segment") << fileHead(TestMediaDir() + "/hls/plain/v0/seg000.ts") << "ts";
    }
    void sniff() {
        QFETCH(QByteArray, head);
        QFETCH(QString, container);
        QCOMPARE(SniffContainer(head), container);
    }

    // The extension is replaced when it names another container and kept when it fits, including
    // in capitals and .mov for mp4. It is also kept when it is not a container's, or when no
    // container is known. It is appended when there is none.
    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("named");
        QTest::newRow("an FLV name for an MP4") << "clip.flv"
                                                << "mp4"
                                                << "clip.mp4";
        QTest::newRow("an MP4 may be called .mov") << "clip.mov"
                                                   << "mp4"
                                                   << "clip.mov";
        QTest::newRow("capitals that fit") << "CLIP.FLV"
                                           << "flv"
                                           << "CLIP.FLV";
        QTest::newRow("no extension") << "clip"
                                      << "ts"
                                      << "clip.ts";
        QTest::newRow("the user's own extension") << "clip.bin"
                                                  << "mp4"
                                                  << "clip.bin";
        // Only the part after the last dot counts as the extension, so the dots in the title stay.
        QTest::newRow("dots in the title") << "Part 1. The start.flv"
                                           << "webm"
                                           << "Part 1. The start.webm";
        QTest::newRow("nothing known") << "clip.flv"
                                       << ""
                                       << "clip.flv";
        // A name that is only a dot and an extension counts as having no extension, so the
        // container's extension is appended.
        QTest::newRow("a hidden name") << ".flv"
                                       << "mkv"
                                       << ".flv.mkv";
    }
    void names() {
        QFETCH(QString, name);
        QFETCH(QString, container);
        QFETCH(QString, named);
        QCOMPARE(NameForContainer(name, container), named);
    }

    // The media type's case is ignored and any parameters after ';' are dropped. Types that name
    // no container give an empty string.
    void types() {
        QCOMPARE(ContainerOfType("video/MP4; codecs=\"avc1.42E01E\""), QString("mp4"));
        QCOMPARE(ContainerOfType("video/webm"), QString("webm"));
        QCOMPARE(ContainerOfType("application/octet-stream"), QString());
        QCOMPARE(ContainerOfType("text/html; charset=utf-8"), QString());
    }
};

// Runs without a GUI application object, since only byte and string functions are tested here.
QTEST_GUILESS_MAIN(TestContainerSniff)
#include "test_container_sniff.moc"
