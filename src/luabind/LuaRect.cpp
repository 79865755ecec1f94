/*
 * Holds the installed fRect opener and pushes rect results as new boxed copies.
 */
#include "luabind/LuaRect.h"

#include "luabind/LuaReturnList.h"

namespace {

lua_CFunction g_rectOpener = nullptr;

}  // namespace

namespace luabind {

int OpenRect(lua_State* L) {
    if (g_rectOpener) return g_rectOpener(L);
    LuaClass<fRect>::CreateClassTable(L);
    return 1;
}

void SetRectOpener(lua_CFunction opener) { g_rectOpener = opener; }

}  // namespace luabind

int LuaReturnList::PushRect(const fRect& value) {
    LuaClass<fRect>::PushClassTable(m_state);
    lua_pushnil(m_state);
    // NewCopy gives null when both requests fail. The box then holds null but is still one result,
    // and the stack goes from [M, nil, box] to [box].
    fRect* block = LuaClass<fRect>::NewCopy(m_state, &value);
    luabind::PushBox(m_state, block);
    LuaClass<fRect>::SetInstanceClass(m_state, block);
    return ++m_count;
}
