// Script bindings of "LuaPhyBody" and "LuaPhyUserdata". Every method reads
// self from argument 1 (then removed) and answers nothing when it is no body
// handle, its box was emptied or the handle holds no body. Arguments of the
// wrong type go to the silent type hook and read as 0, (0, 0) or the empty
// set; booleans are truth values.
#include <cstdint>

#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "objects/physics/LuaPhyClasses.h"
#include "objects/physics/PhyBody.h"
#include "script/frLuaStack.h"

// Named inside the anonymous namespace: the sanitizer build compiles the
// library in unity batches beside other bindings with methods of the same names.
namespace {
namespace phybody_wrap {

// The body of the handle at argument 1 (removed); null when none.
PhyBody* TakePhyBodySelf(lua_State* L, LuaPhyBody** handle = nullptr) {
    LuaPhyBody* self = LuaClass<LuaPhyBody>::GetPtr(L, 1);
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    if (handle) *handle = self;
    return self ? self->phyBody : nullptr;
}

float PhyNumberArg(lua_State* L, int i) { return (float)LuaArg(L, i).Number(); }

// A vector2 argument; (0, 0) through the hook for anything else.
Vector4 PhyVector2Arg(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TVECTOR2) {
        LuaArg::TypeError(L, i, "vector2");
        return Vector4();
    }
    const float* v = static_cast<const float*>(lua_tovector(L, i));
    return Vector4(v[0], v[1], 0.0f, 0.0f);
}

// A Flagset argument: the low 32 bits of a light userdata's pointer value;
// the empty set through the hook for anything else (a box or a vector
// would otherwise give an unrelated address as bits).
uint32_t PhyFlagsetArg(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TLIGHTUSERDATA) {
        LuaArg::TypeError(L, i, "userdata");
        return 0;
    }
    return (uint32_t)reinterpret_cast<uintptr_t>(lua_touserdata(L, i));
}

int PushPhyFlagset(lua_State* L, uint32_t bits) {
    LuaPushLightUserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(bits)));
    return 1;
}

int PushPhyVector(lua_State* L, const Vector4& v) {
    const float xy[2] = {v.x, v.y};
    return LuaReturnList(L).PushVector2(xy);
}

int PushPhyNumber(lua_State* L, float v) { return LuaReturnList(L).PushFloat(v); }

#define PHYBODY_SELF                          \
    PhyBody* body = TakePhyBodySelf(L);       \
    if (!body) return 0

