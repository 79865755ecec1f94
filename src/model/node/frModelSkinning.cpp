// The render node's skinning step: bone palettes, the two shared output
// vertex buffers and the skinning jobs of the frame's CPU-skinned meshes.
#include <bit>
#include <utility>
#include <cmath>
#include <cstring>

#include "core/job/fJobQueue.h"
#include "core/math/Matrix44.h"
#include "core/mem/fMemory.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/instance/frModelSkinState.h"
#include "model/node/frModelPalette.h"
#include "model/node/frModelRenderNode.h"
#include "model/pose/frAnimPoseSource.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonMapping.h"
#include "model/skin/SkinBatchJob.h"
#include "model/skin/SkinLayout.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderLayerBase.h"

namespace {

// Palette capacities grow in whole steps of this many matrices. For example, a need of 1500 gives
// 2048.
constexpr uint32_t kPaletteStep = 1024;
// Blend indices run to 255: every palette buffer keeps that many identity
// matrices past its capacity, so the last state's palette never reads
// beyond the buffer.
constexpr uint32_t kPaletteSlack = 255;
// Output buffer sizes are rounded up to a multiple of this. QueueSkinning caps its totals so that
// this rounding cannot wrap a 32-bit size.
constexpr uint32_t kOutputStep = 0x100000;
// The usage passed when creating output buffer 1 (mode 3). Buffer 0 is created with
// kf3dUsageDynamic.
constexpr uint16_t kOutputUsageSource = 8;
// A morph weight at or below this is dropped, and so is a NaN weight, because the test is !(w >
// threshold).
constexpr float kMorphThreshold = 0.002f;

// A vertex batch of a mesh, in the part's CPU data.
struct VertexBatch {
    // The end is clipped to the mesh's vertexCount. A batch whose end does not pass the previous
    // batch's end is skipped.
    uint32_t end;  // cumulative end vertex
    uint16_t morphSet;  // 0xFFFF: no morph data
    uint16_t morphCount;
    uint32_t morphOffset;
    float morphScale;
};
// Batches are memcpy'd out of the CPU data at this stride, so the layout must stay 16 bytes.
static_assert(sizeof(VertexBatch) == 16);

struct MorphEntry {
    uint16_t index;
    uint16_t unused;
    uint32_t deltaOffset;
};
// Morph entries are read the same way at an 8-byte stride.
static_assert(sizeof(MorphEntry) == 8);

// The size is computed in 64 bits and the call fails (null) past 32 bits or when the allocation
// fails. Only the slack identities are written here; the first capacity matrices are filled by
// BuildPalettes.
Matrix44* NewPaletteBuffer(uint32_t capacity) {
    const uint64_t bytes = (uint64_t(capacity) + kPaletteSlack) * sizeof(Matrix44);
    if (bytes > 0xFFFFFFFFu) return nullptr;
    auto* p = static_cast<Matrix44*>(MemAllocAligned(16, uint32_t(bytes), 0));
    if (!p) return nullptr;
    const Matrix44 identity = Matrix44::Identity();
    for (uint32_t i = 0; i < kPaletteSlack; ++i) p[capacity + i] = identity;
    return p;
}

// Yields null for a format whose layout lies past kSkinLayouts, so callers that got a format can
// index kSkinLayouts[format->layout].
const frSkinVertexFormat* MeshFormat(const frModelMesh& mesh) {
    const frSkinVertexFormat* format = mesh.Format();
    return format && format->layout < kSkinLayoutCount ? format : nullptr;
}

// Bytes per vertex of a mesh's output range: skinned records for mode 2,
// the source records as stored for mode 3.
uint32_t OutputRangeStride(const frModelMesh& mesh, const frSkinVertexFormat& format, bool motion) {
    // Mode-3 ranges hold the source records as stored. Mode-2 ranges use the layout's output
    // stride, or its wider motion stride when the node's motion bit is set.
    if (frSkinVertexFormat::Mode(mesh.flags) == frSkinVertexFormat::kModeSource) return format.sourceSize;
    const SkinLayout& layout = kSkinLayouts[format.layout];
    return motion ? layout.outputMotionStride : layout.outputStride;
}

// Mode-3 meshes are drawn from their source records as they are stored: each
// one's range in the source output buffer gets a copy of them from the part's
// CPU data (no job, no palette). A range that cannot be filled (no buffer, a
// failed lock, records outside the CPU data) loses its buffer, so the mesh is
// not drawn from stale bytes.
void CopySourceRecordsToOutputs(frModelSkinRecord* records, f3dVertexBuffer* buffer) {
    // Records arrive sorted, so mode-2 records come first and are skipped here. Each remaining
    // mode-3 record needs a buffer range of vertexCount × sourceSize bytes.
    uint8_t* base = nullptr;
    bool lockTried = false;
    for (frModelSkinRecord* r = records; r; r = static_cast<frModelSkinRecord*>(r->next)) {
        frModelSkinState* s = r->state;
        const frModelMesh& mesh = s->part->meshes.Get()[r->mesh];
        if (frSkinVertexFormat::Mode(mesh.flags) != frSkinVertexFormat::kModeSource || !s->outputs) continue;
        frModelSkinOutput& out = s->outputs[r->mesh];
        // The lock is taken at the first mode-3 record that has outputs, so a frame without one
        // never discards the buffer. A failed lock is not retried.
        if (!lockTried && buffer) base = static_cast<uint8_t*>(buffer->Lock(0, 0, kf3dLockDiscard));
        lockTried = true;
        const frModelPart* part = mesh.part.Get();
        const uint8_t* cpu = part ? part->cpuData.Get() : nullptr;
        const uint64_t bytes = uint64_t(mesh.vertexCount) * MeshFormat(mesh)->sourceSize;
        // Sizes are checked in 64 bits so vertexCount × sourceSize cannot wrap. The range must lie
        // inside both the part's CPU data and the buffer, and must belong to this buffer.
        const bool fits = base && cpu && out.buffer == buffer && uint64_t(mesh.sourceOffset) + bytes <= part->cpuSize &&
                          uint64_t(out.position) + bytes <= buffer->GetElementCount();
        if (!fits) {
            out.buffer = nullptr;
            continue;
        }
        if (bytes) std::memcpy(base + out.position, cpu + mesh.sourceOffset, size_t(bytes));
    }
    if (base) buffer->Unlock();
}

}  // namespace

