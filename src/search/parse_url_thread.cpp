#include "search/parse_url_thread.h"

#include <QDeadlineTimer>
#include <algorithm>

#include "search/result_page_parser.h"
#include "search/search_keywords.h"
#include "search/site_profiles.h"
#include "web/fetch_failure.h"
#include "web/http_cli.h"
#include "web/page_fetch.h"

namespace {

// What TrimBlanksAndControls would leave empty, found without copying the page.
bool onlyBlanksAndControls(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= ' '; });
}

}  // namespace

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

void TParseURLThread::Stop() {
    Terminate();
    // Cancel, unlike Abort, also holds for a fetch that has not begun yet: none can slip past the flag.
    m_client->Cancel();
}

template <class F>
void TParseURLThread::Post(F&& f) {
    if (m_terminated) return;
    QMetaObject::invokeMethod(
        this,
        [this, f = std::forward<F>(f)]() mutable {
            if (!m_terminated) f();
        },
        Qt::QueuedConnection);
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
        Post([this] { emit OnStart(this); });
    }
    while (Active()) {
        Post([this, pageNo = m_pageNo] { emit OnPage(this, pageNo); });
        if (m_terminated) break;
        ApplyProxy(*m_client, m_proxy);
        // A server that never answers, or answers a byte at a time, must not hold the search forever.
        m_client->SetTimeOutMs(m_timeOutSeconds > 0 ? m_timeOutSeconds * 1000 : 0);
        const QString text = GetPageText(*m_client, m_pageAddress);
        if (onlyBlanksAndControls(text)) {
            m_state = stFailed;
            m_errorText = WithCause(QStringLiteral("Fail to get web content."), *m_client);
            break;
        }
        // A request failure reported with a status-200 body leaves the state failed: nothing is parsed.
        // Addresses in the page are taken relative to the page itself.
        TResultPageParser parser(text, m_pageAddress, m_profile);
        parser.SetTimeBudget(m_parseBudgetMs);
        parser.SetStopFlag(&m_terminated);
        QList<TParseData> records;
        TParseData record;
        while (Active() && parser.Next(record)) records.append(record);
        if (!records.isEmpty()) Post([this, records = std::move(records)] { emit OnItems(this, records); });
        if (!Active()) break;
        const QString next = m_pageNo < m_maxPage ? parser.NextPageAddress() : QString();
        if (parser.GaveUp()) {
            // What was read stays listed; the search says why it ended here instead of "Completed".
            m_state = stFailed;
            m_errorText = QStringLiteral("page %1 with the site profile '%2': %3")
                              .arg(m_pageNo)
                              .arg(m_profile->Id, parser.Problem());
            break;
        }
        ++m_pageNo;
        if (m_pageNo > m_maxPage) break;
        m_pageAddress = next;
        if (m_pageAddress.isEmpty()) break;
    }
    if (!m_terminated) {
        Post([this, state = int(m_state), error = m_errorText] { emit OnDone(this, state, error); });
    }
}

bool TParseURLThread::TerminateAndWait(int timeoutMs) {
    Stop();
    // The worker never waits for this thread, so nothing has to be raised here meanwhile.
    return wait(QDeadlineTimer(timeoutMs));
}
