// Overlay descriptions holding sounds and sound-effect descriptions, for the
// audio and game tests: the sample writer's sound builders under the tests'
// names.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sample/SoundWriter.h"

namespace soundtest {

using smp::Effect;
using smp::EffectBlock;
using smp::PutF32;
using smp::PutU16;
using smp::PutU32;
using smp::SoundOverlay;
using smp::Tone;
using smp::ToneRecord;
using smp::ToneSamples;
using smp::Variant;

}  // namespace soundtest
