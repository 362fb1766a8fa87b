/*
 * Drives TFFPlayer over media that ffmpeg makes at test start: opening and playing to the end, a
 * sound-only file, pause, seek, a missing file, playlists refused both as a plain file and as a
 * growing download, closing from inside a position report, and the FitPictureRect geometry. Each
 * test takes a player from newPlayer, which loads the AV libraries only when they are not yet
 * loaded. A TRecordingSink stands in for the window and counts what would be shown. States,
 * positions and file facts are taken from the OnState, OnPosition and OnFileOpen signals, and the
 * QTRY waits spin the event loop so queued signals arrive.
 */
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <mutex>

#include "base/growing_file.h"
#include "playback/ff_player.h"
#include "playback/recording_sink.h"
#include "playback/video_sink.h"
#include "torture_corpus.h"

namespace {
// The inputs are endless test sources, so the "-t 2" placed before the codecs and the output path
// cuts every file to 2 s; the later tests rely on that length.
bool makeMedia(const QString& path, const QStringList& inputs, const QStringList& codecs) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-v", "error", "-y"} + inputs + QStringList{"-t", "2"} + codecs + QStringList{path});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}
}  // namespace

class TestFFPlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void opensAndPlaysToTheEnd();
    void soundOnlyFileDrawsWaveform();
    void pauseHoldsPosition();
    void seekMovesPosition();
    void missingFileNamesThePath();
    void playlistIsRefused();
    void closingFromAPositionReportReturns();
    void pictureIsFittedWithItsAspect_data();
    void pictureIsFittedWithItsAspect();

private:
    QTemporaryDir m_dir;
    QString m_clip, m_sound;
    // The player is parented to the test object, and the tests still delete it themselves once
    // they finish.
    TFFPlayer* newPlayer() {
        auto* p = new TFFPlayer(this);
        if (!p->AVLibrariesLoaded()) p->LoadAVLibraries(QString());
        return p;
    }
};

