// The shared world's geometric queries: box, circle overlap, swept circle,
// ray and triangle search. Each walks at most the 128 broad-phase results of
// one box query and allocates nothing.
#include <algorithm>
#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_collision.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_polygon_shape.h>
#include <box2d/b2_world.h>

#include "objects/physics/PhyBody.h"
#include "objects/physics/SharedPhyWorld.h"

namespace {

// Every query entry point passes only coordinates that pass this test to the library's math.
bool PhyQueryFinite(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Goes from the fixture to its side record and on to the owning PhyBody's user data. Level
// geometry (no body) and fixtures without a record both give null.
uint32_t* PhyQueryUserData(const b2Fixture* fixture) {
    const PhyFixtureData* side = PhyFixtureData::Of(fixture);
    return side && side->body ? side->body->GetUserData() : nullptr;
}

// Copies broad-phase hits into an array sized by the caller; SharedPhyWorld passes queryResults
// with kQueryCapacity.
class PhyQueryBoxCollector : public b2QueryCallback {
public:
    PhyQueryBoxCollector(b2Fixture** out, int32_t capacity) : results(out), limit(capacity) {}
    bool ReportFixture(b2Fixture* fixture) override {
        // The count rises after the store, and reporting false once it reaches the limit ends the
        // query before any write past the array. Example: with a limit of 128, the 128th fixture
        // goes to index 127 and stops the query.
        results[count++] = fixture;
        return count < limit;  // the library's boxes are fattened: stop when full
    }
    b2Fixture** results;
    int32_t limit;
    int32_t count = 0;
};

// Nearest fixture along the ray whose category passes the filter.
class PhyQueryRayNearest : public b2RayCastCallback {
public:
    explicit PhyQueryRayNearest(const PhyRayFilter& f) : filter(f) {}
    // Returning -1 makes the library ignore a filtered fixture. Returning the fraction clips the
    // ray to that hit, so later reports can only be closer, and the last fixture accepted is the
    // nearest.
    float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2& n, float fraction) override {
        if (!filter.Passes(PhyFilterOf(fixture).categoryBits)) return -1.0f;
        hit = fixture;
        normal = n;
        best = fraction;
        return fraction;
    }
    PhyRayFilter filter;
    b2Fixture* hit = nullptr;
    b2Vec2 normal{0.0f, 0.0f};
    // 1 stands for the full ray until some hit is reported.
    float best = 1.0f;
};

// Fixtures (circle or polygon) containing a point and passing the filter.
class PhyQueryPointInside : public b2QueryCallback {
public:
    PhyQueryPointInside(const PhyRayFilter& f, const b2Vec2& p) : filter(f), point(p) {}
    bool ReportFixture(b2Fixture* fixture) override {
        const b2Shape::Type type = fixture->GetType();
        // Edges and chains have no inside; returning true keeps the query going.
        if (type != b2Shape::e_circle && type != b2Shape::e_polygon) return true;
        if (!filter.Passes(PhyFilterOf(fixture).categoryBits) || !fixture->TestPoint(point)) return true;
        hit = fixture;
        // False ends the query at the first containing fixture.
        return false;
    }
    PhyRayFilter filter;
    b2Vec2 point;
    b2Fixture* hit = nullptr;
};

// Manifold between the fixture's shape at its body's transform and a circle;
// polygons and edges are tested as copies without their skin radius.
bool PhyQueryCircleManifold(const b2Fixture* fixture, const b2Vec2& centre, float radius, b2Vec2* normal) {
    // The probe circle sits at the given centre with no rotation; its own shape offset stays at
    // zero.
    b2CircleShape circle;
    circle.m_radius = radius;
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    b2Transform circleXf;
    circleXf.Set(centre, 0.0f);
    b2Manifold m;
    m.pointCount = 0;
    // Only the circle case sets this, so polygons and edges reach the world manifold with radius
    // 0, matching their stripped copies.
    float shapeRadius = 0.0f;
    switch (fixture->GetType()) {
        case b2Shape::e_circle: {
            const auto* c = static_cast<const b2CircleShape*>(fixture->GetShape());
            shapeRadius = c->m_radius;
            b2CollideCircles(&m, c, xf, &circle, circleXf);
            break;
        }
        case b2Shape::e_polygon: {
            // The copy leaves the fixture's shape untouched; zeroing its radius tests the exact
            // outline rather than the outline grown by the polygon skin.
            b2PolygonShape p = *static_cast<const b2PolygonShape*>(fixture->GetShape());
            p.m_radius = 0.0f;
            b2CollidePolygonAndCircle(&m, &p, xf, &circle, circleXf);
            break;
        }
        case b2Shape::e_edge: {
            b2EdgeShape e = *static_cast<const b2EdgeShape*>(fixture->GetShape());
            e.m_radius = 0.0f;
            b2CollideEdgeAndCircle(&m, &e, xf, &circle, circleXf);
            break;
        }
        default:
            return false;
    }
    // No manifold points means the shapes do not overlap.
    if (m.pointCount == 0) return false;
    if (normal) {
        b2WorldManifold wm;
        // The world normal points from the fixture's shape (A) toward the circle (B).
        wm.Initialize(&m, xf, shapeRadius, circleXf, radius);
        *normal = wm.normal;
    }
    return true;
}

// First entry (fraction in [0, 1]) of the point p + t d into a disc.
bool PhyQueryRayDisc(const b2Vec2& p, const b2Vec2& d, const b2Vec2& c, float rho, float* t) {
    // This solves |s + t d|^2 = rho^2, that is a t^2 + 2 b t + cc = 0; the smaller root is the
    // entry.
    const b2Vec2 s = p - c;
    const float a = b2Dot(d, d);
    const float b = b2Dot(s, d);
    const float cc = b2Dot(s, s) - rho * rho;
    // A b of zero or more means the path does not approach the centre.
    if (a <= 0.0f || b >= 0.0f) return false;  // not closing in
    const float disc = b * b - a * cc;
    if (disc < 0.0f) return false;
    // Example: p=(0,0), d=(10,0), c=(5,0), rho=1 give a=100, b=-50, cc=24, disc=100 and
    // root=(50-10)/100=0.4, which is entry at x=4.
    const float root = (-b - std::sqrt(disc)) / a;
    // A start inside the disc gives a negative root and is refused here; both callers handle a
    // start already within reach before calling.
    if (root < 0.0f || root > 1.0f) return false;
    *t = root;
    return true;
}

// First entry of p + t d into the capsule of segment a-b with radius rho.
bool PhyQueryRayCapsule(const b2Vec2& p, const b2Vec2& d, const b2Vec2& a, const b2Vec2& b, float rho, float* t) {
    bool any = false;
    // 2 is above any valid fraction, so the first real candidate always replaces it.
    float best = 2.0f, cand;
    const b2Vec2 e = b - a;
    const float len = e.Length();
    // A zero-length segment skips the flat sides and leaves only the end discs.
    if (len > 0.0f) {
        const b2Vec2 u = (1.0f / len) * e;
        const b2Vec2 n(-u.y, u.x);
        // sp is the signed distance of the start from the segment's line along its left normal n,
        // and sd is the rate at which the move changes it.
        const float sp = b2Dot(p - a, n), sd = b2Dot(d, n);
        for (float side : {1.0f, -1.0f}) {
            const float h = side * sp, hd = side * sd;
            // Each flat side needs a start at least rho out on that side and a move toward the
            // line.
            if (h < rho || hd >= 0.0f) continue;
            cand = (h - rho) / -hd;
            if (cand > 1.0f) continue;
            // The touch point must lie over the segment's span; outside the span, the end discs
            // decide.
            const float along = b2Dot(p + cand * d - a, u);
            // Example: segment (0,0)-(10,0), p=(5,3), d=(0,-4), rho=1 give sp=3, sd=-4,
            // cand=(3-1)/4=0.5, touch point (5,1) and along=5, so the hit is accepted.
            if (along >= 0.0f && along <= len && cand < best) {
                best = cand;
                any = true;
            }
        }
    }
    // The discs at the two ends cover the rounded caps and corners.
    for (const b2Vec2& c : {a, b})
        if (PhyQueryRayDisc(p, d, c, rho, &cand) && cand < best) {
            best = cand;
            any = true;
        }
    if (any) *t = best;
    return any;
}

b2Vec2 PhyQueryClosestOnSegment(const b2Vec2& p, const b2Vec2& a, const b2Vec2& b) {
    const b2Vec2 e = b - a;
    const float ee = b2Dot(e, e);
    // The segment parameter is clamped to [0, 1]; a zero-length segment returns a.
    const float s = ee > 0.0f ? std::clamp(b2Dot(p - a, e) / ee, 0.0f, 1.0f) : 0.0f;
    return a + s * e;
}

// Time of impact of a circle's centre moving from p by d against a convex
// shape grown by rho: the segments' capsules, and for a solid polygon its
// interior. A start already within rho stops at 0 only when the move heads
// into the shape; moving away or along it is free (the shape is convex, so
// the distance cannot fall later on).
bool PhyQuerySweepSegments(const b2Vec2* pts, int32_t n, bool closed, const b2Vec2& p, const b2Vec2& d, float rho,
                           float* t) {
    // A closed polygon wraps its last vertex to the first through (i + 1) % n; an open chain of n
    // points has n - 1 segments.
    const int32_t segs = closed ? n : n - 1;
    float dist = b2_maxFloat;
    b2Vec2 away(0.0f, 0.0f);
    // Finds the nearest boundary point and the direction from it to the start, which is used to
    // tell approach from retreat.
    for (int32_t i = 0; i < segs; ++i) {
        const b2Vec2 c = PhyQueryClosestOnSegment(p, pts[i], pts[(i + 1) % n]);
        const float l = b2Distance(p, c);
        if (l < dist) {
            dist = l;
            away = p - c;
        }
    }
    if (closed) {
        // Inside the polygon: the outward normal of the nearest face.
        bool inside = true;
        float maxSep = -b2_maxFloat;
        b2Vec2 faceN(0.0f, 0.0f);
        for (int32_t i = 0; i < n; ++i) {
            const b2Vec2 e = pts[(i + 1) % n] - pts[i];
            // For the library's counter-clockwise polygons, (e.y, -e.x) is the outward normal of
            // edge e.
            b2Vec2 nn(e.y, -e.x);
            nn.Normalize();
            const float sep = b2Dot(p - pts[i], nn);
            // A positive separation from any face puts the start outside.
            if (sep > 0.0f) inside = false;
            if (sep > maxSep) {
                maxSep = sep;
                faceN = nn;
            }
        }
        // Inside the polygon, the face with the largest (least negative) separation is the
        // nearest, and its normal serves as the way out.
        if (inside) {
            dist = 0.0f;
            away = faceN;
        }
    }
    // The start is already within reach; it counts as a hit at 0 only when the move heads inward.
    if (dist <= rho) {
        if (b2Dot(d, away) < 0.0f) {
            *t = 0.0f;
            return true;
        }
        return false;
    }
    bool any = false;
    float best = 2.0f, cand;
    // The earliest capsule entry over all segments gives the hit. A start outside the grown shape
    // must cross some capsule first, so the interior needs no separate test.
    for (int32_t i = 0; i < segs; ++i)
        if (PhyQueryRayCapsule(p, d, pts[i], pts[(i + 1) % n], rho, &cand) && cand < best) {
            best = cand;
            any = true;
        }
    if (any) *t = best;
    return any;
}

// Stop of the circle's centre against one fixture, stopping slightly
// inside contact so that the manifold at the stop touches.
bool PhyQuerySweepFixture(const b2Fixture* fixture, const b2Vec2& p, const b2Vec2& d, float rho, float* t) {
    // Shape data is body-local; every vertex and centre is moved into world space with this
    // transform.
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    switch (fixture->GetType()) {
        case b2Shape::e_circle: {
            const auto* c = static_cast<const b2CircleShape*>(fixture->GetShape());
            const b2Vec2 centre = b2Mul(xf, c->m_p);
            const float grown = c->m_radius + rho;
            const b2Vec2 away = p - centre;
            // The containment rule is the same as in PhyQuerySweepSegments: a hit at 0 only when
            // moving inward.
            if (away.Length() <= grown) {
                if (b2Dot(d, away) < 0.0f) {
                    *t = 0.0f;
                    return true;
                }
                return false;
            }
            return PhyQueryRayDisc(p, d, centre, grown, t);
        }
        case b2Shape::e_polygon: {
            const auto* poly = static_cast<const b2PolygonShape*>(fixture->GetShape());
            b2Vec2 pts[b2_maxPolygonVertices];
            for (int32_t i = 0; i < poly->m_count; ++i) pts[i] = b2Mul(xf, poly->m_vertices[i]);
            return PhyQuerySweepSegments(pts, poly->m_count, true, p, d, rho, t);
        }
        case b2Shape::e_edge: {
            const auto* e = static_cast<const b2EdgeShape*>(fixture->GetShape());
            const b2Vec2 pts[2] = {b2Mul(xf, e->m_vertex1), b2Mul(xf, e->m_vertex2)};
            return PhyQuerySweepSegments(pts, 2, false, p, d, rho, t);
        }
        default:
            return false;
    }
}

// Sweeps use a radius smaller by this inset, so the stop lands just inside contact and the
// manifold test at full radius finds a touch there. Example: r=0.5 is swept as 0.4995.
constexpr float kPhyQuerySweepInset = 0.0005f;

}  // namespace

