// The offline backend: mixes only when asked, deterministically, so tests
// can check the output sample by sample. Its switches are read when a device
// is made (and, for injected losses, at each call).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/Mixer.h"

namespace platform::audio::offline {

struct OfflineSwitches {
    bool failCreation = false;          // CreateDevice fails
    bool refusePrimaryFormat = false;   // the primary buffer refuses every format
    BufferCall loseOn = BufferCall::None;  // this buffer call answers kAudioBufferLost ...
    uint32_t   loseCount = 0;              // ... this many times
};

// The switches every later offline device uses; tests reset them.
OfflineSwitches& Switches();

class OfflineDevice final : public MixerDevice {
public:
    ~OfflineDevice() override;
    // Writers on other threads (stream voices) are kept apart from Mix by
    // the output lock; a test that mixes while one runs holds it too.
    void LockOutput() override { m_output.lock(); }
    void UnlockOutput() override { m_output.unlock(); }
    bool AcceptsPrimaryFormat() override { return !Switches().refusePrimaryFormat; }
    bool LoseOn(BufferCall call) override;
    void LogCall(const char* text) override { log.emplace_back(text); }

    // Listener and buffer calls, in order, e.g. "Listener.SetPosition 1 2 3 deferred".
    std::vector<std::string> log;

private:
    std::recursive_mutex m_output;
};

// The most recently made offline device still alive, or null.
OfflineDevice* CurrentDevice();

int32_t CreateOfflineDevice(Device** device);

}  // namespace platform::audio::offline
