#include "media_fixture.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {
std::mutex g_lock;
QStringList g_lines;
}  // namespace

LibraryLogCapture::LibraryLogCapture() {
    std::lock_guard<std::mutex> g(g_lock);
    g_lines.clear();
    av_log_set_callback(&LibraryLogCapture::callback);
}

LibraryLogCapture::~LibraryLogCapture() {
    av_log_set_callback(av_log_default_callback);
}

void LibraryLogCapture::callback(void*, int, const char* fmt, va_list vl) {
    char buf[2048];
    vsnprintf(buf, sizeof buf, fmt, vl);
    std::lock_guard<std::mutex> g(g_lock);
    g_lines << QString::fromUtf8(buf);
}

QStringList LibraryLogCapture::lines() const {
    std::lock_guard<std::mutex> g(g_lock);
    return g_lines;
}

bool LibraryLogCapture::contains(const QString& text) const {
    return lines().contains(text);
}
