/*
 * Reads one handler argument by type. A read that finds the wrong type names the expected type to
 * TypeError, which does nothing, and then returns a neutral value (0 or null), so the handler
 * always carries on.
 */
#include "luabind/LuaArg.h"

#include <climits>

void LuaArg::TypeError(lua_State*, int, const char*) {}

void* LuaArg::CheckUserdata(lua_State* L, int index) {
    if (!lua_isuserdata(L, index)) {
        TypeError(L, index, "userdata");
        return nullptr;
    }
    return lua_touserdata(L, index);
}

lua_Number LuaArg::Number() const {
    // A string Lua can convert also passes as a number; for example "12" reads as 12.
    if (lua_type(m_state, m_index) != LUA_TNUMBER && !lua_isnumber(m_state, m_index)) {
        TypeError(m_state, m_index, "number");
        return 0;
    }
    return lua_tonumber(m_state, m_index);
}

int LuaArg::Integer() const {
    lua_Number n = Number();
    // Out of range and not-a-number values saturate or read as 0 rather
    // than reach an undefined conversion.
    if (!(n == n)) return 0;
    if (n >= static_cast<lua_Number>(INT_MAX)) return INT_MAX;
    if (n <= static_cast<lua_Number>(INT_MIN)) return INT_MIN;
    // In range, the value is cut toward zero: 2.7 gives 2 and -2.7 gives -2.
    return static_cast<int>(n);
}

const char* LuaArg::String() const {
    // A number also passes, and lua_tostring turns that stack slot into a string in place.
    if (!lua_isstring(m_state, m_index)) {
        TypeError(m_state, m_index, "string");
        return nullptr;
    }
    return lua_tostring(m_state, m_index);
}

void LuaPushLightUserdata(lua_State* L, void* p) { lua_pushlightuserdata(L, p); }
