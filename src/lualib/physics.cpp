/*
 * Implements the script table "physics". Each script function reads its arguments through
 * VectorArg, MaskArg and NumberArg, then runs either a query against the current level's world or
 * pure 2D geometry, and hands its values back through a LuaReturnList. Both ray functions go
 * through CastRay, which folds the masks, calls Hitcheck2D::RayHitCheck and unfolds the reported
 * category. Body and joint handles are heap objects: they are recorded in the live sets when made,
 * and erased and deleted when a script destroys them. FreeScriptHandles empties both sets and
 * deletes whatever is left. MovingCircleSegment builds on MovingCircleLine, and on
 * MovingCircleMeetsPoint for the segment's ends.
 */
#include "lualib/physics.h"

#include <cmath>
#include <unordered_set>

#include "core/math/fGeometry.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "lualib/QuesselLib.h"
#include "lualib/SeasonCollisionMask.h"
#include "objects/physics/Hitcheck2D.h"
#include "objects/physics/LuaPhyClasses.h"
#include "objects/physics/PhysicsUtils.h"
#include "script/frLuaStack.h"

// Named inside the anonymous namespace: the library is compiled in unity
// batches beside other libraries with helpers of the same names.
namespace {
namespace physics_lib {

// CastRay still counts a hit reported slightly past the ray's end, with a fraction up to 1.0001. A
// larger fraction, or a NaN one, is rejected.
constexpr float kRayFractionLimit = 1.0001f;

// The handles the scripts hold: bodies CreateBody made and DestroyBody has
// not freed yet, joints the joint functions made and DestroyJoint has not.
std::unordered_set<LuaPhyBody*>& LiveBodies() {
    // Function-local static, so it is built on first use and shared by every call. The handles in
    // it are deleted only by DestroyBody, DestroyJoint or FreeScriptHandles.
    static std::unordered_set<LuaPhyBody*> live;
    return live;
}
std::unordered_set<LuaPhyJoint*>& LiveJoints() {
    static std::unordered_set<LuaPhyJoint*> live;
    return live;
}
// Extra distance that MovingCircleSegment adds to the position it reports, beyond the touching
// position.
constexpr float kContactPush = 0.0001f;

// LuaArg's number narrowed to float.
float NumberArg(lua_State* L, int i) { return (float)LuaArg(L, i).Number(); }
// Dot product of x and y only; z and w are ignored.
float Dot2(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y; }
Vector4 Vec2(float x, float y) { return Vector4(x, y, 0.0f, 0.0f); }

// Returns what PushVector2 returns, which the script functions hand back to Lua as their result
// count.
int PushVec2(LuaReturnList& results, const Vector4& v) {
    const float xy[2] = {v.x, v.y};
    return results.PushVector2(xy);
}

// The user data of a hit, as a fifth result, when it names an object.
void PushHitUserData(LuaReturnList& results, const uint32_t* userData) {
    // A null or zero user data pushes nothing, so the caller returns four results instead of five.
    if (userData && *userData != 0) results.PushPhyUserdataPtr(userData);
}

// First contact of a circle of radius r whose centre moves from c by v with
// the fixed point p, strictly before the move's end; a centre already
// within r touches at once.
bool MovingCircleMeetsPoint(const Vector4& c, float r, const Vector4& v, const Vector4& p, float* t) {
    // m is the centre's offset from the point, and cc is |m|² − r². Example: c=(0,0), r=1,
    // v=(4,0), p=(3,0) gives m=(-3,0), cc=8, a=16, b=-12, disc=16 and hit=(12−4)/16=0.5. At that
    // moment the centre is at (2,0), one unit from p.
    const Vector4 m = Vec2(c.x - p.x, c.y - p.y);
    const float cc = Dot2(m, m) - r * r;
    if (cc <= 0.0f) {
        *t = 0.0f;
        return true;
    }
    // A circle that starts outside and does not move never meets the point.
    const float a = Dot2(v, v);
    if (a <= 0.0f) return false;
    const float b = Dot2(m, v);
    const float disc = b * b - a * cc;
    // A negative discriminant means the path misses the point. b ≥ 0 means the centre is not
    // closing in on it.
    if (disc < 0.0f || b >= 0.0f) return false;
    // The smaller root is the first touch, as a fraction of the move.
    const float hit = (-b - std::sqrt(disc)) / a;
    // The negated test also rejects a NaN. A touch exactly at the end of the move (hit = 1) does
    // not count.
    if (!(hit >= 0.0f && hit < 1.0f)) return false;
    *t = hit;
    return true;
}

// The ray query shared by RayHitCheck and RayHitCheck2D: true with the
// hit point, the normal, the reported category and the user data when a
// hit passes the folded masks.
struct RayHit {
    Vector4 normal;
    Vector4 point;
    uint32_t category = 0;
    // Set from the hit's data by RayHitCheck. PushHitUserData pushes it as a pointer when it is
    // non-zero.
    uint32_t* userData = nullptr;
};

bool CastRay(const Vector4& from, const Vector4& to, uint32_t include, uint32_t exclude, RayHit* out) {
    // With no current world, the ray misses and out is left untouched.
    SharedPhyWorld* world = QuesselLib::GetCurrentWorld();
    if (!world) return false;
    // Both masks are cut down to the season mask before folding. Example: an include of 0x60 under
    // a full mask folds to 0x60|0x1|0xA = 0x6B.
    const uint32_t mask = SeasonCollisionMask::Get();
    const uint32_t inc = physics::FoldMask(include & mask);
    const uint32_t exc = physics::FoldMask(exclude & mask);
    // RayHitCheck takes the start and the displacement, and reports how far along that
    // displacement the hit lies.
    const Vector4 move(to.x - from.x, to.y - from.y, to.z - from.z, 0.0f);
    float fraction = 0.0f;
    float normal[3] = {0.0f, 0.0f, 0.0f};
    uint32_t category = 0;
    uint32_t* userData = nullptr;
    if (!Hitcheck2D::RayHitCheck(world, b2Vec2(from.x, from.y), b2Vec2(move.x, move.y), inc, &fraction, normal,
                                 &category, &userData, 0.0f, exc))
        return false;
    // The fraction and the category are checked again against the folded masks. The negated
    // comparison also rejects a NaN fraction.
    if (!(fraction <= kRayFractionLimit) || (category & inc) == 0 || (category & exc) != 0) return false;
    out->normal = Vector4(normal[0], normal[1], normal[2], 0.0f);
    // The point is from + move × fraction. z is interpolated too, even though the query itself
    // uses only x and y.
    out->point = Vector4(from.x + move.x * fraction, from.y + move.y * fraction, from.z + move.z * fraction, 0.0f);
    // Example: c=0x1 under a full mask is reported as 0x21. Under mask 0x1 it is reported as 0x1.
    out->category = physics::UnfoldCategory(category, mask);
    out->userData = userData;
    return true;
}

int SphereSweep(lua_State* L) {
    // target and velocity are passed to the sweep by address, so the pushed values are whatever
    // the sweep leaves in them. Without a world they come back as given.
    Vector4 target = physics::VectorArg(L, 1);
    Vector4 velocity = physics::VectorArg(L, 2);
    const Vector4 start = physics::VectorArg(L, 3);
    const float radius = NumberArg(L, 4);
    // These masks reach PhysicsUtils::SphereSweep as read: they are neither folded nor cut to the
    // season mask.
    const uint32_t include = physics::MaskArg(L, 5, physics::kDefaultInclude);
    const uint32_t exclude = physics::MaskArg(L, 6, physics::kDefaultExclude);
    (void)LuaArg(L, 7).Boolean();
    bool hit = false;
    if (SharedPhyWorld* world = QuesselLib::GetCurrentWorld()) {
        uint32_t category = 0;
        uint32_t* userData = nullptr;
        hit = PhysicsUtils::SphereSweep(&target, start, radius, include, exclude, world, &velocity, nullptr, nullptr,
                                        nullptr, &category, &userData);
    }
    LuaReturnList results(L);
    results.PushBool(hit);
    results.PushVector3(&target.x);
    return results.PushVector3(&velocity.x);
}

int RayHitCheck(lua_State* L) {
    const Vector4 from = physics::VectorArg(L, 1);
    const Vector4 to = physics::VectorArg(L, 2);
    const uint32_t include = physics::MaskArg(L, 3, physics::kDefaultInclude);
    const uint32_t exclude = physics::MaskArg(L, 4, physics::kDefaultExclude);
    // On a miss CastRay leaves hit as constructed, so the normal, point and category 0 pushed are
    // the defaults.
    RayHit hit;
    const bool found = CastRay(from, to, include, exclude, &hit);
    LuaReturnList results(L);
    results.PushBool(found);
    results.PushVector3(&hit.normal.x);
    results.PushVector3(&hit.point.x);
    results.PushNumber((lua_Number)hit.category);
    if (found) PushHitUserData(results, hit.userData);
    // The count varies, four or five, depending on the user data, so the list's own count is
    // returned.
    return results.GetCount();
}

int RayHitCheck2D(lua_State* L) {
    const Vector4 from = physics::VectorArg(L, 1);
    const Vector4 to = physics::VectorArg(L, 2);
    const uint32_t include = physics::MaskArg(L, 3, physics::kDefaultInclude);
    const uint32_t exclude = physics::MaskArg(L, 4, physics::kDefaultExclude);
    // The 2D query reads x and y only.
    RayHit hit;
    // The z of the reported point is therefore zero.
    const bool found = CastRay(Vec2(from.x, from.y), Vec2(to.x, to.y), include, exclude, &hit);
    LuaReturnList results(L);
    results.PushBool(found);
    PushVec2(results, hit.normal);
    PushVec2(results, hit.point);
    // The category is pushed as bits here, where RayHitCheck pushes it as a number.
    results.PushBits(hit.category);
    if (found) PushHitUserData(results, hit.userData);
    return results.GetCount();
}

int IntersectMovingCircleLine(lua_State* L) {
    const Vector4 c = physics::VectorArg(L, 1);
    const float r = NumberArg(L, 2);
    const Vector4 v = physics::VectorArg(L, 3);
    const Vector4 n = physics::VectorArg(L, 4);
    const float d = NumberArg(L, 5);
    Vector4 contact;
    LuaReturnList results(L);
    // A miss returns only false. A hit returns true and the contact point.
    if (!physics::MovingCircleLine(c, r, v, n, d, &contact)) return results.PushBool(0);
    results.PushBool(1);
    return PushVec2(results, contact);
}

int IntersectMovingCircleLineSegment(lua_State* L) {
    const Vector4 c = physics::VectorArg(L, 1);
    const float r = NumberArg(L, 2);
    const Vector4 v = physics::VectorArg(L, 3);
    const Vector4 a = physics::VectorArg(L, 4);
    const Vector4 b = physics::VectorArg(L, 5);
    Vector4 point, position;
    bool endPoint = false;
    LuaReturnList results(L);
    // A hit returns four results: true, the point met, the end-point flag and the circle's
    // position.
    if (!physics::MovingCircleSegment(c, r, v, a, b, &point, &endPoint, &position)) return results.PushBool(0);
    results.PushBool(1);
    PushVec2(results, point);
    results.PushBool(endPoint);
    return PushVec2(results, position);
}

int ClosestPointLineSegment(lua_State* L) {
    const Vector4 p = physics::VectorArg(L, 1);
    const Vector4 a = physics::VectorArg(L, 2);
    const Vector4 b = physics::VectorArg(L, 3);
    const Vector4 e = Vec2(b.x - a.x, b.y - a.y);
    // t is the projection parameter of p along a→b. Example: a=(0,0), b=(2,0), p=(3,1) gives
    // e=(2,0), t=6/4=1.5, tc=1 and point (2,0). The results are then (2,0), 1.5 and 1.
    const float t = Dot2(Vec2(p.x - a.x, p.y - a.y), e) / Dot2(e, e);
    // NaN (a zero-length segment) passes through the clamp.
    const float tc = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    LuaReturnList results(L);
    PushVec2(results, Vec2(a.x + tc * e.x, a.y + tc * e.y));
    results.PushFloat(t);
    return results.PushFloat(tc);
}

int GetNormal2D(lua_State* L) {
    const Vector4 v = physics::VectorArg(L, 1);
    // True asks for a unit-length normal; otherwise the raw perpendicular is returned.
    const bool normalise = LuaArg(L, 2).Boolean();
    LuaReturnList results(L);
    return PushVec2(results, physics::Normal2D(v, normalise));
}

int IntersectRaySphere(lua_State* L) {
    const Vector4 from = physics::VectorArg(L, 1);
    const Vector4 to = physics::VectorArg(L, 2);
    Sphere sphere;
    sphere.centre = physics::VectorArg(L, 3);
    sphere.radius = NumberArg(L, 4);
    const Vector4 dir(to.x - from.x, to.y - from.y, to.z - from.z, 0.0f);
    const float length = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    Ray ray;
    ray.origin = from;
    // A zero-length ray gets the direction (0,0,1) and length 0, so the intersection code never
    // divides by zero here.
    ray.direction = length > 0.0f ? dir * (1.0f / length) : Vector4(0.0f, 0.0f, 1.0f, 0.0f);
    ray.length = length;
    float distance = 0.0f;
    const bool hit = RaySphereIntersect(ray, sphere, &distance, nullptr);
    LuaReturnList results(L);
    results.PushBool(hit);
    // The distance is pushed as 0 on a miss.
    return results.PushFloat(hit ? distance : 0.0f);
}

// A body argument of a joint function: null for the ground (nil, missing
// or not a body handle); false when it is a handle whose body is gone.
bool JointBodyArg(lua_State* L, int i, PhyBody** body) {
    *body = nullptr;
    // Anything other than a body box yields null here and counts as the ground.
    LuaPhyBody* handle = LuaClass<LuaPhyBody>::GetPtr(L, i);
    if (!handle) return true;
    *body = handle->phyBody;
    // A handle whose body is gone fails, and the joint function then returns nil.
    return *body != nullptr;
}

int CreateBody(lua_State* L) {
    const bool fixedRotation = LuaArg(L, 1).Boolean();
    LuaReturnList results(L);
    SharedPhyWorld* world = QuesselLib::GetCurrentWorld();
    // No world means nil and no handle.
    if (!world) return results.PushObject<LuaPhyBody>(nullptr);
    auto* handle = new LuaPhyBody();
    handle->CreateBody(world, fixedRotation, nullptr);
    // Creation failed, so the handle is deleted at once and nil is returned. Nothing is recorded
    // in the live set.
    if (!handle->phyBody) {
        delete handle;
        return results.PushObject<LuaPhyBody>(nullptr);
    }
    // Recorded so that FreeScriptHandles can free the handle if no script ever destroys it.
    LiveBodies().insert(handle);
    return results.PushObject(handle);
}

int DestroyBody(lua_State* L) {
    LuaPhyBody* handle = LuaClass<LuaPhyBody>::GetPtr(L, 1);
    // Anything other than a body handle is ignored, and there are no results.
    if (!handle) return 0;
    // Without a world the body is not destroyed here, but the handle is still freed.
    if (SharedPhyWorld* world = QuesselLib::GetCurrentWorld()) handle->DestroyBody(world);
    // Erased before the delete so the live set never keeps a freed pointer for FreeScriptHandles
    // to delete again.
    LiveBodies().erase(handle);
    delete handle;
    return 0;
}

int CreateJoint_Revolute(lua_State* L) {
    PhyBody *a = nullptr, *b = nullptr;
    // The && stops at a dead first body, so the second argument is then not read. A nil or missing
    // argument leaves that body null, meaning the ground.
    const bool bodiesOk = JointBodyArg(L, 1, &a) && JointBodyArg(L, 2, &b);
    const Vector4 anchor = physics::VectorArg(L, 3);
    LuaReturnList results(L);
    SharedPhyWorld* world = QuesselLib::GetCurrentWorld();
    // A missing world, or a handle whose body is gone, yields nil.
    if (!world || !bodiesOk) return results.PushObject<LuaPhyJoint_Revolute>(nullptr);
    auto* handle = new LuaPhyJoint_Revolute();
    // Only the anchor's x and y are used.
    if (!handle->CreateJoint(world, a, b, b2Vec2(anchor.x, anchor.y))) {
        delete handle;
        return results.PushObject<LuaPhyJoint_Revolute>(nullptr);
    }
    LiveJoints().insert(handle);
    return results.PushObject(handle);
}

int CreateJoint_Prismatic(lua_State* L) {
    PhyBody *a = nullptr, *b = nullptr;
    const bool bodiesOk = JointBodyArg(L, 1, &a) && JointBodyArg(L, 2, &b);
    const Vector4 anchor = physics::VectorArg(L, 3);
    const Vector4 axis = physics::VectorArg(L, 4);
    const bool collideConnected = LuaArg(L, 5).Boolean();
    LuaReturnList results(L);
    SharedPhyWorld* world = QuesselLib::GetCurrentWorld();
    if (!world || !bodiesOk) return results.PushObject<LuaPhyJoint_Prismatic>(nullptr);
    auto* handle = new LuaPhyJoint_Prismatic();
    // Only the x and y of the anchor and of the axis are used.
    if (!handle->CreateJoint(world, a, b, b2Vec2(anchor.x, anchor.y), b2Vec2(axis.x, axis.y), collideConnected)) {
        delete handle;
        return results.PushObject<LuaPhyJoint_Prismatic>(nullptr);
    }
    // Both joint kinds share the one live set of base pointers.
    LiveJoints().insert(handle);
    return results.PushObject(handle);
}

int DestroyJoint(lua_State* L) {
    LuaPhyJoint* handle = LuaClass<LuaPhyJoint>::GetPtr(L, 1);
    if (!handle) return 0;
    // Without a world the joint is not destroyed here, but the handle is still freed.
    if (SharedPhyWorld* world = QuesselLib::GetCurrentWorld()) handle->DestroyJoint(world);
    // Erased before the delete for the same reason as in DestroyBody.
    LiveJoints().erase(handle);
    delete handle;
    return 0;
}

}  // namespace physics_lib
}  // namespace

