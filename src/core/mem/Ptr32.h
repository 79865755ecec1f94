// Ptr32<T>: a pointer kept in a 4-byte slot as the offset from the kit
// arena's base; 0 is null. It can only name memory inside the arena.
#pragma once
#include <cstdint>
#include <type_traits>
#include "core/mem/fArena.h"

template <class T>
struct Ptr32 {
    uint32_t offset;  // from fArena::Base(); 0 = null

    static Ptr32 FromOffset(uint32_t off) { return Ptr32{off}; }
    static Ptr32 Null() { return Ptr32{0}; }
    // The slot for p; null (and false from TrySet) when p lies outside the arena.
    static Ptr32 Make(T* p) {
        Ptr32 r{0};
        r.TrySet(p);
        return r;
    }

    bool TrySet(T* p) {
        if (!p) {
            offset = 0;
            return true;
        }
        const uintptr_t a = reinterpret_cast<uintptr_t>(p), base = fArena::Base();
        // Past the arena's end lies memory it does not own, even when the
        // offset would fit in 32 bits (an arena the system kept under 4 GiB).
        if (base == 0 || a <= base || a - base >= fArena::Size()) {
            offset = 0;
            return false;
        }
        offset = (uint32_t)(a - base);
        return true;
    }

    T* Get() const { return offset ? reinterpret_cast<T*>(fArena::Base() + offset) : nullptr; }
    T* operator->() const { return Get(); }
    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
    U& operator*() const { return *Get(); }
    explicit operator bool() const { return offset != 0; }
    bool IsNull() const { return offset == 0; }
    bool operator==(const Ptr32& o) const { return offset == o.offset; }
    bool operator!=(const Ptr32& o) const { return offset != o.offset; }
};

static_assert(sizeof(Ptr32<int>) == 4, "Ptr32 fills a 4-byte slot");
static_assert(std::is_trivially_copyable_v<Ptr32<int>>, "Ptr32 lives in file data");
