/*
 * Sets a client's proxy from the user's settings and fetches a whole page in one blocking GET.
 * ApplyProxy starts each call from a default THttpProxySettings, so nothing an earlier proxy set
 * survives. GetPageText and GetPageBytes both go through fetchBody. fetchBody narrows the client's
 * limits for one GET and restores them, then drops any answer that is not a 200 or that was
 * stopped on the client side.
 */
#include "web/page_fetch.h"

#include "web/http_cli.h"

void ApplyProxy(THttpCli& client, const TProxyInfo& proxy) {
    THttpProxySettings s;  // everything empty and none unless set below
    switch (proxy.ProxyType) {
        case TProxyInfo::ptHttp:
            s.Proxy = proxy.Host;
            s.ProxyPort = proxy.Port;
            if (proxy.AuthType == TProxyInfo::atBasic && !proxy.User.isEmpty() && !proxy.Password.isEmpty()) {
                s.ProxyUsername = proxy.User;
                s.ProxyPassword = proxy.Password;
                s.ProxyAuthBasic = true;
            }
            break;
        case TProxyInfo::ptSocks:
            s.SocksServer = proxy.Host;
            s.SocksPort = proxy.Port;
            s.SocksLevel = QStringLiteral("5");
            break;
        case TProxyInfo::ptNone:
            break;
    }
    client.SetProxySettings(s);
}

namespace {
QByteArray fetchBody(THttpCli& client, const QString& url) {
    const qint64 maxBody = client.MaxBodySize();
    const int idle = client.IdleTimeOut();
    client.SetMaxBodySize(kMaxPageBytes);
    // Only a client without a positive idle time gets kPageIdleSeconds; a positive value the
    // caller set is kept for this fetch.
    if (idle <= 0) client.SetIdleTimeOut(kPageIdleSeconds);
    client.SetURL(url);
    client.Get();
    // Restored before any early return, so each outcome leaves the client's limits as they came
    // in.
    client.SetMaxBodySize(maxBody);
    client.SetIdleTimeOut(idle);
    if (client.StatusCode() != 200) return {};
    // A failure after a 200 answer still gives its body, unless the fetch was stopped on our side (too
    // large, too slow, aborted): that is no page at all.
    const int error = client.ErrorCode();
    if (error == THttpCli::ErrTooLarge || error == THttpCli::ErrTimedOut || error == THttpCli::ErrAborted)
        return {};
    const QByteArray& body = client.Body();
    const qsizetype zero = body.indexOf('\0');
    return zero < 0 ? body : body.left(zero);
}
}  // namespace

QString GetPageText(THttpCli& client, const QString& url) {
    return QString::fromUtf8(fetchBody(client, url));
}

QByteArray GetPageBytes(const QString& url, int idleSeconds) {
    THttpCli client;
    client.SetIdleTimeOut(idleSeconds);
    return fetchBody(client, url);
}
