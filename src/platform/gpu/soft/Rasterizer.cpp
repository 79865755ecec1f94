#include "platform/gpu/soft/Rasterizer.h"

#include "platform/gpu/soft/RasterScan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform::gpu::soft {

namespace {

constexpr int kSubBits = 8;
constexpr float kSubScale = 1 << kSubBits;
constexpr float kMinW = 1e-6f;
// The guard band: x and y are clipped only where they leave 16 times the
// clip volume, which keeps fixed-point window coordinates small enough for
// 64-bit edge functions.
constexpr float kGuard = 16.0f;
constexpr int kMaxPolygon = 3 + 13;

using Polygon = ClipVertex[kMaxPolygon + 1];

// A plane is a . pos + a[4]: the fifth term keeps w a little above zero.
float PlaneDistance(const float* plane, const float* p) {
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3] * p[3] + plane[4];
}

// Keeps the part of the polygon where plane . pos >= 0.
int ClipPolygon(const float* plane, const Polygon& in, int count, Polygon& out) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const ClipVertex& a = in[i];
        const ClipVertex& b = in[(i + 1) % count];
        const float da = PlaneDistance(plane, a.pos);
        const float db = PlaneDistance(plane, b.pos);
        if (da >= 0) out[n++] = a;
        if ((da >= 0) != (db >= 0)) {
            const float t = da / (da - db);
            ClipVertex& v = out[n++];
            for (int k = 0; k < 4; ++k) v.pos[k] = a.pos[k] + t * (b.pos[k] - a.pos[k]);
            for (int k = 0; k < 3; ++k) v.bary[k] = a.bary[k] + t * (b.bary[k] - a.bary[k]);
        }
        if (n > kMaxPolygon - 1) break;
    }
    return n;
}

struct ScreenVertex {
    int64_t x, y;       // window position in sub-pixels
    float   z;          // viewport depth
    float   invW;
    float   bary[3];
};

constexpr int64_t kOne = int64_t(1) << kSubBits;
constexpr int64_t kHalf = kOne / 2;

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The pixels the viewport and scissor leave: [minX, maxX] x [minY, maxY].
struct PixelBounds {
    int64_t minX, minY, maxX, maxY;
    explicit PixelBounds(const RasterState& s)
        : minX(std::max(s.viewport.x, s.scissor[0])),
          minY(std::max(s.viewport.y, s.scissor[1])),
          maxX(std::min(s.viewport.x + s.viewport.width, s.scissor[2]) - 1),
          maxY(std::min(s.viewport.y + s.viewport.height, s.scissor[3]) - 1) {}
    bool Contains(int64_t x, int64_t y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }
};

std::atomic<bool> g_rasterFastScan{true};
// The level the batch scan runs at: -1 until a test sets one, the device's.
std::atomic<int> g_rasterScanIsa{-1};

SoftIsa RasterScanIsa() {
    const int isa = g_rasterScanIsa.load(std::memory_order_relaxed);
    return isa < 0 ? SoftIsaActive() : static_cast<SoftIsa>(isa);
}

// Batches the scan gathers before handing them on, in a buffer of the
// thread's.
constexpr uint32_t kRasterPending = 32;
RasterBatch* RasterPendingBatches() {
    static thread_local RasterBatch pending[kRasterPending];
    return pending;
}

// Coordinates (in sub-pixels) below which every edge value of the batch
// scan, a difference of two products of 26-bit differences, is an integer
// below 2^53 and so exact in a double.
constexpr int64_t kFastScanLimit = int64_t(1) << 25;

// Whether the batch scan's batches, from the even pixel (startX, startY)
// to past (maxX, maxY), stay within kFastScanLimit.
inline bool FastScanReaches(int64_t startX, int64_t startY, int64_t maxX, int64_t maxY) {
    return std::llabs(startX * kOne) < kFastScanLimit && std::llabs((maxX + 4) * kOne) < kFastScanLimit &&
           std::llabs(startY * kOne) < kFastScanLimit && std::llabs((maxY + 2) * kOne) < kFastScanLimit;
}

// Edge from (ax, ay) to (bx, by) of a clockwise triangle: its deltas and
// its bias, 0 on a top or a left edge (whose pixels the triangle owns),
// otherwise -1.
inline void SetUpEdge(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t* ex, int64_t* ey, int64_t* bias) {
    *ex = bx - ax, *ey = by - ay;
    const bool topLeft = *ey < 0 || (*ey == 0 && *ex > 0);
    *bias = topLeft ? 0 : -1;
}