void SharedPhyWorld::QueryBox(float lowerX, float lowerY, float upperX, float upperY) {
    // Reset first, so a refused box leaves an empty result rather than the previous query's.
    queryCount = 0;
    b2AABB box;
    box.lowerBound.Set(lowerX, lowerY);
    box.upperBound.Set(upperX, upperY);
    if (!PhyQueryFinite(box.lowerBound) || !PhyQueryFinite(box.upperBound)) return;
    PhyQueryBoxCollector collector(queryResults, kQueryCapacity);
    // Results come in broad-phase order, and any beyond kQueryCapacity are dropped.
    world->QueryAABB(&collector, box);
    queryCount = collector.count;
}

bool SharedPhyWorld::IntersectCircle(const b2Vec2& centre, float radius, uint32_t include, uint32_t exclude,
                                     uint32_t* category, uint32_t** userData) {
    if (!PhyQueryFinite(centre) || !std::isfinite(radius)) return false;
    // Shrinking by 0.01 keeps shapes that only touch from counting; a radius of 0.01 or less is
    // refused. Example: radius 0.5 tests 0.49.
    const float r = radius - 0.01f;
    if (r <= 0.0f) return false;
    QueryBox(centre.x - r, centre.y - r, centre.x + r, centre.y + r);
    const PhyRayFilter filter{include, exclude};
    // Returns the first passing overlap in broad-phase order, not the nearest.
    for (int32_t i = 0; i < queryCount; ++i) {
        b2Fixture* f = queryResults[i];
        const uint32_t bits = PhyFilterOf(f).categoryBits;
        if (!filter.Passes(bits) || !PhyQueryCircleManifold(f, centre, r, nullptr)) continue;
        if (category) *category = bits;
        if (userData) *userData = PhyQueryUserData(f);
        return true;
    }
    return false;
}

