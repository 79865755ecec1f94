// Shared symbol blocks: the data of a symbol that several overlays carry is
// held once. The table maps the key pair (a, b) (the symbol's name hash and
// a hash of its kind's type id with the overlay's shared-key seed) to a
// reference-counted record of the block's memory. Buckets are chosen with
// fRes::HashU64 of (a low, b high); 17 buckets at first, growing to the next
// prime at or above max(1.5 x buckets, 16) when the count reaches the
// bucket count. Used under the resource lock.
#pragma once
#include <cstdint>
#include "core/mem/Ptr32.h"
#include "core/res/fResHashTable.h"

class fResTypeInfo;

struct fResSharedRunPair {
    uint32_t nameHash;
    uint32_t value;
};

struct fResSharedBlock {
    uint32_t      a;
    uint32_t      b;
    fResTypeInfo* kind;
    uint32_t      alignment;
    uint32_t      size;        // rounded up to the alignment
    Ptr32<void>   memory;      // null until the data is placed
    uint32_t      refCount;
    uint32_t      mark;        // 1 at creation, cleared when a metadata load starts
    uint32_t      requestedSize;
    uint32_t      zero;
    fResSharedRunPair* run;    // the recorded run
    uint32_t      runCount;
};

class fResSharedBlockTable {
public:
    // The table of the resource system, made on first use.
    static fResSharedBlockTable* Get();
    // Frees every record and the table itself (resource system shut-down).
    static void Destroy();

    // The block under (a, b) with one more reference, or a new one with
    // reference count 1 (created is set then); null when out of memory.
    fResSharedBlock* FindOrCreate(uint32_t a, uint32_t b, fResTypeInfo* kind, uint32_t alignment, uint32_t size,
                                  bool* created);
    // The block under (a, b) without counting; null when absent.
    fResSharedBlock* Find(uint32_t a, uint32_t b);
    // One reference less; at zero the record leaves the table and its
    // memory, recorded run and the record itself are freed.
    void Release(fResSharedBlock* block);
    void ClearMarks();
    uint32_t GetCount() const { return m_table.count; }
    uint32_t GetBucketCount() const { return m_table.bucketCount; }

private:
    fResSharedBlockTable() = default;
    ~fResSharedBlockTable();
    struct Node;
    uint32_t Bucket(uint32_t a, uint32_t b) const;
    fResHashTable m_table;
};