// A triangle of window positions: the batch scan (RasterScan.h) at the
// scan's level where its coordinates allow, else the plain scan, 64-bit
// edge values lane by lane, which is also the batch scan's reference in
// the tests.
uint32_t RasterizeScreen(const RasterState& s, ScreenVertex v0, ScreenVertex v1, ScreenVertex v2, RasterSink* sink) {
    int64_t area = (v1.x - v0.x) * (v2.y - v0.y) - (v2.x - v0.x) * (v1.y - v0.y);
    if (area == 0) return 0;
    const bool clockwise = area > 0;  // on screen, with y growing downwards
    if ((s.cull == kCullClockwise && clockwise) || (s.cull == kCullCounterClockwise && !clockwise)) return 0;
    if (!clockwise) {
        std::swap(v1, v2);
        area = -area;
    }
    const ScreenVertex* v[3] = {&v0, &v1, &v2};
    // Edge i runs from v[i] to v[i+1]; E >= 0 inside. Pixels on an edge
    // belong to the triangle only when it is a top or a left edge.
    int64_t ex[3], ey[3], bias[3];
    for (int i = 0; i < 3; ++i) {
        const ScreenVertex& a = *v[i];
        const ScreenVertex& b = *v[(i + 1) % 3];
        SetUpEdge(a.x, a.y, b.x, b.y, &ex[i], &ey[i], &bias[i]);
    }

    const PixelBounds bounds(s);
    const int64_t minX = std::max(CeilDiv(std::min({v0.x, v1.x, v2.x}), kOne), bounds.minX);
    const int64_t maxX = std::min(FloorDiv(std::max({v0.x, v1.x, v2.x}), kOne), bounds.maxX);
    const int64_t minY = std::max(CeilDiv(std::min({v0.y, v1.y, v2.y}), kOne), bounds.minY);
    const int64_t maxY = std::min(FloorDiv(std::max({v0.y, v1.y, v2.y}), kOne), bounds.maxY);
    if (minX > maxX || minY > maxY) return 0;

    const double invArea = 1.0 / static_cast<double>(area);
    uint32_t covered = 0;
    const int64_t startX = minX & ~int64_t(1), startY = minY & ~int64_t(1);
    // Lane offsets inside a batch, and the per-vertex terms of the weights.
    static constexpr int64_t kDx[8] = {0, 1, 0, 1, 2, 3, 2, 3};
    static constexpr int64_t kDy[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    double invW[3], z[3], baryW[3][3];
    for (int k = 0; k < 3; ++k) {
        invW[k] = v[k]->invW;
        z[k] = v[k]->z;
        for (int j = 0; j < 3; ++j) baryW[k][j] = v[k]->bary[j];
    }
    bool fast = kRasterScanBuilt && g_rasterFastScan.load(std::memory_order_relaxed);
    for (int k = 0; k < 3; ++k)
        fast = fast && std::llabs(v[k]->x) < kFastScanLimit && std::llabs(v[k]->y) < kFastScanLimit &&
               invW[k] > 0 && std::isfinite(invW[k]);
    fast = fast && FastScanReaches(startX, startY, maxX, maxY);
    if (fast) {
        RasterScanTriangle t;
        for (int i = 0; i < 3; ++i) {
            t.x[i] = v[i]->x, t.y[i] = v[i]->y;
            t.ex[i] = ex[i], t.ey[i] = ey[i], t.bias[i] = bias[i];
            t.invW[i] = invW[i], t.z[i] = z[i];
        }
        // An unclipped triangle's vertices weigh one original vertex each:
        // unitOf[j] is the vertex whose weight j is one.
        int unitOf[3] = {-1, -1, -1};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) {
                t.bary[k][j] = baryW[k][j];
                if (baryW[k][j] == 1.0 && unitOf[j] < 0) unitOf[j] = k;
                else if (baryW[k][j] != 0.0) t.unitBary = false;
            }
        for (int j = 0; j < 3; ++j) t.unitBary = t.unitBary && unitOf[j] >= 0;
        for (int j = 0; t.unitBary && j < 3; ++j) t.weightOf[unitOf[j]] = static_cast<uint32_t>(j);
        t.minX = minX, t.minY = minY, t.maxX = maxX, t.maxY = maxY;
        t.invArea = invArea;
        t.front = clockwise;
        t.wantsDepth = s.wantsDepth, t.wantsWeights = s.wantsWeights;
        return RasterScanAt(RasterScanIsa(), t, RasterPendingBatches(), kRasterPending, sink);
    }
    // Each lane is computed on its own, in lane-wide loops the compiler
    // can vectorise; the arithmetic per lane is the same whatever the batch.
    int64_t step[3][8];
    for (int i = 0; i < 3; ++i)
        for (uint32_t lane = 0; lane < 8; ++lane) step[i][lane] = ex[i] * kDy[lane] * kOne - ey[i] * kDx[lane] * kOne;
    for (int64_t qy = startY; qy <= maxY; qy += 2) {
        for (int64_t qx = startX; qx <= maxX; qx += 4) {
            RasterBatch batch;
            batch.x = static_cast<int32_t>(qx);
            batch.y = static_cast<int32_t>(qy);
            batch.frontFace = clockwise;
            // Edge values are exact integers, so each lane's is the batch
            // origin's plus the lane's step.
            int64_t e[3][8];
            for (int i = 0; i < 3; ++i) {
                const int64_t origin = ex[i] * (qy * kOne - v[i]->y) - ey[i] * (qx * kOne - v[i]->x);
                for (uint32_t lane = 0; lane < 8; ++lane) e[i][lane] = origin + step[i][lane];
            }
            for (uint32_t lane = 0; lane < 8; ++lane) {
                const int64_t px = qx + kDx[lane], py = qy + kDy[lane];
                const bool inside = px >= minX && px <= maxX && py >= minY && py <= maxY && e[0][lane] + bias[0] >= 0 &&
                                    e[1][lane] + bias[1] >= 0 && e[2][lane] + bias[2] >= 0;
                if (inside) {
                    batch.coverage |= 1u << lane;
                    batch.quads |= 1u << (lane >> 2);
                }
            }
            if (!batch.coverage) continue;
            // Screen-space weights of v0, v1, v2: each is the edge opposite it.
            double l[3][8];
            for (uint32_t lane = 0; lane < 8; ++lane) {
                l[0][lane] = static_cast<double>(e[1][lane]) * invArea;
                l[1][lane] = static_cast<double>(e[2][lane]) * invArea;
                l[2][lane] = static_cast<double>(e[0][lane]) * invArea;
            }
            double iw[8], w[3][8], depth[8];
            for (uint32_t lane = 0; lane < 8; ++lane) {
                iw[lane] = 0, depth[lane] = 0;
                w[0][lane] = w[1][lane] = w[2][lane] = 0;
            }
            for (int k = 0; k < 3; ++k)
                for (uint32_t lane = 0; lane < 8; ++lane) {
                    iw[lane] += l[k][lane] * invW[k];
                    depth[lane] += l[k][lane] * z[k];
                    for (int j = 0; j < 3; ++j) w[j][lane] += l[k][lane] * baryW[k][j] * invW[k];
                }
            for (int j = 0; j < 3; ++j)
                for (uint32_t lane = 0; lane < 8; ++lane) {
                    const double q = w[j][lane] / iw[lane];  // unused where iw is 0
                    batch.weight[j][lane] = static_cast<float>(iw[lane] != 0 ? q : 0.0);
                }
            for (uint32_t lane = 0; lane < 8; ++lane) batch.depth[lane] = static_cast<float>(depth[lane]);
            covered += static_cast<uint32_t>(__builtin_popcount(batch.coverage));
            sink->Pixels(batch);
        }
    }
    return covered;
}

