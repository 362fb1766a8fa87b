#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

#include "proxy_info.h"

class THttpCli;

// Finds a video's download address in its watch page, on a thread of its own: fetches the page, applies
// the task's pattern (case-insensitive, every quantifier as short as it can be), decodes the capture and
// reports once, on the thread that created it. The owner keeps the object until the report, or ends it
// with Terminate and wait() (no report is made then).
class TGetDownURLThread : public QThread {
    Q_OBJECT
public:
    using TDownURLEvent = std::function<void(TGetDownURLThread* sender, const QString& address)>;

    explicit TGetDownURLThread(QObject* parent = nullptr) : QThread(parent) {}
    ~TGetDownURLThread() override;

    QString PageURL;
    QString Pattern;
    TProxyInfo ProxyInfo;
    int TimeOutMs = 0;  // the page fetch ends after this long (0: no limit), and the report is empty
    TDownURLEvent OnDownURL;
    QString DownURL;    // the result, once run() has ended
    QString Failure;    // why DownURL is empty: the fetch's cause, or a page without the address
    QString PageTitle;  // the watch page's title (display text), or empty

    // No report will be made; the page fetch ends at once, whether under way or about to begin.
    void Terminate();
    bool Terminated() const { return m_terminated; }

    // The address the pattern captures from a page (sub-match 1, decoded), or empty.
    static QString FindDownURL(const QString& page, const QString& pattern);
    // The text of the page's <title> element as display text, or empty.
    static QString FindPageTitle(const QString& page);

protected:
    void run() override;

private:
    std::atomic<bool> m_terminated{false};
    std::mutex m_lock;  // guards m_client
    THttpCli* m_client = nullptr;
};
