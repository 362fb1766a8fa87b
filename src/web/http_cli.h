#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>

#include "web/address_guard.h"

class TCurlMultiDriver;

// Proxy fields of a client, as ApplyProxy (page_fetch.h) fills them from the user's settings.
struct THttpProxySettings {
    QString Proxy;  // HTTP proxy host; empty: no HTTP proxy
    QString ProxyPort;
    QString ProxyUsername;
    QString ProxyPassword;
    bool ProxyAuthBasic = false;  // send ProxyUsername/ProxyPassword in the Basic scheme
    QString SocksServer;          // SOCKS proxy host; empty: no SOCKS proxy
    QString SocksPort;
    QString SocksLevel;  // "5" (host names resolved by the proxy), "4" or "4A"
};

// One HTTP client on libcurl. Every request is a GET or a HEAD with the request line "HTTP/1.0", the
// headers "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*" and "User-Agent: Mozilla/4.0
// (compatible; ICS)", no compression asked for, no cookies, no server credentials (an address with a user
// name is refused), no time-out unless one is set, only http and https, and at most 5 redirections
// followed (a sixth ends the request with an error). Ending a request never waits for a host name lookup
// still under way (the lookup finishes on its own, unheeded).
//
// Two ways to run a request:
//  - GetASync/HeadASync: on the client's own thread, driven by that thread's event loop (a curl multi
//    handle watched by socket notifiers and a timer). The events below arrive later through the loop,
//    never from inside GetASync/HeadASync/Abort. Many clients can run at once.
//  - Get/Head: blocking, on any thread, without an event loop; the events are raised on the calling thread
//    during the call and the body is kept in Body(). Abort() from another thread ends it at once.
class THttpCli : public QObject {
    Q_OBJECT
public:
    static constexpr int ErrAborted = 42;   // the request was aborted (Abort, Cancel or program exit)
    static constexpr int ErrTimedOut = 28;  // an idle or total time limit was reached
    static constexpr int ErrTooLarge = 63;  // the answer's body is over the size limit
    // A hop of the request (the first one when the origin is public, or a redirection) leads from a
    // public address to a private one (address_guard.h); ReasonPhrase() names both. Never retried.
    static constexpr int ErrPrivateAddress = 1000;

    explicit THttpCli(QObject* parent = nullptr);
    ~THttpCli() override;

    void SetURL(const QString& url) { m_url = url; }
    QString URL() const { return m_url; }
    // A byte range for the next requests, first and last byte (both included); last < 0 asks for the rest.
    void SetRange(qint64 first, qint64 last);
    void ClearRange() { m_range.clear(); }
    QString Range() const { return m_range; }
    // A validator (a strong ETag or an HTTP date) sent as If-Range with the range: a server whose file no
    // longer matches it answers 200 with the whole file instead of the range. Empty: none.
    void SetIfRange(const QString& validator) { m_ifRange = validator; }
    QString IfRange() const { return m_ifRange; }
    void SetProxySettings(const THttpProxySettings& proxy) { m_proxy = proxy; }
    const THttpProxySettings& ProxySettings() const { return m_proxy; }

    bool GetASync();  // false when a request is still running
    bool HeadASync();
    int Get();  // blocking; returns ErrorCode()
    int Head();
    // Ends the running request. Asynchronous: the connection is closed now and OnRequestDone(ErrAborted)
    // follows through the event loop; events not yet raised are dropped. Called from a handler of the
    // client's own events (say its header end, to skip the body), the done event follows as soon as the
    // handler returns. Blocking: may be called from any thread; the blocking call returns with ErrAborted.
    // Nothing happens when the client is idle.
    void Abort();
    // Stops this client for good, from any thread: a blocking request under way ends at once with
    // ErrAborted, whatever its phase (name lookup, connection, headers, body), and every later request
    // ends the same way without reaching the network. Unlike Abort, a Cancel that comes before the
    // request has begun is not lost: an owner that stops its worker may call it at any moment.
    void Cancel();
    bool Cancelled() const { return m_cancelled; }

    // The scope of the place that named this client's address (the page or playlist it was found on):
    // with Public, no hop of a request may reach a private address. Unknown (the default): the request's
    // own first hop is the origin, so only its redirections are judged. Every connection is judged by
    // the address actually connected to (a name that resolves to a loopback address included); through a
    // proxy, which looks names up itself, by the address as written.
    void SetOriginScope(TAddressScope scope) { m_origin = scope; }
    TAddressScope OriginScope() const { return m_origin; }
    // The scope of the place the last request finally reached (after redirections); Unknown before.
    TAddressScope PeerScope() const { return m_peerScope; }

    // Limits for the next requests (0: none, the default).
    //  - body size: an answer whose Content-Length is larger fails at once; one without it fails as soon
    //    as more arrives. The failure code is ErrTooLarge.
    //  - idle time: the connection (name lookup included) must be made, and some bytes must arrive,
    //    within this many seconds, or the request fails with ErrTimedOut.
    //  - total time: the whole request ends after this many milliseconds with ErrTimedOut.
    void SetMaxBodySize(qint64 bytes) { m_maxBody = bytes; }
    qint64 MaxBodySize() const { return m_maxBody; }
    void SetIdleTimeOut(int seconds) { m_idleSeconds = seconds; }
    int IdleTimeOut() const { return m_idleSeconds; }
    void SetTimeOutMs(int ms) { m_timeOutMs = ms; }
    int TimeOutMs() const { return m_timeOutMs; }

