/*
 * Classifies IP addresses and URLs as public or private by parsing the text with inet_pton,
 * testing the bytes against fixed ranges and printing the address back with inet_ntop, so every
 * spelling of one address compares equal. EndpointScope adds an allow-list read from the
 * environment, LiteralScope applies the test to a URL's host without a name lookup, and
 * JumpAllowed and RefusedJumpText turn two scopes into a decision and a message.
 */
#include "web/address_guard.h"

#include <QStringList>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstring>

namespace {

bool privateV4(quint32 a) {  // host byte order
    const quint32 first = a >> 24, second = (a >> 16) & 0xFF;
    return first == 127 || first == 10 || first == 0 || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168) || (first == 169 && second == 254);
}

bool privateV6(const unsigned char* b) {
    static const unsigned char zeros[16] = {};
    if (memcmp(b, zeros, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    if ((b[0] & 0xFE) == 0xFC) return true;                                    // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                    // fe80::/10
    // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible) reach the IPv4 address.
    const bool mapped = memcmp(b, zeros, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF;
    const bool compatible = memcmp(b, zeros, 12) == 0;
    if (mapped || compatible)
        return privateV4(quint32(b[12]) << 24 | quint32(b[13]) << 16 | quint32(b[14]) << 8 | b[15]);
    return false;
}

// The address in its one canonical text form ("::1", "127.0.0.1"); empty when ip is none.
QString canonical(QString ip, bool* isPrivate) {
    // inet_pton accepts neither surrounding spaces nor brackets, so both go first; isPrivate is
    // left untouched when the text is no address.
    ip = ip.trimmed();
    if (ip.startsWith(QLatin1Char('[')) && ip.endsWith(QLatin1Char(']'))) ip = ip.mid(1, ip.size() - 2);
    const QByteArray text = ip.toLatin1();
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) {
        *isPrivate = privateV4(ntohl(v4.s_addr));
        inet_ntop(AF_INET, &v4, out, sizeof out);
        return QString::fromLatin1(out);
    }
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        *isPrivate = privateV6(v6.s6_addr);
        // "0:0:0:0:0:0:0:1" comes out as "::1", the same form listedAsPublic compares against.
        inet_ntop(AF_INET6, &v6, out, sizeof out);
        return QString::fromLatin1(out);
    }
    return {};
}

// "127.0.0.1:8080" or "[::1]:8080" as address and port.
bool splitEndpoint(const QString& endpoint, QString* ip, int* port) {
    // The last colon splits off the port so an IPv6 address keeps its own colons: "[::1]:8080"
    // gives "[::1]" and 8080; no colon, or one at the start, fails.
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) return false;
    bool ok = false;
    *port = endpoint.mid(colon + 1).toInt(&ok);
    *ip = endpoint.left(colon);
    return ok;
}

bool listedAsPublic(const QString& ip, int port) {
    const QByteArray listed = qgetenv("ZENBROOK_PUBLIC_ENDPOINTS");
    if (listed.isEmpty()) return false;
    for (const QString& entry : QString::fromLatin1(listed).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString entryIp;
        int entryPort = 0;
        bool unused = false;
        // The entry's address is canonicalised like ip already is, so a listed "[::1]:8080"
        // matches ip "::1" with port 8080.
        if (splitEndpoint(entry.trimmed(), &entryIp, &entryPort) && entryPort == port &&
            canonical(entryIp, &unused) == ip)
            return true;
    }
    return false;
}

int portOf(const QUrl& url) {
    // A URL without a port takes 443 for https, in any letter case, and 80 for everything else.
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool localName(const QString& host) {
    const QString h = host.toLower();
    // "LOCALHOST" and "a.localhost" match; "localhost.example.com" does not.
    return h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost"));
}

}  // namespace

bool IsPrivateAddress(const QString& ip) {
    bool isPrivate = false;
    return !canonical(ip, &isPrivate).isEmpty() && isPrivate;
}

TAddressScope EndpointScope(const QString& ip, int port) {
    bool isPrivate = false;
    const QString text = canonical(ip, &isPrivate);
    if (text.isEmpty()) return TAddressScope::Unknown;
    if (!isPrivate || listedAsPublic(text, port)) return TAddressScope::Public;
    return TAddressScope::Private;
}

TAddressScope LiteralScope(const QString& url) {
    const QUrl u(url);
    const QString host = u.host();
    if (localName(host)) return TAddressScope::Private;
    return EndpointScope(host, portOf(u));
}

bool JumpAllowed(TAddressScope from, TAddressScope to) {
    // Unknown on either side never causes a refusal.
    return !(from == TAddressScope::Public && to == TAddressScope::Private);
}

QString RefusedJumpText(const QString& target, const QString& endpoint) {
    return QStringLiteral(
               "not followed: a public address points to %1, which is on the private address %2 "
               "(loopback or local network)")
        .arg(target, endpoint);
}
