/*
 * Implements scope sets: a fixed array of member slots, each holding a counted reference to a
 * member scope and a node in that member's dependents list. Lookups try the members in index
 * order. Part operations ask only the members that report having the part. SetMember re-links a
 * slot and queues a rebind of the set and everything depending on it. WalkGuard makes every walk
 * that re-enters a set already being walked answer as an empty set.
 */
#include "core/res/fResScopeSet.h"

#include <new>

#include "core/mem/fMemory.h"
#include "core/res/fResLock.h"

// Sets may hold each other (directly or further down): a walk over the
// members that comes back to a set already being walked answers as a set
// without members, so lookups and part queries over a cycle end.
class fResScopeSet::WalkGuard {
public:
    // Only the guard that set the flag clears it, so a re-entered walk returning does not end the
    // outer walk.
    explicit WalkGuard(fResScopeSet* set) : m_set(set), m_entered(!set->m_walking) { set->m_walking = 1; }
    ~WalkGuard() {
        if (m_entered) m_set->m_walking = 0;
    }
    explicit operator bool() const { return m_entered; }

private:
    fResScopeSet* m_set;
    bool          m_entered;
};

fResScopeSet* fResScopeSet::Create(uint32_t memberCount) {
    MemberSlot* members = nullptr;
    if (memberCount) {
        // Rejects counts whose byte size would pass the allocator's limit, before the
        // multiplication can overflow. A count of 0 allocates no array.
        if (memberCount > 0xFFFFFF00u / sizeof(MemberSlot)) return nullptr;
        members = static_cast<MemberSlot*>(MemAlloc((uint32_t)(memberCount * sizeof(MemberSlot))));
        if (!members) return nullptr;
    }
    fResScopeSet* set = new (std::nothrow) fResScopeSet(memberCount, members);
    if (!set) MemFree(members);
    return set;
}

fResScopeSet::fResScopeSet(uint32_t memberCount, MemberSlot* members)
    : m_memberCount(memberCount), m_members(members) {
    for (uint32_t i = 0; i < memberCount; ++i) {
        new (&members[i]) MemberSlot();
        // The node's owner is this set, so the member's dependents list yields the set through
        // Owner.
        members[i].node.owner = this;
    }
}

fResScopeSet::~fResScopeSet() {
    {
        fResLockGuard lock;
        // Members are released under the lock. The slots and their array are destroyed afterwards,
        // outside it.
        for (uint32_t i = 0; i < m_memberCount; ++i) ReleaseMember(i);
    }
    for (uint32_t i = 0; i < m_memberCount; ++i) m_members[i].~MemberSlot();
    MemFree(m_members);
    m_members = nullptr;
    m_memberCount = 0;
}

fResEntry* fResScopeSet::FindRecord(const fString& name, const fString& extension, uint32_t nameHash) {
    WalkGuard walk(this);
    if (!walk) return nullptr;
    // The first member in index order that finds the entry wins, so earlier members shadow later
    // ones.
    for (uint32_t i = 0; i < m_memberCount; ++i)
        if (fResScope* s = m_members[i].scope)
            if (fResEntry* e = s->FindRecord(name, extension, nameHash)) return e;
    return nullptr;
}

void fResScopeSet::VisitOverlays(fResOverlayVisitor* visitor) {
    WalkGuard walk(this);
    if (!walk) return;
    for (uint32_t i = 0; i < m_memberCount; ++i)
        if (fResScope* s = m_members[i].scope) s->VisitOverlays(visitor);
}

void fResScopeSet::VisitEntries(fResEntryVisitor* visitor, const fString* partName) {
    WalkGuard walk(this);
    if (!walk) return;
    for (uint32_t i = 0; i < m_memberCount; ++i)
        if (fResScope* s = m_members[i].scope) s->VisitEntries(visitor, partName);
}

void fResScopeSet::VisitNames(fResNameVisitor* visitor) {
    WalkGuard walk(this);
    if (!walk) return;
    for (uint32_t i = 0; i < m_memberCount; ++i)
        if (fResScope* s = m_members[i].scope) s->VisitNames(visitor);
}

