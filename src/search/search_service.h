#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "search/parse_url_thread.h"
#include "search/search_result_model.h"
#include "search/site_profile.h"
#include "web/proxy_info.h"

// The program's one keyword search at a time and its results. Start runs a search worker; its pages'
// records go into Results() as they arrive, each play address once. Nothing here waits for a worker:
// Cancel drops a search at once (its events are ignored from then on and its page fetch is aborted),
// and the worker ends and frees itself on its own thread's time.
class TSearchService : public QObject {
    Q_OBJECT
public:
    explicit TSearchService(QObject* parent = nullptr);
    // Workers still running are stopped and joined here (for at most a few seconds each): the program
    // is ending.
    ~TSearchService() override;

    TSearchResultModel* Results() const { return m_results; }

    // Cancels any current search, clears the results and starts a worker for encodedKeywords on the site
    // at baseUrl (read with profile, or the profile in use). The busy flag becomes the result: false when
    // the worker could not be made.
    bool Start(const QString& baseUrl, const QString& encodedKeywords, int maxPage, int timeOutSeconds,
               const TProxyInfo& proxy, std::shared_ptr<const TSiteProfile> profile = nullptr);
    // Drops the current search, if any, without waiting for it. The busy flag stays as it is.
    void Cancel();
    // Program exit: cancels, then joins every worker still ending, for at most timeoutMs each. True when
    // all have ended.
    bool StopAll(int timeoutMs);

    // From a successful Start until the search reports its end.
    bool Busy() const { return m_busy; }
    TParseURLThread* CurrentWorker() const { return m_worker; }
    // The number of the page being read (1 for the first).
    int PageNo() const { return m_pageNo; }

signals:
    void Started();
    void PageStarted(int pageNo);
    // state: TParseURLThread::stRunning for a normal end, stFailed with the reason in errorText.
    void Done(int state, const QString& errorText);

private:
    void WorkerItems(TParseURLThread* sender, const QList<TParseData>& records);
    void WorkerDone(TParseURLThread* sender, int state, const QString& errorText);
    // The current worker is current no more; it is kept track of until it has ended.
    void Retire();

    TSearchResultModel* m_results;
    bool m_busy = false;
    int m_pageNo = 0;
    QPointer<TParseURLThread> m_worker;
    // Workers that were current once and may still be ending (they free themselves when they have).
    QList<QPointer<TParseURLThread>> m_ending;
};