int MakeCircle(lua_State* L) { PHYBODY_SELF; body->MakeCircle(PhyNumberArg(L, 1)); return 0; }
int MakeRectangle(lua_State* L) {
    PHYBODY_SELF;
    body->MakeRectangle(PhyNumberArg(L, 1), PhyNumberArg(L, 2));
    return 0;
}
int MakePolygon(lua_State* L) {
    PHYBODY_SELF;
    Vector4 points[b2_maxPolygonVertices];
    uint32_t count = 0;
    // Entries 1, 2, ... up to the first nil or 8 points; anything but a
    // table gives no points (and the polygon is refused).
    if (lua_istable(L, 1)) {
        while (count < (uint32_t)b2_maxPolygonVertices) {
            lua_rawgeti(L, 1, (int)count + 1);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            points[count++] = PhyVector2Arg(L, lua_gettop(L));
            lua_pop(L, 1);
        }
    }
    body->MakePolygon(points, count);
    return 0;
}
int ClearShapes(lua_State* L) { PHYBODY_SELF; body->ClearShapes(); return 0; }
int SetPosition(lua_State* L) { PHYBODY_SELF; body->SetPosition(PhyVector2Arg(L, 1)); return 0; }
int SetVelocity(lua_State* L) { PHYBODY_SELF; body->SetVelocity(PhyVector2Arg(L, 1)); return 0; }
int SetOrientation(lua_State* L) { PHYBODY_SELF; body->SetOrientation(PhyNumberArg(L, 1)); return 0; }
int SetAngVelocity(lua_State* L) { PHYBODY_SELF; body->SetAngVelocity(PhyNumberArg(L, 1)); return 0; }
int GetPosition(lua_State* L) { PHYBODY_SELF; return PushPhyVector(L, body->GetPosition()); }
int GetVelocity(lua_State* L) { PHYBODY_SELF; return PushPhyVector(L, body->GetVelocity()); }
int GetOrientation(lua_State* L) { PHYBODY_SELF; return PushPhyNumber(L, body->GetOrientation()); }
int GetAngVelocity(lua_State* L) { PHYBODY_SELF; return PushPhyNumber(L, body->GetAngVelocity()); }
int SetBullet(lua_State* L) { PHYBODY_SELF; body->SetBullet(lua_toboolean(L, 1) != 0); return 0; }
int IsBullet(lua_State* L) { PHYBODY_SELF; return PushPhyNumber(L, body->IsBullet()); }
int SetLinearDamping(lua_State* L) { PHYBODY_SELF; body->SetLinearDamping(PhyNumberArg(L, 1)); return 0; }
int SetAngularDamping(lua_State* L) { PHYBODY_SELF; body->SetAngularDamping(PhyNumberArg(L, 1)); return 0; }
int GetLinearDamping(lua_State* L) { PHYBODY_SELF; return PushPhyNumber(L, body->GetLinearDamping()); }
int GetAngularDamping(lua_State* L) { PHYBODY_SELF; return PushPhyNumber(L, body->GetAngularDamping()); }
int SetPositionAlsoSmoothed(lua_State* L) {
    PHYBODY_SELF;
    body->SetPositionAlsoSmoothed(PhyVector2Arg(L, 1));
    return 0;
}
int SetOrientationAlsoSmoothed(lua_State* L) {
    PHYBODY_SELF;
    body->SetOrientationAlsoSmoothed(PhyNumberArg(L, 1));
    return 0;
}
int GetSmoothedPosition(lua_State* L) { PHYBODY_SELF; return PushPhyVector(L, body->GetSmoothedPosition()); }
int GetSmoothedOrientation(lua_State* L) { PHYBODY_SELF; return PushPhyNumber(L, body->GetSmoothedOrientation()); }
int SetFilterCategory(lua_State* L) { PHYBODY_SELF; body->SetFilterCategory(PhyFlagsetArg(L, 1)); return 0; }
int SetFilterMask(lua_State* L) { PHYBODY_SELF; body->SetFilterMask(PhyFlagsetArg(L, 1)); return 0; }
int SetFilterExclude(lua_State* L) { PHYBODY_SELF; body->SetFilterExclude(PhyFlagsetArg(L, 1)); return 0; }
int GetFilterCategory(lua_State* L) { PHYBODY_SELF; return PushPhyFlagset(L, body->GetFilterCategory()); }
int GetFilterMask(lua_State* L) { PHYBODY_SELF; return PushPhyFlagset(L, body->GetFilterMask()); }
int GetFilterExclude(lua_State* L) { PHYBODY_SELF; return PushPhyFlagset(L, body->GetFilterExclude()); }
int SetSensor(lua_State* L) { PHYBODY_SELF; body->SetSensor(lua_toboolean(L, 1) != 0); return 0; }
int SetDensity(lua_State* L) { PHYBODY_SELF; body->SetDensity(PhyNumberArg(L, 1)); return 0; }
int GetDensity(lua_State* L) { PHYBODY_SELF; return PushPhyNumber(L, body->GetDensity()); }
// These two answer with their argument exactly as it was passed.
int EnableRotation(lua_State* L) {
    PHYBODY_SELF;
    body->EnableRotation(lua_toboolean(L, 1) != 0);
    lua_pushvalue(L, 1);
    return 1;
}
int EnableFriction(lua_State* L) {
    PHYBODY_SELF;
    body->EnableFriction(lua_toboolean(L, 1) != 0);
    lua_pushvalue(L, 1);
    return 1;
}
int SetPhysicsParams(lua_State* L) {
    PHYBODY_SELF;
    body->SetPhysicsParams(PhyNumberArg(L, 1), PhyNumberArg(L, 2));
    return 0;
}
int SetCollisionRecording(lua_State* L) {
    PHYBODY_SELF;
    body->SetCollisionRecording(lua_toboolean(L, 1) != 0);
    return 0;
}
// A table of the body's records at 1.. ({vVel, vNormal[, cUserdata]}); the
// records are cleared.
int PullRecentCollisions(lua_State* L) {
    PHYBODY_SELF;
    const int32_t count = body->GetRecentCollisionCount();
    lua_createtable(L, count, 0);
    for (int32_t i = 0; i < count; ++i) {
        const RecentCollision* r = body->GetRecentCollision(i);
        if (!r) break;
        lua_createtable(L, 0, 3);
        lua_pushvector2(L, r->velocityX, r->velocityY);
        lua_setfield(L, -2, "vVel");
        lua_pushvector2(L, r->normalX, r->normalY);
        lua_setfield(L, -2, "vNormal");
        if (r->other && r->other->GetUserData()) {
            LuaReturnList(L).PushPhyUserdataPtr(r->other->GetUserData());
            lua_setfield(L, -2, "cUserdata");
        }
        lua_rawseti(L, -2, i + 1);
    }
    body->ClearRecentCollisions();
    return 1;
}
// Stored in the handle, not forwarded: reports see it through the body's
// user data.
int SetObjectID(lua_State* L) {
    LuaPhyBody* handle = nullptr;
    if (!TakePhyBodySelf(L, &handle)) return 0;
    handle->objectId = (uint32_t)LuaArg(L, 1).Integer();
    return 0;
}