void TestFFPlayer::initTestCase() {
    m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    m_sound = m_dir.filePath(QStringLiteral("tone.wav"));
    // Short key frame intervals, so that a seek finds a key frame after its target.
    QVERIFY(makeMedia(m_clip,
                      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100"},
                      {"-c:v", "mpeg4", "-g", "5", "-c:a", "aac"}));
    // No codec options, so the WAV holds 2 s of a stereo tone at 22050 Hz.
    QVERIFY(
        makeMedia(m_sound, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-ac", "2"}, {}));
    // A throwaway player on the stack checks once that the libraries load, reporting LastError if
    // they do not.
    TFFPlayer p;
    QVERIFY2(p.LoadAVLibraries(QString()), qPrintable(p.LastError()));
    QVERIFY(p.AVLibrariesLoaded());
    QCOMPARE(TFFPlayer::Version(), QStringLiteral("1.1"));
}

void TestFFPlayer::opensAndPlaysToTheEnd() {
    TFFPlayer* p = newPlayer();
    TRecordingSink sink;
    qint64 duration = 0;
    int fw = 0, fh = 0;
    // The handler gets the duration in microseconds (about 2000000 for the 2 s clip) and the
    // picture size, and answers with the screen size it wants through the two pointers.
    connect(p, &TCustomPlayer::OnFileOpen, this, [&](qint64 d, int w, int h, int* sw, int* sh) {
        duration = d;
        fw = w;
        fh = h;
        *sw = 320;
        *sh = 200;
    });
    QList<int> states;
    // A queued connection records the states on the test thread; QTRY_VERIFY runs the event loop
    // that delivers them.
    connect(
        p, &TCustomPlayer::OnState, this, [&](int s) { states << s; }, Qt::QueuedConnection);
    QList<qint64> positions;
    connect(p, &TCustomPlayer::OnPosition, this, [&](qint64 pos) { positions << pos; });

    QVERIFY2(p->OpenFile(m_clip, &sink), qPrintable(p->LastError()));
    QVERIFY(p->IsOpen());
    QVERIFY(qAbs(duration - 2000000) < 100000);
    QCOMPARE(fw, 160);
    QCOMPARE(fh, 120);
    QCOMPARE(p->ScreenWidth, 320);  // the handler's size is kept
    // 6 s is three times the clip's length, which leaves room on a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(psEnd), 6000);
    QCOMPARE(states.first(), int(psPlay));
    QCOMPARE(states.count(psEnd), 1);
    QVERIFY(p->IsOpen());  // the file stays open at its end
    QCOMPARE(positions.last(), duration);
    // Reports never go backwards, and the last one is exactly the duration.
    QVERIFY(std::is_sorted(positions.begin(), positions.end()));
    // 25 pictures a second for 2 s gives 50; requiring 20 tolerates a loaded machine.
    QVERIFY(sink.frameCount() >= 20);  // about 50 pictures, none dropped on purpose
    QCOMPARE(sink.lastSize, QSize(160, 120));
    // 160 by 120 pictures give an aspect of 4/3.
    QVERIFY(qAbs(sink.lastAspect - 4.0 / 3.0) < 0.01);
    p->CloseFile(true);
    QVERIFY(!p->IsOpen());
    QVERIFY2(p->FileName().isEmpty(), qPrintable(p->FileName()));  // nothing is open any more
    QCOMPARE(p->LastFileName(), m_clip);                           // play starts it again
    QTRY_VERIFY(states.contains(psStop));
    delete p;
}

void TestFFPlayer::soundOnlyFileDrawsWaveform() {
    TFFPlayer* p = newPlayer();
    TRecordingSink sink;
    int fw = 0;
    connect(p, &TCustomPlayer::OnFileOpen, this, [&](qint64, int w, int, int*, int*) { fw = w; });
    QList<int> states;
    connect(
        p, &TCustomPlayer::OnState, this, [&](int s) { states << s; }, Qt::QueuedConnection);
    QVERIFY2(p->OpenFile(m_sound, &sink), qPrintable(p->LastError()));
    // A width of -1 marks a file that has no pictures.
    QCOMPARE(fw, -1);
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(psEnd), 6000);
    QVERIFY(sink.frameCount() > 10);
    QCOMPARE(sink.lastSize, QSize(320, 200));  // the waveform fills the surface
    // The waveform has no aspect of its own, and 0 is what FitPictureRect treats as square.
    QCOMPARE(sink.lastAspect, 0.0);
    QCOMPARE(p->LastPosition(), qint64(2000000));
    delete p;
}

void TestFFPlayer::pauseHoldsPosition() {
    TFFPlayer* p = newPlayer();
    TRecordingSink sink;
    QList<int> states;
    connect(p, &TCustomPlayer::OnState, this, [&](int s) { states << s; });
    QVERIFY(p->OpenFile(m_clip, &sink));
    // Pause only after 0.3 s has played, so the held position is clearly past the start.
    QTRY_VERIFY_WITH_TIMEOUT(p->LastPosition() > 300000, 3000);
    p->TogglePause();
    QVERIFY(p->IsPaused());
    // The first 100 ms lets the position settle after the pause; over the next 500 ms it may drift
    // by at most 10 ms.
    QTest::qWait(100);
    const qint64 held = p->LastPosition();
    QTest::qWait(500);
    QVERIFY(qAbs(p->LastPosition() - held) <= 10000);
    p->TogglePause();
    QVERIFY(!p->IsPaused());
    // After resuming, play must get more than 0.1 s past the held position within 2 s.
    QTRY_VERIFY_WITH_TIMEOUT(p->LastPosition() > held + 100000, 2000);
    QVERIFY(states.indexOf(psPause) < states.indexOf(psResume));
    delete p;
}

void TestFFPlayer::seekMovesPosition() {
    TFFPlayer* p = newPlayer();
    TRecordingSink sink;
    QList<int> states;
    connect(
        p, &TCustomPlayer::OnState, this, [&](int s) { states << s; }, Qt::QueuedConnection);
    QVERIFY(p->OpenFile(m_clip, &sink));
    QTRY_VERIFY_WITH_TIMEOUT(p->LastPosition() > 0, 2000);
    // Key frames every 5 pictures (0.2 s at 25 a second) let the seek to 1.2 s show at least 1.15
    // s within 600 ms.
    p->SeekTo(1200000);
    QTRY_VERIFY_WITH_TIMEOUT(p->LastPosition() >= 1150000, 600);
    // Beyond the end lands at the end.
    p->SeekTo(60000000);
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(psEnd), 2000);
    delete p;
}

