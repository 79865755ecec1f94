#include "model/skeleton/frSkeletonListener.h"

namespace {
constinit fSentinelList g_listeners;
}

void AddSkeletonListener(frSkeletonListener* listener) {
    // The linked check keeps a second add from putting a listener on the list twice.
    if (!listener->link.IsLinked()) g_listeners.Append(&listener->link);
}

void RemoveSkeletonListener(frSkeletonListener* listener) { listener->link.Unlink(); }

// Calls OnSkeletonReleased on each listener in the global sentinel list, reading the next node
// first so that the list stays walkable.
void NotifySkeletonReleased(const frSkeletonData* skeleton) {
    for (fListNode* n = g_listeners.Begin(); !fSentinelList::IsEnd(n);) {
        fListNode* next = n->next;  // a listener may remove itself
        n->Owner<frSkeletonListener>()->OnSkeletonReleased(skeleton);
        n = next;
    }
}
