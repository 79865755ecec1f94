#include "core/pool/fLockFreeStack.h"

#include <cassert>

void fLockFreeStack::Push(void* first, void* last, size_t linkOffset) {
    assert(first && last);
    assert((reinterpret_cast<uintptr_t>(first) & ((1u << kAlignShift) - 1)) == 0);
    assert((reinterpret_cast<uintptr_t>(first) >> 48) == 0);
    uint64_t old = head.load(std::memory_order_relaxed);
    for (;;) {
        SetNext(last, linkOffset, Unpack(old));
        uint64_t next = Pack(first, (old & kCounterMask) + 1);
        // Release: the links written above are visible to whoever pops them.
        if (head.compare_exchange_weak(old, next, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

void* fLockFreeStack::Pop(size_t linkOffset) {
    uint64_t old = head.load(std::memory_order_acquire);
    for (;;) {
        void* top = Unpack(old);
        if (!top) return nullptr;
        // May read a node that another thread has popped meanwhile; then the
        // counter has moved and the exchange below fails.
        void* below = GetNext(top, linkOffset);
        uint64_t next = Pack(below, (old & kCounterMask) + 1);
        if (head.compare_exchange_weak(old, next, std::memory_order_acquire, std::memory_order_acquire))
            return top;
    }
}

void* fLockFreeStack::TakeAll() {
    uint64_t old = head.load(std::memory_order_acquire);
    for (;;) {
        if (!Unpack(old)) return nullptr;
        uint64_t next = Pack(nullptr, (old & kCounterMask) + 1);
        if (head.compare_exchange_weak(old, next, std::memory_order_acquire, std::memory_order_acquire))
            return Unpack(old);
    }
}
