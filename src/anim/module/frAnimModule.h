// frAnim: the skeletal-animation service of the engine kit (report tag
// "frAnim"). Init and Shutdown are reference counted: the first Init brings
// the module up, the matching last Shutdown tears it down; calls in between
// only count.
//
// Decisions every part of the module follows:
// - Every 4-byte address slot of animation data (clip records, compressed
//   headers, blocks, blend entries) is a Ptr32, so what it names lies in the
//   arena heaps. Other runtime records hung on loaded data use side tables.
// - Loader allocations that fail refuse the resource. Runtime allocations
//   no caller could recover from end in frAnimFatal (frAnimReport.h).
#pragma once
#include <cstdint>

#include "anim/module/frAnimSkeletonListener.h"
#include "anim/module/frAnimStageHandlers.h"
#include "core/cont/PtrList.h"
#include "core/sync/fSpinLock.h"

namespace frAnim {

// handlers: the application's stage set, kept as it is; null makes the
// module build its job-based set, which Shutdown destroys. Later calls only
// count.
void Init(frAnimStageHandlers* handlers);
// Only the call that brings the count to zero tears down.
void Shutdown();

}  // namespace frAnim

// The registry of every live animation root; always used under its lock.
struct frAnimRootList {
    fSpinLock lock;
    PtrList<frAnimManagerRoot*> roots;
};

class frAnimModule {
public:
    enum MotionTrack : uint32_t { kMotionX, kMotionY, kMotionZ, kMotionRotY, kMotionTrackCount };
    // The texts of the motion tracks, in interning order.
    static const char* const kMotionTrackNames[kMotionTrackCount];

    static uint32_t GetInitCount();
    // Null while the module is down (or when it could not be made).
    static frAnimRootList* GetRootList();
    static frAnimStageHandlers* GetStageHandlers();
    // The set the module made itself and destroys at shutdown, or null.
    static frAnimStageHandlers* GetOwnedStageHandlers();
    // The interned name id of a motion track; 0 while the module is down.
    static uint16_t GetMotionTrackId(uint32_t track);
    static frAnimSkeletonListener* GetSkeletonListener();

    // Roots add themselves when made and remove themselves when destroyed.
    // A node that cannot be allocated is fatal.
    static void AddRoot(frAnimManagerRoot* root);
    static void RemoveRoot(frAnimManagerRoot* root);

    // Waits for the Animate work of both queues (1, then 2), then swaps every registered root
    // (frAnimManagerRoot::Swap) in registry order. Nothing while the
    // registry is missing.
    static void WaitForAnimate();
};
