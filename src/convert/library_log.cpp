/*
 * Gathers the codec libraries' log output into whole lines, kept per writing thread, and hands
 * each finished line to every registered component, which finds the task on that thread. The live
 * list, the partial lines and the delivery counter share one mutex, but lines are delivered after
 * it is released. The counter and condition variable let unregistering wait until no callback
 * still holds the component. Verbosity is checked before any formatting.
 */
#include "convert/library_log.h"

#include <QList>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "convert/ffmpeg_vcl.h"
#include "convert/log_list.h"
#include "media/av_log_levels.h"

namespace {

// Guards g_live, g_lines and g_delivering. Lines are delivered outside it, so that a component may log
// (or free a task that logs) while it holds its own lock.
std::mutex g_liveLock;
std::condition_variable g_deliveryDone;
int g_delivering = 0;
QList<TFFmpegVCL*> g_live;
TLogList g_lines;
std::atomic<int> g_verbosity{1};

// vsnprintf cuts a piece longer than 2047 bytes. A thread's first piece of a line gets a "[name @
// address]" prefix when a context is given whose first member points to its AVClass. Text after
// the last newline stays in g_lines until a later call completes it.
void libraryLog(void* avcl, int level, const char* fmt, va_list vl) {
    const int engineLevel = AVToEngineLevel(level);
    if (engineLevel > g_verbosity) return;
    char piece[2048];
    vsnprintf(piece, sizeof piece, fmt, vl);
    const std::thread::id self = std::this_thread::get_id();
    QStringList complete;
    QList<TFFmpegVCL*> targets;
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        QByteArray& line = g_lines.Find(self);
        if (line.isEmpty() && avcl) {
            const AVClass* cls = *static_cast<AVClass* const*>(avcl);
            if (cls) {
                const char* name = cls->item_name ? cls->item_name(avcl) : cls->class_name;
                line = QByteArray("[") + name + " @ " +
                       QByteArray::number(qulonglong(quintptr(avcl)), 16).rightJustified(8, '0') + "]";
            }
        }
        line += piece;
        int nl;
        while ((nl = line.indexOf('\n')) >= 0) {
            complete << QString::fromUtf8(line.left(nl));
            line.remove(0, nl + 1);
        }
        // Returning here, before the counter is raised, means no waiter is owed a notify for this
        // call.
        if (complete.isEmpty() || g_live.isEmpty()) return;
        targets = g_live;
        ++g_delivering;
    }
    for (const QString& text : complete)
        for (TFFmpegVCL* c : targets) c->DeliverLibraryLine(self, engineLevel, text);
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        --g_delivering;
    }
    g_deliveryDone.notify_all();
}

}  // namespace

void RegisterConversionComponent(TFFmpegVCL* component) {
    std::lock_guard<std::mutex> g(g_liveLock);
    g_live.append(component);
}

void UnregisterConversionComponent(TFFmpegVCL* component) {
    std::unique_lock<std::mutex> lock(g_liveLock);
    g_live.removeAll(component);
    g_deliveryDone.wait(lock, [] { return g_delivering == 0; });  // nobody still holds it
}

void InstallLibraryLogCallback() {
    av_log_set_callback(libraryLog);
}

void SetLibraryVerbosity(int verbosity) {
    g_verbosity = verbosity;
    av_log_set_level(EngineToAVLevel(verbosity));
}

int LibraryVerbosity() {
    return g_verbosity;
}

void ClearLibraryLogLines() {
    std::lock_guard<std::mutex> g(g_liveLock);
    g_lines.Clear();
}
