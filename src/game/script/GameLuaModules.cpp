/*
 * Makes the game's script libraries available to Lua as globals. A fixed table pairs each global
 * name with the C function that opens it. RegisterGameLuaModules walks a table (the game's own
 * when none is given) inside one protected Lua call. For each entry, RegisterAll installs the
 * opener as a package.preload loader, calls the global require on the name and stores the result
 * under the same global name. An error raised by any opener unwinds out of the protected call, is
 * reported with its Lua message and popped, and the function then returns false.
 */
#include "game/script/GameLuaModules.h"

#include "core/debug/fReport.h"
#include "luabind/LuaClass.h"
#include "lualib/ControllerExLib.h"
#include "lualib/QuesselLib.h"
#include "lualib/LuaLib.h"
#include "lualib/Sound.h"
#include "lualib/fpsLib.h"
#include "lualib/physics.h"
#include "lualib/camera.h"
#include "lualib/gl_debugrenderutils.h"
#include "lualib/gui.h"
#include "lualib/Flagset.h"
#include "luabind/ColourClass.h"
#include "lualib/fRectLib.h"
#include "lualib/music.h"
#include "lualib/orientation.h"
#include "lualib/screen.h"
#include "lualib/sprite/LuaSpriteLib.h"
#include "lualib/textureregion.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/helpers/DrawnCircleDetectorClass.h"
#include "objects/helpers/LuaAccelerometersClass.h"
#include "objects/helpers/LuaSnowfieldClass.h"
#include "objects/minigame/LuaMinigameGUIClass.h"
#include "objects/obj2d/LuaGameObject2DClass.h"
#include "objects/model3d/LuaGameObject3DClass.h"
#include "objects/model3d/LuaGameObjectBloomModelClass.h"
#include "objects/physics/LuaPhyClasses.h"
#include "objects/trails/LuaTextureTrail2DClass.h"
#include "objects/trails/LuaTextureTrail3DClass.h"
#include "script/frLua.h"

namespace {

// The opener of a library that is not built yet: an empty module table.
int OpenEmptyModule(lua_State* L) {
    // Pushes a fresh table as the module value. require hands it back and RegisterAll stores it as
    // the global, so scripts see an empty table rather than nil.
    lua_newtable(L);
    return 1;
}

// Each library's opener is entered here when its library lands.
constexpr GameLuaModule kGameLuaModules[] = {
    {"camera", &camera::luaopen},
    {"f3dColourF", &colour::luaopenColourF},
    {"colour", &colour::luaopen},
    {"gl_debugrenderutils", &gl_debugrenderutils::luaopen},
    {"fpsLib", &fpsLib::luaopen},
    {"gui", &gui::luaopen},
    {"music", &music::luaopen},
    {"orientation", &orientation::luaopen},
    {"physics", &physics::luaopen},
    {"screen", &screen::luaopen},
    {"Sound", &Sound::luaopen},
    {"CSpriteLib", &LuaSpriteLib::luaopen},
    {"textureregion", &textureregion::luaopen},
    {"LuaAccelerometers", &LuaAccelerometersClass::luaopen},
    {"ControllerExLib", &ControllerExLib::luaopen},
    {"Flagset", &Flagset::luaopen},
    {"LuaGameObject", &LuaGameObjectClass::luaopen},
    {"LuaGameObject2D", &LuaGameObject2DClass::luaopen},
    {"LuaGameObject3D", &LuaGameObject3D::luaopen},
    {"LuaGameObjectBloomModel", &LuaGameObjectBloomModel::luaopen},
    {"LuaMinigameGUI", &LuaMinigameGUI::luaopen},
    {"LuaPhyBody", &LuaPhyBodyClass::luaopen},
    {"LuaPhyJoint", &LuaPhyJointClass::luaopen},
    {"LuaPhyJoint_Revolute", &LuaPhyJointClass::luaopenRevolute},
    {"LuaPhyJoint_Prismatic", &LuaPhyJointClass::luaopenPrismatic},
    {"LuaPhyUserdata", &LuaPhyBodyClass::luaopenUserdata},
    {"QuesselLib", &QuesselLib::luaopen},
    {"LuaSnowfield", &LuaSnowfieldClass::luaopen},
    {"LuaTextureTrail2D", &LuaTextureTrail2D::luaopen},
    {"LuaTextureTrail3D", &LuaTextureTrail3D::luaopen},
    {"fRect", &fRectLib::luaopen},
    {"DrawnCircleDetector", &DrawnCircleDetectorClass::luaopen},
    {"LuaLib", &LuaLib::luaopen},
};

// Carries a table and its length through lua_cpcall, which passes only a single light userdata
// pointer. It lives on the caller's stack for as long as the protected call runs.
struct Registration {
    const GameLuaModule* modules;
    uint32_t             count;
};

// Runs protected: preload, require, global, module by module.
int RegisterAll(lua_State* L) {
    // lua_cpcall pushes the Registration pointer as the only stack value. It is read first and the
    // stack is then emptied, so every iteration starts from an empty stack.
    const Registration* r = static_cast<const Registration*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    for (uint32_t i = 0; i < r->count; ++i) {
        const GameLuaModule& m = r->modules[i];
        // An entry with a null opener gets the empty-module opener instead, so require still
        // succeeds and the global still exists. The game's own table has no null openers; only a
        // caller's table can take this path.
        luabind::SetPreload(L, m.name, m.opener ? m.opener : &OpenEmptyModule);
        lua_getglobal(L, "require");
        lua_pushstring(L, m.name);
        // lua_call itself is unprotected, but the lua_cpcall around the whole loop catches any
        // error. require runs the preload loader and leaves its one result. For "camera" the stack
        // holds require and "camera", then only the opened value.
        lua_call(L, 1, 1);
        // Pops the require result into the global, so the stack is empty again for the next entry.
        lua_setglobal(L, m.name);
    }
    return 0;
}

}  // namespace

const GameLuaModule* GetGameLuaModules(uint32_t* count) {
    if (count) *count = (uint32_t)(sizeof(kGameLuaModules) / sizeof(kGameLuaModules[0]));
    return kGameLuaModules;
}

bool RegisterGameLuaModules(frLua* lua, const GameLuaModule* modules, uint32_t count) {
    // Without a Lua state nothing is registered, and false is returned without a report.
    if (!lua || !lua->GetState()) return false;
    // A null table also replaces count, so any count passed alongside it is ignored.
    if (!modules) modules = GetGameLuaModules(&count);
    Registration r{modules, count};
    lua_State* L = lua->GetState();
    // A zero status means every entry registered. Otherwise the error value sits on top of the
    // stack.
    if (lua_cpcall(L, &RegisterAll, &r) == 0) return true;
    // lua_tostring gives null for an error value that is neither a string nor a number, hence the
    // fallback text.
    const char* message = lua_tostring(L, -1);
    ReportMessage(kReportError, nullptr, message ? message : "(no message)", "GameLuaEnvironment", 0, __FILE__,
                  __LINE__, "RegisterGameLuaModules");
    // Removes the error value, leaving the stack as it was before the call.
    lua_pop(L, 1);
    return false;
}
