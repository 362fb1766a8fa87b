#include "search/parse_url_thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "base/text_utils.h"
#include "search/result_page_parser.h"
#include "search/search_keywords.h"
#include "search/site_profiles.h"
#include "web/fetch_failure.h"
#include "web/http_cli.h"
#include "web/page_fetch.h"

TParseURLThread::TParseURLThread(const QString& baseUrl, const QString& encodedKeywords, int maxPage,
                                 Priority priority, const TProxyInfo& proxy, QObject* parent,
                                 std::shared_ptr<const TSiteProfile> profile)
    : QThread(parent),
      m_baseUrl(baseUrl),
      m_profile(profile ? std::move(profile) : SiteProfiles::Current()),
      m_maxPage(maxPage),
      m_priority(priority),
      m_proxy(proxy),
      m_client(new THttpCli) {
    m_pageAddress = m_profile->FirstPageAddress(baseUrl, encodedKeywords);
    // The client's events are raised on the worker's thread during its blocking requests.
    connect(
        m_client, &THttpCli::OnRequestDone, m_client, [this](int code) { ClientRequestDone(code); },
        Qt::DirectConnection);
    m_pageNo = 1;
}

TParseURLThread::~TParseURLThread() {
    // Only a finished (or never started) worker is freed; its client is idle then, and Abort is harmless.
    m_client->Abort();
    delete m_client;
}

void TParseURLThread::SetFreeOnTerminate(bool on) {
    if (on)
        connect(this, &QThread::finished, this, &QObject::deleteLater, Qt::UniqueConnection);
    else
        disconnect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TParseURLThread::Resume() {
    start(m_priority);
}

template <class F>
void TParseURLThread::Synchronize(F&& f) {
    if (m_terminated) return;
    QMetaObject::invokeMethod(
        this,
        [this, &f] {
            if (!m_terminated) f();
        },
        Qt::BlockingQueuedConnection);
}

void TParseURLThread::ClientRequestDone(int errorCode) {
    if (!Active() || errorCode == 0) return;
    m_errorText = m_client->LastResponse() + QLatin1Char(' ') + m_client->ReasonPhrase();
    m_state = stFailed;
}

void TParseURLThread::run() {
    m_state = stRunning;
    if (Active()) {
        m_client->Abort();
        m_pageNo = 1;
        Synchronize([this] { emit OnStart(this); });
    }
    while (Active()) {
        Synchronize([this] { emit OnPage(this, m_pageNo); });
        if (m_terminated) break;
        ApplyProxy(*m_client, m_proxy);
        // A server that never answers, or answers a byte at a time, must not hold the search forever.
        m_client->SetTimeOutMs(m_timeOutSeconds > 0 ? m_timeOutSeconds * 1000 : 0);
        const QString text = GetPageText(*m_client, m_pageAddress);
        if (TrimBlanksAndControls(text).isEmpty()) {
            m_state = stFailed;
            m_errorText = WithCause(QStringLiteral("Fail to get web content."), *m_client);
            break;
        }
        // A request failure reported with a status-200 body leaves the state failed: nothing is parsed.
        // Addresses in the page are taken relative to the page itself.
        TResultPageParser parser(text, m_pageAddress, m_profile);
        while (Active() && parser.Next(m_current)) Synchronize([this] { emit OnItem(this, m_current); });
        if (!Active()) break;
        ++m_pageNo;
        if (m_pageNo > m_maxPage) break;
        m_pageAddress = parser.NextPageAddress();
        if (m_pageAddress.isEmpty()) break;
    }
    if (!m_terminated) {
        const int state = m_state;
        Synchronize([this, state] { emit OnDone(this, state, m_errorText); });
    }
}

bool TParseURLThread::TerminateAndWait(int timeoutMs) {
    Terminate();
    const QDeadlineTimer deadline(timeoutMs);
    while (!wait(20)) {
        // A fetch may have begun just before the flag was seen: abort it again until the thread ends.
        m_client->Abort();
        // An event the worker waits on is raised here (and skips itself), so the worker can go on.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (deadline.hasExpired()) return false;
    }
    return true;
}
