// The wide triangle scan: a build of the batch scan for processors with
// AVX-512, in a source of its own compiled for them and chosen at run
// time. It takes triangles whose vertices each weigh one original vertex
// (no clipping made new ones) and gives exactly the batches, coverage,
// weights and depth of the plain scan.
#pragma once
#include <cstdint>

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
    double  invW[3], z[3];           // each vertex's 1 / w (all above zero) and viewport depth
    uint32_t weightOf[3];            // the batch weight vertex k's term goes to
    bool    front, wantsDepth;
    bool    wantsWeights = true;         // false: the weights are left unset (nothing reads them)
};

// True when the processor runs the wide scan.
bool RasterScanWideAvailable();

// Scans t, handing batches on to sink through pending (room for capacity
// batches, capacity >= 1). Returns the pixels covered.
uint32_t RasterScanWide(const RasterScanTriangle& t, RasterBatch* pending, uint32_t capacity, RasterSink* sink);

}  // namespace platform::gpu::soft
