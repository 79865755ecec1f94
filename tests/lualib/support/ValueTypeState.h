// A script host with the value-type modules "orientation", "colour" and
// "f3dColourF" required, and reads of the values scripts leave in globals.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "luabind/LuaClass.h"
#include "luabind/LuaOrientation.h"
#include "luabind/ColourClass.h"
#include "lualib/orientation.h"
#include "script/support/HostState.h"

namespace valuetypetest {

class ValueTypeTest : public ::testing::Test {
protected:
    ValueTypeTest() {
        luabind::SetPreload(L(), "orientation", &orientation::luaopen);
        luabind::SetPreload(L(), "colour", &colour::luaopen);
        luabind::SetPreload(L(), "f3dColourF", &colour::luaopenColourF);
        EXPECT_EQ(Run("orientation = require 'orientation' colour = require 'colour' "
                      "f3dColourF = require 'f3dColourF'"),
                  "");
        // A box of each class that holds no block, as a failed copy leaves.
        PushEmptyBox<Matrix34>("emptyOrientation");
        PushEmptyBox<f3dColour>("emptyColour");
    }

    lua_State* L() { return host.L(); }

    // Runs code; "" when it succeeds, else the error value. Results are
    // dropped.
    std::string Run(const std::string& code) {
        std::string error = host.Run(code);
        lua_settop(L(), 0);
        return error;
    }

    // The value of a global as T (null when it is no T or holds no block).
    template <class T>
    T* Global(const char* name) {
        lua_getglobal(L(), name);
        T* p = LuaClass<T>::GetPtr(L(), -1);
        lua_pop(L(), 1);
        return p;
    }

    template <class T>
    void PushEmptyBox(const char* name) {
        LuaClass<T>::PushClassTable(L());
        lua_pushnil(L());  // the placeholder
        lua_pushnil(L());  // no box yet: a new one holding null
        LuaClass<T>::SetInstanceClass(L(), nullptr);
        lua_setglobal(L(), name);
    }

    hosttest::Host host;
};

}  // namespace valuetypetest
