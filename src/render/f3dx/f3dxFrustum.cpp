#include "render/f3dx/f3dxFrustum.h"
#include <pmmintrin.h>
#include <atomic>
#include <cstring>
#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "core/win/fWin32Utils.h"
#include "render/f3dx/f3dxSpherePath.h"

namespace {

const float kFloatMax = 3.4028235e38f;

// ---- Sphere test ---------------------------------------------------------
// Both paths compute a plane's distance as (nx cx + ny cy) + (nz cz - d):
// the grouping that two rounds of horizontal adds give over the products
// (nx cx, ny cy, nz cz, -d). The scalar path writes the same sums, so the
// two agree bit for bit.

int32_t TestSphereScalar(const Vector4& centre, float radius, const f3dxFrustum& f) {
    const float negRadius = -radius;
    int32_t result = kFrustumInside;
    for (uint32_t i = 0; i < f.planeCount; ++i) {
        const Vector4& p = f.planes[i];
        const float distance = (p.x * centre.x + p.y * centre.y) + (p.z * centre.z - p.w);
        if (distance > radius) return kFrustumOutside;
        if (distance > negRadius) result = kFrustumIntersecting;
    }
    return result;
}

// Four planes per step. A last step of one to three planes repeats the last
// plane in the free lanes, which changes no outcome. The answer is taken
// from the masks of all steps at the end, without a branch per step.
__attribute__((target("sse3"))) int32_t TestSphereSse3(const Vector4& centre, float radius,
                                                       const f3dxFrustum& f) {
    const uint32_t count = f.planeCount;
    if (count == 0) return kFrustumInside;
    // (cx, cy, cz, -1): the products are (nx cx, ny cy, nz cz, -d).
    const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    const __m128 c = _mm_or_ps(_mm_and_ps(centre.Load(), xyz), _mm_set_ps(-1.0f, 0.0f, 0.0f, 0.0f));
    const __m128 r = _mm_set1_ps(radius);
    const __m128 negR = _mm_set1_ps(-radius);
    const Vector4* planes = f.planes;
    const uint32_t last = count - 1;
    __m128 outside = _mm_setzero_ps();
    __m128 touched = _mm_setzero_ps();
    for (uint32_t i = 0; i < count; i += 4) {
        const uint32_t i1 = i + 1 < last ? i + 1 : last;
        const uint32_t i2 = i + 2 < last ? i + 2 : last;
        const uint32_t i3 = i + 3 < last ? i + 3 : last;
        const __m128 v0 = _mm_mul_ps(planes[i].Load(), c);
        const __m128 v1 = _mm_mul_ps(planes[i1].Load(), c);
        const __m128 v2 = _mm_mul_ps(planes[i2].Load(), c);
        const __m128 v3 = _mm_mul_ps(planes[i3].Load(), c);
        const __m128 d = _mm_hadd_ps(_mm_hadd_ps(v0, v1), _mm_hadd_ps(v2, v3));
        outside = _mm_or_ps(outside, _mm_cmpgt_ps(d, r));
        touched = _mm_or_ps(touched, _mm_cmpgt_ps(d, negR));
    }
    // 1 - touched when no plane has the sphere outside, else -1; computed
    // rather than branched on, since the answer varies from sphere to sphere.
    const int32_t isOutside = _mm_movemask_ps(outside) != 0;
    const int32_t isTouched = _mm_movemask_ps(touched) != 0;
    return (1 - isTouched) * (1 - isOutside) - isOutside;
}

// 0 until the first test (or a forced choice) has picked a path.
std::atomic<int32_t> g_spherePath{0};

bool ProcessorHasSse3() {
    static const bool has = GetCpuSimdLevel() >= 3;
    return has;
}

int32_t ChosenSpherePath() {
    int32_t path = g_spherePath.load(std::memory_order_relaxed);
    if (path == 0) {
        path = static_cast<int32_t>(ProcessorHasSse3() ? f3dxSpherePath::Sse3 : f3dxSpherePath::Scalar);
        g_spherePath.store(path, std::memory_order_relaxed);
    }
    return path;
}

// ---- Box test ------------------------------------------------------------

// (a.x + a.y) + a.z in lane 0 and (b.x + b.y) + b.z in lane 1; lanes 2 and
// 3 hold nothing of use.
inline __m128 Sum3Pair(__m128 a, __m128 b) {
    __m128 lo = _mm_unpacklo_ps(a, b);  // a.x b.x a.y b.y
    __m128 hi = _mm_unpackhi_ps(a, b);  // a.z b.z a.w b.w
    return _mm_add_ps(_mm_add_ps(lo, _mm_movehl_ps(lo, lo)), hi);
}

// Frustum storage for a transformed copy: on the stack for the usual sizes.
struct LocalStorage {
    static constexpr uint32_t kInline = 16;
    Vector4 planes[kInline];
    Vector4 corners[kInline];
    Vector4* heap = nullptr;

    bool Bind(const f3dxFrustum& source, f3dxFrustum& local) {
        if (source.planeCount <= kInline && source.cornerCount <= kInline) {
            local.planes = planes;
            local.corners = corners;
            return true;
        }
        const uint32_t count = uint32_t(source.planeCount) + source.cornerCount;
        heap = static_cast<Vector4*>(MemAllocAligned(16, count * uint32_t(sizeof(Vector4)), 0));
        if (!heap) return false;
        local.planes = heap;
        local.corners = heap + source.planeCount;
        return true;
    }
    ~LocalStorage() { MemFree(heap); }
};

}  // namespace

