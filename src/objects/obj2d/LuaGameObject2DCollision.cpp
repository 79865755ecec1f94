// Collision tests of 2D objects: the pair filter, the placement of a
// frame's hitboxes, point, line, distance and pair tests behind their
// bounding-circle gates, the point and line queries, and hotpoint offsets.
#include <cmath>

#include "gui/res/Sprite.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "objects/obj2d/LuaGameObject2D.h"
#include "objects/obj2d/SpriteHitbox.h"

namespace {

// Tolerances for the edge test in LineHitboxDistance: a crossing counts when its position along
// the edge lies in (-0.00001, 1.00001) in the unit-square frame, so a line that passes exactly
// through a corner (position 0 or 1) is not lost to float rounding.
constexpr float kHitEdgeLow = -0.00001f;
constexpr float kHitEdgeHigh = 1.00001f;

// (x, y) turned counter-clockwise by the angle whose cosine and sine are c, s.
inline void HitTurn(float c, float s, float* x, float* y) {
    // The new x is held in a temporary because the old *x is still needed for *y. Callers pass (c,
    // -s) to turn clockwise, which is the inverse turn that takes a point into a shape's unturned
    // frame.
    const float tx = *x * c - *y * s;
    *y = *x * s + *y * c;
    *x = tx;
}

// A null frame or a frame with no shapes yields count 0 and null, so every caller's loop over the
// shapes runs zero times and needs no separate check.
const SpriteShape* HitShapesOf(const SpriteFrame* f, uint32_t* count) {
    if (!f || f->shapeCount == 0) {
        *count = 0;
        return nullptr;
    }
    *count = f->shapeCount;
    return f->shapes.Get();
}

// A placed hitbox in world terms: centre, half-extents, axis angle.
struct WorldHitbox2D {
    // Shape kind from SpriteHitbox::Shape(), the low byte only, so a set second byte that hides a
    // hitbox from line tests does not affect pair tests.
    uint32_t shape;
    // hx and hy are half the scaled, unturned rectangle extents; radius is meaningful only for
    // circles; angle is the owner's CollisionAngle, which the overlap tests apply to the axes.
    float    cx, cy, hx, hy, radius, angle;
};

// Only the shape's centre is turned about the object's origin before the position is added; the
// extents stay unturned and the turn is carried in angle. For example, a centre of (10, 0) at
// angle pi/2 with position (100, 50) lands at (100, 60).
WorldHitbox2D PlaceInWorld(const SpriteShape& s, const LuaGameObject2D* o) {
    const SpriteHitbox h(s);
    const PlacedHitbox2D p = PlaceHitbox2D(h, o->scale.x, o->scale.y, (o->flags2D & LuaGameObject2D::kFlipH) != 0,
                                           (o->flags2D & LuaGameObject2D::kFlipV) != 0);
    WorldHitbox2D w;
    w.shape = h.Shape();
    w.angle = o->CollisionAngle();
    float cx = p.cx, cy = p.cy;
    if (w.angle != 0.0f) HitTurn(std::cos(w.angle), std::sin(w.angle), &cx, &cy);
    w.cx = cx + o->position.x;
    w.cy = cy + o->position.y;
    w.hx = (p.maxX - p.minX) * 0.5f;
    w.hy = (p.maxY - p.minY) * 0.5f;
    w.radius = p.radius;
    return w;
}

bool RectCircleOverlap(const WorldHitbox2D& rect, const WorldHitbox2D& circle) {
    float dx = circle.cx - rect.cx, dy = circle.cy - rect.cy;
    // The circle centre is moved into the rectangle's unturned frame by turning the offset by
    // minus the angle, so the tests below can use axis-aligned half-extents.
    if (rect.angle != 0.0f) HitTurn(std::cos(rect.angle), -std::sin(rect.angle), &dx, &dy);
    const float adx = std::fabs(dx), ady = std::fabs(dy), r = circle.radius;
    // Quick reject: the circle is fully outside along either local axis. Touching at exactly
    // half-extent plus radius counts as no overlap.
    if (adx >= rect.hx + r || ady >= rect.hy + r) return false;
    const float d2 = dx * dx + dy * dy;
    // The corner test compares squared distance with adx*hx + ady*hy + |d|*r. With hx = hy = 10
    // and r = 5: at (12, 0) it gives 144 <= 180, a hit; at (14, 14) it gives 392 > 379, a miss off
    // the corner.
    return d2 <= adx * rect.hx + ady * rect.hy + std::sqrt(d2) * r;
}

// This is a separating-axis test. b's projected half-size on a's x axis is hx*|cos delta| +
// hy*|sin delta|, and symmetrically for the other axes. Any axis where the centre gap is at least
// the summed half-sizes separates the boxes, so touching boxes do not overlap.
bool RectRectOverlap(const WorldHitbox2D& a, const WorldHitbox2D& b) {
    const float dx = b.cx - a.cx, dy = b.cy - a.cy;
    const float delta = b.angle - a.angle;
    const float c = std::fabs(std::cos(delta)), s = std::fabs(std::sin(delta));
    const float ca = std::cos(a.angle), sa = std::sin(a.angle);
    if (std::fabs(dx * ca + dy * sa) >= a.hx + b.hx * c + b.hy * s) return false;
    if (std::fabs(-dx * sa + dy * ca) >= a.hy + b.hx * s + b.hy * c) return false;
    // With equal angles, b's axes are a's axes, which were already tested, so the second pair of
    // axes is checked only when the angles differ.
    if (a.angle != b.angle) {
        const float cb = std::cos(b.angle), sb = std::sin(b.angle);
        if (std::fabs(dx * cb + dy * sb) >= b.hx + a.hx * c + a.hy * s) return false;
        if (std::fabs(-dx * sb + dy * cb) >= b.hy + a.hx * s + a.hy * c) return false;
    }
    return true;
}

// A pair is allowed when the two objects share at least one bit in kGroups and do not share a bit
// in kExcludedGroups. An exclusion bit set on only one of the two therefore blocks nothing.
bool GroupsAllow(const LuaGameObject2D* a, const LuaGameObject2D* b) {
    if ((a->flags2D & b->flags2D & LuaGameObject2D::kGroups) == 0) return false;
    return (a->flags2D & b->flags2D & LuaGameObject2D::kExcludedGroups) == 0;
}

}  // namespace

