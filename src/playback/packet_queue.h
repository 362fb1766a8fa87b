#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

struct AVPacket;

// A queue of compressed packets between the read thread and one decoder. Readers block in Get until a
// packet arrives or the queue is aborted.
class TPacketQueue {
public:
    ~TPacketQueue();

    // The flush marker: decoders that take it reset their state instead of decoding.
    static AVPacket* FlushPacket();
    static bool IsFlush(const AVPacket* pkt) { return pkt == FlushPacket(); }

    void Start();  // clears the abort flag
    // Takes a reference to the packet's data (the marker is queued as is).
    void Put(AVPacket* pkt);
    // 1: a packet (owned by the caller unless it is the marker), 0: empty and not blocking, -1: aborted.
    int Get(AVPacket** pkt, bool block);
    void Abort();
    void Flush();
    bool Aborted() const;
    int Size() const;
    int Count() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    std::deque<AVPacket*> m_packets;  // guarded by m_lock
    int m_size = 0;                   // guarded by m_lock
    bool m_abort = false;             // guarded by m_lock
};

void FreeQueuedPacket(AVPacket* pkt);
