/*
 * Replaces stdout and stderr with cookie streams that pass every write through TTerminalFilter
 * before it reaches the real descriptor. Control characters other than tab, newline and carriage
 * return are dropped on the way. The filter keeps one flag across chunks, for a two-byte sequence
 * split between writes.
 */
#include "app/cli_terminal_guard.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>

// Drops C0 controls other than tab, newline and carriage return, drops DEL, and drops C1 controls
// in their UTF-8 form 0xC2 0x80..0x9F, so "A\x1b[31m" becomes "A[31m". A 0xC2 ending a chunk is
// held until the next chunk shows what follows it.
QByteArray TTerminalFilter::Filter(const char* chunk, qsizetype size) {
    QByteArray out;
    out.reserve(size + 1);
    qsizetype i = 0;
    if (m_pendingLead) {
        m_pendingLead = false;
        // An empty chunk settles nothing, so the held lead byte stays pending.
        if (size == 0) {
            m_pendingLead = true;
            return out;
        }
        const auto next = quint8(chunk[0]);
        if (next >= 0x80 && next <= 0x9f)
            i = 1;  // the pair was a C1 control: both bytes go
        else
            out += char(0xc2);
    }
    for (; i < size; ++i) {
        const auto c = quint8(chunk[i]);
        if (c == 0xc2) {
            if (i + 1 == size) {
                m_pendingLead = true;  // decided by the next chunk
                break;
            }
            const auto next = quint8(chunk[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        } else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
            continue;
        }
        out += char(c);
    }
    return out;
}

namespace {
struct TGuardedStream {
    int Fd;
    TTerminalFilter Filter;
};

ssize_t writeGuarded(void* cookie, const char* data, size_t size) {
    auto* s = static_cast<TGuardedStream*>(cookie);
    const QByteArray clean = s->Filter.Filter(data, qsizetype(size));
    qsizetype done = 0;
    while (done < clean.size()) {
        const ssize_t n = ::write(s->Fd, clean.constData() + done, size_t(clean.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += n;
    }
    // Reporting the full input size keeps stdio from handing the dropped bytes back again; a
    // failed write returns -1.
    return ssize_t(size);  // every byte handed in was dealt with, dropped or written
}

// The streams' state lives as long as the process: they are flushed at its very end.
TGuardedStream g_out{STDOUT_FILENO, {}};
TGuardedStream g_err{STDERR_FILENO, {}};

FILE* guarded(TGuardedStream* stream, int mode) {
    static cookie_io_functions_t functions{nullptr, &writeGuarded, nullptr, nullptr};
    FILE* f = fopencookie(stream, "w", functions);
    if (f) setvbuf(f, nullptr, mode, BUFSIZ);
    return f;
}
}  // namespace

void InstallTerminalGuard() {
    std::fflush(stdout);
    std::fflush(stderr);
    // stdout is line buffered on a terminal and fully buffered otherwise, and stderr is
    // unbuffered; when fopencookie fails the original stream stays in place.
    if (FILE* out = guarded(&g_out, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF)) stdout = out;
    if (FILE* err = guarded(&g_err, _IONBF)) stderr = err;
}
