#pragma once

#include <QByteArray>
#include <map>
#include <thread>

// The unfinished library log line of each thread, so that a message written in pieces becomes one line.
// Guarded by the caller (the list of live components' lock).
class TLogList {
public:
    QByteArray& Find(std::thread::id id) { return m_lines[id]; }
    void Clear() { m_lines.clear(); }

private:
    std::map<std::thread::id, QByteArray> m_lines;
};
