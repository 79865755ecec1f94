// Test access to the process's sound device state. A second start-up in one
// process is fatal by design, so tests (and the game frame benchmark) release
// the device and reset the state before each start-up.
#pragma once
#include <cstdlib>

#include "audio/AudioDevice.h"
#include "platform/audio/Audio.h"
#include "platform/audio/offline/OfflineAudio.h"

extern AudioDeviceState g_audioDevice;
uint32_t AudioVoice_UpdateCount();

inline void ResetAudioDeviceForTests() {
    AudioDeviceState& s = g_audioDevice;
    if (s.listener) s.listener->Release();
    if (s.primaryBuffer) s.primaryBuffer->Release();
    if (s.device) s.device->Release();
    s = AudioDeviceState{};
    platform::audio::offline::Switches() = {};
}