// Each output matrix is inverseBind[k] × pose[k]. It is then multiplied affinely by *world, but
// only when the driver has kWorldSpace set and a non-null world matrix.
void frModelPalette::Compose(Matrix44* out, const Matrix44* pose, const frModelPaletteDriver& driver, uint32_t count) {
    const bool world = (driver.flags & frModelPaletteDriver::kWorldSpace) && driver.world;
    for (uint32_t k = 0; k < count; ++k) {
        out[k] = Matrix44Multiply(driver.inverseBind[k], pose[k]);
        if (world) out[k] = Matrix44MultiplyAffine(out[k], *driver.world);
    }
}

// After the swap, buffer 0 is written this frame and buffer 1 still holds last frame's palettes,
// which previousPalette can point into. A state's palette is a slice of buffer 0 taken in
// frame-list order.
void frModelRenderNode::BuildPalettes() {
    std::swap(paletteBuffers[0], paletteBuffers[1]);
    std::swap(paletteCapacity[0], paletteCapacity[1]);
    const uint32_t need = paletteNeed;
    if (need > paletteCapacity[0]) {
        // This buffer held the palettes of two frames ago, so it is freed without copying.
        MemFree(paletteBuffers[0]);
        // The new capacity is the larger of need and the other buffer's capacity, rounded to
        // kPaletteStep. For example, need 1500 with capacity[1] 1024 gives 2048. A failed
        // allocation leaves capacity 0, so every state below gets null palettes.
        const uint32_t wanted = need > paletteCapacity[1] ? need : paletteCapacity[1];
        const uint32_t capacity = (wanted + kPaletteStep - 1) / kPaletteStep * kPaletteStep;
        paletteBuffers[0] = NewPaletteBuffer(capacity);
        paletteCapacity[0] = paletteBuffers[0] ? capacity : 0;
    }
    // With no need, no state is touched or stamped.
    if (need == 0) return;
    Matrix44* palettes = paletteBuffers[0];
    const uint32_t capacity = paletteCapacity[0];
    const Matrix44 identity = Matrix44::Identity();
    uint32_t r = 0;
    for (frModelSkinState* s = skinnedHead; s; s = s->frameNext) {
        const uint32_t b = s->paletteSize;
        const bool identityPalette = (s->paletteFlags & 4) != 0;
        const bool computed = (s->paletteFlags & 1) != 0;
        // A state with neither the identity flag (4) nor the computed flag (1), or one that does
        // not fit in the capacity, gets null palettes but is still stamped. PostSkinningJobs then
        // skips its CPU meshes.
        if ((!identityPalette && !computed) || !palettes || r + b > capacity) {
            s->palette = s->previousPalette = nullptr;
            s->paletteStamp = frame;
            continue;
        }
        Matrix44* out = palettes + r;
        if (identityPalette) {
            for (uint32_t k = 0; k < b; ++k) out[k] = identity;
        } else {
            const frAnimPoseSource* root = s->manager;
            const Matrix44* pose = root ? root->pose : nullptr;
            const uint32_t poseBones = root && root->skeleton ? root->skeleton->boneCount : 0;
            const frSkeletonData* skeleton = s->part->skeleton.Get();
            const uint32_t bindBones = skeleton ? skeleton->boneCount : 0;
            const Matrix44* inverseBind = s->boneMatrices;
            const uint8_t* remap = s->mapping ? s->mapping->boneMap : nullptr;
            for (uint32_t k = 0; k < b; ++k) {
                // The remap applies only to bones the part's skeleton has. A remapped index not
                // below the pose's bone count falls to identity below.
                const uint32_t bone = remap && k < bindBones ? remap[k] : k;
                // A bone the pose's skeleton lacks (255) stays at rest.
                if (!pose || !inverseBind || k >= bindBones || bone >= poseBones) out[k] = identity;
                else out[k] = Matrix44MultiplyAffine(inverseBind[k], pose[bone]);
            }
        }
        // Last frame's slice is reused only when the state was stamped in previousFrame. A state
        // new this frame gets its current palette as the previous one, which makes its motion
        // zero.
        s->previousPalette = s->paletteStamp == previousFrame && s->palette ? s->palette : out;
        s->palette = out;
        s->paletteStamp = frame;
        // Slices lie back to back. For example, states of 40 and 60 bones start at 0 and 40, and r
        // ends at 100.
        r += b;
    }
}

