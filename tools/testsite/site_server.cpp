/*
 * Runs a local HTTP test site on a cpp-httplib server: fixed pages, search and watch pages,
 * redirect chains, a generated large page, and file answers for catalog videos (/get_video) and
 * synthetic bytes (/bytes). Both file routes build a TSource and go through ServeFile, which
 * merges the entry's faults with query faults and works out validators, ranges, and declared
 * versus real length. ServeFile then streams the body through a content provider reading a file or
 * synthetic generator. Per-key counters (drops, versions, bytes sent, swaps) live in maps under
 * m_lock. Stop sets m_stopping and m_stopFlag, which wake waiting answers and end providers. The
 * constructor registers every route, then Bind and Run follow, and Stop can come from another
 * thread.
 */
#include "site_server.h"

#include "site_hls.h"
#include "site_layout2.h"
#include "site_pages.h"
#include "synthetic_bytes.h"

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Single byte ranges as curl and the program send them: "bytes=a-b", "bytes=a-" and "bytes=-n".
bool parseRange(const std::string& header, qint64 size, qint64* first, qint64* last) {
    // Rejects anything not starting with "bytes=" and any multi-range list. With size 1000:
    // "bytes=-200" gives 800..999, "bytes=-2000" gives 0..999, "bytes=500-" gives 500..999, and
    // "bytes=10-5" fails. first may lie past the end and last is not clamped here; the caller
    // checks both.
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string spec = header.substr(prefix.size());
    if (spec.find(',') != std::string::npos) return false;
    const size_t dash = spec.find('-');
    if (dash == std::string::npos) return false;
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    // Only plain decimal digits pass, so signs, spaces and empty parts make the whole header count
    // as no range.
    auto number = [](const std::string& s, qint64* v) {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
        *v = std::stoll(s);
        return true;
    };
    qint64 x = 0, y = 0;
    if (a.empty()) {
        // A zero-length suffix ("bytes=-0") is refused rather than giving an empty range.
        if (!number(b, &y) || y == 0) return false;
        *first = qMax<qint64>(0, size - y);
        *last = size - 1;
        return true;
    }
    if (!number(a, &x)) return false;
    if (b.empty())
        y = size - 1;
    else if (!number(b, &y) || y < x)
        return false;
    *first = x;
    *last = y;
    return true;
}