// The clip planes of a state: w > 0, near, far, the guard band and the
// enabled user planes. Returns their count.
int BuildPlanes(const RasterState& s, float (&planes)[13][5]) {
    const float fixed[7][5] = {
        {0, 0, 0, 1, -kMinW},    // w > 0
        {0, 0, 1, 0, 0},         // near: z >= 0
        {0, 0, -1, 1, 0},        // far: z <= w
        {1, 0, 0, kGuard, 0},    // guard band
        {-1, 0, 0, kGuard, 0},
        {0, 1, 0, kGuard, 0},
        {0, -1, 0, kGuard, 0},
    };
    std::memcpy(planes, fixed, sizeof(fixed));
    int count = 7;
    for (int i = 0; i < 6; ++i)
        if (s.clipPlaneMask >> i & 1) {
            for (int k = 0; k < 4; ++k) planes[count][k] = s.clipPlanes[i][k];
            planes[count][4] = 0;
            ++count;
        }
    return count;
}

// The window positions (in sub-pixels) a vertex may have: 2^20 pixels
// either way. The guard band keeps a clipped vertex within 8.5 viewports
// of the viewport's corner, far inside this for any viewport a target can
// have; the bound keeps the set-up's products of differences (a polygon's
// area is a sum of up to 14 of them) and the edge values within 64 bits.
constexpr double kMaxWindow = double(int64_t(1) << 28);

