#include "site_hls.h"

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Faults of one /hls/ address, from its "_" component: comma-separated NAME=VALUE.
struct THlsFaults {
    long long Rate = 0;   // bytes per second and connection
    std::string Missing;  // a file name answered with 404
    bool BadKey = false;  // keys are answered with other bytes
    bool Live = false;    // media playlists lose their EXT-X-ENDLIST
    int Status = 0;       // every file (but playlists) answered with this status
    std::string Stall;    // a file name whose answer never comes (until the site stops, or a minute)
    std::string Drop;     // a file name whose first answer breaks off halfway (the connection closes)
    std::string Page;     // a file name answered with an HTML page and status 200
    int PageCount = 0;    // only the first this many answers per address are the page; 0: all
    std::string Swap;     // "NAME:OTHER": NAME answered with the bytes of OTHER (in the same folder)
    int Repeat = 0;       // media playlists list this many segments, cycling through their own
    std::string SegExt;   // media playlists name their segments NAME.EXT instead of NAME.ts
    std::string ExtInf;   // every EXTINF duration of the media playlists replaced with this text
    std::string Target;   // the EXT-X-TARGETDURATION value replaced with this text
    std::string Mutable;  // a version key: media playlists start at segment (version mod count)
    int SegPort = 0;      // media playlists name their segments on http://127.0.0.1:SegPort, same path
};

THlsFaults ParseFaults(const std::string& text) {
    THlsFaults f;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "1" : item.substr(eq + 1);
        if (name == "rate") f.Rate = std::atoll(value.c_str());
        if (name == "missing") f.Missing = value;
        if (name == "badkey") f.BadKey = value != "0";
        if (name == "live") f.Live = value != "0";
        if (name == "status") f.Status = std::atoi(value.c_str());
        if (name == "stall") f.Stall = value;
        if (name == "drop") f.Drop = value;
        if (name == "page") f.Page = value;
        if (name == "pagecount") f.PageCount = std::atoi(value.c_str());
        if (name == "swap") f.Swap = value;
        if (name == "repeat") f.Repeat = std::atoi(value.c_str());
        if (name == "segext") f.SegExt = value;
        if (name == "extinf") f.ExtInf = value;
        if (name == "target") f.Target = value;
        if (name == "mutable") f.Mutable = value;
        if (name == "segport") f.SegPort = std::atoi(value.c_str());
    }
    return f;
}

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string ContentType(const std::string& path) {
    if (EndsWith(path, ".m3u8")) return "application/vnd.apple.mpegurl";
    if (EndsWith(path, ".ts")) return "video/mp2t";
    return "application/octet-stream";
}

// A media playlist as the faults change it. Its segments (the EXTINF line, tags up to the address, the
// address) are taken apart from what comes before and after them; only plain streams (no keys, no byte
// ranges) are meant to be repeated or rotated.
// folder: the playlist's own folder on the site ("/hls/_faults/plain/v1/").
std::string RewritePlaylist(const std::string& text, const THlsFaults& f, int version,
                            const std::string& folder) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> head, tail;
    std::vector<std::vector<std::string>> segments;  // each: its tag lines, then its address
    std::vector<std::string> pending;
    bool media = false;
    for (const std::string& line : lines) {
        if (line.rfind("#EXTINF:", 0) == 0) media = true;
        if (line.rfind("#EXT-X-ENDLIST", 0) == 0) {
            tail.push_back(line);
            continue;
        }
        if (!media) {
            head.push_back(line);
            continue;
        }
        if (line.empty()) continue;
        pending.push_back(line);
        if (line[0] != '#') {
            segments.push_back(pending);
            pending.clear();
        }
    }
    if (segments.empty()) return text;  // a master playlist
    for (auto& seg : segments) {
        std::string& uri = seg.back();
        if (!f.SegExt.empty() && EndsWith(uri, ".ts")) uri = uri.substr(0, uri.size() - 3) + "." + f.SegExt;
        if (f.SegPort > 0) uri = "http://127.0.0.1:" + std::to_string(f.SegPort) + folder + uri;
        if (!f.ExtInf.empty())
            for (std::string& l : seg)
                if (l.rfind("#EXTINF:", 0) == 0) l = "#EXTINF:" + f.ExtInf + ",";
    }
    if (!f.Target.empty())
        for (std::string& l : head)
            if (l.rfind("#EXT-X-TARGETDURATION:", 0) == 0) l = "#EXT-X-TARGETDURATION:" + f.Target;
    std::vector<std::vector<std::string>> out;
    const size_t n = segments.size();
    const size_t total = f.Repeat > 0 ? size_t(f.Repeat) : n;
    const size_t first = version > 0 ? size_t(version) % n : 0;
    for (size_t k = 0; k < total; ++k) {
        const size_t i = (first + k) % n;
        std::vector<std::string> seg = segments[i];
        // Timestamps start over where the list wraps around.
        if (k > 0 && i == 0) seg.insert(seg.begin(), "#EXT-X-DISCONTINUITY");
        if (f.Repeat > 0) seg.back() += "?r=" + std::to_string(k / n);
        out.push_back(seg);
    }
    std::string result;
    for (const std::string& l : head) result += l + "\n";
    for (const auto& seg : out)
        for (const std::string& l : seg) result += l + "\n";
    for (const std::string& l : tail) result += l + "\n";
    return result;
}

