/*
 * Keeps the opener that the script library installs. Without one, opening the class makes only its
 * bare table.
 */
#include "luabind/LuaOrientation.h"

namespace {

lua_CFunction g_orientationOpener = nullptr;

}  // namespace

namespace luabind {

int OpenOrientation(lua_State* L) {
    if (g_orientationOpener) return g_orientationOpener(L);
    LuaClass<Matrix34>::CreateClassTable(L);
    return 1;
}

void SetOrientationOpener(lua_CFunction opener) { g_orientationOpener = opener; }

}  // namespace luabind