// A clip-space vertex's window position, depth and 1/w. False, leaving
// *out unset, when the position is not a number within kMaxWindow: a vertex
// clipping has placed at w = 0 or past every range (from a vertex so far
// out that interpolating from it leaves no precision), which draws
// nothing.
bool ToScreen(const RasterViewport& vp, const ClipVertex& c, ScreenVertex* out) {
    const float invW = 1.0f / c.pos[3];
    const float sx = static_cast<float>(vp.x) + (c.pos[0] * invW + 1.0f) * 0.5f * static_cast<float>(vp.width);
    const float sy = static_cast<float>(vp.y) + (1.0f - c.pos[1] * invW) * 0.5f * static_cast<float>(vp.height);
    const double fx = static_cast<double>(sx) * kSubScale, fy = static_cast<double>(sy) * kSubScale;
    if (!(std::fabs(fx) <= kMaxWindow && std::fabs(fy) <= kMaxWindow)) return false;
    ScreenVertex& v = *out;
    v.x = static_cast<int64_t>(std::llround(fx));
    v.y = static_cast<int64_t>(std::llround(fy));
    v.z = vp.minZ + c.pos[2] * invW * (vp.maxZ - vp.minZ);
    v.invW = invW;
    for (int k = 0; k < 3; ++k) v.bary[k] = c.bary[k];
    return true;
}

ClipVertex UnitVertex(const float* pos, int corner) {
    ClipVertex v;
    for (int k = 0; k < 4; ++k) v.pos[k] = pos[k];
    for (int k = 0; k < 3; ++k) v.bary[k] = k == corner ? 1.0f : 0.0f;
    return v;
}

// Cuts the segment a-b to the part in front of every plane; false when
// nothing is left.
bool ClipSegment(const float (&planes)[13][5], int planeCount, ClipVertex& a, ClipVertex& b) {
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(a.pos[k]) || !std::isfinite(b.pos[k])) return false;
    float t0 = 0.0f, t1 = 1.0f;
    for (int p = 0; p < planeCount; ++p) {
        const float da = PlaneDistance(planes[p], a.pos), db = PlaneDistance(planes[p], b.pos);
        if (da < 0 && db < 0) return false;
        if (da < 0) t0 = std::max(t0, da / (da - db));
        else if (db < 0) t1 = std::min(t1, da / (da - db));
    }
    if (t0 > t1) return false;
    const ClipVertex oa = a, ob = b;
    auto lerp = [&](float t, ClipVertex& out) {
        for (int k = 0; k < 4; ++k) out.pos[k] = oa.pos[k] + t * (ob.pos[k] - oa.pos[k]);
        for (int k = 0; k < 3; ++k) out.bary[k] = oa.bary[k] + t * (ob.bary[k] - oa.bary[k]);
    };
    if (t0 > 0.0f) lerp(t0, a);
    if (t1 < 1.0f) lerp(t1, b);
    return true;
}

bool InsideAll(const float (&planes)[13][5], int planeCount, const float* pos) {
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(pos[k])) return false;
    for (int p = 0; p < planeCount; ++p)
        if (!(PlaneDistance(planes[p], pos) >= 0)) return false;
    return true;
}

// Gathers single pixels into batches (two 2 x 2 quads side by side, the
// first at an x that is a multiple of four) and hands each batch on when
// a pixel falls outside it, and the last on Finish. Fill gives every lane
// of a present quad its weights and depth.
template <typename Fill>
class PixelGatherer {
public:
    PixelGatherer(RasterSink* sink, bool front, Fill fill) : m_sink(sink), m_front(front), m_fill(fill) {}
    void Add(int64_t x, int64_t y) {
        const int64_t bx = x & ~int64_t(3), by = y & ~int64_t(1);
        if (!m_open || bx != m_batch.x || by != m_batch.y) {
            Flush();
            m_batch = RasterBatch();
            m_batch.x = static_cast<int32_t>(bx);
            m_batch.y = static_cast<int32_t>(by);
            m_batch.frontFace = m_front;
            m_open = true;
        }
        const uint32_t lane = static_cast<uint32_t>(((x - bx) >> 1) * 4 + (y - by) * 2 + ((x - bx) & 1));
        m_batch.coverage |= 1u << lane;
        m_batch.quads |= 1u << (lane >> 2);
    }
    // Hands on the open batch; returns the pixels handed on in all.
    uint32_t Finish() {
        Flush();
        return m_covered;
    }

private:
    void Flush() {
        if (!m_open) return;
        m_open = false;
        for (uint32_t lane = 0; lane < 8; ++lane)
            if (m_batch.quads >> (lane >> 2) & 1)
                m_fill(m_batch.x + static_cast<int64_t>((lane >> 2) * 2 + (lane & 1)),
                       m_batch.y + static_cast<int64_t>(lane >> 1 & 1), lane, m_batch);
        m_covered += static_cast<uint32_t>(__builtin_popcount(m_batch.coverage));
        m_sink->Pixels(m_batch);
    }
    RasterSink* m_sink;
    bool m_front;
    Fill m_fill;
    RasterBatch m_batch;
    bool m_open = false;
    uint32_t m_covered = 0;
};

