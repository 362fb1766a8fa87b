// Playing a file while it downloads: the reader hands the decoder only bytes marked written, whatever
// order they arrive in, so every picture equals the one decoded from the complete file; a task that fails
// or pauses ends the reading with its own message; the player buffers, plays through the rename at
// completion, and ends with the task's message when the download stops.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

#include "playback/ff_player.h"
#include "playback/growing_reader.h"
#include "playback/recording_sink.h"
#include "scripted_download.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

Q_DECLARE_METATYPE(TArrival)

namespace {
// One checksum per decoded picture of the first video stream, in decoding order. pb: read through it
// (a custom I/O context) instead of opening path. error: the FFmpeg error that ended the reading early.
QVector<QByteArray> PictureChecksums(const QString& path, AVIOContext* pb = nullptr, int* error = nullptr) {
    QVector<QByteArray> sums;
    AVFormatContext* ic = avformat_alloc_context();
    if (pb) {
        ic->pb = pb;
        ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    int err = avformat_open_input(&ic, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (err >= 0) err = avformat_find_stream_info(ic, nullptr);
    const int index = err >= 0 ? av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    const AVCodec* codec =
        index >= 0 ? avcodec_find_decoder(ic->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (err >= 0 && dec) {
        avcodec_parameters_to_context(dec, ic->streams[index]->codecpar);
        err = avcodec_open2(dec, codec, nullptr);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            const auto fmt = AVPixelFormat(frame->format);
            QByteArray bytes(av_image_get_buffer_size(fmt, frame->width, frame->height, 1), 0);
            av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(bytes.data()), int(bytes.size()), frame->data,
                                    frame->linesize, fmt, frame->width, frame->height, 1);
            sums.append(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
        }
    };
    while (err >= 0 && dec && (err = av_read_frame(ic, pkt)) >= 0) {
        if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) drain();
        av_packet_unref(pkt);
    }
    if (dec && avcodec_send_packet(dec, nullptr) >= 0) drain();
    if (error) *error = err == AVERROR_EOF ? 0 : err;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&ic);
    return sums;
}
}  // namespace

class TestGrowingPlay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void picturesEqualTheCompleteFile_data();
    void picturesEqualTheCompleteFile();
    void bytesReadAreWrittenBytes_data();
    void bytesReadAreWrittenBytes();
    void stoppedTaskEndsTheReading_data();
    void stoppedTaskEndsTheReading();
    void playerBuffersAndPlaysThroughTheRename();
    void playerEndsWithTheTaskMessage();
    void stallIsCountedAndShown();
    void seekLeavesAWaitForAMissingRegion();
    void closingWhileOpeningReturns();

private:
    QString clip(bool faststart) const { return faststart ? m_faststart : m_tailIndex; }
    QTemporaryDir m_dir;
    QString m_faststart, m_tailIndex;
};

void TestGrowingPlay::initTestCase() {
    m_faststart = m_dir.filePath("faststart.mp4");
    m_tailIndex = m_dir.filePath("tail.mp4");
    QVERIFY(MakeStreamClip(m_faststart, true));
    QVERIFY(MakeStreamClip(m_tailIndex, false));
    // The two layouts really differ: the index is at the front of one and at the end of the other.
    QFile fast(m_faststart), tail(m_tailIndex);
    QVERIFY(fast.open(QIODevice::ReadOnly) && tail.open(QIODevice::ReadOnly));
    const QByteArray a = fast.readAll(), b = tail.readAll();
    QVERIFY(a.indexOf("moov") < a.indexOf("mdat"));
    QVERIFY(b.indexOf("moov") > b.indexOf("mdat"));
    TFFPlayer p;
    QVERIFY2(p.LoadAVLibraries(QString()), qPrintable(p.LastError()));
}

void TestGrowingPlay::picturesEqualTheCompleteFile_data() {
    QTest::addColumn<bool>("faststart");
    QTest::addColumn<TArrival>("arrival");
    for (bool faststart : {true, false}) {
        const char* layout = faststart ? "faststart" : "index at the end";
        QTest::addRow("%s, in order", layout) << faststart << TArrival::InOrder;
        QTest::addRow("%s, five ranges", layout) << faststart << TArrival::FiveRanges;
        QTest::addRow("%s, backwards", layout) << faststart << TArrival::Backwards;
        QTest::addRow("%s, shuffled", layout) << faststart << TArrival::Shuffled;
    }
}

