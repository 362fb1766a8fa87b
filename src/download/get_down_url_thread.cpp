#include "download/get_down_url_thread.h"

#include <QRegularExpression>
#include <QUrl>

#include "base/text_utils.h"
#include "download/embedded_video.h"
#include "download/hls_playlist.h"
#include "search/site_profiles.h"
#include "web/fetch_failure.h"
#include "web/http_cli.h"
#include "web/page_fetch.h"

namespace {

QByteArray contentType(const THttpCli& client) {
    return client.HeaderValue(QStringLiteral("content-type")).toLatin1();
}
}  // namespace

TGetDownURLThread::TGetDownURLThread(QObject* parent) : QThread(parent), Profile(SiteProfiles::Current()) {}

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
    if (pattern.isEmpty()) return SiteProfiles::Current()->FindMediaAddress(page, QString());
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

void TGetDownURLThread::Lookup(THttpCli& client) {
    // Only the headers of a media answer are read: the download itself fetches its bytes.
    bool media = false;
    QObject::connect(
        &client, &THttpCli::OnHeaderEnd, &client,
        [&] {
            if (client.StatusCode() != 200 || IsPageContentType(contentType(client))) return;
            media = true;
            client.Abort();
        },
        Qt::DirectConnection);
    const QString page = GetPageText(client, PageURL);
    // A media answer may also end before its headers were handed on: refused at once for a length over
    // the page limit. Its headers tell all the same.
    if (client.StatusCode() == 200 && !IsPageContentType(contentType(client))) media = true;
    if (media) {
        DownURL = PageURL;
        return;
    }
    if (page.isEmpty()) {
        Failure = FetchFailureText(client);
        RefusedJump = client.ErrorCode() == THttpCli::ErrPrivateAddress;
        return;
    }
    // A playlist served as text is handed on as it is: the download reads it.
    if (IsHlsPlaylist(PageURL, contentType(client), page.left(16).toUtf8())) {
        DownURL = PageURL;
        return;
    }
    // Relative addresses in the page are relative to where it was finally found.
    const QString pageAddress = client.Location().isEmpty() ? PageURL : client.Location();
    DownURL = Pattern.isEmpty() ? Profile->FindMediaAddress(page, pageAddress) : FindDownURL(page, Pattern);
    PageTitle = FindPageTitle(page);
    if (DownURL.isEmpty()) {
        const TEmbeddedVideo video = FindEmbeddedVideo(page, pageAddress);
        DownURL = video.Address;
        if (!video.Title.isEmpty()) PageTitle = video.Title;
    }
    if (DownURL.isEmpty()) {
        Failure = QStringLiteral("no download address in the page");
        return;
    }
    // A public page may not send the download to this machine or the local network. The address is judged
    // as written here (no name lookup that a stop could not end); the download's connections keep to the
    // page's scope, so a name that leads there is refused when it is connected to.
    OriginScope = client.PeerScope();
    if (!JumpAllowed(OriginScope, LiteralScope(DownURL))) {
        const QUrl target(DownURL);
        Failure =
            RefusedJumpText(DownURL, target.host() + QLatin1Char(':') + QString::number(target.port(80)));
        RefusedJump = true;
        DownURL.clear();
    }
}

void TGetDownURLThread::run() {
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
        if (IsMediaAddress(PageURL))
            DownURL = PageURL;
        else
            Lookup(client);
        std::lock_guard<std::mutex> guard(m_lock);
        m_client = nullptr;
    }
    if (m_terminated) return;
    const QString address = DownURL;
    // The object lives on the owner's thread: the report runs there, and not at all once it is deleted.
    QMetaObject::invokeMethod(
        this,
        [this, address] {
            if (!m_terminated && OnDownURL) OnDownURL(this, address);
        },
        Qt::QueuedConnection);
}
