// Ordered container base on the red-black core: search, iteration, erase and
// clear for nodes that carry a key. fTreeMap and fTreeSet add insertion.
// Header: a word the tree does not use, the element count, the root slot.
#pragma once
#include <cstdint>
#include <new>
#include <utility>
#include "core/cont/fRbTree.h"
#include "core/mem/fMemory.h"
#include "core/str/fString.h"

// Key order: operator< by default; fString keys by fString::Compare (byte
// order, case-sensitive; a key sharing the node key's buffer is equal).
template <class K> struct fTreeLess {
    bool operator()(const K& a, const K& b) const { return a < b; }
};
template <> struct fTreeLess<fString> {
    bool operator()(const fString& a, const fString& b) const { return a.Compare(b) < 0; }
};

template <class Node>
class fRbIterator {
public:
    fRbIterator() : m_node(nullptr) {}
    explicit fRbIterator(fRbNode* n) : m_node(n) {}
    Node& operator*() const { return *static_cast<Node*>(m_node); }
    Node* operator->() const { return static_cast<Node*>(m_node); }
    fRbIterator& operator++() { m_node = RbTreeNext(m_node); return *this; }
    fRbIterator& operator--() { m_node = RbTreePrev(m_node); return *this; }
    bool operator==(const fRbIterator& o) const { return m_node == o.m_node; }
    bool operator!=(const fRbIterator& o) const { return m_node != o.m_node; }
    fRbNode* Raw() const { return m_node; }
    Node* GetNode() const { return static_cast<Node*>(m_node); }

private:
    fRbNode* m_node;
};

template <class Node, class K, class Less>
class fRbTreeBase {
public:
    typedef fRbIterator<Node> Iterator;

    fRbTreeBase() : m_unused(0), m_count(0), m_root{nullptr, nullptr, nullptr, kRbBlack} {}
    fRbTreeBase(const fRbTreeBase&) = delete;
    fRbTreeBase& operator=(const fRbTreeBase&) = delete;
    fRbTreeBase(fRbTreeBase&& o) noexcept : fRbTreeBase() { Take(o); }
    fRbTreeBase& operator=(fRbTreeBase&& o) noexcept {
        if (this != &o) {
            Clear();
            Take(o);
        }
        return *this;
    }
    ~fRbTreeBase() { Clear(); }

    uint32_t Count() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    Iterator Begin() { return Iterator(RbTreeFirst(&m_root)); }
    Iterator End() { return Iterator(&m_root); }
    Iterator begin() { return Begin(); }
    Iterator end() { return End(); }
    fRbNode* RootSlot() { return &m_root; }

    // The first node whose key is not less than the key, or the end.
    Iterator LowerBound(const K& key) {
        return LowerBoundWhere([&](const Node* n) { return !m_less(n->key, key); });
    }
    // The first node whose key is greater than the key, or the end.
    Iterator UpperBound(const K& key) {
        return LowerBoundWhere([&](const Node* n) { return m_less(key, n->key); });
    }
    Iterator Find(const K& key) {
        Iterator it = LowerBound(key);
        return (it != End() && !m_less(key, it->key)) ? it : End();
    }
    std::pair<Iterator, Iterator> EqualRange(const K& key) { return {LowerBound(key), UpperBound(key)}; }

    // Unlinks and frees the node; returns its successor (or the end).
    Iterator Erase(Iterator it) {
        fRbNode* n = it.Raw();
        if (n == &m_root) return it;
        fRbNode* next = RbTreeNext(n);
        RbTreeErase(&m_root, n);
        DestroyNode(static_cast<Node*>(n));
        --m_count;
        return Iterator(next);
    }
    Iterator EraseRange(Iterator first, Iterator last) {
        while (first != last) first = Erase(first);
        return first;
    }
    bool EraseKey(const K& key) {
        Iterator it = Find(key);
        if (it == End()) return false;
        Erase(it);
        return true;
    }

    // Frees every node iteratively; count 0.
    void Clear() {
        RbTreeClear(&m_root, [](fRbNode* n) { DestroyNode(static_cast<Node*>(n)); });
        m_count = 0;
    }

    // The first node for which the predicate holds, the predicate being
    // false for a prefix of the order and true for the rest.
    template <class Pred>
    Iterator LowerBoundWhere(Pred atOrAbove) {
        fRbNode* result = &m_root;
        fRbNode* n = m_root.left;
        while (n) {
            if (atOrAbove(static_cast<const Node*>(n))) {
                result = n;
                n = n->left;
            } else {
                n = n->right;
            }
        }
        return Iterator(result);
    }

    // fString keys: lower bound of a zero-terminated text compared to the
    // node keys without regard to letter case.
    Iterator LowerBoundText(const char* text) requires std::is_same_v<K, fString> {
        return LowerBoundWhere([&](const Node* n) { return StrICmp(n->key.CStr(), text) >= 0; });
    }

protected:
    template <class... Args>
    static Node* NewNode(Args&&... args) {
        void* mem = MemAlloc(sizeof(Node));
        return mem ? new (mem) Node(std::forward<Args>(args)...) : nullptr;
    }
    static void DestroyNode(Node* n) {
        n->~Node();
        MemFree(n);
    }
    // Links a new node before position and counts it.
    Iterator LinkBefore(Iterator position, Node* node) {
        RbTreeInsertFixup(&m_root, position.Raw(), node);
        ++m_count;
        return Iterator(node);
    }

    Less m_less;

private:
    void Take(fRbTreeBase& o) {
        m_count = o.m_count;
        m_root.left = o.m_root.left;
        if (m_root.left) m_root.left->parent = &m_root;
        o.m_root.left = nullptr;
        o.m_count = 0;
    }

    uint32_t m_unused;
    uint32_t m_count;
    fRbNode m_root;
};
