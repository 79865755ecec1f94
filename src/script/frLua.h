// frLua: the engine kit's script host. It owns one script state made over an
// allocator that the application supplies, opens the libraries and the kit's
// extensions, prepares the registry entries the native bindings rely on,
// and leads back from any thread of the state to itself. Held through
// frLuaPtr handles; the last handle closes the state and frees the object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/str/fString.h"
#include "script/frLuaValue.h"
#include "script/lua.h"

class fAllocator;
class fReportChannel;
class fResScope;
class fResTypeInfo;
class frLuaPtr;

class frLua {
public:
    // Makes the object (MemAlloc) and opens its state. An empty handle when
    // memory runs out or the state cannot be opened.
    static frLuaPtr Create(fAllocator* allocator);

    // The frLua whose state L belongs to (any thread of it); null for a
    // state that frLua did not make.
    static frLua* FromLuaState(lua_State* L);

    // The allocation function of the state (user data: the frLua). A block
    // the allocator does not own is left alone; a failed allocation is
    // retried once after a full collection.
    static void* Allocate(void* ud, void* block, size_t oldSize, size_t newSize);

    // The panic function: reports the error as fatal and ends the program.
    static int AtPanic(lua_State* L);

    // ---- Quit interrupt -------------------------------------------------
    // Asks every open script state to stop: from now on, each state (and
    // every coroutine made later) raises the error kInterruptMessage once
    // it has run kInterruptCount instructions in a row, so a script stuck in
    // a loop ends while short scripts still finish. Safe to call from a
    // signal handler on the thread that runs the scripts (no other thread
    // may call it while they run). States opened later are interrupted too.
    static void InterruptScripts();
    // Takes the request back and removes the hooks (not signal safe).
    static void ClearScriptInterrupt();
    static bool IsInterruptRequested();
    // True when the value at index is the interrupt's error (any error
    // while the interrupt stops a script).
    static bool IsInterruptError(lua_State* L, int index);
    // True once the interrupt has stopped a script of L's state: the host
    // starts no further callback in it.
    static bool IsScriptRunStopped(lua_State* L);
    static constexpr int kInterruptCount = 1000000;

    // ---- Stall watch ----------------------------------------------------
    // A thread that notices when NoteScriptProgress (called once a frame)
    // has not been called for kStallMilliseconds: from then until the next
    // call, the script states look for a quit request every kPollCount
    // instructions (quitCheck, run on the script thread, e.g. a closed
    // window) and, finding one, are interrupted as by InterruptScripts. Start
    // it on the thread that runs the scripts; it uses one real-time signal.
    static bool StartStallWatch(bool (*quitCheck)());
    static void StopStallWatch();
    static void NoteScriptProgress();
    static constexpr int kStallMilliseconds = 1000;
    static constexpr int kPollCount = 1000000;
    static constexpr const char* kInterruptMessage = "interrupted: the program is quitting";

    void AddRef() { ++m_refCount; }
    void Release();
    uint32_t GetRefCount() const { return m_refCount; }

    lua_State* GetState() const { return m_state; }
    fAllocator* GetAllocator() const { return m_allocator; }
    fResScope* GetSymbolSource() const { return m_symbolSource; }
    // Where the resource loader looks script modules up; null for none.
    void SetSymbolSource(fResScope* scope) { m_symbolSource = scope; }

    // ---- Handles to script values (on this object's state) ----------------
    frLuaValue GetGlobal(const char* name);
    void SetGlobal(const char* name, const frLuaValue& value);
    // require(name) through frLuaStack::Call, unprotected: a failure raises
    // in the caller.
    frLuaValue Require(const char* name);
    static frLuaValue NewNil(const frLuaPtr& lua);
    static frLuaValue NewTable(const frLuaPtr& lua);

    // ---- Registry keys (light userdata of distinct statics) ----------------
    static void* PackageLoadedKey();     // registry: package.loaded
    static void* WeakInstanceMapKey();   // registry: native pointer -> script value, weak
    static void* StrongValueMapKey();    // registry: value -> its frLuaValue node
    static void* HeavyUserdataKey();     // instance table: the full userdata it stands for

