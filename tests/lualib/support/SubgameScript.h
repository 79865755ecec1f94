// A script host with a test subgame view installed: the running context,
// split mode and player count, each player's controller record and camera
// slave record and the level's world transform are plain fields. Eval runs
// an expression list and gives its results as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gui/subgame/SubgameView.h"
#include "luabind/LuaClass.h"
#include "script/support/HostState.h"

namespace subgametest {

class TestView : public SubgameView {
public:
    int32_t GetRunningContext() const override { return context; }
    // The server context's player is the first present one, player 0.
    int32_t GetPlayerIndexOfContext(int32_t c) const override { return c > 0 ? c - 1 : 0; }
    int32_t GetCurrentPlayerIndex() const override { return context > 4 ? 0 : GetPlayerIndexOfContext(context); }
    int32_t GetSplitMode() const override { return splitMode; }
    int32_t GetPlayerCount() const override { return playerCount; }
    ControllerDeviceState* GetPlayerRecord(int32_t n) const override { return n >= 1 && n <= 4 ? records[n] : nullptr; }
    bool IsCancelHeldOff() const override { return false; }
    CameraSlaveRecord* GetSlaveRecord(uint32_t p) override { return p < 4 ? &slaves[p] : nullptr; }
    SubgameWorldTransform* GetWorldTransform() override { return &world; }

    int32_t context = 1;
    int32_t splitMode = 0;
    int32_t playerCount = 1;
    ControllerDeviceState* records[5] = {};
    CameraSlaveRecord slaves[4];
    SubgameWorldTransform world;
};

// The view installed for the object's lifetime over a host.
class ScriptSubgame {
public:
    ScriptSubgame() { SubgameView::Install(&view); }
    ~ScriptSubgame() { SubgameView::Install(nullptr); }

    lua_State* L() { return host.L(); }

    // Puts the opener into package.preload and requires the module into
    // the global of its name.
    void Require(const char* name, lua_CFunction opener) {
        luabind::SetPreload(L(), name, opener);
        EXPECT_EQ(Run(std::string(name) + " = require '" + name + "'"), "");
    }

    // Runs code; "" when it succeeds, else the error value.
    std::string Run(const std::string& code) {
        const std::string error = host.Run(code);
        lua_settop(L(), 0);
        return error;
    }

    // The results of "return <code>" as text separated by blanks: numbers
    // with 7 significant digits, vectors as (x,y) or (x,y,z), other values
    // by type name.
    std::string Eval(const std::string& code) {
        lua_settop(L(), 0);
        const std::string error = host.Run("return " + code);
        if (!error.empty()) return "<error " + error + ">";
        std::string out;
        for (int i = 1; i <= lua_gettop(L()); ++i) {
            char buffer[96];
            const float* v = nullptr;
            if (lua_isvector2(L(), i)) {
                v = static_cast<const float*>(lua_tovector(L(), i));
                std::snprintf(buffer, sizeof buffer, "(%.7g,%.7g)", v[0], v[1]);
            } else if (lua_isvector3(L(), i)) {
                v = static_cast<const float*>(lua_tovector(L(), i));
                std::snprintf(buffer, sizeof buffer, "(%.7g,%.7g,%.7g)", v[0], v[1], v[2]);
            } else if (lua_isboolean(L(), i)) {
                std::snprintf(buffer, sizeof buffer, "%s", lua_toboolean(L(), i) ? "true" : "false");
            } else if (lua_type(L(), i) == LUA_TNUMBER) {
                std::snprintf(buffer, sizeof buffer, "%.7g", lua_tonumber(L(), i));
            } else {
                std::snprintf(buffer, sizeof buffer, "%s", lua_typename(L(), lua_type(L(), i)));
            }
            out += (i > 1 ? " " : "") + std::string(buffer);
        }
        lua_settop(L(), 0);
        return out;
    }

    // The value of a global as T (null when it is no T).
    template <class T>
    T* Global(const char* name) {
        lua_getglobal(L(), name);
        T* p = LuaClass<T>::GetPtr(L(), -1);
        lua_pop(L(), 1);
        return p;
    }

    hosttest::Host host;
    TestView view;
};

}  // namespace subgametest
