/*
 * Runs one skinning batch. The job type's Execute passes the queue's copy of the block to
 * SelectSkinningKernel, which refuses bad formats or morph counts before it indexes any table. The
 * kernel entry is the layout index, moved by kSkinMotionEntry when there is a previous palette.
 * The staged path leaves the block's cursors and group counts moved on.
 */
#include "model/skin/SkinBatchJob.h"
#include <type_traits>
#include "core/debug/fReport.h"
#include "core/job/fJobDescriptor.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/skin/SkinLayout.h"

namespace {

static_assert(std::is_standard_layout_v<SkinBatchJob> && std::is_trivially_copyable_v<SkinBatchJob>,
              "the job's block is copied bytewise by the queue");
// Room for up to 64 bytes per unpacked vertex of a full chunk.
static_assert(SkinBatchJob::kChunkVertices * 64 <= 16384, "the stack scratch stays at 16 KB");

class SkinBatchJobType final : public fJobDescriptor {
public:
    SkinBatchJobType() : fJobDescriptor("SkinBatchJob") {}
    // The queue hands over a copy of the block: the cursors and group
    // counts the dispatch moves are the copy's.
    void Execute(void* parameters) override {
        // A null block is ignored; the default routine tables are used.
        if (parameters) SelectSkinningKernel(*static_cast<SkinBatchJob*>(parameters));
    }
};

void RefuseSkinJob(const char* why) {
    ReportMessage(kReportError, nullptr, TempFormat("Skinning job refused: %s", why), "frModel", 0, __FILE__, __LINE__,
                  "SelectSkinningKernel");
}

}  // namespace

fJobDescriptor* SkinBatchJob::JobType() {
    static SkinBatchJobType type;
    return &type;
}

// Positional aggregate: the order must follow the fields of SkinDispatchRoutines.
const SkinDispatchRoutines kSkinDispatchRoutines = {
    SkinGroupedPacked,
    UngroupedSourceKernels,
    SkinGroupedStaged,
    UngroupedUnpackedKernels,
    frModelVertex::kUnpack,
    frModelVertex::kAddDeltas,
};

// Counts {100, 50, 0, 200} less 120 give {0, 30, 0, 200}; a count beyond the total just empties
// every group.
void SkinConsumeGroupCounts(uint16_t groupCounts[4], uint32_t count) {
    for (int g = 0; g < 4 && count != 0; ++g) {
        const uint32_t take = groupCounts[g] < count ? groupCounts[g] : count;
        groupCounts[g] = uint16_t(groupCounts[g] - take);
        count -= take;
    }
}

void SelectSkinningKernel(SkinBatchJob& job, const SkinDispatchRoutines& routines) {
    const frSkinVertexFormat* format = job.format;
    // Checked before kSkinLayouts is indexed.
    if (!format || format->layout >= kSkinLayoutCount) {
        RefuseSkinJob("the format has no skinned layout");
        return;
    }
    if (job.morphCount > SkinBatchJob::kMaxMorphPairs) {
        RefuseSkinJob("more than 64 morph pairs");
        return;
    }

    const uint32_t layoutIndex = format->layout;
    const SkinLayout& layout = kSkinLayouts[layoutIndex];
    const bool motion = job.previousPalette != nullptr;
    const uint32_t entry = layoutIndex + (motion ? kSkinMotionEntry : 0);
    const uint32_t outStride = motion ? layout.outputMotionStride : layout.outputStride;
    const uint16_t* groups = job.groupCounts;
    // Widened before adding so the four uint16_t counts cannot wrap. Counts {10, 20, 0, 5} against
    // 40 vertices do not match, so the ungrouped kernels run.
    const uint32_t groupSum = uint32_t(groups[0]) + groups[1] + groups[2] + groups[3];
    const bool grouped = job.ungrouped == 0 && groupSum == job.vertexCount;

    if (job.morphCount == 0) {
        const SkinningKernel kernel = (grouped ? routines.groupedPacked : routines.ungroupedPacked)[entry];
        kernel(job.output, job.input, job.vertexCount, job.palette, job.previousPalette, job.paletteSize,
               job.groupCounts);
        return;
    }

    const SkinningKernel kernel = (grouped ? routines.groupedStaged : routines.ungroupedStaged)[entry];
    const SkinUnpackRoutine unpack = routines.unpack[layoutIndex];
    const SkinDeltaRoutine addDeltas = routines.addDeltas[layoutIndex];
    alignas(16) uint8_t scratch[SkinBatchJob::kChunkVertices * 64];
    uint32_t remaining = job.vertexCount;
    do {
        // 600 vertices go as 256, 256 and 88.
        const uint32_t chunk = remaining < SkinBatchJob::kChunkVertices ? remaining : SkinBatchJob::kChunkVertices;
        remaining -= chunk;
        unpack(scratch, job.input, chunk);
        job.input += size_t(chunk) * layout.packedStride;
        for (uint32_t m = 0; m < job.morphCount; ++m) {
            SkinMorphPair& pair = job.morphs[m];
            // Each cursor is written back, so the next chunk continues that morph's delta stream;
            // deltas land after unpack and before the kernel.
            pair.cursor = addDeltas(scratch, chunk, pair.cursor, &pair.weight, &job.morphScale);
        }
        kernel(job.output, scratch, chunk, job.palette, job.previousPalette, job.paletteSize, job.groupCounts);
        job.output += size_t(chunk) * outStride;
        // Consumed after the kernel, so each chunk sees the group counts left at its start.
        SkinConsumeGroupCounts(job.groupCounts, chunk);
    } while (remaining != 0);
}
