// The player over MPRIS, as media keys, playerctl and the desktop's player widgets drive it: a client on
// a private session bus (dbus-daemon) calls the methods and reads the properties of the service.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "common/private_session_bus.h"

#include "playback/ff_player.h"
#include "playback/player_media.h"
#include "playback/ui/files_page.h"
#include "playback/ui/mpris_service.h"
#include "playback/ui/play_panel.h"

namespace {
// The object path and the player interface are the names the MPRIS specification fixes; Get and
// Set for the player's properties go through the standard D-Bus Properties interface.
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
}  // namespace

// The bus, the clips and the client connection are shared by every test slot, so initTestCase must
// run first; QTEST_MAIN runs it before the other slots.
class TestMpris : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keysAndWidgetsControlThePlayer();

private:
    // Calls a method of the player interface from the client's connection and waits for its answer
    // (asynchronously: the service answers from this same event loop).
    bool call(const QString& interface, const QString& method, const QVariantList& args = {});
    // Reads one property of the player interface with Properties.Get; on timeout or error it
    // returns an invalid QVariant, so the caller's comparison fails instead of hanging.
    QVariant property(const QString& name);

    // The private dbus-daemon; if it cannot start, every test is skipped rather than touching the
    // user's own session bus.
    TPrivateSessionBus m_bus;
    // The daemon's address, which both named connections use: "service" for the player and
    // "client" for the caller.
    QString m_address;
    QTemporaryDir m_dir;
    // The clip paths in the order they are added to the Files list, so index 0 is the first row.
    QStringList m_clips;
};

void TestMpris::initTestCase() {
    if (!m_bus.Start()) QSKIP("dbus-daemon is not installed (Debian package dbus): no private session bus");
    m_address = m_bus.Address();
    QVERIFY2(!m_address.isEmpty(), "dbus-daemon did not give its address");
    for (const char* name : {"first clip.mp4", "second clip.mp4"}) {
        const QString clip = m_dir.filePath(QString::fromLatin1(name));
        // Each clip lasts 4 seconds (-t 4) and has both video and audio, which is the length the
        // Metadata check later expects.
        QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                           "sine=sample_rate=44100", "-t", "4", "-c:v", "mpeg4", "-c:a", "aac", clip}));
        m_clips << clip;
    }
}

bool TestMpris::call(const QString& interface, const QString& method, const QVariantList& args) {
    QDBusMessage msg = QDBusMessage::createMethodCall(TMprisService::kServiceName, kPath, interface, method);
    msg.setArguments(args);
    // The connection named "client" only exists after the test opens it with connectToBus, so
    // call() works only after that.
    QDBusPendingCall pending = QDBusConnection(QStringLiteral("client")).asyncCall(msg);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 10000))
        qWarning("%s: no answer", qPrintable(method));
    if (pending.isError()) qWarning("%s: %s", qPrintable(method), qPrintable(pending.error().message()));
    // A timed-out call is still unfinished and has no error yet, so both conditions are needed to
    // report success.
    return pending.isFinished() && !pending.isError();
}

QVariant TestMpris::property(const QString& name) {
    QDBusMessage msg = QDBusMessage::createMethodCall(TMprisService::kServiceName, kPath, kProperties,
                                                      QStringLiteral("Get"));
    msg << kPlayer << name;
    QDBusPendingReply<QDBusVariant> reply = QDBusConnection(QStringLiteral("client")).asyncCall(msg);
    if (!QTest::qWaitFor([&] { return reply.isFinished(); }, 10000))
        qWarning("%s: no answer", qPrintable(name));
    return reply.isValid() ? reply.value().variant() : QVariant();
}

