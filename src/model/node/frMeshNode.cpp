/*
 * Draws the node's sorted mesh and cloth batches, reached either through a pass's DrawPass or
 * through runs of the node's own pipeline entries in DrawEntries. BeginPass records the group
 * index and builds the batches, leaving the cursor sortedBatches at the first batch the node draws
 * itself. Drawing goes in runs of equal sortKey: even keys go to DrawMeshItems and odd keys to
 * DrawClothItems, and each returns the item after its run. Within a run, a RunState makes
 * PrepareItem select a technique and apply a material only when they change from the previous
 * item. EndRun then resets the normal decode, tints and hard skinning, and unbinds the index and
 * vertex streams.
 */
#include "model/node/frMeshNode.h"

#include <cstddef>
#include <cstring>

#include "core/job/fJobQueue.h"
#include "core/math/Matrix44.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/instance/frClothInstance.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelMaterial.h"
#include "model/instance/frModelSkinState.h"
#include "model/node/frMeshDrawItem.h"
#include "model/res/frModelClothBinding.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"

namespace {

// Size of one section record: a 4-byte end, a 2-byte visibility slot and a 2-byte first bone, at
// the offsets ReadMeshSection copies from.
constexpr uint32_t kMeshSectionBytes = 8;
// A remapOffset of this value means the mesh has no bone remap table.
constexpr uint32_t kMeshNoRemap = 0xFFFFFFFFu;

struct MeshSection {
    uint32_t end;       // cumulative: triangles of a list, indices of a strip
    int16_t slot;       // visibility slot; negative: always drawn
    uint16_t firstBone;
};

// Each field is copied out with memcpy, so a record need not be aligned inside the part's CPU
// data.
MeshSection ReadMeshSection(const uint8_t* sections, uint32_t k) {
    MeshSection s;
    const uint8_t* p = sections + kMeshSectionBytes * k;
    std::memcpy(&s.end, p, 4);
    std::memcpy(&s.slot, p + 4, 2);
    std::memcpy(&s.firstBone, p + 6, 2);
    return s;
}

// Looks the handle up in the device's object table as the given kind; a null device or a zero
// handle gives null without a lookup.
template <class T>
T* MeshDeviceObject(f3dDevice* device, uint32_t handle, f3dObjectKind kind) {
    if (!device || !handle) return nullptr;
    return static_cast<T*>(device->GetObjectTable().GetOfKind(handle, kind));
}

// The material's pass state in the group, when it is a fragment one.
fFragmentPassState* MeshPassState(const frModelMaterial* material, uint32_t group) {
    // A group index at or past kRenderItemGroups gives null, so entries is never indexed past its
    // groups.
    if (!material || !material->passStates || group >= kRenderItemGroups) return nullptr;
    return static_cast<fFragmentPassState*>(material->passStates->entries[group]);
}

}  // namespace

// What a run has set so far. Each run starts with a fresh RunState, so its first item always
// selects a technique and applies its material.
struct frMeshNode::RunState {
    const fRenderTechnique* technique = nullptr;
    bool haveTechnique = false;
    bool haveMaterial = false;
    bool applied = false;
    bool tinted = false;
    bool gpu = false;
};

frMeshNode::frMeshNode(fRenderLayerBase* owningLayer, f3dDevice* renderDevice, uint32_t* instanceCounter)
    : frModelRenderNode(owningLayer, renderDevice, instanceCounter),
      constants(dynamic_cast<fFragmentRenderLayer*>(owningLayer)), currentMaterial(nullptr), groupIndex(0) {}

frMeshNode::~frMeshNode() = default;

void frMeshNode::Update() {
    // Re-arms the node every frame before the base update; DrawPass draws nothing while active is
    // zero.
    active = 1;
    frModelRenderNode::Update();
}

void frMeshNode::BeginPass(fRenderView* view, fRenderPassGroup* group) {
    // groupIndex picks the material's pass state in MeshPassState. A null group leaves it at 0
    // with no batches.
    groupIndex = group ? group->index : 0;
    sortedBatches = nullptr;
    if (!group) return;
    BuildPassBatches(view, group);
    QueueEffectEntries(group);
}

