/*
 * Reference-counted start-up and shutdown of the animation module and the state it shares: the
 * manager root list, the stage handlers and the interned motion track name ids. Only the first
 * Init and the matching last Shutdown do any work, and Shutdown undoes Init's steps in reverse
 * order. Roots are added and removed under the list's spin lock. WaitForAnimate drains both
 * animate queues before swapping every root.
 */
#include "anim/module/frAnimModule.h"

#include <new>

#include "anim/module/frAnimReport.h"
#include "anim/module/frAnimStageSets.h"
#include "anim/bind/frAnimBinding.h"
#include "anim/res/frAnimDataTypes.h"
#include "anim/res/frAnimSetTypes.h"
#include "anim/root/frAnimManagerRoot.h"
#include "core/job/fJobSystem.h"
#include "core/mem/fMemory.h"
#include "core/name/fName.h"

const char* const frAnimModule::kMotionTrackNames[kMotionTrackCount] = {"X Motion Track", "Y Motion Track",
                                                                         "Z Motion Track", "RotY Motion Track"};

namespace {

// Init calls minus Shutdown calls; it never goes below 0.
uint32_t g_initCount = 0;
frAnimRootList* g_rootList = nullptr;
frAnimStageHandlers* g_stageHandlers = nullptr;
// Set only when Init made its own handlers, so Shutdown deletes those and never a caller's.
frAnimStageHandlers* g_ownedStageHandlers = nullptr;
uint16_t g_motionTracks[frAnimModule::kMotionTrackCount] = {};
frAnimSkeletonListener g_skeletonListener;

frAnimRootList* CreateRootList() {
    void* p = MemAlloc(sizeof(frAnimRootList));
    return p ? new (p) frAnimRootList() : nullptr;
}

void DestroyRootList(frAnimRootList* list) {
    {
        // The roots themselves are gone by now; only the nodes are freed.
        fSpinLockGuard guard(&list->lock);
        list->roots.Clear();
    }
    list->~frAnimRootList();
    MemFree(list);
}

}  // namespace

namespace frAnim {

void Init(frAnimStageHandlers* handlers) {
    // Later calls only count; the handlers passed to them are ignored.
    if (g_initCount++ != 0) return;
    fJobSystem::Initialise();
    fName::Init();
    frAnimRegisterSetTypes();
    frAnimRegisterDataTypes();
    AddSkeletonListener(&g_skeletonListener);
    // If the root list cannot be allocated it stays null, and the root calls below become no-ops.
    if (!g_rootList) g_rootList = CreateRootList();
    g_stageHandlers = handlers;
    if (!handlers) {
        // The module's own set; it stays null when it cannot be made.
        g_ownedStageHandlers = new (std::nothrow) frAnimJobStageHandlers();
        g_stageHandlers = g_ownedStageHandlers;
    }
    for (uint32_t i = 0; i < frAnimModule::kMotionTrackCount; ++i)
        g_motionTracks[i] = fName::Intern(frAnimModule::kMotionTrackNames[i]).Handle();
}

void Shutdown() {
    // Extra calls at a count of 0 are ignored.
    if (g_initCount == 0 || --g_initCount != 0) return;
    // The name ids are released before fName::Shutdown runs below.
    for (uint16_t& id : g_motionTracks) {
        fName(id).Release();
        id = 0;
    }
    delete g_ownedStageHandlers;
    g_ownedStageHandlers = nullptr;
    g_stageHandlers = nullptr;
    if (g_rootList) {
        DestroyRootList(g_rootList);
        g_rootList = nullptr;
    }
    RemoveSkeletonListener(&g_skeletonListener);
    frAnimBindingCache::Sweep();
    frAnimDestroyDataTypes();
    frAnimDestroySetTypes();
    fName::Shutdown();
    fJobSystem::Shutdown();
}

}  // namespace frAnim

uint32_t frAnimModule::GetInitCount() { return g_initCount; }
frAnimRootList* frAnimModule::GetRootList() { return g_rootList; }
frAnimStageHandlers* frAnimModule::GetStageHandlers() { return g_stageHandlers; }
frAnimStageHandlers* frAnimModule::GetOwnedStageHandlers() { return g_ownedStageHandlers; }
// Out-of-range tracks, and every track before Init or after the last Shutdown, give 0.
uint16_t frAnimModule::GetMotionTrackId(uint32_t track) {
    return track < kMotionTrackCount ? g_motionTracks[track] : 0;
}
frAnimSkeletonListener* frAnimModule::GetSkeletonListener() { return &g_skeletonListener; }

void frAnimModule::AddRoot(frAnimManagerRoot* root) {
    if (!g_rootList) return;
    fSpinLockGuard guard(&g_rootList->lock);
    // A failed push is fatal.
    if (!g_rootList->roots.PushBack(root))
        frAnimFatal("Out of memory for the animation root list", __FILE__, __LINE__, "frAnimModule::AddRoot");
}

void frAnimModule::RemoveRoot(frAnimManagerRoot* root) {
    if (!g_rootList) return;
    fSpinLockGuard guard(&g_rootList->lock);
    g_rootList->roots.RemoveValue(root);
}

void frAnimModule::WaitForAnimate() {
    if (!g_rootList) return;
    // Both queues the requests post to: work still running on either would
    // write a buffer the swap hands over.
    if (g_stageHandlers) {
        g_stageHandlers->WaitAnimateQueue(kAnimQueueWanted);
        g_stageHandlers->WaitAnimateQueue(kAnimQueuePose);
    }
    fSpinLockGuard guard(&g_rootList->lock);
    // Swap runs under the list lock, so no root can be added or removed during the walk.
    for (auto* node = g_rootList->roots.First(); node; node = g_rootList->roots.Next(node)) node->value->Swap();
}
