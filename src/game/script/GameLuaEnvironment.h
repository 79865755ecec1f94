// The game script environment: the one script machine of the game, over a
// 16 MB heap of its own, with its collector tuning and the game's script
// libraries registered. The game manager creates it at start-up, steps its
// collector every frame and destroys it at shutdown; one exists at a time,
// reached through GameLuaEnvironment::Get().
#pragma once
#include <cstdint>

#include "core/mem/fLockedHeap.h"
#include "core/pool/fAllocator.h"
#include "script/frLua.h"
#include "script/frLuaValue.h"

struct GameLuaModule;

// The script heap's allocator: the heap's blocks, 16-byte aligned, with the
// heap's lock held from construction to destruction, so the script machine
// needs no locking of its own.
class GameScriptAllocator : public fHeapAllocator {
public:
    explicit GameScriptAllocator(fLockedHeap* heap) : fHeapAllocator(&heap->Heap()), m_lockedHeap(heap) {
        heap->Lock();
    }
    ~GameScriptAllocator() override { m_lockedHeap->Unlock(); }
    GameScriptAllocator(const GameScriptAllocator&) = delete;
    GameScriptAllocator& operator=(const GameScriptAllocator&) = delete;

private:
    fLockedHeap* m_lockedHeap;
};

class GameLuaEnvironment {
public:
    static constexpr uint32_t kHeapSize = 0x1000000;
    static constexpr uint32_t kHeapFlags = 0x40005;
    static constexpr int kCollectorPause = 105;
    static constexpr int kCollectorStepMultiplier = 120;
    static constexpr int kFrameStepSize = 16;

    // Builds the heap, the allocator and the machine (its symbol source the
    // game resource scope when there is one), tunes the collector and
    // registers the libraries (the game's own table without one). Null, with
    // the reason reported, when the heap or the machine cannot be made.
    static GameLuaEnvironment* Create(const GameLuaModule* modules = nullptr, uint32_t count = 0);
    // Empties the current-context slot, runs two full collections, destroys
    // the machine, validates the heap, destroys the allocator and the heap
    // and clears the global pointer. True when the heap validated.
    static bool Destroy(GameLuaEnvironment* environment);
    static GameLuaEnvironment* Get();

    // One incremental collection step (size 16); once per frame.
    void StepGarbageCollector();
    // Two full collections in a row.
    void FullCollect();

    // The table of the script context now running.
    frLuaValue& CurrentContext() { return m_currentContext; }
    frLua* GetLua() const { return m_lua.Get(); }
    lua_State* GetState() const { return m_lua ? m_lua->GetState() : nullptr; }
    fLockedHeap* GetHeap() const { return m_heap; }

private:
    GameLuaEnvironment() = default;
    ~GameLuaEnvironment() = default;

    frLuaValue           m_currentContext;
    GameScriptAllocator* m_allocator = nullptr;
    fLockedHeap*         m_heap = nullptr;
    frLuaPtr             m_lua;
};
