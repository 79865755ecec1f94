#include "objects/physics/PhyLimits.h"

#include <algorithm>

#include "core/debug/fReport.h"

namespace phy {

void ReportRefused(const char* function, const char* what) {
    ReportMessage(kReportError, nullptr, TempFormat("refused: %s", what), "Physics", 0, __FILE__,
                  __LINE__, function);
}

bool CheckPolygon(const b2Vec2* points, uint32_t count, b2Vec2* hull, int32_t* hullCount) {
    if (!points || count < 3 || count > b2_maxPolygonVertices) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!InSymmetric(points[i].x, kMaxShapeExtent) || !InSymmetric(points[i].y, kMaxShapeExtent)) return false;

    // Weld near points, as the library does.
    const float weld = 0.5f * b2_linearSlop;
    b2Vec2 ps[b2_maxPolygonVertices];
    int32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        bool unique = true;
        for (int32_t j = 0; j < n && unique; ++j)
            if (b2DistanceSquared(points[i], ps[j]) < weld * weld) unique = false;
        if (unique) ps[n++] = points[i];
    }
    if (n < 3) return false;

    // Gift wrapping from the rightmost (then lowest) point.
    int32_t i0 = 0;
    for (int32_t i = 1; i < n; ++i)
        if (ps[i].x > ps[i0].x || (ps[i].x == ps[i0].x && ps[i].y < ps[i0].y)) i0 = i;
    int32_t idx[b2_maxPolygonVertices];
    int32_t m = 0, ih = i0;
    for (;;) {
        if (m >= b2_maxPolygonVertices) return false;  // no closed hull: numerically degenerate
        idx[m] = ih;
        int32_t ie = 0;
        for (int32_t j = 1; j < n; ++j) {
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[ie] - ps[idx[m]], v = ps[j] - ps[idx[m]];
            const float c = b2Cross(r, v);
            if (c < 0.0f || (c == 0.0f && v.LengthSquared() > r.LengthSquared())) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == i0) break;
    }
    if (m < 3) return false;

    // Edges, and an area (in double) clear of the library's limit both
    // absolutely and against the size of the shape, so slivers whose float
    // orientation is unreliable are refused too.
    double area = 0.0, maxEdge2 = 0.0;
    for (int32_t i = 0; i < m; ++i) {
        const b2Vec2 a = ps[idx[i]], b = ps[idx[(i + 1) % m]];
        const b2Vec2 e = b - a;
        if (e.LengthSquared() < weld * weld) return false;
        maxEdge2 = std::max(maxEdge2, double(e.x) * e.x + double(e.y) * e.y);
        const double ax = double(a.x) - ps[idx[0]].x, ay = double(a.y) - ps[idx[0]].y;
        const double bx = double(b.x) - ps[idx[0]].x, by = double(b.y) - ps[idx[0]].y;
        area += 0.5 * (ax * by - ay * bx);
    }
    if (!(area > 1.0e-5) || area < 1.0e-6 * maxEdge2) return false;
    for (int32_t i = 0; i < m; ++i) hull[i] = ps[idx[i]];
    *hullCount = m;
    return true;
}

}  // namespace phy
