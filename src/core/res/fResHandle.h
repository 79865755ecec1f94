// Resource handles: named references that are looked up in a resource scope
// (fResScope.h) and bound to the entry the scope finds under the name, or to
// fRes::NullEntry when nothing is found. When the entries a scope can find
// change, its handles are looked up again and every listener registered on
// a handle is told (OnHandleChanged) that the handle changed; the listener
// then reads the handle's current state.
//
// A resource name is the plain name, a colon and the kind's extension
// ("grass:tex"). The last colon separates the two, so a plain name may hold
// colons. Lookups fold 'A'..'Z' to lower case; the handle keeps the name as
// given. The name hash is djb2 (signed bytes) of the lower-cased text before
// the last colon; a name without a colon has hash 0 and is never looked up.
//
// Locking: construction, assignment and destruction take the resource lock
// (when it exists), and so do AddListener and RemoveListener, which move the
// handle within its entry's ring; SetScope, Bind and SetEntry take none and
// run under the caller's. Listeners are called with the lock
// held.
//
// Ring order: the handles bound to one entry form a circular ring starting
// at the entry's first handle, with every handle that has listeners before
// every handle that has none; a handle on the null entry is in no ring.
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "core/res/fRes.h"
#include "core/res/fResEntry.h"
#include "core/str/fString.h"

class fResHandleNotifier;
class fResScope;

// The interface of a handle listener. The handle writes the node and the
// target; a listener is in at most one handle's list at a time.
class fResHandleListener {
public:
    fResHandleListener() = default;
    fResHandleListener(const fResHandleListener&) = delete;
    fResHandleListener& operator=(const fResHandleListener&) = delete;

    // Slot 0. Does not unregister: the owner removes the listener first (or
    // owns the handle, whose destruction unregisters it).
    virtual ~fResHandleListener() = default;
    // Slot 1: the handle's binding may have changed.
    virtual void OnHandleChanged() = 0;

    fResHandleNotifier* GetTarget() const { return m_target; }

private:
    friend class fResHandleNotifier;
    fListNode           m_node{this};
    fResHandleNotifier* m_target = nullptr;
};

// The base of handles: owns the list of listeners.
class fResHandleNotifier {
public:
    fResHandleNotifier() = default;
    fResHandleNotifier(const fResHandleNotifier&) = delete;
    fResHandleNotifier& operator=(const fResHandleNotifier&) = delete;

    // Slot 0: under the resource lock, detaches every listener still in the
    // list (unlinks it and clears its target).
    virtual ~fResHandleNotifier();
    // Slot 1: OnHandleChanged of every listener, in list order.
    virtual void NotifyListeners();
    // Slot 2: takes the listener from wherever it is registered, sets its
    // target to this object and appends it to the list.
    virtual void AddListener(fResHandleListener* listener);
    // Slot 3: when the listener's target is this object, unlinks it and
    // clears its target; otherwise nothing.
    virtual void RemoveListener(fResHandleListener* listener);

    bool HasListeners() const { return !m_listeners.IsEmpty(); }

protected:
    fSentinelList m_listeners;
};

class fResHandle : public fResHandleNotifier {
public:
    // Empty name, no scope, the null entry.
    fResHandle() = default;
    // Shares the name's buffer and computes its hash; then, under the lock,
    // takes the scope (null for none) and binds.
    fResHandle(const fString& name, fResScope* scope);
    // The same with the hash given (handles stored with overlay data carry
    // their hash).
    fResHandle(const char* name, uint32_t nameHash, fResScope* scope);
    // A copy is a default handle assigned from the other.
    fResHandle(const fResHandle& other);
    // Under the lock: takes the other's name, hash and scope, moves to the
    // other's entry when it differs, and notifies the listeners (also when
    // nothing changed). Assigning a handle from itself keeps its binding.
    fResHandle& operator=(const fResHandle& other);
    // Under the lock: moves to the null entry, leaves the scope and tells
    // the listeners once more; then the base detaches them.
    ~fResHandle() override;

    // Slot 2: as the base; when the list was empty, the handle moves to the
    // front of its entry's ring.
    void AddListener(fResHandleListener* listener) override;
    // Slot 3: as the base; when the list is empty afterwards, the handle
    // moves to the end of its entry's ring.
    void RemoveListener(fResHandleListener* listener) override;

    // Leaves the old scope's handle list and joins the end of the new one's
    // (null for none). Neither binds nor notifies.
    void SetScope(fResScope* scope);
    // Looks the name up in the scope and moves to the entry found (the null
    // entry when nothing); without a scope moves to the null entry. Always
    // ends with NotifyListeners.
    void Bind();
    // Detaches from the current entry and attaches to the given one (null
    // meaning the null entry): at the front of its ring when the handle has
    // listeners, at the end otherwise. Does not notify.
    void SetEntry(fResEntry* entry);

    // The entry's state bits are zero and its data address is not.
    bool IsLoaded() const { return m_entry && m_entry->IsPresent(); }
    // The data address when loaded, else null.
    void* GetData() const { return m_entry ? m_entry->GetData() : nullptr; }

    const fString& GetName() const { return m_name; }
    uint32_t GetNameHash() const { return m_nameHash; }
    fResScope* GetScope() const { return m_scope; }
    fResEntry* GetEntry() const { return m_entry; }
    fResHandle* GetRingNext() const { return m_ringNext; }
    fResHandle* GetRingPrev() const { return m_ringPrev; }

    // djb2 of the lower-cased text before the last colon; 0 without a colon.
    static uint32_t ComputeNameHash(const char* name);

private:
    friend class fResScope;
    friend struct fResEntry;

    void Detach();
    void Attach(fResEntry* entry);

    fString     m_name;
    uint32_t    m_nameHash = 0;
    fResScope*  m_scope = nullptr;
    fResEntry*  m_entry = &fRes::NullEntry;
    fResHandle* m_ringNext = nullptr;
    fResHandle* m_ringPrev = nullptr;
    fListNode   m_scopeNode{this};
};
