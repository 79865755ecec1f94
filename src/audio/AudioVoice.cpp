#include "audio/AudioTypes.h"

namespace {
uint32_t g_voiceUpdates = 0;
}

// No voice has a per-frame update yet; the count lets callers see the step.
void AudioVoice::UpdateAll(float /*dt*/) { ++g_voiceUpdates; }

uint32_t AudioVoice_UpdateCount() { return g_voiceUpdates; }
