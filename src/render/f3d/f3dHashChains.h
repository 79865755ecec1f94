// Chained hash buckets: an array of list heads, each node in the list of its
// hash modulo the bucket count. The shader cache and the effect pool keep
// their entries so.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/mem/fMemory.h"

// Moves every node of the bucketCount lists in buckets (linked through next,
// placed by hash) into a new array of count lists, frees the old array and
// takes the new one. False, with nothing changed, when the new array cannot
// be allocated.
template <class Node>
bool RehashChains(Node**& buckets, uint32_t& bucketCount, uint32_t count, Node* Node::*next, uint32_t Node::*hash) {
    auto* fresh = static_cast<Node**>(MemAlloc(count * sizeof(Node*)));
    if (!fresh) return false;
    std::memset(fresh, 0, count * sizeof(Node*));
    for (uint32_t i = 0; i < bucketCount; ++i) {
        for (Node* e = buckets[i]; e;) {
            Node* following = e->*next;
            e->*next = fresh[e->*hash % count];
            fresh[e->*hash % count] = e;
            e = following;
        }
    }
    MemFree(buckets);
    buckets = fresh;
    bucketCount = count;
    return true;
}
