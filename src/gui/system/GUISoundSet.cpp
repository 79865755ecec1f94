/*
 * Builds the GUI sound set: every voice starts empty, and each of the nine descriptions is looked
 * up by its fixed name. Stopping voices cuts each playing one through the audio service, and the
 * destructor does the same.
 */
#include "gui/system/GUISoundSet.h"

#include "audio/GameAudioService.h"
#include "core/str/fString.h"

namespace {

constexpr const char* kSoundNames[GUISoundSet::kSoundCount] = {
    "GUISound_MenuSelect", "GUISound_MenuConfirm",  "GUISound_MenuCancel", "GUISound_Swish",
    "GUISound_MenuExpand", "GUISound_MenuContract", "GUISound_Tick",       "GUISound_MainMenu",
    "GUISound_InvalidOp",
};

}  // namespace

GUISoundSet::GUISoundSet() {
    for (int32_t& v : voices) v = kInvalidSoundHandle;
    // The index follows kSoundNames, so sounds[6] is the description named "GUISound_Tick".
    for (uint32_t k = 0; k < kSoundCount; ++k) sounds[k] = FindSoundEffectDesc(fString(kSoundNames[k]));
}

void GUISoundSet::StopVoices() {
    for (int32_t& v : voices) {
        // Fade time is 0 with the at-once mode. Every handle is cleared, so a second call stops
        // nothing.
        if (v != kInvalidSoundHandle) GameAudioService::Get().StopWithFade(v, kSoundStopAtOnce, 0.0f);
        v = kInvalidSoundHandle;
    }
}

const char* GUISoundSet::GetSoundName(uint32_t index) { return index < kSoundCount ? kSoundNames[index] : nullptr; }
