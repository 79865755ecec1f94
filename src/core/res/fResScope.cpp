/*
 * Provides the base resource scope: its handle and dependent lists, reference counting, and change
 * propagation. A change queues scopes on one global pending list. RebindPending later drains that
 * list and looks every handle of each queued scope up again. Handles and dependents are linked
 * into the scope through list nodes, and their owners are recovered with Owner.
 */
#include "core/res/fResScope.h"

#include "core/debug/fReport.h"
#include "core/res/fRes.h"
#include "core/res/fResHandle.h"
#include "core/res/fResLock.h"

namespace {
// Scopes waiting for a rebind pass, through their pending nodes.
constinit fSentinelList g_pendingRebind;
}  // namespace

fResScope::fResScope() = default;

fResScope::~fResScope() {
    fResLockGuard lock;
    // Leaves the pending list first, so a later rebind pass cannot reach a destroyed scope.
    m_pendingNode.Unlink();
    while (fListNode* n = m_handles.PopFront()) {
        fResHandle* h = n->Owner<fResHandle>();
        if (!h) continue;  // the place mark of a rebind pass in progress
        // The scope is cleared before SetEntry and notification, so listeners see the handle
        // already unscoped.
        h->m_scope = nullptr;
        if (h->m_entry != &fRes::NullEntry) h->SetEntry(&fRes::NullEntry);
        h->NotifyListeners();
    }
    if (!m_dependents.IsEmpty()) {
        ReportMessage(kReportError, nullptr, "Resource scope destroyed while other scopes still depend on it", "_fRes",
                      0, __FILE__, __LINE__, "fResScope::~fResScope");
        // Empties the dependents list after the report, so no dependent node is left pointing into
        // this scope.
        while (m_dependents.PopFront()) {
        }
    }
}

fResEntry* fResScope::FindRecord(const fString&, const fString&, uint32_t) { return nullptr; }
void fResScope::VisitEntries(fResEntryVisitor*, const fString*) {}
void fResScope::VisitNames(fResNameVisitor*) {}

void fResScope::PropagateChange() {
    if (m_busy) return;
    // The flag is set before recursing. A dependent chain that leads back here returns at once, so
    // a cycle ends after one round. A scope reached along two paths is visited twice, but
    // QueueRebind keeps it in the list only once.
    m_busy = 1;
    for (fListNode* n = m_dependents.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        fResScope* dependent = n->Owner<fResScope>();
        dependent->QueueRebind();
        dependent->PropagateChange();
    }
    m_busy = 0;
}

void fResScope::QueueRebind() {
    if (m_pendingNode.IsLinked()) return;
    g_pendingRebind.Append(&m_pendingNode);
}

int32_t fResScope::QueryPart(const fString&, uint32_t*, uint32_t*) { return -1; }
bool fResScope::RequestPart(const fString&, const fString&, float, uint32_t) { return false; }
bool fResScope::QueuePart(const fString&) { return false; }
bool fResScope::IsPartLoaded(const fString&) { return false; }
bool fResScope::HasPart(const fString&) { return false; }

void fResScope::AddRef() {
    fResLockGuard lock;
    if (m_refCount > 0) ++m_refCount;
}

void fResScope::Release() {
    fResLockGuard lock;
    if (m_refCount > 0 && --m_refCount == 0) delete this;
}

fResEntry* fResScope::FindEntry(fResScope* scope, const fString& name, uint32_t nameHash) {
    if (!scope) return nullptr;
    const int32_t length = (int32_t)name.Length();
    const char* text = name.CStr();
    int32_t colon = length - 1;
    while (colon >= 0 && text[colon] != ':') --colon;
    if (colon < 0) return nullptr;
    const fString lower = name.ToLower();
    return scope->FindRecord(lower.SubstringCopy(0, (uint32_t)colon),
                             lower.SubstringCopy((uint32_t)colon + 1, (uint32_t)(length - colon - 1)), nameHash);
}

void fResScope::RebindPending() {
    // PopFront unlinks the scope before its handles are walked. If the scope is queued again
    // during the walk, it goes back on the list and is walked once more in this same pass.
    while (fListNode* pending = g_pendingRebind.PopFront()) {
        fResScope* scope = pending->Owner<fResScope>();
        // A place mark (a node without owner) follows the handle being
        // processed, so listeners may move or destroy handles of the scope
        // without breaking the walk.
        fListNode mark;
        for (fListNode* n = scope->m_handles.Begin(); n && !fSentinelList::IsEnd(n);) {
            fResHandle* h = n->Owner<fResHandle>();
            if (!h) {  // another pass's mark
                n = n->next;
                continue;
            }
            // Splices the mark right after the current handle, so the next step reads mark.next
            // even if the handle was unlinked or moved by its listeners.
            mark.prev = n;
            mark.next = n->next;
            n->next->prev = &mark;
            n->next = &mark;
            if (h->m_scope) {
                fResEntry* found = FindEntry(h->m_scope, h->m_name, h->m_nameHash);
                // A null result and the null entry count as the same binding, so such a handle is
                // not moved. Listeners are still notified for every handle, whether or not it
                // moved.
                if (found != h->m_entry && !(found == nullptr && h->m_entry == &fRes::NullEntry)) h->SetEntry(found);
            } else if (h->m_entry != &fRes::NullEntry) {
                h->SetEntry(&fRes::NullEntry);
            }
            h->NotifyListeners();
            n = mark.next;  // null when the scope went away meanwhile
            mark.Unlink();
        }
    }
}
