#pragma once

#include "web/proxy_info.h"

#include <QByteArray>
#include <QString>

class THttpCli;

// Puts the user's proxy settings onto a client, clearing whatever an earlier call left:
//  none: no proxy at all; HTTP: Host and Port, with Basic credentials only when AuthType is basic and both
//  User and Password are not empty; SOCKS: a SOCKS 5 proxy at Host and Port, without authentication,
//  host names resolved by the proxy.
void ApplyProxy(THttpCli& client, const TProxyInfo& proxy);

// A page is read into memory whole: larger answers are refused (as soon as their length or their bytes
// say so), and a server that goes quiet ends the fetch.
constexpr qint64 kMaxPageBytes = 16 * 1024 * 1024;
constexpr int kPageIdleSeconds = 30;

// Blocking GET of url on client (worker threads only). The body up to its first zero byte, decoded as
// UTF-8 whatever the answer says, when the status is exactly 200; empty text otherwise, and also when
// the body is over kMaxPageBytes or nothing arrives for the client's idle time (kPageIdleSeconds when
// the client has none). The client's own limits are as before afterwards.
QString GetPageText(THttpCli& client, const QString& url);

// Blocking GET with a client of its own and no proxy: the body's bytes up to the first zero byte when
// the status is exactly 200, else empty. The same limits, with idleSeconds as the idle time.
QByteArray GetPageBytes(const QString& url, int idleSeconds = kPageIdleSeconds);