bool f3dxForceSpherePath(f3dxSpherePath path) {
    if (path == f3dxSpherePath::Sse3 && !ProcessorHasSse3()) return false;
    if (path == f3dxSpherePath::Automatic)
        path = ProcessorHasSse3() ? f3dxSpherePath::Sse3 : f3dxSpherePath::Scalar;
    g_spherePath.store(static_cast<int32_t>(path), std::memory_order_relaxed);
    return true;
}

f3dxSpherePath f3dxGetSpherePath() { return static_cast<f3dxSpherePath>(ChosenSpherePath()); }

void f3dxFrustum::UpdateBounds() {
    __m128 lo = _mm_set1_ps(kFloatMax);
    __m128 hi = _mm_set1_ps(-kFloatMax);
    for (uint32_t i = 0; i < cornerCount; ++i) {
        const __m128 c = corners[i].Load();
        lo = _mm_min_ps(lo, c);
        hi = _mm_max_ps(hi, c);
    }
    boundsMin = Vector4(lo);
    boundsMax = Vector4(hi);
}

void f3dxFrustum::Assign(const f3dxFrustum& other) {
    if (this == &other) return;
    boundsMin = other.boundsMin;
    boundsMax = other.boundsMax;
    apex = other.apex;
    flags = other.flags;
    planeCount = other.planeCount;
    cornerCount = other.cornerCount;
    if (planeCount) std::memcpy(planes, other.planes, planeCount * sizeof(Vector4));
    if (cornerCount) std::memcpy(corners, other.corners, cornerCount * sizeof(Vector4));
}

int32_t f3dxFrustum::TestSphere(const Vector4& centre, float radius, const f3dxFrustum& frustum) {
    if (ChosenSpherePath() == static_cast<int32_t>(f3dxSpherePath::Sse3))
        return TestSphereSse3(centre, radius, frustum);
    return TestSphereScalar(centre, radius, frustum);
}

int32_t f3dxFrustum::TestBox(const Vector4& boxMin, const Vector4& boxMax, const f3dxFrustum& frustum) {
    const __m128 lo = boxMin.Load();
    const __m128 hi = boxMax.Load();
    const __m128 zero = _mm_setzero_ps();
    int touched = 0;
    for (uint32_t i = 0; i < frustum.planeCount; ++i) {
        const __m128 n = frustum.planes[i].Load();
        // Per axis: the near corner takes the minimum where the normal is
        // positive, the far corner the maximum.
        const __m128 positive = _mm_cmpgt_ps(n, zero);
        const __m128 nearCorner = _mm_or_ps(_mm_and_ps(positive, lo), _mm_andnot_ps(positive, hi));
        const __m128 farCorner = _mm_or_ps(_mm_and_ps(positive, hi), _mm_andnot_ps(positive, lo));
        const __m128 sums = Sum3Pair(_mm_mul_ps(n, nearCorner), _mm_mul_ps(n, farCorner));
        const int beyond = _mm_movemask_ps(_mm_cmpgt_ps(sums, _mm_set1_ps(frustum.planes[i].w)));
        if (beyond & 1) return kFrustumOutside;
        touched |= beyond & 2;
    }
    if (!touched) return kFrustumInside;
    if (frustum.cornerCount) {
        const int below = _mm_movemask_ps(_mm_cmplt_ps(hi, frustum.boundsMin.Load()));
        const int above = _mm_movemask_ps(_mm_cmplt_ps(frustum.boundsMax.Load(), lo));
        if ((below | above) & 7) return kFrustumOutside;
    }
    return kFrustumIntersecting;
}

void f3dxFrustum::TransformToLocal(const f3dxFrustum& source, f3dxFrustum& destination, const Matrix44& matrix) {
    const Vector4& r0 = matrix.row[0];
    const Vector4& r1 = matrix.row[1];
    const Vector4& r2 = matrix.row[2];
    const Vector4& t = matrix.row[3];
    for (uint32_t i = 0; i < source.cornerCount; ++i) {
        const Vector4 v = source.corners[i] - t;
        destination.corners[i] = Vector4(Dot3(v, r0), Dot3(v, r1), Dot3(v, r2), Dot3(-v, t));
    }
    for (uint32_t i = 0; i < source.planeCount; ++i) {
        const Vector4 n = source.planes[i];
        destination.planes[i] = Vector4(Dot3(n, r0), Dot3(n, r1), Dot3(n, r2), n.w - Dot3(n, t));
    }
    const Vector4 a = (source.flags & kFrustumApexIsDirection) ? source.apex : source.apex - t;
    destination.apex = Vector4(Dot3(a, r0), Dot3(a, r1), Dot3(a, r2), source.apex.w);
    destination.flags = source.flags;
    destination.planeCount = source.planeCount;
    destination.cornerCount = source.cornerCount;
    destination.UpdateBounds();
}

int32_t f3dxFrustum::TestLocalBox(const f3dxFrustum& frustum, const Vector4& boxMin, const Vector4& boxMax,
                                  const Matrix44& matrix) {
    LocalStorage storage;
    f3dxFrustum local;
    if (!storage.Bind(frustum, local)) {
        // Without room for the copy the box cannot be culled: keep it.
        ReportMessage(kReportError, nullptr, "f3dxFrustum: no memory for a local frustum", nullptr, 0, __FILE__,
                      __LINE__, __func__);
        return kFrustumIntersecting;
    }
    TransformToLocal(frustum, local, matrix);
    return TestBox(boxMin, boxMax, local);
}
