#pragma once

#include "proxy_info.h"

#include <QByteArray>
#include <QString>

class THttpCli;

// Puts the user's proxy settings onto a client, clearing whatever an earlier call left:
//  none: no proxy at all; HTTP: Host and Port, with Basic credentials only when AuthType is basic and both
//  User and Password are not empty; SOCKS: a SOCKS 5 proxy at Host and Port, without authentication,
//  host names resolved by the proxy.
void ApplyProxy(THttpCli& client, const TProxyInfo& proxy);

// Blocking GET of url on client (worker threads only). The body up to its first zero byte, decoded as
// UTF-8 whatever the answer says, when the status is exactly 200; empty text otherwise.
QString GetPageText(THttpCli& client, const QString& url);

// Blocking GET with a client of its own and no proxy: the body's bytes up to the first zero byte when
// the status is exactly 200, else empty.
QByteArray GetPageBytes(const QString& url);
