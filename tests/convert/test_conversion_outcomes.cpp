// A conversion reports success only for a right result, judged against the ffmpeg tool on the same input:
// damaged packets are skipped past rather than ending the run, the streams taken are those the tool takes,
// and a run that cannot write a stream, or that stops far short of its input, fails with its reason.
#include <QtTest>

#include <random>

#include "media_fixture.h"

namespace {

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void putBigEndian32(QByteArray& b, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
}

// What the ffprobe tool says of a converted file: its duration and first picture's size (0 without).
struct Measure {
    bool opened = false;
    double seconds = 0;
    int width = 0, height = 0, streams = 0;
};

Measure measure(const QString& file) {
    Measure m;
    const ProcessRun r = runProgram(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration:stream=codec_type,width,height", "-of",
                    "default=noprint_wrappers=1", file});
    if (r.code != 0) return m;
    m.opened = true;
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
        const QString key = line.section('=', 0, 0), value = line.section('=', 1);
        if (key == "duration") m.seconds = value.toDouble();
        if (key == "codec_type") ++m.streams;
        if (key == "width" && !m.width) m.width = value.toInt();
        if (key == "height" && !m.height) m.height = value.toInt();
    }
    return m;
}

}  // namespace

class TestConversionOutcomes : public QObject {
    Q_OBJECT
    MediaFixture m_media;
    QString m_home;

    // 20 s of H.264 and AAC with about one bit in 256 flipped past the first 64 bytes, by a fixed seed:
    // packets and the tables that place them are damaged as in a download gone wrong.
    QString makeFlippedMp4(unsigned seed) {
        const QString clip = m_media.path("whole20.mp4");
        if (!QFile::exists(clip) &&
            m_media
                .makeClip("whole20.mp4", 20, "25", "320x240", true,
                          {"-c:v", "libx264", "-threads", "1", "-c:a", "aac", "-movflags", "+faststart"})
                .isEmpty())
            return QString();
        QByteArray bytes = readBytes(clip);
        std::mt19937 random(seed);
        std::uniform_int_distribution<long> position(64, long(bytes.size()) - 1);
        std::uniform_int_distribution<int> bit(0, 7);
        for (long n = 0; n < long(bytes.size()) / 256 + 1; ++n)
            bytes[qsizetype(position(random))] ^= char(1 << bit(random));
        const QString path = m_media.path(QStringLiteral("bitflip_%1.mp4").arg(seed));
        return writeBytes(path, bytes) ? path : QString();
    }

    // MPEG-TS whose program first names streams on some PIDs and then sends its media on others: the
    // first streams are announced and never carry a packet.
    QString makeMovedPidTs() {
        const QString head =
            m_media.makeClip("pid_head.ts", 1, "25", "320x240", true,
                             {"-c:v", "mpeg2video", "-c:a", "mp2", "-mpegts_start_pid", "0x100"});
        const QString tail = m_media.makeClip(
            "pid_tail.ts", 3, "25", "320x240", true,
            {"-c:v", "mpeg2video", "-c:a", "mp2", "-mpegts_start_pid", "0x200", "-output_ts_offset", "1"});
        // The head's tables (SDT, PAT, PMT) without any of its media packets.
        const QString path = m_media.path("moved_pids.ts");
        return writeBytes(path, readBytes(head).left(3 * 188) + readBytes(tail)) ? path : QString();
    }

    // A PNG whose header announces 100000x100000 pixels.
    QString makeHugeHeaderPng() {
        const QString small =
            m_media.make("small.png", {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1"});
        QByteArray bytes = readBytes(small);
        if (bytes.mid(12, 4) != "IHDR") return QString();
        putBigEndian32(bytes, 16, 100000);
        putBigEndian32(bytes, 20, 100000);
        // The chunk's CRC-32 over type and data, as PNG readers check it.
        quint32 crc = 0xffffffffu;
        for (qsizetype i = 12; i < 29; ++i) {
            crc ^= uchar(bytes[i]);
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
        }
        putBigEndian32(bytes, 29, ~crc);
        const QString path = m_media.path("huge_header.png");
        return writeBytes(path, bytes) ? path : QString();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_media.ok());
        m_home = m_media.path("home");
        QVERIFY(QDir().mkpath(m_home));
    }

    void resultsMatchTheTool_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("verb");
        QStringList inputs{makeMovedPidTs(), makeHugeHeaderPng()};
        // Damage that leaves the tool nothing to convert, and the sample tables pointing past the file.
        inputs << makeFlippedMp4(19);
        QVERIFY(!inputs.contains(QString()));
        for (const char* verb : {"transcode", "convert"})
            for (const QString& input : inputs)
                QTest::newRow(qPrintable(QFileInfo(input).fileName() + ' ' + verb)) << input << verb;
    }

    void resultsMatchTheTool() {
        QFETCH(QString, input);
        QFETCH(QString, verb);
        const QString name = QFileInfo(input).completeBaseName();
        const QString reference = m_media.path(name + "_tool.mkv");
        QFile::remove(reference);
        const ProcessRun tool = runProgram("ffmpeg", {"-nostdin", "-y", "-v", "quiet", "-i", input, "-c:v",
                                                      "mpeg4", "-c:a", "ac3", reference});
        const Measure want = measure(reference);
        const bool toolSucceeds = tool.code == 0 && want.opened && want.streams > 0;

        const QString dir = m_media.path(QStringLiteral("out_%1_%2").arg(name, verb));
        QVERIFY(QDir().mkpath(dir));
        const QStringList args =
            verb == "transcode"
                ? QStringList{"transcode", input, dir + "/out.mkv", "-o", "vcodec=mpeg4", "-o", "acodec=ac3"}
                : QStringList{"convert", input, "--to", "avi", "--out", dir};
        const ProcessRun r = runCli(args, 120000, m_home);
        QVERIFY2(!r.crashed, qPrintable(r.err));
        const QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        if (r.code != 0) {
            // A failure says why on its last line and leaves nothing; only the tool may fail here.
            QVERIFY2(!toolSucceeds,
                     qPrintable(QStringLiteral("exit %1: %2").arg(r.code).arg(r.err.right(800))));
            const QString last = r.err.trimmed().section('\n', -1);
            QVERIFY2(last.startsWith("zenbrook-cli: ") && last.size() > 30, qPrintable(r.err.right(800)));
            QCOMPARE(files, QStringList());
            return;
        }
        if (!toolSucceeds) {
            // Where the tool gets nothing, a success still has to hold media.
            QCOMPARE(files.size(), 1);
            const Measure got = measure(dir + '/' + files.first());
            QVERIFY2(got.streams > 0 && got.seconds > 0, qPrintable(files.first()));
            return;
        }
        QCOMPARE(files.size(), 1);
        const Measure got = measure(dir + '/' + files.first());
        QVERIFY2(got.seconds >= want.seconds - 0.5,
                 qPrintable(QStringLiteral("%1 s of the tool's %2 s").arg(got.seconds).arg(want.seconds)));
        if (verb == "transcode") {
            QCOMPARE(got.width, want.width);
            QCOMPARE(got.height, want.height);
            QCOMPARE(got.streams, want.streams);
        }
    }
};

QTEST_GUILESS_MAIN(TestConversionOutcomes)
#include "test_conversion_outcomes.moc"
