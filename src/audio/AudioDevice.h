// The process's one sound device, its primary buffer and output format, and
// the 3D listener moved once per frame from the camera and avatar. All of it
// is process-wide and reached from the main thread only.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "core/str/fString.h"

namespace platform::audio {
class Device;
class PrimaryBuffer;
class Listener;
}  // namespace platform::audio

struct AudioDeviceState {
    // The fixed factors; the positional model uses the same values.
    static constexpr float kDistanceFactor = 1.0f;
    static constexpr float kRolloffFactor = 1.0f;
    static constexpr float kDopplerFactor = 1.0f;

    bool initialised = false;
    bool audioOff = false;  // no device: every buffer handed out is silent
    platform::audio::Device*        device = nullptr;
    platform::audio::PrimaryBuffer* primaryBuffer = nullptr;
    platform::audio::Listener*      listener = nullptr;  // null: listener calls are skipped

    Vector4 avatarPosition;
    Vector4 listenerVelocity;
    Vector4 cameraPosition;
    Vector4 cameraRight{1, 0, 0};
    Vector4 cameraUp{0, 1, 0};
    Vector4 cameraFront{0, 0, 1};
    bool    avatarMode = false;  // set by the first avatar position, never cleared
};

struct AudioInitResult {
    uint8_t ok = 0;
    fString message;
};

// The state; read by the buffers and the positional model.
const AudioDeviceState& Audio_State();

// Makes the device and the primary buffer. A second call is a fatal report.
AudioInitResult Audio_InternalInitialise();
// Drops the listener and the primary buffer and sets them up again.
void Audio_RestorePrimary();
void Audio_SetListenerAvatar(const Vector4& position, const Vector4& velocity);
void Audio_SetListenerCamera(const Vector4& position, const Vector4& right, const Vector4& up, const Vector4& front);
// The voices' update, then the listener from the camera and avatar.
void Audio_UpdateListener(float dt);
