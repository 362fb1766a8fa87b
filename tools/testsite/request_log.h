#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
}

// One JSON line per request, written when the request arrives (before it is answered):
// {"method", "target", "path", "version", "range", "headers": {...}, "remote_port"}.
class TRequestLog {
public:
    // An empty path logs to stdout.
    bool Open(const std::string& path);
    ~TRequestLog();
    void Write(const httplib::Request& req);

private:
    std::mutex m_lock;  // guards m_file
    FILE* m_file = stdout;
};
