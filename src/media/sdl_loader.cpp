/*
 * Initialises SDL's timer and audio parts once per process and opens the sound device, falling
 * back to SDL's dummy driver when no real driver works. One mutex guards the bound flag and the
 * last error text, which all the functions share.
 */
#include "media/sdl_loader.h"

#include <mutex>

namespace {
std::mutex g_sdlLock;
bool g_sdlBound = false;
QString g_sdlError;

bool initAudio(const char* driver) {
    if (!driver) return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    // An explicit driver wins over the SDL_AUDIODRIVER environment variable only through SDL_AudioInit.
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_AudioQuit();
    return SDL_AudioInit(driver) == 0;
}
}  // namespace

// The folder argument is not used. Once SDL is bound, further calls return true; a failure leaves
// nothing initialised, because SDL_Quit undoes the timer part.
bool LoadSDLLibrary(const QString&) {
    std::lock_guard<std::mutex> g(g_sdlLock);
    if (g_sdlBound) return true;
    if (SDL_Init(SDL_INIT_TIMER) != 0) {
        g_sdlError = QStringLiteral("Load library %1 error: %2")
                         .arg(QStringLiteral("libSDL2"), QString::fromUtf8(SDL_GetError()));
        return false;
    }
    // A machine without sound still gets an audio subsystem: the silent driver.
    if (!initAudio(nullptr) && !initAudio("dummy")) {
        g_sdlError = QStringLiteral("Load library %1 error: %2")
                         .arg(QStringLiteral("libSDL2"), QString::fromUtf8(SDL_GetError()));
        SDL_Quit();
        return false;
    }
    g_sdlBound = true;
    return true;
}

bool SDLLibraryLoaded() {
    std::lock_guard<std::mutex> g(g_sdlLock);
    return g_sdlBound;
}

void UnloadSDLLibrary() {
    std::lock_guard<std::mutex> g(g_sdlLock);
    if (!g_sdlBound) return;
    SDL_AudioQuit();
    SDL_Quit();
    g_sdlBound = false;
}

QString SDLLastErrorText() {
    std::lock_guard<std::mutex> g(g_sdlLock);
    return g_sdlError;
}

SDL_AudioDeviceID OpenAudioOutput(const SDL_AudioSpec& wanted, SDL_AudioSpec* obtained, QString* usedDriver) {
    // Called before taking the lock, because LoadSDLLibrary locks the same non-recursive mutex.
    if (!LoadSDLLibrary()) return 0;
    std::lock_guard<std::mutex> g(g_sdlLock);
    SDL_AudioSpec have{};
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &wanted, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (dev == 0) {
        const QString firstError = QString::fromUtf8(SDL_GetError());
        const char* current = SDL_GetCurrentAudioDriver();
        // The dummy driver is tried only when it is not already the current driver, and the error
        // kept is the one from the first attempt.
        if (!(current && qstrcmp(current, "dummy") == 0) && initAudio("dummy"))
            dev = SDL_OpenAudioDevice(nullptr, 0, &wanted, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (dev == 0) {
            g_sdlError = QStringLiteral("SDL_OpenAudio: %1").arg(firstError);
            // On failure, obtained and usedDriver are left untouched.
            return 0;
        }
    }
    if (obtained) *obtained = have;
    if (usedDriver) *usedDriver = QString::fromUtf8(SDL_GetCurrentAudioDriver());
    return dev;
}

void CloseAudioOutput(SDL_AudioDeviceID device) {
    if (device) SDL_CloseAudioDevice(device);
}