void frMeshNode::DrawPass(fRenderView*, fRenderPassGroup* group, fRenderPass* pass) {
    if (!active || !sortedBatches || !pass) return;
    if (group) groupIndex = group->index;
    // Pass n owns sort keys 2n (meshes) and 2n+1 (cloth): pass 3 draws keys 6 and 7. Lower keys
    // still at the cursor are skipped. The cursor is stored after the last item drawn, so the next
    // pass starts there.
    const uint32_t base = pass->number * 2;
    frMeshDrawItem* item = sortedBatches;
    while (item && item->sortKey < base) item = item->Next();
    while (item && item->sortKey < base + 2) item = (item->sortKey & 1) ? DrawClothItems(item) : DrawMeshItems(item);
    sortedBatches = item;
}

fRenderCommand* frMeshNode::DrawEntries(fRenderCommand* first) {
    frMeshDrawItem* head = nullptr;
    frMeshDrawItem* last = nullptr;
    fRenderCommand* command = first;
    // Collects entries until the first command with another handler, skipping entries without a
    // batch. Their batches are relinked through next in entry order, which replaces their
    // sorted-list links, and the null end keeps the last run from running on.
    for (; command && command->handler == &drawCallback; command = command->Next()) {
        frMeshDrawItem* batch = static_cast<frModelPipelineEntry*>(command)->batch;
        if (!batch) continue;
        if (last) last->next = batch;
        else head = batch;
        last = batch;
    }
    if (last) last->next = nullptr;
    // Runs still split at sortKey changes, so adjacent entries of one key share technique and
    // material state.
    for (frMeshDrawItem* item = head; item;)
        item = (item->sortKey & 1) ? DrawClothItems(item) : DrawMeshItems(item);
    return command;
}

void frMeshNode::SetNormalDecode(float scale, float bias) {
    if (!constants) return;
    // Row 0's z and w carry the pair. The dirty flag makes SetupView commit the rows.
    constants->viewRows[0].z = scale;
    constants->viewRows[0].w = bias;
    constants->viewRowsDirty = 1;
    constants->SetupView();
}

void frMeshNode::SetTints(RunState& run) {
    // Marked even without constants, so later items of the run do not call it again.
    run.tinted = true;
    if (!constants) return;
    constants->viewRows[1] = Vector4(kTint, kTint, 0.0f, 0.0f);
    constants->viewRows[2] = Vector4(kTint, kTint, 0.0f, 0.0f);
    constants->viewRowsDirty = 1;
    constants->SetupView();
}

void frMeshNode::SetHardSkinning(bool on) {
    if (constants) constants->SetHardSkinning(on);
}

void frMeshNode::SetWorld(const Matrix44& current, const Matrix44& previous) {
    if (constants) constants->SetObjectTransforms(current, previous);
}

// Without scene constants a fixed limit is used.
uint32_t frMeshNode::MaxBonesPerDraw() const { return constants ? constants->PassMode() : 17u; }

void frMeshNode::SelectTechnique(const frMeshDrawItem* item) {
    fFragmentPassState* state = MeshPassState(item->material, groupIndex);
    // The material's drawEffect is preferred to its effect. Without a pool nothing is selected.
    f3dxEffect* effect = state ? (state->drawEffect ? state->drawEffect : state->effect) : nullptr;
    f3dxEffectPool* pool = effect ? effect->GetPool() : nullptr;
    if (!pool) return;
    pool->currentEffect = effect;
    // Unlike ApplyMaterial, this neither binds the state's options nor commits the effect.
    pool->currentTechnique = state->technique;
}

