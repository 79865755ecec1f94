// The kit's extensions of the script libraries and the loaders through
// which require finds script modules.
#include <cstdint>
#include <cstring>
#include <new>

#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResRef.h"
#include "lauxlib.h"
#include "script/LuaModule.h"
#include "script/frLua.h"
#include "script/lundump.h"

int frLua::Print(lua_State *L) {
  int n = lua_gettop(L);
  luaL_checkstack(L, 2 * n + 1, "too many arguments to 'print'");
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    if (lua_tostring(L, -1) == NULL)
      return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
    lua_pop(L, 1);  /* the text goes nowhere */
  }
  return 0;
}

int frLua::Module(lua_State *L) {
  luaL_checkstring(L, 1);
  lua_CFunction module = lua_tocfunction(L, lua_upvalueindex(1));
  if (module == NULL)
    return luaL_error(L, LUA_QL("module") " of the package library is missing");
  /* A direct call, not lua_call: the caller of this function stays at
     level 1, so the library sets that script's environment. */
  module(L);
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0)
    return luaL_error(L, LUA_QL("module") " not called from a function");
  lua_getfenv(L, -1);
  lua_getfield(L, -1, "_M");
  return 1;
}

int frLua::TryRequire(lua_State *L) {
  luaL_checkstring(L, 1);
  lua_settop(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  if (lua_pcall(L, 1, 1, 0) != 0) {
    lua_pop(L, 1);  /* the message is dropped */
    lua_pushnil(L);
  }
  return 1;
}

int frLua::DebugSetFName(lua_State *L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  luaL_checkstring(L, 2);
  return 0;
}

int frLua::NullLoader(lua_State *L) {
  lua_pushnil(L);
  return 1;
}

void frLua::AddModuleRef(lua_State *L, const char *name) {
  int top = lua_gettop(L);
  /* On failure luaL_findtable has already restored the stack; the count is
     then skipped rather than written into whatever value blocks the path. */
  if (luaL_findtable(L, LUA_GLOBALSINDEX, name, 1) == NULL) {
    lua_pushliteral(L, "_REFCOUNT");
    lua_rawget(L, -2);
    lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    lua_pushliteral(L, "_REFCOUNT");
    lua_pushinteger(L, n + 1);
    lua_rawset(L, -3);
  }
  lua_settop(L, top);
}

namespace {

const luaL_Reg debug_funcs[] = {{"setfname", frLua::DebugSetFName}, {NULL, NULL}};

}  // namespace

void frLua::OpenExtensions(lua_State *L) {
  int top = lua_gettop(L);

  lua_pushcfunction(L, Print);
  lua_setglobal(L, "print");

  /* Opened before: module is wrapped already. Wrapping the wrapper would
     make it call itself without end. */
  lua_getglobal(L, "module");
  if (lua_tocfunction(L, -1) != Module) {
    lua_pushcclosure(L, Module, 1);
    lua_setglobal(L, "module");
  }
  lua_settop(L, top);

  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_createtable(L, 3, 0);
    lua_getfield(L, -2, "loaders");
    if (lua_istable(L, -1))
      lua_rawgeti(L, -1, 1);  /* the preload loader */
    else
      lua_pushnil(L);
    lua_rawseti(L, -3, 1);
    lua_pop(L, 1);  /* old loaders */
    lua_pushcfunction(L, NullLoader);
    lua_rawseti(L, -2, 2);
    lua_pushcfunction(L, ResourceLoader);
    lua_rawseti(L, -2, 3);
    lua_setfield(L, -2, "loaders");
  }
  lua_pop(L, 1);

  lua_getglobal(L, "require");
  lua_pushcclosure(L, TryRequire, 1);
  lua_setglobal(L, "tryrequire");

  luaL_register(L, "debug", debug_funcs);
  lua_settop(L, top);
}


