// The post-effect override records a running subgame sets from its scripts
// and the application reads every frame: bloom and glare, depth of field,
// distance fog and water fog. Each is plain data of fixed layout, copied
// out word for word by the subgame's getters.
#pragma once
#include <cstdint>

#include "render/f3d/f3dColour.h"

struct BloomOverride {
    // The disabled defaults, or with enabled the enabled ones (values 1
    // and 2 become 0.45 and 0.2).
    explicit BloomOverride(bool enabled = false);

    // Enables the record and stores the 19 arguments in this order. Without
    // a tint the has-tint flag clears and the tint colour is left as it is.
    void Set(float v1, float v2, float v3, float v4, float v5, const f3dColour* tint, int32_t c1, int32_t c2,
             int32_t c3, float v10, float v11, float v12, float v13, float v14, float v15, float v16, float v17,
             float v18, float v19);

    uint8_t   enabled = 0;
    float     value1 = 1.0f;
    float     value2 = 0.0f;
    float     value3 = 0.0f;
    int32_t   count1 = 3;
    uint8_t   hasTint = 0;
    f3dColour tint = {0};
    float     value4 = 0.0f;
    float     value5 = 1.0f;
    uint8_t   value4NotNegative = 0;
    int32_t   count2 = 3;
    int32_t   count3 = 4;
    uint8_t   flags[2] = {0, 0};
    float     values[2] = {0.0f, 0.0f};
    float     values10to19[10] = {1.0f, 1.75f, 0.8f, 0.0f, 0.9f, 0.0f, 1.0f, 0.05f, 0.9f, 0.2f};
    uint8_t   lastFlag = 0;
};
static_assert(sizeof(BloomOverride) == 26 * 4);

struct DOFOverride {
    explicit DOFOverride(bool enabled = false) : enabled(enabled ? 1 : 0) {}

    // Stores every argument; a null integer-3 pointer keeps the stored one.
    void Set(bool enabled, bool changed, float nearStart, float farStart, int32_t integer1, int32_t integer2,
             float value, float nearEnd, float farEnd, const int32_t* integer3);

    uint8_t enabled;
    uint8_t changed = 1;
    float   nearStart = 24.0f;
    float   farStart = 32.0f;
    int32_t integer1 = 80;
    int32_t integer2 = 32;
    float   value = 200.0f;
    float   nearEnd = 0.2f;
    float   farEnd = 800.0f;
    int32_t integer3 = 1;
};
static_assert(sizeof(DOFOverride) == 9 * 4);

struct FogOverride {
    explicit FogOverride(bool enabled = false);

    // Enables the record and stores the values; a negative value 4 is
    // replaced by value 3. A null colour keeps the stored one.
    void Set(const f3dColour* colour, float v1, float v2, float v3, float v4, float v5, float v6, int32_t mode);

    uint8_t   enabled;
    f3dColour colour;
    float     value1;
    float     value2;
    float     value3;
    float     value4;
    float     value5;
    float     value6;
    int32_t   mode;
};
static_assert(sizeof(FogOverride) == 9 * 4);

struct WaterFogOverride {
    // The first argument is not used; enables the record and stores the
    // other three in order.
    void Set(uint32_t unused, uint32_t word1, uint32_t word2, f3dColour colour);

    uint8_t   enabled = 0;
    uint32_t  word1 = 0;
    uint32_t  word2 = 0;
    f3dColour colour = {0};
};
static_assert(sizeof(WaterFogOverride) == 4 * 4);
