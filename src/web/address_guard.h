#pragma once

#include <QString>

// Where an address leads, as far as jumps between places are concerned: a page, a redirection or a
// playlist on a public host may not send the program to a loopback or private-network host (a router's
// page, a service on this machine). A place that is itself private may point anywhere: the home server and
// the local test site keep working.
enum class TAddressScope {
    Unknown,  // not known (yet): nothing is refused on its account
    Public,
    Private,  // loopback, private ranges, link-local, unique local, unspecified
};

// True for an IP address (text, IPv4 or IPv6, in brackets or not) in 127/8, 10/8, 172.16/12, 192.168/16,
// 169.254/16, 0/8, ::1, ::, fc00::/7, fe80::/10, or an IPv4-mapped or -compatible IPv6 form of one of the
// IPv4 ranges. False for public addresses and for text that is no address.
bool IsPrivateAddress(const QString& ip);

// The scope of a connection to ip:port: private as IsPrivateAddress says, else public; Unknown when ip is
// no address. The environment variable ZENBROOK_PUBLIC_ENDPOINTS ("127.0.0.1:8080,127.0.0.1:8081") names
// endpoints taken as public: tests stand for a public site with a loopback server that way. Only the
// endpoints named change; every other loopback or private address stays private.
TAddressScope EndpointScope(const QString& ip, int port);

// The scope of an address's host as written, without a name lookup: an IP literal as EndpointScope says
// (with the address's port), "localhost" and "*.localhost" private, any other name Unknown. A name that
// resolves to a private address is caught when a client connects (THttpCli::SetOriginScope), by the
// address it really reaches.
TAddressScope LiteralScope(const QString& url);

// Whether a jump from a place of scope from (the page, redirection or playlist that names the target) to
// a place of scope to may be followed: every jump but one from a public place to a private one.
bool JumpAllowed(TAddressScope from, TAddressScope to);

// The text that says why a jump to target (reached at endpoint, "ip:port") is not followed.
QString RefusedJumpText(const QString& target, const QString& endpoint);
