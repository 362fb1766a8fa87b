#pragma once

#include <QString>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

// The sound played when a download completes. Every Play runs on a thread of its own, so several sounds
// may play at once; nothing waits for them. A missing sound device or an unreadable file plays nothing.
// The object owns its threads: they are joined when it goes (a sound still playing is cut short).
class TCompletionSound {
public:
    TCompletionSound() = default;
    ~TCompletionSound();
    TCompletionSound(const TCompletionSound&) = delete;
    TCompletionSound& operator=(const TCompletionSound&) = delete;

    // Starts playing a wave file; returns at once.
    void Play(const QString& path);

    // Waits until every sound has ended (at most timeoutMs); true when none is left.
    bool WaitAll(int timeoutMs);

    // Sounds that have finished with their whole wave handed to the sound device, since the start.
    int Played() const { return m_played; }

private:
    struct TSoundThread {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void run(const QString& path, TSoundThread* self);
    void reapFinished();

    std::mutex m_lock;  // guards m_threads
    std::list<TSoundThread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_played{0};
};
