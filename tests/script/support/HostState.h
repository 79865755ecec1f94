// Script hosts for the tests: an frLua over a heap of the test's own
// (through fHeapAllocator), with an allocator in between that counts what
// passes through it and can refuse the next requests on demand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/mem/fHeap.h"
#include "core/mem/fLockedHeap.h"
#include "core/pool/fAllocator.h"
#include "lauxlib.h"
#include "script/frLua.h"

namespace hosttest {

// Counts the calls and refuses the next `refuse` allocations and resizes,
// after letting `grant` more through.
class FaultyAllocator : public fAllocator {
public:
    explicit FaultyAllocator(fAllocator* inner) : m_inner(inner) {}
    bool Owns(const void* p) override { return m_inner->Owns(p); }
    void* Alloc(uint32_t size) override {
        ++allocs;
        if (Refuse()) return nullptr;
        return m_inner->Alloc(size);
    }
    void* Realloc(void* p, uint32_t size) override {
        ++reallocs;
        if (Refuse()) return nullptr;
        return m_inner->Realloc(p, size);
    }
    void* ResizeInPlace(void*, uint32_t) override {
        ++resizesInPlace;
        return nullptr;
    }
    void Free(void* p) override {
        ++frees;
        lastFreed = p;
        if (freeHook) freeHook(p, freeHookData);
        m_inner->Free(p);
    }

    uint32_t refuse = 0;    // requests still to refuse
    uint32_t grant = 0;     // requests still to let through before refusing
    uint32_t refused = 0;   // requests refused so far
    uint64_t allocs = 0, reallocs = 0, frees = 0, resizesInPlace = 0;
    void* lastFreed = nullptr;
    void (*freeHook)(void* p, void* data) = nullptr;
    void* freeHookData = nullptr;

private:
    bool Refuse() {
        if (refuse == 0) return false;
        if (grant != 0) {
            --grant;
            return false;
        }
        --refuse;
        ++refused;
        return true;
    }
    fAllocator* m_inner;
};

// A heap of 64 MiB reserved address space, locked for the host's life as
// the game's script heap is, with the counting allocator over it.
class Host {
public:
    Host() : m_heap(64u << 20, nullptr, kMemSpaceVirtual), m_heapAllocator(&m_heap.Heap()), alloc(&m_heapAllocator) {
        m_heap.Lock();
        lua = frLua::Create(&alloc);
    }
    ~Host() {
        lua.Reset();
        m_heap.Unlock();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    lua_State* L() const { return lua->GetState(); }
    fHeap& Heap() { return m_heap.Heap(); }

    // Runs a chunk in protected mode; "" on success, else the message. The
    // results stay on the stack.
    std::string Run(const std::string& code, const char* name = "=test") {
        lua_State* s = L();
        int st = luaL_loadbuffer(s, code.data(), code.size(), name);
        if (st == 0) st = lua_pcall(s, 0, LUA_MULTRET, 0);
        if (st == 0) return "";
        const char* m = lua_tostring(s, -1);
        std::string msg = m ? m : "<error object>";
        lua_pop(s, 1);
        return msg;
    }

private:
    fLockedHeap m_heap;
    fHeapAllocator m_heapAllocator;

public:
    FaultyAllocator alloc;
    frLuaPtr lua;
};

}  // namespace hosttest
