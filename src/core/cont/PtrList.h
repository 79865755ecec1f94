// Intrusive circular list: a sentinel {next, previous} that points to itself
// when empty; nodes {next, previous, value} are kit allocations.
#pragma once
#include <cstdint>
#include <new>
#include "core/mem/fMemory.h"

struct fListLink {
    fListLink* next;
    fListLink* prev;
};

template <class T = void*>
class PtrList {
public:
    struct Node : fListLink {
        T value;
    };

    PtrList() { m_sentinel.next = m_sentinel.prev = &m_sentinel; }
    PtrList(const PtrList&) = delete;
    PtrList& operator=(const PtrList&) = delete;
    ~PtrList() { Clear(); }

    bool IsEmpty() const { return m_sentinel.next == &m_sentinel; }
    uint32_t Count() const {
        uint32_t n = 0;
        for (const fListLink* l = m_sentinel.next; l != &m_sentinel; l = l->next) ++n;
        return n;
    }

    Node* First() { return IsEmpty() ? nullptr : static_cast<Node*>(m_sentinel.next); }
    Node* Last() { return IsEmpty() ? nullptr : static_cast<Node*>(m_sentinel.prev); }
    Node* Next(Node* n) { return n->next == &m_sentinel ? nullptr : static_cast<Node*>(n->next); }
    Node* Prev(Node* n) { return n->prev == &m_sentinel ? nullptr : static_cast<Node*>(n->prev); }

    // New node with the value before the given link (the sentinel for the
    // end); null when out of memory.
    Node* InsertBefore(fListLink* at, const T& value) {
        Node* n = static_cast<Node*>(MemAlloc(sizeof(Node)));
        if (!n) return nullptr;
        new (&n->value) T(value);
        n->next = at;
        n->prev = at->prev;
        at->prev->next = n;
        at->prev = n;
        return n;
    }
    Node* PushBack(const T& value) { return InsertBefore(&m_sentinel, value); }
    Node* PushFront(const T& value) { return InsertBefore(m_sentinel.next, value); }

    // Unlinks and frees a node.
    void Remove(Node* n) {
        n->prev->next = n->next;
        n->next->prev = n->prev;
        n->value.~T();
        MemFree(n);
    }

    // Unlinks and frees every node whose value equals the given one; returns how many.
    uint32_t RemoveValue(const T& value) {
        uint32_t removed = 0;
        for (fListLink* l = m_sentinel.next; l != &m_sentinel;) {
            fListLink* next = l->next;
            if (static_cast<Node*>(l)->value == value) {
                Remove(static_cast<Node*>(l));
                ++removed;
            }
            l = next;
        }
        return removed;
    }

    void Clear() {
        for (fListLink* l = m_sentinel.next; l != &m_sentinel;) {
            fListLink* next = l->next;
            static_cast<Node*>(l)->value.~T();
            MemFree(l);
            l = next;
        }
        m_sentinel.next = m_sentinel.prev = &m_sentinel;
    }

    fListLink* Sentinel() { return &m_sentinel; }

private:
    fListLink m_sentinel;
};
