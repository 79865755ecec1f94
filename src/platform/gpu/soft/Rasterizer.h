// Triangle set-up and coverage: clipping in homogeneous space (w > 0, the
// near and far planes, up to six user planes), the viewport transform with
// pixel centres at integer coordinates, and edge functions in 8-bit
// sub-pixel fixed point with the top-left fill rule. Covered pixels come
// out as 2 x 2 quads, two quads a batch (ShaderMachine's lane order), with
// perspective-correct barycentric weights for attribute interpolation.
#pragma once
#include <cstdint>

namespace platform::gpu::soft {

struct ClipVertex {
    float pos[4];  // clip space x, y, z, w
    float bary[3]; // weights of the original triangle's vertices
};

struct RasterViewport {
    int32_t x = 0, y = 0, width = 0, height = 0;
    float minZ = 0.0f, maxZ = 1.0f;
};

enum CullMode : uint8_t { kCullNone = 1, kCullClockwise = 2, kCullCounterClockwise = 3 };

// A batch of covered pixels: lanes 0-3 the quad at (x, y), lanes 4-7 the
// quad at (x + 2, y), each quad top-left, top-right, bottom-left,
// bottom-right. Lanes outside the scissor or the triangle are clear in
// coverage; weights and depth are given for every lane of a quad that has
// a covered lane, so that derivatives can be taken.
struct RasterBatch {
    int32_t  x = 0, y = 0;
    uint32_t coverage = 0;
    uint32_t quads = 0;        // bit 0: the first quad is present, bit 1: the second
    float    weight[3][8] = {};// perspective-correct weights of the triangle's vertices
    float    depth[8] = {};    // viewport depth
    bool     frontFace = true;
};

class RasterSink {
public:
    virtual ~RasterSink() = default;
    virtual void Pixels(const RasterBatch& batch) = 0;
};

struct RasterState {
    RasterViewport viewport;
    int32_t  scissor[4] = {0, 0, 1 << 14, 1 << 14};  // left, top, right, bottom (exclusive)
    CullMode cull = kCullNone;
    uint32_t clipPlaneMask = 0;
    float    clipPlanes[6][4] = {};
};

// Clips and rasterises one triangle given in clip space. Returns the
// number of pixels covered.
uint32_t RasterizeTriangle(const RasterState& state, const float (&clip)[3][4], RasterSink* sink);

}  // namespace platform::gpu::soft
