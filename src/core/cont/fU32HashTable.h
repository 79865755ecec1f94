// Chained hash table keyed by a 32-bit integer (fHashChainTable.h), with the
// bucket of key k being ((k >> 12) XOR k) modulo the bucket count.
#pragma once
#include <cstdint>
#include "core/cont/fHashChainTable.h"

template <class V>
struct fU32HashNode : fHashLink {
    explicit fU32HashNode(uint32_t k) : fHashLink{nullptr}, key(k), value() {}
    uint32_t key;
    V value;
};

struct fU32HashKeys {
    typedef uint32_t Key;
    static uint32_t Hash(uint32_t key) { return (key >> 12) ^ key; }
    static bool Equal(uint32_t a, uint32_t b) { return a == b; }
};

template <class V>
class fU32HashTable : public fHashChainTable<fU32HashNode<V>, fU32HashKeys> {
    typedef fHashChainTable<fU32HashNode<V>, fU32HashKeys> Base;

public:
    typedef fU32HashNode<V> Node;

    using Base::Base;

    static uint32_t BucketOf(uint32_t key, uint32_t bucketCount) { return fU32HashKeys::Hash(key) % bucketCount; }
};