#undef PHYBODY_SELF

const luaL_Reg kPhyBodyMethods[] = {
    {"MakeCircle", MakeCircle},
    {"MakeRectangle", MakeRectangle},
    {"MakePolygon", MakePolygon},
    {"ClearShapes", ClearShapes},
    {"SetPosition", SetPosition},
    {"SetVelocity", SetVelocity},
    {"SetOrientation", SetOrientation},
    {"SetAngVelocity", SetAngVelocity},
    {"GetPosition", GetPosition},
    {"GetVelocity", GetVelocity},
    {"GetOrientation", GetOrientation},
    {"GetAngVelocity", GetAngVelocity},
    {"SetBullet", SetBullet},
    {"IsBullet", IsBullet},
    {"SetLinearDamping", SetLinearDamping},
    {"SetAngularDamping", SetAngularDamping},
    {"GetLinearDamping", GetLinearDamping},
    {"GetAngularDamping", GetAngularDamping},
    {"SetPositionAlsoSmoothed", SetPositionAlsoSmoothed},
    {"SetOrientationAlsoSmoothed", SetOrientationAlsoSmoothed},
    {"GetSmoothedPosition", GetSmoothedPosition},
    {"GetSmoothedOrientation", GetSmoothedOrientation},
    {"SetFilterCategory", SetFilterCategory},
    {"SetFilterMask", SetFilterMask},
    {"SetFilterExclude", SetFilterExclude},
    {"GetFilterCategory", GetFilterCategory},
    {"GetFilterMask", GetFilterMask},
    {"GetFilterExclude", GetFilterExclude},
    {"SetSensor", SetSensor},
    {"SetDensity", SetDensity},
    {"GetDensity", GetDensity},
    {"EnableRotation", EnableRotation},
    {"EnableFriction", EnableFriction},
    {"SetPhysicsParams", SetPhysicsParams},
    {"SetCollisionRecording", SetCollisionRecording},
    {"PullRecentCollisions", PullRecentCollisions},
    {"SetObjectID", SetObjectID},
};
static_assert(sizeof(kPhyBodyMethods) / sizeof(kPhyBodyMethods[0]) == 37);

// The stored id read as signed, as a script number (single precision).
int GetObjectID(lua_State* L) {
    const LuaPhyUserdata* self = LuaClass<LuaPhyUserdata>::GetPtr(L, 1);
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    if (!self) return 0;
    return LuaReturnList(L).PushFloat((float)(int32_t)self->objectId);
}

}  // namespace phybody_wrap
}  // namespace

int LuaReturnList::PushPhyUserdataPtr(const uint32_t* value) {
    if (!value)
        lua_pushnil(m_state);
    else
        LuaClass<LuaPhyUserdata>::PushValue(m_state, LuaPhyUserdata{*value});
    return ++m_count;
}

int LuaPhyBodyClass::luaopen(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaPhyBody>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& m : phybody_wrap::kPhyBodyMethods) stack.RegisterFunction(m.name, m.func, -1);
    return 1;
}

int LuaPhyBodyClass::luaopenUserdata(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaPhyUserdata>::CreateClassTable(L);
    frLuaStack(L).RegisterFunction("GetObjectID", phybody_wrap::GetObjectID, -1);
    return 1;
}
