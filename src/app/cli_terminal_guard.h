#pragma once

#include <QByteArray>

// Text printed by zenbrook-cli comes partly from outside (titles, profile names, file names, library
// messages). A terminal obeys the control characters in it: a title could retitle the window, clear the
// screen or hide what follows. Everything the process writes to standard output and standard error
// therefore passes through this filter, which drops C0 controls (tab, line feed and carriage return stay,
// the progress line needs the latter), DEL and the C1 controls (U+0080 to U+009F in UTF-8). JSON output is
// unaffected: it escapes control characters as text.
class TTerminalFilter {
public:
    // The bytes of chunk that may reach a terminal. A C1 control split between two chunks is still
    // recognised.
    QByteArray Filter(const char* chunk, qsizetype size);

private:
    bool m_pendingLead = false;  // the last chunk ended with 0xC2, the first byte of a possible C1 control
};

// Replaces the process's stdout and stderr with filtered streams on the same descriptors, keeping their
// buffering (stdout line-buffered on a terminal, fully buffered otherwise; stderr unbuffered).
void InstallTerminalGuard();
