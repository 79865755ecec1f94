/*
 * Keeps the per-block sampler reference counts and decodes a block's stream into its output
 * buffers. AddRef and Release queue a block on the scheduler when its count becomes 1 or 0.
 * Decompress fills the outputs and then publishes them by setting the decoded bit.
 */
#include "anim/track/frAnimTrackBlock.h"

#include <atomic>

#include "anim/track/frAnimDecompress.h"
#include "anim/track/frAnimDeferredFree.h"

namespace {

// Sets bit 1 unless bit 0 or 1 is set already, then queues the block.
void QueueBlock(frAnimTrackBlock* block) {
    // Without a scheduler only the count changes.
    frAnimDeferredFree* scheduler = frAnimDeferredFree::Get();
    if (!scheduler) return;
    std::atomic_ref<uint32_t> state(block->state);
    uint32_t s = state.load(std::memory_order_acquire);
    // On failure compare_exchange_weak reloads s, so the idle and pending check runs again on the
    // fresh state. Only the thread whose exchange sets the bit pushes the block.
    do {
        if (s & (kAnimBlockIdle | kAnimBlockPending)) return;
    } while (!state.compare_exchange_weak(s, s | kAnimBlockPending, std::memory_order_acq_rel,
                                          std::memory_order_acquire));
    scheduler->PushPending(block);
}

}  // namespace

void frAnimTrackBlock::AddRef(frAnimTrackBlock* block) {
    if (!block) return;
    // fetch_add returns the old count, so 0 means the count has just become 1.
    if (std::atomic_ref<uint32_t>(block->references).fetch_add(1, std::memory_order_acq_rel) == 0) QueueBlock(block);
}

void frAnimTrackBlock::Release(frAnimTrackBlock* block) {
    if (!block) return;
    // An old count of 1 means the count has just become 0.
    if (std::atomic_ref<uint32_t>(block->references).fetch_sub(1, std::memory_order_acq_rel) == 1) QueueBlock(block);
}

void frAnimTrackBlock::Decompress(frAnimTrackBlock* block) {
    if (!block) return;
    const frAnimCompressedTracks* tracks = block->tracks.Get();
    if (!tracks) return;
    // A block outside its clip's array is treated as index 0. Past the last frame it holds 0
    // frames.
    const uint32_t frames = AnimBlockFrames(tracks, AnimBlockIndex(block, tracks));
    const frAnimTrackCounts counts{tracks->rotationCount, tracks->translationCount, tracks->scaleCount,
                                   tracks->floatCount};
    int16_t* rotation = OutputAddress(block->rotationFrames);
    int16_t* translation = OutputAddress(block->translationFrames);
    int16_t* scaleVector = OutputAddress(block->scaleFrames);
    int16_t* scaleOrientation = OutputAddress(block->scaleOrientationFrames);
    int16_t* floats = OutputAddress(block->floatFrames);
    // When the counts need an output that is missing, the block is left without the decoded bit,
    // so samplers read zero lanes. With 0 frames there is nothing to write, and decoding goes
    // ahead.
    if (frames != 0 && ((counts.rotation && !rotation) || (counts.translation && !translation) ||
                        (counts.scale && (!scaleVector || !scaleOrientation)) || (counts.floats && !floats)))
        return;
    frAnimBitReader reader = frAnimBitReader::Make(block->stream.Get(), block->streamSize);
    DecompressBlock(reader, rotation, translation, scaleVector, scaleOrientation, floats, counts, frames,
                    tracks->precision);
    // Release order makes the output writes visible before the bit that Element checks with
    // acquire.
    std::atomic_ref<uint32_t>(block->state).fetch_or(kAnimBlockDecoded, std::memory_order_release);
}
