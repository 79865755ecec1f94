/*
 * Opens an SDL audio device whose callback asks the mixer for frames, and uses SDL's device lock
 * as the output lock. CreateSdlDevice releases a device that fails to open and reports that there
 * is no driver.
 */
#include "platform/audio/sdl/SdlAudio.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/audio/Mixer.h"

namespace platform::audio::sdl {

namespace {

class SdlDevice final : public MixerDevice {
public:
    bool Open() {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            std::fprintf(stderr, "No sound output: %s\n", SDL_GetError());
            return false;
        }
        // Recorded as soon as the subsystem is up, so teardown quits it even when the device then
        // fails to open.
        m_initialised = true;
        SDL_AudioSpec want{};
        want.freq = (int)kOutputRate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &SdlDevice::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        m_id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (m_id == 0) {
            std::fprintf(stderr, "No sound output: %s\n", SDL_GetError());
            return false;
        }
        // Unpausing starts playback: from here on, the callback may run Mix on SDL's thread.
        SDL_PauseAudioDevice(m_id, 0);
        return true;
    }

    void LockOutput() override {
        if (m_id) SDL_LockAudioDevice(m_id);
    }
    void UnlockOutput() override {
        if (m_id) SDL_UnlockAudioDevice(m_id);
    }

protected:
    ~SdlDevice() override {
        if (m_id) SDL_CloseAudioDevice(m_id);  // waits for the callback to end
        m_id = 0;
        if (m_initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    static void SDLCALL Callback(void* self, Uint8* stream, int len) {
        // len is in bytes, and a frame of two 16-bit channels is 4 bytes, so 4096 bytes become
        // 1024 frames.
        static_cast<SdlDevice*>(self)->Mix(reinterpret_cast<int16_t*>(stream), (uint32_t)len / 4);
    }

    SDL_AudioDeviceID m_id = 0;
    bool m_initialised = false;
};

}  // namespace

int32_t CreateSdlDevice(Device** device) {
    *device = nullptr;
    auto* made = new SdlDevice;
    if (!made->Open()) {
        made->Release();
        return kAudioNoDriver;
    }
    *device = made;
    return kAudioOk;
}

}  // namespace platform::audio::sdl
