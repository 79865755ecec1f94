/*
 * Each push adds its values to the running count that the handler returns.
 */
#include "luabind/LuaReturnList.h"

int LuaReturnList::PushInt(int32_t value) {
    lua_pushinteger(m_state, value);
    return ++m_count;
}

int LuaReturnList::PushBool(uint8_t value) {
    lua_pushboolean(m_state, value != 0);
    return ++m_count;
}

int LuaReturnList::PushFloat(float value) {
    lua_pushnumber(m_state, value);
    return ++m_count;
}

int LuaReturnList::PushNumber(lua_Number value) {
    lua_pushnumber(m_state, value);
    return ++m_count;
}

int LuaReturnList::PushBits(uint32_t bits) {
    // The 32 bits become the pointer value itself, zero-extended, so 0 pushes the null light
    // userdata.
    lua_pushlightuserdata(m_state, reinterpret_cast<void*>(static_cast<uintptr_t>(bits)));
    return ++m_count;
}

int LuaReturnList::PushFloat2(float first, float second) {
    lua_pushnumber(m_state, first);
    lua_pushnumber(m_state, second);
    // Two values are pushed, so the count grows by 2: starting from 0, this returns 2.
    return m_count += 2;
}

int LuaReturnList::PushVector2(const float* xy) {
    lua_pushvector2(m_state, xy[0], xy[1]);
    return ++m_count;
}

int LuaReturnList::PushVector3(const float* xyzw) {
    // The fourth float is not pushed.
    lua_pushvector3(m_state, xyzw[0], xyzw[1], xyzw[2]);
    return ++m_count;
}
