// Ordered set on a red-black tree (see fTreeMap.h); nodes hold only a key.
#pragma once
#include "core/cont/fRbTreeBase.h"

template <class K>
struct fTreeSetNode : fRbNode {
    explicit fTreeSetNode(const K& k) : fRbNode{}, key(k) {}
    K key;
};

template <class K, class Less = fTreeLess<K>>
class fTreeSet : public fRbTreeBase<fTreeSetNode<K>, K, Less> {
    typedef fRbTreeBase<fTreeSetNode<K>, K, Less> Base;

public:
    typedef fTreeSetNode<K> Node;
    typedef typename Base::Iterator Iterator;

    // (existing node, false) when an equal key is present; else a new node
    // holding a copy of the key, inserted before the lower bound.
    // (end, false) when out of memory.
    std::pair<Iterator, bool> Insert(const K& key) {
        Iterator at = this->LowerBound(key);
        if (at != this->End() && !this->m_less(key, at->key)) return {at, false};
        Node* n = Base::NewNode(key);
        if (!n) return {this->End(), false};
        return {this->LinkBefore(at, n), true};
    }
};

using StringSet = fTreeSet<fString>;