void TestGrowingPlay::picturesEqualTheCompleteFile() {
    QFETCH(bool, faststart);
    QFETCH(TArrival, arrival);
    const QVector<QByteArray> expected = PictureChecksums(clip(faststart));
    QCOMPARE(expected.size(), 75);  // 3 s at 25 pictures a second

    TScriptedDownload download(clip(faststart), m_dir.filePath("work.bkd"), m_dir.filePath("done.mp4"));
    TGrowingReader reader(download.File);
    QVERIFY2(reader.Open(), qPrintable(reader.Error()));
    std::atomic<int> waits = 0;
    std::atomic<bool> caughtUp = false;
    reader.WaitingChanged = [&](bool waiting) {
        waits += waiting ? 1 : 0;
        if (waiting) caughtUp = true;
    };
    // Half the file, then the rest once the reading has caught up with it.
    download.HoldAfter = download.Chunks(4096) / 2;
    download.Gate = &caughtUp;
    download.Start(arrival, 4096, 1);
    int error = 0;
    const QVector<QByteArray> got = PictureChecksums(download.File->Path(), reader.Context(), &error);
    download.Join();
    QCOMPARE(error, 0);
    QCOMPARE(got, expected);
    QVERIFY(waits > 0);  // the reading did run ahead of the download
    QCOMPARE(download.File->Path(), m_dir.filePath("done.mp4"));
}

void TestGrowingPlay::bytesReadAreWrittenBytes_data() {
    QTest::addColumn<TArrival>("arrival");
    QTest::newRow("five ranges") << TArrival::FiveRanges;
    QTest::newRow("backwards") << TArrival::Backwards;
    QTest::newRow("shuffled") << TArrival::Shuffled;
}

// Reads at random places (a demuxer's seeks) while the chunks arrive: every byte read is the file's own,
// never the poison still on disk where nothing has been written.
void TestGrowingPlay::bytesReadAreWrittenBytes() {
    QFETCH(TArrival, arrival);
    TScriptedDownload download(m_tailIndex, m_dir.filePath("raw.bkd"), m_dir.filePath("raw.mp4"));
    const QByteArray& data = download.Data();
    TGrowingReader reader(download.File);
    QVERIFY2(reader.Open(), qPrintable(reader.Error()));
    AVIOContext* pb = reader.Context();
    QCOMPARE(avio_size(pb), qint64(data.size()));
    download.Start(arrival, 1000, 1);
    std::mt19937 random(7);
    QByteArray buf(20000, 0);
    qint64 checked = 0;
    for (int i = 0; i < 60; ++i) {
        const qint64 at = std::uniform_int_distribution<qint64>(0, data.size() - 1)(random);
        QCOMPARE(avio_seek(pb, at, SEEK_SET), at);
        const int n = avio_read(pb, reinterpret_cast<unsigned char*>(buf.data()), int(buf.size()));
        QVERIFY(n > 0);
        QCOMPARE(n, int(std::min<qint64>(buf.size(), data.size() - at)));
        QVERIFY2(buf.left(n) == data.mid(at, n), qPrintable(QStringLiteral("bytes at %1 differ").arg(at)));
        checked += n;
    }
    download.Join();
    QVERIFY(checked > data.size());
}

void TestGrowingPlay::stoppedTaskEndsTheReading_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("message");
    QTest::newRow("failed") << int(TGrowingFile::EState::Failed) << "The server closed the connection";
    QTest::newRow("paused") << int(TGrowingFile::EState::Paused) << "Paused";
}

