// A scope set: a scope that combines a fixed number of member scopes, so a
// handle scoped to the set finds a name in whichever member holds it (the
// first member, in slot order, that answers). The game's main resource
// scope is a set of 26 members, and every overlay keeps a set of two.
//
// A member slot holds a counted reference on its scope and links the slot's
// node into that scope's dependents list, so a change of the member
// propagates to the set (and queues the set's handles for a rebind).
// Member changes run inside fResLock::Enter/Leave, so the rebind pass they
// queue has run when the outermost Leave returns.
//
// Sets may hold each other: PropagateChange ends through the busy flags, and
// a lookup or part query that comes back to a set already walking its
// members answers as a set without members there.
#pragma once
#include <cstdint>

#include "core/res/fResScope.h"

class fResScopeSet : public fResScope {
public:
    struct MemberSlot {
        fResScope* scope = nullptr;  // null when empty
        fListNode  node;             // owner = the set
    };

    // A set with memberCount empty slots (kit allocation); null when out of
    // memory.
    static fResScopeSet* Create(uint32_t memberCount);

    // Releases every member in slot order and frees the slots, then runs the
    // base destructor.
    ~fResScopeSet() override;

    // The first non-null answer of the members, in member order.
    fResEntry* FindRecord(const fString& name, const fString& extension, uint32_t nameHash) override;
    // Slots 2 to 4 pass their arguments to every member.
    void VisitOverlays(fResOverlayVisitor* visitor) override;
    void VisitEntries(fResEntryVisitor* visitor, const fString* partName) override;
    void VisitNames(fResNameVisitor* visitor) override;
    // Over the members that have the part and answer other than -1: the
    // sum of their answers, the count sums written through the pointers that
    // are not null; 0 when no member answers.
    int32_t QueryPart(const fString& name, uint32_t* outFirst, uint32_t* outSecond) override;
    // Asks every member that has the part; true when at least one was asked
    // and all answered true.
    bool RequestPart(const fString& name, const fString& target, float timeoutSeconds, uint32_t sizeHint) override;
    // The same combination as RequestPart.
    bool QueuePart(const fString& name) override;
    // False when a member that has the part answers false; true otherwise
    // (also when no member has it).
    bool IsPartLoaded(const fString& name) override;
    // True when any member has the part.
    bool HasPart(const fString& name) override;

    // Slot 12: an index at or above the member count is ignored. Otherwise,
    // inside Enter/Leave: empties the slot, stores the scope (when not null)
    // with a reference on it and joins its dependents; then queues the set
    // for a rebind and propagates the change.
    virtual void SetMember(uint32_t index, fResScope* scope);
    // Slot 13: inside Enter/Leave, empties every slot. Queues no rebind.
    virtual void ClearMembers();

    // Unlinks the slot's node and, when the slot holds a scope, releases it
    // and empties the slot. An index out of range is ignored.
    void ReleaseMember(uint32_t index);

    uint32_t GetMemberCount() const { return m_memberCount; }
    fResScope* GetMember(uint32_t index) const { return index < m_memberCount ? m_members[index].scope : nullptr; }

private:
    class WalkGuard;
    fResScopeSet(uint32_t memberCount, MemberSlot* members);

    uint32_t    m_memberCount;
    MemberSlot* m_members;
    uint8_t     m_walking = 0;  // set while a slot walks the members
};
