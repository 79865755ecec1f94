// Settings records of the atmospheric post effects (distance fog, light
// scattering, colour tints): small records that presets and script
// overrides write and the render step copies and applies once a frame; the
// composite light-scatter and fog settings that drive eight global shader
// parameters; and the clear-colour record of fragment nodes.
#pragma once
#include <cstdint>

#include "render/f3d/f3dColour.h"

class f3dxEffectPool;
struct f3dxParameter;

// A record with an identity that copies of its values leave alone.
class fFragmentSettingsRecord {
public:
    fFragmentSettingsRecord();
    virtual ~fFragmentSettingsRecord() = default;
    fFragmentSettingsRecord(const fFragmentSettingsRecord&) = delete;
    fFragmentSettingsRecord& operator=(const fFragmentSettingsRecord&) = delete;
    uint32_t GetIdentity() const { return m_identity; }

private:
    uint32_t m_identity;
};

class fFragmentEffectSettings : public fFragmentSettingsRecord {
public:
    // The tint form: colour (255, 255, 255) in 0-255, f3 = 1, f4 = 50,
    // f5 = 51, the flag clear.
    fFragmentEffectSettings();
    ~fFragmentEffectSettings() override = default;

    // f0-f3 = 0, f4-f8 = 1, f9 = 0.5.
    void InitDefault();
    // Copies the four colour floats, f4, f5 and the flag.
    void Copy(const fFragmentEffectSettings& other);

    // In the tint form the place of f6 holds the flag.
    bool GetFlag() const;
    void SetFlag(bool on);

    float f[10];
};

// The composite light-scatter and fog settings: records A (colours), B
// (scattering), C (fog, with the sun direction s0-s3 after it) and the
// handles of the eight global parameters they drive in one pool.
class fFragmentLightScatterSettings {
public:
    // The light-scatter form of the records, one reference on the pool and
    // its handles found by name.
    explicit fFragmentLightScatterSettings(f3dxEffectPool* pool);
    ~fFragmentLightScatterSettings();
    fFragmentLightScatterSettings(const fFragmentLightScatterSettings&) = delete;
    fFragmentLightScatterSettings& operator=(const fFragmentLightScatterSettings&) = delete;

    // The record values of InitLightScatter (the sun (1, 1, 1, 1)).
    void InitLightScatter();
    // Writes the eight parameters into the pool's global block; a
    // parameter the pool does not define is skipped.
    void Apply();

    enum Handle {
        kData0, kData1, kData2, kSun, kOutColour, kInColour, kFogData0, kFogColour, kHandleCount
    };
    static const char* const kParameterNames[kHandleCount];
    const f3dxParameter* GetHandle(Handle h) const { return m_handles[h]; }
    f3dxEffectPool* GetPool() const { return m_pool; }

    fFragmentEffectSettings a;
    fFragmentEffectSettings b;
    fFragmentEffectSettings c;
    float sun[4];  // s0-s3

private:
    void Write(Handle h, const float* values, uint32_t count);

    f3dxEffectPool*      m_pool;
    const f3dxParameter* m_handles[kHandleCount] = {};
};

// The clear colour of a fragment node.
class fFragmentNodeClear {
public:
    // Stores everything; the colour is valid only when every component is
    // above 0 and at most 1 (NaN is not). A valid colour is stored packed
    // too and clears the invalid flag; otherwise the flag is set and the
    // packed colour keeps its previous value.
    void Set(uint32_t flags, const float colour[4], int32_t value, uint8_t byte);
    // The packed colour of the four floats (red, green, blue, alpha).
    f3dColour Packed() const;

    uint32_t flags = 0;
    float    colour[4] = {0, 0, 0, 0};
    f3dColour packed{0};
    int32_t  value = 0;
    uint8_t  byte = 0;
    bool     invalid = true;
};
