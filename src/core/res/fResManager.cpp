/*
 * Drives loads and unloads under the resource lock. New requests go to the load queue. One at a
 * time becomes current, and its overlay, then its dependencies, run step by step from a dependency
 * stack. Finished requests land on the completed list, where FinishStep completes them and moves
 * parts to unload onto the unload queue, which UnloadPump carries out. RunPendingWork repeats
 * these stages until transitions, queues and new requests are empty. The file also keeps the
 * multimap from canonical overlay keys to overlay scopes.
 */
#include "core/res/fResManager.h"

#include <map>
#include <new>
#include <string>

#include "core/debug/fReport.h"
#include "core/file/fPath.h"
#include "core/res/fRes.h"
#include "core/res/fResLoadRequest.h"
#include "core/res/fResLoader.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScope.h"
#include "core/time/fTime.h"

using namespace fResFormat;

namespace {

// The live manager: set by the constructor, and cleared by the destructor only if it still points
// at that manager.
fResManager* g_manager = nullptr;

// Every registered overlay scope under its key; keys compare as bytes.
std::multimap<std::string, fResOverlayScope*>& OverlayMap() {
    // A function-local static, built on first use.
    static std::multimap<std::string, fResOverlayScope*> map;
    return map;
}

fResOverlayData* Top(fSentinelList& stack) {
    if (stack.IsEmpty()) return nullptr;
    // The top of the stack is the last node appended. An empty stack gives null.
    return stack.End()->prev->Owner<fResOverlayData>();
}

}  // namespace

fResManager* fResManager::Get() { return g_manager; }

fResManager::fResManager() { g_manager = this; }

fResManager::~fResManager() {
    // Whatever is still queued goes with the manager.
    for (fSentinelList* l : {&m_loadQueue, &m_completed, &m_unloadQueue})
        while (fListNode* n = l->First()) fResLoadRequest::Destroy(n->Owner<fResLoadRequest>());
    // The current request sits on no queue, so it is destroyed separately.
    if (m_current) fResLoadRequest::Destroy(m_current);
    ClearCompletions();
    while (fListNode* n = m_dependencyStack.PopFront()) (void)n;
    while (fListNode* n = m_transitions.PopFront()) (void)n;
    if (g_manager == this) g_manager = nullptr;
}

void fResManager::Release() {
    // A count of 0 or 1 deletes at once.
    if (m_refCount > 1) {
        --m_refCount;
        return;
    }
    delete this;
}

// ---- pending work --------------------------------------------------------

void fResManager::RunPendingWork() {
    // Alternates transition steps with pumping until a step changes nothing, then finishes
    // completed loads.
    for (;;) {
        bool changed;
        do {
            changed = TransitionStep();
            PumpUntilIdle();
        } while (changed);
        FinishStep();
        // Finishing may queue unloads (parts, or an overlay that lost its
        // wants while it loaded): they run before the lock is given back.
        if (m_transitions.IsEmpty() && !IsBusy() && fResLoadRequest::NewRequests().IsEmpty()) break;
    }
}

void fResManager::LockAndRunPendingWork() {
    fResLock* lock = fRes::GetLock();
    // Without a lock object, the pump runs unlocked.
    if (lock) lock->Lock();
    PumpUntilIdle();
    if (lock) lock->Unlock();
}

void fResManager::PumpUntilIdle() {
    while (IsBusy()) {
        LoadPump();
        UnloadPump();
        // Nothing can progress until the reads in flight complete: wait for
        // them instead of spinning.
        if (m_current && CompletionPending()) WaitBriefly();
    }
}

bool fResManager::TransitionStep() {
    // Rebinds pending scopes, applies the queued overlays' wants in priority order, and moves
    // every new request to the load queue. Returns whether any want changed something or any
    // request moved.
    fResScope::RebindPending();
    bool any = false;
    while (fListNode* n = m_transitions.PopFront()) any |= n->Owner<fResOverlayData>()->ApplyWants();
    while (fListNode* n = fResLoadRequest::NewRequests().PopFront()) {
        m_loadQueue.Append(n);
        any = true;
    }
    UpdateLoadBusy();
    return any;
}

void fResManager::QueueLoad(fResLoadRequest* request) {
    // Unlinking first lets a request move from whatever list holds it.
    request->node.Unlink();
    m_loadQueue.Append(&request->node);
    UpdateLoadBusy();
}

