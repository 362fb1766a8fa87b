#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <atomic>
#include <thread>

#include "web/http_cli.h"
#include "web/page_fetch.h"

// Runs a blocking GET on a thread of its own; the owner stops it and waits a bounded time.
class TFetchThread {
public:
    TFetchThread(THttpCli& client, const QString& url) : m_client(client) {
        m_thread = std::thread([this, url] {
            m_text = GetPageText(m_client, url);
            m_done = true;
        });
    }
    ~TFetchThread() {
        if (!m_done) THttpCli::SetProgramClosing(true);  // a test failed: free the thread anyway
        m_thread.join();
        THttpCli::SetProgramClosing(false);
    }
    bool Done() const { return m_done; }
    // Waits up to ms for the fetch to end; true when it has.
    bool WaitDone(int ms) const {
        QDeadlineTimer deadline(ms);
        while (!m_done && !deadline.hasExpired()) QThread::msleep(5);
        return m_done;
    }
    QString Text() const { return m_text; }

private:
    THttpCli& m_client;
    QString m_text;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
