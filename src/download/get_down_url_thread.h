#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "search/site_profile.h"
#include "web/address_guard.h"
#include "web/proxy_info.h"

class THttpCli;

// Finds a video's download address on a thread of its own and reports it once, on the thread that
// created it. The owner keeps the object until the report, or ends it with Terminate and wait() (no
// report is made then).
//
// The address is fetched once:
//  - an answer that is no page (video, audio, a playlist, any file) is the download itself: its address
//    is the result, and nothing more of it is read;
//  - a watch page of the site profile: the profile's Resolve pattern (or the task's own Pattern, when it
//    has one; case-insensitive, every quantifier as short as it can be) captures the address, which is
//    decoded as the profile says;
//  - any other page: the video it declares (embedded_video.h), with its title.
// An address whose name says it is a media file or a playlist is the result without any fetch.
class TGetDownURLThread : public QThread {
    Q_OBJECT
public:
    using TDownURLEvent = std::function<void(TGetDownURLThread* sender, const QString& address)>;

    explicit TGetDownURLThread(QObject* parent = nullptr);
    ~TGetDownURLThread() override;

    QString PageURL;
    QString Pattern;                              // empty: the profile's Resolve pattern
    std::shared_ptr<const TSiteProfile> Profile;  // the profile in use when created
    TProxyInfo ProxyInfo;
    int TimeOutMs = 0;  // the page fetch ends after this long (0: no limit), and the report is empty
    TDownURLEvent OnDownURL;
    QString DownURL;    // the result, once run() has ended
    QString Failure;    // why DownURL is empty: the fetch's cause, or a page without the address
    QString PageTitle;  // the page's title (display text), or empty
    // The scope of the place the address was found on (the page after its redirections): the download's
    // connections keep to it. Unknown for an address that was not found on a page.
    TAddressScope OriginScope = TAddressScope::Unknown;
    // The address, or a redirection of the page, led from a public place to a private one (Failure says
    // which); nothing was fetched there.
    bool RefusedJump = false;

    // No report will be made; the page fetch ends at once, whether under way or about to begin.
    void Terminate();
    bool Terminated() const { return m_terminated; }

    // The address the pattern captures from a page (sub-match 1, decoded), or empty. An empty pattern
    // stands for the Resolve pattern of the profile in use, with its Decode.
    static QString FindDownURL(const QString& page, const QString& pattern);
    // The text of the page's <title> element as display text, or empty.
    static QString FindPageTitle(const QString& page);

protected:
    void run() override;

private:
    // Reads the page of PageURL (or learns that it is media) and fills DownURL, PageTitle and Failure.
    void Lookup(THttpCli& client);

    std::atomic<bool> m_terminated{false};
    std::mutex m_lock;  // guards m_client
    THttpCli* m_client = nullptr;
};
