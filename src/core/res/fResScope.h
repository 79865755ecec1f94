// Resource scopes: places where handles look names up. Every loaded overlay
// is a scope; a scope set (fResScopeSet.h) combines several into one.
//
// A scope keeps the list of its handles (in the order their scope was set)
// and the list of the scopes that depend on it (scope sets holding it as a
// member). When the entries it can find change, the scope is queued for a
// rebind pass (QueueRebind) and the change is propagated to its dependents
// (PropagateChange). The pass (RebindPending) runs when the outermost
// fResLock::Enter is left, and from the manager's own processing: it looks
// every handle of every queued scope up again and notifies its listeners.
//
// A scope is created with reference count 1 (its creator's) and destroyed by
// the Release that brings the count to 0, or directly by its owner. Its
// destructor leaves every handle unscoped on the null entry, each told
// once. A scope must have no dependents left when it is destroyed.
//
// Everything here runs under the resource lock: AddRef, Release and the
// destructor take it themselves (when it exists); QueueRebind,
// PropagateChange and RebindPending run under the caller's.
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "core/res/fResEntry.h"
#include "core/str/fString.h"

// The visitors of slots 2 to 4 belong to the overlay code, which defines
// them; a scope only passes them on.
class fResOverlayVisitor;
class fResEntryVisitor;
class fResNameVisitor;

class fResScope {
public:
    fResScope();
    fResScope(const fResScope&) = delete;
    fResScope& operator=(const fResScope&) = delete;

    // Slot 0: see above.
    virtual ~fResScope();
    // Slot 1: the entry of plain name + extension (both lower-case) with the
    // given name hash, or null. Default null.
    virtual fResEntry* FindRecord(const fString& name, const fString& extension, uint32_t nameHash);
    // Slot 2: every concrete scope passes the visitor over its overlays.
    virtual void VisitOverlays(fResOverlayVisitor* visitor) = 0;
    // Slot 3: the visitor over the scope's entries, those defined by the
    // named part when partName is not null. Default nothing.
    virtual void VisitEntries(fResEntryVisitor* visitor, const fString* partName);
    // Slot 4: the visitor over the scope's overlay names. Default nothing.
    virtual void VisitNames(fResNameVisitor* visitor);
    // Slot 5: queues every dependent for a rebind and propagates to it; a
    // busy flag stops cycles of dependents.
    virtual void PropagateChange();
    // Slot 6: appends the scope to the pending-rebind list unless it is in it.
    virtual void QueueRebind();
    // Slots 7 to 11 work on the overlay parts named; the defaults answer as
    // a scope that has no parts.
    // Slot 7: the part's size figures; default -1 (and nothing written).
    virtual int32_t QueryPart(const fString& name, uint32_t* outFirst, uint32_t* outSecond);
    // Slot 8: asks for the part to be loaded; default false.
    virtual bool RequestPart(const fString& name, const fString& target, float timeoutSeconds, uint32_t sizeHint);
    // Slot 9: queues the part for unloading; default false.
    virtual bool QueuePart(const fString& name);
    // Slot 10: default false.
    virtual bool IsPartLoaded(const fString& name);
    // Slot 11: default false.
    virtual bool HasPart(const fString& name);

    // Under the lock: one more reference when the count is above 0 (a scope
    // whose count is 0 or below is not counted).
    void AddRef();
    // Under the lock: when the count is above 0, one less; at 0 the scope is
    // destroyed through its virtual destructor.
    void Release();
    int32_t GetRefCount() const { return m_refCount; }

    // The lookup a handle performs: null when the name has no colon;
    // otherwise the name is lower-cased, split at its last colon and passed
    // to FindRecord with the given hash. A null scope finds nothing.
    static fResEntry* FindEntry(fResScope* scope, const fString& name, uint32_t nameHash);

    // The rebind pass: while the pending-rebind list is not empty, takes its
    // first scope and, for every handle of it in list order, looks the name
    // up again, moves the handle when the entry changed and notifies its
    // listeners. Scopes queued during the pass are processed in it. Runs
    // under the caller's lock.
    static void RebindPending();
    // Whether the scope is waiting in the pending-rebind list.
    bool IsRebindPending() const { return m_pendingNode.IsLinked(); }

    // The scope's dependents (nodes owned by the dependent scopes) and
    // handles (nodes owned by the handles).
    fSentinelList& Dependents() { return m_dependents; }
    const fSentinelList& Handles() const { return m_handles; }

private:
    friend class fResHandle;

    fSentinelList m_dependents;
    fSentinelList m_handles;
    fListNode     m_pendingNode{this};
    int32_t       m_refCount = 1;
    uint8_t       m_busy = 0;
};
