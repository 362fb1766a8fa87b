#pragma once

#include <SDL.h>
#include <QString>

// SDL is linked normally. LoadSDLLibrary initialises its audio and timer parts once; the player then opens
// the sound output through OpenAudioOutput.

bool LoadSDLLibrary(const QString& folder = QString());
bool SDLLibraryLoaded();
void UnloadSDLLibrary();
QString SDLLastErrorText();

// Opens the system's sound device with the wanted format. When the machine has no usable device (no sound
// server, no card) SDL's silent driver takes its place, so playback still runs and keeps its clock.
// Returns the device id (0 on failure, with SDLLastErrorText set); `usedDriver` receives the driver name.
SDL_AudioDeviceID OpenAudioOutput(const SDL_AudioSpec& wanted, SDL_AudioSpec* obtained,
                                  QString* usedDriver = nullptr);
void CloseAudioOutput(SDL_AudioDeviceID device);
