// The SDL backend: an SDL audio device at 44100 Hz, signed 16-bit native
// order, 2 channels, 1024 frames a period, whose callback runs the mixer.
// Main-thread changes take SDL's device lock.
#pragma once
#include <cstdint>

#include "platform/audio/Audio.h"

namespace platform::audio::sdl {

int32_t CreateSdlDevice(Device** device);

}  // namespace platform::audio::sdl
