#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "convert/ffmpeg_task.h"

// The ordered task list of the conversion component. A running task is shared with its worker thread,
// so removing it from the list frees it only once the worker has left it.
class TFFmpegList {
public:
    int Count() const { return int(m_items.size()); }
    const std::shared_ptr<TFFmpeg>& operator[](int i) const { return m_items[size_t(i)]; }
    int Add(std::shared_ptr<TFFmpeg> task);
    // Both hand the removed tasks back, so that the caller decides where they are freed.
    std::shared_ptr<TFFmpeg> Remove(int index);
    std::vector<std::shared_ptr<TFFmpeg>> Clear();
    TFFmpeg* FindByThread(std::thread::id id) const;

private:
    void renumber();
    std::vector<std::shared_ptr<TFFmpeg>> m_items;
};
