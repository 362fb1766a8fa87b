#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "playback/ff_player.h"
#include "playback/file_list_model.h"
#include "playback/modal_counter.h"
#include "playback/scripted_download.h"
#include "playback/ui/play_panel.h"
#include "playback/ui/video_widget.h"
#include "playback/ui/watch_window.h"

namespace {
bool makeClip(const QString& path, const QString& seconds) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v",
                                       "error",
                                       "-y",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc=size=160x120:rate=25",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=sample_rate=44100",
                                       "-t",
                                       seconds,
                                       "-c:v",
                                       "mpeg4",
                                       "-g",
                                       "5",
                                       "-c:a",
                                       "aac",
                                       path});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}
}  // namespace

class TestPlayPanel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nextFollowsLoopAndShuffle_data();
    void nextFollowsLoopAndShuffle();
    void previousStopsAtTheFirstRow();
    void endOfFilePlaysTheNextRow();
    void playButtonPausesAndResumes();
    void volumeAndMuteReachThePlayer();
    void timeTexts();
    void floatMovesPlaybackAndBack();
    void stopAndTheListsEndResetTheControls();
    void unplayableFilesAreReportedAndSkipped();
    void bufferingShowsInThePosition();
    void floatKeepsReadingTheDownload();
    void growingFilePlaysOrIsReported_data();
    void growingFilePlaysOrIsReported();

private:
    QTemporaryDir m_dir;
    TFileListModel* m_files = nullptr;
    TPlayPanel* m_panel = nullptr;
    QString path(int row) const { return m_files->Row(row).Path(); }
    int marked() const {  // the one row marked as playing, -1 when none
        int found = -1;
        for (int i = 0; i < m_files->RowCount(); ++i)
            if (m_files->Mark(i) == TFileListModel::mkPlaying) found = found < 0 ? i : -2;
        return found;
    }
};