uint32_t RasterizeScreenLine(const RasterState& s, const ScreenVertex& a, const ScreenVertex& b, bool front,
                             RasterSink* sink) {
    const int64_t d[2] = {b.x - a.x, b.y - a.y};
    if (d[0] == 0 && d[1] == 0) return 0;
    const int major = std::llabs(d[0]) >= std::llabs(d[1]) ? 0 : 1, minor = 1 - major;
    const int64_t pa[2] = {a.x, a.y};
    const int64_t pb[2] = {b.x, b.y};
    // Pixel numbers along the major axis whose centre-plus-half the
    // segment crosses, in travel order.
    int64_t first, last, step;
    if (d[major] > 0) {
        first = FloorDiv(pa[major] - kHalf, kOne) + 1;
        last = FloorDiv(pb[major] - kHalf, kOne);
        step = 1;
    } else {
        first = CeilDiv(pa[major] + kHalf, kOne) - 1;
        last = CeilDiv(pb[major] + kHalf, kOne);
        step = -1;
    }
    if ((last - first) * step < 0) return 0;
    // Only the major-axis pixels inside the bounds can be lit: walk just
    // those (a pixel's minor position depends on its major one alone, so
    // the pixels chosen are the same). A tile then costs what the line
    // lights there, not the line's whole length.
    const PixelBounds bounds(s);
    const int64_t lo = major == 0 ? bounds.minX : bounds.minY;
    const int64_t hi = major == 0 ? bounds.maxX : bounds.maxY;
    if (step > 0) {
        first = std::max(first, lo);
        last = std::min(last, hi);
    } else {
        first = std::min(first, hi);
        last = std::max(last, lo);
    }
    if ((last - first) * step < 0) return 0;
    // Screen parameter of a pixel centre: its projection on the segment.
    const double len2 = static_cast<double>(d[0]) * d[0] + static_cast<double>(d[1]) * d[1];
    auto fill = [&](int64_t x, int64_t y, uint32_t lane, RasterBatch& batch) {
        double t = ((static_cast<double>(x * kOne - a.x)) * d[0] + static_cast<double>(y * kOne - a.y) * d[1]) / len2;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        const double wa = (1 - t) * a.invW, wb = t * b.invW, sum = wa + wb;
        for (int j = 0; j < 3; ++j)
            batch.weight[j][lane] = static_cast<float>(sum != 0 ? (wa * a.bary[j] + wb * b.bary[j]) / sum : 0);
        batch.depth[lane] = static_cast<float>(a.z + t * (static_cast<double>(b.z) - a.z));
    };
    PixelGatherer<decltype(fill)> gather(sink, front, fill);
    for (int64_t m = first;; m += step) {
        // The minor pixel: the nearest centre, a tie going to the smaller
        // number: the least n with n + 1/2 >= the line's minor coordinate.
        int64_t num = (pa[minor] - kHalf) * d[major] + (m * kOne - pa[major]) * d[minor];
        int64_t den = d[major] * kOne;
        if (den < 0) num = -num, den = -den;
        const int64_t n = CeilDiv(num, den);
        const int64_t x = major == 0 ? m : n, y = major == 0 ? n : m;
        if (bounds.Contains(x, y)) gather.Add(x, y);
        if (m == last) break;
    }
    return gather.Finish();
}

uint32_t RasterizeScreenPoint(const RasterState& s, const ScreenVertex& v, float size, bool front, RasterSink* sink) {
    const int64_t h = std::llround(static_cast<double>(ClampPointSize(size)) * kSubScale * 0.5);
    const PixelBounds bounds(s);
    const int64_t minX = std::max(CeilDiv(v.x - h, kOne), bounds.minX);
    const int64_t minY = std::max(CeilDiv(v.y - h, kOne), bounds.minY);
    const int64_t maxX = std::min(CeilDiv(v.x + h, kOne) - 1, bounds.maxX);
    const int64_t maxY = std::min(CeilDiv(v.y + h, kOne) - 1, bounds.maxY);
    if (minX > maxX || minY > maxY) return 0;
    uint32_t covered = 0;
    for (int64_t qy = minY & ~int64_t(1); qy <= maxY; qy += 2) {
        for (int64_t qx = minX & ~int64_t(1); qx <= maxX; qx += 4) {
            RasterBatch batch;
            batch.x = static_cast<int32_t>(qx);
            batch.y = static_cast<int32_t>(qy);
            batch.frontFace = front;
            for (uint32_t lane = 0; lane < 8; ++lane) {
                const int64_t px = qx + (lane >> 2) * 2 + (lane & 1), py = qy + (lane >> 1 & 1);
                if (px >= minX && px <= maxX && py >= minY && py <= maxY) {
                    batch.coverage |= 1u << lane;
                    batch.quads |= 1u << (lane >> 2);
                }
                for (int j = 0; j < 3; ++j) batch.weight[j][lane] = v.bary[j];
                batch.depth[lane] = v.z;
            }
            if (batch.coverage) {
                covered += static_cast<uint32_t>(__builtin_popcount(batch.coverage));
                sink->Pixels(batch);
            }
        }
    }
    return covered;
}

