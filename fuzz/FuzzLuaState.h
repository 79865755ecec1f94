// A script state for one fuzz input: its memory comes from malloc under a
// byte budget (a request beyond it fails as an exhausted heap would), and
// its reader hands lua_load the input in one piece.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lua.h"

class FuzzLuaState {
public:
    explicit FuzzLuaState(size_t budget);
    ~FuzzLuaState();
    FuzzLuaState(const FuzzLuaState&) = delete;
    FuzzLuaState& operator=(const FuzzLuaState&) = delete;

    lua_State* L() const { return m_L; }
    // lua_load over the bytes; the status it gives.
    int Load(const uint8_t* data, size_t size, const char* name);

private:
    static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize);

    lua_State* m_L = nullptr;
    size_t     m_budget;
    size_t     m_used = 0;
};