// One sort record is made per mesh of mode 2 or 3 that shares an item bit with its state. The
// records are sorted so that mode-2 meshes come first, grouped by format sequence. The records
// then get ranges in the two output buffers and jobs.
void frModelRenderNode::QueueSkinning() {
    frSkinVertexFormatCache* formats = frModel::GetFormatCache();
    const uint32_t n = formats ? formats->Count() : 0;
    const bool motion = (modeFlags & 1) != 0;
    uint32_t totals[2] = {0, 0};
    uint64_t wide[2] = {0, 0};
    fRenderSortRecord* list = nullptr;
    fRenderSortRecord** tail = &list;
    for (frModelSkinState* s = skinnedHead; s; s = s->frameNext) {
        // Cleared each frame so that PrepareOutputBuffers takes a fresh table from the layer's
        // arena.
        s->outputs = nullptr;
        const frModelData* model = s->part;
        const frModelMesh* meshes = model->meshes.Get();
        for (uint32_t k = 0; k < model->meshCount; ++k) {
            const frModelMesh& mesh = meshes[k];
            const uint32_t mode = frSkinVertexFormat::Mode(mesh.flags);
            if (mode < frSkinVertexFormat::kModeCpu || !(mesh.itemMask & s->itemMask)) continue;
            // Mode 2 needs a palette; mode-3 records are copied for still
            // states too (palette flags 0).
            if (mode == frSkinVertexFormat::kModeCpu && !s->paletteFlags) continue;
            const frSkinVertexFormat* format = MeshFormat(mesh);
            if (!format) continue;
            auto* record = static_cast<frModelSkinRecord*>(layer->Arena().Take(sizeof(frModelSkinRecord), 8));
            if (!record) continue;
            const bool source = mode == frSkinVertexFormat::kModeSource;
            record->next = nullptr;
            // Source meshes are offset by 2n, so every mode-3 key sorts after the mode-2 keys, as
            // long as sequences stay below 2n.
            record->key = format->sequence + (source ? 2 * n : 0);
            record->state = s;
            record->mesh = k;
            *tail = record;
            tail = &record->next;
            // The total bytes for each buffer (index 0 for mode 2, 1 for mode 3) are summed in 64
            // bits, with the same stride later used to hand out ranges.
            wide[source] += uint64_t(OutputRangeStride(mesh, *format, motion)) * mesh.vertexCount;
        }
    }
    if (!list) return;
    for (int i = 0; i < 2; ++i) totals[i] = wide[i] > 0xFFFFFFFFu - kOutputStep ? 0xFFFFFFFFu - kOutputStep : uint32_t(wide[i]);
    // Key width for the sort: n = 5 gives bit_width(19) = 5 bits, which covers keys up to 31. With
    // n = 0 it gives 1 bit.
    const uint32_t bits = uint32_t(std::bit_width(4 * n > 1 ? 4 * n - 1 : 1u));
    auto* sorted = static_cast<frModelSkinRecord*>(fRenderLayerBase::Sort(list, bits));
    PrepareOutputBuffers(sorted, totals[0], totals[1]);
    PostSkinningJobs(sorted);
}

