// Small containers of the model node's pose code: the ordered map over
// (a, b) pairs and the growable array that takes its storage from a bump
// region of its own.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/cont/fTreeMap.h"
#include "core/mem/fMemory.h"

// A key ordered by a, then by b.
struct PairKey {
    uint32_t a;
    uint32_t b;
    bool operator<(const PairKey& o) const { return a != o.a ? a < o.a : b < o.b; }
};
// LowerBound, UpperBound, and FindOrInsert (a new entry holds 0).
using PairKeyMap = fTreeMap<PairKey, uint32_t>;

// Bump allocation from blocks of at least kBlockBytes, freed only when the
// region dies. The last block handed out can grow in place while it still
// fits.
class frBumpRegion {
public:
    static constexpr uint32_t kBlockBytes = 4096;

    frBumpRegion() = default;
    ~frBumpRegion() {
        while (chunks) {
            Chunk* next = chunks->next;
            MemFree(chunks);
            chunks = next;
        }
    }
    frBumpRegion(const frBumpRegion&) = delete;
    frBumpRegion& operator=(const frBumpRegion&) = delete;

    // size bytes, 16-byte aligned; null when the heap fails.
    void* Alloc(uint32_t size) {
        size = (size + 15u) & ~15u;
        if (!cursor || uint32_t(end - cursor) < size) {
            const uint32_t bytes = size > kBlockBytes ? size : kBlockBytes;
            auto* chunk = static_cast<Chunk*>(MemAllocAligned(16, uint32_t(sizeof(Chunk)) + bytes, 0));
            if (!chunk) return nullptr;
            chunk->next = chunks;
            chunks = chunk;
            cursor = reinterpret_cast<uint8_t*>(chunk + 1);
            end = cursor + bytes;
        }
        last = cursor;
        cursor += size;
        return last;
    }
    // Grows the last block handed out to size bytes in place; false when
    // block is not the last one or the room is not there.
    bool GrowLast(void* block, uint32_t size) {
        if (!block || block != last) return false;
        size = (size + 15u) & ~15u;
        if (uint32_t(end - last) < size) return false;
        cursor = last + size;
        return true;
    }

private:
    struct alignas(16) Chunk {
        Chunk* next;
    };
    Chunk* chunks = nullptr;
    uint8_t* cursor = nullptr;
    uint8_t* end = nullptr;
    uint8_t* last = nullptr;
};

// A growable array of trivially copyable elements in its own bump region:
// capacity grows to max(count + n, capacity + capacity / 2), in place while
// the data is the region's last block, else into a fresh block (the old one
// is not freed).
template <class T>
class frBumpArray {
public:
    uint32_t Count() const { return count; }
    uint32_t Capacity() const { return capacity; }
    T* Data() { return data; }
    T& operator[](uint32_t i) { return data[i]; }

    // Appends n zeroed elements; the first of them, or null.
    T* AppendZeroed(uint32_t n) {
        if (count + n > capacity && !Grow(n)) return nullptr;
        T* at = data + count;
        std::memset(static_cast<void*>(at), 0, n * sizeof(T));
        count += n;
        return at;
    }
    bool PushBack(const T& value) {
        T* at = AppendZeroed(1);
        if (at) *at = value;
        return at != nullptr;
    }
    // Elements behind [first, last) move down; the count shrinks.
    void EraseRange(uint32_t first, uint32_t last) {
        if (last > count) last = count;
        if (first >= last) return;
        std::memmove(static_cast<void*>(data + first), data + last, (count - last) * sizeof(T));
        count -= last - first;
    }

private:
    bool Grow(uint32_t n) {
        const uint64_t want = uint64_t(count) + n;
        const uint64_t grown = uint64_t(capacity) + capacity / 2;
        const uint64_t cap = want > grown ? want : grown;
        if (cap * sizeof(T) > 0xFFFFFFF0u) return false;
        const uint32_t bytes = uint32_t(cap * sizeof(T));
        if (region.GrowLast(data, bytes)) {
            capacity = uint32_t(cap);
            return true;
        }
        T* fresh = static_cast<T*>(region.Alloc(bytes));
        if (!fresh) return false;
        if (count) std::memcpy(static_cast<void*>(fresh), data, count * sizeof(T));
        data = fresh;
        capacity = uint32_t(cap);
        return true;
    }

    frBumpRegion region;
    T* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
};