bool frMeshNode::ApplyMaterial(const frMeshDrawItem* item) {
    fFragmentPassState* state = MeshPassState(item->material, groupIndex);
    f3dxEffect* effect = state ? (state->drawEffect ? state->drawEffect : state->effect) : nullptr;
    f3dxEffectPool* pool = effect ? effect->GetPool() : nullptr;
    if (!pool) return false;
    // Object lighting is set only on a fragment layer and only when the item has a pass object.
    if (auto* fragmentLayer = dynamic_cast<fFragmentRenderLayer*>(layer); fragmentLayer && item->passObject) {
        fragmentLayer->SetObjectLighting(item->passObject);
        fragmentLayer->SetObjectLightIndex(item->passObject);
    }
    state->BindOptions();
    pool->currentEffect = effect;
    pool->currentTechnique = state->technique;
    // The commit result decides whether items of this material are drawn.
    return effect->Commit();
}

void frMeshNode::UploadPalette(const frMeshDrawItem* item, const uint16_t* remap, uint32_t first, uint32_t count) {
    const frModelInstance* instance = item->instance;
    const frModelSkinState* s = instance->skinState;
    // Without constants or a palette nothing is uploaded, but the caller still draws the range.
    if (!constants || !s || !s->palette) return;
    constants->SetSkinningMatrices(instance->currentWorld, instance->previousWorld, s->palette, s->previousPalette,
                                   remap, count, first);
}

bool frMeshNode::PrepareItem(RunState& run, const frMeshDrawItem* item) {
    // A run whose last apply failed retries the apply on every item until one succeeds.
    bool apply = !run.applied;
    if (!run.haveTechnique || item->technique != run.technique) {
        SelectTechnique(item);
        run.technique = item->technique;
        run.haveTechnique = true;
        apply = true;  // a new technique takes the material again
    }
    // currentMaterial persists across runs, but haveMaterial does not, so each run's first item
    // applies again.
    if (!run.haveMaterial || item->material != currentMaterial) {
        currentMaterial = item->material;
        run.haveMaterial = true;
        apply = true;
    }
    if (apply) run.applied = ApplyMaterial(item);
    return run.applied;
}

void frMeshNode::EndRun() {
    ResetNormalDecode();
    RunState reset;
    // A throwaway state leaves the run's own flag alone; the tint rows are written again.
    SetTints(reset);
    SetHardSkinning(false);
    if (!device) return;
    // Unbinds the index buffer and both streams that DrawMesh and DrawClothItems bind.
    device->SetIndices(nullptr);
    device->SetStreamSource(0, nullptr, 0);
    device->SetStreamSource(1, nullptr, 0);
}

void frMeshNode::WaitForSkinning() {
    // A zero ticket means no jobs are pending. The ticket is cleared even without a job queue.
    // Locked output buffers are unlocked after the wait.
    if (!skinningTicket) return;
    auto* fragmentLayer = dynamic_cast<fFragmentRenderLayer*>(layer);
    fJobQueue* queue = fragmentLayer ? fragmentLayer->GetJobQueue() : nullptr;
    if (queue) queue->Wait(skinningTicket, 0);
    skinningTicket = 0;
    for (f3dVertexBuffer* buffer : outputBuffers)
        if (buffer && buffer->IsLocked()) buffer->Unlock();
}

frMeshDrawItem* frMeshNode::DrawMeshItems(frMeshDrawItem* first) {
    const uint32_t key = first->sortKey;
    // Waits before any mesh is drawn, since modes 2 and 3 read skinning outputs. Items that are
    // cloth or lack a mesh or instance are passed over but still belong to the run.
    WaitForSkinning();
    RunState run;
    frMeshDrawItem* item = first;
    for (; item && item->sortKey == key; item = item->Next())
        if (!item->cloth && item->mesh && item->instance) DrawMesh(run, item);
    EndRun();
    return item;
}

