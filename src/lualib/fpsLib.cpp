/*
 * Script bindings for moving a circle through the current 2D physics world and testing it for
 * overlap. Each function reads 2D vector arguments with z dropped, a radius, and include and
 * exclude masks that fall back to the physics defaults. It runs its query only when QuesselLib
 * reports a current world, then pushes its results through a LuaReturnList. GroundProbe is shared
 * by both movers.
 */
#include "lualib/fpsLib.h"

#include <algorithm>

#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "lualib/QuesselLib.h"
#include "lualib/physics.h"
#include "objects/physics/Hitcheck2D.h"
#include "objects/physics/LuaPhyClasses.h"
#include "objects/physics/PhysicsUtils.h"
#include "script/frLuaStack.h"

// Named inside the anonymous namespace: the library is compiled in unity
// batches beside other libraries with helpers of the same names.
namespace {
namespace fpslib_impl {

float NumberArg(lua_State* L, int i) { return (float)LuaArg(L, i).Number(); }

// Vectors here are vector2 values: only x and y are kept.
Vector4 Vector2Arg(lua_State* L, int i) {
    // Only x and y of what physics::VectorArg reads are kept; z and w are set to zero.
    const Vector4 v = physics::VectorArg(L, i);
    return Vector4(v.x, v.y, 0.0f, 0.0f);
}

int PushVec2(LuaReturnList& results, const Vector4& v) {
    const float xy[2] = {v.x, v.y};
    return results.PushVector2(xy);
}

// The user data of the shape hit, as a LuaPhyUserdata, or nil when it is
// null or 0.
int PushUserData(LuaReturnList& results, const uint32_t* userData) {
    return results.PushPhyUserdataPtr(userData && *userData != 0 ? userData : nullptr);
}

// Arguments are target, start, velocity, radius, include and exclude. Without a world, hit is
// false and target and velocity come back as given. It answers 8 values, or 9 when there is user
// data: no nil stands in for missing user data.
int AdvanceBrisvell(lua_State* L) {
    Vector4 target = Vector2Arg(L, 1);
    const Vector4 start = Vector2Arg(L, 2);
    Vector4 velocity = Vector2Arg(L, 3);
    const float radius = NumberArg(L, 4);
    const uint32_t include = physics::MaskArg(L, 5, physics::kDefaultInclude);
    const uint32_t exclude = physics::MaskArg(L, 6, physics::kDefaultExclude);
    Vector4 normal(0.0f, 1.0f, 0.0f, 0.0f);
    Vector4 firstNormal(0.0f, 1.0f, 0.0f, 0.0f);
    Vector4 firstPosition;
    uint32_t category = 0;
    uint32_t* userData = nullptr;
    bool hit = false;
    SharedPhyWorld* world = QuesselLib::GetCurrentWorld();
    if (world)
        hit = PhysicsUtils::SphereSweep(&target, start, radius, include, exclude, world, &velocity, &normal,
                                        &firstNormal, &firstPosition, &category, &userData);
    // This runs even without a world, and then answers 0. It overwrites normal only when its ray
    // hits, so the pushed normal is the ground's, else the sweep's, else straight up.
    const float ground = fpsLib::GroundProbe(world, target, include, exclude, &normal);
    LuaReturnList results(L);
    results.PushBool(hit);
    PushVec2(results, target);
    PushVec2(results, velocity);
    PushVec2(results, normal);
    PushVec2(results, firstNormal);
    PushVec2(results, firstPosition);
    results.PushFloat(ground);
    int count = results.PushBits(category);
    if (userData && *userData != 0) count = results.PushPhyUserdataPtr(userData);
    return count;
}

int AdvanceSphereSweep(lua_State* L) {
    const int argc = lua_gettop(L);
    Vector4 target = Vector2Arg(L, 1);
    const Vector4 start = Vector2Arg(L, 2);
    const float radius = NumberArg(L, 3);
    const uint32_t include = physics::MaskArg(L, 4, physics::kDefaultInclude);
    const uint32_t exclude = physics::MaskArg(L, 5, physics::kDefaultExclude);
    SharedPhyWorld* world = QuesselLib::GetCurrentWorld();
    LuaReturnList results(L);
    // The count includes trailing nils, so six arguments with a nil sixth still take the full form
    // with a factor of 1. Fewer than six give a sweep with factor 1 and no outputs, answering 0 or
    // 1 and the target.
    if (argc < 6) {
        bool hit = false;
        if (world)
            hit = PhysicsUtils::AdvanceSphereSweep(&target, start, radius, include, exclude, world, 1.0f, nullptr,
                                                   nullptr, nullptr, nullptr);
        results.PushInt(hit ? 1 : 0);
        return PushVec2(results, target);
    }
    const float factor = lua_isnoneornil(L, 6) ? 1.0f : NumberArg(L, 6);
    Vector4 velocity = lua_isnoneornil(L, 7) ? Vector4() : Vector2Arg(L, 7);
    const bool groundCheck = LuaArg(L, 8).Boolean();
    Vector4 normal(0.0f, 1.0f, 0.0f, 0.0f);
    uint32_t category = 0;
    uint32_t* userData = nullptr;
    bool hit = false;
    if (world)
        hit = PhysicsUtils::AdvanceSphereSweep(&target, start, radius, include, exclude, world, factor, &velocity,
                                               &normal, &category, &userData);
    results.PushInt(hit ? 1 : 0);
    PushVec2(results, target);
    PushVec2(results, velocity);
    PushVec2(results, normal);
    results.PushBits(category);
    int count = PushUserData(results, userData);
    // The full form answers 6 values: hit, target, velocity, normal, bits, and user data or nil. A
    // true eighth argument adds the ground height and ground normal, for 8.
    if (!groundCheck) return count;
    // This starts straight up and keeps that value when the probe finds nothing; it does not take
    // the sweep's normal.
    Vector4 groundNormal(0.0f, 1.0f, 0.0f, 0.0f);
    results.PushFloat(fpsLib::GroundProbe(world, target, include, exclude, &groundNormal));
    return PushVec2(results, groundNormal);
}

int IntersectSphere(lua_State* L) {
    const Vector4 centre = Vector2Arg(L, 1);
    const float radius = NumberArg(L, 2);
    const uint32_t include = physics::MaskArg(L, 3, physics::kDefaultInclude);
    const uint32_t exclude = physics::MaskArg(L, 4, physics::kDefaultExclude);
    uint32_t category = 0;
    uint32_t* userData = nullptr;
    bool overlap = false;
    if (SharedPhyWorld* world = QuesselLib::GetCurrentWorld())
        overlap = Hitcheck2D::IntersectSphere(world, b2Vec2(centre.x, centre.y), radius, include, exclude, &category,
                                              &userData);
    // Whatever the query wrote is dropped on a miss, so a miss always answers false, zero bits and
    // nil.
    if (!overlap) {
        category = 0;
        userData = nullptr;
    }
    LuaReturnList results(L);
    results.PushBool(overlap);
    results.PushBits(category);
    return PushUserData(results, userData);
}

}  // namespace fpslib_impl
}  // namespace

