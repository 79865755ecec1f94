// LuaArg: one argument of a script handler (the state and a stack index),
// with the reads handlers use. A wrong-typed or missing argument is named to
// the type-error hook, which does nothing, and reads as a neutral value.
#pragma once

#include "script/lua.h"

class LuaArg {
public:
    LuaArg(lua_State* L, int index) : m_state(L), m_index(index) {}

    lua_State* GetState() const { return m_state; }
    int GetIndex() const { return m_index; }

    // Where a handler reports an argument of the wrong type (expected: the
    // type's name, "number", "string", "userdata", a class name). It does
    // nothing: the handler goes on with a neutral value.
    static void TypeError(lua_State* L, int index, const char* expected);

    // The address lua_touserdata gives for a full or light userdata or an
    // inline vector2/vector3 (its floats); otherwise "userdata" is named to
    // the hook and the result is null.
    static void* CheckUserdata(lua_State* L, int index);

    // A number argument; 0 (and "number" to the hook) when it is not one.
    lua_Number Number() const;
    // A number argument truncated toward zero; 0 when it is not a number.
    int Integer() const;
    // A string argument; null (and "string" to the hook) when it is not one.
    const char* String() const;
    // Lua truth: false only for nil, false and a missing argument.
    bool Boolean() const { return lua_toboolean(m_state, m_index) != 0; }

private:
    lua_State* m_state;
    int m_index;
};

// Pushes p as a light userdata.
void LuaPushLightUserdata(lua_State* L, void* p);
