// Intrusive doubly linked list with a head and a tail sentinel, the kit's
// usual list form. A node is {next, prev, owner}: it sits inside the object
// it links and its owner names that object. The empty list is the head
// sentinel {next = tail, prev = null} followed by the tail sentinel
// {next = null, prev = head}; a walk starts at the head's next and stops at
// the node whose next is null (the tail). An unlinked node has both links
// null.
//
// The constructor is constant, so a static list is valid before any
// constructor runs. A list must not be moved or copied (its sentinels point
// at each other).
#pragma once
#include <cstddef>

struct fListNode {
    fListNode* next = nullptr;
    fListNode* prev = nullptr;
    void*      owner = nullptr;

    constexpr fListNode() = default;
    constexpr explicit fListNode(void* o) : owner(o) {}
    fListNode(const fListNode&) = delete;
    fListNode& operator=(const fListNode&) = delete;

    // Linked in some list: both links set and both neighbours point back.
    bool IsLinked() const { return next && prev && next->prev == this && prev->next == this; }
    template <class T>
    T* Owner() const { return static_cast<T*>(owner); }

    // Joins the neighbours and clears both links; an unlinked node is left alone.
    void Unlink() {
        if (next) next->prev = prev;
        if (prev) prev->next = next;
        next = prev = nullptr;
    }
};

class fSentinelList {
public:
    constexpr fSentinelList() {
        m_head.next = &m_tail;
        m_tail.prev = &m_head;
    }
    fSentinelList(const fSentinelList&) = delete;
    fSentinelList& operator=(const fSentinelList&) = delete;

    bool IsEmpty() const { return m_head.next == &m_tail; }
    // The first node, or null when the list is empty.
    fListNode* First() const { return IsEmpty() ? nullptr : m_head.next; }
    // The node after n, or null at the end.
    static fListNode* Next(const fListNode* n) { return n->next && n->next->next ? n->next : nullptr; }
    // Walk form: from Begin() while the node is not End().
    fListNode* Begin() const { return m_head.next; }
    const fListNode* End() const { return &m_tail; }
    static bool IsEnd(const fListNode* n) { return n->next == nullptr; }

    // Inserts an unlinked node before the tail sentinel.
    void Append(fListNode* n) {
        n->prev = m_tail.prev;
        n->next = &m_tail;
        m_tail.prev->next = n;
        m_tail.prev = n;
    }
    // Inserts an unlinked node after the head sentinel.
    void Prepend(fListNode* n) {
        n->next = m_head.next;
        n->prev = &m_head;
        m_head.next->prev = n;
        m_head.next = n;
    }
    // Unlinks the first node and returns it; null when empty.
    fListNode* PopFront() {
        fListNode* n = First();
        if (n) n->Unlink();
        return n;
    }

    size_t Count() const {
        size_t c = 0;
        for (const fListNode* n = m_head.next; n->next; n = n->next) ++c;
        return c;
    }

private:
    fListNode m_head;
    fListNode m_tail;
};
