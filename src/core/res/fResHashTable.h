// Integer-keyed chained hash tables of the resource system. A table is
// {bucket array, bucket count, a word for the owner, element count}. The
// bucket array holds one pointer per bucket; an empty bucket points at
// itself, and a bucket's nodes form a chain that ends at the node whose next
// is the bucket's own address. A node begins with its next pointer and
// carries its key after it: a 32-bit key (fResHashNodeU32) or a 64-bit key
// as two words, low word first (fResHashNodeU64). Nodes are kit
// allocations; owners derive their node records from these and choose the
// bucket count (NextPrime).
//
// The bucket of a node is the hash of its key modulo the bucket count:
// fRes::HashU32 for 32-bit keys, fRes::HashU64 for 64-bit keys.
#pragma once
#include <cstdint>

struct fResHashNode {
    fResHashNode* next;
};

struct fResHashNodeU32 : fResHashNode {
    uint32_t key;
};

struct fResHashNodeU64 : fResHashNode {
    uint32_t keyLow;
    uint32_t keyHigh;
    uint64_t Key() const { return (uint64_t)keyHigh << 32 | keyLow; }
};

struct fResHashTable {
    fResHashNode** buckets = nullptr;
    uint32_t       bucketCount = 0;
    uint32_t       word = 0;  // the owner's
    uint32_t       count = 0;

    // The bucket word seen as the end marker of its chain.
    fResHashNode* BucketEnd(uint32_t i) { return reinterpret_cast<fResHashNode*>(&buckets[i]); }
    bool IsBucketEmpty(uint32_t i) { return buckets[i] == BucketEnd(i); }

    // Frees every node (MemFree), empties every bucket and sets the count to
    // 0; the bucket array stays.
    void Clear();
    // Puts every node into a bucket array of n buckets (reallocated,
    // 16-byte aligned): the nodes are gathered bucket by bucket in chain
    // order, then each is pushed at the front of its new bucket. False (the
    // table unchanged) for n = 0 or when the array cannot be allocated.
    bool Rehash(uint32_t n);      // nodes are fResHashNodeU32
    bool RehashU64(uint32_t n);   // nodes are fResHashNodeU64
    // The growth step of the tables whose load must stay below 1: rebuilds
    // with NextPrime(max(n + n / 2, 16)) buckets (n the bucket count) when
    // the count has reached the bucket count. A failed growth keeps the old
    // buckets; returns whether the table was rebuilt.
    bool GrowForInsert();
    // Frees the bucket array (the nodes must be gone).
    void FreeBuckets();
};
