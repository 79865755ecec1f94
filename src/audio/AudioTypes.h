// The audio records the script library and the GUI read or write through
// the game audio service: a voice's duration and state, a playing sound
// instance, the controller a sound plays on and the reverb setting.
#pragma once
#include <cstdint>

#include "audio/voice/AudioVoice.h"
#include "core/math/Vector4.h"

// The data of a "SoundEffectDesc" resource; its layout belongs to the
// audio layer, callers only hand it back to the service.
struct SoundEffectDesc;

// The handle of no sound.
constexpr int32_t kInvalidSoundHandle = -63;

// Stop modes of SoundInstanceTable stops.
enum : int32_t { kSoundStopAtOnce = 1, kSoundStopFadeOut = 3 };

// Listener modes of the game audio.
enum : int32_t {
    kListenerManual = 0,
    kListenerAuto3D = 1,
    kListenerAuto2D = 2,
    kListenerAvatarPosCamDir = 3,
};

struct SoundInstance {
    AudioVoice* voice = nullptr;
    float       volumeMultiplier = 1.0f;
    float       pitchMultiplier = 1.0f;
    float       basePitch = 1.0f;
    Vector4     position;
};

// The controller a sound plays on (a pad's speaker or rumble).
struct SoundControllerRecord {
    int32_t controllerIndex = 0;
    uint8_t flags = 0;
};

// A reverb record: the type is the only field the audio layer reads.
struct ReverbRecord {
    int32_t type = 0;
};

// The audio layer's reverb setting: the last type, whether reverb is on and
// the preset. Types 14 to 43 select preset type - 14; other types keep the
// preset; type 0 switches reverb off, any other type on.
struct AudioReverbState {
    static constexpr int32_t kFirstPresetType = 14;
    static constexpr int32_t kLastPresetType = 43;

    int32_t type = 0;
    bool    enabled = false;
    int32_t preset = 0;

    void SetType(int32_t newType) {
        type = newType;
        enabled = newType != 0;
        if (newType >= kFirstPresetType && newType <= kLastPresetType) preset = newType - kFirstPresetType;
    }
};