// RasterizeScreen's set-up of a triangle of prepared vertices (unit
// weights, nothing clipped) for the batch scan, without its copies and
// checks of the vertices' weights: false, having drawn nothing, when the
// triangle needs the plain scan (the batch scan switched off, or
// coordinates past its limits).
bool RasterizePreparedBatches(const RasterState& s, const RasterVertex* const (&pv)[3], RasterSink* sink, uint32_t* covered) {
    if (!g_rasterFastScan.load(std::memory_order_relaxed)) return false;
    const RasterVertex* v[3] = {pv[0], pv[1], pv[2]};
    int64_t area = (v[1]->x - v[0]->x) * (v[2]->y - v[0]->y) - (v[2]->x - v[0]->x) * (v[1]->y - v[0]->y);
    *covered = 0;
    if (area == 0) return true;
    const bool clockwise = area > 0;
    if ((s.cull == kCullClockwise && clockwise) || (s.cull == kCullCounterClockwise && !clockwise)) return true;
    RasterScanTriangle t;
    t.weightOf[0] = 0, t.weightOf[1] = 1, t.weightOf[2] = 2;
    if (!clockwise) {
        std::swap(v[1], v[2]);
        area = -area;
        t.weightOf[1] = 2, t.weightOf[2] = 1;
    }
    t.invArea = 1.0 / static_cast<double>(area);  // early: the division's latency overlaps the set-up
    int64_t lowX = v[0]->x, highX = v[0]->x, lowY = v[0]->y, highY = v[0]->y;
    for (int i = 0; i < 3; ++i) {
        const RasterVertex& a = *v[i];
        const RasterVertex& b = *v[i == 2 ? 0 : i + 1];
        if (!(std::llabs(a.x) < kFastScanLimit && std::llabs(a.y) < kFastScanLimit)) return false;
        if (!(a.invW > 0.0f && a.invW < 1e30f)) return false;
        t.x[i] = a.x, t.y[i] = a.y;
        SetUpEdge(a.x, a.y, b.x, b.y, &t.ex[i], &t.ey[i], &t.bias[i]);
        t.invW[i] = a.invW, t.z[i] = a.z;
        lowX = std::min(lowX, a.x), highX = std::max(highX, a.x);
        lowY = std::min(lowY, a.y), highY = std::max(highY, a.y);
    }
    const PixelBounds bounds(s);
    t.minX = std::max(CeilDiv(lowX, kOne), bounds.minX), t.maxX = std::min(FloorDiv(highX, kOne), bounds.maxX);
    t.minY = std::max(CeilDiv(lowY, kOne), bounds.minY), t.maxY = std::min(FloorDiv(highY, kOne), bounds.maxY);
    if (t.minX > t.maxX || t.minY > t.maxY) return true;
    const int64_t startX = t.minX & ~int64_t(1), startY = t.minY & ~int64_t(1);
    if (!FastScanReaches(startX, startY, t.maxX, t.maxY)) return false;
    t.front = clockwise;
    t.wantsDepth = s.wantsDepth, t.wantsWeights = s.wantsWeights;
    *covered = RasterScanAt(RasterScanIsa(), t, RasterPendingBatches(), kRasterPending, sink);
    return true;
}

}  // namespace

void SetRasterFastScan(bool enabled) { g_rasterFastScan.store(enabled, std::memory_order_relaxed); }
void SetRasterScanIsa(SoftIsa isa) {
    g_rasterScanIsa.store(static_cast<int>(SoftIsaSupported(isa) ? isa : SoftIsaBest()), std::memory_order_relaxed);
}

float ClampPointSize(float size) {
    if (!(size >= 1.0f)) return 1.0f;
    return size > kMaxPointSize ? kMaxPointSize : size;
}

