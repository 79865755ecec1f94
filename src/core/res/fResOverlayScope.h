// fResOverlayScope: the handle the rest of the system holds for one
// overlay. It is a resource scope, so handles look names up in it; its
// lookups and part operations are answered by its fResOverlayData. It is
// reference counted like every scope; the last release deletes it, and with
// it its reference on the overlay.
#pragma once
#include <cstdint>
#include "core/cont/fSentinelList.h"
#include "core/res/fResScope.h"
#include "core/res/fResVisitors.h"

class fResOverlayData;

class fResOverlayScope : public fResScope {
public:
    // A scope over a new overlay of the given path, registered in a scope
    // (null for none); null when out of memory.
    static fResOverlayScope* Create(const fString& path, fResScope* registeredIn);

    ~fResOverlayScope() override;
    fResEntry* FindRecord(const fString& name, const fString& extension, uint32_t nameHash) override;
    void VisitOverlays(fResOverlayVisitor* visitor) override;
    void VisitEntries(fResEntryVisitor* visitor, const fString* partName) override;
    void VisitNames(fResNameVisitor* visitor) override;
    int32_t QueryPart(const fString& name, uint32_t* outFirst, uint32_t* outSecond) override;
    bool RequestPart(const fString& name, const fString& target, float delaySeconds, uint32_t budget) override;
    bool QueuePart(const fString& name) override;
    bool IsPartLoaded(const fString& name) override;
    bool HasPart(const fString& name) override;
    // Slot 12: each part name in order, then (when the visitor asks) the dependencies'.
    virtual void VisitPartNames(fResNameVisitor* visitor);
    // Slot 13: each dependency scope.
    virtual void VisitDependencies(fResScopeVisitor* visitor);

    fResOverlayData* GetOverlay() const { return m_overlay; }
    // Calls the visitor with this scope's overlay.
    void VisitSelf(fResOverlayVisitor* visitor);
    fListNode& DependentNode() { return m_node; }

private:
    fResOverlayScope() = default;
    fResOverlayData* m_overlay = nullptr;
    fListNode        m_node{this};
};