uint32_t physics::FreeScriptHandles() {
    // Both sets are swapped out before anything is deleted, so the library's live sets are already
    // empty while the handles are freed.
    std::unordered_set<LuaPhyJoint*> joints;
    joints.swap(physics_lib::LiveJoints());
    std::unordered_set<LuaPhyBody*> bodies;
    bodies.swap(physics_lib::LiveBodies());
    // Joints first: a library joint still in a world no longer names its
    // wrapper, and goes with its body or its world.
    for (LuaPhyJoint* handle : joints) delete handle;  // forgets the scripts' boxes of it
    for (LuaPhyBody* handle : bodies) {
        handle->DestroyBody(nullptr);  // the body, when its world still holds it, is switched off
        delete handle;                 // forgets the scripts' boxes of it
    }
    // The number of handles freed: joints plus bodies.
    return uint32_t(joints.size() + bodies.size());
}

uint32_t physics::MaskArg(lua_State* L, int index, uint32_t fallback) {
    switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL: return fallback;
    // The low 32 bits of the light userdata's pointer value are the mask.
    case LUA_TLIGHTUSERDATA: return (uint32_t) reinterpret_cast<uintptr_t>(lua_touserdata(L, index));
    default: LuaArg::TypeError(L, index, "userdata"); return 0;
    }
}

