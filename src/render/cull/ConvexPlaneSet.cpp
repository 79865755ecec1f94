/*
 * Answers containment, overlap, clipping and sweep questions against a set of planes, where a
 * point's distance n·p − d is positive outside. Point, sphere and box tests walk the planes and
 * stop at the first one that rejects. Box tests use SelectCorner to pick, for each plane, the
 * corner nearest its inside. Triangle and polygon tests run a Sutherland-Hodgman Clipper, which
 * passes the polygon plane by plane between two alternating buffers and grows them onto the heap
 * when a plane's output would not fit. Every loop but OverlapsSphereSix caps the count at six
 * through Used.
 */
#include "render/cull/ConvexPlaneSet.h"
#include <cmath>
#include <cstring>
#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"

namespace {

// Sutherland-Hodgman clipping between two alternating vertex buffers. The
// buffers start inline; a plane whose output would not fit moves them to a
// heap block sized for it, so no input is ever written past its buffers.
template <int32_t Inline>
class Clipper {
public:
    ~Clipper() { MemFree(m_heap); }

    // True when something of the polygon lies strictly inside every plane.
    bool Run(const ConvexPlane* planes, int32_t planeCount, const Vector4* input, int32_t count) {
        // An empty polygon has nothing inside; this also keeps m_distance[n - 1] below from
        // reading before the list.
        if (count < 1) return false;
        m_input = input;
        // Sizes the first plane's distance list for the caller's polygon; nothing is live yet, so
        // nothing moves.
        if (!Reserve(count, nullptr, 0)) return false;
        const Vector4* src = input;
        int32_t n = count;
        int32_t which = 0;
        // Plane p reads src (at first the caller's array) and writes m_buffer[which]; which flips
        // afterwards, so a plane never writes the buffer it reads.
        for (int32_t p = 0; p < planeCount; ++p) {
            const ConvexPlane& plane = planes[p];
            int32_t needed = 0;
            bool prevIn;
            for (int32_t i = 0; i < n; ++i) m_distance[i] = ConvexPlaneSet::PlaneDistance(plane, src[i]);
            // Edges wrap round: the first edge runs from the last vertex to vertex 0, so the
            // previous state starts at the last vertex.
            prevIn = m_distance[n - 1] < 0.0f;
            for (int32_t i = 0; i < n; ++i) {
                const bool in = m_distance[i] < 0.0f;
                // Output count per edge: in→in keeps the vertex (1), out→in adds the crossing and
                // the vertex (2), in→out adds the crossing (1), out→out adds nothing. Example: A
                // in, B and C out gives 2 + 1 + 0 = 3.
                needed += in ? (prevIn ? 1 : 2) : (prevIn ? 1 : 0);
                prevIn = in;
            }
            // No vertex is strictly inside (distance 0 counts as outside), so nothing survives
            // this plane.
            if (needed == 0) return false;
            // The distances were listed before this call, so Reserve must carry them and src over
            // when it grows.
            if (!Reserve(needed, &src, n)) return false;
            Vector4* dst = m_buffer[which];
            int32_t out = 0;
            int32_t prev = n - 1;
            for (int32_t i = 0; i < n; ++i) {
                const float dp = m_distance[prev];
                const float dc = m_distance[i];
                const bool in = dc < 0.0f;
                // Equals prev + t(cur − prev) with t = dp / (dp − dc); e.g. dp 2, dc −2 gives the
                // midpoint. The sides differ, so dc − dp is never zero.
                if (in != (dp < 0.0f)) dst[out++] = src[prev] - (src[i] - src[prev]) * (dp / (dc - dp));
                // The crossing is written before the inside vertex, which keeps the winding order.
                if (in) dst[out++] = src[i];
                prev = i;
            }
            src = dst;
            n = out;
            which ^= 1;
        }
        // Each plane wrote needed vertices and needed was above zero, so a non-empty polygon
        // remains.
        return true;
    }

private:
    // Makes both buffers and the distance list hold n entries. *live, when
    // given, is the polygon being clipped (liveCount vertices, their
    // distances already listed): a polygon in one of the buffers moves with
    // it and *live follows, and the distances move too.
    bool Reserve(int32_t n, const Vector4** live, int32_t liveCount) {
        // Capacity only grows; a later smaller need reuses the block.
        if (n <= m_capacity) return true;
        // One block holds both vertex buffers followed by the distance floats, all sized n; 64-bit
        // arithmetic keeps the product from wrapping.
        const uint64_t bytes = uint64_t(n) * (2 * sizeof(Vector4) + sizeof(float));
        // The allocator takes a 32-bit size, so larger totals are refused and reported.
        if (bytes > 0xFFFFFFF0u) return Fail();
        Vector4* block = static_cast<Vector4*>(MemAllocAligned(16, uint32_t(bytes), 0));
        if (!block) return Fail();
        Vector4* buffers[2] = {block, block + n};
        float* distance = reinterpret_cast<float*>(block + 2 * size_t(n));
        if (live) {
            // The caller's array is never written, so it stays where it is; only a polygon held in
            // an old buffer has to be copied.
            if (*live != m_input) {
                // The source stays in the buffer this plane does not write.
                const int32_t slot = (*live == m_buffer[0]) ? 0 : 1;
                // Copying into the same slot keeps m_buffer[which], the one this plane writes,
                // distinct from the source.
                std::memcpy(buffers[slot], *live, size_t(liveCount) * sizeof(Vector4));
                *live = buffers[slot];
            }
            std::memcpy(distance, m_distance, size_t(liveCount) * sizeof(float));
        }
        // The old block goes only after the live vertices and distances have been copied out of
        // it.
        MemFree(m_heap);
        m_heap = block;
        m_buffer[0] = buffers[0];
        m_buffer[1] = buffers[1];
        m_distance = distance;
        m_capacity = n;
        return true;
    }