const char* reasonPage(int status) {
    switch (status) {
        case 403:
            return "<html><body><h1>403 Forbidden</h1></body></html>\n";
        case 404:
            return "<html><body><h1>404 Not Found</h1></body></html>\n";
        case 500:
            return "<html><body><h1>500 Internal Server Error</h1></body></html>\n";
        default:
            return "<html><body><h1>Error</h1></body></html>\n";
    }
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (HTTP dates are English whatever the locale).
std::string httpDate(std::int64_t seconds) {
    // gmtime_r fills UTC fields; tm_wday 0 is Sunday and tm_mon 0 is January, matching the two
    // tables, and tm_year counts from 1900.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Last-Modified of version 0 of mutable content (2024-01-01 00:00:00 GMT); each version is an hour later.
constexpr std::int64_t kMutableEpoch = 1704067200;

// What one file answer reads and how fast it may send.
struct TBodyState {
    // -1 for synthetic content; an opened descriptor is closed by the destructor once the last
    // shared_ptr copy, held by the content provider, goes away.
    int Fd = -1;
    qint64 First = 0;                                     // file offset of body byte 0
    qint64 Length = 0;                                    // real bytes to send
    qint64 Limit = 0;                                     // body bytes sent before the connection is dropped
    qint64 StallAt = std::numeric_limits<qint64>::max();  // body bytes sent before the answer stalls
    int StallSeconds = 0;
    bool CloseAtEnd = false;  // the headers do not tell where the body ends: the connection closes there
    // Bytes per second; 0 means unpaced.
    qint64 Rate = 0;
    std::uint64_t Version = 0;  // of synthetic content
    // Pacing is measured from when ServeFile creates the state, not from the first write.
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
    // One provider call sends at most this many bytes (256 KiB).
    std::vector<char> Buffer = std::vector<char>(256 * 1024);
    ~TBodyState() {
        if (Fd >= 0) ::close(Fd);
    }
};

// The text of /page/big: a head, numbered 64-byte filler lines, a tail; byte p depends on p and the
// total size only, so the page is made piece by piece as it is sent.
void bigPageFill(qint64 total, qint64 at, char* out, qint64 count) {
    // Worked numbers: the head is 49 bytes and the tail 15. For total 128, tailAt is 113 and the
    // region is 64, exactly one full line. For 1 MiB the region is 1048512 bytes, exactly 16383
    // lines with no partial line.
    static const std::string head = "<html><head><title>Big page</title></head><body>\n";
    static const std::string tail = "</body></html>\n";
    const qint64 tailAt = total - qint64(tail.size());
    const qint64 region = tailAt - qint64(head.size());  // filler bytes
    char line[65];
    // Caches the formatted line so it is rebuilt only when r crosses into another 64-byte line; -1
    // forces the first build.
    qint64 lineNo = -1;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 p = at + i;
        if (p < qint64(head.size())) {
            out[i] = head[size_t(p)];
        } else if (p >= tailAt) {
            out[i] = tail[size_t(p - tailAt)];
        } else {
            const qint64 r = p - qint64(head.size());
            // A line that would run past the filler region is written as spaces ending in a
            // newline, so the tail still starts at tailAt.
            if ((r / 64 + 1) * 64 > region) {  // the last, partial line: blanks
                out[i] = r == region - 1 ? '\n' : ' ';
                continue;
            }
            if (r / 64 != lineNo) {
                lineNo = r / 64;
                std::memset(line, '.', 64);
                // The prefix, ten digits and a space take 28 bytes, and the 65-byte buffer leaves
                // room for snprintf's terminator.
                const int n =
                    std::snprintf(line, sizeof line, "<p>big page line %010lld ", (long long)lineNo);
                // Overwrites the terminator snprintf wrote at index n, so the dots continue up to
                // the closing tag at 59..63.
                line[n] = '.';
                std::memcpy(line + 59, "</p>\n", 5);
            }
            // Each byte depends only on p, so any window (at, count) can be filled without
            // producing the bytes before it.
            out[i] = line[r % 64];
        }
    }
}

}  // namespace

// A key absent from the query keeps the value already in faults. Present values go through atoll,
// so non-numeric text becomes 0, and flags are true for any non-zero number. For example
// "drop=1000&dropcount=2" sets DropAfter 1000 and DropCount 2.
void MergeQueryFaults(const httplib::Request& req, TSiteFaults& faults) {
    auto number = [&](const char* key, qint64 def) {
        return req.has_param(key) ? qint64(std::atoll(req.get_param_value(key).c_str())) : def;
    };
    faults.Status = int(number("status", faults.Status));
    faults.NoRanges = number("noranges", faults.NoRanges) != 0;
    faults.DropAfter = number("drop", faults.DropAfter);
    faults.DropCount = int(number("dropcount", faults.DropCount));
    faults.Rate = number("rate", faults.Rate);
    faults.Silent = number("silent", faults.Silent) != 0;
    faults.Redirects = int(number("redirects", faults.Redirects));
    faults.NoLength = number("nolength", faults.NoLength) != 0;
    faults.NoDisposition = number("nodisposition", faults.NoDisposition) != 0;
    faults.RangeStatus = int(number("rangestatus", faults.RangeStatus));
    faults.RangeFailCount = int(number("rangefailcount", faults.RangeFailCount));
    // Taken verbatim; an empty value leaves ServeFile to build versioned validators itself.
    if (req.has_param("etag")) faults.ETag = req.get_param_value("etag");
    if (req.has_param("lastmod")) faults.LastModified = req.get_param_value("lastmod");
    faults.Mutable = number("mutable", faults.Mutable) != 0;
    faults.NoETag = number("noetag", faults.NoETag) != 0;
    faults.NoLastModified = number("nolastmod", faults.NoLastModified) != 0;
    faults.StallAfter = number("stallafter", faults.StallAfter);
    faults.StallCount = int(number("stallcount", faults.StallCount));
    faults.StallSeconds = int(number("stallseconds", faults.StallSeconds));
    faults.DeclaredLength = number("length", faults.DeclaredLength);
    faults.WrongRange = int(number("wrongrange", faults.WrongRange));
    faults.Slow = int(number("slow", faults.Slow));
    faults.SlowRate = number("slowrate", faults.SlowRate);
    faults.SwapAfter = number("swapafter", faults.SwapAfter);
    faults.SwapCount = int(number("swapcount", faults.SwapCount));
}