Vector4 physics::VectorArg(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type != LUA_TVECTOR2 && type != LUA_TVECTOR3) {
        LuaArg::TypeError(L, index, "vector");
        return Vector4();
    }
    const float* v = static_cast<const float*>(lua_tovector(L, index));
    // A vector2 gets z = 0; w is always 0.
    return Vector4(v[0], v[1], type == LUA_TVECTOR3 ? v[2] : 0.0f, 0.0f);
}

uint32_t physics::FoldMask(uint32_t x) { return x | ((x >> 5) & 1u) | (((x >> 6) & 1u) * 0xAu); }

uint32_t physics::UnfoldCategory(uint32_t c, uint32_t mask) {
    // Example: c=0x8 under a full mask gives 0x8|0x40 = 0x48. c=0x1 gives 0x21.
    const uint32_t unfolded = ((c & 0x1u) ? 0x20u : 0u) | ((c & 0xAu) ? 0x40u : 0u);
    return (c | unfolded) & mask;
}

Vector4 physics::Normal2D(const Vector4& v, bool normalise) {
    // Example: v=(3,4) gives (-4,3). Normalised, with length 5, that becomes (-0.8,0.6).
    Vector4 n = physics_lib::Vec2(-v.y, v.x);
    const float length2 = physics_lib::Dot2(n, n);
    // A zero vector stays zero even when normalising is asked for.
    if (normalise && length2 > 0.0f) {
        const float inv = 1.0f / std::sqrt(length2);
        n.x *= inv;
        n.y *= inv;
        // If a component comes out NaN, x is replaced with 0 and y with 1.
        if (std::isnan(n.x)) n.x = 0.0f;
        if (std::isnan(n.y)) n.y = 1.0f;
    }
    return n;
}

