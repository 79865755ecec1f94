// Chained hash table with fString keys. Each bucket is a circular singly
// linked list running through the bucket word itself: an empty bucket holds
// its own address and the last node of a chain points back to its bucket.
// A node starts with its next pointer followed by its key (and an optional
// value). Keys hash with djb2 (fString::Hash) and compare byte for byte.
// Nodes come from the kit allocator unless the owner installs its own node
// allocator (for example a block pool).
#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include "core/cont/NextPrime.h"
#include "core/mem/fMemory.h"
#include "core/str/fString.h"

struct fHashLink {
    fHashLink* next;
};

struct fNoValue {};

template <class V>
struct fStringHashNode : fHashLink {
    explicit fStringHashNode(const fString& k) : fHashLink{nullptr}, key(k), value() {}
    fString key;
    [[no_unique_address]] V value;
};

template <class V = fNoValue>
class fStringHashTable {
public:
    typedef fStringHashNode<V> Node;
    typedef void* (*NodeAlloc)(uint32_t size, void* context);
    typedef void (*NodeFree)(void* node, void* context);

    fStringHashTable() = default;
    explicit fStringHashTable(uint32_t bucketCount) { Rehash(bucketCount); }
    fStringHashTable(const fStringHashTable&) = delete;
    fStringHashTable& operator=(const fStringHashTable&) = delete;
    ~fStringHashTable() { Free(); }

    void SetNodeAllocator(NodeAlloc alloc, NodeFree free, void* context) {
        m_alloc = alloc;
        m_free = free;
        m_context = context;
    }

    uint32_t Count() const { return m_count; }
    uint32_t BucketCount() const { return m_bucketCount; }
    fHashLink* Bucket(uint32_t i) { return &m_buckets[i]; }

    Node* Find(const fString& key) { return FindText(key.CStr(), key.Length(), key.Hash()); }
    Node* Find(const char* text) {
        uint32_t n = text ? (uint32_t)strlen(text) : 0;
        return FindText(text ? text : "", n, HashBytes(text ? text : "", n));
    }

    // The key's node; a missing key is appended at the end of its chain and,
    // once the key count reaches the bucket count, the table is rebuilt with
    // NextPrime(max(bucket count x 1.5, 16)) buckets. Null when out of memory.
    Node* FindOrInsert(const fString& key, bool* inserted = nullptr) {
        if (inserted) *inserted = false;
        if (!m_buckets && !Rehash(NextPrime(16))) return nullptr;
        uint32_t h = key.Hash();
        fHashLink* bucket = &m_buckets[h % m_bucketCount];
        fHashLink* last = bucket;
        for (fHashLink* l = bucket->next; l != bucket; l = l->next) {
            Node* n = static_cast<Node*>(l);
            if (n->key.Length() == key.Length() && memcmp(n->key.CStr(), key.CStr(), key.Length()) == 0) return n;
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

    bool Remove(const fString& key) {
        if (!m_buckets) return false;
        fHashLink* bucket = &m_buckets[key.Hash() % m_bucketCount];
        for (fHashLink* prev = bucket; prev->next != bucket; prev = prev->next) {
            Node* n = static_cast<Node*>(prev->next);
            if (n->key.Length() == key.Length() && memcmp(n->key.CStr(), key.CStr(), key.Length()) == 0) {
                prev->next = n->next;
                DestroyNode(n);
                --m_count;
                return true;
            }
        }
        return false;
    }

    // Re-buckets every node into newCount buckets: the chains are joined into
    // one list, the bucket array resized and reset, and each node pushed on
    // the head of bucket (djb2 of its key modulo newCount). False (table
    // unchanged) for a count of 0 or when out of memory.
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

private:
    Node* FindText(const char* text, uint32_t length, uint32_t hash) {
        if (!m_buckets) return nullptr;
        fHashLink* bucket = &m_buckets[hash % m_bucketCount];
        for (fHashLink* l = bucket->next; l != bucket; l = l->next) {
            Node* n = static_cast<Node*>(l);
            if (n->key.Length() == length && memcmp(n->key.CStr(), text, length) == 0) return n;
        }
        return nullptr;
    }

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
            fHashLink* bucket = &buckets[static_cast<Node*>(all)->key.Hash() % count];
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