// Hitboxes turn with gfxAngle only when the sprite data says its shapes turn; otherwise, or
// without sprite data, they stay unturned even while the graphic rotates.
float LuaGameObject2D::CollisionAngle() const {
    const Sprite* data = GetSpriteData();
    return data && data->ShapesTurn() ? gfxAngle : 0.0f;
}

// A null other means there is nothing to filter against, so the answer is true without any checks
// on this object's own collidability. Callers that pass null, such as ContainsPoint, must test
// kCollidable themselves.
bool LuaGameObject2D::CanCollideWith(const LuaGameObject2D* other) const {
    if (!other) return true;
    // Equal handles mean the same object, and an object never collides with itself.
    if (other->handle == handle) return false;
    if (!(flags2D & kCollidable) || !(other->flags2D & kCollidable)) return false;
    if (!GroupsAllow(this, other)) return false;
    // Both visible on one of the players 1 to 4.
    return (flags & other->flags & 0x1Eu) != 0;
}

// q is relative to the object's origin. A rectangle takes the point into its unturned frame, while
// a circle instead turns its own centre forward. Both tests are strict, so a point on the boundary
// is outside. Any other shape kind never contains a point.
bool LuaGameObject2D::PointInHitbox(const SpriteShape& hitbox, const Vector4& scale, float angle, bool flipH,
                                    bool flipV, const Vector4& q) {
    const SpriteHitbox h(hitbox);
    const PlacedHitbox2D p = PlaceHitbox2D(h, scale.x, scale.y, flipH, flipV);
    const float c = std::cos(angle), s = std::sin(angle);
    if (h.Shape() == SpriteHitbox::kRectangle) {
        float x = q.x, y = q.y;
        if (angle != 0.0f) HitTurn(c, -s, &x, &y);  // into the rectangle's unturned frame
        return p.minX < x && x < p.maxX && p.minY < y && y < p.maxY;
    }
    if (h.Shape() == SpriteHitbox::kCircle) {
        float cx = p.cx, cy = p.cy;
        if (angle != 0.0f) HitTurn(c, s, &cx, &cy);
        const float dx = q.x - cx, dy = q.y - cy;
        return dx * dx + dy * dy < p.radius * p.radius;
    }
    return false;
}

bool LuaGameObject2D::ContainsPoint(const Vector4& point, const LuaGameObject2D* filter) const {
    // The kCollidable test is repeated because CanCollideWith(null) returns true before reaching
    // its own collidable check.
    if (mirrored || !CanCollideWith(filter) || !(flags2D & kCollidable)) return false;
    Vector4 centre;
    float radius;
    GetBoundingCircle(&centre, &radius);
    const float dx = centre.x - point.x, dy = centre.y - point.y;
    // Bounding-circle gate on squared distances: a point exactly on the circle still goes on to
    // the per-hitbox tests.
    if (radius * radius < dx * dx + dy * dy) return false;
    uint32_t count;
    const SpriteShape* shapes = HitShapesOf(frame, &count);
    const Vector4 q(point.x - position.x, point.y - position.y, 0.0f, 0.0f);
    const float angle = CollisionAngle();
    const bool fh = (flags2D & kFlipH) != 0, fv = (flags2D & kFlipV) != 0;
    for (uint32_t i = 0; i < count; ++i)
        if (PointInHitbox(shapes[i], scale, angle, fh, fv, q)) return true;
    return false;
}

