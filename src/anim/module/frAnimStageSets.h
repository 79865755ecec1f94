// The two stage sets: the job-based one the module builds when the
// application hands it none, which posts every piece of work to one of three
// job queues, and the immediate one the application uses, which runs every
// piece of work at once on the calling thread.
//
// Each kind of work has a job descriptor; its parameter block holds native
// pointers (8 bytes for a block, 16 for a root and dt, 40 for a root, a mask
// and a buffer index).
#pragma once
#include <cstdint>

#include "anim/mask/frAnimBoneMask.h"
#include "anim/module/frAnimStageHandlers.h"
#include "core/job/fJobDescriptor.h"

class fJobQueue;

struct frAnimDecompressParams {
    frAnimTrackBlock* block;
};
struct frAnimSourceAdvanceParams {
    frAnimManagerRoot* root;
    float dt;
};
struct frAnimAnimateParams {
    frAnimManagerRoot* root;
    frAnimBoneMask mask;
    uint32_t bufferIndex;
};
static_assert(sizeof(frAnimDecompressParams) == 8);
static_assert(sizeof(frAnimSourceAdvanceParams) == 16);
static_assert(sizeof(frAnimAnimateParams) == 40);

// Copies a mask's count and the words that hold its bits (none for a count
// of 0); the words past them are left as they are.
void frAnimCopyMaskParameter(frAnimBoneMask* to, const frAnimBoneMask& from);

class frAnimDecompressHandler : public fJobDescriptor {
public:
    frAnimDecompressHandler() : fJobDescriptor("frAnimDecompressHandler") {}
    void Execute(void* parameters) override;
};
class frAnimSourceAdvanceHandler : public fJobDescriptor {
public:
    frAnimSourceAdvanceHandler() : fJobDescriptor("frAnimSourceAdvanceHandler") {}
    void Execute(void* parameters) override;
};
class frAnimAnimateHandler : public fJobDescriptor {
public:
    frAnimAnimateHandler() : fJobDescriptor("frAnimAnimateHandler") {}
    void Execute(void* parameters) override;
};

class frAnimJobStageHandlers : public frAnimStageHandlers {
public:
    // Makes the three queues (1024 bytes each, every job thread, priority 0)
    // in order 0, 1, 2. A queue the job system cannot make stays null and
    // its work runs at once.
    frAnimJobStageHandlers();
    // Destroys the queues in order 0, 1, 2, running what they still hold.
    ~frAnimJobStageHandlers() override;

    // Decompress and SourceAdvance share one round robin over the queues.
    // A job that cannot be allocated runs at once on the calling thread.
    void Decompress(frAnimTrackBlock* block) override;
    void WaitDecompress() override;
    void SourceAdvance(frAnimManagerRoot* root, const float* dt) override;
    void WaitSourceAdvance() override;
    // waitQueue kAnimNoWaitQueue: no ordering; equal to queue: after all
    // work posted there before; another queue: after all work posted to that
    // one before. An Animate job that cannot be allocated is lost for the
    // frame.
    void Animate(frAnimManagerRoot* root, const frAnimBoneMask* mask, uint32_t bufferIndex, uint32_t queue,
                 uint32_t waitQueue) override;
    void WaitAnimateQueue(uint32_t queue) override;
    void WaitAnimate() override;

    fJobQueue* Queue(uint32_t i) const { return i < kAnimQueueCount ? queues[i] : nullptr; }
    uint32_t NextQueue() const { return nextQueue; }

    frAnimDecompressHandler decompressHandler;
    frAnimSourceAdvanceHandler sourceAdvanceHandler;
    frAnimAnimateHandler animateHandler;

private:
    fJobQueue* NextRoundRobin();
    void WaitAll();

    uint32_t nextQueue = 0;
    fJobQueue* queues[kAnimQueueCount] = {nullptr, nullptr, nullptr};
};

class frAnimImmediateStageHandlers : public frAnimStageHandlers {
public:
    void Decompress(frAnimTrackBlock* block) override;
    void WaitDecompress() override {}
    void SourceAdvance(frAnimManagerRoot* root, const float* dt) override;
    void WaitSourceAdvance() override {}
    // The queue arguments are ignored.
    void Animate(frAnimManagerRoot* root, const frAnimBoneMask* mask, uint32_t bufferIndex, uint32_t queue,
                 uint32_t waitQueue) override;
    void WaitAnimateQueue(uint32_t) override {}
    void WaitAnimate() override {}
};
