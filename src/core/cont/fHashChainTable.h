// The chained hash table behind fStringHashTable and fU32HashTable. Each
// bucket is a circular singly linked list running through the bucket word
// itself: an empty bucket holds its own address and the last node of a
// chain points back to its bucket. A node starts with its next pointer
// followed by its key (and an optional value). The key policy gives a key's
// hash (its bucket is the hash modulo the bucket count) and compares keys.
// Nodes come from the kit allocator unless the owner installs its own node
// allocator (for example a block pool).
#pragma once
#include <cstdint>
#include <new>
#include "core/cont/NextPrime.h"
#include "core/mem/fMemory.h"

struct fHashLink {
    fHashLink* next;
};

struct fNoValue {};

// Keys: typedef Key; static uint32_t Hash(const Key&); static bool Equal(const Key&, const Key&).
// Node: derives from fHashLink, constructible from a Key, with a member key.
template <class Node, class Keys>
class fHashChainTable {
public:
    typedef typename Keys::Key Key;
    typedef void* (*NodeAlloc)(uint32_t size, void* context);
    typedef void (*NodeFree)(void* node, void* context);

    fHashChainTable() = default;
    explicit fHashChainTable(uint32_t bucketCount) { Rehash(bucketCount); }
    fHashChainTable(const fHashChainTable&) = delete;
    fHashChainTable& operator=(const fHashChainTable&) = delete;
    ~fHashChainTable() { Free(); }

    void SetNodeAllocator(NodeAlloc alloc, NodeFree free, void* context) {
        m_alloc = alloc;
        m_free = free;
        m_context = context;
    }

    uint32_t Count() const { return m_count; }
    uint32_t BucketCount() const { return m_bucketCount; }
    fHashLink* Bucket(uint32_t i) { return &m_buckets[i]; }

    Node* Find(const Key& key) {
        return FindHashed(Keys::Hash(key), [&key](const Node& n) { return Keys::Equal(n.key, key); });
    }

    // The key's node; a missing key is appended at the end of its chain and,
    // once the key count reaches the bucket count, the table is rebuilt with
    // NextPrime(max(bucket count x 1.5, 16)) buckets. Null when out of memory.
    Node* FindOrInsert(const Key& key, bool* inserted = nullptr) {
        if (inserted) *inserted = false;
        if (!m_buckets && !Rehash(NextPrime(16))) return nullptr;
        fHashLink* bucket = &m_buckets[Keys::Hash(key) % m_bucketCount];
        fHashLink* last = bucket;
        for (fHashLink* l = bucket->next; l != bucket; l = l->next) {
            Node* n = static_cast<Node*>(l);
            if (Keys::Equal(n->key, key)) return n;
            last = l;
        }
        void* mem = m_alloc ? m_alloc(sizeof(Node), m_context) : MemAlloc(sizeof(Node));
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

    bool Remove(const Key& key) {
        if (!m_buckets) return false;
        fHashLink* bucket = &m_buckets[Keys::Hash(key) % m_bucketCount];
        for (fHashLink* prev = bucket; prev->next != bucket; prev = prev->next) {
            Node* n = static_cast<Node*>(prev->next);
            if (Keys::Equal(n->key, key)) {
                prev->next = n->next;
                DestroyNode(n);
                --m_count;
                return true;
            }
        }
        return false;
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
                    DestroyNode(n);
                    --m_count;
                    ++removed;
                } else {
                    prev = n;
                }
            }
        }
        return removed;
    }

    // Re-buckets every node into newCount buckets: the chains are joined into
    // one list, the bucket array resized and reset, and each node pushed on
    // the head of its bucket. False (table unchanged) for a count of 0 or
    // when out of memory.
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

    // Frees every node; the buckets stay.
    void Clear() {
        for (uint32_t i = 0; i < m_bucketCount; ++i) {
            fHashLink* bucket = &m_buckets[i];
            for (fHashLink* l = bucket->next; l != bucket;) {
                fHashLink* next = l->next;
                DestroyNode(static_cast<Node*>(l));
                l = next;
            }
            bucket->next = bucket;
        }
        m_count = 0;
    }

    void Free() {
        Clear();
        MemFree(m_buckets);
        m_buckets = nullptr;
        m_bucketCount = 0;
    }

protected:
    // The node in hash's bucket that match(node) accepts, or null.
    template <class Match>
    Node* FindHashed(uint32_t hash, Match match) {
        if (!m_buckets) return nullptr;
        fHashLink* bucket = &m_buckets[hash % m_bucketCount];
        for (fHashLink* l = bucket->next; l != bucket; l = l->next) {
            Node* n = static_cast<Node*>(l);
            if (match(*n)) return n;
        }
        return nullptr;
    }

private:
    void DestroyNode(Node* n) {
        n->~Node();
        if (m_free)
            m_free(n, m_context);
        else
            MemFree(n);
    }

    // Resets the buckets to empty and pushes each node of the null-terminated
    // list on the head of its bucket.
    void Distribute(fHashLink* buckets, uint32_t count, fHashLink* all) {
        m_buckets = buckets;
        m_bucketCount = count;
        for (uint32_t i = 0; i < count; ++i) buckets[i].next = &buckets[i];
        while (all) {
            fHashLink* next = all->next;
            fHashLink* bucket = &buckets[Keys::Hash(static_cast<Node*>(all)->key) % count];
            all->next = bucket->next;
            bucket->next = all;
            all = next;
        }
    }

    fHashLink* m_buckets = nullptr;
    uint32_t m_bucketCount = 0;
    uint32_t m_count = 0;
    NodeAlloc m_alloc = nullptr;
    NodeFree m_free = nullptr;
    void* m_context = nullptr;
};
