// The batch scan of a triangle, built for each vector level (SSE2, AVX2,
// AVX-512) from one source, RasterScanBatches.h: exact edge values in
// doubles, whole batches passed over or taken in at once, one reciprocal a
// batch for the weights. It gives exactly the batches, coverage, weights
// and depth of the plain scan (64-bit edge values lane by lane).
#pragma once
#include <cstdint>

#include "platform/gpu/soft/SoftIsa.h"

namespace platform::gpu::soft {

struct RasterBatch;
class RasterSink;

// A triangle set up for the scan: clockwise on screen (y down), window
// positions in 8-bit sub-pixels. Edge i runs from vertex i to vertex i + 1;
// its value at a pixel centre (px, py) is
// ex[i] * (py * 256 - y[i]) - ey[i] * (px * 256 - x[i]), and the centre is
// inside the edge when that value plus bias[i] is at least zero. The caller
// sees to it that every coordinate (and the bounds, four pixels on) stays
// below 2^25 sub-pixels, so every edge value is an integer a double holds
// exactly.
struct RasterScanTriangle {
    int64_t x[3], y[3];
    int64_t ex[3], ey[3], bias[3];
    int64_t minX, minY, maxX, maxY;  // the pixels drawn: inclusive bounds
    double  invArea;                 // 1 / the edge values' sum (twice the area), rounded
    double  invW[3], z[3];           // each vertex's 1 / w (finite, above zero) and viewport depth
    // Each vertex's weights of the original triangle's vertices. unitBary:
    // vertex k weighs original vertex weightOf[k] alone (nothing clipped),
    // and bary is not read; otherwise bary[k][j] is vertex k's weight of
    // original vertex j (floats, as doubles).
    bool     unitBary = true;
    uint32_t weightOf[3] = {0, 1, 2};
    double   bary[3][3] = {};
    bool    front, wantsDepth;
    bool    wantsWeights = true;         // false: the weights are left unset (nothing reads them)
};

// Scans t at level isa, which the processor must run, handing batches on
// to sink through pending (room for capacity batches, capacity >= 1).
// Returns the pixels covered. Every level gives the same batches.
uint32_t RasterScanAt(SoftIsa isa, const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity,
                      RasterSink* sink);

// Each level's build (x86-64 only).
uint32_t RasterScanSse2(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink);
uint32_t RasterScanAvx2(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink);
uint32_t RasterScanAvx512(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink);

// Whether this build has the batch scan (x86-64); elsewhere every triangle
// takes the plain scan.
#if defined(__x86_64__)
constexpr bool kRasterScanBuilt = true;
#else
constexpr bool kRasterScanBuilt = false;
#endif

}  // namespace platform::gpu::soft
