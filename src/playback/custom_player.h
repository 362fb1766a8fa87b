#pragma once

#include <QObject>
#include <QString>

enum TPlayState { psPlay = 0, psPause = 1, psResume = 2, psStep = 3, psStop = 4, psEnd = 5 };
enum TLogType { ltInfo = 0, ltError = 1 };
using TAudioVolume = int;  // 0..128, 128 is full volume

// The player's public face: its events. OnFileOpen runs in the thread that opens the file and may change
// the screen size it is handed; OnPosition arrives on the player's own thread; OnState for psPlay, psEnd and
// psStop is raised in the player's event thread (connect with a queued connection for widget work).
class TCustomPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString About;
    static QString Version() { return QStringLiteral("1.1"); }

signals:
    void OnFileOpen(qint64 ADuration, int AFrameWidth, int AFrameHeight, int* AScreenWidth,
                    int* AScreenHeight);
    void OnLog(int AType, const QString& AMsg);
    void OnPosition(qint64 APTS);
    void OnState(int AState);
};