void TestGrowingPlay::stoppedTaskEndsTheReading() {
    QFETCH(int, state);
    QFETCH(QString, message);
    TScriptedDownload download(m_faststart, m_dir.filePath("stop.bkd"), m_dir.filePath("stop.mp4"));
    TGrowingReader reader(download.File);
    QVERIFY2(reader.Open(), qPrintable(reader.Error()));
    const int chunks = int(download.Data().size() / 4096);
    download.Start(TArrival::InOrder, 4096, 1, chunks / 2, TGrowingFile::EState(state), message);
    int error = 0;
    const QVector<QByteArray> got = PictureChecksums(download.File->Path(), reader.Context(), &error);
    download.Join();
    QCOMPARE(error, AVERROR(EIO));
    QCOMPARE(reader.Error(), message);
    // What arrived before the stop decoded as it should.
    const QVector<QByteArray> expected = PictureChecksums(m_faststart);
    QVERIFY(!got.isEmpty() && got.size() < expected.size());
    QCOMPARE(got, expected.mid(0, got.size()));
}

void TestGrowingPlay::playerBuffersAndPlaysThroughTheRename() {
    TScriptedDownload download(m_tailIndex, m_dir.filePath("play.bkd"), m_dir.filePath("play.mp4"));
    TFFPlayer player;
    TRecordingSink sink;
    QSignalSpy opened(&player, &TFFPlayer::OnOpenDone);
    QSignalSpy buffering(&player, &TFFPlayer::OnBuffering);
    QList<int> states;
    QObject receiver;  // declared after states, so no late state event reaches a finished test
    connect(
        &player, &TCustomPlayer::OnState, &receiver, [&](int s) { states << s; }, Qt::QueuedConnection);
    // Arriving a little slower than it plays at first: the player has to wait.
    download.Start(TArrival::FiveRanges, 2048, 8);
    QVERIFY(player.OpenGrowingFile(download.File, &sink));
    QVERIFY(player.IsOpening());
    QVERIFY(opened.wait(20000));
    QCOMPARE(opened.at(0).at(0).toBool(), true);
    QVERIFY(player.IsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(psEnd), 30000);
    download.Join();
    QVERIFY(!buffering.isEmpty());
    QCOMPARE(buffering.first().at(0).toBool(), true);
    QVERIFY(!player.IsBuffering());
    QCOMPARE(player.FileName(), m_dir.filePath("play.mp4"));
    const TFFPlayer::TPlayStats stats = player.Stats();
    QVERIFY(stats.FirstPictureTime > 0);
    QVERIFY(stats.Frames > 60);
    QVERIFY(sink.frameCount() > 60);
    player.CloseFile(true);
}

void TestGrowingPlay::playerEndsWithTheTaskMessage() {
    TScriptedDownload download(m_faststart, m_dir.filePath("fail.bkd"), m_dir.filePath("fail.mp4"));
    TFFPlayer player;
    TRecordingSink sink;
    QSignalSpy opened(&player, &TFFPlayer::OnOpenDone);
    QList<int> states;
    QObject receiver;  // declared after states, so no late state event reaches a finished test
    connect(
        &player, &TCustomPlayer::OnState, &receiver, [&](int s) { states << s; }, Qt::QueuedConnection);
    const QString message = QStringLiteral("Connection timed out");
    download.Start(TArrival::InOrder, 4096, 2, int(download.Data().size() / 4096 / 2),
                   TGrowingFile::EState::Failed, message);
    QVERIFY(player.OpenGrowingFile(download.File, &sink));
    QVERIFY(opened.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(psEnd), 30000);
    QCOMPARE(player.LastError(), message);
    player.CloseFile(true);

    // A task that fails before the header arrives: the opening fails with its message.
    TScriptedDownload early(m_tailIndex, m_dir.filePath("early.bkd"), m_dir.filePath("early.mp4"));
    early.Start(TArrival::InOrder, 4096, 0, 2, TGrowingFile::EState::Failed, message);
    QSignalSpy openedEarly(&player, &TFFPlayer::OnOpenDone);
    QVERIFY(player.OpenGrowingFile(early.File, &sink));
    QVERIFY(openedEarly.wait(20000));
    QCOMPARE(openedEarly.at(0).at(0).toBool(), false);
    QVERIFY(!player.IsOpen() && !player.IsOpening());
    QCOMPARE(player.LastError(), message);
}