// A buffer is kept while it is large enough and never shrinks. A buffer that is too small is
// released and recreated at the rounded size, for example a total of 0x180000 becomes 0x200000.
// Without a device the buffer stays null and the ranges carry a null buffer.
void frModelRenderNode::PrepareOutputBuffers(frModelSkinRecord* records, uint32_t bytesMode2, uint32_t bytesMode3) {
    const uint32_t totals[2] = {bytesMode2, bytesMode3};
    const uint16_t usage[2] = {kf3dUsageDynamic, kOutputUsageSource};
    for (int i = 0; i < 2; ++i) {
        f3dVertexBuffer*& buffer = outputBuffers[i];
        if (buffer && buffer->GetElementCount() < totals[i]) {
            buffer->Release();
            buffer = nullptr;
        }
        if (totals[i] && !buffer && device) {
            const uint32_t size = (totals[i] + kOutputStep - 1) / kOutputStep * kOutputStep;
            buffer = device->CreateVertexBuffer(nullptr, size, usage[i]);
            if (buffer) buffer->EnsureCreated();
        }
    }
    const bool motion = (modeFlags & 1) != 0;
    uint32_t offsets[2] = {0, 0};
    for (frModelSkinRecord* r = records; r; r = static_cast<frModelSkinRecord*>(r->next)) {
        frModelSkinState* s = r->state;
        const frModelData* model = s->part;
        // A state's output table is made at its first record and zeroed, so meshes without a
        // record have no buffer. If the arena fails, all of the state's meshes are left without
        // ranges.
        if (!s->outputs) {
            const uint32_t bytes = uint32_t(sizeof(frModelSkinOutput)) * model->meshCount;
            s->outputs = static_cast<frModelSkinOutput*>(layer->Arena().Take(bytes ? bytes : 1, 4));
            if (!s->outputs) continue;
            std::memset(s->outputs, 0, bytes);
        }
        const frModelMesh& mesh = model->meshes.Get()[r->mesh];
        const int i = frSkinVertexFormat::Mode(mesh.flags) == frSkinVertexFormat::kModeSource ? 1 : 0;
        s->outputs[r->mesh] = {outputBuffers[i], offsets[i]};
        // Offsets advance by the stride and vertex count used for the totals, so each buffer's
        // ranges are consecutive in sorted record order.
        offsets[i] += OutputRangeStride(mesh, *MeshFormat(mesh), motion) * mesh.vertexCount;
    }
}

