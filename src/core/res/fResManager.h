// fResManager: the singleton that runs overlay loads and unloads. It holds
// the request queues, the dependency stack of the current request and the
// transition list of overlays whose wants changed, and pumps them whenever
// the resource lock is left at its outermost level (fResMutex slot 4), so a
// load completes before the thread that asked for it gets the lock back.
//
// The overlay map (every registered overlay, keyed by its lower-cased,
// strictly canonical path; one scope per registering scope) lives here too,
// behind fRes::FindOrCreateOverlay and fRes::FindOverlay.
//
// Outside code holds an overlay like this:
//   fResOverlayScope* s = fRes::FindOrCreateOverlay("levels/town", nullptr);
//   s->AddWant(-1.0f);   // loads it (and its dependencies) before returning
//   ...                  // handles resolve against s
//   s->ReleaseWant();    // queues the unload; it runs at the outermost Leave
//   s->Release();        // drops the reference FindOrCreateOverlay gave
// Everything here runs under the resource lock.
#pragma once
#include <cstdint>
#include "core/cont/fSentinelList.h"
#include "core/io/fIOWaiter.h"
#include "core/res/fGuardedListenerList.h"
#include "core/str/fString.h"

class fResOverlayData;
class fResOverlayScope;
class fResScope;
struct fResLoadRequest;
struct fResLoaderCompletion;

class fResManager {
public:
    // The manager of the running resource system, null outside Init/Shutdown.
    static fResManager* Get();

    fResManager();
    virtual ~fResManager();
    fResManager(const fResManager&) = delete;
    fResManager& operator=(const fResManager&) = delete;

    void AddRef() { ++m_refCount; }
    void Release();

    // Transitions and pumps until nothing changes, then the finish step.
    void RunPendingWork();
    // Lock, pump while loads or unloads are pending, unlock.
    void LockAndRunPendingWork();
    // Applies wanted transitions and queues new requests; true when any did work.
    bool TransitionStep();
    // One load pump: starts a request or advances the current step chain.
    void LoadPump();
    // Runs every queued unload.
    void UnloadPump();
    // Finishes completed requests and begins queued part unloads.
    void FinishStep();

    void QueueLoad(fResLoadRequest* request);
    void QueueUnload(fResLoadRequest* request);
    // Inserts the overlay into the transition list after every overlay
    // whose priority key is not greater.
    void InsertTransition(fResOverlayData* overlay);
    // Destroys this overlay's main-part request found in the list; true when found.
    static bool DestroyRequestOf(fSentinelList& list, fResOverlayData* overlay);

    // A loader's completion object the current load waits for (the load
    // pump does nothing until every such object reports done).
    static void WaitFor(fResLoaderCompletion* completion);

    bool IsBusy() const { return m_loadBusy || m_unloadBusy; }
    fSentinelList& DependencyStack() { return m_dependencyStack; }
    fSentinelList& LoadQueue() { return m_loadQueue; }
    fSentinelList& CompletedList() { return m_completed; }
    fSentinelList& UnloadQueue() { return m_unloadQueue; }
    fSentinelList& TransitionList() { return m_transitions; }
    fResLoadRequest* GetCurrentRequest() const { return m_current; }
    fIOWaiter& GetWaiter() { return m_waiter; }
    fGuardedListenerList& Overlays() { return m_overlays; }

private:
    void UpdateLoadBusy();
    void ClearCompletions();
    void WaitBriefly();
    // Pumps loads and unloads until nothing is in flight.
    void PumpUntilIdle();
    bool CompletionPending();
    // The chain of the overlay on top of the dependency stack ended with r.
    void EndChain(int32_t result);

    uint32_t         m_refCount = 0;
    fSentinelList    m_dependencyStack;
    fResLoadRequest* m_current = nullptr;
    uint32_t         m_completions = 0;
    uint64_t         m_startTime = 0;
    fSentinelList    m_loadQueue;
    fSentinelList    m_completed;
    fSentinelList    m_unloadQueue;
    uint8_t          m_reportFlag = 0;
    uint8_t          m_loadBusy = 0;
    uint8_t          m_unloadBusy = 0;
    fIOWaiter        m_waiter;
    fResLoaderCompletion* m_waitList = nullptr;  // completion objects of the loaders
    fSentinelList    m_transitions;
    fGuardedListenerList m_overlays;
};

namespace fRes {
// The overlay of the name registered in the scope (null: any scope), with a
// new reference; registers it when there is none. Null when out of memory
// or when the name has no canonical form.
fResOverlayScope* FindOrCreateOverlay(const fString& name, fResScope* registeredIn);
// The same lookup without registering and without a reference.
fResOverlayScope* FindOverlay(const fString& name, fResScope* registeredIn);
// The map key of a name: lower-cased ('A' to 'Z') and strictly canonical.
fString OverlayKey(const fString& name);
// Map bookkeeping of the overlay scope's life.
void RegisterOverlay(fResOverlayScope* scope);
void UnregisterOverlay(fResOverlayScope* scope);
// How many overlays are registered.
uint32_t OverlayCount();
// The first registered overlay scope, null when none.
fResOverlayScope* FirstOverlay();
}  // namespace fRes
