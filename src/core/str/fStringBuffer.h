// Shared, reference-counted text buffer behind fString and fWString:
// {reference count, length, capacity} followed by capacity + 1 code units.
// One allocation of 12 + unit size x (capacity + 1) bytes, 16-byte aligned
// (capacity + 13 bytes for 8-bit text, 2 x capacity + 14 for UTF-16).
// Internal to the string classes.
#pragma once
#include <cstdint>
#include <cstring>
#include "core/mem/fMemory.h"

template <class Ch>
struct fStrBuf {
    uint32_t refCount;  // changed only atomically
    uint32_t length;
    uint32_t capacity;

    static constexpr uint32_t kHeader = 12;

    Ch* Text() { return reinterpret_cast<Ch*>(reinterpret_cast<char*>(this) + kHeader); }
    const Ch* Text() const { return reinterpret_cast<const Ch*>(reinterpret_cast<const char*>(this) + kHeader); }

    // Bytes of a buffer of the given capacity; 0 when that does not fit in 32 bits.
    static uint32_t Bytes(uint32_t capacity) {
        uint64_t b = kHeader + (uint64_t)sizeof(Ch) * ((uint64_t)capacity + 1);
        return b > 0xFFFFFFF0ull ? 0 : (uint32_t)b;
    }

    // A fresh buffer with count 1, the given capacity and length, terminated
    // at length (the text before it is left as it is). Null on failure.
    static fStrBuf* Make(uint32_t capacity, uint32_t length) {
        uint32_t bytes = Bytes(capacity);
        if (!bytes) return nullptr;
        fStrBuf* b = static_cast<fStrBuf*>(MemAllocAligned(16, bytes, 0));
        if (!b) return nullptr;
        b->refCount = 1;
        b->length = length;
        b->capacity = capacity;
        b->Text()[length] = 0;
        return b;
    }

    // A fresh buffer holding count units of text (capacity = count). Null for
    // count 0 or on failure.
    static fStrBuf* MakeCopy(const Ch* text, uint32_t count) {
        if (count == 0) return nullptr;
        fStrBuf* b = Make(count, count);
        if (b) memcpy(b->Text(), text, (size_t)count * sizeof(Ch));
        return b;
    }

    void AddRef() { __atomic_add_fetch(&refCount, 1, __ATOMIC_RELAXED); }
    bool IsShared() const { return __atomic_load_n(&refCount, __ATOMIC_ACQUIRE) > 1; }

    static void Release(fStrBuf* b) {
        if (b && __atomic_sub_fetch(&b->refCount, 1, __ATOMIC_ACQ_REL) == 0) MemFree(b);
    }
};

// Operations shared by both string types; each takes the owner's buffer slot.
namespace fStrOps {

// Replaces a shared buffer by a private copy of the same length and capacity.
template <class Ch>
bool MakeUnique(fStrBuf<Ch>*& buf) {
    if (!buf || !buf->IsShared()) return true;
    fStrBuf<Ch>* copy = fStrBuf<Ch>::Make(buf->capacity, buf->length);
    if (!copy) return false;
    memcpy(copy->Text(), buf->Text(), ((size_t)buf->length + 1) * sizeof(Ch));
    fStrBuf<Ch>::Release(buf);
    buf = copy;
    return true;
}

// Sets the length to n, growing the capacity to max(n, 1.5 x capacity) when
// needed; a shared buffer is first replaced by a private copy. On failure the
// string is unchanged and false is returned.
template <class Ch>
bool Resize(fStrBuf<Ch>*& buf, uint32_t n) {
    if (!buf) {
        if (n == 0) return true;
        fStrBuf<Ch>* b = fStrBuf<Ch>::Make(n, n);
        if (!b) return false;
        b->Text()[0] = 0;
        buf = b;
        return true;
    }
    if (buf->length == n) return true;
    if (buf->IsShared()) {
        uint32_t cap = n > buf->capacity ? n : buf->capacity;
        fStrBuf<Ch>* b = fStrBuf<Ch>::Make(cap, n);
        if (!b) return false;
        uint32_t copy = n < buf->length + 1 ? n : buf->length + 1;
        memcpy(b->Text(), buf->Text(), (size_t)copy * sizeof(Ch));
        b->Text()[n] = 0;
        fStrBuf<Ch>::Release(buf);
        buf = b;
        return true;
    }
    if (n > buf->capacity) {
        uint64_t grown = (uint64_t)buf->capacity + buf->capacity / 2;
        uint32_t cap = grown > n ? (grown > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)grown) : n;
        uint32_t bytes = fStrBuf<Ch>::Bytes(cap);
        if (!bytes && cap != n) bytes = fStrBuf<Ch>::Bytes(cap = n);
        if (!bytes) return false;
        fStrBuf<Ch>* b = static_cast<fStrBuf<Ch>*>(MemRealloc(buf, 16, bytes, 0));
        if (!b) return false;
        b->capacity = cap;
        buf = b;
    }
    buf->length = n;
    buf->Text()[n] = 0;
    return true;
}

// Appends count units; the text may lie inside the buffer itself.
template <class Ch>
bool Append(fStrBuf<Ch>*& buf, const Ch* text, uint32_t count) {
    if (count == 0) return true;
    uint32_t old = buf ? buf->length : 0;
    if ((uint64_t)old + count > 0xFFFFFFFEull) return false;
    // Remember a source inside our own text so it can be found again if the
    // buffer moves.
    intptr_t inside = -1;
    if (buf && text >= buf->Text() && text <= buf->Text() + buf->capacity) inside = text - buf->Text();
    if (!Resize(buf, old + count)) return false;
    const Ch* src = inside >= 0 ? buf->Text() + inside : text;
    memmove(buf->Text() + old, src, (size_t)count * sizeof(Ch));
    buf->Text()[old + count] = 0;
    return true;
}

}  // namespace fStrOps
