#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

class QTimer;
class TPlayPanel;

// The player as the desktop's media keys and player widgets see it: the MPRIS interfaces
// (org.mpris.MediaPlayer2 and its .Player) on the session bus, under org.mpris.MediaPlayer2.zenbrook.
// Every command goes through the player controls, so the buttons and the list's play order stay as if
// the user had clicked them.
class TMprisService : public QObject {
    Q_OBJECT
public:
    TMprisService(TPlayPanel* panel, const QDBusConnection& bus, QObject* parent = nullptr);
    ~TMprisService() override;

    // Whether the service name and object were registered (false without a session bus).
    bool Registered() const { return m_registered; }

    static const QString kServiceName;

    // What the adaptors read and do.
    QString PlaybackStatus() const;
    QVariantMap Metadata() const;
    qint64 Position() const;
    double Volume() const;
    void SetVolume(double volume);
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qint64 offset);
    void SetPosition(const QDBusObjectPath& track, qint64 position);
    void Raise();

signals:
    void Seeked(qint64 position);

private:
    void announceChanges();

    TPlayPanel* m_panel;
    QDBusConnection m_bus;
    bool m_registered = false;
    qint64 m_duration = 0;  // microseconds of the open file, 0 when unknown
    QTimer* m_watch;
    QString m_lastStatus;
    QVariantMap m_lastMetadata;
    double m_lastVolume = -1;
};

// org.mpris.MediaPlayer2
class TMprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    explicit TMprisRootAdaptor(TMprisService* service);
    bool CanQuit() const { return false; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return QStringLiteral("Zenbrook"); }
    QString DesktopEntry() const { return QStringLiteral("app.zenbrook.Zenbrook"); }
    QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList SupportedMimeTypes() const;
public slots:
    void Raise();
    void Quit() {}

private:
    TMprisService* m_service;
};

// org.mpris.MediaPlayer2.Player
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool CanGoNext READ Can)
    Q_PROPERTY(bool CanGoPrevious READ Can)
    Q_PROPERTY(bool CanPlay READ Can)
    Q_PROPERTY(bool CanPause READ Can)
    Q_PROPERTY(bool CanSeek READ Can)
    Q_PROPERTY(bool CanControl READ Can)
public:
    explicit TMprisPlayerAdaptor(TMprisService* service);
    QString PlaybackStatus() const;
    double Rate() const { return 1.0; }
    void SetRate(double) {}  // one speed only
    QVariantMap Metadata() const;
    double Volume() const;
    void SetVolume(double volume);
    qlonglong Position() const;
    bool Can() const { return true; }
public slots:
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& track, qlonglong position);
    void OpenUri(const QString&) {}
signals:
    void Seeked(qlonglong position);

private:
    TMprisService* m_service;
};
