#include "search/search_service.h"

TSearchService::TSearchService(QObject* parent) : QObject(parent), m_results(new TSearchResultModel(this)) {}

TSearchService::~TSearchService() {
    StopAll(3000);
}

bool TSearchService::Start(const QString& baseUrl, const QString& encodedKeywords, int maxPage,
                           int timeOutSeconds, const TProxyInfo& proxy,
                           std::shared_ptr<const TSiteProfile> profile) {
    try {
        Cancel();
        m_results->Clear();
        m_pageNo = 0;
        auto* w = new TParseURLThread(baseUrl, encodedKeywords, maxPage, QThread::LowPriority, proxy, nullptr,
                                      std::move(profile));
        connect(w, &TParseURLThread::OnStart, this, [this](TParseURLThread* sender) {
            if (sender == m_worker) emit Started();
        });
        connect(w, &TParseURLThread::OnPage, this, [this](TParseURLThread* sender, int pageNo) {
            if (sender != m_worker) return;
            m_pageNo = pageNo;
            emit PageStarted(pageNo);
        });
        connect(w, &TParseURLThread::OnItems, this, &TSearchService::WorkerItems);
        connect(w, &TParseURLThread::OnDone, this, &TSearchService::WorkerDone);
        w->SetFreeOnTerminate(true);
        w->SetTimeOut(timeOutSeconds);
        m_worker = w;
        w->Resume();
        m_busy = true;
    } catch (const std::exception&) {
        m_busy = false;
    }
    return m_busy;
}

void TSearchService::Cancel() {
    if (!m_worker) return;
    // Its events skip themselves from now on, so no Done comes and the busy flag stays as it is.
    m_worker->Stop();
    Retire();
}

bool TSearchService::StopAll(int timeoutMs) {
    Cancel();
    bool allEnded = true;
    for (const QPointer<TParseURLThread>& w : std::as_const(m_ending)) {
        if (!w) continue;
        // Its fetch is aborted, so the thread ends at once; one that has not by now (a host name lookup
        // that cannot be cut short) is left to end on its own: the process is going away.
        if (w->TerminateAndWait(timeoutMs))
            delete w.data();
        else
            allEnded = false;
    }
    m_ending.removeAll(nullptr);
    return allEnded;
}

void TSearchService::Retire() {
    m_ending.removeAll(nullptr);  // those that ended and freed themselves
    m_ending.append(m_worker);
    m_worker = nullptr;
}

void TSearchService::WorkerItems(TParseURLThread* sender, const QList<TParseData>& records) {
    if (sender == m_worker) m_results->AddRecords(records);
}

void TSearchService::WorkerDone(TParseURLThread* sender, int state, const QString& errorText) {
    if (sender != m_worker) return;
    m_busy = false;
    Retire();
    emit Done(state, errorText);
}
