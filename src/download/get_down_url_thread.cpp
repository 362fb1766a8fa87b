#include "get_down_url_thread.h"

#include <QRegularExpression>

#include "fetch_failure.h"
#include "http_cli.h"
#include "page_fetch.h"
#include "text_utils.h"

TGetDownURLThread::~TGetDownURLThread() {
    Terminate();
    wait();
}

void TGetDownURLThread::Terminate() {
    m_terminated = true;
    // Under the lock run() registers its client with: either the client is there and is cancelled (a
    // cancel also holds for a request not started yet), or run() sees the flag and fetches nothing.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_client) m_client->Cancel();
}

QString TGetDownURLThread::FindDownURL(const QString& page, const QString& pattern) {
    if (page.isEmpty()) return {};
    const QRegularExpression re(
        pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::InvertedGreedinessOption);
    const QRegularExpressionMatch m = re.match(page);
    if (!m.hasMatch()) return {};
    return DecodeUrl(m.captured(1));
}

QString TGetDownURLThread::FindPageTitle(const QString& page) {
    static const QRegularExpression re(QStringLiteral("<title[^>]*>(.*)</title>"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::InvertedGreedinessOption |
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = re.match(page);
    return m.hasMatch() ? CleanHtmlText(m.captured(1)) : QString();
}

void TGetDownURLThread::run() {
    QString address;
    THttpCli client;
    ApplyProxy(client, ProxyInfo);
    client.SetTimeOutMs(TimeOutMs);  // a server that never answers must not hold the task forever
    bool fetch = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        fetch = !m_terminated;
        if (fetch) m_client = &client;
    }
    if (fetch) {
        const QString page = GetPageText(client, PageURL);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_client = nullptr;
        }
        address = FindDownURL(page, Pattern);
        PageTitle = FindPageTitle(page);
        if (page.isEmpty())
            Failure = FetchFailureText(client);
        else if (address.isEmpty())
            Failure = QStringLiteral("no download address in the page");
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
