/*
 * Implements a mutex-guarded FIFO of packets shared between threads. Put takes its own reference
 * to each packet, except a single static marker packet that is queued as is. Get hands packets out
 * in order and can block until one arrives or Abort is called. Start clears the abort flag, and
 * Flush frees what is still queued.
 */
#include "playback/packet_queue.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace {
constexpr int kPacketOverhead = 72;  // counted per queued packet besides its data
}

AVPacket* TPacketQueue::FlushPacket() {
    // One marker is allocated for the whole process and never freed; FreeQueuedPacket passes over
    // it.
    static AVPacket* marker = [] {
        AVPacket* p = av_packet_alloc();
        p->data = reinterpret_cast<uint8_t*>(const_cast<char*>("FLUSH"));
        return p;
    }();
    return marker;
}

void FreeQueuedPacket(AVPacket* pkt) {
    if (pkt && !TPacketQueue::IsFlush(pkt)) av_packet_free(&pkt);
}

TPacketQueue::~TPacketQueue() {
    Flush();
}

void TPacketQueue::Start() {
    std::lock_guard<std::mutex> g(m_lock);
    m_abort = false;
}

void TPacketQueue::Put(AVPacket* pkt) {
    AVPacket* copy = pkt;
    if (!IsFlush(pkt)) {
        copy = av_packet_alloc();
        // The queue owns its copy, so the caller may unref or reuse pkt after Put returns.
        av_packet_ref(copy, pkt);
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_packets.push_back(copy);
        // Every entry counts 72 bytes besides its data, so the marker adds only the overhead.
        m_size += (IsFlush(copy) ? 0 : copy->size) + kPacketOverhead;
    }
    m_cond.notify_one();
}

int TPacketQueue::Get(AVPacket** pkt, bool block) {
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        // Once aborted, Get answers -1 even while packets remain, until Start clears the flag.
        if (m_abort) return -1;
        if (!m_packets.empty()) {
            *pkt = m_packets.front();
            m_packets.pop_front();
            m_size -= (IsFlush(*pkt) ? 0 : (*pkt)->size) + kPacketOverhead;
            return 1;
        }
        if (!block) return 0;
        // The loop checks again after every wakeup, including spurious ones.
        m_cond.wait(lk);
    }
}

void TPacketQueue::Abort() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_abort = true;
    }
    // All waiters are woken so that each blocked Get sees the abort.
    m_cond.notify_all();
}

void TPacketQueue::Flush() {
    std::lock_guard<std::mutex> g(m_lock);
    for (AVPacket* p : m_packets) FreeQueuedPacket(p);
    m_packets.clear();
    m_size = 0;
}

bool TPacketQueue::Aborted() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_abort;
}

int TPacketQueue::Size() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_size;
}

int TPacketQueue::Count() const {
    std::lock_guard<std::mutex> g(m_lock);
    return int(m_packets.size());
}
