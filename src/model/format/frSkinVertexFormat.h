// The vertex formats of one kind of mesh: built from the model data's base
// stream format and five format bits (skin mode in bits 0-1, tangent count
// in bits 2-3, colour in bit 4). Holds one reference on each stream format
// it names; never changes after it is built.
#pragma once
#include <cstdint>

class f3dVertexStreamFormat;
class f3dVertexStreamFormatRegistry;

struct frSkinVertexFormat {
    enum : uint32_t {
        kModeStatic = 0,     // static layout
        kModePalette = 1,    // static layout, blended by the vertex shader
        kModeCpu = 2,        // skinned by the CPU skinning jobs
        kModeSource = 3,     // drawn from the source records
        kFormatBits = 0x1F,
    };
    static constexpr uint8_t kNoLayout = 255;
    static constexpr uint32_t kLayoutCount = 6;

    f3dVertexStreamFormat* base = nullptr;    // may be null
    uint32_t formatWord = 0;
    f3dVertexStreamFormat* stream = nullptr;  // the mesh's static stream
    f3dVertexStreamFormat* source = nullptr;  // skinned modes only
    f3dVertexStreamFormat* output = nullptr;  // skinned modes only
    uint8_t sourceSize = 0, unpackedSize = 0, outputSize = 0;
    uint8_t layout = kNoLayout;
    // The output format with a "Motion" position in front (skinned modes only).
    f3dVertexStreamFormat* outputMotion = nullptr;
    uint32_t sequence = 0;                    // records the cache held before this one

    static uint32_t Mode(uint32_t word) { return word & 3u; }
    static uint32_t TangentCount(uint32_t word) { return (word >> 2) & 3u; }
    static bool HasColour(uint32_t word) { return (word >> 4) & 1u; }
    static bool IsSkinned(uint32_t word) { return Mode(word) >= kModeCpu; }

    // A record for the pair, or null (reported) when a format cannot be made
    // or a skinned format asks for three tangents (it has no layout).
    static frSkinVertexFormat* Create(f3dVertexStreamFormatRegistry& registry, f3dVertexStreamFormat* base,
                                      uint32_t formatWord);
    // Drops every reference the record holds and frees it.
    static void Destroy(frSkinVertexFormat* format);

    // Writes the size bytes of layout index and makes its source, output and
    // motion-output formats. False when a format cannot be made.
    bool BuildLayout(f3dVertexStreamFormatRegistry& registry, uint32_t index);
};