    bool Fail() {
        ReportMessage(kReportError, nullptr, "ConvexPlaneSet: no memory to clip a polygon", nullptr, 0, __FILE__,
                      __LINE__, __func__);
        return false;
    }

    Vector4 m_inline[2][Inline];
    float m_inlineDistance[Inline];
    // These point into the object itself, so a copied Clipper would still point at the original's
    // arrays.
    Vector4* m_buffer[2] = {m_inline[0], m_inline[1]};
    float* m_distance = m_inlineDistance;
    int32_t m_capacity = Inline;
    Vector4* m_heap = nullptr;
    const Vector4* m_input = nullptr;
};

// The planes in use: a count above six reads only the six records there are.
inline int32_t Used(int32_t planeCount) {
    return planeCount < ConvexPlaneSet::kMaxPlanes ? planeCount : ConvexPlaneSet::kMaxPlanes;
}

}  // namespace

ConvexPlaneSet::ConvexPlaneSet() : planeCount(0) {
    // With all-zero records every point has distance 0 from an unused plane, so OverlapsSphereSix
    // only rejects there when the radius is negative.
    std::memset(static_cast<void*>(planes), 0, sizeof(planes));
}

ConvexPlaneSet::~ConvexPlaneSet() = default;

float ConvexPlaneSet::PlaneDistance(const ConvexPlane& plane, const Vector4& point) {
    return Dot3(plane.normal, point) - plane.d;
}

Vector4 ConvexPlaneSet::SelectCorner(const ConvexPlane& plane, const Vector4& first, const Vector4& second) {
    // Lane mask set where the normal component is above zero. Example: normal (1, −1, 0), first
    // (0,0,0) and second (1,1,1) give (0, 1, 1).
    const __m128 positive = _mm_cmpgt_ps(plane.normal.Load(), _mm_setzero_ps());
    return Vector4(_mm_or_ps(_mm_and_ps(positive, first.Load()), _mm_andnot_ps(positive, second.Load())));
}

bool ConvexPlaneSet::ContainsPoint(const Vector4& point) const {
    for (int32_t i = 0; i < Used(planeCount); ++i)
        if (!(PlaneDistance(planes[i], point) <= 0.0f)) return false;
    return true;
}

bool ConvexPlaneSet::ClipTriangle(const Vector4& a, const Vector4& b, const Vector4& c) const {
    // With no planes the region is everything, so no clipping is done.
    if (planeCount < 1) return true;
    const Vector4 triangle[3] = {a, b, c};
    // 3 vertices plus at most one per plane.
    Clipper<3 + kMaxPlanes> clipper;
    return clipper.Run(planes, Used(planeCount), triangle, 3);
}