void fResManager::QueueUnload(fResLoadRequest* request) {
    request->node.Unlink();
    m_unloadQueue.Append(&request->node);
    m_unloadBusy = !m_unloadQueue.IsEmpty();
}

// Keeps transitions sorted by rising priority key; a new overlay goes after existing ones with an
// equal key. Keys 5, 7, 7 plus a new 7 give 5, 7, 7, 7 (new last).
void fResManager::InsertTransition(fResOverlayData* overlay) {
    fListNode* node = &overlay->TransitionNode();
    node->Unlink();
    const uint64_t key = overlay->GetPriorityKey();
    for (fListNode* n = m_transitions.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        if (n->Owner<fResOverlayData>()->GetPriorityKey() > key) {
            node->next = n;
            node->prev = n->prev;
            n->prev->next = node;
            n->prev = node;
            return;
        }
    }
    m_transitions.Append(node);
}

bool fResManager::DestroyRequestOf(fSentinelList& list, fResOverlayData* overlay) {
    // Only the overlay's first main-part request in the list is destroyed. Requests for other
    // parts stay.
    for (fListNode* n = list.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        fResLoadRequest* r = n->Owner<fResLoadRequest>();
        if (r->overlay == overlay && r->part == kMainPartIndex) {
            fResLoadRequest::Destroy(r);
            return true;
        }
    }
    return false;
}

void fResManager::WaitBriefly() {
    // Reads in flight: sleep on the waiter's event for at most 1 ms; a
    // loader's completion object is a polled word, so it is looked at again
    // after the same pause.
    if (m_waiter.IsWaiting())
        m_waiter.Wait(1);
    else
        SleepSeconds(0.001f);
}

// The load side stays busy while anything is queued, a request is current, or the report flag is
// set.
void fResManager::UpdateLoadBusy() { m_loadBusy = !m_loadQueue.IsEmpty() || m_current || m_reportFlag; }

void fResManager::WaitFor(fResLoaderCompletion* completion) {
    fResManager* m = g_manager;
    // A completion that already has a backLink is on the list, so it is not pushed twice. Without
    // a manager, nothing happens.
    if (!m || !completion || completion->backLink) return;
    completion->next = m->m_waitList;
    if (completion->next) completion->next->backLink = &completion->next;
    completion->backLink = &m->m_waitList;
    m->m_waitList = completion;
}

void fResManager::ClearCompletions() {
    // Clears each waiter's links, so WaitFor can add it again later.
    while (fResLoaderCompletion* c = m_waitList) {
        m_waitList = c->next;
        c->next = nullptr;
        c->backLink = nullptr;
    }
}

bool fResManager::CompletionPending() {
    // Pending while the waiter waits or any listed completion's done word is still 0.
    if (m_waiter.IsWaiting()) return true;
    for (fResLoaderCompletion* c = m_waitList; c; c = c->next)
        if (c->done.load(std::memory_order_acquire) == 0) return true;
    return false;
}

// ---- load pump -----------------------------------------------------------

void fResManager::LoadPump() {
    m_reportFlag = 0;  // nothing reports: no observer is installed
    // No step runs while reads or completions are outstanding.
    if (CompletionPending()) {
        UpdateLoadBusy();
        return;
    }
    // A request that fails to start is destroyed and the next earliest is tried, until one starts
    // or the queue is empty.
    while (!m_current && !m_loadQueue.IsEmpty()) {
        // Earliest deadline first; the first of equal deadlines wins.
        fResLoadRequest* best = nullptr;
        for (fListNode* n = m_loadQueue.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
            fResLoadRequest* r = n->Owner<fResLoadRequest>();
            if (!best || r->deadline < best->deadline) best = r;
        }
        best->node.Unlink();
        fResOverlayData* o = best->overlay;
        bool started;
        if (best->part == kMainPartIndex)
            started = o->StartMainLoad(best->name);
        else if (best->part == kDebugPartIndex)
            started = o->StartDebugLoad();
        else
            started = o->StartPartLoad(best->part, best->name, best->budget);
        if (!started) {
            fResLoadRequest::Destroy(best);
            continue;
        }
        m_current = best;
        // The request's overlay is the bottom of the dependency stack. m_completions counts the
        // chains that complete under this request.
        m_dependencyStack.Append(&o->StackNode());
        m_completions = 0;
        m_startTime = GetTimeMilliseconds();
    }
    if (!m_current) {
        UpdateLoadBusy();
        return;
    }
    int32_t r;
    // Steps the top overlay until it waits or ends. The waiter and wait list are reset before each
    // step, so only that step's completions count.
    do {
        fResOverlayData* top = Top(m_dependencyStack);
        m_waiter.Reset();
        ClearCompletions();
        r = top->RunStep(&m_waiter);
    } while (r == kResStepContinue);
    if (r == kResStepWaiting) {
        m_loadBusy = 1;
        return;
    }
    EndChain(r);
}