TSiteServer::TSiteServer(const TSiteOptions& options, const TSiteCatalog& catalog, TRequestLog& log)
    : m_options(options), m_catalog(catalog), m_log(log) {
    // At least 8 workers. Silent and stalled answers each hold a worker while they wait, so the
    // pool size bounds how many can wait at once.
    const int threads = qMax(8, options.Threads);
    m_server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    m_server.set_write_timeout(120, 0);
    m_server.set_read_timeout(30, 0);
    m_server.set_keep_alive_max_count(100);
    Routes();
}

bool TSiteServer::Bind() {
    // Port 0 asks for a free port; m_port then holds it for Port() and Base(), and a value of 0 or
    // below means the bind failed.
    if (m_options.Port == 0) {
        m_port = m_server.bind_to_any_port(m_options.Host);
        return m_port > 0;
    }
    m_port = m_options.Port;
    return m_server.bind_to_port(m_options.Host, m_options.Port);
}

// Blocks until Stop; Bind must have succeeded first.
void TSiteServer::Run() {
    m_server.listen_after_bind();
}

// m_stopping is set under the lock so a waiter in WaitUntilStopped cannot miss the notification.
// m_stopFlag is the atomic that providers poll without locking.
void TSiteServer::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_stopFlag = true;
    m_stopped.notify_all();
    m_server.stop();
}

// A positive count bounds the wait; 0 or less waits until Stop. The predicate returns at once if
// Stop already ran.
void TSiteServer::WaitUntilStopped(int seconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (seconds > 0)
        m_stopped.wait_for(guard, std::chrono::seconds(seconds), [this] { return m_stopping; });
    else
        m_stopped.wait(guard, [this] { return m_stopping; });
}

// dropCount 0 means unlimited. With dropCount 2, the first two calls for a key return true and
// later ones false, and the counter stops growing at the limit.
bool TSiteServer::TakeDrop(const std::string& key, int dropCount) {
    std::lock_guard<std::mutex> guard(m_lock);
    int& taken = m_drops[key];
    if (dropCount > 0 && taken >= dropCount) return false;
    ++taken;
    return true;
}

// Shares m_drops with TakeDrop; callers keep the counters apart with key prefixes such as "slow:".
int TSiteServer::Count(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    return ++m_drops[key];
}

// swapAfter must be positive, which ServeFile ensures by leaving swapKey empty otherwise. With
// swapAfter 1000, sent 900 and n 250, the count passes one multiple of 1000 and the version goes
// up once. A write spanning several multiples raises it several times, up to swapCount (0 =
// unlimited).
void TSiteServer::CountSent(const std::string& key, qint64 n, qint64 swapAfter, int swapCount) {
    std::lock_guard<std::mutex> guard(m_lock);
    qint64& sent = m_sent[key];
    const qint64 before = sent / swapAfter;
    sent += n;
    int& swaps = m_swaps[key];
    for (qint64 step = before; step < sent / swapAfter && (swapCount == 0 || swaps < swapCount); ++step) {
        ++m_versions[key];
        ++swaps;
    }
}

// An unknown key reads as version 0 without being inserted.
int TSiteServer::Version(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_versions.find(key);
    return it == m_versions.end() ? 0 : it->second;
}

