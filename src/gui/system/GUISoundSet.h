// The GUI sounds: four voice handles (none playing while they hold
// kInvalidSoundHandle) and the nine GUI sound descriptions, found by name
// through the audio service when the set is made (null when missing).
#pragma once
#include <cstdint>

#include "audio/AudioTypes.h"

class GUISoundSet {
public:
    static constexpr uint32_t kVoiceCount = 4;
    static constexpr uint32_t kSoundCount = 9;

    GUISoundSet();
    ~GUISoundSet() { StopVoices(); }
    GUISoundSet(const GUISoundSet&) = delete;
    GUISoundSet& operator=(const GUISoundSet&) = delete;

    // Stops every voice whose handle is not kInvalidSoundHandle at once
    // (no fade); the handles then hold kInvalidSoundHandle.
    void StopVoices();

    // The names of the descriptions, in the set's order.
    static const char* GetSoundName(uint32_t index);

    int32_t                voices[kVoiceCount];
    const SoundEffectDesc* sounds[kSoundCount];
};