bool physics::MovingCircleLine(const Vector4& c, float r, const Vector4& v, const Vector4& n, float d,
                               Vector4* contact) {
    // dist is the centre's signed distance from the line when n has unit length. s is r toward the
    // centre's side of the line.
    const float dist = physics_lib::Dot2(n, c) - d;
    const float s = dist > 0.0f ? r : -r;
    // Already within r: the contact is the centre moved r toward the line, with no move needed.
    if (std::fabs(dist) <= r) {
        *contact = physics_lib::Vec2(c.x - s * n.x, c.y - s * n.y);
        return true;
    }
    const float den = physics_lib::Dot2(n, v);
    // The circle must be closing in: the product of den and dist must be negative. Otherwise,
    // moving away or moving parallel, there is no contact.
    if (den * dist >= 0.0f) return false;
    // t is the fraction of the move at which the signed distance reaches s. Example: c=(0,5), r=1,
    // v=(0,-10), n=(0,1), d=0 gives dist=5, s=1, den=-10 and t=0.4. The contact is then (0,0).
    const float t = (s - dist) / den;
    if (t > 1.0f) return false;
    *contact = physics_lib::Vec2(c.x + t * v.x - s * n.x, c.y + t * v.y - s * n.y);
    return true;
}

bool physics::MovingCircleSegment(const Vector4& c, float r, const Vector4& v, const Vector4& a, const Vector4& b,
                                  Vector4* point, bool* endPoint, Vector4* position) {
    const Vector4 e = physics_lib::Vec2(b.x - a.x, b.y - a.y);
    // A unit normal, with d chosen so the line passes through a.
    const Vector4 n = Normal2D(e, true);
    const float d = physics_lib::Dot2(a, n);
    Vector4 q;
    // The ends are tried only after the infinite line is met. A circle that misses the line
    // reports no hit.
    if (!MovingCircleLine(c, r, v, n, d, &q)) return false;
    // s is the contact's parameter along a→b. 0 to 1 lies on the segment.
    const float s = physics_lib::Dot2(physics_lib::Vec2(q.x - a.x, q.y - a.y), e) / physics_lib::Dot2(e, e);
    if (s >= 0.0f && s <= 1.0f) {
        *point = q;
        *endPoint = false;
        *position = physics_lib::Vec2(q.x + (r + physics_lib::kContactPush) * n.x, q.y + (r + physics_lib::kContactPush) * n.y);
        return true;
    }
    const float moveLength = std::sqrt(physics_lib::Dot2(v, v));
    // The unit move direction, or zero for no move, along which the end-point position is pushed
    // by kContactPush.
    const Vector4 dir = moveLength > 0.0f ? physics_lib::Vec2(v.x / moveLength, v.y / moveLength) : physics_lib::Vec2(0.0f, 0.0f);
    // a is tried before b, and the first end that is met wins.
    for (const Vector4* end : {&a, &b}) {
        float t = 0.0f;
        if (!physics_lib::MovingCircleMeetsPoint(c, r, v, *end, &t)) continue;
        *point = physics_lib::Vec2(end->x, end->y);
        *endPoint = true;
        *position = physics_lib::Vec2(c.x + t * v.x + physics_lib::kContactPush * dir.x, c.y + t * v.y + physics_lib::kContactPush * dir.y);
        return true;
    }
    return false;
}

