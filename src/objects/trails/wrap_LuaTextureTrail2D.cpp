/*
 * Binds the script class "LuaTextureTrail2D" through thirteen handlers. Each handler takes self
 * from argument 1, does nothing when it is missing, reads numbers and vectors from the arguments
 * that follow, and forwards them to the trail. Register builds the class table and registers every
 * handler on it; luaopen registers and answers one result.
 */
#include <cmath>
#include <cstdint>

#include "core/str/fString.h"
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "luabind/NameRegistry.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/trails/LuaTextureTrail2DClass.h"
#include "script/frLuaStack.h"

namespace {
// Handler names repeat other classes' (unity builds join their files).
namespace trail2dwrap {

// Self from argument 1, which is removed; null when it is no trail or its
// trail was destroyed (the method then returns nothing).
LuaTextureTrail2D* TakeTrailSelf(lua_State* L) {
    // GetPtr reads the original first argument before the removal, which then shifts the real
    // arguments down to positions 1, 2 and so on.
    LuaTextureTrail2D* self = LuaClass<LuaTextureTrail2D>::GetPtr(L, 1);
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self;
}

#define TRAIL2D_SELF                              \
    LuaTextureTrail2D* self = TakeTrailSelf(L); \
    if (!self) return 0

float Number(lua_State* L, int i) { return (float)LuaArg(L, i).Number(); }

// A node number: the number truncated toward zero, taken as unsigned 32-bit.
uint32_t Index(lua_State* L, int i) {
    // Truncates toward zero: 2.9 gives 2, and -1.5 gives -1, which wraps to 4294967295 as
    // unsigned; NaN gives 0, and values beyond the int64 range are clamped before the conversion.
    const double n = std::trunc((double)LuaArg(L, i).Number());
    if (!(n == n)) return 0;
    if (n >= 9223372036854775807.0) return (uint32_t)INT64_MAX;
    if (n <= -9223372036854775808.0) return (uint32_t)INT64_MIN;
    return (uint32_t)(int64_t)n;
}

// (0, 0) for a value that is no vector2.
Vector4 Vector2Arg(lua_State* L, int i) {
    // Only a true vector2 is read, and its z and w are set to 0.
    if (lua_type(L, i) != LUA_TVECTOR2) return Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    const float* v = static_cast<const float*>(lua_tovector(L, i));
    return Vector4(v[0], v[1], 0.0f, 0.0f);
}

// Raises the unregistered-texture error with the whole name; the message's
// storage is gone before the error unwinds.
int RaiseNoTexture(lua_State* L, const char* name) {
    {
        // lua_pushlstring copies the text, so message can be destroyed before the error is raised;
        // a null name prints as nothing.
        fString message;
        fString::Format(message,
                        "LuaTextureTrail2D::Lua_SetTexture: No texture symbol handle for texture '%s'. Was it "
                        "registered?",
                        name ? name : "");
        lua_pushlstring(L, message.CStr(), message.Length());
    }
    // lua_error does not return; the int only satisfies the handler signature.
    return lua_error(L);
}

int SetPosition(lua_State* L) {
    TRAIL2D_SELF;
    // Each call adds one node at (x, y), with z and w set to 0.
    self->AddNode(Vector4(Number(L, 1), Number(L, 2), 0.0f, 0.0f));
    return 0;
}
int SetWidth(lua_State* L) { TRAIL2D_SELF; self->width = Number(L, 1); return 0; }
int SetDuration(lua_State* L) { TRAIL2D_SELF; self->duration = Number(L, 1); return 0; }
int SetTailLength(lua_State* L) { TRAIL2D_SELF; self->tailLength = Number(L, 1); return 0; }
int SetTimelike(lua_State* L) { TRAIL2D_SELF; self->SetTimelike(LuaArg(L, 1).Boolean()); return 0; }
int SetAdvanceWhenPaused(lua_State* L) {
    TRAIL2D_SELF;
    self->advanceWhenPaused = LuaArg(L, 1).Boolean() ? 1 : 0;
    return 0;
}
int SetZDepth(lua_State* L) {
    TRAIL2D_SELF;
    const float depth = Number(L, 1);
    // An unchanged depth skips the repositioning; a new depth is handed to the current manager, if
    // there is one, through RepositionTrail2D.
    if (depth == self->depth) return 0;
    self->depth = depth;
    if (LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent()) manager->RepositionTrail2D(self);
    return 0;
}
int SetTexture(lua_State* L) {
    TRAIL2D_SELF;
    // Only an actual string counts as a name; anything else becomes null and, like a name with no
    // registry or no id, raises the error.
    const char* name = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    NameRegistry* registry = NameRegistry::GetCurrent();
    const uint32_t id = registry ? registry->LookupCStr(name, kNameRegistryTexture) : 0;
    if (id == 0) return RaiseNoTexture(L, name);
    // The trail is told only when the id differs from the one it already holds.
    if (id != self->textureId) self->SetTextureId(id);
    return 0;
}
int Reset(lua_State* L) { TRAIL2D_SELF; self->Reset(); return 0; }
int GetNumNodes(lua_State* L) { TRAIL2D_SELF; return LuaReturnList(L).PushInt(self->nodesAdded); }
int GetFirstActiveNode(lua_State* L) { TRAIL2D_SELF; return LuaReturnList(L).PushInt(self->firstActive); }
int GetNodePos(lua_State* L) {
    TRAIL2D_SELF;
    // The node number is passed through unchecked, and the node's x and y come back as a vector2.
    const Vector4 p = self->GetNodePos(Index(L, 1));
    return LuaReturnList(L).PushVector2(&p.x);
}
int SetNodePos(lua_State* L) {
    TRAIL2D_SELF;
    self->SetNodePos(Index(L, 1), Vector2Arg(L, 2));
    return 0;
}

const luaL_Reg kTrail2DMethods[] = {
    {"SetPosition", &SetPosition},
    {"SetWidth", &SetWidth},
    {"SetDuration", &SetDuration},
    {"SetTailLength", &SetTailLength},
    {"SetTimelike", &SetTimelike},
    {"SetAdvanceWhenPaused", &SetAdvanceWhenPaused},
    {"SetZDepth", &SetZDepth},
    {"SetTexture", &SetTexture},
    {"Reset", &Reset},
    {"GetNumNodes", &GetNumNodes},
    {"GetFirstActiveNode", &GetFirstActiveNode},
    {"GetNodePos", &GetNodePos},
    {"SetNodePos", &SetNodePos},
};
// Keeps this table and its expected count of handlers in step.
static_assert(sizeof(kTrail2DMethods) / sizeof(kTrail2DMethods[0]) == 13);

}  // namespace trail2dwrap
}  // namespace

void LuaTextureTrail2D::Register(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaTextureTrail2D>::CreateClassTable(L);
    frLuaStack stack(L);
    // Each handler is registered on the class table that was just created.
    for (const luaL_Reg& m : trail2dwrap::kTrail2DMethods) stack.RegisterFunction(m.name, m.func, -1);
}

int LuaTextureTrail2D::luaopen(lua_State* L) {
    Register(L);
    return 1;
}
