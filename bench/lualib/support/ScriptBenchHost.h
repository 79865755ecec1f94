// A script host for the benchmarks: over a locked heap of its own, as the
// game's is, or over the C library's malloc (16-byte aligned on this
// platform) where a measurement must not depend on the heap.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/mem/fHeap.h"
#include "core/mem/fLockedHeap.h"
#include "core/pool/fAllocator.h"
#include "lauxlib.h"
#include "script/frLua.h"

class MallocAllocator : public fAllocator {
public:
    bool Owns(const void*) override { return true; }
    void* Alloc(uint32_t size) override { return std::malloc(size); }
    void* Realloc(void* p, uint32_t size) override { return std::realloc(p, size); }
    void* ResizeInPlace(void*, uint32_t) override { return nullptr; }
    void Free(void* p) override { std::free(p); }
};

class ScriptBenchHost {
public:
    enum class Memory { kLockedHeap, kMalloc };

    explicit ScriptBenchHost(Memory memory = Memory::kLockedHeap)
        : m_heap(256u << 20, nullptr, kMemSpaceVirtual), m_heapAlloc(&m_heap.Heap()) {
        m_heap.Lock();
        m_lua = frLua::Create(memory == Memory::kMalloc ? static_cast<fAllocator*>(&m_malloc) : &m_heapAlloc);
    }
    ~ScriptBenchHost() {
        m_lua.Reset();
        m_heap.Unlock();
    }
    ScriptBenchHost(const ScriptBenchHost&) = delete;
    ScriptBenchHost& operator=(const ScriptBenchHost&) = delete;

    lua_State* L() const { return m_lua->GetState(); }
    // Runs code; false (the stack emptied) when it fails.
    bool Run(const char* code) {
        const bool ok = luaL_dostring(L(), code) == 0;
        lua_settop(L(), 0);
        return ok;
    }

private:
    fLockedHeap m_heap;
    fHeapAllocator m_heapAlloc;
    MallocAllocator m_malloc;
    frLuaPtr m_lua;
};
