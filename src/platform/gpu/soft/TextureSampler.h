// Texture sampling for the software backend: texels of every format the
// renderer creates decoded to four floats (block-compressed ones included),
// the five address modes with a border colour, point and linear filters,
// mip selection from a 2 x 2 quad's derivatives with bias and highest
// level, sRGB reads, 2D and cube textures.
#pragma once
#include <cstdint>

#include "platform/gpu/soft/ShaderMachine.h"

namespace platform::gpu::soft {

constexpr uint32_t kMaxTextureLevels = 16;

// 8-bit channels as the pixel conversions give them (i / 255).
struct Unorm8Table {
    float v[256];
    Unorm8Table() {
        for (uint32_t i = 0; i < 256; ++i) v[i] = static_cast<float>(i) / 255.0f;
    }
};
inline const Unorm8Table g_unorm8;

// One level of one face in memory, rows pitch bytes apart.
struct TextureLevel {
    const uint8_t* bits = nullptr;
    uint32_t       width = 0, height = 0, pitch = 0;
};

struct TextureView {
    uint32_t     format = 0;
    uint32_t     levelCount = 0;
    bool         cube = false;
    TextureLevel levels[6][kMaxTextureLevels];  // [face][level]; face 0 for 2D
};

struct SamplerSettings {
    uint32_t addressU = 1, addressV = 1;  // AddressValue
    uint32_t border = 0;                  // 0xAARRGGBB
    uint32_t magFilter = 1, minFilter = 1, mipFilter = 0;  // FilterValue; anisotropic filters as linear
    float    lodBias = 0.0f;
    uint32_t maxMipLevel = 0;             // the most detailed level used
    bool     srgb = false;
};

// True for the texture formats DecodeTexel reads.
bool IsSampledFormat(uint32_t format);

// The texel at (x, y) of a level, as red, green, blue, alpha; block
// formats decode the texel's block. False for a format not read.
bool DecodeTexel(uint32_t format, const TextureLevel& level, uint32_t x, uint32_t y, float rgba[4]);

// Samples the lanes in active: coordinates (u, v) for 2D textures, a
// direction (x, y, z) for cubes; kind and coord.w as ShaderMachine gives
// them. Level of detail comes from each 2 x 2 quad of lanes (0-3, 4-7).
void SampleTexture(const TextureView& texture, const SamplerSettings& settings, const LaneVec& coord,
                   SampleKind kind, uint32_t active, LaneVec* out);

// Benchmark switch: while on, the draws' samplers add the time each fetch
// through SampleTexture takes, on every thread, to a process-wide total
// that TakeSamplerNanoseconds reads and resets.
void SetSamplerTiming(bool on);
bool SamplerTimingOn();
void AddSamplerNanoseconds(uint64_t ns);
uint64_t TakeSamplerNanoseconds();

}  // namespace platform::gpu::soft
