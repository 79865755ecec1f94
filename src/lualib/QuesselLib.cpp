/*
 * Holds the library's state in file-level globals: the current level, the shared physics world
 * reference with its ownership flag, and a retired owned world. Create loads a level through the
 * view and either hands it the shared world or adopts the level's own world as a non-owned
 * reference. Destroy releases the level, and the retired world is freed along with it.
 * InitSharedPhyWorld and ShutdownSharedPhyWorld make and drop an owned world, deferring its
 * deletion while the current level still uses it.
 */
#include "lualib/QuesselLib.h"

#include <new>

#include "core/str/fString.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaStubs.h"
#include "lualib/LuaAppView.h"
#include "objects/physics/SharedPhyWorld.h"
#include "script/frLuaStack.h"

namespace {

Level* g_level = nullptr;
SharedPhyWorld* g_sharedWorld = nullptr;
bool g_ownsSharedWorld = false;
// An owned world given up by ShutdownSharedPhyWorld while the current
// level still used it: destroyed once that level is released.
SharedPhyWorld* g_retiredWorld = nullptr;

void ReleaseCurrentLevel() {
    if (!g_level) return;
    Level* level = g_level;
    LuaAppView* view = LuaAppView::Get();
    // The level's world is read before ReleaseLevel, while the level is still live, to tell
    // whether the shared reference names it.
    SharedPhyWorld* levelWorld = view ? view->GetLevelWorld(level) : nullptr;
    g_level = nullptr;
    if (view) view->ReleaseLevel(level);
    // A reference to the level's own world must not outlive it.
    if (!g_ownsSharedWorld && g_sharedWorld && g_sharedWorld == levelWorld) g_sharedWorld = nullptr;
    // A world is only retired while a level uses it, so releasing that level is the point where it
    // can be deleted.
    delete g_retiredWorld;
    g_retiredWorld = nullptr;
}

void DestroySharedWorld() {
    if (g_sharedWorld && g_ownsSharedWorld) {
        LuaAppView* view = LuaAppView::Get();
        const bool inUse = g_level && view && view->GetLevelWorld(g_level) == g_sharedWorld;
        if (inUse) {
            delete g_retiredWorld;  // cannot hold one: only the current level's world waits
            g_retiredWorld = g_sharedWorld;
        } else {
            delete g_sharedWorld;
        }
    }
    // The reference is cleared on every path. A non-owned one that names a level's world is
    // dropped without being deleted.
    g_sharedWorld = nullptr;
    g_ownsSharedWorld = false;
}

// A text argument: strings and numbers; anything else counts as absent.
const char* TextArg(lua_State* L, int index) {
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, index) : nullptr;
}

int Create(lua_State* L) {
    const int count = lua_gettop(L);
    const char* nameText = TextArg(L, 1);
    const char* modelText = TextArg(L, 2);
    const fString name(nameText ? nameText : "");
    const fString model(modelText ? modelText : "");
    // The world flag is any string or number given as the third argument. Arguments are read
    // before the guard below, which ignores Create while a level exists.
    const bool useShared = count >= 3 && TextArg(L, 3) != nullptr;
    if (g_level) return 0;
    float values[QuesselLib::kValueCount] = {};
    bool haveValues = false;
    // Example: a table {1, 2} gives values 1 and 2 followed by fourteen zeros. The values reach
    // LoadLevel only on the shared path.
    if (count >= 4 && lua_type(L, 4) == LUA_TTABLE) {
        for (uint32_t i = 0; i < QuesselLib::kValueCount; ++i) {
            lua_rawgeti(L, 4, int(i + 1));
            values[i] = float(lua_tonumber(L, -1));  // 0 for what is not a number
            lua_pop(L, 1);
        }
        haveValues = true;
    }
    const char* extraText = count >= 5 && !lua_isnil(L, 5) ? TextArg(L, 5) : nullptr;
    const fString extra(extraText ? extraText : "");
    LuaAppView* view = LuaAppView::Get();
    if (!view) return 0;
    // g_sharedWorld may be null here when no world was made or named.
    if (useShared) {
        g_level = view->LoadLevel(name.CStr(), g_sharedWorld, haveValues ? values : nullptr,
                                  extraText ? extra.CStr() : nullptr);
    } else {
        g_level = view->LoadLevel(name.CStr(), nullptr, nullptr, extraText ? extra.CStr() : nullptr);
        if (g_level) {
            // The reference names the level's world; an owned world it
            // held is released first.
            DestroySharedWorld();
            g_sharedWorld = view->GetLevelWorld(g_level);
            g_ownsSharedWorld = false;
        }
    }
    // The scene model is set only after a level has loaded, and only for a non-empty name.
    if (g_level && !model.IsEmpty()) view->SetLevelSceneModel(g_level, model.CStr());
    return 0;
}

int Destroy(lua_State*) {
    ReleaseCurrentLevel();
    return 0;
}

int InitSharedPhyWorld(lua_State*) {
    // A non-owned reference is replaced without deletion, since its level owns that world.
    if (g_sharedWorld && g_ownsSharedWorld) return 0;  // the owned world is kept
    auto* world = new (std::nothrow) SharedPhyWorld();
    if (!world) return 0;
    g_sharedWorld = world;
    g_ownsSharedWorld = true;
    return 0;
}

int ShutdownSharedPhyWorld(lua_State*) {
    DestroySharedWorld();
    return 0;
}

}  // namespace

int QuesselLib::luaopen(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<QuesselLib>::CreateClassTable(L);
    frLuaStack stack(L);
    stack.RegisterFunction("Create", &Create, -1);
    stack.RegisterFunction("Destroy", &Destroy, -1);
    stack.RegisterFunction("IsQuesselLoading", &LuaStubReturnFalse, -1);
    stack.RegisterFunction("InitSharedPhyWorld", &InitSharedPhyWorld, -1);
    stack.RegisterFunction("ShutdownSharedPhyWorld", &ShutdownSharedPhyWorld, -1);
    stack.RegisterFunction("SetGrayLandscape", &LuaStubIgnoreBool, -1);
    return 1;
}

void QuesselLib::Shutdown() {
    ReleaseCurrentLevel();
    DestroySharedWorld();
    delete g_retiredWorld;  // no level holds it any more
    g_retiredWorld = nullptr;
}

Level* QuesselLib::GetCurrentLevel() { return g_level; }

SharedPhyWorld* QuesselLib::GetCurrentWorld() {
    LuaAppView* view = LuaAppView::Get();
    return g_level && view ? view->GetLevelWorld(g_level) : nullptr;
}

SharedPhyWorld* QuesselLib::GetSharedWorld() { return g_sharedWorld; }
bool QuesselLib::OwnsSharedWorld() { return g_ownsSharedWorld; }
