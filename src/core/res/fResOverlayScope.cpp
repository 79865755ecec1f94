/*
 * Implements the overlay scope, the reference-counted handle through which the rest of the
 * resource system reaches one fResOverlayData. Lookups, visits and part operations are forwarded
 * to that overlay while it exists. Several of them then recurse into the overlay's dependency
 * scopes, so a walk covers a whole dependency tree. Once m_overlay is null (at destruction), every
 * operation answers as an empty scope.
 */
#include "core/res/fResOverlayScope.h"
#include <new>
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResLoadRequest.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/time/fTime.h"

using namespace fResFormat;

// Both blocks are allocated before anything is built, and both are freed when either allocation
// fails. The scope is built first so the overlay can be given its owning scope.
fResOverlayScope* fResOverlayScope::Create(const fString& path, fResScope* registeredIn) {
    void* mem = MemAlloc(sizeof(fResOverlayScope));
    void* data = MemAlloc(sizeof(fResOverlayData));
    if (!mem || !data) {
        MemFree(mem);
        MemFree(data);
        return nullptr;
    }
    fResOverlayScope* s = new (mem) fResOverlayScope();
    s->m_overlay = new (data) fResOverlayData(s, path, registeredIn);
    return s;
}

fResOverlayScope::~fResOverlayScope() {
    // Takes the scope out of the list its dependent node is in, so that list no longer reaches it
    // while it is torn down.
    m_node.Unlink();
    // Lookups made while the overlay goes (handles rebinding) find nothing.
    fResOverlayData* o = m_overlay;
    m_overlay = nullptr;
    if (o) o->Release();
}

fResEntry* fResOverlayScope::FindRecord(const fString& name, const fString& extension, uint32_t nameHash) {
    return m_overlay ? m_overlay->FindSymbol(name, extension, nameHash) : nullptr;
}

void fResOverlayScope::VisitSelf(fResOverlayVisitor* visitor) {
    if (visitor && m_overlay) visitor->Visit(m_overlay);
}

void fResOverlayScope::VisitOverlays(fResOverlayVisitor* visitor) {
    if (m_overlay) m_overlay->VisitOverlays(visitor);
}

void fResOverlayScope::VisitEntries(fResEntryVisitor* visitor, const fString* partName) {
    fResOverlayData* o = m_overlay;
    // Only a linked overlay has symbol states and kinds to read. Any other state visits nothing,
    // not even the dependencies.
    if (!o || !visitor || o->GetState() != fResOverlayData::kStateLinked) return;
    // A link counts as defined by the part only when its value is the part index with the present
    // bit set.
    const uint32_t part = partName ? o->FindPart(*partName) : kNoPart;
    for (uint32_t s = 0; s < o->Header().symbolCount && visitor->continueWalk; ++s) {
        fResEntry& e = o->SymbolStates()[s];
        if (partName) {
            bool defined = false;
            for (fResLink* l = e.links; l; l = l->next)
                defined |= l->part == (part | fResLink::kPresentBit);
            if (!defined) continue;
        }
        fResTypeInfo* kind = o->KindOf(s);
        // Symbols without a registered kind, or whose name offset lies outside the data block, are
        // skipped rather than visited.
        if (!kind || o->Symbols()[s].name >= o->Header().dataSize) continue;
        visitor->Visit(o->DataText(o->Symbols()[s].name), kind->GetExtension(), e.GetData(), kind);
    }
    // The same part filter is applied inside each dependency, and the walk stops as soon as the
    // visitor clears continueWalk.
    for (uint32_t i = 0; i < o->Header().dependencyCount && visitor->continueWalk; ++i)
        if (fResOverlayScope* d = o->Dependencies()[i]) d->VisitEntries(visitor, partName);
}

void fResOverlayScope::VisitNames(fResNameVisitor* visitor) {
    if (visitor && m_overlay) visitor->Visit(m_overlay->GetPath());
}

