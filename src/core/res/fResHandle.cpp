#include "core/res/fResHandle.h"

#include "core/res/fResLock.h"
#include "core/res/fResScope.h"

// ---- fResHandleNotifier ---------------------------------------------------

fResHandleNotifier::~fResHandleNotifier() {
    fResLockGuard lock;
    while (fListNode* n = m_listeners.PopFront()) n->Owner<fResHandleListener>()->m_target = nullptr;
}

void fResHandleNotifier::NotifyListeners() {
    // The next node is taken first, so a listener may remove itself.
    for (fListNode* n = m_listeners.Begin(); !fSentinelList::IsEnd(n);) {
        fListNode* next = n->next;
        n->Owner<fResHandleListener>()->OnHandleChanged();
        if (!next) break;
        n = next;
    }
}

void fResHandleNotifier::AddListener(fResHandleListener* listener) {
    // A listener registered elsewhere leaves through its handle's own
    // RemoveListener, so that handle keeps its ring order.
    if (listener->m_target && listener->m_target != this)
        listener->m_target->RemoveListener(listener);
    listener->m_node.Unlink();
    listener->m_target = this;
    m_listeners.Append(&listener->m_node);
}

void fResHandleNotifier::RemoveListener(fResHandleListener* listener) {
    if (listener->m_target != this) return;
    listener->m_node.Unlink();
    listener->m_target = nullptr;
}

// ---- fResHandle -------------------------------------------------------------

uint32_t fResHandle::ComputeNameHash(const char* name) {
    if (!name) return 0;
    const char* colon = nullptr;
    for (const char* p = name; *p; ++p)
        if (*p == ':') colon = p;
    if (!colon) return 0;
    uint32_t h = 5381;
    for (const char* p = name; p != colon; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = (char)(c + ('a' - 'A'));
        h = h * 33 + (uint32_t)(int32_t)(int8_t)c;
    }
    return h;
}

fResHandle::fResHandle(const fString& name, fResScope* scope)
    : m_name(name), m_nameHash(ComputeNameHash(name.CStr())) {
    fResLockGuard lock;
    SetScope(scope);
    Bind();
}

fResHandle::fResHandle(const char* name, uint32_t nameHash, fResScope* scope) : m_name(name), m_nameHash(nameHash) {
    fResLockGuard lock;
    SetScope(scope);
    Bind();
}

fResHandle::fResHandle(const fResHandle& other) : fResHandleNotifier() { *this = other; }

fResHandle& fResHandle::operator=(const fResHandle& other) {
    fResLockGuard lock;
    // Name and hash are copied under the lock: a rebind pass on another
    // thread reads them.
    if (this != &other) {
        m_name = other.m_name;
        m_nameHash = other.m_nameHash;
    }
    SetScope(other.m_scope);
    fResEntry* entry = other.m_entry ? other.m_entry : &fRes::NullEntry;
    if (entry != m_entry) SetEntry(entry);
    NotifyListeners();
    return *this;
}

fResHandle::~fResHandle() {
    fResLockGuard lock;
    Detach();
    m_scopeNode.Unlink();
    m_scope = nullptr;
    NotifyListeners();
}

// Both reorder the entry's ring, which other threads change too, so they
// hold the resource lock while they do.
void fResHandle::AddListener(fResHandleListener* listener) {
    fResLockGuard lock;
    const bool wasEmpty = !HasListeners();
    fResHandleNotifier::AddListener(listener);
    if (wasEmpty) SetEntry(m_entry);
}

void fResHandle::RemoveListener(fResHandleListener* listener) {
    fResLockGuard lock;
    fResHandleNotifier::RemoveListener(listener);
    if (!HasListeners()) SetEntry(m_entry);
}

void fResHandle::SetScope(fResScope* scope) {
    // Keeping the same scope keeps the handle's place in its list, so a
    // rebind pass walking that list is not disturbed.
    if (scope && scope == m_scope && m_scopeNode.IsLinked()) return;
    m_scopeNode.Unlink();
    m_scope = scope;
    if (scope) scope->m_handles.Append(&m_scopeNode);
}

void fResHandle::Bind() {
    if (m_scope) {
        fResEntry* found = fResScope::FindEntry(m_scope, m_name, m_nameHash);
        if (!found) found = &fRes::NullEntry;
        if (found != m_entry) SetEntry(found);
    } else if (m_entry != &fRes::NullEntry) {
        SetEntry(&fRes::NullEntry);
    }
    NotifyListeners();
}

void fResHandle::SetEntry(fResEntry* entry) {
    Detach();
    Attach(entry ? entry : &fRes::NullEntry);
}

void fResHandle::Detach() {
    fResEntry* e = m_entry;
    m_entry = &fRes::NullEntry;
    if (!e || e == &fRes::NullEntry || !m_ringNext) return;
    if (e->firstHandle == this) e->firstHandle = m_ringNext == this ? nullptr : m_ringNext;
    m_ringPrev->m_ringNext = m_ringNext;
    m_ringNext->m_ringPrev = m_ringPrev;
    m_ringNext = m_ringPrev = nullptr;
}

void fResHandle::Attach(fResEntry* e) {
    m_entry = e;
    if (e == &fRes::NullEntry) return;
    fResHandle* first = e->firstHandle;
    if (!first) {
        m_ringNext = m_ringPrev = this;
        e->firstHandle = this;
        return;
    }
    // Last in ring order, just before the first handle ...
    m_ringNext = first;
    m_ringPrev = first->m_ringPrev;
    first->m_ringPrev->m_ringNext = this;
    first->m_ringPrev = this;
    // ... or first, when it has listeners.
    if (HasListeners()) e->firstHandle = this;
}

// ---- fResEntry ---------------------------------------------------------------

void fResEntry::NotifyHandles() {
    fResHandle* first = firstHandle;
    fResHandle* h = first;
    while (h && h->HasListeners()) {
        fResHandle* next = h->m_ringNext;
        h->NotifyListeners();
        if (!next || next == first) break;
        h = next;
    }
}

void fResEntry::UnbindAll() {
    while (fResHandle* h = firstHandle) {
        fResEntry* found = fResScope::FindEntry(h->m_scope, h->m_name, h->m_nameHash);
        // This entry is going away: a lookup that still answers it counts as
        // nothing found, or the loop would never end.
        if (!found || found == this) found = &fRes::NullEntry;
        h->SetEntry(found);
        h->NotifyListeners();
    }
}