// The mode-3 copies run first and do not need a job queue. Jobs are then posted only for the
// mode-2 records at the front of the sorted list.
void frModelRenderNode::PostSkinningJobs(frModelSkinRecord* records) {
    CopySourceRecordsToOutputs(records, outputBuffers[1]);
    auto* fragmentLayer = dynamic_cast<fFragmentRenderLayer*>(layer);
    fJobQueue* queue = fragmentLayer ? fragmentLayer->GetJobQueue() : nullptr;
    if (!queue) return;
    const bool motion = (modeFlags & 1) != 0;
    f3dVertexBuffer* current = nullptr;
    uint8_t* base = nullptr;
    bool locked = false;
    for (frModelSkinRecord* r = records; r; r = static_cast<frModelSkinRecord*>(r->next)) {
        frModelSkinState* s = r->state;
        const frModelData* model = s->part;
        const frModelMesh& mesh = model->meshes.Get()[r->mesh];
        // Sorting puts every mode-3 record after the mode-2 ones, so the first mode-3 record ends
        // the job loop.
        if (frSkinVertexFormat::Mode(mesh.flags) != frSkinVertexFormat::kModeCpu) break;
        if (!s->outputs || !s->palette) continue;
        auto* buffer = static_cast<f3dVertexBuffer*>(s->outputs[r->mesh].buffer);
        // A buffer is locked only when it differs from the previous record's buffer. Records whose
        // lock failed are skipped.
        if (buffer != current) {
            current = buffer;
            base = buffer ? static_cast<uint8_t*>(buffer->Lock(0, 0, kf3dLockDiscard)) : nullptr;
            locked |= base != nullptr;
        }
        if (!base) continue;
        const frModelPart* part = mesh.part.Get();
        const uint8_t* cpu = part ? part->cpuData.Get() : nullptr;
        if (!cpu) continue;
        const frSkinVertexFormat* format = MeshFormat(mesh);
        const SkinLayout& layout = kSkinLayouts[format->layout];
        const uint32_t outStride = motion ? layout.outputMotionStride : layout.outputStride;
        uint8_t* out = base + s->outputs[r->mesh].position;
        const uint8_t* in = cpu + mesh.sourceOffset;

        // Morph weights: the root's, through the state's target remap when
        // it has one; a remap that found no target turns morphs off.
        const frAnimPoseSource* root = s->manager;
        const float* weights = root && (root->contents & frAnimPoseSource::kHasMorphValues) ? root->floatValues : nullptr;
        const uint32_t weightCount = weights && root->skeleton ? root->skeleton->targetCount : 0;
        const frSkeletonMapping* mapping = s->mapping;
        const uint16_t* targetMap = mapping ? mapping->targetMap : nullptr;
        // A target remap that found no target turns off the morphs of every batch of this mesh.
        if (targetMap && !(mapping->flags & frSkeletonMapping::kFoundTarget)) weights = nullptr;
        const frSkeletonData* skeleton = model->skeleton.Get();
        const uint32_t partTargets = skeleton ? skeleton->targetCount : 0;

        // Batches may lie unaligned in the CPU data, so each one is memcpy'd out.
        const auto* batches = reinterpret_cast<const VertexBatch*>(cpu + mesh.batchOffset);
        uint32_t first = 0;
        // For example, with 100 vertices and batch ends of 60 and 120, the jobs cover [0,60) and
        // [60,100).
        for (uint32_t b = 0; b < mesh.batchCount && first < mesh.vertexCount; ++b) {
            VertexBatch batch;
            std::memcpy(&batch, &batches[b], sizeof batch);
            const uint32_t end = batch.end < mesh.vertexCount ? batch.end : mesh.vertexCount;
            if (end <= first) continue;
            const uint32_t count = end - first;
            auto* job = static_cast<SkinBatchJob*>(queue->AllocJob(SkinBatchJob::JobType(), sizeof(SkinBatchJob), 0));
            // A failed job allocation ends this mesh's batches, and the rest of its range is not
            // written this frame.
            if (!job) break;
            job->output = out;
            job->input = in;
            job->palette = s->palette;
            job->previousPalette = motion ? s->previousPalette : nullptr;
            job->format = format;
            job->vertexCount = count;
            job->paletteSize = s->paletteSize;
            job->morphScale = batch.morphScale;
            // The batch's share of each influence group: groups lie one
            // after another, so each is clipped to [first, end).
            uint32_t groupStart = 0;
            // For example, with groupCounts {30,50,0,20} and a batch [20,60): group 0 gives 10,
            // group 1 gives 30, group 2 gives 0 and group 3 gives 0.
            for (int g = 0; g < 4; ++g) {
                const uint32_t groupEnd = groupStart + mesh.groupCounts[g];
                const uint32_t lo = groupStart > first ? groupStart : first;
                const uint32_t hi = groupEnd < end ? groupEnd : end;
                job->groupCounts[g] = uint16_t(hi > lo ? hi - lo : 0);
                groupStart = groupEnd;
            }
            job->ungrouped = mesh.ungrouped > 0 ? 1 : 0;
            uint32_t pairs = 0;
            if (batch.morphSet != 0xFFFF && weights) {
                const auto* entries = reinterpret_cast<const MorphEntry*>(cpu + batch.morphOffset);
                // At most kMaxMorphPairs weighted targets are kept for each batch, in entry order.
                for (uint32_t e = 0; e < batch.morphCount && pairs < SkinBatchJob::kMaxMorphPairs; ++e) {
                    MorphEntry entry;
                    std::memcpy(&entry, &entries[e], sizeof entry);
                    uint32_t k = entry.index;
                    // The remap is indexed by the part's target index. An index past the part's
                    // targets, or a remap result of 0xFFFF or more, is skipped below.
                    if (targetMap) k = entry.index < partTargets ? targetMap[entry.index] : 0xFFFFu;
                    if (k >= 0xFFFF || k >= weightCount) continue;
                    const float w = weights[k];
                    if (!(w > kMorphThreshold)) continue;
                    job->morphs[pairs++] = {cpu + entry.deltaOffset, w};
                }
            }
            job->morphCount = pairs;
            // The committed size covers only the morph pairs that were filled.
            queue->CommitJobSized(SkinBatchJob::UsedBytes(pairs));
            // Output advances by the output stride and input by the layout's packed stride, so the
            // next batch starts at vertex end in both.
            out += count * outStride;
            in += count * layout.packedStride;
            first = end;
        }
    }
    // The queue is kicked only when some buffer was locked, so skinningTicket keeps its old value
    // otherwise.
    if (locked) skinningTicket = queue->Kick();
}
