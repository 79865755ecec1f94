/*
 * Empties, frees and rehashes the bucket arrays of the resource hash tables. A bucket's chain ends
 * at the marker BucketEnd gives for that bucket, not at null, so every reset stores that marker.
 * Rehashing gathers all nodes into one null-terminated chain, resizes the array, then rehooks each
 * node with the 32-bit or 64-bit key mix.
 */
#include "core/res/fResHashTable.h"

#include "core/cont/NextPrime.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"

namespace {
template <class Node, class HashFn>
bool RehashWith(fResHashTable& t, uint32_t n, HashFn hash) {
    // Rejects zero buckets and any count whose byte size would not fit in 32 bits.
    if (n == 0 || n > 0xFFFFFFF0u / sizeof(fResHashNode*)) return false;
    // Gather every node into one chain, bucket by bucket in chain order.
    fResHashNode* head = nullptr;
    fResHashNode** tail = &head;
    for (uint32_t i = 0; i < t.bucketCount; ++i) {
        for (fResHashNode* node = t.buckets[i]; node != t.BucketEnd(i); node = node->next) {
            *tail = node;
            tail = &node->next;
        }
    }
    *tail = nullptr;
    const uint32_t bytes = (uint32_t)(n * sizeof(fResHashNode*));
    void* array = t.buckets ? MemRealloc(t.buckets, 16, bytes, 0) : MemAllocAligned(16, bytes, 0);
    // When resizing fails, the nodes go back into the old array with the old count, and the answer
    // is false.
    if (!array) {
        // The old array stays: put the nodes back into its buckets.
        if (t.bucketCount == 0) return false;
        n = t.bucketCount;
    } else {
        t.buckets = static_cast<fResHashNode**>(array);
        t.bucketCount = n;
    }
    for (uint32_t i = 0; i < n; ++i) t.buckets[i] = t.BucketEnd(i);
    while (head) {
        fResHashNode* node = head;
        head = head->next;
        // Each node is pushed at the front, so the order within a bucket is the reverse of the
        // gathered chain.
        const uint32_t b = hash(static_cast<Node*>(node)) % n;
        node->next = t.buckets[b];
        t.buckets[b] = node;
    }
    return array != nullptr;
}
}  // namespace

void fResHashTable::Clear() {
    for (uint32_t i = 0; i < bucketCount; ++i) {
        fResHashNode* node = buckets[i];
        while (node != BucketEnd(i)) {
            fResHashNode* next = node->next;
            MemFree(node);
            node = next;
        }
        buckets[i] = BucketEnd(i);
    }
    count = 0;
}

bool fResHashTable::Rehash(uint32_t n) {
    return RehashWith<fResHashNodeU32>(*this, n, [](const fResHashNodeU32* node) { return fRes::HashU32(node->key); });
}

bool fResHashTable::RehashU64(uint32_t n) {
    return RehashWith<fResHashNodeU64>(*this, n, [](const fResHashNodeU64* node) { return fRes::HashU64(node->Key()); });
}

bool fResHashTable::GrowForInsert() {
    if (count < bucketCount) return false;
    // Grows only once count reaches bucketCount; e.g. 20 buckets give 30, passed to NextPrime; an
    // empty array starts from 16.
    const uint32_t grown = bucketCount + bucketCount / 2;
    const uint32_t n = NextPrime(grown > 16 ? grown : 16);
    return n != 0 && Rehash(n);
}

void fResHashTable::FreeBuckets() {
    MemFree(buckets);
    buckets = nullptr;
    bucketCount = 0;
}
