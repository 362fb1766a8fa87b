#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (the desktop session ending, Ctrl-C in a terminal) into a Qt signal on the
// main thread, so the program can close through its ordinary saving steps.
class TUnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit TUnixSignalWatcher(QObject* parent = nullptr);
    ~TUnixSignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();
    QSocketNotifier* m_notifier = nullptr;
};