bool ConvexPlaneSet::OverlapsSphereSix(const Vector4& centre, float radius) const {
    // Always six records, whatever planeCount holds.
    for (int32_t i = 0; i < kMaxPlanes; ++i)
        if (PlaneDistance(planes[i], centre) > radius) return false;
    return true;
}

bool ConvexPlaneSet::ContainsSphere(const Vector4& centre, float radius) const {
    const float negRadius = -radius;
    for (int32_t i = 0; i < Used(planeCount); ++i)
        if (!(PlaneDistance(planes[i], centre) <= negRadius)) return false;
    return true;
}

int32_t ConvexPlaneSet::ClassifySphere(const Vector4& centre, float radius) const {
    const float negRadius = -radius;
    bool inside = true;
    for (int32_t i = 0; i < Used(planeCount); ++i) {
        const float distance = PlaneDistance(planes[i], centre);
        // Outside wins at once, even after earlier planes had found an intersection.
        if (distance > radius) return kPlaneSetOutside;
        // Written as a negated comparison, so a NaN distance also clears inside.
        if (!(distance <= negRadius)) inside = false;
    }
    return inside ? kPlaneSetInside : kPlaneSetIntersecting;
}

bool ConvexPlaneSet::OverlapsBoxFaces(const Vector4& first, const Vector4& second) const {
    const Vector4* ends[2] = {&first, &second};
    // Per face: the fixed axis and side; the other two axes go round the
    // quad (0,0) (1,0) (1,1) (0,1).
    static const uint8_t kRound[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // u and v are the other two axes in cyclic order; e.g. axis 2 gives u 0 and v 1. The face at z
    // = first.z then runs (first.x, first.y), (second.x, first.y), (second.x, second.y), (first.x,
    // second.y).
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3;
        const int v = (axis + 2) % 3;
        for (int side = 0; side < 2; ++side) {
            Vector4 face[4];
            for (int k = 0; k < 4; ++k) {
                face[k][axis] = (*ends[side])[axis];
                face[k][u] = (*ends[kRound[k][0]])[u];
                face[k][v] = (*ends[kRound[k][1]])[v];
            }
            if (ClipPolygon(face, 4)) return true;
        }
    }
    return false;
}

bool ConvexPlaneSet::ClipPolygon(const Vector4* vertices, int32_t count) const {
    // The count is checked before the plane count, so an empty polygon is false even against no
    // planes.
    if (count < 1 || !vertices) return false;
    if (planeCount < 1) return true;
    Clipper<kPolygonBuffer> clipper;
    return clipper.Run(planes, Used(planeCount), vertices, count);
}

void ConvexPlaneSet::ClipSweep(const Vector4& first, const Vector4& second, const Vector4& direction, float* entry,
                               float* exit) const {
    if (!entry || !exit) return;
    const float entryGiven = *entry;
    const float exitGiven = *exit;
    for (int32_t i = 0; i < Used(planeCount); ++i) {
        const ConvexPlane& plane = planes[i];
        const float denominator = Dot3(plane.normal, direction);
        if (std::fabs(denominator) < 1e-6f) continue;
        // The selected corner moving as corner + t·direction reaches the plane where distance +
        // t·denominator = 0. Example: distance 3 and denominator −1 give t = 3, so [0, 10] becomes
        // [3, 10].
        const float t = -PlaneDistance(plane, SelectCorner(plane, first, second)) / denominator;
        if (denominator < 0.0f) {
            // A denominator below zero means moving inward, so t is an entry time. Entry keeps the
            // latest one but never passes the exit given on input.
            if (t > *entry) *entry = t < exitGiven ? t : exitGiven;
        } else if (denominator > 0.0f) {
            // A denominator above zero means moving outward, so exit keeps the earliest t but
            // never drops below the entry given on input.
            if (t < *exit) *exit = t > entryGiven ? t : entryGiven;
        }
    }
}

bool ConvexPlaneSet::OverlapsBox(const Vector4& first, const Vector4& second) const {
    for (int32_t i = 0; i < Used(planeCount); ++i)
        if (PlaneDistance(planes[i], SelectCorner(planes[i], first, second)) > 0.0f) return false;
    return true;
}

ConvexPlaneSet* ConvexPlaneSet::Reserved1() { return this; }
ConvexPlaneSet* ConvexPlaneSet::Reserved2() { return this; }