// The result is a parameter t along direction, in multiples of its length rather than world units.
// It is 0 when the origin is already inside, and -1 on a miss. A shape whose second kind byte is
// set makes LineShape match neither kind, so it returns -1.
float LuaGameObject2D::LineHitboxDistance(const Vector4& origin, const Vector4& direction, const SpriteShape& hitbox,
                                          const Vector4& position, const Vector4& scale, float angle, bool flipH,
                                          bool flipV) {
    const SpriteHitbox h(hitbox);
    const PlacedHitbox2D p = PlaceHitbox2D(h, scale.x, scale.y, flipH, flipV);
    const float c = std::cos(angle), s = std::sin(angle);
    if (h.LineShape() == SpriteHitbox::kRectangle) {
        // The line in the rectangle's unturned frame, normalised to it.
        float ox = origin.x - position.x, oy = origin.y - position.y;
        float dx = direction.x, dy = direction.y;
        if (angle != 0.0f) {
            HitTurn(c, -s, &ox, &oy);
            HitTurn(c, -s, &dx, &dy);
        }
        const float w = p.maxX - p.minX, hgt = p.maxY - p.minY;
        // u and v are the origin in units of the rectangle's width and height from its min corner,
        // so the rectangle becomes the unit square and its edges lie at 0 and 1.
        const float u = (ox - p.minX) / w, v = (oy - p.minY) / hgt;
        const float du = dx / w, dv = dy / hgt;
        if (0.0f < u && u < 1.0f && 0.0f < v && v < 1.0f) return 0.0f;
        float best = -1.0f;
        // For one pair of opposite edges, this finds where the coordinate reaches `at` and keeps
        // the smallest non-negative t whose other coordinate lies within the edge. A zero step
        // means the line runs parallel to those edges, so they are skipped.
        auto edge = [&](float start, float step, float along, float alongStep, float at) {
            if (step == 0.0f) return;
            const float t = (at - start) / step;
            const float pos = along + t * alongStep;
            if (pos > kHitEdgeLow && pos < kHitEdgeHigh && t >= 0.0f && (best < 0.0f || t < best)) best = t;
        };
        edge(u, du, v, dv, 0.0f);
        edge(u, du, v, dv, 1.0f);
        edge(v, dv, u, du, 0.0f);
        edge(v, dv, u, du, 1.0f);
        return best;
    }
    if (h.LineShape() == SpriteHitbox::kCircle) {
        float cx = p.cx, cy = p.cy;
        if (angle != 0.0f) HitTurn(c, s, &cx, &cy);
        cx += position.x;
        cy += position.y;
        const float len2 = direction.x * direction.x + direction.y * direction.y;
        // t0 is where the line comes closest to the circle centre. k is half the chord length in t
        // units. For an origin at (0, 0), a direction of (1, 0) and a circle at (10, 0) with r =
        // 2: t0 = 10, k = 2, t = 8.
        const float t0 = ((cx - origin.x) * direction.x + (cy - origin.y) * direction.y) / len2;
        const float ex = origin.x + t0 * direction.x - cx, ey = origin.y + t0 * direction.y - cy;
        const float d2 = ex * ex + ey * ey, r2 = p.radius * p.radius;
        if (!(d2 < r2)) return -1.0f;
        const float k = std::sqrt((r2 - d2) / len2);
        if (t0 > 0.0f) {
            const float t = t0 - k;
            return t <= 0.0f ? 0.0f : t;
        }
        // The centre is behind the origin. If the chord still reaches the origin, the origin is
        // inside and the result is 0. Otherwise the negative exit t is returned, which callers
        // treat as a miss.
        return t0 + k >= 0.0f ? 0.0f : t0 + k;
    }
    return -1.0f;
}

