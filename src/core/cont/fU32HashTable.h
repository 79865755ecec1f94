// Chained hash table keyed by a 32-bit integer: the twin of fStringHashTable
// (same circular bucket chains, same growth), with the bucket of key k being
// ((k >> 12) XOR k) modulo the bucket count. Nodes come from the kit
// allocator.
#pragma once
#include <cstdint>
#include <new>
#include "core/cont/NextPrime.h"
#include "core/cont/fStringHashTable.h"
#include "core/mem/fMemory.h"

template <class V>
struct fU32HashNode : fHashLink {
    explicit fU32HashNode(uint32_t k) : fHashLink{nullptr}, key(k), value() {}
    uint32_t key;
    V value;
};

template <class V>
class fU32HashTable {
public:
    typedef fU32HashNode<V> Node;

    fU32HashTable() = default;
    explicit fU32HashTable(uint32_t bucketCount) { Rehash(bucketCount); }
    fU32HashTable(const fU32HashTable&) = delete;
    fU32HashTable& operator=(const fU32HashTable&) = delete;
    ~fU32HashTable() { Free(); }

    static uint32_t BucketOf(uint32_t key, uint32_t bucketCount) { return ((key >> 12) ^ key) % bucketCount; }

    uint32_t Count() const { return m_count; }
    uint32_t BucketCount() const { return m_bucketCount; }
    fHashLink* Bucket(uint32_t i) { return &m_buckets[i]; }

    Node* Find(uint32_t key) {
        if (!m_buckets) return nullptr;
        fHashLink* bucket = &m_buckets[BucketOf(key, m_bucketCount)];
        for (fHashLink* l = bucket->next; l != bucket; l = l->next)
            if (static_cast<Node*>(l)->key == key) return static_cast<Node*>(l);
        return nullptr;
    }

    // The key's node; a missing key is appended at the end of its chain and,
    // once the key count reaches the bucket count, the table is rebuilt with
    // NextPrime(max(bucket count x 1.5, 16)) buckets. Null when out of memory.
    Node* FindOrInsert(uint32_t key, bool* inserted = nullptr) {
        if (inserted) *inserted = false;
        if (!m_buckets && !Rehash(NextPrime(16))) return nullptr;
        fHashLink* bucket = &m_buckets[BucketOf(key, m_bucketCount)];
        fHashLink* last = bucket;
        for (fHashLink* l = bucket->next; l != bucket; l = l->next) {
            if (static_cast<Node*>(l)->key == key) return static_cast<Node*>(l);
            last = l;
        }
        void* mem = MemAlloc(sizeof(Node));
        if (!mem) return nullptr;
        Node* n = new (mem) Node(key);
        n->next = bucket;
        last->next = n;
        ++m_count;
        if (inserted) *inserted = true;
        if (m_count >= m_bucketCount) {
            uint32_t grown = m_bucketCount + m_bucketCount / 2;
            Rehash(NextPrime(grown > 16 ? grown : 16));
        }
        return n;
    }

    bool Remove(uint32_t key) {
        return RemoveIf([key](Node& n) { return n.key == key; }) != 0;
    }

    // Removes every node for which pred(node) answers true; gives the count.
    template <class F>
    uint32_t RemoveIf(F pred) {
        uint32_t removed = 0;
        for (uint32_t i = 0; i < m_bucketCount; ++i) {
            fHashLink* bucket = &m_buckets[i];
            for (fHashLink* prev = bucket; prev->next != bucket;) {
                Node* n = static_cast<Node*>(prev->next);
                if (pred(*n)) {
                    prev->next = n->next;
                    n->~Node();
                    MemFree(n);
                    --m_count;
                    ++removed;
                } else {
                    prev = n;
                }
            }
        }
        return removed;
    }

    // Same rules as fStringHashTable::Rehash.
    bool Rehash(uint32_t newCount) {
        if (newCount == 0 || (uint64_t)newCount * sizeof(fHashLink) > 0xFFFFFFF0ull) return false;
        fHashLink* all = nullptr;
        for (uint32_t i = 0; i < m_bucketCount; ++i) {
            fHashLink* bucket = &m_buckets[i];
            for (fHashLink* l = bucket->next; l != bucket;) {
                fHashLink* next = l->next;
                l->next = all;
                all = l;
                l = next;
            }
        }
        uint32_t bytes = newCount * (uint32_t)sizeof(fHashLink);
        fHashLink* fresh = m_buckets ? static_cast<fHashLink*>(MemRealloc(m_buckets, 16, bytes, 0))
                                     : static_cast<fHashLink*>(MemAllocAligned(16, bytes, 0));
        if (!fresh) {
            if (m_buckets) Distribute(m_buckets, m_bucketCount, all);
            return false;
        }
        Distribute(fresh, newCount, all);
        return true;
    }

    template <class F>
    void ForEach(F f) {
        for (uint32_t i = 0; i < m_bucketCount; ++i)
            for (fHashLink* l = m_buckets[i].next; l != &m_buckets[i]; l = l->next) f(*static_cast<Node*>(l));
    }

    void Clear() {
        RemoveIf([](Node&) { return true; });
    }

    void Free() {
        Clear();
        MemFree(m_buckets);
        m_buckets = nullptr;
        m_bucketCount = 0;
    }

private:
    void Distribute(fHashLink* buckets, uint32_t count, fHashLink* all) {
        m_buckets = buckets;
        m_bucketCount = count;
        for (uint32_t i = 0; i < count; ++i) buckets[i].next = &buckets[i];
        while (all) {
            fHashLink* next = all->next;
            fHashLink* bucket = &buckets[BucketOf(static_cast<Node*>(all)->key, count)];
            all->next = bucket->next;
            bucket->next = all;
            all = next;
        }
    }

    fHashLink* m_buckets = nullptr;
    uint32_t m_bucketCount = 0;
    uint32_t m_count = 0;
};
