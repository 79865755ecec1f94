// frLua: creating, opening and closing the state, its allocation and panic
// functions, the registry keys and the handle-returning operations.
#include "script/frLua.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "core/pool/fAllocator.h"
#include "lauxlib.h"
#include "lualib.h"
#include "platform/sys/Debugger.h"
#include "script/frLuaStack.h"
#include "script/lgc.h"

namespace {

// Registry keys: only the addresses of these statics matter; each holds a
// sentence that says what its address stands for.
const char kPackageLoadedKey[] =
    "The address of this variable is the registry key of the package.loaded table.";
const char kWeakInstanceMapKey[] =
    "The address of this variable is the registry key of the weak map from native objects to "
    "their script values.";
const char kStrongValueMapKey[] =
    "The address of this variable is the registry key of the map from values held by native "
    "handles to their nodes.";
const char kHeavyUserdataKey[] =
    "The address of this variable is the key under which an instance table keeps the full "
    "userdata of its native object.";

void* KeyOf(const char* key) { return const_cast<char*>(key); }

// The libraries in the order they are opened; the base library's print
// becomes the kit's right after it.
const luaL_Reg kLibraries[] = {
    {"", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
};

}  // namespace

void* frLua::PackageLoadedKey() { return KeyOf(kPackageLoadedKey); }
void* frLua::WeakInstanceMapKey() { return KeyOf(kWeakInstanceMapKey); }
void* frLua::StrongValueMapKey() { return KeyOf(kStrongValueMapKey); }
void* frLua::HeavyUserdataKey() { return KeyOf(kHeavyUserdataKey); }

frLua::frLua(fAllocator* allocator) : m_allocator(allocator) {}

frLua::~frLua() {
    // Pending __gc metamethods run here, still within reach of the quit
    // interrupt; the state leaves it once they are done (the close hook).
    if (m_state) lua_close(m_state);
    m_state = nullptr;
    m_symbolSource = nullptr;
}

void frLua::Release() {
    if (--m_refCount != 0) return;
    this->~frLua();
    MemFree(this);
}

frLuaPtr frLua::Create(fAllocator* allocator) {
    if (!allocator) return frLuaPtr();
    void* mem = MemAlloc(sizeof(frLua));
    if (!mem) return frLuaPtr();
    frLua* lua = new (mem) frLua(allocator);
    frLuaPtr handle(lua);
    if (!lua->Open()) {
        ReportMessage(kReportError, nullptr, "The script state could not be opened.", "_frLua", 0,
                      "src\\res\\frlua\\frLua", __LINE__, "frLua::Create");
        return frLuaPtr();
    }
    return handle;
}

bool frLua::Open() {
    lua_State* L = lua_newstate(Allocate, this);
    if (!L) return false;
    lua_atpanic(L, AtPanic);
    m_state = L;
    AddInterruptible(L);
    // Everything after the state exists runs protected, so running out of
    // memory while opening gives a failed Create rather than a panic.
    return lua_cpcall(L, OpenLibraries, this) == 0;
}

int frLua::OpenLibraries(lua_State* L) {
    frLuaStack stack(L);
    for (const luaL_Reg& lib : kLibraries) {
        lua_pushcfunction(L, lib.func);
        lua_pushstring(L, lib.name);
        stack.Call(1, 0);
        if (lib.func == luaopen_base) {
            lua_pushcfunction(L, Print);
            lua_setglobal(L, "print");
        }
    }
    OpenExtensions(L);

    lua_pushlightuserdata(L, PackageLoadedKey());
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, WeakInstanceMapKey());
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "__mode");
    lua_pushliteral(L, "kv");
    lua_rawset(L, -3);
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, StrongValueMapKey());
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

frLua* frLua::FromLuaState(lua_State* L) {
    if (!L) return nullptr;
    void* ud = nullptr;
    lua_Alloc f = lua_getallocf(L, &ud);
    return f == Allocate ? static_cast<frLua*>(ud) : nullptr;
}

void* frLua::Allocate(void* ud, void* block, size_t, size_t newSize) {
    frLua* self = static_cast<frLua*>(ud);
    fAllocator* a = self->m_allocator;
    // Code and line information of a chunk loaded in place lie in the
    // chunk's buffer: not ours to free or move.
    if (block && !a->Owns(block)) return nullptr;
    if (newSize == 0) {
        if (block) a->Free(block);
        return nullptr;
    }
    if (newSize > UINT32_MAX) return nullptr;
    uint32_t size = static_cast<uint32_t>(newSize);
    void* p = block ? a->Realloc(block, size) : a->Alloc(size);
    if (!p) {
        // Nothing to collect while lua_newstate makes the state; a held
        // collector (a chunk being read) collects nothing either.
        if (self->m_state) luaC_fullgc(self->m_state);
        p = block ? a->Realloc(block, size) : a->Alloc(size);
    }
    return p;
}

int frLua::AtPanic(lua_State* L) {
    const char* message = "Unknown error.";
    int t = lua_type(L, -1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) message = lua_tostring(L, -1);
    if (IsInterruptRequested() && IsInterruptError(L, -1)) {
        // Asked to quit, and the script running then was stopped: no fault.
        ReportMessage(kReportMessage, nullptr, "A script was stopped because the program is quitting.", "_frLua",
                      0, "src\\res\\frlua\\frLua", __LINE__, "frLua::AtPanic");
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    }
    int32_t answer = ReportMessage(kReportFatalError2, nullptr, TempFormat("Lua fatal error: %s", message),
                                   "_frLua", 0, "src\\res\\frlua\\frLua", __LINE__, "frLua::AtPanic");
    if ((answer == kReportResultStop || answer == kReportResultStop2) && plat::IsDebuggerAttached())
        std::raise(SIGTRAP);
    ExitAfterFatalError();
}

frLuaValue frLua::GetGlobal(const char* name) {
    lua_State* L = m_state;
    lua_getglobal(L, name);
    frLuaValue v = frLuaValue::FromStack(L, -1);
    lua_pop(L, 1);
    return v;
}

void frLua::SetGlobal(const char* name, const frLuaValue& value) {
    value.Push(m_state);
    lua_setglobal(m_state, name);
}

frLuaValue frLua::Require(const char* name) {
    lua_State* L = m_state;
    lua_getglobal(L, "require");
    lua_pushstring(L, name);
    frLuaStack(L).Call(1, 1);
    frLuaValue v = frLuaValue::FromStack(L, -1);
    lua_pop(L, 1);
    return v;
}

frLuaValue frLua::NewNil(const frLuaPtr& lua) {
    if (!lua) return frLuaValue();
    lua_State* L = lua->m_state;
    lua_pushnil(L);
    frLuaValue v = frLuaValue::FromStack(L, -1);
    lua_pop(L, 1);
    return v;
}

frLuaValue frLua::NewTable(const frLuaPtr& lua) {
    if (!lua) return frLuaValue();
    lua_State* L = lua->m_state;
    lua_newtable(L);
    frLuaValue v = frLuaValue::FromStack(L, -1);
    lua_pop(L, 1);
    return v;
}