void TestPlayPanel::initTestCase() {
    // Files no decoder takes: random bytes under a media name, and an empty one.
    QFile bad(m_dir.filePath(QStringLiteral("bad.flv")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    QByteArray noise(4096, 0);
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
    bad.write(noise);
    bad.close();
    QFile empty(m_dir.filePath(QStringLiteral("empty.mp4")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    QVERIFY(makeClip(m_dir.filePath(QStringLiteral("a.mp4")), QStringLiteral("0.6")));
    QVERIFY(makeClip(m_dir.filePath(QStringLiteral("b.mp4")), QStringLiteral("2")));
    QVERIFY(makeClip(m_dir.filePath(QStringLiteral("c.mp4")), QStringLiteral("2")));
}

void TestPlayPanel::init() {
    m_files = new TFileListModel;
    for (const char* name : {"a.mp4", "b.mp4", "gone.mp4", "c.mp4"})
        m_files->AddFileRow(QString::fromLatin1(name), QStringLiteral("mp4"), QStringLiteral("0.01 MB"),
                            m_dir.path());
    m_panel = new TPlayPanel(m_files);
    m_panel->resize(700, 60);
    m_panel->show();
}

void TestPlayPanel::cleanup() {
    delete m_panel;
    delete m_files;
}

void TestPlayPanel::nextFollowsLoopAndShuffle_data() {
    QTest::addColumn<int>("current");  // -1: none
    QTest::addColumn<bool>("loop");
    QTest::addColumn<int>("expectMarked");  // -1: none
    QTest::addColumn<int>("expectPlayed");  // -1: nothing opened
    QTest::newRow("start at the first row") << -1 << false << 0 << 0;
    QTest::newRow("sequence goes on") << 0 << false << 1 << 1;
    QTest::newRow("missing file stays marked, plays nothing") << 1 << false << 2 << -1;
    QTest::newRow("end without loop") << 3 << false << -1 << -1;
    QTest::newRow("end with loop") << 3 << true << 0 << 0;
}

void TestPlayPanel::nextFollowsLoopAndShuffle() {
    QFETCH(int, current);
    QFETCH(bool, loop);
    QFETCH(int, expectMarked);
    QFETCH(int, expectPlayed);
    if (current >= 0) m_files->SetCurrentPlayIndex(current);
    if (loop) m_panel->btnloop->click();
    m_panel->btnnext->click();
    QCOMPARE(marked(), expectMarked);
    QCOMPARE(m_files->CurrentPlayIndex() >= 0, expectMarked >= 0);
    TFFPlayer* player = m_panel->Player();
    QCOMPARE(player->IsOpen(), expectPlayed >= 0);
    if (expectPlayed >= 0) QCOMPARE(player->FileName(), path(expectPlayed));
    if (expectMarked < 0) {
        // The next press starts again at the first row.
        m_panel->btnnext->click();
        QCOMPARE(marked(), 0);
        QCOMPARE(player->FileName(), path(0));
    }
}

void TestPlayPanel::previousStopsAtTheFirstRow() {
    m_panel->btnprv->click();  // nothing current: nothing happens
    QCOMPARE(marked(), -1);
    m_files->SetCurrentPlayIndex(3, false);
    m_panel->btnprv->click();  // row 2 is missing: current, unmarked, not played
    QCOMPARE(m_files->CurrentPlayIndex(), 2);
    QCOMPARE(marked(), -1);
    QVERIFY(!m_panel->Player()->IsOpen());
    m_panel->btnprv->click();
    QCOMPARE(marked(), 1);
    QCOMPARE(m_panel->Player()->FileName(), path(1));
    m_panel->btnprv->click();
    m_panel->btnprv->click();  // on the first row: its mark goes, nothing new plays
    QCOMPARE(marked(), -1);
    QCOMPARE(m_panel->Player()->FileName(), path(0));

    // Shuffle picks some row, and marks it.
    m_panel->btnrandom->click();
    QCOMPARE(TPlayPanel::ImageOf(m_panel->btnrandom), int(TPlayPanel::imgShuffle));
    for (int i = 0; i < 5; ++i) {
        m_panel->btnnext->click();
        QVERIFY(marked() >= 0);
        QCOMPARE(m_files->CurrentPlayIndex(), marked());
    }
}

void TestPlayPanel::endOfFilePlaysTheNextRow() {
    m_files->SetCurrentPlayIndex(0);
    m_panel->PlayFile(path(0));  // a.mp4 lasts 0.6 s
    QCOMPARE(m_panel->Player()->FileName(), path(0));
    QCOMPARE(m_panel->lbltotal->text(), QStringLiteral("0:0:0"));
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->Player()->FileName(), path(1), 4000);
    QCOMPARE(marked(), 1);
    QCOMPARE(m_panel->lbltotal->text(), QStringLiteral("0:0:2"));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->seekBar->value() > 0, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->pnlplay->HasFrame(), 2000);
    // The picture is fitted into the small panel: 4:3 in 134 x 57.
    QCOMPARE(m_panel->pnlplay->PictureRect(), QRect(29, 0, 76, 57));
    m_panel->btnstop->click();
    QVERIFY(!m_panel->Player()->IsOpen());
    QCOMPARE(TPlayPanel::ImageOf(m_panel->btnplay), int(TPlayPanel::imgPlay));
}

void TestPlayPanel::playButtonPausesAndResumes() {
    m_panel->PlayFile(m_dir.filePath(QStringLiteral("b.mp4")));
    QCOMPARE(TPlayPanel::ImageOf(m_panel->btnplay), int(TPlayPanel::imgPause));
    m_panel->btnplay->click();
    QVERIFY(m_panel->Player()->IsPaused());
    QCOMPARE(TPlayPanel::ImageOf(m_panel->btnplay), int(TPlayPanel::imgPlay));
    QCOMPARE(m_panel->btnplay->toolTip(), QStringLiteral("Play"));
    m_panel->btnplay->click();
    QVERIFY(!m_panel->Player()->IsPaused());
    QCOMPARE(m_panel->btnplay->toolTip(), QStringLiteral("Pause"));
    // After stop, play opens the last file again from the start.
    m_panel->btnstop->click();
    m_panel->btnplay->click();
    QVERIFY(m_panel->Player()->IsOpen());
    QCOMPARE(m_panel->Player()->FileName(), m_dir.filePath(QStringLiteral("b.mp4")));
}

void TestPlayPanel::volumeAndMuteReachThePlayer() {
    QCOMPARE(m_panel->trbarsound->value(), 128);
    m_panel->trbarsound->setValue(40);
    QCOMPARE(m_panel->Player()->AudioVolume.load(), 40);
    m_panel->btnsound->click();
    m_panel->btnloop->click();  // independent of each other
    QVERIFY(m_panel->Player()->Mute);
    QCOMPARE(TPlayPanel::ImageOf(m_panel->btnsound), int(TPlayPanel::imgMuted));
    QCOMPARE(m_panel->btnsound->toolTip(), QStringLiteral("Enable Sound"));
    QCOMPARE(TPlayPanel::ImageOf(m_panel->btnloop), int(TPlayPanel::imgLoopOn));
    QCOMPARE(m_panel->btnloop->toolTip(), QStringLiteral("Disable Loop Play."));
    m_panel->btnsound->click();
    QVERIFY(!m_panel->Player()->Mute);
    QCOMPARE(m_panel->btnsound->toolTip(), QStringLiteral("Mute"));
}

void TestPlayPanel::timeTexts() {
    QCOMPARE(TPlayPanel::TimeText(qint64(3725) * 1000000), QStringLiteral("1:2:5"));
    QCOMPARE(TPlayPanel::TimeText(187999999), QStringLiteral("0:3:7"));
    QCOMPARE(TPlayPanel::TimeText(0), QStringLiteral("0:0:0"));
}

void TestPlayPanel::floatMovesPlaybackAndBack() {
    TFFPlayer* player = m_panel->Player();
    m_panel->crbflat->click();  // nothing open: nothing happens
    QVERIFY(!m_panel->WatchWindow());
    m_panel->PlayFile(m_dir.filePath(QStringLiteral("b.mp4")));
    QTRY_VERIFY_WITH_TIMEOUT(player->LastPosition() > 500000, 3000);
    m_panel->TogglePause();
    const qint64 held = player->LastPosition();
    m_panel->crbflat->setChecked(false);
    m_panel->crbflat->click();
    TFrmWatch* watch = m_panel->WatchWindow();
    QVERIFY(watch && watch->isVisible());
    QCOMPARE(watch->windowTitle(), QStringLiteral("b.mp4"));
    QVERIFY(!player->IsPaused());  // a fresh open plays
    QTRY_VERIFY_WITH_TIMEOUT(watch->videoArea->HasFrame(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(player->LastPosition() >= held, 2000);
    QVERIFY(!m_panel->pnlplay->HasFrame());

    // Full screen twice returns to the same place and size.
    const QRect before = watch->geometry();
    watch->ToggleFullScreen();
    QVERIFY(watch->IsFullScreenSized());
    QCOMPARE(watch->FullScreen1->text(), QStringLiteral("E&xit Full Screen"));
    watch->ToggleFullScreen();
    QCOMPARE(watch->geometry().size(), before.size());
    QCOMPARE(watch->FullScreen1->text(), QStringLiteral("&Full Screen"));

    // The pause item pauses and names what it does next.
    watch->Pause1->trigger();
    QVERIFY(player->IsPaused());
    QCOMPARE(watch->Pause1->text(), QStringLiteral("&Play"));
    watch->Pause1->trigger();

    // Closing the window brings playback back into the panel.
    watch->close();
    QVERIFY(!watch->isVisible());
    QVERIFY(player->IsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->pnlplay->HasFrame(), 2000);
}

void TestPlayPanel::stopAndTheListsEndResetTheControls() {
    // Stop: the time and the bar go back to the start, and the list knows nothing is open.
    m_panel->PlayFile(path(1));
    QCOMPARE(m_files->PlayerFile(), path(1));
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->lbltitle->text(), QStringLiteral("0:0:1 /"), 3000);
    QVERIFY(m_panel->seekBar->value() > 0);
    m_panel->btnstop->click();
    QCOMPARE(m_panel->seekBar->value(), 0);
    QCOMPARE(m_panel->lbltitle->text(), QStringLiteral("0:0:0 /"));
    QVERIFY(m_files->PlayerFile().isEmpty());
    // The last row plays to its end: nothing follows, so the button offers play again.
    m_files->SetCurrentPlayIndex(3);
    m_panel->PlayFile(path(3));
    QCOMPARE(TPlayPanel::ImageOf(m_panel->btnplay), int(TPlayPanel::imgPause));
    QCOMPARE(m_files->PlayerFile(), path(3));
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->Player()->IsOpen(), 5000);
    QVERIFY(m_files->PlayerFile().isEmpty());
    QCOMPARE(TPlayPanel::ImageOf(m_panel->btnplay), int(TPlayPanel::imgPlay));
    QCOMPARE(m_panel->seekBar->value(), 0);
    QCOMPARE(marked(), -1);
}

void TestPlayPanel::unplayableFilesAreReportedAndSkipped() {
    for (const char* name : {"bad.flv", "empty.mp4"})
        m_files->AddFileRow(QString::fromLatin1(name), QStringLiteral("FLV"), QStringLiteral("0.00 MB"),
                            m_dir.path());
    QStringList failed;
    connect(m_panel, &TPlayPanel::PlayFailed, this,
            [&](const QString& file, const QString& text) { failed << file + QStringLiteral(": ") + text; });
    // Nothing may wait for the user: a box that opens anyway is noted and closed.
    TModalCounter boxes;
    // From the last good row, next meets the two bad files and goes on round the list.
    m_panel->btnloop->click();
    m_files->SetCurrentPlayIndex(3);
    m_panel->btnnext->click();
    QCOMPARE(boxes.Count(), 0);
    QCOMPARE(failed.size(), 2);
    QVERIFY2(failed[0].startsWith(path(4) + QStringLiteral(": ")), qPrintable(failed[0]));
    QVERIFY2(failed[1].startsWith(path(5) + QStringLiteral(": ")), qPrintable(failed[1]));
    QCOMPARE(m_panel->Player()->FileName(), path(0));
    QVERIFY(m_panel->Player()->IsOpen());
    QCOMPARE(marked(), 0);
    // Played directly, a bad file reports the same way and leaves nothing open.
    QVERIFY(!m_panel->PlayFile(path(4)));
    QCOMPARE(boxes.Count(), 0);
    QCOMPARE(failed.size(), 3);
    QVERIFY(!m_panel->Player()->IsOpen());
    QCOMPARE(TPlayPanel::ImageOf(m_panel->btnplay), int(TPlayPanel::imgPlay));
}

// A file still downloading: while the player waits for bytes the position text says so, and the time
// comes back once they arrive.
void TestPlayPanel::bufferingShowsInThePosition() {
    TScriptedDownload download(m_dir.filePath("b.mp4"), m_dir.filePath("b.mp4.bkd"),
                               m_dir.filePath("b2.mp4"));
    QVERIFY(m_panel->Player()->OpenGrowingFile(download.File, m_panel->pnlplay));
    QTRY_COMPARE(m_panel->lbltitle->text(), QStringLiteral("Buffering..."));
    download.Start(TArrival::InOrder, 4096, 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->lbltitle->text().endsWith(QStringLiteral(" /")), 20000);
    download.Join();
    m_panel->StopPlayback();
}

void TestPlayPanel::growingFilePlaysOrIsReported_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("plays");
    QTest::newRow("a clip") << "b.mp4" << true;
    QTest::newRow("no media") << "bad.flv" << false;
}

void TestPlayPanel::growingFilePlaysOrIsReported() {
    // The Download page's Play: the panel opens a file still arriving without waiting for it, plays it
    // in its own panel, and says so when it cannot be played, as for any file.
    QFETCH(QString, source);
    QFETCH(bool, plays);
    const QString work = m_dir.filePath("growing-" + source + ".bkd");
    TScriptedDownload download(m_dir.filePath(source), work, m_dir.filePath("growing-" + source));
    QStringList failed;
    connect(m_panel, &TPlayPanel::PlayFailed, this,
            [&](const QString& path, const QString& text) { failed << path << text; });
    QVERIFY(m_panel->PlayGrowingFile(download.File));
    download.Start(TArrival::FiveRanges, 4096, 1);
    if (plays) {
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->Player()->IsOpen(), 20000);
        QCOMPARE(TPlayPanel::ImageOf(m_panel->btnplay), int(TPlayPanel::imgPause));
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->lbltitle->text() != TPlayPanel::TimeText(0) + " /" &&
                                     m_panel->lbltitle->text().endsWith(" /"),
                                 20000);
        QVERIFY(failed.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 20000);
        QCOMPARE(failed[0], work);
        QVERIFY(!failed[1].isEmpty());
        QVERIFY(!m_panel->Player()->IsOpen());
    }
    download.Join();
    m_panel->StopPlayback();
}

