// What the player sends to the sound device, captured by SDL's file-writing driver.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "playback/ff_player.h"
#include "playback/video_sink.h"

// Plays a short tone through the disk sound driver and measures the loudest sample written, once
// for each volume and mute setting.
class TestPlayerSound : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void volumeAndMuteShapeTheOutput_data();
    void volumeAndMuteShapeTheOutput();

private:
    QTemporaryDir m_dir;
    QString m_tone, m_capture;
};

void TestPlayerSound::initTestCase() {
    m_tone = m_dir.filePath(QStringLiteral("tone.wav"));
    m_capture = m_dir.filePath(QStringLiteral("out.raw"));
    // Set before the sound system starts: the output goes to a file.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", m_capture.toUtf8());
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "0.6",
             "-ac", "1", m_tone});
    QVERIFY(p.waitForFinished(30000) && p.exitCode() == 0);
}

void TestPlayerSound::volumeAndMuteShapeTheOutput_data() {
    QTest::addColumn<int>("volume");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<int>("minPeak");
    QTest::addColumn<int>("maxPeak");
    // The tone's own peak is about 4096 (an eighth of full scale).
    QTest::newRow("full volume is unchanged") << 128 << false << 4000 << 4200;
    QTest::newRow("half volume") << 64 << false << 1900 << 2200;
    QTest::newRow("volume 0 is silent") << 0 << false << 0 << 0;
    QTest::newRow("mute is silent") << 128 << true << 0 << 0;
}

void TestPlayerSound::volumeAndMuteShapeTheOutput() {
    QFETCH(int, volume);
    QFETCH(bool, mute);
    QFETCH(int, minPeak);
    QFETCH(int, maxPeak);
    // Each row builds a new player, which picks up the SDL driver variables set in initTestCase.
    TFFPlayer player;
    QVERIFY2(player.LoadAVLibraries(QString()), qPrintable(player.LastError()));
    player.AudioVolume = volume;
    player.Mute = mute;
    player.DisableDisplay = true;
    QList<int> states;
    connect(
        &player, &TCustomPlayer::OnState, this, [&](int s) { states << s; }, Qt::QueuedConnection);
    // A null sink is enough here, since display is off and the file is sound only.
    QVERIFY2(player.OpenFile(m_tone, nullptr), qPrintable(player.LastError()));
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(psEnd), 4000);
    QVERIFY(player.LastPosition() > 0);  // the clock ran, muted or not
    player.CloseFile(true);

    QFile f(m_capture);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    QVERIFY(data.size() > 22050);  // at least half a second of 16-bit mono
    const auto* s = reinterpret_cast<const qint16*>(data.constData());
    int peak = 0;
    // Each sample is made an int before abs, so -32768 gives 32768 instead of overflowing.
    for (qsizetype i = 0; i < data.size() / 2; ++i) peak = std::max(peak, std::abs(int(s[i])));
    QVERIFY2(peak >= minPeak && peak <= maxPeak, qPrintable(QString::number(peak)));
}

QTEST_GUILESS_MAIN(TestPlayerSound)
#include "test_player_sound.moc"