bool SharedPhyWorld::SweepCircle(const b2Vec2& start, const b2Vec2& move, float radius, uint32_t include,
                                 uint32_t exclude, float* fraction, float* normal, uint32_t* category,
                                 uint32_t** userData) {
    if (!PhyQueryFinite(start) || !PhyQueryFinite(move) || !std::isfinite(radius)) return false;
    // With this shrink and the inset, any radius up to 0.0055 is refused.
    const float r = radius - 0.005f;
    if (r <= kPhyQuerySweepInset) return false;
    const b2Vec2 end = start + move;
    if (!PhyQueryFinite(end)) return false;
    // This box covers the whole swept circle, from start to end grown by r.
    QueryBox(std::min(start.x, end.x) - r, std::min(start.y, end.y) - r, std::max(start.x, end.x) + r,
             std::max(start.y, end.y) + r);
    const PhyRayFilter filter{include, exclude};
    float best = 1.0f;
    b2Fixture* hit = nullptr;
    b2Vec2 hitNormal(0.0f, 0.0f);
    for (int32_t i = 0; i < queryCount; ++i) {
        b2Fixture* f = queryResults[i];
        if (!filter.Passes(PhyFilterOf(f).categoryBits)) continue;
        float t;
        // Only strictly earlier stops replace the best, and best starts at 1, so a stop at the
        // full move is not a hit.
        if (!PhyQuerySweepFixture(f, start, move, r - kPhyQuerySweepInset, &t) || !(t < best)) continue;
        b2Vec2 n;
        // The manifold at the stop supplies the normal; a candidate with no touch there is
        // dropped.
        if (!PhyQueryCircleManifold(f, start + t * move, r, &n)) continue;
        best = t;
        hit = f;
        hitNormal = n;
    }
    if (!hit) return false;
    if (fraction) *fraction = best;
    if (normal) {
        // The normal is written as three floats with z set to 0.
        normal[0] = hitNormal.x;
        normal[1] = hitNormal.y;
        normal[2] = 0.0f;
    }
    if (category) *category = PhyFilterOf(hit).categoryBits;
    if (userData) *userData = PhyQueryUserData(hit);
    return true;
}

