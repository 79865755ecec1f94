// Defaults and setters of the post-effect override records.
#include "gui/subgame/PostEffectOverrides.h"

// Every other member keeps its in-class default, so an enabled record differs from a disabled one
// only in these three members.
BloomOverride::BloomOverride(bool on) {
    if (!on) return;
    enabled = 1;
    value1 = 0.45f;
    value2 = 0.2f;
}

void BloomOverride::Set(float v1, float v2, float v3, float v4, float v5, const f3dColour* tintColour, int32_t c1,
                        int32_t c2, int32_t c3, float v10, float v11, float v12, float v13, float v14, float v15,
                        float v16, float v17, float v18, float v19) {
    enabled = 1;
    value1 = v1;
    value2 = v2;
    value3 = v3;
    count1 = c1;
    hasTint = tintColour != nullptr ? 1 : 0;
    if (tintColour) tint = *tintColour;
    value4 = v4;
    value5 = v5;
    // Derived rather than passed: v4 = -1 gives 0, and v4 = 0 gives 1.
    value4NotNegative = v4 >= 0.0f ? 1 : 0;
    count2 = c2;
    count3 = c3;
    // The two flags and the two values between count3 and the tail are cleared on every Set; no
    // argument feeds them.
    flags[0] = flags[1] = 0;
    values[0] = values[1] = 0.0f;
    // The ten trailing arguments go in order into values10to19, so v10 lands in slot 0 and v19 in
    // slot 9, replacing the defaults.
    const float tail[10] = {v10, v11, v12, v13, v14, v15, v16, v17, v18, v19};
    for (int i = 0; i < 10; ++i) values10to19[i] = tail[i];
    lastFlag = 0;
}

void DOFOverride::Set(bool on, bool hasChanged, float ns, float fs, int32_t i1, int32_t i2, float v, float ne,
                      float fe, const int32_t* i3) {
    // Unlike the other Set methods, enabled follows the argument here, so Set can also disable the
    // record.
    enabled = on ? 1 : 0;
    changed = hasChanged ? 1 : 0;
    nearStart = ns;
    farStart = fs;
    integer1 = i1;
    integer2 = i2;
    value = v;
    nearEnd = ne;
    farEnd = fe;
    if (i3) integer3 = *i3;
}

// Enabled and disabled fog differ only in value2 (0.85 against 0.99), values 3 and 4 (0.2 against
// 0) and mode (3 against 0); the mid-grey colour, value1, value5 and value6 are the same either
// way.
FogOverride::FogOverride(bool on)
    : enabled(on ? 1 : 0),
      colour(f3dColour::FromRGBA(0.5f, 0.5f, 0.5f, 1.0f)),
      value1(0.9f),
      value2(on ? 0.85f : 0.99f),
      value3(on ? 0.2f : 0.0f),
      value4(on ? 0.2f : 0.0f),
      value5(1.0f),
      value6(0.0f),
      mode(on ? 3 : 0) {}

void FogOverride::Set(const f3dColour* c, float v1, float v2, float v3, float v4, float v5, float v6, int32_t m) {
    enabled = 1;
    if (c) colour = *c;
    value1 = v1;
    value2 = v2;
    value3 = v3;
    // Example: v3 = 0.3 with v4 = -1 stores 0.3 in both value3 and value4.
    value4 = v4 < 0.0f ? v3 : v4;
    value5 = v5;
    value6 = v6;
    mode = m;
}

void WaterFogOverride::Set(uint32_t, uint32_t w1, uint32_t w2, f3dColour c) {
    // Every member is written, so nothing from an earlier Set survives.
    enabled = 1;
    word1 = w1;
    word2 = w2;
    colour = c;
}