void frMeshNode::DrawMesh(RunState& run, const frMeshDrawItem* item) {
    const frModelMesh& m = *static_cast<const frModelMesh*>(item->mesh);
    const frModelInstance* instance = item->instance;
    const frModelSkinState* s = instance->skinState;
    const frSkinVertexFormat* f = m.Format();
    const uint32_t mode = frSkinVertexFormat::Mode(m.flags);
    // An animated instance whose state has no palette this frame (none was
    // built for it) is drawn as a still one.
    const bool animated = (instance->flags & frModelInstance::kAnimated) && s && s->palette;
    // GPU skinning is used only for palette-mode meshes of animated instances with a palette. Hard
    // skinning is toggled only when this differs from the previous item.
    const bool gpu = mode == frSkinVertexFormat::kModePalette && animated;
    if (gpu != run.gpu) {
        SetHardSkinning(gpu);
        run.gpu = gpu;
    }
    // A failed material apply skips this mesh.
    if (!PrepareItem(run, item)) return;

    const frModelPart* part = m.part.Get();
    if (!part || !f || !device) return;
    auto* indices = MeshDeviceObject<f3dIndexBuffer>(device, part->indexBuffer, kf3dObjectIndexBuffer);
    auto* vertices = MeshDeviceObject<f3dVertexBuffer>(device, part->vertexBuffer, kf3dObjectVertexBuffer);
    if (!indices || !vertices) return;
    // The byte offset halved gives the first 16-bit index. With a variant range, the value above
    // kVariantShift picks a sixth of variantIndexCount; BuildPassBatches writes the dominant axis
    // (0 to 5) there. For example, value 2 with 600 indices starts 200 later.
    uint32_t firstIndex = m.firstIndexByte / 2;
    if (m.flags & kFormatVariantRange)
        firstIndex += (instance->flags >> frModelInstance::kVariantShift) * (m.variantIndexCount / 6);

    // The streams. Modes 2 and 3 draw stream 0 from the instance's output
    // range of the mesh: the skinned records, or a copy of the source records
    // (the source offset is one in the part's CPU data, not in its vertex
    // buffer). A mesh without this frame's output is not drawn.
    f3dVertexBuffer* stream0 = vertices;
    uint32_t offset0 = m.staticStreamPos;
    f3dVertexStreamFormat* format0 = f->stream;
    bool second = false;
    if (mode == frSkinVertexFormat::kModeCpu || mode == frSkinVertexFormat::kModeSource) {
        const frModelData* model = s ? s->part : nullptr;
        const frModelMesh* meshes = model ? model->meshes.Get() : nullptr;
        // The mesh's position in the skinned model's mesh array finds its output. Out-of-range
        // positions and missing outputs skip the mesh.
        const ptrdiff_t index = meshes ? &m - meshes : -1;
        if (!s || !s->outputs || index < 0 || index >= ptrdiff_t(model->meshCount)) return;
        const frModelSkinOutput& out = s->outputs[index];
        if (!out.buffer) return;
        stream0 = static_cast<f3dVertexBuffer*>(out.buffer);
        offset0 = out.position;
        if (mode == frSkinVertexFormat::kModeSource) format0 = f->source;
        else format0 = (modeFlags & 1) ? f->outputMotion : f->output;
        second = true;
    }
    if (!format0) return;

    // Sections, read only inside the part's CPU data.
    const uint8_t* cpu = part->cpuData.Get();
    // Computed in 64 bits so that offset plus count times 8 cannot wrap past the size check.
    const uint64_t sectionsEnd = uint64_t(m.sectionOffset) + uint64_t(m.sectionCount) * kMeshSectionBytes;
    if (!cpu || sectionsEnd > part->cpuSize || m.sectionCount == 0) return;
    const uint8_t* sections = cpu + m.sectionOffset;
    const uint16_t* remap = nullptr;
    if (gpu && m.remapOffset != kMeshNoRemap) {
        // The remap table runs to the highest first bone's range; checked per upload.
        if (m.remapOffset % 2 == 0 && m.remapOffset < part->cpuSize)
            remap = reinterpret_cast<const uint16_t*>(cpu + m.remapOffset);
    }

    device->SetIndices(indices);
    if (!run.tinted) SetTints(run);
    SetNormalDecode(kNormalDecodeScale, kNormalDecodeBias);
    device->SetStreamSourceBytes(0, stream0, offset0, format0);
    // A skinned format without static elements has no second stream.
    if (second && f->stream) device->SetStreamSourceBytes(1, vertices, m.staticStreamPos, f->stream);
    else device->SetStreamSource(1, nullptr, 0);

    // GPU-skinned draws get their matrices from UploadPalette, not SetWorld. A static-mode mesh of
    // an animated instance with an in-range rigidBone gets bone times world. The previous palette
    // is used when present, otherwise the current one.
    if (!gpu) {
        if (mode == frSkinVertexFormat::kModeStatic && animated && m.rigidBone < s->paletteSize) {
            const Matrix44& previousBone = s->previousPalette ? s->previousPalette[m.rigidBone] : s->palette[m.rigidBone];
            SetWorld(Matrix44Multiply(s->palette[m.rigidBone], instance->currentWorld),
                     Matrix44Multiply(previousBone, instance->previousWorld));
        } else {
            SetWorld(instance->currentWorld, instance->previousWorld);
        }
    }

    // Strip section ends count indices: n indices give n - 2 triangles and need at least 3. List
    // ends count triangles, with the first index at 3 * start. With list ends 10 and 25, the
    // second section draws 15 triangles from index firstIndex + 30.
    const bool strip = (m.flags & kFormatStrip) != 0;
    auto drawRange = [&](uint32_t start, uint32_t end) {
        if (strip) {
            if (end >= start + 3)
                device->DrawIndexed(kf3dPrimitiveTriangleStrip, end - start - 2, 0, m.vertexCount, firstIndex + start, 0);
        } else if (end > start) {
            device->DrawIndexed(kf3dPrimitiveTriangleList, end - start, 0, m.vertexCount, firstIndex + 3 * start, 0);
        }
    };
    const uint32_t maxBones = MaxBonesPerDraw();
    // Number of 16-bit entries from remapOffset to the end of the CPU data.
    const uint32_t remapCount = remap ? (part->cpuSize - m.remapOffset) / 2 : 0;
    // Sections [a, b) as one group: GPU-skinned groups split where the bone
    // span from a sub-group's first section reaches the bones per draw.
    auto drawGroup = [&](uint32_t a, uint32_t b) {
        if (!gpu) {
            drawRange(a ? ReadMeshSection(sections, a - 1).end : 0, ReadMeshSection(sections, b - 1).end);
            return;
        }
        // Splits greedily. With maxBones 4 and first bones 0, 2, 3, 5, sections 0 to 2 go in one
        // draw with bones 0 to 3 (the span reaches 3, then 5 reaches 4). Section 3 then goes alone
        // with 1 bone.
        for (uint32_t k = a; k < b;) {
            const uint32_t firstBone = ReadMeshSection(sections, k).firstBone;
            uint32_t span = 0;
            uint32_t e = k + 1;
            for (; e < b; ++e) {
                const uint32_t d = uint32_t(ReadMeshSection(sections, e).firstBone) - firstBone;
                const uint32_t wider = d > span ? d : span;
                if (wider >= maxBones) break;
                span = wider;
            }
            const uint32_t count = span + 1;
            // Bones outside the palette (or the remap table) are not uploaded or drawn.
            bool fits = true;
            if (remap) {
                // A sub-group whose bones are not all in the remap table and palette is neither
                // uploaded nor drawn; the loop goes on with the next one.
                fits = uint64_t(firstBone) + count <= remapCount;
                for (uint32_t i = firstBone; fits && i < firstBone + count; ++i) fits = remap[i] < s->paletteSize;
            } else {
                fits = uint64_t(firstBone) + count <= s->paletteSize;
            }
            if (fits) {
                UploadPalette(item, remap, firstBone, count);
                drawRange(k ? ReadMeshSection(sections, k - 1).end : 0, ReadMeshSection(sections, e - 1).end);
            }
            k = e;
        }
    };

    const uint8_t* table = s ? s->visibility : nullptr;
    const frSkeletonData* skeleton = s && s->part ? s->part->skeleton.Get() : nullptr;
    const uint32_t tableCount = skeleton ? skeleton->flagCount : 0;
    // Without visibility sectioning, or without a table, every section is drawn as one group.
    if (!(m.flags & kFormatSectionsByVisibility) || !table) {
        drawGroup(0, m.sectionCount);
        return;
    }
    auto value = [&](uint32_t k) -> uint32_t {
        const int16_t slot = ReadMeshSection(sections, k).slot;
        // A slot past the table counts as always drawn, as the item building reads it.
        return slot < 0 || uint32_t(slot) >= tableCount ? 1u : table[slot];
    };
    // Runs of consecutive sections whose value equals the item's visibility (variant + 1) are
    // drawn as groups. Values 1, 1, 0, 1 with visibility 1 give groups [0, 2) and [3, 4).
    for (uint32_t k = 0; k < m.sectionCount;) {
        if (value(k) != item->visibility) {
            ++k;
            continue;
        }
        uint32_t e = k + 1;
        while (e < m.sectionCount && value(e) == item->visibility) ++e;
        drawGroup(k, e);
        k = e;
    }
}