float LuaGameObject2D::LineHitDistance(const Vector4& origin, const Vector4& direction,
                                       const LuaGameObject2D* filter) {
    // Unlike CanCollideWith, the filter here is checked only for its handle and groups. Its
    // collidability and player bits are not consulted, and the player check uses the running
    // context instead.
    if (mirrored) return -1.0f;
    const int32_t context = LuaGameObjectManager::GetRunningContext();
    if (context >= 1 && context <= 4 && !IsVisibleInContext(context)) return -1.0f;
    if (!(flags2D & kCollidable)) return -1.0f;
    if (filter && (filter->handle == handle || !GroupsAllow(this, filter))) return -1.0f;
    Vector4 centre;
    float radius;
    GetBoundingCircle(&centre, &radius);
    // len2 is zero for a zero direction; FindFirstOnLine returns before calling in that case.
    const float len2 = direction.x * direction.x + direction.y * direction.y;
    const float t0 = ((centre.x - origin.x) * direction.x + (centre.y - origin.y) * direction.y) / len2;
    const float ex = origin.x + t0 * direction.x - centre.x, ey = origin.y + t0 * direction.y - centre.y;
    // The gate measures distance to the infinite line, not the ray, so objects behind the origin
    // also pass it; their per-hitbox results then come out negative.
    if (!(ex * ex + ey * ey < radius * radius)) return -1.0f;
    uint32_t count;
    const SpriteShape* shapes = HitShapesOf(frame, &count);
    const float angle = CollisionAngle();
    const bool fh = (flags2D & kFlipH) != 0, fv = (flags2D & kFlipV) != 0;
    float taken = -1.0f;
    int32_t takenId = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const float t = LineHitboxDistance(origin, direction, shapes[i], position, scale, angle, fh, fv);
        if (t >= 0.0f && (takenId < 0 || t < taken)) {
            taken = t;
            takenId = SpriteHitbox(shapes[i]).Id();
        }
    }
    // collidingHitbox is updated only on a hit, so a miss leaves the id from an earlier test in
    // place.
    if (takenId >= 0) collidingHitbox = takenId;
    return taken;
}

float LuaGameObject2D::DistanceToPoint(const Vector4& point) const {
    float qx = point.x - position.x, qy = point.y - position.y;
    // Without a frame, the plain distance to the position is returned.
    if (!frame) return std::sqrt(qx * qx + qy * qy);
    const float angle = CollisionAngle();
    if (angle != 0.0f) HitTurn(std::cos(angle), -std::sin(angle), &qx, &qy);
    const ScreenRect r = frame->GetLocalRect();
    float dx = qx > r.max.x ? qx - r.max.x : (qx < r.min.x ? qx - r.min.x : 0.0f);
    float dy = qy > r.max.y ? qy - r.max.y : (qy < r.min.y ? qy - r.min.y : 0.0f);
    // Each axis gap is truncated toward zero before the two are combined. For example, qx = 12.7
    // against max.x = 10 gives a gap of 2.7, which becomes 2.
    dx = std::trunc(dx);
    dy = std::trunc(dy);
    return std::sqrt(dx * dx + dy * dy);
}

// Mixed pairs are ordered so the rectangle is always the first argument of RectCircleOverlap.
// Circles touching exactly do not overlap, and any other kind pair is false.
bool LuaGameObject2D::HitboxesOverlap(const SpriteShape& a, const SpriteShape& b, const LuaGameObject2D* objectA,
                                      const LuaGameObject2D* objectB) {
    const WorldHitbox2D wa = PlaceInWorld(a, objectA);
    const WorldHitbox2D wb = PlaceInWorld(b, objectB);
    using H = SpriteHitbox;
    if (wa.shape == H::kRectangle && wb.shape == H::kRectangle) return RectRectOverlap(wa, wb);
    if (wa.shape == H::kRectangle && wb.shape == H::kCircle) return RectCircleOverlap(wa, wb);
    if (wa.shape == H::kCircle && wb.shape == H::kRectangle) return RectCircleOverlap(wb, wa);
    if (wa.shape == H::kCircle && wb.shape == H::kCircle) {
        const float dx = wb.cx - wa.cx, dy = wb.cy - wa.cy, r = wa.radius + wb.radius;
        return dx * dx + dy * dy < r * r;
    }
    return false;
}