// The transfer holds still for 2.5 s once half the file (1.5 s of video) is there: the pictures stop,
// which the player counts as one stall of about a second (the hold less what its queues covered) and
// shows as buffering.
void TestGrowingPlay::stallIsCountedAndShown() {
    TScriptedDownload download(m_faststart, m_dir.filePath("stall.bkd"), m_dir.filePath("stall.mp4"));
    TFFPlayer player;
    TRecordingSink sink;
    QSignalSpy opened(&player, &TFFPlayer::OnOpenDone);
    QList<bool> buffering;
    QList<int> framesWhenBuffering;
    QObject receiver;
    connect(
        &player, &TFFPlayer::OnBuffering, &receiver,
        [&](bool on) {
            buffering << on;
            framesWhenBuffering << sink.frameCount();
        },
        Qt::DirectConnection);
    QList<int> states;
    connect(
        &player, &TCustomPlayer::OnState, &receiver, [&](int s) { states << s; }, Qt::QueuedConnection);
    download.HoldAfter = download.Chunks(4096) / 2;
    download.HoldMs = 2500;
    download.Start(TArrival::InOrder, 4096, 0);
    QVERIFY(player.OpenGrowingFile(download.File, &sink));
    QVERIFY(opened.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(psEnd), 30000);
    download.Join();
    const TFFPlayer::TPlayStats stats = player.Stats();
    QCOMPARE(stats.Stalls, 1);
    QVERIFY2(stats.StallSeconds > 0.4 && stats.StallSeconds < 2.5,
             qPrintable(QString::number(stats.StallSeconds)));
    // Shown while the pictures stood still, after some had been shown, and over by the end.
    QVERIFY(buffering.size() >= 2);
    QVERIFY(
        std::any_of(framesWhenBuffering.begin(), framesWhenBuffering.end(), [](int n) { return n > 10; }));
    QCOMPARE(buffering.last(), false);
    player.CloseFile(true);
}

// The head and the last quarter have arrived, the middle never does: the player waits in the middle
// until a seek into the last quarter takes it there (the wait does not hold the seek back).
void TestGrowingPlay::seekLeavesAWaitForAMissingRegion() {
    TScriptedDownload download(m_faststart, m_dir.filePath("hole.bkd"), m_dir.filePath("hole.mp4"));
    const int chunks = download.Chunks(4096);
    QVector<int> order;
    for (int i = 0; i < chunks; ++i)
        if (i < chunks * 3 / 10 || i >= chunks * 3 / 4) order.append(i);
    download.StartOrder(order, 4096, 0, -1, TGrowingFile::EState::Running);
    download.Join();
    TFFPlayer player;
    TRecordingSink sink;
    QSignalSpy opened(&player, &TFFPlayer::OnOpenDone);
    QVERIFY(player.OpenGrowingFile(download.File, &sink));
    QVERIFY(opened.wait(20000));
    const qint64 hole = qint64(chunks * 3 / 10) * 4096;
    QTRY_VERIFY_WITH_TIMEOUT(player.IsBuffering(), 20000);
    QCOMPARE(download.File->ContiguousFrom(0), hole);  // nothing past the hole came meanwhile
    player.SeekTo(2600000);                            // 2.6 s of 3: in the last quarter
    QTRY_VERIFY_WITH_TIMEOUT(player.Stats().SeekPictureTime > 0, 20000);  // a picture of the new position
    QVERIFY(download.File->Wanted() >= qint64(chunks * 3 / 4) * 4096);    // the downloader was told
    player.CloseFile(true);
}

// Closing (or opening another file) while the header is still awaited ends the wait at once.
void TestGrowingPlay::closingWhileOpeningReturns() {
    TScriptedDownload download(m_faststart, m_dir.filePath("never.bkd"), m_dir.filePath("never.mp4"));
    TFFPlayer player;
    TRecordingSink sink;
    QSignalSpy opened(&player, &TFFPlayer::OnOpenDone);
    QVERIFY(player.OpenGrowingFile(download.File, &sink));
    QTRY_VERIFY(player.IsBuffering());
    player.CloseFile(true);
    QVERIFY(!player.IsOpening());
    QTest::qWait(50);
    QVERIFY(opened.isEmpty());
    QCOMPARE(download.File->Wanted(), qint64(-1));
}

QTEST_MAIN(TestGrowingPlay)
#include "test_growing_play.moc"