// A completed chain records its timings and, for a main chain, pushes the overlay's dependencies.
// The next dependency that starts keeps the request current. Once the stack empties, the request
// is completed if any chain completed, and destroyed otherwise.
void fResManager::EndChain(int32_t result) {
    fResOverlayData* top = Top(m_dependencyStack);
    top->StackNode().Unlink();
    const bool requestOverlay = top == m_current->overlay;
    // True for every dependency, and for the request's own overlay when the request is for the
    // main part.
    const bool mainChain = !requestOverlay || m_current->part == kMainPartIndex;
    const uint64_t now = GetTimeMilliseconds();
    if (result == kResStepComplete) {
        const uint32_t part = mainChain ? top->Header().mainPart : m_current->part;
        if (fResPartState* ps = top->Parts() ? top->GetPartState(part) : nullptr) {
            // How late the load started past the deadline: deadline 1000 ms and start 1250 ms give
            // 250. An early start, or a dependency, gives 0.
            ps->queueWait = requestOverlay && m_startTime > m_current->deadline ? m_startTime - m_current->deadline : 0;
            ps->loadDuration = now - m_startTime;
        }
        ++m_completions;
        if (mainChain) top->LoadDependencies(&m_dependencyStack);
    }
    while (fResOverlayData* dep = Top(m_dependencyStack)) {
        if (dep->StartMainLoad(dep->GetName())) {
            m_startTime = GetTimeMilliseconds();
            m_loadBusy = 1;
            return;
        }
        dep->StackNode().Unlink();
        // A dependency that cannot start gives back the reference its want took.
        if (dep->GetState() == fResOverlayData::kStateQueued) {
            dep->SetState(fResOverlayData::kStateIdle);
            if (fResOverlayScope* s = dep->GetScope()) s->Release();
        }
    }
    fResLoadRequest* request = m_current;
    m_current = nullptr;
    // No chain completed, so there is nothing to finish.
    if (m_completions < 1) {
        fResLoadRequest::Destroy(request);
    } else {
        if (request->part == kMainPartIndex) request->overlay->SetState(fResOverlayData::kStateCompleted);
        m_completed.Append(&request->node);
    }
    UpdateLoadBusy();
}

// ---- unload pump and finish step -----------------------------------------

void fResManager::UnloadPump() {
    // Each request is handled by its part kind (main, debug or numbered part), then destroyed with
    // the lock held.
    while (fListNode* n = m_unloadQueue.PopFront()) {
        fResLoadRequest* r = n->Owner<fResLoadRequest>();
        if (r->part == kMainPartIndex)
            r->overlay->ForceUnload();
        else if (r->part == kDebugPartIndex)
            r->overlay->FreeDebugRegion();
        else
            r->overlay->UnloadPart(r->part);
        fResLockGuard lock;
        fResLoadRequest::Destroy(r);
    }
    m_unloadBusy = 0;
}

namespace {
// An overlay that lost its last want while its main chain ran is unloaded
// once it is finished: it goes back on the transition list, holding the
// scope references its wants took.
void RequeueIfUnwanted(fResManager* m, fResOverlayData* o) {
    if (o->GetState() == fResOverlayData::kStateLinked && !o->IsWanted() && !o->TransitionNode().IsLinked())
        m->InsertTransition(o);
}
}  // namespace

