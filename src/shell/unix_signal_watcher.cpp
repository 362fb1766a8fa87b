/*
 * Relays signals to the event loop through a socket pair: the handler writes the signal number as
 * one byte into one end, and a QSocketNotifier on the other end reads it and emits
 * terminationRequested. The pair is process-wide.
 */
#include "shell/unix_signal_watcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace {
int g_fds[2] = {-1, -1};  // one watcher per process

void handler(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    // The write end is non-blocking, so a full buffer drops the byte rather than stalling the
    // handler.
    [[maybe_unused]] ssize_t n = ::write(g_fds[0], &b, 1);
}
}  // namespace

TUnixSignalWatcher::TUnixSignalWatcher(QObject* parent) : QObject(parent) {
    // A second watcher, or a failed socketpair, leaves m_notifier null: no handlers are installed
    // and the destructor does nothing.
    if (g_fds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) return;
    ::fcntl(g_fds[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TUnixSignalWatcher::onReadable);
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

TUnixSignalWatcher::~TUnixSignalWatcher() {
    // Default handlers return before the sockets close, so no handler writes to a closed
    // descriptor.
    if (!m_notifier) return;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void TUnixSignalWatcher::onReadable() {
    unsigned char b = 0;
    if (::read(g_fds[1], &b, 1) == 1) emit terminationRequested(b);
}