void TestMpris::keysAndWidgetsControlThePlayer() {
    TFileListModel list;
    TFilesPage files(&list);
    for (const QString& clip : m_clips)
        files.AddFileRow(QFileInfo(clip).fileName(), QStringLiteral("mp4"), QStringLiteral("0.01 MB"),
                         m_dir.path());
    TPlayPanel panel(&list);
    connect(&files, &TFilesPage::PlayFileAsked, &panel, &TPlayPanel::PlayFile);
    panel.show();
    // Service and client are separate connections to the same daemon, so each call crosses the bus
    // the way a desktop widget's call would.
    const QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("service"));
    QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("client")).isConnected());
    TMprisService mpris(&panel, service);
    QVERIFY(mpris.Registered());
    TFFPlayer* player = panel.Player();

    QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
    files.SelectRow(0);
    files.PlaySelected();
    QVERIFY(player->IsOpen());
    QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    // Before playback starts the status is already Stopped; Metadata is only filled in once a file
    // is open.
    const QVariantMap meta = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")));
    // The title is the file name without its extension: "first clip.mp4" becomes "first clip".
    QCOMPARE(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("first clip"));
    QCOMPARE(meta.value(QStringLiteral("xesam:url")).toString(), QUrl::fromLocalFile(m_clips[0]).toString());
    const qlonglong length = meta.value(QStringLiteral("mpris:length")).toLongLong();
    // mpris:length is in microseconds, so a 4 s clip gives about 4000000; the range allows for
    // rounding in the encoded length.
    QVERIFY2(length > 3500000 && length < 4500000, QByteArray::number(length));

    // Pause and resume, as the pause key and playerctl play-pause do.
    QVERIFY(call(kPlayer, QStringLiteral("Pause")));
    QVERIFY(player->IsPaused());
    QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
    QVERIFY(call(kPlayer, QStringLiteral("PlayPause")));
    QVERIFY(!player->IsPaused());
    QVERIFY(call(kPlayer, QStringLiteral("Play")));  // playing already: stays so
    QVERIFY(!player->IsPaused());

    // Volume in both directions.
    QDBusMessage set = QDBusMessage::createMethodCall(TMprisService::kServiceName, kPath, kProperties,
                                                      QStringLiteral("Set"));
    set << kPlayer << QStringLiteral("Volume") << QVariant::fromValue(QDBusVariant(0.5));
    QDBusPendingCall setting = QDBusConnection(QStringLiteral("client")).asyncCall(set);
    // Set returns nothing, so the test only waits for the call to finish and then checks the
    // effect.
    QVERIFY(QTest::qWaitFor([&] { return setting.isFinished(); }, 10000));
    // 0.5 on the MPRIS 0 to 1 scale becomes 64 on a slider whose full value is 128; the reverse
    // gives 128 → 1.0.
    QCOMPARE(panel.trbarsound->value(), 64);
    QCOMPARE(player->AudioVolume.load(), 64);
    panel.trbarsound->setValue(128);
    QCOMPARE(property(QStringLiteral("Volume")).toDouble(), 1.0);

    // Next goes down the Files list; Stop ends playback.
    QVERIFY(call(kPlayer, QStringLiteral("Next")));
    QCOMPARE(player->FileName(), m_clips[1]);
    QVERIFY(call(kPlayer, QStringLiteral("Previous")));
    QCOMPARE(player->FileName(), m_clips[0]);
    // Set a position in the track, then seek past its end: the next track.
    const QDBusObjectPath track = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")))
                                      .value(QStringLiteral("mpris:trackid"))
                                      .value<QDBusObjectPath>();
    QVERIFY(call(kPlayer, QStringLiteral("SetPosition"),
                 {QVariant::fromValue(track), QVariant::fromValue(qlonglong(2500000))}));
    // The position changes asynchronously after the seek, so it is polled rather than checked at
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(player->LastPosition() >= 2500000, 10000);
    // Seek is a relative offset in microseconds: about 2.5 s plus 10 s goes past the 4 s end, so
    // the second row plays.
    QVERIFY(call(kPlayer, QStringLiteral("Seek"), {QVariant::fromValue(qlonglong(10000000))}));
    QCOMPARE(player->FileName(), m_clips[1]);
    QVERIFY(call(kPlayer, QStringLiteral("Stop")));
    QVERIFY(!player->IsOpen());
    QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
    // Play after Stop starts the last file again.
    QVERIFY(call(kPlayer, QStringLiteral("Play")));
    QVERIFY(player->IsOpen());
    QCOMPARE(player->FileName(), m_clips[1]);
    player->CloseFile(true);
}

QTEST_MAIN(TestMpris)
#include "test_mpris.moc"
