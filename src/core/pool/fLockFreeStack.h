// Lock-free LIFO of nodes that are linked through a pointer word at a fixed
// offset inside each node (offset 0 unless said otherwise).
//
// The head is one 64-bit word, read and changed only as a whole by 64-bit
// compare-exchange, so no 16-byte exchange (and no -mcx16) is needed. It
// packs the top node beside a change counter: x86-64 user addresses fit in
// 48 bits and every node is at least 4-byte aligned, so the top node's
// address shifted right by 2 takes the high 46 bits and an 18-bit change
// counter the low 18 bits. Every successful push or pop increments the
// counter, so a pop that read a stale top (and the stale next pointer under
// it) fails its exchange even when the same node is back on top: the ABA
// case. A stale exchange could only succeed if exactly a multiple of 2^18
// changes happened between its read and its exchange with the same node on
// top again.
//
// Nodes must stay readable while the stack is in use: a pop reads the next
// pointer of a node that another thread may just have popped (and may be
// writing into); that read is discarded when the exchange fails.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct fLockFreeStack {
    static constexpr unsigned kCounterBits = 18;
    static constexpr uint64_t kCounterMask = (uint64_t(1) << kCounterBits) - 1;
    static constexpr unsigned kAlignShift = 2;  // nodes are 4-byte aligned

    std::atomic<uint64_t> head{0};

    // Pushes a run of nodes already linked from first to last: last's next
    // becomes the old top and first the new top, in one exchange.
    void Push(void* first, void* last, size_t linkOffset = 0);
    void Push(void* node, size_t linkOffset = 0) { Push(node, node, linkOffset); }
    // The top node, or null when the stack is empty.
    void* Pop(size_t linkOffset = 0);
    // Detaches the whole chain in one exchange and returns its first node.
    void* TakeAll();

    void* Top() const { return Unpack(head.load(std::memory_order_acquire)); }
    bool IsEmpty() const { return Top() == nullptr; }
    // Empties the stack without touching its nodes (single-threaded set-up).
    void Reset() { head.store(0, std::memory_order_relaxed); }

    // The link word is read by a pop while the thread that popped the node
    // just before may be writing it: an aligned link is accessed atomically
    // (a plain move on x86-64) so that this expected race is a defined one.
    // A link of a node that is only 4-byte aligned is copied bytewise; a read
    // torn by a concurrent write is discarded like any stale read.
    static void* GetNext(const void* node, size_t linkOffset) {
        const char* at = static_cast<const char*>(node) + linkOffset;
        if ((reinterpret_cast<uintptr_t>(at) & (sizeof(void*) - 1)) == 0)
            return __atomic_load_n(reinterpret_cast<void* const*>(at), __ATOMIC_RELAXED);
        void* next;
        std::memcpy(&next, at, sizeof next);
        return next;
    }
    static void SetNext(void* node, size_t linkOffset, void* next) {
        char* at = static_cast<char*>(node) + linkOffset;
        if ((reinterpret_cast<uintptr_t>(at) & (sizeof(void*) - 1)) == 0) {
            __atomic_store_n(reinterpret_cast<void**>(at), next, __ATOMIC_RELAXED);
            return;
        }
        std::memcpy(at, &next, sizeof next);
    }

    static void* Unpack(uint64_t word) {
        return reinterpret_cast<void*>(static_cast<uintptr_t>((word >> kCounterBits) << kAlignShift));
    }
    static uint64_t Pack(const void* node, uint64_t counter) {
        return (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node)) >> kAlignShift << kCounterBits) |
               (counter & kCounterMask);
    }
};
static_assert(sizeof(fLockFreeStack) == 8, "the stack head is one 64-bit word");

// Free-function form used by the pools.
inline void LockFreePush(fLockFreeStack* stack, void* first, void* last) { stack->Push(first, last); }
