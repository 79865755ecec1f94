/*
 * Implements the two stage sets. Each kind of work is packed into a parameter block and run by its
 * descriptor's Execute, which skips a null block or root. The job-based set copies that block into
 * a job on one of its three queues. It runs Decompress and SourceAdvance work at once when no job
 * can be had, and Animate also sets up ordering between queues. The immediate set builds the block
 * on the stack and runs it on the calling thread.
 */
#include "anim/module/frAnimStageSets.h"

#include <cstring>

#include "anim/module/frAnimReport.h"
#include "anim/root/frAnimManagerRoot.h"
#include "anim/track/frAnimTrackBlock.h"
#include "core/job/fJobSystem.h"

namespace {

// The immediate set's descriptors (the set itself holds nothing).
frAnimDecompressHandler g_immediateDecompress;
frAnimSourceAdvanceHandler g_immediateSourceAdvance;
frAnimAnimateHandler g_immediateAnimate;

constexpr uint32_t kStageQueueBytes = 1024;

}  // namespace

void frAnimCopyMaskParameter(frAnimBoneMask* to, const frAnimBoneMask& from) {
    to->count = from.count;
    // The count is stored as given, but only the words for at most kCapacity bits are copied, so a
    // larger count never reads past from.words.
    const uint32_t count = from.count < frAnimBoneMask::kCapacity ? from.count : frAnimBoneMask::kCapacity;
    const uint32_t words = frAnimBoneMask::WordsFor(count);
    if (words) std::memcpy(to->words, from.words, words * sizeof(uint32_t));
}

void frAnimDecompressHandler::Execute(void* parameters) {
    auto* p = static_cast<frAnimDecompressParams*>(parameters);
    if (p && p->block) frAnimTrackBlock::Decompress(p->block);
}

void frAnimSourceAdvanceHandler::Execute(void* parameters) {
    auto* p = static_cast<frAnimSourceAdvanceParams*>(parameters);
    if (p && p->root) p->root->SourceAdvance(p->dt);
}

void frAnimAnimateHandler::Execute(void* parameters) {
    auto* p = static_cast<frAnimAnimateParams*>(parameters);
    if (p && p->root) p->root->Animate(&p->mask, p->bufferIndex);
}

// ---- job-based set ----

frAnimJobStageHandlers::frAnimJobStageHandlers() {
    // Queues are made in index order, and a null result is kept and checked at each use.
    for (fJobQueue*& queue : queues) queue = fJobSystem::CreateJobQueue(kStageQueueBytes, kJobAllThreads, 0);
}

frAnimJobStageHandlers::~frAnimJobStageHandlers() {
    for (fJobQueue*& queue : queues) {
        fJobSystem::DestroyJobQueue(queue, 2);
        queue = nullptr;
    }
}

fJobQueue* frAnimJobStageHandlers::NextRoundRobin() {
    fJobQueue* queue = queues[nextQueue];
    // Wraps after queue 2: from nextQueue 0, three calls use queues 0, 1 and 2 and leave it at 0
    // again. The index advances even when the chosen queue is null.
    nextQueue = (nextQueue + 1) % kAnimQueueCount;
    return queue;
}

void frAnimJobStageHandlers::Decompress(frAnimTrackBlock* block) {
    frAnimDecompressParams params{block};
    fJobQueue* queue = NextRoundRobin();
    // A null queue and a failed allocation both take the inline path, so the block is still
    // decompressed, only on this thread.
    void* slot = queue ? queue->AllocJob(&decompressHandler, sizeof params, 0) : nullptr;
    if (!slot) {
        decompressHandler.Execute(&params);
        return;
    }
    // The parameters are copied into the job's own storage because params lives in this stack
    // frame.
    std::memcpy(slot, &params, sizeof params);
    queue->CommitJob();
}

