/*
 * Runs GET and HEAD requests on a libcurl easy handle, either inside the thread's TCurlMultiDriver
 * or inside a blocking loop on a private multi handle. Prepare resets the last answer and sets
 * every option anew. curl's header, data and socket callbacks reach OnCurlHeader, OnCurlData and
 * AllowHop, which record the answer and queue TEvents instead of emitting them. DeliverPending
 * raises the queued events in order, and Finish turns curl's result into m_error, m_reason and a
 * last Done event. Blocking requests are registered in g_blocking under g_blockingLock, so Cancel,
 * Abort and SetProgramClosing on other threads can flag them and wake their poll.
 */
#include "web/http_cli.h"

#include "web/curl_multi_driver.h"

#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <set>

// The public error constants are curl's own codes, so a curl result becomes ErrorCode unchanged;
// these checks keep the header's numbers equal to curl.h.
static_assert(THttpCli::ErrAborted == CURLE_ABORTED_BY_CALLBACK);
static_assert(THttpCli::ErrTimedOut == CURLE_OPERATION_TIMEDOUT);
static_assert(THttpCli::ErrTooLarge == CURLE_FILESIZE_EXCEEDED);

namespace {

// Used both as curl's CURLOPT_MAXREDIRS and as the limit on the client's own redirect count in
// OnCurlHeader.
constexpr long kMaxRedirects = 5;
constexpr long kReceiveBuffer = 256 * 1024;
const char kUserAgent[] = "Mozilla/4.0 (compatible; ICS)";
const char kAccept[] = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

std::once_flag g_curlInit;

// Blocking requests under way, so that the program's exit can end them; guards m_blockingMulti too.
std::mutex g_blockingLock;
std::set<THttpCli*> g_blocking;
// Set by SetProgramClosing and read under the lock when a blocking request registers, so a request
// begun after exit started is aborted before it transfers anything.
bool g_closing = false;

// Three codes get fixed texts; for any other, curl's error buffer wins when it holds text, else
// curl's generic text for the code.
QString failureText(int code, const char* detail) {
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            return QStringLiteral("Connection aborted on request");
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("can't resolve hostname to IP address");
        case CURLE_COULDNT_RESOLVE_PROXY:
            return QStringLiteral("can't resolve proxy hostname to IP address");
        default:
            break;
    }
    if (detail && *detail) return QString::fromUtf8(detail).trimmed();
    return QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
}

bool isRedirect(int status) {
    // 304 (Not Modified) is a 3xx status that is not a redirection.
    return status >= 300 && status < 400 && status != 304;
}

// A host name, IPv4 or IPv6 address; anything else (blanks, "@", "/") could make curl read credentials or
// a path out of the proxy address.
bool validProxyHost(const QString& host) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._-]+$"));
    static const QRegularExpression v6(QStringLiteral("^\\[?[0-9A-Fa-f:.]+\\]?$"));
    // The address pattern is tried only when the host holds a colon, as "[::1]" or "fe80::1";
    // "user@host" and "a b" match neither pattern.
    return name.match(host).hasMatch() || (host.contains(QLatin1Char(':')) && v6.match(host).hasMatch());
}

// Empty leaves curl's default port; otherwise the port must be 1 to 65535, so "0", "70000" or
// "80x" fail.
bool validPort(const QString& port) {
    bool ok = false;
    const int p = port.toInt(&ok);
    return port.isEmpty() || (ok && p > 0 && p < 65536);
}

QByteArray proxyUrl(const char* scheme, QString host, const QString& port) {
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) host = '[' + host + ']';
    QByteArray url = QByteArray(scheme) + "://" + host.toUtf8();
    if (!port.isEmpty()) url += ':' + port.toUtf8();
    return url;
}

// Has curl's opensocket signature and forwards to the public static member, which can reach the
// client's private state.
curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
    return THttpCli::OpenSocketThunk(self, int(purpose), address);
}

}  // namespace

THttpCli::THttpCli(QObject* parent) : QObject(parent) {
    // curl_global_init runs once per process, on the first client made; the easy handle is then
    // reused for every request of this client.
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_easy = curl_easy_init();
    m_headerList = curl_slist_append(nullptr, kAccept);
}

