/*
 * Binds Lua methods to the bloom model game object. Each handler takes its object from argument 1
 * and removes it, so the method's own arguments start at index 1. It then forwards converted
 * values to the object's setters or writes its fields directly. Model and animation names become
 * indices through the current name registry. RegisterLua creates the class table and stores every
 * entry of the method table into it, and luaopen reports one result on the stack.
 */
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaOrientation.h"
#include "luabind/NameRegistry.h"
#include "anim/root/frAnimCursor.h"
#include "anim/root/frAnimLeaf.h"
#include "objects/model3d/LuaGameObjectBloomModelClass.h"
#include "script/frLuaStack.h"

namespace {
// Handler names repeat other classes' (unity builds join their files).
namespace bloomwrap {

// Self from argument 1, which is removed; null when it is no bloom model
// (the method then returns nothing).
LuaGameObjectBloomModel* TakeBloomSelf(lua_State* L) {
    LuaGameObjectBloomModel* self = LuaClass<LuaGameObjectBloomModel>::GetPtr(L, 1);
    // Removing self shifts the remaining arguments down, so index 1 is the first one passed after
    // the object. The guard keeps lua_remove off an empty stack.
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self;
}

// Opens every handler: it declares self and leaves the handler with no results when argument 1 is
// not a bloom model.
#define BLOOM_SELF                                   \
    LuaGameObjectBloomModel* self = TakeBloomSelf(L); \
    if (!self) return 0

int SetModel(lua_State* L) {
    BLOOM_SELF;
    const char* name = LuaArg(L, 1).String();
    NameRegistry* registry = NameRegistry::GetCurrent();
    // Without a registry or a string argument, index 0 is passed to SetModelByIndex.
    self->SetModelByIndex(registry && name ? (int32_t)registry->LookupCStr(name, kNameRegistryModel) : 0);
    return 0;
}
int SetRenderStyle(lua_State* L) {
    BLOOM_SELF;
    // Any argument that is not a string, nil included, sets an empty style string.
    const char* style = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
    self->SetRenderStyleString(fString(style));
    return 0;
}
int SetVisible(lua_State* L) { BLOOM_SELF; self->SetVisibleFlag(LuaArg(L, 1).Boolean()); return 0; }
int SetPosition(lua_State* L) {
    BLOOM_SELF;
    Vector4 p;
    // Only a vector3 argument is read; any other value leaves p as its default constructor made
    // it.
    if (lua_type(L, 1) == LUA_TVECTOR3) {
        const float* v = static_cast<const float*>(lua_tovector(L, 1));
        p = Vector4(v[0], v[1], v[2], 0.0f);
    }
    self->SetPositionVector(p);
    return 0;
}
int SetOrientation(lua_State* L) {
    BLOOM_SELF;
    // A value that is no orientation is ignored.
    if (const Matrix34* o = LuaClass<Matrix34>::GetPtr(L, 1)) self->SetOrientationRows(o->row[0], o->row[1], o->row[2]);
    return 0;
}
int SetAnimation(lua_State* L) {
    BLOOM_SELF;
    if (lua_type(L, 1) != LUA_TSTRING) return 0;
    NameRegistry* registry = NameRegistry::GetCurrent();
    // A first argument that is not a string returns before any lookup, leaving the animation
    // unchanged. The second argument is read as a boolean and passed with the index.
    const int32_t index = registry ? (int32_t)registry->LookupCStr(lua_tostring(L, 1), kNameRegistryModelAnim) : 0;
    self->SetAnimationByIndex(index, LuaArg(L, 2).Boolean());
    return 0;
}
int SetAlpha(lua_State* L) { BLOOM_SELF; self->alpha = (float)LuaArg(L, 1).Number(); return 0; }
int GetAnimPropThrough(lua_State* L) {
    BLOOM_SELF;
    // The leaf is read only when the object owns its animation root. Otherwise, or without a leaf,
    // 0 is pushed, so the method always returns one number.
    const frAnimLeaf* leaf = self->ownsRoot && self->animRoot ? *self->leafRef : nullptr;
    lua_pushnumber(L, leaf ? leaf->cursor.position : 0.0f);
    return 1;
}
int UseLGO3DAnimManager(lua_State* L) {
    BLOOM_SELF;
    // No argument or nil drops the manager. Any other value that is not a 3D game object passes
    // null to UseAnimManager.
    if (lua_gettop(L) >= 1 && !lua_isnil(L, 1)) {
        LuaGameObject3D* other = LuaClass<LuaGameObject3D>::GetPtr(L, 1);
        self->UseAnimManager(other ? other->animRoot : nullptr);
    } else {
        self->DropAnimManager();
    }
    return 0;
}
int EnableDynamicLight(lua_State* L) { BLOOM_SELF; self->dynamicLight = LuaArg(L, 1).Boolean() ? 1 : 0; return 0; }
int EnableBloomModelRender(lua_State* L) { BLOOM_SELF; self->bloomRender = LuaArg(L, 1).Boolean() ? 1 : 0; return 0; }

const luaL_Reg kBloomMethods[] = {
    {"SetModel", &SetModel},
    {"SetRenderStyle", &SetRenderStyle},
    {"SetVisible", &SetVisible},
    {"SetPosition", &SetPosition},
    {"SetOrientation", &SetOrientation},
    {"SetAnimation", &SetAnimation},
    {"SetAlpha", &SetAlpha},
    {"GetAnimPropThrough", &GetAnimPropThrough},
    {"UseLGO3DAnimManager", &UseLGO3DAnimManager},
    {"EnableDynamicLight", &EnableDynamicLight},
    {"EnableBloomModelRender", &EnableBloomModelRender},
};
// Keeps the table's entry count in step with the eleven handlers above.
static_assert(sizeof(kBloomMethods) / sizeof(kBloomMethods[0]) == 11);

}  // namespace bloomwrap
}  // namespace

void LuaGameObjectBloomModel::RegisterLua(lua_State* L) {
    LuaClass<LuaGameObjectBloomModel>::CreateClassTable(L);
    frLuaStack stack(L);
    // Index -1 stores each handler into the table at the stack top, which must be the class table
    // CreateClassTable left there.
    for (const luaL_Reg& m : bloomwrap::kBloomMethods) stack.RegisterFunction(m.name, m.func, -1);
}

int LuaGameObjectBloomModel::luaopen(lua_State* L) {
    RegisterLua(L);
    return 1;
}
