/*
 * Keeps one process-wide table of shared blocks, which Get makes on first use and Destroy tears
 * down. FindOrCreate either counts one more reference on the record found under (a, b) or
 * allocates a node holding a new record, growing the bucket array first when needed. Release takes
 * one reference away and, at zero, unlinks the node and frees the block's memory, its run and the
 * node. Nodes sit in intrusive bucket chains ended by BucketEnd, and each lookup picks its chain
 * through Bucket, so a record is searched for in the chain it was put in.
 */
#include "core/res/fResSharedBlockTable.h"
#include <new>
#include "core/cont/NextPrime.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"

struct fResSharedBlockTable::Node : fResHashNodeU64 {
    fResSharedBlock block;
};

namespace {
fResSharedBlockTable* g_table = nullptr;
constexpr uint32_t kFirstBuckets = 17;
}  // namespace

fResSharedBlockTable* fResSharedBlockTable::Get() {
    if (!g_table) {
        void* mem = MemAlloc(sizeof(fResSharedBlockTable));
        if (!mem) return nullptr;
        fResSharedBlockTable* t = new (mem) fResSharedBlockTable();
        // The buckets are made before the pointer is published, so a table returned by Get always
        // has a nonzero bucket count for the modulo in Bucket. On failure the half-built table is
        // destroyed and null is returned, and the next Get tries again.
        if (!t->m_table.RehashU64(kFirstBuckets)) {
            t->~fResSharedBlockTable();
            MemFree(mem);
            return nullptr;
        }
        g_table = t;
    }
    return g_table;
}

void fResSharedBlockTable::Destroy() {
    if (!g_table) return;
    g_table->~fResSharedBlockTable();
    MemFree(g_table);
    g_table = nullptr;
}

fResSharedBlockTable::~fResSharedBlockTable() {
    // Frees what each record owns whatever its reference count, then drops the nodes through
    // Clear.
    for (uint32_t i = 0; i < m_table.bucketCount; ++i)
        for (fResHashNode* n = m_table.buckets[i]; n != m_table.BucketEnd(i); n = n->next) {
            fResSharedBlock& b = static_cast<Node*>(n)->block;
            MemFree(b.memory.Get());
            MemFree(b.run);
        }
    m_table.Clear();
    m_table.FreeBuckets();
}

uint32_t fResSharedBlockTable::Bucket(uint32_t a, uint32_t b) const {
    return fRes::HashU64((uint64_t)b << 32 | a) % m_table.bucketCount;
}

fResSharedBlock* fResSharedBlockTable::Find(uint32_t a, uint32_t b) {
    const uint32_t i = Bucket(a, b);
    for (fResHashNode* n = m_table.buckets[i]; n != m_table.BucketEnd(i); n = n->next) {
        Node* node = static_cast<Node*>(n);
        if (node->keyLow == a && node->keyHigh == b) return &node->block;
    }
    return nullptr;
}

fResSharedBlock* fResSharedBlockTable::FindOrCreate(uint32_t a, uint32_t b, fResTypeInfo* kind, uint32_t alignment,
                                                    uint32_t size, bool* created) {
    *created = false;
    if (fResSharedBlock* found = Find(a, b)) {
        ++found->refCount;
        return found;
    }
    // Grows before inserting. With 17 buckets and 16 records, the next insert asks for
    // NextPrime(17 + 8), that is NextPrime(25), and 1.5 times the count is never taken below 16.
    if (m_table.count + 1 >= m_table.bucketCount) {
        const uint32_t grown = m_table.bucketCount + m_table.bucketCount / 2;
        m_table.RehashU64(NextPrime(grown > 16 ? grown : 16));  // a failed growth keeps the old buckets
    }
    Node* node = static_cast<Node*>(MemAlloc(sizeof(Node)));
    if (!node) return nullptr;
    node->keyLow = a;
    node->keyHigh = b;
    fResSharedBlock& s = node->block;
    s = fResSharedBlock{};
    s.a = a;
    s.b = b;
    s.kind = kind;
    s.alignment = alignment;
    // Rounds up in 64 bits so a size near the 32-bit limit cannot wrap. For example, size 10 with
    // alignment 8 gives 16. Alignment 0 keeps the size, and a result above 32 bits is clamped.
    const uint64_t rounded = alignment ? ((uint64_t)size + alignment - 1) / alignment * alignment : size;
    s.size = rounded > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)rounded;
    s.refCount = 1;
    s.mark = 1;
    s.requestedSize = size;
    // The bucket is computed after the possible rehash, because bucketCount may have changed
    // there.
    const uint32_t i = Bucket(a, b);
    node->next = m_table.buckets[i];
    m_table.buckets[i] = node;
    ++m_table.count;
    *created = true;
    return &s;
}

void fResSharedBlockTable::Release(fResSharedBlock* block) {
    // Only the last reference removes the record. A block that is not found in its chain is left
    // alone.
    if (!block || --block->refCount > 0) return;
    const uint32_t i = Bucket(block->a, block->b);
    for (fResHashNode** link = &m_table.buckets[i]; *link != m_table.BucketEnd(i); link = &(*link)->next) {
        Node* node = static_cast<Node*>(*link);
        if (&node->block != block) continue;
        *link = node->next;
        --m_table.count;
        MemFree(block->memory.Get());
        MemFree(block->run);
        MemFree(node);
        return;
    }
}

void fResSharedBlockTable::ClearMarks() {
    for (uint32_t i = 0; i < m_table.bucketCount; ++i)
        for (fResHashNode* n = m_table.buckets[i]; n != m_table.BucketEnd(i); n = n->next)
            static_cast<Node*>(n)->block.mark = 0;
}