uint32_t RasterizeTriangle(const RasterState& s, const float (&clip)[3][4], RasterSink* sink, const float* pointSizes) {
    // A vertex that is not a finite point draws nothing.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            if (!std::isfinite(clip[i][k])) return 0;
    Polygon a, b;
    for (int i = 0; i < 3; ++i) a[i] = UnitVertex(clip[i], i);
    int count = 3;
    float planes[13][5];
    const int planeCount = BuildPlanes(s, planes);
    // Planes every vertex is inside of are skipped, so unclipped triangles
    // keep their exact vertices.
    for (int p = 0; p < planeCount && count >= 3; ++p) {
        bool allInside = true;
        for (int i = 0; i < count; ++i) allInside = allInside && PlaneDistance(planes[p], a[i].pos) >= 0;
        if (allInside) continue;
        count = ClipPolygon(planes[p], a, count, b);
        std::copy(b, b + count, a);
    }
    if (count < 3) return 0;

    ScreenVertex sv[kMaxPolygon];
    for (int i = 0; i < count; ++i)
        if (!ToScreen(s.viewport, a[i], &sv[i])) return 0;
    uint32_t covered = 0;
    if (s.fill != kFillPoint && s.fill != kFillWireframe) {
        for (int i = 1; i + 1 < count; ++i) covered += RasterizeScreen(s, sv[0], sv[i], sv[i + 1], sink);
        return covered;
    }
    // Point and wireframe fill: the visible part's winding decides culling
    // and the face; then the original vertices or edges are drawn, each
    // clipped as a point or a line.
    int64_t area = 0;
    for (int i = 1; i + 1 < count; ++i)
        area += (sv[i].x - sv[0].x) * (sv[i + 1].y - sv[0].y) - (sv[i + 1].x - sv[0].x) * (sv[i].y - sv[0].y);
    if (area == 0) return 0;
    const bool clockwise = area > 0;
    if ((s.cull == kCullClockwise && clockwise) || (s.cull == kCullCounterClockwise && !clockwise)) return 0;
    for (int i = 0; i < 3; ++i) {
        ClipVertex p = UnitVertex(clip[i], i);
        ScreenVertex sp, sq;
        if (s.fill == kFillPoint) {
            if (InsideAll(planes, planeCount, p.pos) && ToScreen(s.viewport, p, &sp))
                covered += RasterizeScreenPoint(s, sp, pointSizes ? pointSizes[i] : s.pointSize, clockwise, sink);
            continue;
        }
        ClipVertex q = UnitVertex(clip[(i + 1) % 3], (i + 1) % 3);
        if (ClipSegment(planes, planeCount, p, q) && ToScreen(s.viewport, p, &sp) && ToScreen(s.viewport, q, &sq))
            covered += RasterizeScreenLine(s, sp, sq, clockwise, sink);
    }
    return covered;
}

void PrepareRasterVertices(const RasterState& s, const float* position, size_t stride, size_t count, RasterVertex* out) {
    float planes[13][5];
    const int planeCount = BuildPlanes(s, planes);
    const bool solid = s.fill != kFillPoint && s.fill != kFillWireframe;
    for (size_t i = 0; i < count; ++i, position += stride) {
        RasterVertex& v = out[i];
        // Only a vertex inside every plane, with a window position, is
        // drawn from its set-up; the others leave their triangles to
        // RasterizeTriangle.
        v.inside = solid && InsideAll(planes, planeCount, position);
        if (!v.inside) continue;
        float pos[4];
        std::memcpy(pos, position, sizeof(pos));
        ScreenVertex sv;
        v.inside = ToScreen(s.viewport, UnitVertex(pos, 0), &sv);
        if (!v.inside) continue;
        v.x = sv.x, v.y = sv.y, v.z = sv.z, v.invW = sv.invW;
    }
}

uint32_t RasterizePreparedTriangle(const RasterState& s, const RasterVertex* const (&v)[3], const float* const (&clip)[3],
                                   RasterSink* sink) {
    if (!v[0]->inside || !v[1]->inside || !v[2]->inside) {
        float c[3][4];
        for (int i = 0; i < 3; ++i) std::memcpy(c[i], clip[i], sizeof(c[i]));
        return RasterizeTriangle(s, c, sink);
    }
    // Inside every plane: RasterizeTriangle would clip nothing and draw the
    // one triangle from these very window positions.
    if (kRasterScanBuilt) {
        uint32_t covered;
        if (RasterizePreparedBatches(s, v, sink, &covered)) return covered;
    }
    ScreenVertex sv[3];
    for (int i = 0; i < 3; ++i) {
        sv[i].x = v[i]->x, sv[i].y = v[i]->y, sv[i].z = v[i]->z, sv[i].invW = v[i]->invW;
        for (int k = 0; k < 3; ++k) sv[i].bary[k] = k == i ? 1.0f : 0.0f;
    }
    return RasterizeScreen(s, sv[0], sv[1], sv[2], sink);
}

