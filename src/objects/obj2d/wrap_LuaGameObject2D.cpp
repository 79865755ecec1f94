/*
 * Exposes the 2D object to scripts: each function takes self from argument 1 through Take2DSelf,
 * which removes it so the method's own arguments start at index 1, and returns nothing when self
 * is missing or destroyed. Argument types are checked first and a mismatch raises a fixed message
 * through LuaRaiseMessage; otherwise the call is forwarded to a LuaGameObject2D setter or a field
 * is read and pushed. kObj2DMethods pairs the script names with these functions, with GetScale
 * sharing GetHScale, and Register creates the class table and registers every entry in table
 * order.
 */
#include <cmath>
#include <cstdio>

#include "lauxlib.h"
#include "gui/res/Sprite.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaError.h"
#include "luabind/LuaReturnList.h"
#include "luabind/ColourClass.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/obj2d/LuaGameObject2DClass.h"
#include "script/frLuaStack.h"

namespace {

// Pi is kept as a double so that the reduction in SetGfxAngle happens in double before the value
// is narrowed to float.
constexpr double kWrap2DPi = 3.14159265358979323846;

// Self from argument 1, which is removed; null when it is no 2D-object
// instance or its object was destroyed (the method then returns nothing).
LuaGameObject2D* Take2DSelf(lua_State* L) {
    LuaGameObject2D* self = LuaClass<LuaGameObject2D>::GetPtr(L, 1);
    // Removing self shifts the remaining arguments down, so every method reads its parameters from
    // index 1. The guard avoids touching an empty stack.
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self;
}

float Num2D(lua_State* L, int i) { return (float)lua_tonumber(L, i); }
// lua_isnumber also accepts strings that convert to numbers, so "3" passes these checks.
bool IsNum2D(lua_State* L, int i) { return lua_isnumber(L, i) != 0; }
// This is a strict type test: nil or 0 do not count as booleans here, even though Bool2D would
// read them by truthiness.
bool IsBool2D(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
bool Bool2D(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }

// Returns the result count so callers can return it directly.
int Push2(lua_State* L, float x, float y) {
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

// Must come first in each method, because it removes argument 1. A missing self ends the call with
// zero results rather than an error.
#define OBJ2D_SELF                                 \
    LuaGameObject2D* self = Take2DSelf(L);         \
    if (!self) return 0

// Reads two numbers into (x, y) or raises the message.
#define OBJ2D_TWO_FLOATS(msg)                                         \
    if (!IsNum2D(L, 1) || !IsNum2D(L, 2)) return LuaRaiseMessage(L, msg); \
    const float x = Num2D(L, 1), y = Num2D(L, 2)

// Only argument 1 is checked; extra arguments are ignored.
#define OBJ2D_ONE_FLOAT(msg)                            \
    if (!IsNum2D(L, 1)) return LuaRaiseMessage(L, msg); \
    const float v = Num2D(L, 1)

// Only argument 1 is checked, and it must be an actual boolean value.
#define OBJ2D_ONE_BOOL(msg)                              \
    if (!IsBool2D(L, 1)) return LuaRaiseMessage(L, msg); \
    const bool b = Bool2D(L, 1)

int GetAcceleration(lua_State* L) { OBJ2D_SELF; return Push2(L, self->acceleration.x, self->acceleration.y); }
int GetAlpha(lua_State* L) { OBJ2D_SELF; lua_pushnumber(L, self->GetAlpha()); return 1; }
int GetColour(lua_State* L) {
    OBJ2D_SELF;
    float r, g, b;
    self->GetColour(&r, &g, &b);
    lua_pushnumber(L, r);
    lua_pushnumber(L, g);
    lua_pushnumber(L, b);
    return 3;
}
// Reads facingAngle, the value SetGfxAngle writes through SetFacingAngle.
int GetGfxAngle(lua_State* L) { OBJ2D_SELF; lua_pushnumber(L, self->facingAngle); return 1; }
int GetHScale(lua_State* L) { OBJ2D_SELF; lua_pushnumber(L, self->scale.x); return 1; }
int GetIdealPosition(lua_State* L) { OBJ2D_SELF; return Push2(L, self->nextPosition.x, self->nextPosition.y); }
int GetLifetime(lua_State* L) { OBJ2D_SELF; lua_pushnumber(L, self->lifetime); return 1; }
int GetPosition(lua_State* L) { OBJ2D_SELF; return Push2(L, self->position.x, self->position.y); }
int GetSize(lua_State* L) {
    OBJ2D_SELF;
    Vector4 s;
    self->GetSize(&s);
    return Push2(L, s.x, s.y);
}
int GetVelocity(lua_State* L) { OBJ2D_SELF; return Push2(L, self->velocity.x, self->velocity.y); }
int GetVScale(lua_State* L) { OBJ2D_SELF; lua_pushnumber(L, self->scale.y); return 1; }
int GetZDepth(lua_State* L) { OBJ2D_SELF; lua_pushnumber(L, self->depth); return 1; }
int GetFlipH(lua_State* L) { OBJ2D_SELF; lua_pushboolean(L, (self->flags2D & LuaGameObject2D::kFlipH) != 0); return 1; }
int GetFlipV(lua_State* L) { OBJ2D_SELF; lua_pushboolean(L, (self->flags2D & LuaGameObject2D::kFlipV) != 0); return 1; }

int SetAcceleration(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_TWO_FLOATS("GameObject2D:SetAcceleration expected two floats'");
    self->SetAcceleration(x, y);
    return 0;
}
int SetAlpha(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("incorrect argument to function `GameObject2D:SetAlpha' (expected float)");
    self->SetAlpha(v);
    return 0;
}
int SetAutoMovement(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_BOOL("LuaGameObject2D:Lua_SetAutoMovement expects one boolean.");
    self->SetAutoMovement(b);
    return 0;
}
// One argument must be a colour instance and three must all be numbers. Any other count, for
// example two, raises kEither.
int SetColour(lua_State* L) {
    OBJ2D_SELF;
    static const char kEither[] =
        "Incorrect argument to function 'GameObject2D:SetColour' - expected either one lua colour or three numbers.";
    const int n = lua_gettop(L);
    if (n == 1) {
        const f3dColour* c = LuaClass<f3dColour>::GetPtr(L, 1);
        if (!c) return LuaRaiseMessage(L, kEither);
        self->SetColour(*c);
        return 0;
    }
    if (n != 3) return LuaRaiseMessage(L, kEither);
    if (!IsNum2D(L, 1) || !IsNum2D(L, 2) || !IsNum2D(L, 3))
        return LuaRaiseMessage(L, "incorrect argument to function `GameObject2D:SetColour' (expected three numbers)");
    self->SetColour(Num2D(L, 1), Num2D(L, 2), Num2D(L, 3));
    return 0;
}
int SetFadeRate(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("incorrect argument to function `GameObject2D:SetFadeRate' (expected float)");
    self->SetFadeRate(v);
    return 0;
}
int SetFlipH(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_BOOL("incorrect argument to function `GameObject2D:SetFlipH' (expected a boolean)");
    self->SetFlipH(b);
    return 0;
}
int SetFlipV(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_BOOL("incorrect argument to function `GameObject2D:SetFlipV' (expected a boolean)");
    self->SetFlipV(b);
    return 0;
}
int SetGfxAngle(lua_State* L) {
    OBJ2D_SELF;
    if (!IsNum2D(L, 1)) return LuaRaiseMessage(L, "incorrect argument to function `GameObject2D:SetGfxAngle'");
    double a = lua_tonumber(L, 1);
    // A non-finite angle changes nothing; a huge one is reduced at once
    // rather than by millions of whole turns.
    if (!std::isfinite(a)) return 0;
    // Beyond 4 pi the value is first reduced by fmod into (-2 pi, 2 pi), so the loops below run at
    // most once or twice.
    if (std::fabs(a) > 4.0 * kWrap2DPi) a = std::fmod(a, 2.0 * kWrap2DPi);
    float f = (float)a;
    // The loops wrap into (-pi, pi]. For example, 7.0 becomes 7.0 - 6.283 = 0.717, and -pi becomes
    // pi.
    const float twoPi = (float)(2.0 * kWrap2DPi), pi = (float)kWrap2DPi;
    while (f > pi) f -= twoPi;
    while (f <= -pi) f += twoPi;
    // SetFacingAngle runs only when the wrapped angle differs from the current facingAngle.
    if (f != self->facingAngle) self->SetFacingAngle(f);
    return 0;
}
int SetHScale(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("incorrect argument to function `GameObject2D:SetHScale': expected float");
    self->SetScaleX(v);
    return 0;
}
int SetLifetime(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("incorrect argument to function `GameObject2D:SetLifetime' (expected float)");
    self->SetLifetime(v);
    return 0;
}
int SetLight(lua_State* L) {
    OBJ2D_SELF;
    // The radius is checked before the argument count, so a non-number first argument raises this
    // message even when the count is also wrong.
    if (!IsNum2D(L, 1))
        return LuaRaiseMessage(
            L, "Incorrect argument to function 'GameObject2D:SetLight' - first parameter must be a number (radius).");
    const int n = lua_gettop(L);
    // With the radius counted, 2 arguments mean a colour instance and 5 mean four numbers.
    if (n != 2 && n != 5)
        return LuaRaiseMessage(L,
                               "Incorrect argument to function 'GameObject2D:SetLight' - expected radius plus either one "
                               "lua colour or four numbers.");
    const float radius = Num2D(L, 1);
    if (n == 2) {
        const f3dColour* c = LuaClass<f3dColour>::GetPtr(L, 2);
        if (!c)
            return LuaRaiseMessage(L,
                                   "Incorrect argument to function 'GameObject2D:SetLight' - expected a radius plus "
                                   "either one lua colour or four numbers.");
        self->SetLight(radius, *c);
        return 0;
    }
    for (int i = 2; i <= 5; ++i)
        if (!IsNum2D(L, i))
            return LuaRaiseMessage(L,
                                   "incorrect argument to function `GameObject2D:SetLight' (expected radius plus four "
                                   "numbers)");
    self->SetLight(radius, Num2D(L, 2), Num2D(L, 3), Num2D(L, 4), Num2D(L, 5));
    return 0;
}
int SetMaxTurnRate(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("GameObject2D:SetMaxTurnRate expected one number");
    // As with the angle, the setter runs only when the value actually changes.
    if (v != self->maxTurnRate) self->SetMaxTurnRate(v);
    return 0;
}
int SetMinTurnRate(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("GameObject2D:SetMinTurnRate expected one number");
    if (v != self->minTurnRate) self->SetMinTurnRate(v);
    return 0;
}
int SetPosition(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_TWO_FLOATS("GameObject2D:SetPosition expected two floats'");
    self->SetPosition(x, y);
    return 0;
}
int SetScale(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("incorrect argument to function `GameObject2D:SetScale': expected float");
    self->SetScaleBoth(v);
    return 0;
}
int SetSprite(lua_State* L) {
    OBJ2D_SELF;
    // lua_isstring also accepts numbers, which lua_tostring then converts to their string form.
    if (!lua_isstring(L, 1)) return LuaRaiseMessage(L, "incorrect argument to function `GameObject2D:SetSprite'");
    const char* name = lua_tostring(L, 1);
    // A failed lookup raises a formatted error that names the requested sprite.
    if (!self->SetSpriteByName(name)) {
        lua_pushfstring(L, "Error trying to set sprite %s: cannot get the sprite resource. Has it been registered?",
                        name);
        return lua_error(L);
    }
    return 0;
}
int SetVelocity(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_TWO_FLOATS("GameObject2D:SetVelocity expected two floats'");
    self->SetVelocity(x, y);
    return 0;
}
int SetVScale(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("incorrect argument to function `GameObject2D:SetVScale': expected float");
    self->SetScaleY(v);
    return 0;
}
int SetZDepth(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("incorrect argument to function `GameObject2D:SetZDepth' (expected float)");
    self->SetZDepth(v);
    return 0;
}
int SetAnimation(lua_State* L) {
    OBJ2D_SELF;
    if (!lua_isstring(L, 1)) return LuaRaiseMessage(L, "incorrect argument to function `LuaGameObject2D:SetAnimation'");
    self->SetAnimationByName(lua_tostring(L, 1));
    return 0;
}
int GetAnimation(lua_State* L) {
    OBJ2D_SELF;
    const Sprite* data = self->GetSpriteData();
    // Nothing is returned when there is no sprite data, when the animation index is outside the
    // sprite's animation list, or when the entry has no name.
    if (!data || self->animIndex < 0 || (uint32_t)self->animIndex >= data->GetAnimationCount()) return 0;
    const char* name = data->animations.Get()[self->animIndex].name.Get();
    if (!name) return 0;
    lua_pushstring(L, name);
    return 1;
}
int PlayAnimation(lua_State* L) {
    OBJ2D_SELF;
    if (!IsBool2D(L, 1)) return LuaRaiseMessage(L, "incorrect argument to function `LuaGameObject2D:PlayAnimation'");
    self->PlayAnimation(Bool2D(L, 1));
    return 0;
}
int StopAnimation(lua_State* L) { OBJ2D_SELF; self->StopAnimation(); return 0; }
int SetAnimPlaybackRate(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("incorrect argument to function `LuaGameObject2D:SetAnimPlaybackRate' (expected float)");
    self->SetAnimPlaybackRate(v);
    return 0;
}
int SetAnimPropThrough(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_FLOAT("incorrect argument to function `LuaGameObject2D:SetAnimPropThrough' (expected float)");
    self->SetAnimProportion(v);
    return 0;
}
int GetAnimPropThrough(lua_State* L) {
    OBJ2D_SELF;
    float p;
    // Nothing is returned when the object reports that it has no proportion to give.
    if (!self->GetAnimProportion(&p)) return 0;
    lua_pushnumber(L, p);
    return 1;
}
int GetAnimDuration(lua_State* L) { OBJ2D_SELF; lua_pushnumber(L, self->GetAnimDuration()); return 1; }
int SetMovementType(lua_State* L) {
    OBJ2D_SELF;
    const int n = lua_gettop(L);
    int32_t type = 0;
    bool looping = false, screen = false;
    // With zero or more than three arguments, no checks run and the defaults of type 0, not
    // looping and not screen-relative are applied.
    if (n >= 1 && n <= 3) {
        // Checked from the last argument to the first.
        if (n >= 3 && !IsBool2D(L, 3))
            return LuaRaiseMessage(L,
                                   "LuaGameObject2D::Lua_SetMovementType: third parameter should be a boolean (screen "
                                   "relative waypoints flag).");
        if (n >= 2 && !IsBool2D(L, 2))
            return LuaRaiseMessage(L,
                                   "LuaGameObject2D::Lua_SetMovementType: second parameter should be a boolean (looping "
                                   "movement flag).");
        if (!IsNum2D(L, 1))
            return LuaRaiseMessage(
                L, "LuaGameObject2D::Lua_SetMovementType: first parameter should be an enum (movement type).");
        type = LuaArg(L, 1).Integer();
        looping = n >= 2 && Bool2D(L, 2);
        screen = n >= 3 && Bool2D(L, 3);
    }
    self->SetMovementType(type, looping, screen);
    return 0;
}
int AddWaypoint(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_TWO_FLOATS("GameObject2D:AddWaypoint expected two floats'");
    self->AddWaypoint(Vector4(x, y, 0.0f, 0.0f));
    return 0;
}
int GetWaypoint(lua_State* L) {
    OBJ2D_SELF;
    // Returns the first waypoint, or nothing when the list is empty.
    if (self->waypoints.IsEmpty()) return 0;
    const Vector4 w = self->GetFirstWaypoint();
    return Push2(L, w.x, w.y);
}
int UpdateWaypoint(lua_State* L) {
    OBJ2D_SELF;
    const int n = lua_gettop(L);
    if (n != 2 && n != 3)
        return LuaRaiseMessage(L, "LuaGameObject2D::UpdateWaypoint - requires 'self' + 2 or 3 parameters.");
    for (int i = 1; i <= n; ++i)
        if (!IsNum2D(L, i))
            return LuaRaiseMessage(L, "LuaGameObject2D::UpdateWaypoint() - expects two or three number parameters.");
    int32_t index = 0;
    if (n == 3) {
        const int one = LuaArg(L, 3).Integer();
        // The script's index is 1-based and converted to 0-based, so 3 becomes 2; when it is
        // absent, index 0 is used. INT32_MIN is passed through unchanged so the subtraction cannot
        // overflow.
        index = one == INT32_MIN ? INT32_MIN : one - 1;
    }
    self->UpdateWaypoint(index, Vector4(Num2D(L, 1), Num2D(L, 2), 0.0f, 0.0f));
    return 0;
}
int EmptyWaypointList(lua_State* L) { OBJ2D_SELF; self->EmptyWaypointList(); return 0; }
int SetCollidable(lua_State* L) {
    OBJ2D_SELF;
    OBJ2D_ONE_BOOL("incorrect argument to function `GameObject2D:SetCollidable' (expected a boolean)");
    if (b)
        self->flags2D |= LuaGameObject2D::kCollidable;
    else
        self->flags2D &= ~(uint32_t)LuaGameObject2D::kCollidable;
    return 0;
}

// Sets or clears the group's bit (group rounded to nearest, minus 1, modulo
// 32) within the mask's eight bits at shift; a NaN or out-of-range group
// changes nothing.
int SetGroupBit(lua_State* L, LuaGameObject2D* self, uint32_t shift, const char* msg) {
    if (!IsNum2D(L, 1) || !IsBool2D(L, 2)) return LuaRaiseMessage(L, msg);
    const double g = std::nearbyint(lua_tonumber(L, 1));
    // The range check comes before the int64 cast. NaN fails both comparisons, so it is rejected
    // here as well.
    if (!(g >= -2147483648.0 && g <= 2147483647.0)) return 0;
    // Group 1 maps to bit 0 and group 8 to bit 7. Group 0 wraps to 31 and group 9 to 8, and both
    // are ignored. Group 33 wraps to bit 0, the same as group 1.
    const uint32_t bit = (uint32_t)((int64_t)g - 1) & 31u;
    if (bit >= 8) return 0;
    const uint32_t mask = 1u << (bit + shift);
    if (Bool2D(L, 2))
        self->flags2D |= mask;
    else
        self->flags2D &= ~mask;
    return 0;
}
int SetCollidesWith(lua_State* L) {
    OBJ2D_SELF;
    // Shift 0 writes the kGroups byte, the groups the pair must share.
    return SetGroupBit(L, self, 0,
                       "incorrect argument to function `GameObject2D:SetCollidesWith' (expected a number and a boolean)");
}
int SetDoesNotCollideWith(lua_State* L) {
    OBJ2D_SELF;
    // Shift 8 writes the exclusion byte; a pair is blocked only when both objects set the same bit
    // there.
    return SetGroupBit(
        L, self, 8, "incorrect argument to function `GameObject2D:SetDoesNotCollideWith' (expected a number and a boolean)");
}
int ResetDoesNotCollideWith(lua_State* L) {
    OBJ2D_SELF;
    // Clears every exclusion bit at once.
    self->flags2D &= ~(uint32_t)LuaGameObject2D::kExcludedGroups;
    return 0;
}
int IsTouching(lua_State* L) {
    OBJ2D_SELF;
    // After self is removed, the other object sits at index 1 and must be a live 2D instance.
    LuaGameObject2D* other = LuaClass<LuaGameObject2D>::GetPtr(L, 1);
    if (!other)
        return LuaRaiseMessage(L,
                               "incorrect argument to function `LuaGameObject2D::IsTouching': 1 param (other object) "
                               "expected.");
    // The test also records the matching hitbox ids on both objects, which GetCollidingHitbox then
    // reads.
    lua_pushboolean(L, self->FindCollidingHitbox(other) != -1);
    return 1;
}
int StartCollisionDetection(lua_State* L) { OBJ2D_SELF; self->participant.StartQuery(); return 0; }
int GetCollidingObject(lua_State* L) {
    OBJ2D_SELF;
    // Reads the participant's current cursor without advancing it; GetNextCollidingObject is the
    // call that advances.
    LuaGameObject2D* o = self->participant.cursorObject;
    // A non-collidable object reports no partner even when the cursor is set.
    if (!o || !(self->flags2D & LuaGameObject2D::kCollidable)) return 0;
    return LuaReturnList(L).PushObject(o);
}
int GetCollidingHitbox(lua_State* L) {
    OBJ2D_SELF;
    // -1 means no hitbox has been recorded yet by a pair test or a line test.
    if (self->collidingHitbox == -1) return 0;
    lua_pushinteger(L, self->collidingHitbox);
    return 1;
}
int GetNextCollidingObject(lua_State* L) {
    OBJ2D_SELF;
    if (!(self->flags2D & LuaGameObject2D::kCollidable)) return 0;
    LuaGameObject2D* o = self->participant.NextCollidingObject();
    if (!o) return 0;
    return LuaReturnList(L).PushObject(o);
}
int GetHotpointIndex(lua_State* L) {
    OBJ2D_SELF;
    if (lua_type(L, 1) != LUA_TSTRING)
        return LuaRaiseMessage(L, "LuaGameObject2D::Lua_GetHotpointIndex: first parameter should be a string.");
    const Sprite* data = self->GetSpriteData();
    // Without sprite data, the result is -1; otherwise it is whatever FindHotpoint returns for the
    // name.
    lua_pushinteger(L, data ? data->FindHotpoint(lua_tostring(L, 1)) : -1);
    return 1;
}
int GetHotpointOffset(lua_State* L) {
    OBJ2D_SELF;
    const Sprite* data = self->GetSpriteData();
    // Without sprite data, (0, 0) is returned as integers, and the argument is not checked at all.
    if (!data) {
        lua_pushinteger(L, 0);
        lua_pushinteger(L, 0);
        return 2;
    }
    static const char kUnknown[] = "LuaGameObject2D::Lua_GetHotpointOffset: Unknown hotpoint requested.";
    int32_t index;
    if (lua_type(L, 1) == LUA_TNUMBER)
        index = LuaArg(L, 1).Integer();
    else if (lua_type(L, 1) == LUA_TSTRING)
        index = data->FindHotpoint(lua_tostring(L, 1));
    else
        return LuaRaiseMessage(L, "LuaGameObject2D::Lua_GetHotpointOffset: Expected either a string or number parameter.");
    // Every negative index is refused, not only -1.
    if (index < 0 || (uint32_t)index >= data->GetHotpointCount()) return LuaRaiseMessage(L, kUnknown);
    Vector4 h;
    self->GetHotpointOffset(&h, index);
    return Push2(L, h.x, h.y);
}

// GetScale is bound to GetHScale, so it reports the horizontal scale only.
const luaL_Reg kObj2DMethods[] = {
    {"GetAcceleration", &GetAcceleration},
    {"GetAlpha", &GetAlpha},
    {"GetColour", &GetColour},
    {"GetGfxAngle", &GetGfxAngle},
    {"GetHScale", &GetHScale},
    {"GetIdealPosition", &GetIdealPosition},
    {"GetLifetime", &GetLifetime},
    {"GetPosition", &GetPosition},
    {"GetScale", &GetHScale},
    {"GetSize", &GetSize},
    {"GetVelocity", &GetVelocity},
    {"GetVScale", &GetVScale},
    {"GetZDepth", &GetZDepth},
    {"GetFlipH", &GetFlipH},
    {"GetFlipV", &GetFlipV},
    {"SetAcceleration", &SetAcceleration},
    {"SetAlpha", &SetAlpha},
    {"SetAutoMovement", &SetAutoMovement},
    {"SetColour", &SetColour},
    {"SetFadeRate", &SetFadeRate},
    {"SetFlipH", &SetFlipH},
    {"SetFlipV", &SetFlipV},
    {"SetGfxAngle", &SetGfxAngle},
    {"SetHScale", &SetHScale},
    {"SetLifetime", &SetLifetime},
    {"SetLight", &SetLight},
    {"SetMaxTurnRate", &SetMaxTurnRate},
    {"SetMinTurnRate", &SetMinTurnRate},
    {"SetPosition", &SetPosition},
    {"SetScale", &SetScale},
    {"SetSprite", &SetSprite},
    {"SetVelocity", &SetVelocity},
    {"SetVScale", &SetVScale},
    {"SetZDepth", &SetZDepth},
    {"SetAnimation", &SetAnimation},
    {"GetAnimation", &GetAnimation},
    {"PlayAnimation", &PlayAnimation},
    {"StopAnimation", &StopAnimation},
    {"SetAnimPlaybackRate", &SetAnimPlaybackRate},
    {"SetAnimPropThrough", &SetAnimPropThrough},
    {"GetAnimPropThrough", &GetAnimPropThrough},
    {"GetAnimDuration", &GetAnimDuration},
    {"SetMovementType", &SetMovementType},
    {"AddWaypoint", &AddWaypoint},
    {"GetWaypoint", &GetWaypoint},
    {"UpdateWaypoint", &UpdateWaypoint},
    {"EmptyWaypointList", &EmptyWaypointList},
    {"SetCollidable", &SetCollidable},
    {"SetCollidesWith", &SetCollidesWith},
    {"SetDoesNotCollideWith", &SetDoesNotCollideWith},
    {"ResetDoesNotCollideWith", &ResetDoesNotCollideWith},
    {"IsTouching", &IsTouching},
    {"StartCollisionDetection", &StartCollisionDetection},
    {"GetCollidingObject", &GetCollidingObject},
    {"GetCollidingHitbox", &GetCollidingHitbox},
    {"GetNextCollidingObject", &GetNextCollidingObject},
    {"GetHotpointIndex", &GetHotpointIndex},
    {"GetHotpointOffset", &GetHotpointOffset},
};
// Pins the table at 58 entries, so adding or removing one without updating this count stops the
// build.
static_assert(sizeof(kObj2DMethods) / sizeof(kObj2DMethods[0]) == 58);

}  // namespace

void LuaGameObject2DClass::Register(lua_State* L) {
    LuaClass<LuaGameObject2D>::CreateClassTable(L);
    frLuaStack stack(L);
    // Each entry is registered against stack index -1, so the class table created just above must
    // still be on top of the stack.
    for (const luaL_Reg& m : kObj2DMethods) stack.RegisterFunction(m.name, m.func, -1);
}

int LuaGameObject2DClass::luaopen(lua_State* L) {
    Register(L);
    // Reports one result, the value that Register leaves on top of the stack.
    return 1;
}
