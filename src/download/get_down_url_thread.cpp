#include "get_down_url_thread.h"

#include <QRegularExpression>

#include <condition_variable>
#include <thread>

#include "http_cli.h"
#include "page_fetch.h"
#include "text_utils.h"

TGetDownURLThread::~TGetDownURLThread() {
    Terminate();
    wait();
}

void TGetDownURLThread::Terminate() {
    m_terminated = true;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_client) m_client->Abort();
}

QString TGetDownURLThread::FindDownURL(const QString& page, const QString& pattern) {
    if (page.isEmpty()) return {};
    const QRegularExpression re(
        pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::InvertedGreedinessOption);
    const QRegularExpressionMatch m = re.match(page);
    if (!m.hasMatch()) return {};
    return DecodeUrl(m.captured(1));
}

void TGetDownURLThread::run() {
    QString address;
    if (!m_terminated) {
        THttpCli client;
        ApplyProxy(client, ProxyInfo);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_client = &client;
        }
        // A server that never answers must not hold the task forever.
        std::mutex doneLock;
        std::condition_variable doneSignal;
        bool done = false;
        std::thread watchdog;
        if (TimeOutMs > 0)
            watchdog = std::thread([&] {
                std::unique_lock<std::mutex> lock(doneLock);
                if (!doneSignal.wait_for(lock, std::chrono::milliseconds(TimeOutMs), [&] { return done; }))
                    client.Abort();
            });
        const QString page = GetPageText(client, PageURL);
        {
            std::lock_guard<std::mutex> lock(doneLock);
            done = true;
        }
        doneSignal.notify_all();
        if (watchdog.joinable()) watchdog.join();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_client = nullptr;
        }
        address = FindDownURL(page, Pattern);
    }
    DownURL = address;
    if (m_terminated) return;
    // The object lives on the owner's thread: the report runs there, and not at all once it is deleted.
    QMetaObject::invokeMethod(
        this,
        [this, address] {
            if (!m_terminated && OnDownURL) OnDownURL(this, address);
        },
        Qt::QueuedConnection);
}
