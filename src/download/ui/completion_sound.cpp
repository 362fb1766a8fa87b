/*
 * Plays each wave file on a thread of its own through SDL, queuing the whole wave on an output
 * device and polling until it drains. Play appends a TSoundThread to a std::list, whose elements
 * keep their address, so the thread can be given a pointer to its own entry. The entry's done flag
 * is set as the thread ends, and reapFinished, run under m_lock, joins and erases finished entries
 * on each Play and WaitAll. The destructor raises m_stop, which cuts the polling loop short, then
 * joins whatever remains.
 */
#include "download/ui/completion_sound.h"

#include <QFile>
#include <chrono>
#include <vector>

#include "media/sdl_loader.h"

TCompletionSound::~TCompletionSound() {
    m_stop = true;
    std::lock_guard<std::mutex> g(m_lock);
    for (TSoundThread& t : m_threads)
        if (t.thread.joinable()) t.thread.join();
    m_threads.clear();
}

void TCompletionSound::reapFinished() {
    // Called with m_lock held.
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (it->done) {
            if (it->thread.joinable()) it->thread.join();
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

void TCompletionSound::Play(const QString& path) {
    std::lock_guard<std::mutex> g(m_lock);
    reapFinished();
    TSoundThread& t = m_threads.emplace_back();
    t.thread = std::thread([this, path, self = &t] { run(path, self); });
}

bool TCompletionSound::WaitAll(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            reapFinished();
            if (m_threads.empty()) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        // Polls every 10 ms. A timeoutMs of 0 or less still checks once before giving up.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TCompletionSound::run(const QString& path, TSoundThread* self) {
    struct TDone {
        TSoundThread* t;
        // A destructor sets done on every return path, including the early ones taken when SDL or
        // the file fails.
        ~TDone() { t->done = true; }
    } done{self};

    if (!LoadSDLLibrary()) return;
    SDL_AudioSpec spec{};
    Uint8* wave = nullptr;
    Uint32 length = 0;
    const QByteArray name = QFile::encodeName(path);
    if (!SDL_LoadWAV(name.constData(), &spec, &wave, &length)) return;

    SDL_AudioSpec wanted = spec;
    wanted.callback = nullptr;  // the wave is queued, not pulled
    wanted.userdata = nullptr;
    wanted.samples = 1024;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID dev = OpenAudioOutput(wanted, &have);
    if (dev == 0) {
        SDL_FreeWAV(wave);
        return;
    }
    // The device may run at another rate than the file; format and channels are converted by SDL.
    std::vector<Uint8> converted;
    const Uint8* data = wave;
    Uint32 bytes = length;
    if (have.freq != spec.freq) {
        SDL_AudioCVT cvt;
        if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, spec.format, spec.channels,
                              have.freq) > 0) {
            // SDL_ConvertAudio works in place and needs len times len_mult bytes of room, so the
            // wave is copied into a buffer that large.
            converted.resize(size_t(length) * size_t(cvt.len_mult));
            std::copy(wave, wave + length, converted.begin());
            cvt.buf = converted.data();
            cvt.len = int(length);
            if (SDL_ConvertAudio(&cvt) == 0) {
                data = converted.data();
                bytes = Uint32(cvt.len_cvt);
            }
        }
    }
    const bool queued = SDL_QueueAudio(dev, data, bytes) == 0;
    SDL_PauseAudioDevice(dev, 0);
    while (queued && !m_stop && SDL_GetQueuedAudioSize(dev) > 0) SDL_Delay(10);
    if (queued && !m_stop) {
        // The device's own buffer still holds the end of the sound.
        SDL_Delay(Uint32(1000 * have.samples / (have.freq > 0 ? have.freq : 44100)) + 20);
        ++m_played;
    }
    CloseAudioOutput(dev);
    SDL_FreeWAV(wave);
}
