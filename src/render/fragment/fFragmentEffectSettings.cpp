/*
 * Implements the settings records. Each record takes a process-wide identity when built, and tint
 * records keep a flag inside their float array. The light-scatter settings turn their three
 * records and the sun vector into eight global shader values, written straight into the pool's
 * global block. The clear record checks a node's clear colour and packs it.
 */
#include "render/fragment/fFragmentEffectSettings.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "render/f3dx/f3dxEffectPool.h"
#include "render/f3dx/f3dxParameter.h"

namespace {
// Starts at 1 and is atomic, so records built on any thread get distinct identities.
std::atomic<uint32_t> g_nextIdentity{1};

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
}  // namespace

fFragmentSettingsRecord::fFragmentSettingsRecord() : m_identity(g_nextIdentity.fetch_add(1)) {}

fFragmentEffectSettings::fFragmentEffectSettings() {
    std::memset(f, 0, sizeof f);
    f[0] = f[1] = f[2] = 255.0f;
    f[3] = 1.0f;
    f[4] = 50.0f;
    f[5] = 51.0f;
    SetFlag(false);
}

void fFragmentEffectSettings::InitDefault() {
    for (int i = 0; i < 4; ++i) f[i] = 0.0f;
    for (int i = 4; i < 9; ++i) f[i] = 1.0f;
    f[9] = 0.5f;
}

void fFragmentEffectSettings::Copy(const fFragmentEffectSettings& other) {
    std::memcpy(f, other.f, 7 * sizeof(float));  // colour, f4, f5 and the flag's word
}

bool fFragmentEffectSettings::GetFlag() const {
    uint32_t word;
    // The flag's word shares storage with f[6], and only its low 16 bits count.
    std::memcpy(&word, &f[6], 4);
    return (word & 0xFFFFu) != 0;
}

void fFragmentEffectSettings::SetFlag(bool on) {
    const uint32_t word = on ? 1u : 0u;
    std::memcpy(&f[6], &word, 4);
}

const char* const fFragmentLightScatterSettings::kParameterNames[kHandleCount] = {
    "gLightScatterData0",     "gLightScatterData1",    "gLightScatterData2", "gLightScatterSun",
    "gLightScatterOutColour", "gLightScatterInColour", "gDistanceFogData0",  "gDistanceFogColour"};

fFragmentLightScatterSettings::fFragmentLightScatterSettings(f3dxEffectPool* pool) : m_pool(pool) {
    InitLightScatter();
    if (!m_pool) return;
    m_pool->AddRef();
    for (uint32_t i = 0; i < kHandleCount; ++i) {
        // A name the pool lacks leaves a null handle, which Write then skips.
        const int32_t id = m_pool->FindName(kParameterNames[i]);
        m_handles[i] = id >= 0 ? m_pool->FindGlobal(static_cast<uint16_t>(id)) : nullptr;
    }
}

fFragmentLightScatterSettings::~fFragmentLightScatterSettings() {
    if (m_pool) m_pool->Release();
}

void fFragmentLightScatterSettings::InitLightScatter() {
    static const float kA[10] = {0.7f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f};
    static const float kB[10] = {0.0008f, 0.0001f, -5.0f, 3.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(a.f, kA, sizeof kA);
    std::memcpy(b.f, kB, sizeof kB);
    std::memset(c.f, 0, sizeof c.f);
    c.f[0] = c.f[1] = c.f[2] = 255.0f;
    c.f[3] = 1.0f;
    c.f[4] = 50.0f;
    c.f[5] = 51.0f;
    c.SetFlag(false);
    sun[0] = sun[1] = sun[2] = sun[3] = 1.0f;
}

// Stores the values into the global block, never past the parameter, with
// the stamp moves its flags ask for.
void fFragmentLightScatterSettings::Write(Handle h, const float* values, uint32_t count) {
    const f3dxParameter* p = m_handles[h];
    if (!p || !m_pool || p->IsAggregate() || p->IsObjectLeaf()) return;
    uint32_t bytes = count * 4;
    // Capped at the parameter's size; for example, four floats written to a 12-byte parameter
    // write 12 bytes.
    if (bytes > p->size) bytes = p->size;
    const uint32_t offset = f3dxLocationOffset(p->location);
    // A location that reaches past the global block writes nothing.
    if (offset + bytes > m_pool->GetGlobalSize()) return;
    std::memcpy(m_pool->GetGlobalData() + offset, values, bytes);
    // Parameters flagged as state make the pool refresh its state.
    if (p->flags & kf3dxParamAllState) m_pool->TouchState();
}

void fFragmentLightScatterSettings::Apply() {
    // Floored at 1e-6 so the sum and its reciprocal stay finite. The defaults give a sum of 0.0009
    // and a reciprocal of about 1111.
    const float b0 = b.f[0] > 1e-6f ? b.f[0] : 1e-6f;
    const float b1 = b.f[1] > 1e-6f ? b.f[1] : 1e-6f;
    const float sum = b0 + b1;
    const float data0[4] = {b0, b1, sum, 1.0f / sum};
    Write(kData0, data0, 4);

    const float g = b.f[2];
    // With the default g = -5: (1 - g)^2 = 36, 1 + g^2 = 26, 2g = -10, and the fourth value is 3
    // (negative values become 0).
    const float data1[4] = {(1.0f - g) * (1.0f - g), 1.0f + g * g, 2.0f * g, b.f[3] > 0.0f ? b.f[3] : 0.0f};
    Write(kData1, data1, 4);

    const float data2[2] = {b.f[5], -b.f[4] * b.f[5]};
    Write(kData2, data2, 2);

    float dir[3] = {0.0f, 0.0f, 1.0f};
    // A zero or non-finite length keeps the direction (0, 0, 1); the default sun (1, 1, 1)
    // normalises to about 0.577 on each axis.
    const float length = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    if (length > 0.0f && std::isfinite(length)) {
        dir[0] = sun[0] / length;
        dir[1] = sun[1] / length;
        dir[2] = sun[2] / length;
    }
    Write(kSun, dir, 3);

    const float out[3] = {Clamp01(a.f[0]), Clamp01(a.f[1]), Clamp01(a.f[2])};
    Write(kOutColour, out, 3);
    const float in[3] = {Clamp01(a.f[4]), Clamp01(a.f[5]), Clamp01(a.f[6])};
    Write(kInColour, in, 3);

    float fog[4] = {2000.0f, 4000.0f, 0.0f, 0.0f};
    // Fog distances come from c only when c's flag is set. The light-scatter form leaves the flag
    // clear, so 2000 and 4000 are written.
    if (c.GetFlag()) {
        fog[0] = c.f[4];
        fog[1] = c.f[5];
    }
    Write(kFogData0, fog, 4);
    // The fog colour is c's first four floats as stored, without clamping.
    Write(kFogColour, c.f, 4);
}

void fFragmentNodeClear::Set(uint32_t clearFlags, const float rgba[4], int32_t v, uint8_t b) {
    flags = clearFlags;
    std::memcpy(colour, rgba, sizeof colour);
    value = v;
    byte = b;
    bool valid = true;
    // Any component at or below 0, above 1, or NaN makes the colour invalid; for example, (0, 0,
    // 0, 1) is invalid.
    for (int i = 0; i < 4; ++i) valid = valid && rgba[i] > 0.0f && rgba[i] <= 1.0f;
    invalid = !valid;
    if (valid) packed = Packed();
}

f3dColour fFragmentNodeClear::Packed() const { return f3dColour::FromRGBA(colour[0], colour[1], colour[2], colour[3]); }
