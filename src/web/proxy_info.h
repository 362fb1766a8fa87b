#pragma once

#include <QString>

// The user's proxy settings as config.ini section [Proxy] keeps them. Every worker and download task holds
// its own copy and puts it onto its HTTP clients with ApplyProxy (http_client.h).
struct TProxyInfo {
    enum TAuthType { atNone = 0, atBasic = 1 };
    enum TProxyType { ptNone = 0, ptHttp = 1, ptSocks = 2 };

    TAuthType AuthType = atNone;  // whether an HTTP proxy is given a user name and password
    QString User;
    QString Password;
    QString Port;  // as typed (config key "Prot")
    QString Host;
    TProxyType ProxyType = ptNone;  // config key "Type"

    friend bool operator==(const TProxyInfo&, const TProxyInfo&) = default;
};