int physics::luaopen(lua_State* L) {
    frLua::FromLuaState(L);
    // The class table is left on top, and RegisterFunction with -1 fills the table at the top.
    LuaClass<physics>::CreateClassTable(L);
    frLuaStack stack(L);
    stack.RegisterFunction("SphereSweep", &physics_lib::SphereSweep, -1);
    stack.RegisterFunction("RayHitCheck", &physics_lib::RayHitCheck, -1);
    stack.RegisterFunction("RayHitCheck2D", &physics_lib::RayHitCheck2D, -1);
    stack.RegisterFunction("IntersectMovingCircleLine", &physics_lib::IntersectMovingCircleLine, -1);
    stack.RegisterFunction("IntersectMovingCircleLineSegment", &physics_lib::IntersectMovingCircleLineSegment, -1);
    stack.RegisterFunction("ClosestPointLineSegment", &physics_lib::ClosestPointLineSegment, -1);
    stack.RegisterFunction("GetNormal2D", &physics_lib::GetNormal2D, -1);
    stack.RegisterFunction("IntersectRaySphere", &physics_lib::IntersectRaySphere, -1);
    stack.RegisterFunction("CreateBody", &physics_lib::CreateBody, -1);
    stack.RegisterFunction("DestroyBody", &physics_lib::DestroyBody, -1);
    stack.RegisterFunction("CreateJoint_Revolute", &physics_lib::CreateJoint_Revolute, -1);
    stack.RegisterFunction("CreateJoint_Prismatic", &physics_lib::CreateJoint_Prismatic, -1);
    stack.RegisterFunction("DestroyJoint", &physics_lib::DestroyJoint, -1);
    // The one result is the class table.
    return 1;
}