THttpCli::~THttpCli() {
    // The transfer leaves the driver's multi handle before its easy handle is freed.
    if (m_inMulti && m_driver) m_driver->Remove(this);
    curl_easy_cleanup(static_cast<CURL*>(m_easy));
    curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
    curl_slist_free_all(static_cast<curl_slist*>(m_requestHeaders));
}

void THttpCli::SetRange(qint64 first, qint64 last) {
    // (100, -1) gives "100-" and (0, 499) gives "0-499", the form Prepare passes to CURLOPT_RANGE.
    m_range = last < 0 ? QStringLiteral("%1-").arg(first) : QStringLiteral("%1-%2").arg(first).arg(last);
}

QString THttpCli::DocName() const {
    return QUrl(m_location).fileName();
}

void THttpCli::SetProgramClosing(bool closing) {
    std::lock_guard<std::mutex> guard(g_blockingLock);
    g_closing = closing;
    if (!closing) return;
    // Each registered blocking client is flagged and its poll woken, so RunBlocking sees the flag
    // at once instead of after its 1000 ms wait.
    for (THttpCli* c : g_blocking) {
        c->m_abort = true;
        if (c->m_blockingMulti) curl_multi_wakeup(static_cast<CURLM*>(c->m_blockingMulti));
    }
}

void THttpCli::ResetAnswer() {
    m_pending.clear();
    m_status = 0;
    m_reason.clear();
    m_lastResponse.clear();
    m_contentLength = -1;
    m_acceptRanges.clear();
    // Tracking of redirections starts again from the request's own address.
    m_location = m_url;
    m_answerLocation.clear();
    m_headers.clear();
    m_redirects = 0;
    m_rcvdCount = 0;
    m_body.clear();
    m_error = 0;
    m_errorBuffer[0] = 0;
    m_abort = false;
    m_tooLarge = false;
    m_startError = 0;
    m_peerScope = TAddressScope::Unknown;
    // True only for a Public origin, so then the first hop is judged as well; otherwise AllowHop
    // turns it on at the first public hop.
    m_chainPublic = m_origin == TAddressScope::Public;
    m_refused = false;
    m_refusedText.clear();
}

