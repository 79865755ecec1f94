#include "lualib/Flagset.h"

#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "script/frLuaStack.h"

// Named apart: the library's sources may be compiled as one.
namespace flagsetlib {
namespace {

// A set argument: the bits of a userdata's address; a value that is no
// userdata is the empty set.
uint32_t ReadSet(lua_State* L, int index) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(LuaArg::CheckUserdata(L, index)));
}

// The bit of a flag argument (a non-number is flag 0).
uint32_t Bit(lua_State* L, int index) { return 1u << (static_cast<uint32_t>(LuaArg(L, index).Integer()) & 31u); }

// The bits of the flag arguments from first to the top.
uint32_t Flags(lua_State* L, int first) {
    uint32_t bits = 0;
    for (int i = first; i <= lua_gettop(L); ++i) bits |= Bit(L, i);
    return bits;
}

int Push(lua_State* L, uint32_t bits) {
    LuaPushLightUserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(bits)));
    return 1;
}

int New(lua_State* L) { return Push(L, Flags(L, 1)); }
int SetAll(lua_State* L) { return Push(L, 0xFFFFFFFFu); }
int ClearAll(lua_State* L) { return Push(L, 0); }
int Set(lua_State* L) { return Push(L, ReadSet(L, 1) | Flags(L, 2)); }
int Clear(lua_State* L) { return Push(L, ReadSet(L, 1) & ~Flags(L, 2)); }
int Test(lua_State* L) { return LuaReturnList(L).PushBool((ReadSet(L, 1) & Bit(L, 2)) != 0); }
int And(lua_State* L) { return Push(L, ReadSet(L, 1) & ReadSet(L, 2)); }
int Or(lua_State* L) { return Push(L, ReadSet(L, 1) | ReadSet(L, 2)); }
int Not(lua_State* L) { return Push(L, ~ReadSet(L, 1)); }

int Unpack(lua_State* L) {
    const uint32_t bits = ReadSet(L, 1);
    lua_settop(L, 0);
    if (!lua_checkstack(L, 32)) return 0;
    LuaReturnList results(L);
    uint32_t mask = 1;
    for (int32_t n = 0; n < 32; ++n, mask = (mask << 1) | (mask >> 31))
        if (bits & mask) results.PushInt(n);
    return results.GetCount();
}

const luaL_Reg kFunctions[] = {
    {"New", &New},   {"SetAll", &SetAll}, {"ClearAll", &ClearAll}, {"Set", &Set}, {"Clear", &Clear},
    {"Test", &Test}, {"Unpack", &Unpack}, {"And", &And},           {"Or", &Or},   {"Not", &Not},
};

}  // namespace
}  // namespace flagsetlib

int Flagset::luaopen(lua_State* L) {
    LuaClass<Flagset>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& f : flagsetlib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
    return 1;
}
