/*
 * Keeps the tasks in order, with each listed task's Index equal to its position: Add appends,
 * while Remove and Clear stop tasks, set their Index to -1 and hand them back.
 */
#include "convert/ffmpeg_list.h"

int TFFmpegList::Add(std::shared_ptr<TFFmpeg> task) {
    m_items.push_back(std::move(task));
    m_items.back()->Index = Count() - 1;
    return Count() - 1;
}

std::shared_ptr<TFFmpeg> TFFmpegList::Remove(int index) {
    if (index < 0 || index >= Count()) return nullptr;
    std::shared_ptr<TFFmpeg> task = std::move(m_items[size_t(index)]);
    task->Index = -1;
    task->Stop();
    m_items.erase(m_items.begin() + index);
    // Later tasks shift down, so removing index 1 from three tasks gives the last one Index 1.
    renumber();
    return task;
}

std::vector<std::shared_ptr<TFFmpeg>> TFFmpegList::Clear() {
    for (auto& t : m_items) {
        t->Index = -1;
        t->Stop();
    }
    std::vector<std::shared_ptr<TFFmpeg>> removed;
    removed.swap(m_items);
    return removed;
}

TFFmpeg* TFFmpegList::FindByThread(std::thread::id id) const {
    for (const auto& t : m_items)
        if (t->ThreadID == id) return t.get();
    return nullptr;
}

void TFFmpegList::renumber() {
    for (int i = 0; i < Count(); ++i) m_items[size_t(i)]->Index = i;
}