// Returns false only for an invalid proxy host or port; every option is set even then, and
// m_startError carries CURLE_COULDNT_RESOLVE_PROXY to Finish.
bool THttpCli::Prepare(bool head) {
    ResetAnswer();
    CURL* e = static_cast<CURL*>(m_easy);
    m_urlBytes = m_url.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, m_urlBytes.constData());
    // Stores this client on the easy handle, where curl_easy_getinfo with CURLINFO_PRIVATE returns
    // it.
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    // curl must use no signals, since requests run on several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    // The list of the previous request is freed; a new one is built only when If-Range applies.
    curl_slist_free_all(static_cast<curl_slist*>(m_requestHeaders));
    m_requestHeaders = nullptr;
    // A validator can only hold printable characters; anything else would split the header.
    bool validator = !m_range.isEmpty() && !m_ifRange.isEmpty();
    // A validator holding CR, LF or any non-ASCII character is dropped, and the request goes out
    // with Accept alone.
    for (const QChar c : m_ifRange) validator = validator && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (validator) {
        // The If-Range list repeats Accept, since CURLOPT_HTTPHEADER takes a single list.
        curl_slist* list = curl_slist_append(nullptr, kAccept);
        m_requestHeaders = curl_slist_append(list, ("If-Range: " + m_ifRange.toLatin1()).constData());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER,
                     static_cast<curl_slist*>(m_requestHeaders ? m_requestHeaders : m_headerList));
    // nullptr sends no Accept-Encoding and turns decoding off.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);
    // curl follows redirections itself; OnCurlHeader tracks them on its own only to report
    // Location events and the final address.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_AUTOREFERER, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
    // Proxy and server credentials are not sent on to another host after a redirection.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    // The proxy's CONNECT answer stays out of the header callback, so OnCurlHeader only sees the
    // server's answers.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &THttpCli::HeaderThunk);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &THttpCli::DataThunk);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    // Every resolved address passes through AllowHop before a socket exists.
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    // An aborted request, or a client freed, must not wait for the system's name lookup (it can take
    // minutes): the lookup thread is left to end by itself.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    // For each of these limits curl takes 0 as none. With m_idleSeconds 30, the connection must be
    // made within 30 s and the transfer fails when it stays under 1 byte per second for 30 s.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxBody > 0 ? m_maxBody : 0));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(m_idleSeconds > 0 ? m_idleSeconds : 0));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, long(m_idleSeconds > 0 ? 1 : 0));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(m_idleSeconds > 0 ? m_idleSeconds : 0));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(m_timeOutMs > 0 ? m_timeOutMs : 0));
    // The easy handle keeps the last request's method, so GET must reset NOBODY and set HTTPGET
    // explicitly.
    if (head) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    m_rangeBytes = m_range.toLatin1();
    // nullptr clears a range left from an earlier request.
    curl_easy_setopt(e, CURLOPT_RANGE, m_range.isEmpty() ? nullptr : m_rangeBytes.constData());

    // Proxy: every field is set on every request, so nothing of an earlier request is left over, and the
    // environment's proxy variables never apply.
    const THttpProxySettings& p = m_proxy;
    const QString httpHost = p.Proxy.trimmed(), socksHost = p.SocksServer.trimmed();
    const QString httpPort = p.ProxyPort.trimmed(), socksPort = p.SocksPort.trimmed();
    m_proxyBytes.clear();
    m_proxyUser.clear();
    m_proxyPassword.clear();
    bool basic = false;
    if (!httpHost.isEmpty()) {
        // An invalid host still gets its URL built; the false return refuses the request before
        // any transfer.
        if (!validProxyHost(httpHost) || !validPort(httpPort)) m_startError = CURLE_COULDNT_RESOLVE_PROXY;
        m_proxyBytes = proxyUrl("http", httpHost, httpPort);
        basic = p.ProxyAuthBasic && !p.ProxyUsername.isEmpty() && !p.ProxyPassword.isEmpty();
    } else if (!socksHost.isEmpty()) {
        if (!validProxyHost(socksHost) || !validPort(socksPort)) m_startError = CURLE_COULDNT_RESOLVE_PROXY;
        const QString level = p.SocksLevel.trimmed().toUpper();
        // "4" gives socks4, "4A" gives socks4a, and anything else, "5" or empty included, gives
        // socks5h, where the proxy resolves the name.
        const char* scheme = level == QLatin1String("4")    ? "socks4"
                             : level == QLatin1String("4A") ? "socks4a"
                                                            : "socks5h";
        m_proxyBytes = proxyUrl(scheme, socksHost, socksPort);
    }
    curl_easy_setopt(e, CURLOPT_PROXY, m_proxyBytes.constData());  // "" turns proxies off
    // An empty list exempts no host from the proxy, and overrides a no_proxy variable in the
    // environment.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    // Basic needs the flag, a user name and a password; otherwise any credentials of an earlier
    // request are cleared.
    if (basic) {
        m_proxyUser = p.ProxyUsername.toUtf8();
        m_proxyPassword = p.ProxyPassword.toUtf8();
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, m_proxyUser.constData());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, m_proxyPassword.constData());
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    } else {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, nullptr);
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, long(CURLAUTH_NONE));
    }
    if (m_startError) qstrncpy(m_errorBuffer, "invalid proxy address", sizeof m_errorBuffer);
    return m_startError == 0;
}

bool THttpCli::GetASync() {
    return StartAsync(false);
}
bool THttpCli::HeadASync() {
    return StartAsync(true);
}
int THttpCli::Get() {
    return RunBlocking(false);
}
int THttpCli::Head() {
    return RunBlocking(true);
}

bool THttpCli::StartAsync(bool head) {
    // Asynchronous requests must start on the client's thread, because the driver and its
    // notifiers belong to that thread.
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_mode != Idle) return false;
    // The driver is taken once, at the first asynchronous request; being a QPointer, it reads null
    // once the driver is gone.
    if (!m_driver) m_driver = TCurlMultiDriver::ForCurrentThread();
    const bool ok = Prepare(head);
    // No transfer here, and m_inMulti stays false. Finish queues Done, with ErrAborted when
    // cancelled and m_startError otherwise, and ScheduleDelivery raises it later through the loop.
    if (!ok || m_cancelled) {  // refused before it started: the done event still comes through the loop
        m_mode = Async;
        m_abort = bool(m_cancelled);
        Finish(m_startError);
        m_driver->ScheduleDelivery(this);
        return true;
    }
    m_mode = Async;
    m_inMulti = true;
    m_driver->Add(this);
    return true;
}

