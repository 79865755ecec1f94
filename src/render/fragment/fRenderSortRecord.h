// What the render layer's radix sort orders: singly linked records that
// link through their first field and carry their key in the second (render
// items, draw commands, and the landscape's and models' own draw records
// derive from it), and the bucket table of one distribution.
#pragma once
#include <cstdint>

struct fRenderSortRecord {
    fRenderSortRecord* next;
    uint32_t key;
};

// One distribution of a list into buckets: the bucket count, the key bits
// still to sort above the six the distribution used, and per bucket its
// head and the address of its last link (of the head while empty).
struct fRenderSortBuckets {
    static constexpr uint32_t kBitsPerPass = 6;
    static constexpr uint32_t kMaxBuckets = 1u << kBitsPerPass;

    uint32_t count;
    uint32_t remainingBits;
    fRenderSortRecord* heads[kMaxBuckets];
    fRenderSortRecord** tails[kMaxBuckets];

    // Empty buckets for a pass over bits (at most six) bits: max(2, 2^bits).
    void Reset(uint32_t bits) {
        count = bits <= 1 ? 2u : 1u << bits;
        for (uint32_t b = 0; b < count; ++b) {
            heads[b] = nullptr;
            tails[b] = &heads[b];
        }
    }
    // Appends the record to the bucket of its key bits from shift on.
    void Add(fRenderSortRecord* record, uint32_t shift) {
        const uint32_t b = (record->key >> shift) & (count - 1);
        *tails[b] = record;
        tails[b] = &record->next;
    }
};
