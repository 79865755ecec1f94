// A list of listeners guarded by a reader-writer lock: adding and removing
// take the write side, a walk over the members takes the read side for its
// whole duration (so members may be walked from several threads at once,
// but not changed meanwhile). The resource manager keeps its overlays in
// one. Members are linked through their own list nodes (owner = member).
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "core/sync/fReadWriteLock.h"

class fGuardedListenerList {
public:
    // The value is the owner's; the list keeps it.
    explicit fGuardedListenerList(uint32_t value = 0) : m_value(value) {}
    fGuardedListenerList(const fGuardedListenerList&) = delete;
    fGuardedListenerList& operator=(const fGuardedListenerList&) = delete;

    // Appends an unlinked node (a linked one is left where it is).
    void Add(fListNode* node);
    // Unlinks the node when it is linked.
    void Remove(fListNode* node);
    bool IsEmpty();

    // Calls visit(owner) for every member in list order, holding the read
    // side. visit must not add or remove members.
    template <class Member, class Visit>
    void Broadcast(Visit visit) {
        m_lock.AcquireRead();
        for (fListNode* n = m_list.Begin(); !fSentinelList::IsEnd(n); n = n->next) visit(n->Owner<Member>());
        m_lock.ReleaseRead();
    }

    uint32_t GetValue() const { return m_value; }

private:
    fReadWriteLock m_lock;
    fSentinelList  m_list;
    uint32_t       m_value;
};
