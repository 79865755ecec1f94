// The description a material parameter block is compiled from: per value
// kind (matrix, three vector kinds, texture, two 32-bit kinds, texture array,
// byte) an array of named entries and its count. Textures are device-object
// handles; the block takes its own reference on each one it holds.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"
#include "core/math/Vector4.h"
#include "core/str/fString.h"

struct MaterialParamDesc {
    struct MatrixEntry {
        fString name;
        Matrix44 value;
    };
    struct VectorEntry {
        fString name;
        Vector4 value;
    };
    struct TextureEntry {
        fString name;
        uint32_t texture;
    };
    struct ValueEntry {
        fString name;
        uint32_t value;  // a float's bits or an integer
    };
    struct TextureArrayEntry {
        fString name;
        const uint32_t* textures;
        uint32_t count;
    };
    struct ByteEntry {
        fString name;
        uint8_t value;
    };

    const MatrixEntry* matrices = nullptr;              // kind 0
    const VectorEntry* vectors[3] = {};                 // kinds 1 to 3
    const TextureEntry* textures = nullptr;             // kind 4
    const ValueEntry* values[2] = {};                   // kinds 5 and 6
    const TextureArrayEntry* textureArrays = nullptr;   // kind 7
    const ByteEntry* bytes = nullptr;                   // kind 8
    uint16_t counts[9] = {};
};
