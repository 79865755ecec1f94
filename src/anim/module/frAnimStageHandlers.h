// frAnimStageHandlers: the stage scheduler through which every piece of
// per-frame animation work is dispatched. The application hands its own
// set to frAnim::Init, or null for the module's job-based set. The module
// itself calls Decompress, Animate and WaitAnimateQueue; the other slots are
// part of the contract that a set implements.
#pragma once
#include <cstdint>

#include "anim/mask/frAnimBoneMask.h"

struct frAnimTrackBlock;
class frAnimManagerRoot;

// Animate's waitQueue when the work has no ordering constraint.
constexpr uint32_t kAnimNoWaitQueue = 3;
// Queues of the job-based set.
constexpr uint32_t kAnimQueueCount = 3;

class frAnimStageHandlers {
public:
    // Slot 0.
    virtual ~frAnimStageHandlers() = default;
    // Slot 1: decompress one animation block.
    virtual void Decompress(frAnimTrackBlock* block) = 0;
    // Slot 2.
    virtual void WaitDecompress() = 0;
    // Slot 3: advance a root's sources by *dt seconds.
    virtual void SourceAdvance(frAnimManagerRoot* root, const float* dt) = 0;
    // Slot 4.
    virtual void WaitSourceAdvance() = 0;
    // Slot 5: evaluate the bones of mask into the root's pose buffer
    // bufferIndex. queue is 0, 1 or 2; waitQueue 0, 1, 2 or kAnimNoWaitQueue.
    virtual void Animate(frAnimManagerRoot* root, const frAnimBoneMask* mask, uint32_t bufferIndex, uint32_t queue,
                         uint32_t waitQueue) = 0;
    // Slot 6.
    virtual void WaitAnimateQueue(uint32_t queue) = 0;
    // Slot 7.
    virtual void WaitAnimate() = 0;
};
