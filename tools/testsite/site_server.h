#pragma once

#include "request_log.h"
#include "site_catalog.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

struct TSiteOptions {
    std::string Host = "127.0.0.1";
    int Port = 0;  // 0: a free port
    int PerPage = 10;
    int Pages = 5;
    int Build = 125;
    std::string GetUrl;  // "GetUrl" of /verinfo/info.txt; empty: base + "/download.html"
    int Threads = 128;
    std::string HlsDir;  // the HLS streams served under /hls/ (site_hls.h)
};

// The local video site: result pages, watch pages, video files with ranges and faults, the update
// information file, and a few pages made for testing the HTTP client.
class TSiteServer {
public:
    TSiteServer(const TSiteOptions& options, const TSiteCatalog& catalog, TRequestLog& log);

    bool Bind();  // false when the address cannot be bound
    int Port() const { return m_port; }
    void Run();   // serves until Stop
    void Stop();  // from any thread; wakes silent answers

private:
    void Routes();
    void Results(const httplib::Request& req, httplib::Response& res);
    void Watch(const httplib::Request& req, httplib::Response& res);
    void GetVideo(const httplib::Request& req, httplib::Response& res);
    void Bytes(const httplib::Request& req, httplib::Response& res);
    void Redirect(const httplib::Request& req, httplib::Response& res);
    void BigPage(const httplib::Request& req, httplib::Response& res);
    void SetVersion(const httplib::Request& req, httplib::Response& res);

    struct TSource {
        std::string Path;  // empty: synthetic bytes
        qint64 Size = 0;
        std::string ContentType;
        std::string FileName;
        std::string DropKey;     // counts dropped answers of one entry
        std::string VersionKey;  // names the version of mutable content (the entry's id, /bytes' key)
    };
    void ServeFile(const httplib::Request& req, httplib::Response& res, const TSource& src,
                   TSiteFaults faults);
    bool TakeDrop(const std::string& key, int dropCount);
    int Count(const std::string& key);  // adds one to the counter and answers its new value
    int Version(const std::string& key);
    // Body bytes of mutable content sent for key; every swapAfter of them the version goes up.
    void CountSent(const std::string& key, qint64 n, qint64 swapAfter, int swapCount);
    void WaitUntilStopped(int seconds);
    std::string Base(const httplib::Request& req) const;

    TSiteOptions m_options;
    const TSiteCatalog& m_catalog;
    TRequestLog& m_log;
    httplib::Server m_server;
    int m_port = 0;

    std::mutex m_lock;  // guards m_drops, m_versions, m_sent, m_swaps and m_stopping
    std::condition_variable m_stopped;
    bool m_stopping = false;
    std::atomic<bool> m_stopFlag{false};
    std::map<std::string, int> m_drops;     // answers counted per fault and key
    std::map<std::string, int> m_versions;  // /control/version, and swapafter=
    std::map<std::string, qint64> m_sent;   // body bytes of mutable content sent per key
    std::map<std::string, int> m_swaps;     // versions swapafter= has made per key
};

// Merges the fault parameters of a request's query into faults.
void MergeQueryFaults(const httplib::Request& req, TSiteFaults& faults);
