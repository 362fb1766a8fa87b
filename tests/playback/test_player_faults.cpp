// The player engine on awkward inputs: streams that appear while playing, a connection that breaks, seeks
// while paused, files cut short. Sound goes to a file through SDL's file-writing driver, so what was heard
// can be checked.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

#include "common/test_site.h"
#include "playback/ff_player.h"
#include "playback/player_media.h"
#include "playback/recording_sink.h"

namespace {

// The loudest sample of 16-bit sound.
int peakOf(const QByteArray& data) {
    const auto* s = reinterpret_cast<const qint16*>(data.constData());
    int peak = 0;
    for (qsizetype i = 0; i < data.size() / 2; ++i) peak = std::max(peak, std::abs(int(s[i])));
    return peak;
}
}  // namespace

class TestPlayerFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lateSoundStreamIsPlayed_data();
    void lateSoundStreamIsPlayed();
    void seekWhilePausedShowsTheNewPosition();
    void readErrorThenSeekAndPauseReturn();
    void fileCutShortStillEnds();

private:
    QTemporaryDir m_dir;
    QString m_capture;
    QString m_clip;
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    std::unique_ptr<TFFPlayer> newPlayer() {
        auto p = std::make_unique<TFFPlayer>();
        if (!p->AVLibrariesLoaded()) p->LoadAVLibraries(QString());
        return p;
    }
};

void TestPlayerFaults::initTestCase() {
    m_capture = path("out.raw");
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", m_capture.toUtf8());
    m_clip = path("clip.mp4");
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:v", "mpeg4", "-g", "5", "-c:a",
                       "aac", m_clip}));
    // FLV creates its streams as their first packets arrive; a picture stream that does not compress fills
    // the first 12 s with more than the 5 MB the library reads while opening, so the sound is not known
    // when playing starts.
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "nullsrc=size=160x120:rate=25:d=14,geq=random(1)*255:128:128",
                       "-itsoffset", "12", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v",
                       "flv1", "-q:v", "4", "-c:a", "mp3", "-ar", "22050", path("late.flv")}));
    QVERIFY(MakeLateSoundTs(QDir(m_dir.path())));
}

void TestPlayerFaults::lateSoundStreamIsPlayed_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("start");  // where playing starts, shortly before the sound
    QTest::newRow("FLV, sound from 12 s") << path("late.flv") << qint64(11000000);
    QTest::newRow("transport stream gaining a sound stream") << path("late.ts") << qint64(8000000);
}

void TestPlayerFaults::lateSoundStreamIsPlayed() {
    QFETCH(QString, file);
    QFETCH(qint64, start);
    QFile::remove(m_capture);
    QList<int> states;  // outlives the player, whose queued reports it receives
    TRecordingSink sink;
    auto p = newPlayer();
    connect(
        p.get(), &TCustomPlayer::OnState, p.get(), [&](int s) { states << s; }, Qt::QueuedConnection);
    QVERIFY2(p->OpenFile(file, &sink), qPrintable(p->LastError()));
    p->SeekTo(start);
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(psEnd), 15000);
    QVERIFY(sink.frameCount() > 25);
    p->CloseFile(true);
    QFile f(m_capture);
    QVERIFY2(f.open(QIODevice::ReadOnly), "no sound was played");
    QVERIFY(peakOf(f.readAll()) > 2000);  // the tone, not silence
}

