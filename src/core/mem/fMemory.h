// The one allocation interface of the program: every kit allocation goes
// through these free functions, which pick the calling thread's current heap
// for a new block and find the owning heap of an existing block by address.
#pragma once
#include <cstddef>
#include <cstdint>

class fLockedHeap;

// Flags of MemAllocAligned / MemRealloc / MemResizeInPlace.
enum : uint32_t {
    kMemFlagNoPool = 1,  // keep the block out of the small-block pools
};

void*    MemAlloc(uint32_t size);
void*    MemAllocAligned(uint32_t alignment, uint32_t size, uint32_t flags);
void     MemFree(void* p);
void*    MemRealloc(void* p, uint32_t alignment, uint32_t size, uint32_t flags);
void*    MemResizeInPlace(void* p, uint32_t alignment, uint32_t size, uint32_t flags);
uint32_t MemBlockSize(const void* p);
void     OperatorDelete(void* p);

fLockedHeap* GetCurrentHeap();
void PushHeap(fLockedHeap* heap);
void PopHeap();
void PushMemTag(uint32_t tag);
void PopMemTag();

uint32_t MemTrackBegin();
uint32_t MemTrackEnd(uint32_t start);

bool     RegisterThread(uint32_t* outId, uint32_t* outSlot, uint32_t word);
void     UnregisterThread();
uint32_t GetThreadSlot();
uint32_t GetThreadIdOfSlot(uint32_t slot);
