// The one allocation interface of the program: every kit allocation goes
// through these free functions, which pick the calling thread's current heap
// for a new block and find the owning heap of an existing block by address.
// All of them may be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

class fLockedHeap;

// Flags of MemAllocAligned / MemRealloc / MemResizeInPlace.
enum : uint32_t {
    kMemFlagNoPool = 1,  // keep the block out of the small-block pools
};

// A block of at least size bytes, 16-byte aligned, from the current heap;
// null when it cannot be served. Size 0 gives a minimal block.
void*    MemAlloc(uint32_t size);
// The same with an alignment (a power of two; at least 16 is used).
void*    MemAllocAligned(uint32_t alignment, uint32_t size, uint32_t flags);
// A block of size bytes, 16-byte aligned, from the current heap, that a
// Ptr32 can name (resource memory, inside the arena); null when it cannot be
// served or lies outside the arena (it is freed again: its address could
// not be kept in a 4-byte slot).
void*    MemAllocInArena(uint32_t size);
// Null, or a pointer that no heap owns, is ignored.
void     MemFree(void* p);
// Resizes, moving the block when it cannot grow where it is. Null on
// failure (the old block is unchanged), for null and for a pointer that no
// heap owns: callers that start from nothing call MemAllocAligned.
void*    MemRealloc(void* p, uint32_t alignment, uint32_t size, uint32_t flags);
// Resizes without moving: p when the block now has room for size bytes,
// else null with the block unchanged.
void*    MemResizeInPlace(void* p, uint32_t alignment, uint32_t size, uint32_t flags);
// Usable size of the block (at least what was asked for); 0 for null or a
// pointer that no heap owns.
uint32_t MemBlockSize(const void* p);
void     OperatorDelete(void* p);

// The top of the calling thread's heap stack, else the default heap.
fLockedHeap* GetCurrentHeap();
// At most 64 entries; a push beyond that is ignored, a pop of an empty
// stack does nothing.
void PushHeap(fLockedHeap* heap);
void PopHeap();
void PushMemTag(uint32_t tag);
void PopMemTag();
uint32_t GetHeapDepth();
uint32_t GetMemTagDepth();
uint32_t GetCurrentMemTag();  // 0 when the tag stack is empty

// Net bytes of heap blocks the calling thread allocated between a begin and
// its end (small-pool elements count nothing). 0 for a thread without a slot.
uint32_t MemTrackBegin();
uint32_t MemTrackEnd(uint32_t start);

// Thread table (32 slots). RegisterThread gives the calling thread a fresh
// id and the first free slot (both 0xFFFFFFFF when the table is full) and
// returns whether it has a slot now.
bool     RegisterThread(uint32_t* outId, uint32_t* outSlot, uint32_t word);
void     UnregisterThread();
uint32_t GetThreadSlot();  // 0xFFFFFFFF when none
// The id registered in a slot (0 for a free slot or one out of range).
uint32_t GetThreadIdOfSlot(uint32_t slot);
