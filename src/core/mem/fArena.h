// The kit arena: one reserved address range of at most 4 GiB. Resource heaps
// are made inside it (an fLockedHeap or fHeap over a range taken with
// ReserveRange, with the virtual flag so pages are committed on demand),
// which lets a 32-bit offset from the arena base (Ptr32) name any resource
// memory. Offset 0 is never handed out, so it can stand for null.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

class fArena {
public:
    static constexpr uint64_t kMaxSize = 0x100000000ull;  // 4 GiB
    static constexpr size_t kGranularity = 0x10000;       // 64 KiB

    // Reserves the arena once (later calls do nothing): size bytes, or less
    // when the system refuses (halved down to 64 MiB). True when it exists.
    static bool Init(uint64_t size = kMaxSize);
    static uintptr_t Base() { return s_base.load(std::memory_order_acquire); }
    static uint64_t Size() { return s_size; }
    static bool Contains(const void* p) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(p), b = Base();
        return b != 0 && a >= b && a - b < s_size;
    }

    // A sub-range of size bytes (rounded up to 64 KiB), reserved but not
    // committed; null when the arena is full. Reserves the arena if needed.
    static void* ReserveRange(size_t size);
    // Gives a range back: its pages are decommitted and it can be reused.
    static void ReleaseRange(void* p, size_t size);
    // Bytes not handed out.
    static uint64_t FreeBytes();

private:
    static std::atomic<uintptr_t> s_base;
    static uint64_t s_size;
};
