/*
 * Keeps a cyclone weight for the scripts. Begin empties the sample ring and enables updates, each
 * Advance records a sample and moves the weight, and End stops updates. Samples are always zero,
 * so the weight falls by 0.5 per time unit until it rests at 0.
 */
#include "objects/helpers/LuaAccelerometers.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/mem/fMemory.h"

LuaAccelerometers* LuaAccelerometers::Create() {
    void* block = MemAlloc((uint32_t)sizeof(LuaAccelerometers));
    if (!block) return nullptr;
    LuaAccelerometers* a = new (block) LuaAccelerometers();
    // The ring is a separate block, zeroed and freed by Destroy; when it cannot be had, the object
    // block is freed too.
    a->samples = static_cast<AccelerometerSample*>(MemAlloc(kSamples * (uint32_t)sizeof(AccelerometerSample)));
    if (!a->samples) {
        MemFree(block);
        return nullptr;
    }
    std::memset(static_cast<void*>(a->samples), 0, kSamples * sizeof(AccelerometerSample));
    return a;
}

void LuaAccelerometers::Destroy(LuaAccelerometers* object) {
    if (!object) return;
    MemFree(object->samples);
    object->~LuaAccelerometers();
    MemFree(object);
}

void LuaAccelerometers::Begin() {
    weight = 0.0f;
    active = true;
    oldest = next = 0;
}

void LuaAccelerometers::Advance(float dt) {
    if (!active) return;
    AccelerometerSample& s = samples[next];
    s.accelX = s.accelY = 0.0f;  // no sensor
    s.unused0 = s.unused1 = 0.0f;
    s.dt = dt;

    const float ax = std::fabs(s.accelX) - kThreshold;
    const float ay = std::fabs(s.accelY) - kThreshold;
    const float excess = (ax > 0.0f ? ax : 0.0f) + (ay > 0.0f ? ay : 0.0f);
    // Example: an excess of 0.3 for dt 0.1 adds (0.6 - 0.5) x 0.1 = 0.01; the weight rises only
    // once the excess passes 0.25.
    const float w = weight + (2.0f * excess - 0.5f) * dt;
    // A step that is not a number leaves the weight at 0, never outside [0, 1].
    weight = !(w >= 0.0f) ? 0.0f : (w > 1.0f ? 1.0f : w);

    // kSamples is a power of two, so the mask wraps next. When next meets oldest, the oldest
    // sample is given up, which keeps at most 127 samples.
    next = (next + 1) & (kSamples - 1);
    if (next == oldest) oldest = (oldest + 1) & (kSamples - 1);
}