int32_t LuaGameObject2D::FindCollidingHitbox(LuaGameObject2D* other) {
    if (!other || mirrored || other->mirrored || !CanCollideWith(other)) return -1;
    Vector4 ca, cb;
    float ra, rb;
    GetBoundingCircle(&ca, &ra);
    other->GetBoundingCircle(&cb, &rb);
    const float dx = ca.x - cb.x, dy = ca.y - cb.y;
    // Bounding circles that exactly touch still proceed to the hitbox pairs.
    if (dx * dx + dy * dy > (ra + rb) * (ra + rb)) return -1;
    uint32_t na, nb;
    const SpriteShape* sa = HitShapesOf(frame, &na);
    const SpriteShape* sb = HitShapesOf(other->frame, &nb);
    // The first overlapping pair in order (this object's shape i, then other's shape j) wins. It
    // records the id on both objects and returns the other's id. Ids are 16-bit unsigned, so a hit
    // never returns -1, and a miss leaves both ids unchanged.
    for (uint32_t i = 0; i < na; ++i)
        for (uint32_t j = 0; j < nb; ++j)
            if (HitboxesOverlap(sa[i], sb[j], this, other)) {
                collidingHitbox = SpriteHitbox(sa[i]).Id();
                other->collidingHitbox = SpriteHitbox(sb[j]).Id();
                return other->collidingHitbox;
            }
    return -1;
}

namespace {

// Carries the point and the filter through the untyped context pointer of the grid visit.
struct PointQuery2D {
    const Vector4*          point;
    const LuaGameObject2D* filter;
};

bool VisitPointQuery2D(LuaGameObject2D* object, void* context) {
    const auto* q = static_cast<const PointQuery2D*>(context);
    // Each candidate the grid offers is answered by the full ContainsPoint test, so the grid's
    // candidates are further filtered by groups, players and hitboxes.
    return object->ContainsPoint(*q->point, q->filter);
}

}  // namespace

LuaGameObject2D* LuaGameObject2D::FindObjectAtPoint(const Vector4& point, const LuaGameObject2D* filter) {
    LuaGameObjectManager* m = LuaGameObjectManager::GetCurrent();
    // With no current manager or no collision grid there is nothing to query, and the result is
    // null.
    if (!m || !m->grid) return nullptr;
    PointQuery2D q{&point, filter};
    return m->grid->VisitPointCandidates(point, &VisitPointQuery2D, &q);
}

void LuaGameObject2D::FindFirstOnLine(const Vector4& origin, const Vector4& direction, float minDistance,
                                      float maxDistance, const LuaGameObject2D* filter,
                                      const LuaGameObject2D* const* exclusions, uint32_t exclusionCount,
                                      LuaGameObject2D** object, Vector4* point) {
    *object = nullptr;
    // A zero direction has no length to divide by, so nothing is found and *object stays null.
    if (direction.x == 0.0f && direction.y == 0.0f) return;
    LuaGameObjectManager* m = LuaGameObjectManager::GetCurrent();
    if (!m) return;
    const float len = std::sqrt(direction.x * direction.x + direction.y * direction.y);
    // The distances are converted from world units to t by dividing by the direction length. For
    // direction (3, 4) and maxDistance 10, best starts at t = 2.
    const float tMin = minDistance / len;
    float best = maxDistance / len;
    // This is a linear scan over every 2D object rather than the grid. The exclusion check runs
    // after LineHitDistance, so excluded objects still have their collidingHitbox updated on a
    // hit.
    for (GameObjectListNode* n = m->objects2D.First(); n->IsReal(); n = n->next) {
        auto* o = static_cast<LuaGameObject2D*>(n->object);
        const float t = o->LineHitDistance(origin, direction, filter);
        // A candidate must lie at or beyond tMin and strictly before the current best. A negative
        // best, from a negative maxDistance, sets no upper bound until the first hit is taken.
        if (!(tMin <= t) || !(t < best || best < 0.0f)) continue;
        bool excluded = false;
        for (uint32_t i = 0; i < exclusionCount && !excluded; ++i)
            excluded = exclusions[i] && exclusions[i]->handle == o->handle;
        if (excluded) continue;
        best = t;
        *object = o;
    }
    // The hit point is origin plus best times direction, applied to all four components.
    if (*object && point)
        *point = Vector4(origin.x + direction.x * best, origin.y + direction.y * best, origin.z + direction.z * best,
                         origin.w + direction.w * best);
}

// Hotpoints turn with gfxAngle unconditionally, unlike hitboxes, which turn only when the sprite
// says so. Flips mirror the scaled offset before the turn. Without a frame, the offset is zero.
void LuaGameObject2D::GetHotpointOffset(Vector4* offset, int32_t index) const {
    if (!frame) {
        *offset = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    const Vector4 h = frame->GetHotpointOffset(index);
    float x = h.x * scale.x, y = h.y * scale.y;
    if (flags2D & kFlipH) x = -x;
    if (flags2D & kFlipV) y = -y;
    if (gfxAngle != 0.0f) HitTurn(std::cos(gfxAngle), std::sin(gfxAngle), &x, &y);
    *offset = Vector4(x, y, 0.0f, 0.0f);
}