void TestFFPlayer::missingFileNamesThePath() {
    TFFPlayer* p = newPlayer();
    TRecordingSink sink;
    // The spy counts every state signal, so no count after 50 ms shows that the failed open
    // started nothing.
    QSignalSpy states(p, &TCustomPlayer::OnState);
    const QString path = m_dir.filePath(QStringLiteral("nothing here.flv"));
    QVERIFY(!p->OpenFile(path, &sink));
    QCOMPARE(p->LastError(), path + QStringLiteral(": no such file or directory"));
    QVERIFY(!p->IsOpen());
    QTest::qWait(50);
    QCOMPARE(states.count(), 0);  // no event thread ran
    delete p;
}

// A playlist under a media name opens nothing it names, whole or still downloading: the open fails with
// the reason and no picture of the file it names is shown.
void TestFFPlayer::playlistIsRefused() {
    TTortureCorpus playlists;
    QVERIFY2(playlists.MakePlaylists(m_dir.path()), qPrintable(playlists.Error()));
    for (const TTortureCase& c : playlists.Cases()) {
        TFFPlayer* p = newPlayer();
        TRecordingSink sink;
        QVERIFY2(!p->OpenFile(c.Path, &sink), qPrintable(c.Name));
        QVERIFY2(p->LastError().startsWith(c.Path + QStringLiteral(": the file is a playlist (")),
                 qPrintable(p->LastError()));
        QCOMPARE(sink.frameCount(), 0);

        // The growing file has its full length and every byte marked written, yet it is never
        // finished, so the open runs as it would during a download.
        auto growing = std::make_shared<TGrowingFile>(c.Path);
        QFile source(c.Path);
        QVERIFY(source.open(QIODevice::ReadOnly));
        growing->SetLength(source.size());
        growing->MarkWritten(0, source.size());
        QSignalSpy opened(p, &TFFPlayer::OnOpenDone);
        // OpenGrowingFile returns at once; the outcome comes later as the first argument of
        // OnOpenDone, which must be false here.
        QVERIFY(p->OpenGrowingFile(growing, &sink));
        QVERIFY(opened.wait(10000));
        QCOMPARE(opened.at(0).at(0).toBool(), false);
        QVERIFY2(p->LastError().startsWith(c.Path + QStringLiteral(": the file is a playlist (")),
                 qPrintable(p->LastError()));
        QCOMPARE(sink.frameCount(), 0);
        delete p;
    }
}

void TestFFPlayer::closingFromAPositionReportReturns() {
    // The event thread waits for the report's handler, which closes the file: neither may wait for the other.
    TFFPlayer* p = newPlayer();
    TRecordingSink sink;
    int reports = 0;
    connect(p, &TCustomPlayer::OnPosition, this, [&](qint64) {
        ++reports;
        p->CloseFile(true);
    });
    QVERIFY(p->OpenFile(m_clip, &sink));
    QTRY_VERIFY_WITH_TIMEOUT(!p->IsOpen(), 3000);
    // Exactly one report arrives, because closing from the handler stops further reports.
    QCOMPARE(reports, 1);
    QVERIFY(p->OpenFile(m_clip, &sink));  // and the player opens again afterwards
    delete p;
}

void TestFFPlayer::pictureIsFittedWithItsAspect_data() {
    QTest::addColumn<QSize>("surface");
    QTest::addColumn<double>("aspect");
    QTest::addColumn<QRect>("rect");
    // Example: 4:3 in 640 by 300 uses the full height of 300, a width of 300 × 4/3 = 400, and x =
    // (640 − 400) / 2 = 120.
    QTest::newRow("4:3 in a wide window") << QSize(640, 300) << 4.0 / 3.0 << QRect(120, 0, 400, 300);
    QTest::newRow("4:3 in a tall window") << QSize(300, 600) << 4.0 / 3.0 << QRect(0, 188, 300, 224);
    QTest::newRow("16:9 in a wide window") << QSize(500, 101) << 16.0 / 9.0 << QRect(160, 0, 180, 101);
    // With no aspect, 200 by 100 gives a 100 by 100 square centred at x = 50.
    QTest::newRow("no aspect counts as square") << QSize(200, 100) << 0.0 << QRect(50, 0, 100, 100);
}

void TestFFPlayer::pictureIsFittedWithItsAspect() {
    QFETCH(QSize, surface);
    QFETCH(double, aspect);
    QFETCH(QRect, rect);
    QCOMPARE(FitPictureRect(surface, aspect), rect);
}

QTEST_GUILESS_MAIN(TestFFPlayer)
#include "test_ff_player.moc"