// Moving a file still downloading into the watch window keeps it on its download: opened as a plain
// file, its working file would hand the decoder bytes that have not arrived.
void TestPlayPanel::floatKeepsReadingTheDownload() {
    TScriptedDownload download(m_dir.filePath("c.mp4"), m_dir.filePath("c.mp4.bkd"),
                               m_dir.filePath("c2.mp4"));
    // Two thirds from the head and the last sixth (this clip keeps its index at the end) have arrived.
    const int chunks = download.Chunks(4096);
    QVector<int> order;
    for (int i = 0; i < chunks; ++i)
        if (i < chunks * 2 / 3 || i >= chunks * 5 / 6) order.append(i);
    download.StartOrder(order, 4096, 0, -1, TGrowingFile::EState::Running);
    download.Join();
    TFFPlayer* player = m_panel->Player();
    QVERIFY(m_panel->PlayGrowingFile(download.File));
    QTRY_VERIFY_WITH_TIMEOUT(
        player->LastPosition() > 300000 && player->LastPosition() != TFFPlayer::kUnknownTime, 20000);
    m_panel->crbflat->setChecked(false);
    m_panel->crbflat->click();
    TFrmWatch* watch = m_panel->WatchWindow();
    QVERIFY(watch && watch->isVisible());
    QVERIFY(player->GrowingFile() == download.File);
    QTRY_VERIFY_WITH_TIMEOUT(watch->videoArea->HasFrame(), 20000);
    m_panel->StopPlayback();
}

QTEST_MAIN(TestPlayPanel)
#include "test_play_panel.moc"
