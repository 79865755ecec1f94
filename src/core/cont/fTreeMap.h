// Ordered map on a red-black tree. Nodes {left, right, parent, colour, key,
// value} are single kit allocations; erasing relinks nodes and never copies
// keys, so every other node keeps its address and contents.
#pragma once
#include "core/cont/fRbTreeBase.h"

template <class K, class V>
struct fTreeMapNode : fRbNode {
    fTreeMapNode(const K& k, const V& v) : fRbNode{}, key(k), value(v) {}
    K key;
    V value;
};

template <class K, class V, class Less = fTreeLess<K>>
class fTreeMap : public fRbTreeBase<fTreeMapNode<K, V>, K, Less> {
    typedef fRbTreeBase<fTreeMapNode<K, V>, K, Less> Base;

public:
    typedef fTreeMapNode<K, V> Node;
    typedef typename Base::Iterator Iterator;

    // Address of the key's value; a missing key is first inserted with a
    // zero value. Null when out of memory.
    V* FindOrInsert(const K& key) {
        std::pair<Iterator, bool> r = Insert(key, V());
        return r.first == this->End() ? nullptr : &r.first->value;
    }

    // (node, true) for a new node; (existing node, false) when the key is
    // present (its value unchanged); (end, false) when out of memory.
    std::pair<Iterator, bool> Insert(const K& key, const V& value) {
        Iterator at = this->LowerBound(key);
        if (at != this->End() && !this->m_less(key, at->key)) return {at, false};
        Node* n = Base::NewNode(key, value);
        if (!n) return {this->End(), false};
        return {this->LinkBefore(at, n), true};
    }
};

// Instances that other modules name.
using TreeMap = fTreeMap<uint32_t, uint32_t>;
using StringTreeMap = fTreeMap<fString, fString>;

// Splits the text at '|' into items and each item at its first '=' into key
// and value, and sets the map's entry of the key to the value; an item
// without '=' is ignored. Null text does nothing.
void ParseKeyValueList(const char* text, StringTreeMap& map);