float fpsLib::GroundProbe(SharedPhyWorld* world, const Vector4& p, uint32_t include, uint32_t exclude,
                          Vector4* normal) {
    if (!world) return 0.0f;
    float fraction = 0.0f;
    // The ray's normal is seeded from the caller's, so normal must not be null.
    float n[3] = {normal->x, normal->y, 0.0f};
    uint32_t category = 0;
    uint32_t* userData = nullptr;
    // The ray starts kProbeLift above p and runs kProbeDepth straight down; a miss answers 0 with
    // normal unchanged.
    if (!Hitcheck2D::RayHitCheck(world, b2Vec2(p.x, p.y + kProbeLift), b2Vec2(0.0f, -kProbeDepth), include, &fraction,
                                 n, &category, &userData, 0.0f, exclude))
        return 0.0f;
    *normal = Vector4(n[0], n[1], 0.0f, 0.0f);
    // The normal has already been written even when this limit rejects the hit.
    if (fraction > kProbeFractionLimit) return 0.0f;
    // Example: ground exactly at p.y gives a fraction of 0.2/50.2 ≈ 0.003984. Minus 0.0001 that is
    // 0.003884, times 50.2 is 0.19498, and minus 0.2 it is about -0.005. A fraction of 0 gives
    // -0.2.
    const float f = std::max(0.0f, fraction - 0.0001f);
    return f * kProbeDepth - kProbeLift;
}

int fpsLib::luaopen(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<fpsLib>::CreateClassTable(L);
    frLuaStack stack(L);
    stack.RegisterFunction("AdvanceBrisvell", &fpslib_impl::AdvanceBrisvell, -1);
    stack.RegisterFunction("AdvanceSphereSweep", &fpslib_impl::AdvanceSphereSweep, -1);
    stack.RegisterFunction("IntersectSphere", &fpslib_impl::IntersectSphere, -1);
    return 1;
}