    // ---- The kit's extensions of the libraries -----------------------------
    // print(...): tostring on every argument, checked, written nowhere.
    static int Print(lua_State* L);
    // module(name, ...): the package library's module (upvalue 1) run on this
    // stack, so it sets the environment of our caller; returns its _M.
    static int Module(lua_State* L);
    // tryrequire(name): require (upvalue 1) in protected mode; nil on failure.
    static int TryRequire(lua_State* L);
    // debug.setfname(f, name): checks its arguments and does nothing.
    static int DebugSetFName(lua_State* L);
    // A package.loaders entry that never finds a module.
    static int NullLoader(lua_State* L);
    // package.loaders entry: finds a module as a "LuaModule" resource of the
    // symbol source and returns a loader of its chunk, or a message. The
    // chunk must end inside the entry's overlay block. Functions of a
    // precompiled chunk keep their code in the overlay: the state holds one
    // want on it while any of them lives.
    static int ResourceLoader(lua_State* L);
    // The loader ResourceLoader returns: runs the chunk (upvalue 1) with the
    // module name; its result, or the chunk's environment when it gave nil.
    static int ChunkLoaderThunk(lua_State* L);
    // Adds 1 to the field _REFCOUNT of the global table path named by name,
    // making the missing tables; nothing is counted when a part of the path
    // is not a table. The stack is left as it was.
    static void AddModuleRef(lua_State* L, const char* name);
    // Installs the extensions into a state whose base and package libraries
    // are open: print, module, package.loaders = {preload loader,
    // NullLoader, ResourceLoader}, tryrequire and debug.setfname.
    static void OpenExtensions(lua_State* L);

    // ---- Class binding ------------------------------------------------------
    // With the base class table (or nil) on the top: makes the class table C
    // of name (the module table), sets the base as C's metatable, C.__index =
    // C, C.__gc and C.__eq (nil for null), and raw C[typeKey] = true. Leaves
    // the base and C on the stack, C on top.
    static void RegisterClass(lua_State* L, const char* name, void* typeKey, lua_CFunction gc,
                              lua_CFunction eq);
    // __eq by native identity: tables through GetBoundObject, full userdata
    // through their payload pointer, anything else null.
    static int InstanceEq(lua_State* L);
    // The native object of the instance table at index (the pointer in the
    // full userdata under the heavy userdata key), else null.
    static void* GetBoundObject(lua_State* L, int index);
    // Raises a script error with the message (position prefix included).
    static int RaiseError(lua_State* L, const char* message);

    // ---- The script debug module ------------------------------------------
    // Init: registers the "LuaModule" resource kind unless it exists, and
    // opens the "LuaDebug" report channel unless it is open.
    static void CreateDebugChannel();
    // Shutdown: closes the channel and unregisters the kind.
    static void DestroyDebugChannel();
    // Makes the "LuaModule" kind (registered by its construction); null
    // when memory runs out.
    static fResTypeInfo* CreateModule();
    static fReportChannel* GetDebugChannel();

private:
    explicit frLua(fAllocator* allocator);
    virtual ~frLua();
    frLua(const frLua&) = delete;
    frLua& operator=(const frLua&) = delete;

    bool Open();
    static int OpenLibraries(lua_State* L);
    // The table of open states the interrupt reaches.
    static void AddInterruptible(lua_State* L);
    static void RemoveInterruptible(lua_State* L);

    uint32_t    m_refCount = 0;
    lua_State*  m_state = nullptr;
    fResScope*  m_symbolSource = nullptr;
    fAllocator* m_allocator;
    fString     m_name;
};

// An intrusive counted handle to an frLua.
class frLuaPtr {
public:
    frLuaPtr() = default;
    explicit frLuaPtr(frLua* p) : m_p(p) { if (m_p) m_p->AddRef(); }
    frLuaPtr(const frLuaPtr& o) : frLuaPtr(o.m_p) {}
    frLuaPtr(frLuaPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~frLuaPtr() { Reset(); }
    frLuaPtr& operator=(const frLuaPtr& o) {
        if (o.m_p) o.m_p->AddRef();
        Reset();
        m_p = o.m_p;
        return *this;
    }
    frLuaPtr& operator=(frLuaPtr&& o) noexcept {
        if (this != &o) {
            Reset();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    void Reset() {
        frLua* p = m_p;
        m_p = nullptr;
        if (p) p->Release();
    }
    frLua* Get() const { return m_p; }
    frLua* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    frLua* m_p = nullptr;
};
