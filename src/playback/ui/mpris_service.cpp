/*
 * Publishes the player to the desktop through the MPRIS interfaces on a D-Bus session bus.
 * TMprisService holds the logic and the state, and two adaptors parented to it export
 * org.mpris.MediaPlayer2 and its .Player interface, forwarding each call and property to it.
 * Commands go through TPlayPanel's methods and buttons, so the controls and the play list update
 * as they would after a user's click. The player reports no pause or volume change, so a 250 ms
 * timer compares status, metadata and volume with the values last sent and emits PropertiesChanged
 * only for those that differ. The duration is captured from the player's file-open signal.
 */
#include "playback/ui/mpris_service.h"

#include <unistd.h>
#include <QDBusMessage>
#include <QFileInfo>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "playback/ff_player.h"
#include "playback/ui/play_panel.h"

namespace {
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// One track at a time: the open file.
const QDBusObjectPath kTrack(QStringLiteral("/app/zenbrook/Zenbrook/track/current"));
}  // namespace

const QString TMprisService::kServiceName = QStringLiteral("org.mpris.MediaPlayer2.zenbrook");

TMprisService::TMprisService(TPlayPanel* panel, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_panel(panel), m_bus(bus), m_watch(new QTimer(this)) {
    // The adaptors are created before registerObject so their interfaces are exported with the
    // object. Qt deletes them with the service, their parent.
    new TMprisRootAdaptor(this);
    new TMprisPlayerAdaptor(this);
    // The duration carried by the file-open report is kept for Metadata, Seek and SetPosition. A
    // value of 0 or less is stored as 0, meaning unknown.
    connect(panel->Player(), &TCustomPlayer::OnFileOpen, this,
            [this](qint64 duration, int, int, int*, int*) { m_duration = duration > 0 ? duration : 0; });
    // Without a bus, or when the object cannot be registered, the timer never starts and no change
    // signals are sent.
    if (!m_bus.isConnected()) return;
    if (!m_bus.registerObject(kPath, this)) return;
    // A second copy (another program folder) takes a name of its own, as the interface asks.
    m_registered =
        m_bus.registerService(kServiceName) ||
        m_bus.registerService(kServiceName + QStringLiteral(".instance") + QString::number(::getpid()));
    // The player tells no pause or volume change; the desktop learns them from this comparison.
    m_watch->setInterval(250);
    connect(m_watch, &QTimer::timeout, this, &TMprisService::announceChanges);
    m_watch->start();
}

TMprisService::~TMprisService() {
    if (!m_registered) return;
    m_bus.unregisterObject(kPath);
}

QString TMprisService::PlaybackStatus() const {
    const TFFPlayer* p = m_panel->Player();
    // A closed player is Stopped whatever its last state; an open one is Paused or Playing.
    if (!p->IsOpen()) return QStringLiteral("Stopped");
    return p->IsPaused() ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

QVariantMap TMprisService::Metadata() const {
    const QString file = m_panel->Player()->FileName();
    // With no file, an empty map is returned, which tells clients there is no track.
    if (file.isEmpty()) return {};
    // Every file shares one track id. The title is the file name without its last extension, so
    // /v/a.b.mp4 gives a.b.
    QVariantMap m{{QStringLiteral("mpris:trackid"), QVariant::fromValue(kTrack)},
                  {QStringLiteral("xesam:title"), QFileInfo(file).completeBaseName()},
                  {QStringLiteral("xesam:url"), QUrl::fromLocalFile(file).toString()}};
    // mpris:length is left out, rather than sent as 0, while the duration is unknown.
    if (m_duration > 0) m.insert(QStringLiteral("mpris:length"), qlonglong(m_duration));
    return m;
}

qint64 TMprisService::Position() const {
    const qint64 p = m_panel->Player()->LastPosition();
    // A closed player, or a position of 0 or less, reads as 0.
    return p > 0 && m_panel->Player()->IsOpen() ? p : 0;
}

double TMprisService::Volume() const {
    // The slider's value over its maximum: 64 of 128 gives 0.5.
    return double(m_panel->trbarsound->value()) / m_panel->trbarsound->maximum();
}

void TMprisService::SetVolume(double volume) {
    // Values outside 0 to 1 are clamped, so 0.5 sets the slider to 64 of 128. The slider's
    // valueChanged handler in the panel then passes the value to the player.
    const double v = qBound(0.0, volume, 1.0);
    m_panel->trbarsound->setValue(qRound(v * m_panel->trbarsound->maximum()));
}

// An open player that is already playing is left alone. A closed player reopens its last file if
// that file still exists; otherwise nothing happens.
void TMprisService::Play() {
    TFFPlayer* p = m_panel->Player();
    if (p->IsOpen()) {
        if (p->IsPaused()) m_panel->TogglePause();
    } else if (QFileInfo(p->LastFileName()).isFile()) {
        m_panel->PlayFile(p->LastFileName());
    }
}

void TMprisService::Pause() {
    if (m_panel->Player()->IsOpen() && !m_panel->Player()->IsPaused()) m_panel->TogglePause();
}

void TMprisService::PlayPause() {
    // An open player is toggled whatever its state. A closed one goes through Play's reopen.
    if (m_panel->Player()->IsOpen())
        m_panel->TogglePause();
    else
        Play();
}

void TMprisService::Stop() {
    if (m_panel->Player()->IsOpen()) m_panel->StopPlayback();
}

void TMprisService::Next() {
    // Clicking the button runs the same handler as a user's click, which also refreshes the
    // buttons.
    m_panel->btnnext->click();
}

void TMprisService::Previous() {
    m_panel->btnprv->click();
}

void TMprisService::Seek(qint64 offset) {
    if (!m_panel->Player()->IsOpen()) return;
    // The offset is relative to Position and clamped at 0. For example, 10,000,000 us into a file,
    // an offset of -30,000,000 seeks to 0.
    const qint64 target = qMax<qint64>(0, Position() + offset);
    // Past the end counts as the next track.
    if (m_duration > 0 && target > m_duration) {
        Next();
        return;
    }
    m_panel->Player()->SeekTo(target);
    // Seeked carries the requested position, not a position read back from the player.
    emit Seeked(target);
}

void TMprisService::SetPosition(const QDBusObjectPath& track, qint64 position) {
    // A position for another track, or outside this one, is ignored.
    if (track != kTrack || !m_panel->Player()->IsOpen() || position < 0 ||
        (m_duration > 0 && position > m_duration))
        return;
    m_panel->Player()->SeekTo(position);
    emit Seeked(position);
}

void TMprisService::Raise() {
    QWidget* w = m_panel->window();
    // The minimized flag is cleared first, so the window comes back on screen before it is raised
    // and given focus.
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}

void TMprisService::announceChanges() {
    QVariantMap changed;
    const QString status = PlaybackStatus();
    // Each changed value is stored as it is added, so the next tick compares against what was last
    // announced. The first tick always announces status and volume, since m_lastStatus starts
    // empty and m_lastVolume starts at -1.
    if (status != m_lastStatus) changed.insert(QStringLiteral("PlaybackStatus"), m_lastStatus = status);
    const QVariantMap metadata = Metadata();
    if (metadata != m_lastMetadata) changed.insert(QStringLiteral("Metadata"), m_lastMetadata = metadata);
    const double volume = Volume();
    // Exact comparison is enough here, because the volume comes from an integer slider and the
    // same slider value always gives the same double.
    if (volume != m_lastVolume) changed.insert(QStringLiteral("Volume"), m_lastVolume = volume);
    if (changed.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The signal's arguments are the interface name, the changed values, and an empty list of
    // invalidated names, since every changed value is sent in full. Position is never included.
    signal << kPlayerInterface << changed << QStringList();
    m_bus.send(signal);
}

TMprisRootAdaptor::TMprisRootAdaptor(TMprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {}

QStringList TMprisRootAdaptor::SupportedMimeTypes() const {
    return {QStringLiteral("video/mp4"),        QStringLiteral("video/x-flv"),
            QStringLiteral("video/x-matroska"), QStringLiteral("video/webm"),
            QStringLiteral("video/quicktime"),  QStringLiteral("video/x-msvideo"),
            QStringLiteral("video/mpeg"),       QStringLiteral("audio/mpeg"),
            QStringLiteral("audio/mp4"),        QStringLiteral("audio/x-wav")};
}

void TMprisRootAdaptor::Raise() {
    m_service->Raise();
}

TMprisPlayerAdaptor::TMprisPlayerAdaptor(TMprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {
    // The service's Seeked is relayed so that it goes out on the bus under the Player interface.
    connect(service, &TMprisService::Seeked, this, [this](qint64 p) { emit Seeked(p); });
}

QString TMprisPlayerAdaptor::PlaybackStatus() const {
    return m_service->PlaybackStatus();
}
QVariantMap TMprisPlayerAdaptor::Metadata() const {
    return m_service->Metadata();
}
double TMprisPlayerAdaptor::Volume() const {
    return m_service->Volume();
}
void TMprisPlayerAdaptor::SetVolume(double volume) {
    m_service->SetVolume(volume);
}
qlonglong TMprisPlayerAdaptor::Position() const {
    return m_service->Position();
}
void TMprisPlayerAdaptor::Play() {
    m_service->Play();
}
void TMprisPlayerAdaptor::Pause() {
    m_service->Pause();
}
void TMprisPlayerAdaptor::PlayPause() {
    m_service->PlayPause();
}
void TMprisPlayerAdaptor::Stop() {
    m_service->Stop();
}
void TMprisPlayerAdaptor::Next() {
    m_service->Next();
}
void TMprisPlayerAdaptor::Previous() {
    m_service->Previous();
}
void TMprisPlayerAdaptor::Seek(qlonglong offset) {
    m_service->Seek(offset);
}
void TMprisPlayerAdaptor::SetPosition(const QDBusObjectPath& track, qlonglong position) {
    m_service->SetPosition(track, position);
}
