#pragma once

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
// The events are raised on the thread that created the worker (the main thread), while the worker
// waits for the handlers to return. Once Terminate has been called no further event is raised (each
// one checks again at the moment it runs) and OnDone never comes. A page fetch already under way is not
// interrupted by Terminate.
//
//   auto* w = new TParseURLThread(base, EncodeKeywords(text), cfg.MaxPage, QThread::LowPriority, cfg.Proxy);
//   connect(w, &TParseURLThread::OnItem, ...);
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
    void Resume();  // starts the thread at its priority

    // Asks the worker to stop; any thread.
    void Terminate() { m_terminated = true; }
    bool Terminated() const { return m_terminated; }

    // Program exit: terminates, aborts the page fetch under way, and waits up to timeoutMs for the
    // thread to end, raising (and so skipping) the events it waits on meanwhile. Call it on the thread
    // that created the worker. True when the thread has ended.
    bool TerminateAndWait(int timeoutMs);

    TState State() const { return m_state; }
    QString ErrorText() const { return m_errorText; }
    QString PageAddress() const { return m_pageAddress; }
    int PageNo() const { return m_pageNo; }

signals:
    void OnStart(TParseURLThread* sender);
    void OnPage(TParseURLThread* sender, int pageNo);
    // The record is valid during the call only: the worker reuses it for the next result.
    void OnItem(TParseURLThread* sender, const TParseData& record);
    // state: stRunning for a normal end, stFailed with the reason in errorText.
    void OnDone(TParseURLThread* sender, int state, const QString& errorText);

protected:
    void run() override;

private:
    // Runs f on the creator's thread and waits for it; skipped once terminated (checked again there).
    template <class F>
    void Synchronize(F&& f);
    bool Active() const { return m_state == stRunning && !m_terminated; }
    void ClientRequestDone(int errorCode);

    QString m_baseUrl;
    std::shared_ptr<const TSiteProfile> m_profile;
    int m_pageNo = 1;
    TParseData m_current;
    std::atomic<TState> m_state{stIdle};
    QString m_errorText;  // written by the worker; read on the main thread only while the worker waits
    int m_maxPage;
    int m_timeOutSeconds = 30;  // set before Resume
    Priority m_priority;
    TProxyInfo m_proxy;
    THttpCli* m_client;
    QString m_pageAddress;
    std::atomic<bool> m_terminated{false};
};