// Uses the client's Host header so redirect addresses point where the client connected, falling
// back to the bound host and port.
std::string TSiteServer::Base(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    if (host.empty()) host = m_options.Host + ":" + std::to_string(m_port);
    return "http://" + host;
}

void TSiteServer::Routes() {
    // Logs every request before routing; returning Unhandled lets normal routing go on.
    m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        m_log.Write(req);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    AddHlsRoutes(m_server, m_options.HlsDir, m_stopFlag,
                 [this](const std::string& key) { return Version(key); });
    AddLayout2Routes(m_server, m_catalog, m_options.PerPage, m_options.Pages);
    m_server.Get("/results", [this](Req req, Res res) { Results(req, res); });
    m_server.Get("/watch", [this](Req req, Res res) { Watch(req, res); });
    m_server.Get("/get_video", [this](Req req, Res res) { GetVideo(req, res); });
    // The digits captured by the pattern reach the handler as req.matches[1].
    m_server.Get(R"(/bytes/(\d+))", [this](Req req, Res res) { Bytes(req, res); });
    m_server.Get(R"(/redirect/(\d+))", [this](Req req, Res res) { Redirect(req, res); });
    m_server.Get("/page/big", [this](Req req, Res res) { BigPage(req, res); });
    m_server.Get("/control/version", [this](Req req, Res res) { SetVersion(req, res); });
    // Status defaults to 302; Location is the url parameter exactly as given.
    m_server.Get("/redirect-to", [](Req req, Res res) {
        res.status = req.has_param("status") ? std::atoi(req.get_param_value("status").c_str()) : 302;
        res.set_header("Location", req.get_param_value("url"));
        res.set_content("<html>moved</html>\n", "text/html");
    });
    m_server.Get("/verinfo/info.txt", [this](Req req, Res res) {
        const std::string getUrl = m_options.GetUrl.empty() ? Base(req) + "/download.html" : m_options.GetUrl;
        res.set_content(
            "[VerInfo]\r\nBuild=" + std::to_string(m_options.Build) + "\r\nGetUrl=" + getUrl + "\r\n",
            "text/plain");
    });
    m_server.Get("/page/zero", [](Req, Res res) {
        // The explicit length keeps the string from ending at the embedded zero byte.
        res.set_content(std::string("<html><body>before\0after</body></html>\n", 38), "text/html");
    });
    m_server.Get("/page/latin1", [](Req, Res res) {
        res.set_content("<html><body>Grüße – ✓</body></html>\n", "text/html; charset=ISO-8859-1");
    });
    m_server.Get("/page/cookie", [](Req, Res res) {
        res.set_header("Set-Cookie", "session=zb42; Path=/");
        res.set_content("<html><body>cookie set</body></html>\n", "text/html");
    });
    m_server.Get(R"(/status/(\d+))", [](Req req, Res res) {
        // Any code reasonPage does not know gets its generic "Error" page.
        res.status = std::atoi(req.matches[1].str().c_str());
        res.set_content(reasonPage(res.status), "text/html");
    });
    m_server.Get("/silent", [this](Req req, Res res) {
        // Holds the worker until Stop or the given seconds pass, then answers 503 with no body.
        WaitUntilStopped(req.has_param("seconds") ? std::atoi(req.get_param_value("seconds").c_str()) : 0);
        res.status = 503;
    });
    m_server.Get("/", [](Req, Res res) {
        res.set_content(
            "<html><body><h1>Zenbrook test site</h1><form action=\"/results\">"
            "<input name=\"search_query\"></form></body></html>\n",
            "text/html");
    });
    m_server.Get("/download.html", [](Req, Res res) {
        res.set_content("<html><body>Newest build</body></html>\n", "text/html");
    });
}