namespace {

const char kNoSymbolSource[] = "\n\tLoad from resource: No symbol source set.";
const char kLoadError[] = "\n\tLoad from resource: Error loading module %s: %s";

// The overlay a module's code stays in is held by a want of the loader's
// own while it reads the entry. Each want comes with a reference on the
// overlay's scope, so the scope outlives it.
void HoldOverlay(void *ud) {
  auto *scope = static_cast<fResOverlayScope*>(ud);
  scope->AddRef();
  scope->AddWant(-1.0f);
}

void LetGoOfOverlay(void *ud) {
  auto *scope = static_cast<fResOverlayScope*>(ud);
  scope->ReleaseWant();  // the overlay may unload now
  scope->Release();
}

// While functions loaded in place from a part live, the state's keeper of
// their buffers holds one want on the overlay and one hold on the part, so
// that neither the overlay nor that part (which may be another than the
// main one) unloads under them. One record per overlay and part, shared by
// every state and load, counted: by each keeper holding it and by each
// loader reading through it.
struct PartKeep {
  fResOverlayScope *scope;
  uint32_t part;
  uint32_t refs;
  PartKeep *next;
};
PartKeep *g_partKeeps = nullptr;  // under the resource lock

PartKeep *TakePartKeep(fResOverlayScope *scope, uint32_t part) {
  fResLockGuard lock;
  for (PartKeep *k = g_partKeeps; k; k = k->next)
    if (k->scope == scope && k->part == part) {
      ++k->refs;
      return k;
    }
  auto *k = new (std::nothrow) PartKeep{scope, part, 1, g_partKeeps};
  if (k) g_partKeeps = k;
  return k;
}

void DropPartKeep(PartKeep *keep) {
  fResLockGuard lock;
  if (--keep->refs) return;
  for (PartKeep **at = &g_partKeeps; *at; at = &(*at)->next)
    if (*at == keep) {
      *at = keep->next;
      break;
    }
  delete keep;
}

void HoldPart(void *ud) {
  auto *keep = static_cast<PartKeep*>(ud);
  fResLockGuard lock;
  ++keep->refs;
  HoldOverlay(keep->scope);
  if (fResOverlayData *o = keep->scope->GetOverlay()) o->HoldPart(keep->part);
}

void LetGoOfPart(void *ud) {
  auto *keep = static_cast<PartKeep*>(ud);
  {
    fResLockGuard lock;
    if (fResOverlayData *o = keep->scope->GetOverlay()) o->ReleasePart(keep->part);
  }
  LetGoOfOverlay(keep->scope);
  DropPartKeep(keep);
}

// A module's entry data, how many bytes from it may be read, and the scope
// of the overlay that holds it (held by the caller once found).
struct ModuleData {
  const uint8_t *data;
  uint32_t available;
  fResOverlayScope *overlay;
  uint32_t part;  // the part whose block holds the data
};

// Looks name up as a "LuaModule" resource of the scope. On success the
// entry's data lies in a loaded block of an overlay, which is held (one
// want) until the caller lets go of it. The handle is released before
// this returns: no object with a destructor may be alive when the caller
// raises a script error.
enum class Found { kNo, kYes, kOutsideOverlay };
Found FindModule(fResScope *scope, const char *name, ModuleData *out) {
  fResLockGuard lock;  // the overlay cannot go while its block is looked up
  fResRef<LuaModule> ref(name, scope, true);
  const fResEntry *e = ref.GetEntry();
  const void *data = e ? e->GetData() : nullptr;
  if (data == nullptr) return Found::kNo;  // bound to the null entry, or not present
  fResOverlayScope *overlay = e->owner ? e->owner->GetScope() : nullptr;
  uint32_t available = overlay ? e->owner->BlockBytesFrom(data) : 0;
  if (available == 0) return Found::kOutsideOverlay;
  HoldOverlay(overlay);
  *out = ModuleData{static_cast<const uint8_t*>(data), available, overlay, e->owner->PartOfAddress(data)};
  return Found::kYes;
}

// Pushes "@.\" + name with every "." turned into "\" + ".lua".
void PushChunkName(lua_State *L, const char *name) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  luaL_addstring(&b, "@.\\");
  for (const char *p = name; *p; p++) luaL_addchar(&b, *p == '.' ? '\\' : *p);
  luaL_addstring(&b, ".lua");
  luaL_pushresult(&b);
}

}  // namespace

int frLua::ResourceLoader(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  frLua *lua = FromLuaState(L);
  if (lua == NULL || lua->m_symbolSource == NULL) {
    lua_pushstring(L, kNoSymbolSource);
    return 1;
  }
  PushChunkName(L, name);  // before anything is held: it may raise
  ModuleData m = {};
  Found found = FindModule(lua->m_symbolSource, name, &m);
  if (found == Found::kNo) {
    lua_pushfstring(L, "\n\tLoad from resource: Resource \"%s\" not found.", name);
    return 1;
  }
  if (found == Found::kOutsideOverlay)
    luaL_error(L, kLoadError, name, "its data lies in no loaded overlay block");
  /* The length is file data: the chunk must end inside the entry's block. */
  uint32_t size = 0;
  const char *why = NULL;
  if (m.available < LuaModule::kChunkOffset) {
    why = "its data is truncated";
  } else {
    memcpy(&size, m.data + LuaModule::kChunkSizeOffset, sizeof size);
    if (size > m.available - LuaModule::kChunkOffset) why = "its chunk runs past its data";
  }
  PartKeep *keep = why == NULL ? TakePartKeep(m.overlay, m.part) : NULL;
  if (why == NULL && keep == NULL) why = "out of memory";
  int status = 0;
  if (why == NULL) {
    /* lua_load is protected: the holds below are given back either way. */
    const luaU_BufferKeeper keeper = {HoldPart, LetGoOfPart, keep};
    const char *chunk = reinterpret_cast<const char*>(m.data) + LuaModule::kChunkOffset;
    status = luaU_loadinplacekept(L, chunk, size, lua_tostring(L, -1), &keeper);
  }
  if (keep != NULL) DropPartKeep(keep);
  LetGoOfOverlay(m.overlay);
  if (why != NULL) luaL_error(L, kLoadError, name, why);
  if (status != 0) luaL_error(L, kLoadError, name, lua_tostring(L, -1));
  lua_pushcclosure(L, ChunkLoaderThunk, 1);
  return 1;
}

int frLua::ChunkLoaderThunk(lua_State *L) {
  lua_settop(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));  /* the chunk */
  lua_pushvalue(L, 1);                    /* the module name */
  lua_call(L, 1, 1);
  if (!lua_isnil(L, -1))
    return 1;
  lua_pop(L, 1);
  lua_getfenv(L, lua_upvalueindex(1));  /* a chunk that called module */
  return 1;
}