// Example: members answering 3 (10, 20), -1 and 2 (5, 1) give 5 with first 15 and second 21. A set
// where no member has the part answers 0.
int32_t fResScopeSet::QueryPart(const fString& name, uint32_t* outFirst, uint32_t* outSecond) {
    WalkGuard walk(this);
    if (!walk) return -1;
    int32_t sum = 0;
    uint32_t first = 0, second = 0;
    for (uint32_t i = 0; i < m_memberCount; ++i) {
        fResScope* s = m_members[i].scope;
        if (!s || !s->HasPart(name)) continue;
        uint32_t a = 0, b = 0;
        const int32_t answer = s->QueryPart(name, &a, &b);
        if (answer == -1) continue;
        sum += answer;
        first += a;
        second += b;
    }
    if (outFirst) *outFirst = first;
    if (outSecond) *outSecond = second;
    return sum;
}

namespace {

// Calls ask(member) on every member of set that has the part; true when at
// least one was asked and all answered true.
template <class Ask>
bool AskMembersWithPart(const fResScopeSet& set, const fString& name, Ask ask) {
    bool asked = false, all = true;
    // Every member with the part is asked, even after one answers false. Example: answers true and
    // false give false; no member with the part also gives false.
    for (uint32_t i = 0; i < set.GetMemberCount(); ++i) {
        fResScope* s = set.GetMember(i);
        if (!s || !s->HasPart(name)) continue;
        asked = true;
        if (!ask(s)) all = false;
    }
    return asked && all;
}

}  // namespace

bool fResScopeSet::RequestPart(const fString& name, const fString& target, float timeoutSeconds, uint32_t sizeHint) {
    WalkGuard walk(this);
    if (!walk) return false;
    return AskMembersWithPart(*this, name,
                              [&](fResScope* s) { return s->RequestPart(name, target, timeoutSeconds, sizeHint); });
}

bool fResScopeSet::QueuePart(const fString& name) {
    WalkGuard walk(this);
    if (!walk) return false;
    return AskMembersWithPart(*this, name, [&](fResScope* s) { return s->QueuePart(name); });
}

bool fResScopeSet::IsPartLoaded(const fString& name) {
    WalkGuard walk(this);
    // A re-entered set answers true, and so does a set where no member has the part, so neither
    // can make the outer answer false.
    if (!walk) return true;
    for (uint32_t i = 0; i < m_memberCount; ++i) {
        fResScope* s = m_members[i].scope;
        if (s && s->HasPart(name) && !s->IsPartLoaded(name)) return false;
    }
    return true;
}

bool fResScopeSet::HasPart(const fString& name) {
    WalkGuard walk(this);
    if (!walk) return false;
    for (uint32_t i = 0; i < m_memberCount; ++i)
        if (fResScope* s = m_members[i].scope)
            if (s->HasPart(name)) return true;
    return false;
}

void fResScopeSet::SetMember(uint32_t index, fResScope* scope) {
    if (index >= m_memberCount) return;
    fResEnterGuard enter;
    // The old member is released first. A null scope therefore just empties the slot, and the
    // rebind below still runs.
    ReleaseMember(index);
    MemberSlot& slot = m_members[index];
    if (scope) {
        slot.scope = scope;
        scope->AddRef();
        if (!slot.node.IsLinked()) scope->Dependents().Append(&slot.node);
    }
    // Both this set's handles and those of sets depending on it are queued. The pass runs when the
    // enclosing enter is left.
    QueueRebind();
    PropagateChange();
}

void fResScopeSet::ClearMembers() {
    fResEnterGuard enter;
    for (uint32_t i = 0; i < m_memberCount; ++i) ReleaseMember(i);
}

void fResScopeSet::ReleaseMember(uint32_t index) {
    if (index >= m_memberCount) return;
    MemberSlot& slot = m_members[index];
    // The node is unlinked and the slot cleared before Release, because Release may destroy the
    // member. A member destroyed while still holding the node would report a leftover dependent.
    slot.node.Unlink();
    if (fResScope* s = slot.scope) {
        slot.scope = nullptr;
        s->Release();
    }
}
