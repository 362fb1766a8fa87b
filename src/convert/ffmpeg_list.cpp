#include "ffmpeg_list.h"

int TFFmpegList::Add(std::shared_ptr<TFFmpeg> task) {
    m_items.push_back(std::move(task));
    m_items.back()->Index = Count() - 1;
    return Count() - 1;
}

void TFFmpegList::Remove(int index) {
    if (index < 0 || index >= Count()) return;
    m_items[size_t(index)]->Index = -1;
    m_items[size_t(index)]->Stop();
    m_items.erase(m_items.begin() + index);
    renumber();
}

void TFFmpegList::Clear() {
    for (auto& t : m_items) {
        t->Index = -1;
        t->Stop();
    }
    m_items.clear();
}

TFFmpeg* TFFmpegList::FindByThread(std::thread::id id) const {
    for (const auto& t : m_items)
        if (t->ThreadID == id) return t.get();
    return nullptr;
}

void TFFmpegList::renumber() {
    for (int i = 0; i < Count(); ++i) m_items[size_t(i)]->Index = i;
}