bool ReadAll(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

}  // namespace

void AddHlsRoutes(httplib::Server& server, const std::string& dir, const std::atomic<bool>& stop,
                  const std::function<int(const std::string&)>& version) {
    // Addresses (with their faults) whose first answer was already broken off.
    struct TDropped {
        std::mutex Lock;
        std::set<std::string> Done;
    };
    auto dropped = std::make_shared<TDropped>();
    auto pages = std::make_shared<std::map<std::string, int>>();  // page answers per address, under Lock
    server.Get(R"(/hls/(_[^/]*/)?([A-Za-z0-9_.\-/]+))", [dir, &stop, dropped, pages, version](
                                                            const httplib::Request& req,
                                                            httplib::Response& res) {
        const std::string faultText = req.matches[1].str();
        const THlsFaults faults =
            ParseFaults(faultText.empty() ? "" : faultText.substr(1, faultText.size() - 2));
        const std::string rel = req.matches[2].str();
        const size_t slash = rel.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
        const std::string name = rel.substr(slash == std::string::npos ? 0 : slash + 1);
        auto body = std::make_shared<std::string>();
        // NAME.txt is file NAME as plain text: a playlist under a name that does not say what it is.
        const bool asText = EndsWith(rel, ".txt");
        std::string file = asText ? rel.substr(0, rel.size() - 4) : rel;
        if (!faults.SegExt.empty() && EndsWith(file, "." + faults.SegExt))
            file = file.substr(0, file.size() - faults.SegExt.size() - 1) + ".ts";
        const size_t colon = faults.Swap.find(':');
        const bool swapped = colon != std::string::npos && faults.Swap.substr(0, colon) == name;
        if (swapped) file = folder + faults.Swap.substr(colon + 1);
        const bool playlist = EndsWith(file, ".m3u8");
        if (rel.find("..") != std::string::npos || !ReadAll(dir + "/" + file, body.get()) ||
            (!faults.Missing.empty() && (rel == faults.Missing || name == faults.Missing))) {
            res.status = 404;
            res.set_content("<html><body>404 Not Found</body></html>\n", "text/html");
            return;
        }
        if (!faults.Stall.empty() && (rel == faults.Stall || name == faults.Stall)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!stop && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.status = 503;
            return;
        }
        bool page = !faults.Page.empty() && (rel == faults.Page || name == faults.Page);
        if (page && faults.PageCount > 0) {
            std::lock_guard<std::mutex> guard(dropped->Lock);
            page = ++(*pages)[req.path] <= faults.PageCount;
        }
        if (page) {
            res.set_content("<html><body>Sorry, this video is not available.</body></html>\n", "text/html");
            return;
        }
        if (faults.Status && !playlist) {
            res.status = faults.Status;
            res.set_content("<html><body>failure on request</body></html>\n", "text/html");
            return;
        }
        if (faults.BadKey && EndsWith(rel, ".key"))
            for (char& c : *body) c = char(c ^ 0x5a);
        if (playlist && !swapped)
            *body = RewritePlaylist(*body, faults, faults.Mutable.empty() ? 0 : version(faults.Mutable),
                                    req.path.substr(0, req.path.rfind('/') + 1));
        if (faults.Live && playlist) {
            const size_t end = body->find("#EXT-X-ENDLIST");
            if (end != std::string::npos) body->erase(end);
        }
        // Byte ranges (EXT-X-BYTERANGE) are cut by the library from the whole length given here, and the
        // status left unset becomes 206 for them.
        res.set_header("Accept-Ranges", "bytes");
        const long long rate = faults.Rate;
        size_t cut = body->size();  // body bytes sent before the connection closes
        if (!faults.Drop.empty() && (rel == faults.Drop || name == faults.Drop)) {
            std::lock_guard<std::mutex> guard(dropped->Lock);
            if (dropped->Done.insert(req.path).second) cut = body->size() / 2;
        }
        const auto start = std::chrono::steady_clock::now();
        auto first =
            std::make_shared<long long>(-1);  // where the answer's body starts (a range's first byte)
        res.set_content_provider(
            body->size(), asText ? "text/plain" : ContentType(rel),
            [body, rate, start, first, cut, &stop](size_t offset, size_t left, httplib::DataSink& sink) {
                size_t n = std::min<size_t>(left, 64 * 1024);
                if (*first < 0) *first = (long long)offset;
                if (rate > 0) {
                    // Paced per connection: each block leaves when its time has come.
                    n = std::min<size_t>(n, size_t(std::max<long long>(1, rate / 20)));
                    const auto due =
                        start + std::chrono::microseconds(((long long)offset - *first) * 1000000 / rate);
                    while (std::chrono::steady_clock::now() < due) {
                        if (stop) return false;
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                }
                if (offset >= cut) return false;
                return sink.write(body->data() + offset, std::min(n, cut - offset));
            });
    });
}
