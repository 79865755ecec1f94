// frAnimDeferredFree: the block scheduler. Samplers take and drop block
// references from any thread; a block whose count becomes 1 or 0 is queued
// on the lock-free pending list. Flush, run on the main thread while no
// sampler runs, gives referenced blocks without data a buffer and posts their
// decompression through the module's stage handlers, and parks released
// blocks with their data on the idle list, whose oldest blocks give their
// memory back when the scheduler heap runs short.
//
// Memory: the scheduler heap is one fixed range in the arena (pages
// committed on demand, never grown; destroying it returns the range). When
// it cannot serve a block even after taking the memory of every unreferenced
// idle block, a growing fall-back heap over arena ranges serves it and the
// block's slots carry bit 0. When neither can, the block stays pending and is
// tried again at the next Flush (its samplers read no data until then).
#pragma once
#include <atomic>
#include <cstdint>

#include "anim/track/frAnimTrackBlock.h"

class fHeap;

class frAnimDeferredFree {
public:
    // Makes the scheduler (both lists empty, no heap); the existing one when
    // there is one.
    static frAnimDeferredFree* Create();
    // The scheduler, or null.
    static frAnimDeferredFree* Get();
    // Releases every listed block's memory, destroys both heaps and the
    // scheduler. Blocks still referenced then must not be read again.
    static void Destroy();

    // Makes the scheduler heap: one fixed range of bytes in the arena. False
    // when it exists already or the range cannot be reserved.
    bool InitHeap(uint32_t bytes);
    void Flush();
    // Unlinks every block of a clip from both lists and frees its buffer.
    void DropClipBlocks(frAnimCompressedTracks* tracks);

    // Lock-free push onto the pending list (the block's bit 1 is set).
    void PushPending(frAnimTrackBlock* block);

    // Bytes of the buffer of a block of the clip (every part align16).
    static uint32_t BufferSize(const frAnimCompressedTracks* tracks, uint32_t blockIndex);

    fHeap* GetHeap() const { return m_heap; }
    fHeap* GetFallbackHeap() const { return m_fallback; }
    // For checks: list heads (null when empty).
    frAnimTrackBlock* PendingHead() const;
    frAnimTrackBlock* IdleHead() const { return m_idleHead.Get(); }

private:
    frAnimDeferredFree() = default;
    ~frAnimDeferredFree();

    bool GiveBuffer(frAnimTrackBlock* block);
    void* AllocFromHeap(uint32_t bytes);
    void ReleaseBuffer(frAnimTrackBlock* block);
    void AppendIdle(frAnimTrackBlock* block);
    void UnlinkIdle(frAnimTrackBlock* block, frAnimTrackBlock* prev);

    std::atomic<uint32_t> m_pendingHead{0};  // Ptr32 offset of the first pending block
    Ptr32<frAnimTrackBlock> m_idleHead{0};
    Ptr32<frAnimTrackBlock>* m_idleTail = &m_idleHead;  // the last next slot
    fHeap* m_heap = nullptr;
    fHeap* m_fallback = nullptr;
};