int32_t fResOverlayScope::QueryPart(const fString& name, uint32_t* outFirst, uint32_t* outSecond) {
    // The size query: the dependencies' answers; nothing of this overlay.
    int32_t sum = 0;
    uint32_t a = 0, b = 0;
    fResOverlayData* o = m_overlay;
    // Dependencies that lack the part, or answer -1, add nothing. With none left the answer is 0
    // rather than the base scope's -1.
    for (uint32_t i = 0; o && o->Dependencies() && i < o->Header().dependencyCount; ++i) {
        fResOverlayScope* d = o->Dependencies()[i];
        uint32_t x = 0, y = 0;
        if (!d || !d->HasPart(name)) continue;
        const int32_t r = d->QueryPart(name, &x, &y);
        if (r == -1) continue;
        sum += r;
        a += x;
        b += y;
    }
    if (outFirst) *outFirst = a;
    if (outSecond) *outSecond = b;
    return sum;
}

bool fResOverlayScope::RequestPart(const fString& name, const fString& target, float delaySeconds, uint32_t budget) {
    if (!m_overlay) return false;
    fResLockGuard lock;
    // A non-negative delay becomes an absolute deadline: 0.25 s gives now + 250 ms. A negative
    // delay uses the overlay's priority key instead.
    const uint64_t deadline = delaySeconds >= 0.0f ? GetTimeMilliseconds() + (uint64_t)(delaySeconds * 1000.0f)
                                                   : m_overlay->GetPriorityKey();
    return m_overlay->RequestPart(name, target, deadline, budget == fResOverlayData::kBudgetComputed ? budget : 0);
}

bool fResOverlayScope::QueuePart(const fString& name) {
    fResOverlayData* o = m_overlay;
    if (!o) return false;
    const uint32_t part = o->FindPart(name);
    // A part of this overlay gets a load request with an empty target and the current time, put on
    // the unload list. Otherwise each dependency that has the part is asked, and the answer is
    // true if any succeeded.
    if (part != kNoPart) {
        fResLoadRequest* r = fResLoadRequest::Create(o, part, fString(), GetTimeMilliseconds(), 0);
        if (!r) return false;
        fResLoadRequest::PartsToUnload().Append(&r->node);
        return true;
    }
    bool any = false;
    for (uint32_t i = 0; o->Dependencies() && i < o->Header().dependencyCount; ++i)
        if (fResOverlayScope* d = o->Dependencies()[i]; d && d->HasPart(name)) any |= d->QueuePart(name);
    return any;
}

// Only the overlay's answer 2 counts as loaded; any other value gives false.
bool fResOverlayScope::IsPartLoaded(const fString& name) { return m_overlay && m_overlay->IsPartLoaded(name) == 2; }

bool fResOverlayScope::HasPart(const fString& name) { return m_overlay && m_overlay->HasPart(name); }

void fResOverlayScope::VisitPartNames(fResNameVisitor* visitor) {
    fResOverlayData* o = m_overlay;
    if (!o || !visitor || !o->Parts()) return;
    for (uint32_t p = 0; p < o->Header().partCount && visitor->continueWalk; ++p)
        visitor->Visit(fString(o->PoolText(o->Parts()[p].name)));
    // The dependencies are entered only when the visitor asks, and each one applies the same rule
    // again.
    if (!visitor->IntoDependencies()) return;
    for (uint32_t i = 0; o->Dependencies() && i < o->Header().dependencyCount; ++i)
        if (fResOverlayScope* d = o->Dependencies()[i]) d->VisitPartNames(visitor);
}

// Only the direct dependencies are visited; the walk does not recurse.
void fResOverlayScope::VisitDependencies(fResScopeVisitor* visitor) {
    fResOverlayData* o = m_overlay;
    if (!o || !visitor) return;
    for (uint32_t i = 0; o->Dependencies() && i < o->Header().dependencyCount && visitor->continueWalk; ++i)
        if (fResOverlayScope* d = o->Dependencies()[i]) visitor->Visit(d);
}