void frAnimJobStageHandlers::SourceAdvance(frAnimManagerRoot* root, const float* dt) {
    // dt is read now, so the job keeps its value rather than the caller's pointer; a null dt
    // advances by 0.
    frAnimSourceAdvanceParams params{root, dt ? *dt : 0.0f};
    fJobQueue* queue = NextRoundRobin();
    void* slot = queue ? queue->AllocJob(&sourceAdvanceHandler, sizeof params, 0) : nullptr;
    if (!slot) {
        sourceAdvanceHandler.Execute(&params);
        return;
    }
    std::memcpy(slot, &params, sizeof params);
    queue->CommitJob();
}

void frAnimJobStageHandlers::Animate(frAnimManagerRoot* root, const frAnimBoneMask* mask, uint32_t bufferIndex,
                                     uint32_t queueIndex, uint32_t waitQueue) {
    // queueIndex 3 or more, waitQueue 4 or more, or a null mask is reported and nothing is posted.
    if (queueIndex >= kAnimQueueCount || waitQueue > kAnimNoWaitQueue || !mask) {
        frAnimError("Animate posted to a queue that does not exist: nothing posted", "frAnimStageSets", __LINE__,
                    "frAnimJobStageHandlers::Animate");
        return;
    }
    fJobQueue* queue = queues[queueIndex];
    if (!queue) return;  // no job system: the work has nowhere to go
    // Waiting on its own queue fences it, so the jobs posted there before run first.
    if (waitQueue == queueIndex) {
        queue->KickAndFence();
    } else if (waitQueue != kAnimNoWaitQueue && queues[waitQueue]) {
        fJobQueue* awaited = queues[waitQueue];
        // Kicks the awaited queue and makes this queue depend on what that kick submitted. For
        // example, queue 0 waiting on 1 runs after every job already posted to 1. A missing
        // awaited queue leaves the job unordered.
        queue->AddDependency(awaited, awaited->Kick());
    }
    // The fields are written straight into the job slot; a failed allocation skips them and the
    // work is lost for the frame.
    if (auto* p = static_cast<frAnimAnimateParams*>(queue->AllocJob(&animateHandler, sizeof(frAnimAnimateParams), 0))) {
        p->root = root;
        frAnimCopyMaskParameter(&p->mask, *mask);
        p->bufferIndex = bufferIndex;
    }
    queue->CommitJob();
}

void frAnimJobStageHandlers::WaitAll() {
    // WaitDecompress, WaitSourceAdvance and WaitAnimate all come here, so each waits for every
    // posted job of any kind on all three queues.
    for (fJobQueue* queue : queues)
        if (queue) queue->KickAndWait(0);
}

void frAnimJobStageHandlers::WaitDecompress() { WaitAll(); }
void frAnimJobStageHandlers::WaitSourceAdvance() { WaitAll(); }
void frAnimJobStageHandlers::WaitAnimate() { WaitAll(); }

void frAnimJobStageHandlers::WaitAnimateQueue(uint32_t queue) {
    // An out-of-range or missing queue is ignored.
    if (queue < kAnimQueueCount && queues[queue]) queues[queue]->KickAndWait(0);
}

// ---- immediate set ----

void frAnimImmediateStageHandlers::Decompress(frAnimTrackBlock* block) {
    frAnimDecompressParams params{block};
    // One descriptor per kind is shared by every immediate set; Execute only reads the stack block
    // passed to it.
    g_immediateDecompress.Execute(&params);
}

void frAnimImmediateStageHandlers::SourceAdvance(frAnimManagerRoot* root, const float* dt) {
    frAnimSourceAdvanceParams params{root, dt ? *dt : 0.0f};
    g_immediateSourceAdvance.Execute(&params);
}

void frAnimImmediateStageHandlers::Animate(frAnimManagerRoot* root, const frAnimBoneMask* mask, uint32_t bufferIndex,
                                           uint32_t, uint32_t) {
    if (!mask) return;
    frAnimAnimateParams params;
    params.root = root;
    // The mask is copied with the same helper the job path uses, so both sets hand Execute the
    // same block layout.
    frAnimCopyMaskParameter(&params.mask, *mask);
    params.bufferIndex = bufferIndex;
    g_immediateAnimate.Execute(&params);
}
