// One skinning job: a vertex batch of a CPU-skinned mesh, skinned by the
// kernel the dispatch picks for it.
//
// SkinBatchJob is the job's parameter block. It lives in a job queue's
// ring (and is copied out before it runs), so its pointers are native.
// The poster reserves sizeof(SkinBatchJob) with fJobQueue::AllocJob on the
// job type SkinBatchJob::JobType(), fills the block and commits
// UsedBytes(morphCount) with CommitJobSized.
//
// SelectSkinningKernel picks the table by (morphs, grouped) over the four
// kernel tables and the entry by layout (+ kSkinMotionEntry with a previous
// palette):
// - without morphs, one kernel call over the packed vertices of the batch;
// - with morphs, chunks of at most 256 vertices: each is unpacked into a
//   16-byte aligned stack scratch, every morph pair's deltas are added (its
//   cursor written back), the staged kernel runs, output and input move on
//   and the chunk is consumed from the group counts, first group first.
// A grouped job whose group counts do not add up to its vertex count is
// skinned as four-influence vertices, so every vertex of the batch is
// written.
#pragma once
#include <cstddef>
#include <cstdint>
#include "model/skin/SkinningKernel.h"
#include "model/skin/frModelVertex.h"

class fJobDescriptor;
struct frSkinVertexFormat;

struct SkinMorphPair {
    const uint8_t* cursor;  // next header word of the target's delta stream
    float weight;
};

struct SkinBatchJob {
    static constexpr uint32_t kMaxMorphPairs = 64;
    static constexpr uint32_t kChunkVertices = 256;

    uint8_t* output;                  // first output vertex of the batch
    const uint8_t* input;             // first packed vertex of the batch
    const Matrix44* palette;          // 16-byte aligned
    const void* previousPalette;      // null without motion; any alignment
    const frSkinVertexFormat* format;
    uint32_t vertexCount;
    uint16_t paletteSize;
    uint32_t morphCount;              // 0 to kMaxMorphPairs
    float morphScale;                 // the batch's morph position scale
    uint16_t groupCounts[4];          // vertices with 1, 2, 3 and 4 influences
    uint8_t ungrouped;                // non-zero: every vertex has four influences
    SkinMorphPair morphs[kMaxMorphPairs];

    // The bytes of a block with that many morph pairs.
    static constexpr uint32_t UsedBytes(uint32_t morphCount) {
        return uint32_t(offsetof(SkinBatchJob, morphs) + morphCount * sizeof(SkinMorphPair));
    }
    // The job type: a static object whose Execute runs SelectSkinningKernel
    // on the job's block.
    static fJobDescriptor* JobType();
};

// The routines the dispatch calls.
struct SkinDispatchRoutines {
    const SkinningKernel* groupedPacked;
    const SkinningKernel* ungroupedPacked;
    const SkinningKernel* groupedStaged;
    const SkinningKernel* ungroupedStaged;
    const SkinUnpackRoutine* unpack;     // by layout
    const SkinDeltaRoutine* addDeltas;   // by layout
};
extern const SkinDispatchRoutines kSkinDispatchRoutines;

// Skins the job's batch; moves the job's input, output, morph cursors and
// group counts on as it goes. A job without a skinned format (layout 0-5)
// or with more than kMaxMorphPairs morph pairs is reported and writes
// nothing.
void SelectSkinningKernel(SkinBatchJob& job, const SkinDispatchRoutines& routines = kSkinDispatchRoutines);

// Takes count vertices from the group counts, first group first.
void SkinConsumeGroupCounts(uint16_t groupCounts[4], uint32_t count);
