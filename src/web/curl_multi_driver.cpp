/*
 * Runs libcurl's multi socket interface inside a Qt event loop, one driver per thread. curl
 * reports the sockets and timeout it needs through SocketThunk and TimerThunk, which become
 * QSocketNotifiers and a single-shot timer; each of their events calls Action, which lets curl
 * work, collects finished transfers and then delivers the events clients queued. Clients join and
 * leave with Add and Remove, and ScheduleDelivery queues a client for delivery on the next
 * event-loop pass.
 */
#include "web/curl_multi_driver.h"

#include "web/http_cli.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <curl/curl.h>

namespace {
thread_local TCurlMultiDriver* t_driver = nullptr;
}

TCurlMultiDriver* TCurlMultiDriver::ForCurrentThread() {
    if (!t_driver) {
        t_driver = new TCurlMultiDriver();
        QThread* thread = QThread::currentThread();
        // On the main thread the application owns the driver; on another thread it is deleted when
        // that thread finishes, and the destructor clears the thread's pointer so a later call
        // makes a new one.
        if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
            t_driver->setParent(QCoreApplication::instance());
        else
            QObject::connect(thread, &QThread::finished, t_driver, &QObject::deleteLater);
    }
    return t_driver;
}

TCurlMultiDriver::TCurlMultiDriver() {
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &TCurlMultiDriver::SocketThunk);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &TCurlMultiDriver::TimerThunk);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { Action(CURL_SOCKET_TIMEOUT, 0); });
    m_deliverSoon.setSingleShot(true);
    m_deliverSoon.setInterval(0);
    connect(&m_deliverSoon, &QTimer::timeout, this, &TCurlMultiDriver::Deliver);
}

TCurlMultiDriver::~TCurlMultiDriver() {
    if (t_driver == this) t_driver = nullptr;
    curl_multi_cleanup(m_multi);  // clients still registered are detached (their QPointer turns null)
}

void TCurlMultiDriver::Add(THttpCli* client) {
    curl_multi_add_handle(m_multi, client->m_easy);
}

void TCurlMultiDriver::Remove(THttpCli* client) {
    curl_multi_remove_handle(m_multi, client->m_easy);
}

void TCurlMultiDriver::ScheduleDelivery(THttpCli* client) {
    m_ready.append(client);
    m_deliverSoon.start();
}

int TCurlMultiDriver::SocketThunk(void*, int fd, int what, void* self, void*) {
    static_cast<TCurlMultiDriver*>(self)->WatchSocket(fd, what);
    return 0;
}

int TCurlMultiDriver::TimerThunk(void*, long timeoutMs, void* self) {
    auto* d = static_cast<TCurlMultiDriver*>(self);
    if (timeoutMs < 0)
        d->m_timeout.stop();
    else
        d->m_timeout.start(int(qMin<long>(timeoutMs, 1000L * 3600)));
    return 0;
}

void TCurlMultiDriver::WatchSocket(int fd, int what) {
    TWatch& w = m_sockets[fd];
    auto retire = [](QSocketNotifier*& n) {
        if (!n) return;
        // This can run inside the notifier's own signal: disable now, delete later.
        n->setEnabled(false);
        n->deleteLater();
        n = nullptr;
    };
    // m_sockets[fd] above may just have created the entry; removal drops it either way.
    if (what == CURL_POLL_REMOVE) {
        retire(w.read);
        retire(w.write);
        m_sockets.remove(fd);
        return;
    }
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !w.read) {
        w.read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(w.read, &QSocketNotifier::activated, this, [this, fd] { Action(fd, CURL_CSELECT_IN); });
    }
    if (wantWrite && !w.write) {
        w.write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(w.write, &QSocketNotifier::activated, this, [this, fd] { Action(fd, CURL_CSELECT_OUT); });
    }
    // Notifiers are kept and toggled: a socket switching from CURL_POLL_IN to CURL_POLL_OUT keeps
    // its read notifier, disabled.
    if (w.read) w.read->setEnabled(wantRead);
    if (w.write) w.write->setEnabled(wantWrite);
}

void TCurlMultiDriver::Action(int fd, int events) {
    int running = 0;
    curl_multi_socket_action(m_multi, curl_socket_t(fd), events, &running);
    CollectDone();
    Deliver();
}

void TCurlMultiDriver::CollectDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        THttpCli* client = nullptr;
        // The client is the pointer stored as the handle's private data; the result is copied
        // before the handle is removed, because removal invalidates msg.
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&client));
        const CURLcode result = msg->data.result;
        curl_multi_remove_handle(m_multi, msg->easy_handle);  // msg is invalid from here on
        if (client) {
            client->Finish(int(result));
            m_ready.append(client);
        }
    }
}

void TCurlMultiDriver::Deliver() {
    // Clients queue their events while curl reads; raise them now, in arrival order per client.
    QPointer<TCurlMultiDriver> alive(this);
    // alive ends the loop if delivering to a client destroys the driver; queued clients that have
    // turned null are skipped.
    while (alive && !m_ready.isEmpty()) {
        QPointer<THttpCli> client = m_ready.takeFirst();
        if (client) client->DeliverPending();
    }
}