bool SharedPhyWorld::RayCast(const b2Vec2& start, const b2Vec2& move, uint32_t include, float* fraction,
                             float* normal, uint32_t* category, uint32_t** userData, float limit, uint32_t exclude) {
    if (!PhyQueryFinite(start) || !PhyQueryFinite(move) || !std::isfinite(limit)) return false;
    if (limit < 0.0f) return false;
    b2Vec2 end = start + move;
    // A zero move is nudged so the library never sees a zero-length ray; the fraction is then
    // relative to the nudged ray.
    if (end.x == start.x && end.y == start.y) end += b2Vec2(0.001f, 0.001f);
    // The library aborts on a degenerate ray; 0.001 may be below a large
    // coordinate's precision.
    const b2Vec2 dir = end - start;
    if (!PhyQueryFinite(end) || !(dir.LengthSquared() > 0.0f)) return false;
    const PhyRayFilter filter{include, exclude};
    // An include mask of 0 lets nothing pass, so the cast is skipped.
    if (filter.includeMask == 0) return false;

    b2Fixture* hit = nullptr;
    float lambda = 0.0f;
    b2Vec2 n;
    // A ray that starts inside a circle or polygon hits it at once; the
    // library's ray cast would miss it.
    PhyQueryPointInside inside(filter, start);
    // A box of ±0.001 around the start gathers candidates, and TestPoint then decides exact
    // containment.
    b2AABB probe;
    probe.lowerBound = start - b2Vec2(0.001f, 0.001f);
    probe.upperBound = start + b2Vec2(0.001f, 0.001f);
    world->QueryAABB(&inside, probe);
    if (inside.hit) {
        hit = inside.hit;
        // A hit from inside reports fraction 0 and a normal facing back along the ray.
        n = -dir;
        n.Normalize();
    } else {
        PhyQueryRayNearest nearest(filter);
        world->RayCast(&nearest, start, end);
        if (!nearest.hit) return false;
        hit = nearest.hit;
        lambda = nearest.best;
        n = nearest.normal;
    }
    // A limit of 0 means no limit; otherwise the hit must lie strictly below it. Example: a limit
    // of 0.5 with a hit at 0.5 returns false.
    if (limit > 0.0f && !(limit > lambda)) return false;
    if (fraction) *fraction = lambda;
    if (normal) {
        normal[0] = n.x;
        normal[1] = n.y;
        normal[2] = 0.0f;
    }
    if (category) *category = PhyFilterOf(hit).categoryBits;
    if (userData) *userData = PhyQueryUserData(hit);
    return true;
}

