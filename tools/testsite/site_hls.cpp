#include "site_hls.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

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

bool ReadAll(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

}  // namespace

void AddHlsRoutes(httplib::Server& server, const std::string& dir, const std::atomic<bool>& stop) {
    // Addresses (with their faults) whose first answer was already broken off.
    struct TDropped {
        std::mutex Lock;
        std::set<std::string> Done;
    };
    auto dropped = std::make_shared<TDropped>();
    server.Get(R"(/hls/(_[^/]*/)?([A-Za-z0-9_.\-/]+))", [dir, &stop, dropped](const httplib::Request& req,
                                                                              httplib::Response& res) {
        const std::string faultText = req.matches[1].str();
        const THlsFaults faults =
            ParseFaults(faultText.empty() ? "" : faultText.substr(1, faultText.size() - 2));
        const std::string rel = req.matches[2].str();
        const std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
        auto body = std::make_shared<std::string>();
        // NAME.txt is file NAME as plain text: a playlist under a name that does not say what it is.
        const bool asText = EndsWith(rel, ".txt");
        const std::string file = asText ? rel.substr(0, rel.size() - 4) : rel;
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
        if (!faults.Page.empty() && (rel == faults.Page || name == faults.Page)) {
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
