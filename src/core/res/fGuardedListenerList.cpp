/*
 * Adds, removes and tests members, changing the list only under the write side of its lock.
 */
#include "core/res/fGuardedListenerList.h"

void fGuardedListenerList::Add(fListNode* node) {
    m_lock.AcquireWrite();
    if (!node->IsLinked()) m_list.Append(node);
    m_lock.ReleaseWrite();
}

void fGuardedListenerList::Remove(fListNode* node) {
    m_lock.AcquireWrite();
    if (node->IsLinked()) node->Unlink();
    m_lock.ReleaseWrite();
}

bool fGuardedListenerList::IsEmpty() {
    m_lock.AcquireRead();
    // Taken under the read side only, so the answer can be stale once the lock is released.
    const bool empty = m_list.IsEmpty();
    m_lock.ReleaseRead();
    return empty;
}