int THttpCli::RunBlocking(bool head) {
    // A client already running returns its previous error and starts nothing.
    if (m_mode != Idle) return m_error;
    const bool ok = Prepare(head);
    CURLM* multi = nullptr;
    if (ok) {
        // A private multi handle per blocking request needs no event loop and shares nothing with
        // the thread's driver.
        multi = curl_multi_init();
        // Cancel and the program's exit look for the request under this lock, so either they find it
        // registered or it sees their flag here: no stop falls between.
        std::lock_guard<std::mutex> guard(g_blockingLock);
        if (g_closing || m_cancelled) m_abort = true;
        m_blockingMulti = multi;
        g_blocking.insert(this);
    }
    m_mode = Blocking;
    // When Prepare failed, the request gets no multi handle and no registration, and ends with
    // m_startError.
    int result = ok ? CURLE_OK : m_startError;
    if (ok) {
        curl_multi_add_handle(multi, static_cast<CURL*>(m_easy));
        for (;;) {
            int running = 0;
            // Once aborted, no further transfer step runs; the loop breaks below unless curl has
            // already reported the end.
            if (!m_abort) curl_multi_perform(multi, &running);
            // Events the callbacks queued during the step are raised here, on the calling thread,
            // outside curl's callbacks.
            DeliverPending();
            int left = 0;
            CURLMsg* msg = curl_multi_info_read(multi, &left);
            // The handle is the only one in this multi, so a DONE message is this request's
            // result.
            if (msg && msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                break;
            }
            if (m_abort) break;
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // Registration is dropped and the handle freed under the lock, so no other thread can wake
        // a freed multi handle.
        curl_multi_remove_handle(multi, static_cast<CURL*>(m_easy));
        std::lock_guard<std::mutex> guard(g_blockingLock);
        g_blocking.erase(this);
        m_blockingMulti = nullptr;
        curl_multi_cleanup(multi);
    }
    // Finish queues Done, and this DeliverPending raises it, which also returns the mode to Idle.
    Finish(result);
    DeliverPending();
    return m_error;
}

void THttpCli::Cancel() {
    // The flag is set before the lock, so a RunBlocking that registers later sees it; only a
    // blocking request already registered is woken here, any other request is stopped at its next
    // start.
    m_cancelled = true;
    std::lock_guard<std::mutex> guard(g_blockingLock);
    if (!g_blocking.count(this)) return;  // not started yet: it sees m_cancelled when it registers
    m_abort = true;
    curl_multi_wakeup(static_cast<CURLM*>(m_blockingMulti));
}

void THttpCli::Abort() {
    {
        // A blocking request may run on another thread: only what the lock guards is looked at.
        std::lock_guard<std::mutex> guard(g_blockingLock);
        if (g_blocking.count(this)) {
            m_abort = true;
            curl_multi_wakeup(static_cast<CURLM*>(m_blockingMulti));
            return;
        }
    }
    // Until its done event is raised a request can be aborted, even when the transfer itself has ended
    // and only its events wait to be raised.
    if (m_mode != Async) return;
    m_abort = true;
    // Remove raises no event, and clearing the queue drops header and data events, so only Done is
    // left to come.
    if (m_inMulti && m_driver) m_driver->Remove(this);  // closes the connection now
    m_inMulti = false;
    m_pending.clear();
    // With m_abort set, Finish makes the code ErrAborted whatever is passed.
    Finish(CURLE_ABORTED_BY_CALLBACK);
    if (m_driver) m_driver->ScheduleDelivery(this);
}

void THttpCli::Finish(int curlCode) {
    m_inMulti = false;
    // Abort comes first, then a refused hop, then the size limit. A refusal only replaces a
    // failure: a socket not opened or a header callback returning 0 makes curl fail, and that code
    // becomes ErrPrivateAddress.
    if (m_abort)
        curlCode = CURLE_ABORTED_BY_CALLBACK;
    else if (m_refused && curlCode != CURLE_OK)
        curlCode = ErrPrivateAddress;  // the connection or the answer was refused here
    else if (m_tooLarge)
        curlCode = CURLE_FILESIZE_EXCEEDED;  // the data callback refused the rest
    m_error = curlCode;
    // On success m_reason keeps the final answer's own reason phrase.
    if (curlCode == ErrPrivateAddress)
        m_reason = m_refusedText;
    else if (curlCode == CURLE_FILESIZE_EXCEEDED)
        m_reason = QStringLiteral("Answer larger than %1 bytes").arg(m_maxBody);
    else if (curlCode != CURLE_OK)
        m_reason = failureText(curlCode, m_errorBuffer);
    // Done is queued behind any header and data events, so it is raised last.
    TEvent e{TEvent::Done, {}, {}, curlCode};
    Queue(std::move(e));
}

void THttpCli::DeliverPending() {
    // A handler may delete the client; the loop then stops without touching a member. Each event
    // is moved out before it is emitted, so a handler that clears or adds events leaves the queue
    // sound.
    QPointer<THttpCli> alive(this);
    while (alive && !m_pending.empty()) {
        TEvent e = std::move(m_pending.front());
        m_pending.pop_front();
        switch (e.kind) {
            case TEvent::HeaderLine:
                emit OnHeaderData(e.text);
                break;
            case TEvent::HeaderEnd:
                emit OnHeaderEnd();
                break;
            case TEvent::Data:
                emit OnDocData(e.bytes);
                break;
            case TEvent::Location:
                emit OnLocationChange(e.text);
                break;
            case TEvent::Done:
                m_mode = Idle;  // the handler may start the next request
                emit OnRequestDone(e.code);
                break;
        }
    }
}

size_t THttpCli::HeaderThunk(char* data, size_t size, size_t n, void* self) {
    // size * n is the byte count; returning any other count makes curl end the transfer with an
    // error.
    return static_cast<THttpCli*>(self)->OnCurlHeader(data, size * n);
}

size_t THttpCli::DataThunk(char* data, size_t size, size_t n, void* self) {
    return static_cast<THttpCli*>(self)->OnCurlData(data, size * n);
}

int THttpCli::OpenSocketThunk(void* self, int purpose, void* address) {
    auto* a = static_cast<curl_sockaddr*>(address);
    // Only ordinary connections are judged; for an address family other than IPv4 and IPv6, ip
    // stays empty and port 0.
    if (purpose == CURLSOCKTYPE_IPCXN) {
        char ip[INET6_ADDRSTRLEN] = {};
        int port = 0;
        if (a->family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&a->addr);
            inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
            port = ntohs(in->sin_port);
        } else if (a->family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(&a->addr);
            inet_ntop(AF_INET6, &in->sin6_addr, ip, sizeof ip);
            port = ntohs(in->sin6_port);
        }
        // Refused before any byte leaves: the request never reaches the private host.
        if (!static_cast<THttpCli*>(self)->AllowHop(QString::fromLatin1(ip), port)) return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket out of child processes.
    return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// Once a public hop has been seen, a private one after it is refused and the refusal text kept for
// Finish. With an Unknown origin, a first hop to a private address passes, but a public hop
// redirected to a loopback one is refused.
bool THttpCli::AllowHop(const QString& ip, int port) {
    TAddressScope scope;
    QString endpoint;
    if (!m_proxyBytes.isEmpty()) {
        // The connection is the proxy's, which looks the name up itself: the address as written decides,
        // and a name is taken as a public one.
        scope = LiteralScope(m_location);
        // Through a proxy, a host name rather than a literal address counts as public.
        if (scope == TAddressScope::Unknown) scope = TAddressScope::Public;
        const QUrl u(m_location);
        endpoint = u.host() + QLatin1Char(':') + QString::number(u.port(80));
    } else {
        scope = EndpointScope(ip, port);
        endpoint = (ip.contains(QLatin1Char(':')) ? QLatin1Char('[') + ip + QLatin1Char(']') : ip) +
                   QLatin1Char(':') + QString::number(port);
    }
    if (m_chainPublic && scope == TAddressScope::Private) {
        m_refused = true;
        m_refusedText = RefusedJumpText(m_location, endpoint);
        return false;
    }
    m_peerScope = scope;
    if (scope == TAddressScope::Public) m_chainPublic = true;
    return true;
}

size_t THttpCli::OnCurlHeader(const char* data, size_t size) {
    // After Abort, returning 0 stops curl with a write error, which Finish turns into ErrAborted.
    if (m_abort) return 0;
    QByteArray line(data, qsizetype(size));
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    // The driver is told only when the queue goes from empty to filled, so a client is listed once
    // per batch.
    const bool wasEmpty = m_pending.empty();
    if (line.startsWith("HTTP/")) {
        // A connection kept from an earlier request opens no socket: its address is judged here.
        char* ip = nullptr;
        long port = 0;
        curl_easy_getinfo(static_cast<CURL*>(m_easy), CURLINFO_PRIMARY_IP, &ip);
        curl_easy_getinfo(static_cast<CURL*>(m_easy), CURLINFO_PRIMARY_PORT, &port);
        // A judged hop refused here also returns 0 and ends the transfer; an empty address (none
        // known) skips the check.
        if (ip && *ip && !AllowHop(QString::fromLatin1(ip), int(port))) return 0;
        // A new answer: the first of a redirection chain, a following one, or the final one.
        m_lastResponse = QString::fromUtf8(line);
        const QList<QByteArray> parts = line.split(' ');
        // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; "HTTP/1.0 200" has no
        // second blank, so the reason is empty.
        m_status = parts.size() > 1 ? parts[1].toInt() : 0;
        const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
        m_reason = reasonAt > 0 ? QString::fromUtf8(line.mid(reasonAt + 1)) : QString();
        // Each status line clears the previous answer's fields, so they end up holding the final
        // answer's.
        m_headers.clear();
        m_contentLength = -1;
        m_acceptRanges.clear();
        m_answerLocation.clear();
    } else if (line.isEmpty()) {
        // A 1xx answer ends without any event; the real answer follows.
        if (m_status >= 100 && m_status < 200) return size;  // an interim answer
        if (isRedirect(m_status) && !m_answerLocation.isEmpty() && m_redirects < kMaxRedirects) {
            const QUrl next = QUrl(m_location).resolved(QUrl(m_answerLocation));
            const QString scheme = next.scheme().toLower();
            // A redirection to another scheme queues no event; curl refuses to follow it anyway.
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
                ++m_redirects;
                m_location = next.toString();
                Queue({TEvent::Location, {}, m_location, 0});
            }
        } else {
            // Also reached by a redirection without a Location or past the limit.
            Queue({TEvent::HeaderEnd, {}, {}, 0});
        }
    } else {
        const QString text = QString::fromUtf8(line);
        m_headers.append(text);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            bool ok = false;
            if (name == "content-length") {
                const qint64 n = value.toLongLong(&ok);
                // A length that fails to parse becomes -1, as if absent.
                m_contentLength = ok ? n : -1;
            } else if (name == "accept-ranges") {
                m_acceptRanges = QString::fromUtf8(value);
            } else if (name == "location") {
                m_answerLocation = QString::fromUtf8(value);
            }
        }
        Queue({TEvent::HeaderLine, {}, text, 0});
    }
    // Only asynchronous requests tell the driver; the blocking loop raises its events itself.
    if (m_mode == Async && wasEmpty && !m_pending.empty() && m_driver) m_driver->MarkReady(this);
    return size;
}

size_t THttpCli::OnCurlData(const char* data, size_t size) {
    if (m_abort) return 0;
    // An answer without a length is checked as it comes; the rest of it is never read.
    if (m_maxBody > 0 && m_rcvdCount + qint64(size) > m_maxBody) {
        m_tooLarge = true;
        return 0;
    }
    m_rcvdCount += qint64(size);
    if (m_mode == Blocking) {
        // Blocking requests keep the body in m_body and raise no OnDocData.
        m_body.append(data, qsizetype(size));
        return size;
    }
    const bool wasEmpty = m_pending.empty();
    Queue({TEvent::Data, QByteArray(data, qsizetype(size)), {}, 0});
    if (wasEmpty && m_driver) m_driver->MarkReady(this);
    return size;
}

// The first matching line wins; a line without a colon, or starting with one, is skipped.
// "Content-Type: text/html" with name "content-type" gives "text/html".
QString THttpCli::HeaderValue(const QStringList& lines, const QString& name) {
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && QStringView(line).left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}
