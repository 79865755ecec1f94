// Triangle set-up and coverage: clipping in homogeneous space (w > 0, the
// near and far planes, up to six user planes), the viewport transform with
// pixel centres at integer coordinates, and edge functions in 8-bit
// sub-pixel fixed point with the top-left fill rule. Covered pixels come
// out as 2 x 2 quads, two quads a batch (ShaderMachine's lane order), with
// perspective-correct barycentric weights for attribute interpolation.
//
// Points and lines come out the same way, their window positions on the
// same sub-pixel grid. A point of size s covers the
// pixel centres in the square [x - s/2, x + s/2) x [y - s/2, y + s/2)
// around its position (left and top edges inclusive, so a size-1 point
// lights exactly one pixel); it is dropped when its centre is clipped, and
// is otherwise cut only by the viewport and scissor. A line lights one
// pixel per column when it is x-major (|dx| >= |dy|), one per row
// otherwise: the column px is lit when the segment crosses px + 0.5 going
// right (px - 0.5 going left), a half-open rule that lights a strip's
// shared vertices once and a segment's end pixel not at all, as the
// diamond-exit rule does for segments between pixel centres; within the
// column the row is the one whose centre is nearest the line, a tie going
// to the upper row (y-major lines: one pixel per row, the nearest column,
// a tie going left). Lines are clipped like triangles. Point and wireframe
// fill draw a triangle's vertices as points and its three edges as lines
// (edges made by clipping are not drawn) once the triangle has passed
// culling, which the winding of its visible part decides.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gpu/Device.h"
#include "platform/gpu/soft/SoftIsa.h"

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

// Receives a primitive's batches in scan order. Its calls must not
// rasterise again on the same thread: the scan hands on batches from a
// buffer of its thread.
class RasterSink {
public:
    virtual ~RasterSink() = default;
    virtual void Pixels(const RasterBatch& batch) = 0;
    // Batches in order: the same as Pixels on each in turn.
    virtual void PixelsRun(const RasterBatch* batches, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) Pixels(batches[i]);
    }
};

struct RasterState {
    RasterViewport viewport;
    int32_t  scissor[4] = {0, 0, 1 << 14, 1 << 14};  // left, top, right, bottom (exclusive)
    CullMode cull = kCullNone;
    uint32_t clipPlaneMask = 0;
    float    clipPlanes[6][4] = {};
    uint32_t fill = kFillSolid;  // FillValue
    float    pointSize = 1.0f;  // pixels, when a vertex gives none
    bool     wantsDepth = true; // false: nothing reads batch depth, which a triangle then may leave unset
    bool     wantsWeights = true; // false: nothing reads batch weights, which the batch scan then leaves unset
};

// The largest point size drawn; larger sizes are clamped to it, sizes
// below one pixel (and NaN) to one.
constexpr float kMaxPointSize = 256.0f;

// Clips and rasterises one triangle given in clip space, in the state's
// fill mode. pointSizes (null: the state's size) are the vertices' sizes
// for point fill. Returns the number of pixels covered.
uint32_t RasterizeTriangle(const RasterState& state, const float (&clip)[3][4], RasterSink* sink,
                           const float* pointSizes = nullptr);

// A triangle vertex set up once per draw rather than in every tile a
// triangle reaches: its window position (sub-pixels), depth and 1 / w, and
// whether it lies inside every clip plane, so that a triangle of three
// such vertices is drawn without clipping.
struct RasterVertex {
    int64_t x = 0, y = 0;
    float   z = 0.0f, invW = 0.0f;
    bool    inside = false;
};

// Sets up count vertices whose clip positions are stride floats apart,
// for the state's viewport, clip planes and fill (the scissor is not read).
void PrepareRasterVertices(const RasterState& state, const float* position, size_t stride, size_t count, RasterVertex* out);

// The same as RasterizeTriangle on clip, whose vertices v were set up by
// PrepareRasterVertices with this state's viewport, planes and fill.
uint32_t RasterizePreparedTriangle(const RasterState& state, const RasterVertex* const (&v)[3],
                                   const float* const (&clip)[3], RasterSink* sink);

// A line from clip[0] to clip[1]: batch weights 0 and 1 are the ends'
// (weight 2 is zero); the face is always front.
uint32_t RasterizeLine(const RasterState& state, const float (&clip)[2][4], RasterSink* sink);

// A point of the given size (pixels; see kMaxPointSize): batch weight 0 is
// one on every lane; the face is always front.
uint32_t RasterizePoint(const RasterState& state, const float (&clip)[4], float size, RasterSink* sink);

// One primitive of 1, 2 or 3 vertices (point, line, triangle) through the
// three functions above; pointSizes as for triangles (a point takes the first).
uint32_t RasterizePrimitive(const RasterState& state, uint32_t vertices, const float (*clip)[4],
                            const float* pointSizes, RasterSink* sink);

// The window pixels a primitive may touch, widened by a pixel: false when
// it cannot be bounded (a vertex at or behind the eye, or too far away),
// in which case it may touch the whole target.
bool PrimitiveBounds(const RasterState& state, uint32_t vertices, const float (*clip)[4], float maxPointSize,
                     int32_t box[4]);

// The same for a filled triangle of prepared vertices, from their window
// positions: false unless all three are inside every clip plane.
bool PreparedTriangleBounds(const RasterVertex* const (&v)[3], int32_t box[4]);

// Test switch: false scans every triangle with 64-bit edge values lane by
// lane, the plain form the usual scan (exact edge values in doubles, whole
// batches passed over or taken in at once) must match bit for bit.
void SetRasterFastScan(bool enabled);
// Test switch: the vector level the usual scan runs at, the device's
// (SoftIsaActive) until set; a level the processor lacks runs as its best.
void SetRasterScanIsa(SoftIsa isa);

// The size a point is drawn at for a requested size.
float ClampPointSize(float size);

}  // namespace platform::gpu::soft
