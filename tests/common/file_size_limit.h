#pragma once

#include <sys/resource.h>

#include <csignal>

// Makes every write of this process past `bytes` fail (EFBIG) while it lives, the way a full disk fails
// a save half-way; the size-limit signal is ignored meanwhile so that the write reports the error.
//
//   { TFileSizeLimit full(64); QVERIFY(!ini.save()); }
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        m_ok = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = m_saved;
        tiny.rlim_cur = bytes;
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &tiny) == 0;
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    bool Active() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_ok = false;
};
