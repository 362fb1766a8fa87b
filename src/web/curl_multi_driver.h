#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QSocketNotifier;
class THttpCli;

// Runs the asynchronous requests of one thread: a curl multi handle whose sockets are watched by
// QSocketNotifiers and whose time-outs run on a QTimer, so the thread's event loop drives every transfer.
// After each step the events the transfers produced are raised, outside curl's callbacks, so handlers may
// start, abort or delete clients. One driver per thread, made on first use; the main thread's belongs to
// the application object, another thread's ends with the thread.
class TCurlMultiDriver : public QObject {
    Q_OBJECT
public:
    static TCurlMultiDriver* ForCurrentThread();
    ~TCurlMultiDriver() override;

    void Add(THttpCli* client);
    void Remove(THttpCli* client);                                // without any event
    void ScheduleDelivery(THttpCli* client);                      // raise the client's queued events soon
    void MarkReady(THttpCli* client) { m_ready.append(client); }  // raised after the current step

private:
    TCurlMultiDriver();
    struct TWatch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    static int SocketThunk(void* easy, int fd, int what, void* self, void* socketData);
    static int TimerThunk(void* multi, long timeoutMs, void* self);
    void WatchSocket(int fd, int what);
    void Action(int fd, int events);
    void CollectDone();
    void Deliver();

    void* m_multi = nullptr;  // CURLM*
    QTimer m_timeout;
    QTimer m_deliverSoon;
    QHash<int, TWatch> m_sockets;
    QList<QPointer<THttpCli>> m_ready;  // clients with events to raise
};