frMeshDrawItem* frMeshNode::DrawClothItems(frMeshDrawItem* first) {
    const uint32_t key = first->sortKey;
    // Normal decode and identity world matrices are set once for the whole cloth run.
    SetNormalDecode(kNormalDecodeScale, kNormalDecodeBias);
    const Matrix44 identity = Matrix44::Identity();
    SetWorld(identity, identity);
    RunState run;
    bool inGroup = false;
    uint32_t groupWord = 0;
    bool groupOk = false;
    frMeshDrawItem* item = first;
    for (; item && item->sortKey == key; item = item->Next()) {
        // Technique and material once per group of equal words; a failed
        // apply makes the next item start a new group.
        if (!inGroup || item->key != groupWord || !groupOk) {
            inGroup = true;
            groupWord = item->key;
            groupOk = PrepareItem(run, item);
        }
        if (!groupOk || !item->cloth || !item->mesh || !item->instance || !device) continue;
        const auto& c = *static_cast<const frModelClothMesh*>(item->mesh);
        const frClothInstance* cloth = item->instance->cloth;
        const frModelData* model = cloth ? cloth->part : nullptr;
        const frModelClothMesh* cloths = model ? model->cloths.Get() : nullptr;
        const ptrdiff_t index = cloths ? &c - cloths : -1;
        // The cloth mesh's position in its model's cloth array picks the instance's cloth state.
        // Items out of range, without states or without a cloth buffer are skipped.
        if (index < 0 || index >= ptrdiff_t(cloth->stateCount) || !cloth->states || !clothBuffer) continue;
        const frModelPart* part = c.part.Get();
        const frModelClothBinding* binding = c.Binding();
        if (!part || !binding) continue;
        auto* indices = MeshDeviceObject<f3dIndexBuffer>(device, part->indexBuffer, kf3dObjectIndexBuffer);
        auto* vertices = MeshDeviceObject<f3dVertexBuffer>(device, part->vertexBuffer, kf3dObjectVertexBuffer);
        if (!indices || !vertices) continue;
        if (!run.tinted) SetTints(run);
        device->SetIndices(indices);
        // Stream 0 reads from the cloth buffer at clothOffset plus the state's first vertex;
        // stream 1 reads the part's static data with the binding's declaration.
        device->SetStreamSource(0, clothBuffer, clothOffset + cloth->states[index].firstVertex, clothFormat);
        device->SetStreamSourceBytes(1, vertices, c.staticStreamPos, binding->declaration);
        // Draws indexCount / 3 triangles, and only when there is at least one.
        if (c.indexCount >= 3)
            device->DrawIndexed(kf3dPrimitiveTriangleList, c.indexCount / 3, 0, c.frameCount, c.firstIndexByte / 2, 0);
    }
    // Resets the state once after the whole run, as DrawMeshItems does.
    EndRun();
    return item;
}