void fResManager::FinishStep() {
    // After a main part finishes, the overlay and each of its dependencies that lost every want go
    // back on the transition list.
    while (fListNode* n = m_completed.PopFront()) {
        fResLoadRequest* r = n->Owner<fResLoadRequest>();
        fResOverlayData* o = r->overlay;
        o->FinishPartLoad(r->part);
        if (r->part == kMainPartIndex) {
            RequeueIfUnwanted(this, o);
            for (uint32_t i = 0; o->Dependencies() && i < o->Header().dependencyCount; ++i)
                if (fResOverlayScope* d = o->Dependencies()[i]; d && d->GetOverlay())
                    RequeueIfUnwanted(this, d->GetOverlay());
        }
        fResLoadRequest::Destroy(r);
    }
    while (fListNode* n = fResLoadRequest::PartsToUnload().PopFront()) {
        fResLoadRequest* r = n->Owner<fResLoadRequest>();
        if (r->part < r->overlay->Header().partCount && r->overlay->IsPartHeld(r->part)) {
            // Live code points into the part (script functions loaded in
            // place): it stays.
            ReportMessage(kReportError, nullptr, "A part is not unloaded while code in it is in use", "Resource", 0,
                          __FILE__, __LINE__, "fResManager::FinishStep");
            fResLoadRequest::Destroy(r);
            continue;
        }
        r->overlay->BeginPartUnload(r->part);
        // The same node moves lists, so the request is reused as the unload request.
        m_unloadQueue.Append(n);
    }
    m_unloadBusy = !m_unloadQueue.IsEmpty();
    // Ends with a rebind, so scopes see the state after finishing.
    fResScope::RebindPending();
}

// ---- overlay map ---------------------------------------------------------

namespace fRes {

fString OverlayKey(const fString& name) {
    // Lowers ASCII capitals only, then canonicalises strictly. Names that differ only in ASCII
    // case give the same key.
    std::string s(name.CStr(), name.Length());
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return fPath::CanonicaliseStrict(fString(s.c_str()));
}

fResOverlayScope* FindOverlay(const fString& name, fResScope* registeredIn) {
    const fString key = OverlayKey(name);
    // An empty key matches nothing.
    if (key.Length() == 0) return nullptr;
    auto& map = OverlayMap();
    auto it = map.lower_bound(key.CStr());
    if (it == map.end() || it->first != key.CStr()) return nullptr;
    // Without a scope, the first entry under the key wins. With one, the first entry whose overlay
    // is registered in that scope wins.
    if (!registeredIn) return it->second;
    for (; it != map.end() && it->first == key.CStr(); ++it)
        if (it->second->GetOverlay() && it->second->GetOverlay()->GetRegisteredScope() == registeredIn)
            return it->second;
    return nullptr;
}

fResOverlayScope* FindOrCreateOverlay(const fString& name, fResScope* registeredIn) {
    const fString key = OverlayKey(name);
    if (key.Length() == 0) return nullptr;
    fResLockGuard lock;
    // The lookup and the creation both run under the lock guard. A found scope gets one more
    // reference for the caller.
    if (fResOverlayScope* s = FindOverlay(key, registeredIn)) {
        s->AddRef();
        return s;
    }
    return fResOverlayScope::Create(key, registeredIn);
}

void RegisterOverlay(fResOverlayScope* scope) {
    // Keyed by the overlay's path. The overlay also joins the manager's overlay set when a manager
    // exists.
    OverlayMap().emplace(scope->GetOverlay()->GetPath().CStr(), scope);
    if (fResManager* m = fResManager::Get()) m->Overlays().Add(&scope->GetOverlay()->ManagerNode());
}

void UnregisterOverlay(fResOverlayScope* scope) {
    fResOverlayData* o = scope->GetOverlay();
    if (!o) return;
    // Without a manager, the node is unlinked directly.
    if (fResManager* m = fResManager::Get())
        m->Overlays().Remove(&o->ManagerNode());
    else
        o->ManagerNode().Unlink();
    auto& map = OverlayMap();
    const std::string key(o->GetPath().CStr());
    // Among entries with the same key, only this scope's entry is erased.
    for (auto it = map.lower_bound(key); it != map.end() && it->first == key; ++it) {
        if (it->second == scope) {
            map.erase(it);
            return;
        }
    }
}

uint32_t OverlayCount() { return (uint32_t)OverlayMap().size(); }

// The scope with the smallest key in byte order, or null when none is registered.
fResOverlayScope* FirstOverlay() { return OverlayMap().empty() ? nullptr : OverlayMap().begin()->second; }

}  // namespace fRes
