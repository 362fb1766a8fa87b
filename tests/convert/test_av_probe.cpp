/*
 * Tests TAVProbe against three small files made once in initTestCase: a mono WAV tone, a silent
 * MPEG-4 AVI, and an MKV with picture, MP2 sound and title and album tags. The cases check stream
 * counts and per-stream info, and the exact av_log messages the probe writes for missing or wrong
 * streams. They also check the error texts when opening fails, that a closed or destroyed probe
 * leaves an attached input open, the info text line by line, and the static size and time
 * formatting.
 */
#include <QtTest>

#include "convert/av_probe.h"
#include "media/codec_loader.h"
#include "media_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

// Each test builds its own TAVProbe; only the fixture's files are shared between tests.
class TestAVProbe : public QObject {
    Q_OBJECT
    MediaFixture m_media;
    // Paths returned by the fixture; an empty one means ffmpeg failed.
    QString m_audio, m_video, m_clip;

private slots:
    void initTestCase() {
        // The conversion libraries must be loaded before any probe runs.
        QVERIFY(FFLoader().LoadLibraries(ConversionLibrarySet()));
        m_audio = m_media.make(
            "tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1", "-ac", "1"});
        m_video = m_media.makeClip("picture.avi", 1, "25", "160x120", false, {"-c:v", "mpeg4"});
        m_clip = m_media.makeClip(
            "clip.mkv", 2, "25", "160x120", true,
            {"-c:v", "mpeg4", "-c:a", "mp2", "-metadata", "title=Probe Clip", "-metadata", "album=Tests"});
        QVERIFY(!m_audio.isEmpty() && !m_video.isEmpty() && !m_clip.isEmpty());
    }

    void audioOnlyFile() {
        TAVProbe probe;
        QVERIFY2(probe.LoadFile(m_audio), qPrintable(probe.LastError()));
        QCOMPARE(probe.StreamCount(), 1);
        QCOMPARE(probe.AudioCount(), 1);
        QCOMPARE(probe.VideoCount(), 0);
        QCOMPARE(probe.FirstAudio(), 0);
        QCOMPARE(probe.FirstVideo(), -1);
        TProbeAudioInfo a;
        // Index -1 is expected to pick the first stream of the asked kind.
        probe.GetAudioInfo(-1, a);
        QCOMPARE(a.Channels, 1);
        QCOMPARE(a.SampleRate, 22050);
        QCOMPARE(QByteArray(a.CodecName), QByteArray("pcm_s16le"));
        // Mono 16-bit PCM at 22050 Hz: 22050 × 16 = 352800 bits/s.
        QCOMPARE(a.BitRate, 22050 * 16);
        // Created after the audio query, so only the failing video query's messages are caught.
        LibraryLogCapture log;
        TProbeVideoInfo v;
        probe.GetVideoInfo(-1, v);
        QVERIFY(log.contains("no video stream.\n"));
        // A failed query leaves -1 values and an empty codec name in the info.
        QCOMPARE(v.Width, -1);
        QCOMPARE(v.Duration, int64_t(-1));
        QCOMPARE(QByteArray(v.CodecName), QByteArray());
    }

    void videoOnlyFileAndBadIndexes() {
        TAVProbe probe;
        QVERIFY2(probe.LoadFile(m_video), qPrintable(probe.LastError()));
        QCOMPARE(probe.AudioCount(), 0);
        QCOMPARE(probe.FirstAudio(), -1);
        TProbeVideoInfo v;
        probe.GetVideoInfo(-1, v);
        QCOMPARE(v.Width, 160);
        QCOMPARE(v.Height, 120);
        // The frame rate is compared as num/den, so 25/1 and 50/2 both pass.
        QCOMPARE(v.FrameRateNum / double(v.FrameRateDen), 25.0);
        QCOMPARE(QByteArray(v.CodecName), QByteArray("mpeg4"));
        QVERIFY(qAbs(v.DisplayAspect - 4.0f / 3.0f) < 0.01f);
        // Duration within ±40 ms of 1 s, which is one frame at 25 fps.
        QVERIFY(v.DurationUs >= 960000 && v.DurationUs <= 1040000);

        LibraryLogCapture log;
        TProbeAudioInfo a;
        probe.GetAudioInfo(-1, a);
        probe.GetVideoInfo(5, v);
        QCOMPARE(v.Width, -1);
        probe.GetAudioInfo(0, a);
        QCOMPARE(a.Channels, -1);
        // The exact list and its order: any other library message logged during the three calls
        // makes this fail.
        QCOMPARE(log.lines(), QStringList({"no audio stream.\n", "stream index #5 is invalid.\n",
                                           "stream #0 is not audio stream.\n"}));
    }

    // Each row gives a file, an optional forced format and the exact LastError text.
    void openFailures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("error");
        const QString missing = m_media.path("missing.flv");
        QTest::newRow("missing file") << missing << QString() << missing + ": no such file or directory";
        QTest::newRow("unknown forced format") << m_video << "nosuchformat"
                                               << "Unknown input format: nosuchformat";
        QFile junk(m_media.path("junk.bin"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // 4096 bytes of 0x01, which no format is expected to recognise.
        junk.write(QByteArray(4096, '\x01'));
        junk.close();
        QTest::newRow("not media") << junk.fileName() << QString() << junk.fileName() + ": Unknown format";
    }

    void openFailures() {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(QString, error);
        TAVProbe probe;
        QVERIFY(!probe.LoadFile(file, format));
        QCOMPARE(probe.LastError(), error);
        // After a failed load the probe reports -1 streams and no input.
        QCOMPARE(probe.StreamCount(), -1);
        QVERIFY(probe.Input() == nullptr);
        LibraryLogCapture log;
        QCOMPARE(probe.GetFileSize(), int64_t(-1));
        QVERIFY(probe.GetInfoText().isEmpty());
        // Queries on an unloaded probe log "file not loaded.", and the size query returns -1.
        QVERIFY(log.contains("file not loaded.\n"));
    }

    void closeLeavesAttachedInputOpen() {
        AVFormatContext* ctx = nullptr;
        // The test opens the input itself, so the probe must neither own it nor close it.
        QCOMPARE(avformat_open_input(&ctx, m_clip.toUtf8().constData(), nullptr, nullptr), 0);
        QVERIFY(avformat_find_stream_info(ctx, nullptr) >= 0);
        {
            TAVProbe probe;
            probe.AttachInput(ctx);
            QVERIFY(!probe.OwnsInput());
            QCOMPARE(probe.StreamCount(), 2);
            probe.Close();
            QCOMPARE(probe.StreamCount(), -1);
            // Attached again so that the destructor, not Close, is what detaches it this time.
            probe.AttachInput(ctx);
        }  // destroying the probe detaches too
        AVPacket* pkt = av_packet_alloc();
        // A read returning 0 shows that neither path closed the context.
        QCOMPARE(av_read_frame(ctx, pkt), 0);  // still open and readable
        av_packet_free(&pkt);
        // The test still owns ctx and closes it here.
        avformat_close_input(&ctx);
    }

    void infoText() {
        TAVProbe probe;
        QVERIFY(probe.LoadFile(m_clip));
        const QStringList lines = probe.GetInfoText().split('\n');
        const qint64 size = QFileInfo(m_clip).size();
        // Entries 0-8 come from the file and its tags, and entries 9 and 10 from the two streams.
        QCOMPARE(lines.value(0), "File Name: " + m_clip);
        QCOMPARE(lines.value(1), QString("Format Name: matroska,webm"));
        QCOMPARE(lines.value(2), QString("Format Long Name: Matroska / WebM"));
        // Size in KB with two decimals, computed from the file's real size.
        QCOMPARE(lines.value(3), QString::asprintf("File Size: %.2f KB", size / 1024.0));
        QCOMPARE(lines.value(4), QString("StartTime: 0.000000"));
        // The duration may run up to 49 ms past 2 s, as the container reports it.
        QVERIFY2(QRegularExpression("^Duration: 00:00:02\\.0[0-4]\\d$").match(lines.value(5)).hasMatch(),
                 qPrintable(lines.value(5)));
        QVERIFY(lines.value(6).startsWith("Bit Rate: ") && lines.value(6).endsWith(" Kbps"));
        QCOMPARE(lines.value(7), QString("Title: Probe Clip"));
        QCOMPARE(lines.value(8), QString("Album: Tests"));
        QVERIFY2(lines.value(9).startsWith("Stream #0, 1/1000: Video: mpeg4"), qPrintable(lines.value(9)));
        QVERIFY(lines.value(9).contains("160x120"));
        // Matroska streams use a 1/1000 time base; the video stream's own duration is expected to
        // be N/A.
        QVERIFY2(QRegularExpression(", 25\\.00 tb\\(r\\), StartTime: 0\\.\\d{6}, Duration: N/A$")
                     .match(lines.value(9))
                     .hasMatch(),
                 qPrintable(lines.value(9)));
        QVERIFY2(lines.value(10).startsWith("Stream #1, 1/1000: Audio: mp2, 44100 Hz"),
                 qPrintable(lines.value(10)));
        QCOMPARE(lines.size(), 12);  // the text ends with a line break
        QCOMPARE(lines.value(11), QString());
    }

    void sizeAndTimeTexts_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("time");
        // The value is read as bytes by SizeText and as microseconds by TimeText: 1024 stays in
        // bytes, and 1024 µs shows as 1 ms.
        QTest::newRow("small") << qint64(1024) << "1024 Byte"
                               << "00:00:00.001";
        // One byte past 1024 switches the size to KB.
        QTest::newRow("kilo") << qint64(1025) << "1.00 KB"
                              << "00:00:00.001";
        // 1048577 µs is 1.048577 s, shown as .048, so the fraction is cut, not rounded.
        QTest::newRow("mega") << qint64(1048577) << "1.00 MB"
                              << "00:00:01.048";
        // 5 × 2^30 = 5368709120, beyond a 32-bit int: 5.00 GB as bytes, and 5368.709 s =
        // 1:29:28.709 as µs.
        QTest::newRow("beyond 32 bits") << qint64(5) * 1073741824 << "5.00 GB"
                                        << "01:29:28.709";
        // 9 × 10^10 bytes / 2^30 ≈ 83.82 GB; 90000 s shows as 25 hours, with no wrap at a day.
        QTest::newRow("more than a day") << qint64(90000) * 1000000 << "83.82 GB"
                                         << "25:00:00.000";
    }

    void sizeAndTimeTexts() {
        QFETCH(qint64, value);
        QFETCH(QString, size);
        QFETCH(QString, time);
        QCOMPARE(TCustomAVProbe::SizeText(value), size);
        QCOMPARE(TCustomAVProbe::TimeText(value), time);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestAVProbe)
#include "test_av_probe.moc"