void TSiteServer::Results(const httplib::Request& req, httplib::Response& res) {
    const int page = req.has_param("page") ? std::atoi(req.get_param_value("page").c_str()) : 1;
    const TResultsQuery q = TResultsQuery::Parse(QString::fromStdString(req.get_param_value("search_query")),
                                                 page, m_options.PerPage, m_options.Pages);
    // Silence is checked before the status directive, so "silent:1" wins over "status:".
    if (q.Silent) {
        WaitUntilStopped(0);
        res.status = 503;
        return;
    }
    if (q.Status) {
        res.status = q.Status;
        res.set_content(reasonPage(q.Status), "text/html");
        return;
    }
    const TResultsSlice slice = SliceResults(m_catalog.Search(q.Words), q);
    res.set_content(ResultsPage(q, slice), "text/html; charset=utf-8");
}

void TSiteServer::Watch(const httplib::Request& req, httplib::Response& res) {
    // Only the catalog's per-video watch settings apply here; query faults are not merged for
    // watch pages.
    const TSiteVideo* v = m_catalog.Find(QString::fromStdString(req.get_param_value("v")));
    if (!v) {
        res.status = 404;
        res.set_content(reasonPage(404), "text/html");
        return;
    }
    if (v->Watch.Silent) {
        WaitUntilStopped(0);
        res.status = 503;
        return;
    }
    if (v->Watch.Status) {
        res.status = v->Watch.Status;
        res.set_content(reasonPage(v->Watch.Status), "text/html");
        return;
    }
    res.set_content(
        WatchPage(*v, QString::fromStdString(Base(req)), QString::fromStdString(req.get_param_value("file"))),
        "text/html; charset=utf-8");
}

void TSiteServer::GetVideo(const httplib::Request& req, httplib::Response& res) {
    const TSiteVideo* v = m_catalog.Find(QString::fromStdString(req.get_param_value("video_id")));
    if (!v) {
        res.status = 404;
        res.set_content(reasonPage(404), "text/html");
        return;
    }
    // A copy, so query parameters change only this answer and never the catalog entry.
    TSiteFaults faults = v->Faults;
    MergeQueryFaults(req, faults);
    // A missing hop reads as 0. With redirects=2: hop 0 redirects to hop=1, hop 1 to hop=2, and
    // hop 2 serves the file. The other parameters are re-encoded into each Location, so the fault
    // settings survive the chain.
    const int hop = std::atoi(req.get_param_value("hop").c_str());
    if (hop < faults.Redirects) {
        std::string location = Base(req) + "/get_video?";
        bool first = true;
        for (const auto& [key, value] : req.params) {
            if (key == "hop") continue;
            location += (first ? "" : "&") + key + "=" + httplib::detail::encode_query_param(value);
            first = false;
        }
        location += (first ? "hop=" : "&hop=") + std::to_string(hop + 1);
        res.status = 302;
        res.set_header("Location", location);
        res.set_content("<html>moved</html>\n", "text/html");
        return;
    }
    TSource src;
    src.Path = v->MediaPath.toStdString();
    src.Size = v->Size();
    src.ContentType = v->ContentType.toStdString();
    src.FileName = v->FileName.toStdString();
    // Drop and version counters of a catalog video are both keyed by its id.
    src.DropKey = v->Id.toStdString();
    src.VersionKey = src.DropKey;
    ServeFile(req, res, src, faults);
}

void TSiteServer::Bytes(const httplib::Request& req, httplib::Response& res) {
    // Default faults: only the query configures /bytes.
    TSiteFaults faults;
    MergeQueryFaults(req, faults);
    TSource src;
    src.Size = std::atoll(req.matches[1].str().c_str());
    src.ContentType = "application/octet-stream";
    src.FileName = req.has_param("name") ? req.get_param_value("name") : "bytes.bin";
    // For /bytes/1000?key=a the drop key is "/bytes/1000?a" and the version key "a", so
    // /control/version?key=a reaches it whatever the size.
    src.DropKey = req.path + "?" + req.get_param_value("key");
    src.VersionKey = req.get_param_value("key");
    ServeFile(req, res, src, faults);
}