uint32_t RasterizeLine(const RasterState& s, const float (&clip)[2][4], RasterSink* sink) {
    float planes[13][5];
    const int planeCount = BuildPlanes(s, planes);
    ClipVertex a = UnitVertex(clip[0], 0), b = UnitVertex(clip[1], 1);
    ScreenVertex sa, sb;
    if (!ClipSegment(planes, planeCount, a, b) || !ToScreen(s.viewport, a, &sa) || !ToScreen(s.viewport, b, &sb))
        return 0;
    return RasterizeScreenLine(s, sa, sb, true, sink);
}

uint32_t RasterizePoint(const RasterState& s, const float (&clip)[4], float size, RasterSink* sink) {
    float planes[13][5];
    const int planeCount = BuildPlanes(s, planes);
    ScreenVertex v;
    if (!InsideAll(planes, planeCount, clip) || !ToScreen(s.viewport, UnitVertex(clip, 0), &v)) return 0;
    return RasterizeScreenPoint(s, v, size, true, sink);
}

uint32_t RasterizePrimitive(const RasterState& s, uint32_t vertices, const float (*clip)[4], const float* pointSizes,
                            RasterSink* sink) {
    switch (vertices) {
        case 1: return RasterizePoint(s, clip[0], pointSizes ? pointSizes[0] : s.pointSize, sink);
        case 2: return RasterizeLine(s, *reinterpret_cast<const float (*)[2][4]>(clip), sink);
        case 3: return RasterizeTriangle(s, *reinterpret_cast<const float (*)[3][4]>(clip), sink, pointSizes);
        default: return 0;
    }
}

bool PrimitiveBounds(const RasterState& s, uint32_t vertices, const float (*clip)[4], float maxPointSize,
                     int32_t box[4]) {
    float b[4] = {1e30f, 1e30f, -1e30f, -1e30f};
    const RasterViewport& vp = s.viewport;
    for (uint32_t i = 0; i < vertices; ++i) {
        const float* c = clip[i];
        if (!(c[3] > 0.0f)) return false;
        const float x = vp.x + (c[0] / c[3] + 1.0f) * 0.5f * vp.width;
        const float y = vp.y + (1.0f - c[1] / c[3]) * 0.5f * vp.height;
        // The bounds are never NaN, so these pass over a NaN x or y as fmin
        // and fmax would (without their library calls).
        b[0] = x < b[0] ? x : b[0], b[1] = y < b[1] ? y : b[1];
        b[2] = x > b[2] ? x : b[2], b[3] = y > b[3] ? y : b[3];
    }
    // Far outside the window (or not a number): not bounded here; clipping
    // against the guard band deals with it.
    for (float e : b)
        if (!(std::fabs(e) < 1e8f)) return false;
    const bool points = vertices == 1 || (vertices == 3 && s.fill == kFillPoint);
    const int32_t margin = 1 + (points ? static_cast<int32_t>(std::ceil(ClampPointSize(maxPointSize) * 0.5f)) : 0);
    box[0] = static_cast<int32_t>(std::floor(b[0])) - margin, box[1] = static_cast<int32_t>(std::floor(b[1])) - margin;
    box[2] = static_cast<int32_t>(std::ceil(b[2])) + margin, box[3] = static_cast<int32_t>(std::ceil(b[3])) + margin;
    return true;
}

bool PreparedTriangleBounds(const RasterVertex* const (&v)[3], int32_t box[4]) {
    if (!v[0]->inside || !v[1]->inside || !v[2]->inside) return false;
    // Inside the guard band the positions are a few viewports from the
    // window at most, so they fit 32 bits once in whole pixels.
    const int64_t x0 = std::min({v[0]->x, v[1]->x, v[2]->x}), x1 = std::max({v[0]->x, v[1]->x, v[2]->x});
    const int64_t y0 = std::min({v[0]->y, v[1]->y, v[2]->y}), y1 = std::max({v[0]->y, v[1]->y, v[2]->y});
    // Whole pixels down and up, widened by a pixel as PrimitiveBounds does.
    box[0] = static_cast<int32_t>(FloorDiv(x0, kOne)) - 1, box[1] = static_cast<int32_t>(FloorDiv(y0, kOne)) - 1;
    box[2] = static_cast<int32_t>(CeilDiv(x1, kOne)) + 1, box[3] = static_cast<int32_t>(CeilDiv(y1, kOne)) + 1;
    return true;
}

}  // namespace platform::gpu::soft
