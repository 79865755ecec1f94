/*
 * Creates and destroys the game's single script environment. Create builds the heap, then an
 * allocator over it, then the machine, each only when the step before succeeded, and sets the
 * global pointer once the machine exists. Destroy takes them down in reverse order, and keeps the
 * heap when the machine is still held elsewhere.
 */
#include "game/script/GameLuaEnvironment.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResScopeSet.h"
#include "game/script/GameLuaModules.h"

namespace {

GameLuaEnvironment* g_environment = nullptr;

void Report(const char* text, const char* function) {
    ReportMessage(kReportError, nullptr, text, "GameLuaEnvironment", 0, __FILE__, __LINE__, function);
}

}  // namespace

GameLuaEnvironment* GameLuaEnvironment::Get() { return g_environment; }

GameLuaEnvironment* GameLuaEnvironment::Create(const GameLuaModule* modules, uint32_t count) {
    GameLuaEnvironment* self = new (std::nothrow) GameLuaEnvironment();
    if (!self) {
        Report("Out of memory for the script environment", "GameLuaEnvironment::Create");
        return nullptr;
    }
    // The heap keeps to its 16 MB: a script that fills it gets the script
    // error "not enough memory" rather than taking the machine's memory.
    self->m_heap = new (std::nothrow) fLockedHeap(kHeapSize, nullptr, kHeapFlags | kMemSpaceNoGrowth);
    // The chain stops at the first failure, so the one check of m_lua covers all three steps;
    // Destroy then deletes whatever was made.
    if (self->m_heap) self->m_allocator = new (std::nothrow) GameScriptAllocator(self->m_heap);
    if (self->m_allocator) self->m_lua = frLua::Create(self->m_allocator);
    if (!self->m_lua) {
        Report("The script machine could not be made", "GameLuaEnvironment::Create");
        Destroy(self);
        return nullptr;
    }
    g_environment = self;
    if (fResScopeSet* scope = GetGameResourceScope()) self->m_lua->SetSymbolSource(scope);
    lua_State* L = self->m_lua->GetState();
    lua_gc(L, LUA_GCSETPAUSE, kCollectorPause);
    lua_gc(L, LUA_GCSETSTEPMUL, kCollectorStepMultiplier);
    RegisterGameLuaModules(self->m_lua.Get(), modules, count);
    return self;
}

bool GameLuaEnvironment::Destroy(GameLuaEnvironment* self) {
    if (!self) return true;
    // Released before the collections, so the table it held can be freed by them.
    self->m_currentContext.Release();
    if (self->m_lua) self->FullCollect();
    // A count above one means a holder besides this environment; the allocator and the heap are
    // then neither validated nor deleted, and false is answered.
    if (self->m_lua && self->m_lua->GetRefCount() > 1) {
        // Someone still holds the machine: its state lives in the heap, so
        // the heap stays too.
        Report("The script machine is still held at shutdown; its heap is kept", "GameLuaEnvironment::Destroy");
        self->m_lua.Reset();
        if (g_environment == self) g_environment = nullptr;
        delete self;
        return false;
    }
    self->m_lua.Reset();
    bool valid = true;
    // Validation runs only when both the heap and the allocator were made.
    if (self->m_heap && self->m_allocator) {
        valid = self->m_heap->Heap().Validate(0, true);
        if (!valid) Report("The script heap is damaged", "GameLuaEnvironment::Destroy");
    }
    // The allocator goes first: its destructor unlocks the heap, which must still exist.
    delete self->m_allocator;
    delete self->m_heap;
    if (g_environment == self) g_environment = nullptr;
    delete self;
    return valid;
}

void GameLuaEnvironment::StepGarbageCollector() {
    if (lua_State* L = GetState()) lua_gc(L, LUA_GCSTEP, kFrameStepSize);
}

void GameLuaEnvironment::FullCollect() {
    if (lua_State* L = GetState()) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        // A second full pass frees objects whose finalizers ran during the first.
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
}