void TestPlayerFaults::seekWhilePausedShowsTheNewPosition() {
    QList<qint64> positions;
    TRecordingSink sink;
    auto p = newPlayer();
    connect(p.get(), &TCustomPlayer::OnPosition, p.get(), [&](qint64 pos) { positions << pos; });
    QVERIFY(p->OpenFile(m_clip, &sink));
    QTRY_VERIFY_WITH_TIMEOUT(p->LastPosition() > 300000, 3000);
    p->TogglePause();
    QTest::qWait(100);
    const int shown = sink.frameCount();
    p->SeekTo(2000000);
    // The new picture and its time show while still paused.
    QTRY_VERIFY_WITH_TIMEOUT(sink.frameCount() > shown, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(p->LastPosition() - 2000000) < 250000, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(positions.last() - 2000000) < 250000,
                             1000);  // the report reaches the owner
    QVERIFY(p->IsPaused());
    QTest::qWait(300);
    QVERIFY(qAbs(p->LastPosition() - 2000000) < 250000);  // and it holds there
    // A second seek while paused, backwards.
    const int shownAgain = sink.frameCount();
    p->SeekTo(1000000);
    QTRY_VERIFY_WITH_TIMEOUT(sink.frameCount() > shownAgain, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(p->LastPosition() - 1000000) < 250000, 2000);
    p->TogglePause();
    QTRY_VERIFY_WITH_TIMEOUT(p->LastPosition() > 1400000, 2000);
}

void TestPlayerFaults::readErrorThenSeekAndPauseReturn() {
    // The site breaks the first answer off after 60 KB: a read error in the middle of the file. Seeking
    // then asks again with a range, which the site answers whole.
    QTemporaryDir media;
    // FLV is read straight through, so the break reaches the player as a read error.
    QVERIFY(RunFfmpeg({"-i", m_clip, "-c:v", "flv1", "-g", "5", "-c:a", "mp3", "-ar", "22050",
                       media.filePath("clip.flv")}));
    TTestSite site;
    QJsonObject entry{{"id", "zbclip00001"},
                      {"title", "clip"},
                      {"media", "clip.flv"},
                      {"faults", QJsonObject{{"drop", 60000}, {"dropcount", 1}}}};
    const QString catalog = site.WriteCatalog(QJsonObject{{"videos", QJsonArray{entry}}});
    QVERIFY2(site.Start({"--catalog", catalog, "--media", media.path()}), qPrintable(site.Error()));
    QList<int> states;  // outlives the player, whose queued reports it receives
    TRecordingSink sink;
    auto p = newPlayer();
    connect(
        p.get(), &TCustomPlayer::OnState, p.get(), [&](int s) { states << s; }, Qt::QueuedConnection);
    QVERIFY2(p->OpenFile(site.Url("/get_video?video_id=zbclip00001"), &sink), qPrintable(p->LastError()));
    // The data read before the break plays out; then nothing more comes.
    QTRY_VERIFY_WITH_TIMEOUT(site.RequestCount() >= 1 && p->LastPosition() > 0, 5000);
    QTest::qWait(1500);
    p->SeekTo(1000000);
    p->TogglePause();  // returns: the seek was answered
    QVERIFY(p->IsPaused());
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(p->LastPosition() - 1000000) < 250000, 3000);
    p->TogglePause();
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(psEnd), 6000);
    QVERIFY(p->LastPosition() > 2500000);  // it played on to the end after the seek
}

void TestPlayerFaults::fileCutShortStillEnds() {
    // A download broken off: the header speaks of 3 s, the data holds about half of it.
    const QString cut = path("cut.mkv");
    QVERIFY(RunFfmpeg({"-i", m_clip, "-c", "copy", cut}));
    QFile mkv(cut);
    QVERIFY(mkv.open(QIODevice::ReadWrite));
    QVERIFY(mkv.resize(mkv.size() / 2));
    mkv.close();
    QList<int> states;  // outlives the player, whose queued reports it receives
    TRecordingSink sink;
    auto p = newPlayer();
    connect(
        p.get(), &TCustomPlayer::OnState, p.get(), [&](int s) { states << s; }, Qt::QueuedConnection);
    QVERIFY2(p->OpenFile(cut, &sink), qPrintable(p->LastError()));
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(psEnd), 6000);
    QCOMPARE(states.count(psEnd), 1);
    QVERIFY(sink.frameCount() > 10);
}

QTEST_GUILESS_MAIN(TestPlayerFaults)
#include "test_player_faults.moc"
