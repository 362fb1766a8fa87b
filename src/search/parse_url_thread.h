#pragma once

#include <QList>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

#include "search/parse_data.h"
#include "search/site_profile.h"
#include "web/proxy_info.h"

class THttpCli;

// Runs one keyword search against the video site on a thread of its own: fetches the result pages one
// after another up to the page limit, cuts each into result records, and reports through four events.
//
// The events are posted to the thread that created the worker (the main thread) and raised there; the
// worker never waits for them. A page's records travel together, as one batch, once the page has been
// read. Once Terminate has been called no further event is raised (each one checks again at the moment
// it runs) and OnDone never comes. Terminate alone lets a page fetch already under way run to its end;
// Stop aborts it too.
//
//   auto* w = new TParseURLThread(base, EncodeKeywords(text), cfg.MaxPage, QThread::LowPriority, cfg.Proxy);
//   connect(w, &TParseURLThread::OnItems, ...);
//   w->SetFreeOnTerminate(true);
//   w->Resume();
class TParseURLThread : public QThread {
    Q_OBJECT
public:
    enum TState { stIdle = 0, stRunning = 1, stFailed = 2 };

    // The worker starts suspended. baseUrl: the site's scheme and host, no trailing "/"; keywords are
    // already encoded (EncodeKeywords).
    // The pages are read with the site profile in use at creation, or with profile when given.
    TParseURLThread(const QString& baseUrl, const QString& encodedKeywords, int maxPage, Priority priority,
                    const TProxyInfo& proxy, QObject* parent = nullptr,
                    std::shared_ptr<const TSiteProfile> profile = nullptr);
    ~TParseURLThread() override;

    void SetFreeOnTerminate(bool on);
    // The time one result page may take, whole (the TimeOut setting); 0: no limit beyond the idle one.
    void SetTimeOut(int seconds) { m_timeOutSeconds = seconds; }
    // The time the profile's patterns may take over one page, once it is fetched. A page that needs more
    // (a pattern that backtracks without end) ends the search as failed, saying which pattern it was.
    void SetParseBudget(int ms) { m_parseBudgetMs = ms; }
    void Resume();  // starts the thread at its priority

    // Asks the worker to stop; any thread.
    void Terminate() { m_terminated = true; }
    bool Terminated() const { return m_terminated; }
    // Terminates and aborts the page fetch under way (and any the worker would still begin); any thread.
    void Stop();

    // Program exit: stops the worker and waits up to timeoutMs for its thread to end. True when it has.
    bool TerminateAndWait(int timeoutMs);

    // The worker's fields beyond its state are its own while it runs; the events carry what they report.
    TState State() const { return m_state; }

signals:
    void OnStart(TParseURLThread* sender);
    void OnPage(TParseURLThread* sender, int pageNo);
    // The records of one page, in page order (a page without results gives none).
    void OnItems(TParseURLThread* sender, const QList<TParseData>& records);
    // state: stRunning for a normal end, stFailed with the reason in errorText.
    void OnDone(TParseURLThread* sender, int state, const QString& errorText);

protected:
    void run() override;

private:
    // Runs f later on the creator's thread, without waiting for it; skipped once terminated (checked
    // again there).
    template <class F>
    void Post(F&& f);
    bool Active() const { return m_state == stRunning && !m_terminated; }
    void ClientRequestDone(int errorCode);

    QString m_baseUrl;
    std::shared_ptr<const TSiteProfile> m_profile;
    int m_pageNo = 1;
    std::atomic<TState> m_state{stIdle};
    QString m_errorText;  // the worker's own; OnDone carries a copy
    int m_maxPage;
    int m_timeOutSeconds = 30;  // set before Resume
    int m_parseBudgetMs = 10000;
    Priority m_priority;
    TProxyInfo m_proxy;
    THttpCli* m_client;
    QString m_pageAddress;
    std::atomic<bool> m_terminated{false};
};