    // From the start of a request until its OnRequestDone has been raised (a handler of that event may
    // start the next request).
    bool Busy() const { return m_mode != Idle; }

    // Program exit: aborts every blocking request under way, and makes later ones fail at once with
    // ErrAborted until called with false.
    static void SetProgramClosing(bool closing);

    // The answer (the final one after redirections).
    int StatusCode() const { return m_status; }
    QString ReasonPhrase() const { return m_reason; }         // or the client's own failure text
    QString LastResponse() const { return m_lastResponse; }   // the last status line received
    qint64 ContentLength() const { return m_contentLength; }  // -1 when the answer has none
    QString AcceptRanges() const { return m_acceptRanges; }
    QString DocName() const;                         // the file name part of Location()
    QString Location() const { return m_location; }  // the address after redirections
    QStringList RcvdHeader() const { return m_headers; }
    // The value of the final answer's header named name (any case), blanks around it removed; empty when
    // the answer has none.
    QString HeaderValue(const QString& name) const { return HeaderValue(m_headers, name); }
    // The same among header lines "Name: value".
    static QString HeaderValue(const QStringList& lines, const QString& name);
    qint64 RcvdCount() const { return m_rcvdCount; }   // body bytes received
    const QByteArray& Body() const { return m_body; }  // blocking requests only
    int ErrorCode() const { return m_error; }

signals:
    void OnHeaderData(const QString& line);     // each header line of each answer, without CR LF
    void OnHeaderEnd();                         // the final answer's headers are complete
    void OnDocData(const QByteArray& data);     // a block of the body (asynchronous requests)
    void OnLocationChange(const QString& url);  // a redirection is followed to url
    void OnRequestDone(int errorCode);          // 0, or the failure code with ReasonPhrase() saying why

private:
    friend class TCurlMultiDriver;
    enum Mode { Idle, Async, Blocking };
    struct TEvent {
        enum Kind { HeaderLine, HeaderEnd, Data, Location, Done } kind;
        QByteArray bytes;
        QString text;
        int code = 0;
    };

    bool StartAsync(bool head);
    int RunBlocking(bool head);
    bool Prepare(bool head);
    void ResetAnswer();
    void Finish(int curlCode);  // records the outcome and queues the done event
    void DeliverPending();
    void Queue(TEvent&& e) { m_pending.push_back(std::move(e)); }
    size_t OnCurlHeader(const char* data, size_t size);
    size_t OnCurlData(const char* data, size_t size);
    static size_t HeaderThunk(char* data, size_t size, size_t n, void* self);
    static size_t DataThunk(char* data, size_t size, size_t n, void* self);
    // Whether this hop (connected to ip:port) may be reached from where the request came from.
    bool AllowHop(const QString& ip, int port);

public:
    // curl's socket opening (address: a curl_sockaddr): the connection is judged before it is made.
    static int OpenSocketThunk(void* self, int purpose, void* address);

private:
    void* m_easy = nullptr;            // CURL*
    void* m_headerList = nullptr;      // curl_slist*: Accept
    void* m_requestHeaders = nullptr;  // curl_slist*: Accept and If-Range, made for the request
    QString m_url;
    QString m_range;
    QString m_ifRange;
    THttpProxySettings m_proxy;
    QByteArray m_urlBytes, m_rangeBytes, m_proxyBytes, m_proxyUser, m_proxyPassword;  // alive for curl
    char m_errorBuffer[256] = {};
    int m_startError = 0;  // a request refused before it started (bad proxy address)

    Mode m_mode = Idle;
    bool m_inMulti = false;  // the transfer is in the driver's multi handle
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_cancelled{false};
    bool m_tooLarge = false;  // the body went over m_maxBody
    qint64 m_maxBody = 0;
    int m_idleSeconds = 0;
    int m_timeOutMs = 0;
    void* m_blockingMulti = nullptr;  // CURLM* of a blocking request; guarded by the global client lock
    QPointer<TCurlMultiDriver> m_driver;
    std::deque<TEvent> m_pending;  // events not yet raised, in order

    int m_status = 0;
    QString m_reason;
    QString m_lastResponse;
    qint64 m_contentLength = -1;
    QString m_acceptRanges;
    QString m_location;
    QString m_answerLocation;  // Location header of the answer being read
    QStringList m_headers;
    int m_redirects = 0;
    TAddressScope m_origin = TAddressScope::Unknown;
    TAddressScope m_peerScope = TAddressScope::Unknown;
    bool m_chainPublic = false;  // a public place came before this hop: no private one may follow
    bool m_refused = false;      // a hop was refused; m_refusedText says why
    QString m_refusedText;
    qint64 m_rcvdCount = 0;
    QByteArray m_body;
    int m_error = 0;
};