void TSiteServer::Redirect(const httplib::Request& req, httplib::Response& res) {
    // /redirect/2 goes to /redirect/1, then /redirect/0, which ends the chain; 0 or below ends at
    // once.
    const int left = std::atoi(req.matches[1].str().c_str());
    if (left <= 0) {
        res.set_content("<html><body>end of the redirections</body></html>\n", "text/html");
        return;
    }
    res.status = 302;
    res.set_header("Location", Base(req) + "/redirect/" + std::to_string(left - 1));
    res.set_content("<html>moved</html>\n", "text/html");
}

void TSiteServer::BigPage(const httplib::Request& req, httplib::Response& res) {
    const qint64 mb =
        req.has_param("mb") ? qMax<qint64>(0, std::atoll(req.get_param_value("mb").c_str())) : 1;
    // At least 128 bytes, which leaves one whole filler line between head and tail.
    const qint64 total = qMax<qint64>(mb * 1024 * 1024, 128);
    // Shared by copies of the provider; each call fills at most 64 KiB starting at offset.
    auto buffer = std::make_shared<std::vector<char>>(64 * 1024);
    res.set_content_provider(size_t(total), "text/html; charset=utf-8",
                             [this, total, buffer](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Stop ends a transfer in progress.
                                 if (m_stopFlag) return false;
                                 const qint64 n =
                                     qMin<qint64>(qint64(buffer->size()), total - qint64(offset));
                                 bigPageFill(total, qint64(offset), buffer->data(), n);
                                 return sink.write(buffer->data(), size_t(n));
                             });
}

void TSiteServer::SetVersion(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("v")) {
        res.status = 400;
        res.set_content("missing v\n", "text/plain");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A missing key parameter sets the version of the empty key; answers already streaming
        // keep the version they began with.
        m_versions[req.get_param_value("key")] = std::atoi(req.get_param_value("v").c_str());
    }
    res.set_content("ok", "text/plain");
}

