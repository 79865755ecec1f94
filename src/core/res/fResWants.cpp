// Wants of overlays, the transitions they cause, dependencies and
// unloading.
#include <cstring>
#include <string>

#include "core/debug/fReport.h"
#include "core/file/fPath.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResLoadRequest.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResTypeInfo.h"
#include "core/time/fTime.h"

using namespace fResFormat;

namespace {

// This is the priority key of an overlay wanted as a dependency. AddRequestWant keeps the minimum,
// so any request deadline below it replaces it.
constexpr uint64_t kNoDeadline = 0xFFFFFFFFFFFFFFFEull;

// The counters saturate: they stop at 0xFFFF instead of wrapping to 0, and at 0 instead of
// wrapping to 0xFFFF.
void CountUp(uint16_t& c) {
    if (c != 0xFFFF) ++c;
}
void CountDown(uint16_t& c) {
    if (c != 0) --c;
}

// Because of memcpy, p may have any alignment.
void StoreValue(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

}  // namespace

// ---- counting wants ------------------------------------------------------

void fResOverlayData::AddRequestWant(uint64_t deadline, const fString& name) {
    if (deadline < m_priorityKey) m_priorityKey = deadline;
    CountUp(m_requestWants);
    // A total of 1 means this call made the overlay wanted, which starts the first-want path.
    if ((uint16_t)(m_requestWants + m_dependencyWants) == 1) FirstWant(nullptr, name, nullptr);
}

bool fResOverlayData::ReleaseRequestWant() {
    if (m_requestWants == 0) return false;
    CountDown(m_requestWants);
    // Returns true only when this call removed the last want that IsWanted sees.
    if (m_requestWants != 0 || IsWanted()) return false;
    LastWant();
    return true;
}

void fResOverlayData::AddDependencyWant(fResOverlayScope* waiting, const fString& name, fSentinelList* list) {
    m_priorityKey = kNoDeadline;
    CountUp(m_dependencyWants);
    if ((uint16_t)(m_requestWants + m_dependencyWants) == 1) {
        FirstWant(waiting, name, list);
    } else if (waiting && waiting->GetOverlay()) {
        CountDown(waiting->GetOverlay()->m_dependenciesPending);
    }
}

bool fResOverlayData::ReleaseDependencyWant() {
    if (m_dependencyWants == 0) return false;
    CountDown(m_dependencyWants);
    if (m_dependencyWants != 0 || IsWanted()) return false;
    LastWant();
    return true;
}

void fResOverlayData::FirstWant(fResOverlayScope* waiting, const fString& name, fSentinelList* list) {
    m_name = name;
    m_waitingScope = waiting;
    // The owner scope holds one reference per stay in the transition list. An overlay that is
    // still linked there reuses that reference instead of taking a second one.
    if (m_transitionNode.IsLinked())
        m_transitionNode.Unlink();  // keeps the reference it took then
    else if (m_owner)
        m_owner->AddRef();
    fResManager* manager = fResManager::Get();
    // Without a list, the change goes to the manager's transition list for ApplyWants. With a
    // list, the overlay is marked queued and appended to that stack right away, and it does not
    // enter the transition list.
    if (!list) {
        if (manager) manager->InsertTransition(this);
        return;
    }
    m_state = kStateQueued;
    // Unlinking first lets the node move from whatever stack it was on.
    m_stackNode.Unlink();
    list->Append(&m_stackNode);
}

void fResOverlayData::LastWant() {
    if (m_transitionNode.IsLinked())
        m_transitionNode.Unlink();
    else if (m_owner)
        m_owner->AddRef();
    if (fResManager* manager = fResManager::Get()) manager->InsertTransition(this);
    // Dependencies are released at the last want, before the transition runs. Kinds hear of the
    // main part's unload only while parts exist, and PropagateChange then reaches the scope's
    // dependents.
    ReleaseDependencies();
    if (m_parts) TellKinds(kResEntryEventUnload, m_header.mainPart);
    if (m_owner) m_owner->PropagateChange();
}

// ---- the transition ------------------------------------------------------

bool fResOverlayData::ApplyWants() {
    fResManager* manager = fResManager::Get();
    if (!manager) return false;
    AddRef();  // unloading may release the scope and with it this overlay
    bool answer = false;
    if (IsWanted()) {
        switch (m_state) {
            // An idle overlay that is now wanted starts loading its main part. If no request can
            // be created, the state stays idle but the answer is still true.
            case kStateIdle:
                if (fResLoadRequest* r =
                        fResLoadRequest::Create(this, kMainPartIndex, m_name, GetTimeMilliseconds(), 0)) {
                    m_state = kStateQueued;
                    manager->QueueLoad(r);
                }
                answer = true;
                break;
            case kStateQueued:
            case kStateLoading:
            case kStateCompleted:
                answer = true;
                break;
            case kStateUnloadQueued:
                // The unload is taken back: the references of the last want
                // and of this new first want go back, the first one stays.
                fResManager::DestroyRequestOf(manager->UnloadQueue(), this);
                m_state = kStateLinked;
                if (m_owner) m_owner->Release();
                if (m_owner) m_owner->Release();
                answer = true;
                break;
            default:
                break;
        }
    } else {
        switch (m_state) {
            case kStateIdle:
                // Wanted and given up before anything was queued (or after a
                // failed load): the reference of the first want goes back.
                if (m_owner) m_owner->Release();
                break;
            case kStateQueued:
                // A dependency on the stack is the current request's: it is
                // finished with it and unloaded then.
                if (m_stackNode.IsLinked()) break;
                // Otherwise the queued load request is destroyed and the overlay is torn down at
                // once.
                fResManager::DestroyRequestOf(manager->LoadQueue(), this);
                ForceUnload();
                break;
            case kStateCompleted:
                fResManager::DestroyRequestOf(manager->CompletedList(), this);
                ForceUnload();
                break;
            // A linked overlay goes through the unload queue. If no request can be created, it
            // stays linked.
            case kStateLinked:
                if (fResLoadRequest* r =
                        fResLoadRequest::Create(this, kMainPartIndex, m_name, GetTimeMilliseconds(), 0)) {
                    m_state = kStateUnloadQueued;
                    manager->QueueUnload(r);
                }
                break;
            default:
                break;
        }
    }
    // Balances the AddRef above. After it, only the local answer is used.
    Release();
    return answer;
}

// ---- dependencies --------------------------------------------------------

fString fResOverlayData::DependencyPath(uint32_t index) const {
    // Any rejected dependency yields an empty string: no name table, an index out of range, an
    // empty name, or a name that has a root.
    if (!m_depNames || index >= m_header.dependencyCount) return fString();
    uint32_t offset;
    memcpy(&offset, m_depNames + index, 4);  // the table need not be aligned
    const char* name = DataText(offset);
    if (!name || !*name || fPath::GetRootLength(name) != 0) return fString();
    // The folder of this overlay's path, then the name; ".." may climb
    // within the resource root but never out of it.
    std::string joined(m_path.CStr());
    // For m_path "lv\\a\\x.ovl" and name "..\\b.ovl", the text before canonicalisation is
    // "lv\\a\\..\\b.ovl". A path with no separator leaves just the name.
    const size_t cut = joined.find_last_of("\\/");
    joined = cut == std::string::npos ? std::string() : joined.substr(0, cut + 1);
    joined += name;
    const fString canonical = fPath::CanonicaliseStrict(fString(joined.c_str()));
    // A relative result, or an empty one, is returned as it is.
    if (canonical.Length() == 0 || fPath::GetRootLength(canonical.CStr()) == 0) return canonical;
    // An absolute overlay path under the root directory keeps its
    // dependencies under it too.
    fResLock* lock = fRes::GetLock();
    const fString root = lock ? fPath::CanonicaliseStrict(lock->GetRootDirectory()) : fString();
    if (root.Length() == 0 || fPath::GetRootLength(root.CStr()) == 0) return canonical;
    const std::string r(root.CStr()), c(canonical.CStr()), own(fPath::CanonicaliseStrict(m_path).CStr());
    auto under = [&r](const std::string& p) {
        // The test means strictly inside the root. With root "d:\\res", the path "d:\\res\\a"
        // passes but "d:\\resx\\a" fails, because the character after the prefix must be a
        // backslash unless the root already ends in one. The comparison is case-sensitive.
        return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && (r.back() == '\\' || p[r.size()] == '\\');
    };
    // Only an overlay that is itself under the root is held to it. An overlay elsewhere may name
    // dependencies anywhere.
    if (under(own) && !under(c)) return fString();
    return canonical;
}

void fResOverlayData::LoadDependencies(fSentinelList* list) {
    const uint32_t n = m_header.dependencyCount;
    // Proceeds only while the pending count still equals the dependency count. A failed lookup
    // below lowers it, and so does AddDependencyWant on an overlay that is already wanted.
    if (n == 0 || m_dependenciesPending != n || !m_dependencies) return;
    for (uint32_t i = 0; i < n; ++i) {
        const fString path = DependencyPath(i);
        fResOverlayScope* scope = path.Length() ? fRes::FindOrCreateOverlay(path, m_registeredIn) : nullptr;
        if (!scope) {
            ReportMessage(kReportError, nullptr, "Overlay dependency not found or outside the resource root",
                          m_path.CStr(), 0, __FILE__, __LINE__, "fResOverlayData::LoadDependencies");
            CountDown(m_dependenciesPending);
            continue;
        }
        // The scope is stored before AddDependencyWant, so ReleaseDependencies can find it and
        // give its reference back.
        scope->GetOverlay()->SetGroupName(m_groupName);
        m_dependencies[i] = scope;
        scope->AddDependencyWant(m_owner, m_name, list);
    }
}

void fResOverlayData::ReleaseDependencies() {
    // Exactly the scopes LoadDependencies registered (each holds the
    // reference it took), so a dependency is never released twice.
    for (uint32_t i = 0; m_dependencies && i < m_header.dependencyCount; ++i) {
        fResOverlayScope* scope = m_dependencies[i];
        if (!scope) continue;
        m_dependencies[i] = nullptr;
        // When this was the dependency's last want, its DependentNode is unlinked as well. The
        // scope reference goes in every case.
        if (fResOverlayData* d = scope->GetOverlay(); d && d->ReleaseDependencyWant()) scope->DependentNode().Unlink();
        scope->Release();
    }
}

// ---- unloading -----------------------------------------------------------

void fResOverlayData::DeactivateLinks(uint32_t part) {
    fResPartState* ps = GetPartState(part);
    if (!ps) return;
    for (uint32_t i = 0; ps->links && i < ps->linkCount; ++i) {
        fResLink& l = ps->links[i];
        if (!l.entry) continue;
        // Clearing the present bit removes this part's link from the candidates scanned below.
        l.part &= ~fResLink::kPresentBit;
        fResEntry* e = l.entry;
        // An entry whose pointer came from another part, and is 4 or above, keeps it. Otherwise it
        // falls back to the first link that is still present, or to 2 when none remains.
        if ((e->data & ~fResEntry::kStateMask) != (l.value & ~fResEntry::kStateMask) && e->data >= 4) continue;
        uint32_t v = 2;
        for (fResLink* d = e->links; d; d = d->next)
            if (d->part & fResLink::kPresentBit) {
                v = d->value & ~fResEntry::kStateMask;
                break;
            }
        e->data = v;
        // Every fix-up address receives the new value without its state bits, so readers of the
        // fix-ups see the fallback too.
        const uint32_t pointer = v & ~fResEntry::kStateMask;
        for (fResFixupNode* f = e->fixups; f; f = f->next)
            if (f->pointer) StoreValue(f->pointer, pointer);
    }
}

void fResOverlayData::BeginPartUnload(uint32_t part) {
    // There is nothing to do for an idle overlay, for the debug part or for an overlay without
    // parts. kMainPartIndex is mapped to the header's main part.
    if (m_state == kStateIdle || part == kDebugPartIndex || !m_parts) return;
    if (part == kMainPartIndex) part = m_header.mainPart;
    if (part >= m_header.partCount) return;
    LockParts();
    DeactivateLinks(part);
    UnlockParts();
    // Handles are rebound only after the parts lock is dropped.
    RebindHandles();
}

void fResOverlayData::UnloadPart(uint32_t part) {
    if (!m_parts) return;
    if (part == kMainPartIndex) part = m_header.mainPart;
    if (part >= m_header.partCount) return;
    fResPartState* ps = GetPartState(part);
    if (!ps || !ps->IsLoaded()) return;
    for (uint32_t i = 0; ps->links && i < ps->linkCount; ++i) {
        fResLink& l = ps->links[i];
        if (!l.entry) continue;
        // Each linked entry's kind gets EntryUnlinked with the link's value before the streams and
        // the part state are freed. The entry's index is its offset in m_symbolStates.
        if (fResTypeInfo* kind = KindOf((uint32_t)(l.entry - m_symbolStates))) kind->EntryUnlinked(l.value);
    }
    ReleaseStreams(part);
    // Links, blocks, the record and the part heaps left empty go.
    FreePartState(part, ps);
    RefreshPointersInto(part);
    // For the main part, LastWant tells the kinds instead of this call.
    if (part != m_header.mainPart) TellKinds(kResEntryEventUnload, part);
}

void fResOverlayData::ForceUnload() {
    // The old state decides below how many owner references go back, so it is read before being
    // set to idle.
    const uint32_t remembered = m_state;
    m_state = kStateIdle;
    ReleaseDependencies();
    if (m_context) {
        // A pending file operation is waited on before its context is dropped.
        if (m_context->file.IsValid()) m_context->file.Wait();
        DropContext();
    }
    if (m_parts) {
        for (uint32_t p = 0; p < m_header.partCount; ++p)
            if (p != m_header.mainPart) UnloadPart(p);
        // The main part is unloaded last, after every other part.
        UnloadPart(m_header.mainPart);
    }
    // Tables are freed while the resource heap is current.
    PushHeap(GetResourceHeap());
    FreeTables();
    PopHeap();
    m_name = fString();
    // The scope references of the first and the last want go back; a load
    // taken back before it was finished gives back both as well.
    const bool twoWants =
        remembered == kStateUnloadQueued || remembered == kStateQueued || remembered == kStateCompleted;
    // For a queued load that is given up, both conditions hold and two references go back. From
    // kStateLinked, only one does.
    if (twoWants && m_owner) m_owner->Release();
    if (remembered != kStateIdle && m_owner) m_owner->Release();
}