void SharedPhyWorld::FindTriangles(const b2Vec2& centre, float halfExtent, int32_t* count, b2Vec2* triangles,
                                   uint32_t* flags) {
    // On entry *count is the capacity of the output arrays; on exit it is the number of triangles
    // written.
    if (!count) return;
    if (!PhyQueryFinite(centre) || !std::isfinite(halfExtent) || !triangles || !flags) {
        *count = 0;
        return;
    }
    QueryBox(centre.x - halfExtent, centre.y - halfExtent, centre.x + halfExtent, centre.y + halfExtent);
    // Only the first n broad-phase results are examined, so non-triangle fixtures among them also
    // use up the capacity.
    const int32_t n = std::min(queryCount, std::max(*count, 0));
    int32_t written = 0;
    for (int32_t i = 0; i < n; ++i) {
        const b2Fixture* f = queryResults[i];
        if (f->GetType() != b2Shape::e_polygon) continue;
        const auto* poly = static_cast<const b2PolygonShape*>(f->GetShape());
        if (poly->m_count != 3) continue;
        // Vertices are copied as stored in the shape, three per triangle, at index written*3.
        for (int k = 0; k < 3; ++k) triangles[written * 3 + k] = poly->m_vertices[k];
        // Every written triangle gets flag 0.
        flags[written++] = 0;
    }
    *count = written;
}