void TSiteServer::ServeFile(const httplib::Request& req, httplib::Response& res, const TSource& src,
                            TSiteFaults faults) {
    // Ranges are answered here, not by the library, so that "no range support" can be shown.
    const_cast<httplib::Request&>(req).ranges.clear();
    // Checks go silence, then status, then range status, before any header is built.
    if (faults.Silent) {
        WaitUntilStopped(0);
        res.status = 503;
        return;
    }
    if (faults.Status) {
        res.status = faults.Status;
        res.set_content(reasonPage(faults.Status), "text/html");
        return;
    }
    const bool get = req.method == "GET";
    const bool ranged = req.has_header("Range");
    bool ignoreRange = false;
    // Applies only to GET requests carrying Range, for the first RangeFailCount of them per entry
    // (0 = all). 200 means the whole file is sent ignoring the range; other codes send an error
    // page.
    if (faults.RangeStatus && get && ranged && TakeDrop("range:" + src.DropKey, faults.RangeFailCount)) {
        if (faults.RangeStatus != 200) {
            res.status = faults.RangeStatus;
            res.set_content(reasonPage(faults.RangeStatus), "text/html");
            return;
        }
        ignoreRange = true;
    }

    // Validators: given outright, or those of the current version of mutable content.
    const bool versioned = faults.Mutable && src.Path.empty();
    const int version = versioned ? Version(src.VersionKey) : 0;
    std::string etag = faults.ETag, lastModified = faults.LastModified;
    if (versioned && etag.empty()) etag = "\"" + src.VersionKey + "-v" + std::to_string(version) + "\"";
    if (versioned && lastModified.empty())
        lastModified = httpDate(kMutableEpoch + std::int64_t(version) * 3600);
    // Also removes validators given outright.
    if (faults.NoETag) etag.clear();
    if (faults.NoLastModified) lastModified.clear();
    if (!etag.empty()) res.set_header("ETag", etag);
    if (!lastModified.empty()) res.set_header("Last-Modified", lastModified);
    // If-Range: the range only while the validator still matches (strong comparison), else the whole file.
    if (ranged && req.has_header("If-Range")) {
        const std::string v = req.get_header_value("If-Range");
        // A weak tag never matches, since a match needs a leading quote; dates must be equal as
        // strings. No match means a 200 with the whole file.
        const bool isTag = !v.empty() && (v[0] == '"' || v.compare(0, 2, "W/") == 0);
        const bool match = isTag ? (!etag.empty() && v == etag && v[0] == '"')
                                 : (!lastModified.empty() && v == lastModified);
        if (!match) ignoreRange = true;
    }

    auto body = std::make_shared<TBodyState>();
    if (!src.Path.empty()) {
        body->Fd = ::open(src.Path.c_str(), O_RDONLY | O_CLOEXEC);
        // An unopenable file gives 500 before any range or length work.
        if (body->Fd < 0) {
            res.status = 500;
            res.set_content(reasonPage(500), "text/html");
            return;
        }
    }
    // The headers speak of a file of `declared` bytes (the real size unless length= lies); the body is
    // the real bytes of what was asked for.
    const qint64 real = src.Size;
    // A negative DeclaredLength means the real size. With length=2000 on a 1000-byte file, the
    // headers say 2000 bytes while only 1000 real bytes are sent.
    const qint64 declared = faults.DeclaredLength >= 0 ? faults.DeclaredLength : real;
    qint64 first = 0, last = declared - 1;      // said in the headers
    qint64 bodyFirst = 0, bodyLast = real - 1;  // sent
    res.status = 200;
    // Said outright: the library would otherwise announce byte ranges on HEAD answers.
    if (faults.NoRanges) res.set_header("Accept-Ranges", "none");
    if (!faults.NoRanges) {
        res.set_header("Accept-Ranges", "bytes");
        const std::string range = req.get_header_value("Range");
        if (!ignoreRange && ranged && parseRange(range, declared, &first, &last)) {
            if (first >= declared) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(declared));
                res.set_content("", "text/plain");
                return;
            }
            last = qMin(last, declared - 1);
            qint64 realFirst = 0, realLast = -1;
            // Parsed again against the real size for the body end. With declared 2000, real 1000
            // and "bytes=500-", the headers say 500-1999 and the body is 500-999. A start past the
            // real end leaves an empty body (clamped at 0 below).
            parseRange(range, real, &realFirst, &realLast);
            bodyFirst = first;
            bodyLast = qMin(realLast, real - 1);
            // For the first WrongRange ranged GETs, another range is sent. With declared 10000,
            // "bytes=0-99" becomes 1000-1099; a start of 9500 moves to 0; a start of 0 on a file
            // of 1000 bytes or less moves to 1. Clamping last can make the range shorter.
            if (faults.WrongRange > 0 && get && TakeDrop("wrongrange:" + src.DropKey, faults.WrongRange)) {
                // Another range of the same length: 1000 bytes on, or from 0 when that is off the end.
                const qint64 other =
                    first + 1000 < declared ? first + 1000 : (first > 0 ? 0 : qMin<qint64>(1, declared - 1));
                last = qMin(declared - 1, other + (last - first));
                first = other;
                bodyFirst = first;
                bodyLast = qMin(last, real - 1);
            }
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                "/" + std::to_string(declared));
        }
    }
    if (!faults.NoDisposition) {
        // A disposition parameter replaces the whole header value verbatim.
        const std::string disposition = req.has_param("disposition")
                                            ? req.get_param_value("disposition")
                                            : "attachment; filename=\"" + src.FileName + "\"";
        res.set_header("Content-Disposition", disposition);
    }
    // The length is written here rather than by the library, which would send a body of that length
    // (or no length at all for an empty file).
    const qint64 headerLength = last - first + 1;
    body->First = bodyFirst;
    body->Length = qMax<qint64>(0, bodyLast - bodyFirst + 1);
    body->Limit = body->Length;
    // The connection must close to mark the end whenever no length is sent or the body length
    // differs from the header's.
    body->CloseAtEnd = faults.NoLength || body->Length != headerLength;
    body->Rate = faults.Rate;
    body->Version = std::uint64_t(version);
    if (!faults.NoLength)
        res.set_header("Content-Length", std::to_string(headerLength));
    else if (get && req.get_header_value("Connection") != "close")
        res.set_header("Connection", "close");
    if (get) {
        // Only the answer whose count equals Slow is paced at SlowRate. With slow=3, the third
        // ranged GET for this entry is slowed and later ones are not.
        if (faults.Slow > 0 && ranged && Count("slow:" + src.DropKey) == faults.Slow)
            body->Rate = faults.SlowRate;
        // A negative DropAfter turns dropping off; otherwise the first DropCount GETs (0 = all)
        // are cut after that many body bytes.
        if (faults.DropAfter >= 0 && TakeDrop(src.DropKey, faults.DropCount))
            body->Limit = qMin(body->Limit, faults.DropAfter);
        if (faults.StallAfter >= 0 && TakeDrop("stall:" + src.DropKey, faults.StallCount)) {
            body->StallAt = faults.StallAfter;
            body->StallSeconds = faults.StallSeconds;
        }
    }

    // Empty unless the content is versioned and swapping is asked for; an empty key skips
    // CountSent.
    const std::string swapKey = versioned && faults.SwapAfter > 0 ? src.VersionKey : std::string();
    auto produce = [this, body, path = !src.Path.empty(), swapKey, swapAfter = faults.SwapAfter,
                    swapCount = faults.SwapCount](size_t offset, httplib::DataSink& sink) -> bool {
        TBodyState& b = *body;
        if (m_stopFlag) return false;
        // Once the body reaches StallAt the answer sends nothing more, waits StallSeconds (0 =
        // until Stop), then closes the connection.
        if (qint64(offset) >= b.StallAt) {  // keep the connection, send nothing
            WaitUntilStopped(b.StallSeconds);
            return false;
        }
        if (qint64(offset) >= b.Limit) {
            // A drop, or a body whose end only the closed connection shows: false closes it.
            if (b.Limit < b.Length || b.CloseAtEnd) return false;
            sink.done();
            return true;
        }
        // Capped so writes stop exactly at Limit or StallAt, whichever comes first.
        qint64 n = qMin<qint64>(qint64(b.Buffer.size()), qMin(b.Limit, b.StallAt) - qint64(offset));
        if (b.Rate > 0) {
            // Chunks shrink to Rate/20 bytes (at least 1), and each waits until offset/Rate
            // seconds after Start. At 100000 bytes per second, chunks are 5000 bytes and offset
            // 50000 starts no sooner than 0.5 s. Sleeps last at most 20 ms so Stop is noticed.
            n = qMin<qint64>(n, qMax<qint64>(1, b.Rate / 20));
            const auto due = b.Start + std::chrono::microseconds(qint64(offset) * 1000000 / b.Rate);
            while (std::chrono::steady_clock::now() < due) {
                if (m_stopFlag) return false;
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
            }
        }
        const qint64 at = b.First + qint64(offset);
        if (path) {
            // Reads at the file position of this body byte; end of file or an error closes the
            // connection, and a short read shrinks n.
            const ssize_t got = ::pread(b.Fd, b.Buffer.data(), size_t(n), off_t(at));
            if (got <= 0) return false;
            n = got;
        } else {
            // Synthetic bytes are asked for by absolute file position and the version captured
            // when this answer started.
            SyntheticFillVersion(quint64(at), b.Buffer.data(), size_t(n), b.Version);
        }
        if (!sink.write(b.Buffer.data(), size_t(n))) return false;
        // This answer goes on with the version it began with; later answers get the new one.
        if (!swapKey.empty()) CountSent(swapKey, n, swapAfter, swapCount);
        return true;
    };
    // No length is given to the library; Content-Length, if any, was set above.
    res.set_content_provider(src.ContentType, produce);
}
