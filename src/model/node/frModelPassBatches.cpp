// The draw batches of a pass. Every draw record of the view whose pass mask
// has the pass's bit gives one batch per mesh (or cloth mesh) of its render
// item, per material variant the instance's visibility table selects and
// per material set. Batch keys order them by sort layer, cloth after
// meshes, then technique, instance pass object and vertex format; they are
// distributed into the sort's first buckets as they are made, and the
// layer's radix sort finishes the order. Batches of effects below the
// node's first sort layer come first and are handed to their effects with a
// depth key; the node keeps the rest.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/cont/RefPtrArray.h"
#include "core/debug/fReport.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelMaterial.h"
#include "model/instance/frModelSkinState.h"
#include "model/node/frMeshDrawItem.h"
#include "model/node/frModelRenderNode.h"
#include "model/res/frModel.h"
#include "model/res/frModelClothBinding.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxFrustum.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPassDescriptor.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderTechnique.h"
#include "render/fragment/fRenderView.h"
#include "render/fragment/frMeshRefSet.h"

namespace {

constexpr uint16_t kBatchNoVisibilityFlag = 0xFFFF;
constexpr uint32_t kBatchSubBatchBytes = 8;

// The material of set j for a slot, or null.
frModelMaterial* BatchMaterialOf(const RefPtrArray* table, uint32_t set, uint32_t slot) {
    const uint32_t perSet = table->SlotsPerSet();
    uint32_t index = slot;
    if (set == 1) {
        if (table->header & RefPtrArray::kSharedSecond) index = perSet;
        else if (slot < perSet) index = perSet + slot;
        else return nullptr;
    } else if (slot >= perSet) {
        return nullptr;
    }
    if (index >= table->Count()) return nullptr;
    return static_cast<frModelMaterial*>(table->items[index]);
}

// Bit v set: the mesh is drawn with variant v. 1 without a table or
// sub-batches; otherwise the OR of 1 << value over the tagged sub-batches
// (a flag of none, or one past the table, counts as value 1), shifted
// right once, so a value of 0 hides and 2 selects the first alternate.
uint32_t BatchVariantMask(const frModelMesh& mesh, const uint8_t* table, uint32_t tableCount) {
    if (!table || mesh.sectionCount == 0) return 1;
    const frModelPart* part = mesh.part.Get();
    const uint8_t* cpu = part ? part->cpuData.Get() : nullptr;
    const uint64_t end = uint64_t(mesh.sectionOffset) + uint64_t(mesh.sectionCount) * kBatchSubBatchBytes;
    if (!cpu || end > part->cpuSize) return 1;  // no readable sub-batches
    const uint8_t* sub = cpu + mesh.sectionOffset;
    uint32_t mask = 0;
    for (uint32_t k = 0; k < mesh.sectionCount; ++k, sub += kBatchSubBatchBytes) {
        uint16_t flag;
        std::memcpy(&flag, sub + 4, 2);
        const uint32_t value = flag == kBatchNoVisibilityFlag || flag >= tableCount ? 1u : table[flag];
        if (value < 32) mask |= 1u << value;
    }
    return mask >> 1;
}

// True when the instance's bounding sphere (its model's, placed by this
// frame's world matrix, the radius grown by the matrix's largest axis
// scale) lies wholly outside the volume. A volume without planes holds
// everything.
bool BatchOutsideVolume(const frModelInstance& instance, const f3dxFrustum& volume) {
    const frModelData* model = instance.part;
    if (!model || volume.planeCount == 0) return false;
    const Matrix44& w = instance.currentWorld;
    const Vector4 centre = TransformPoint(Vector4(model->sphere[0], model->sphere[1], model->sphere[2], 1.0f), w);
    float scale = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const Vector4& r = w.row[k];
        scale = std::max(scale, r.x * r.x + r.y * r.y + r.z * r.z);
    }
    return f3dxFrustum::TestSphere(centre, model->sphere[3] * std::sqrt(scale), volume) == kFrustumOutside;
}

// The dominant axis of the instance along the camera's forward axis: 0, 1
// or 2 for rows x, y, z, plus 3 when that row points against it (or the
// product is not a number).
uint32_t BatchDominantAxis(const Matrix44& world, const Vector4& forward) {
    float d[3];
    for (int k = 0; k < 3; ++k)
        d[k] = world.row[k].x * forward.x + world.row[k].y * forward.y + world.row[k].z * forward.z;
    const float a0 = std::fabs(d[0]), a1 = std::fabs(d[1]), a2 = std::fabs(d[2]);
    uint32_t axis;
    if (a0 >= a1 && a0 >= a2) axis = 0;
    else if (a2 > a1) axis = 2;
    else axis = 1;
    return d[axis] >= 0.0f ? axis : axis + 3;
}

}  // namespace

frModelGroupBinding* frModelRenderNode::GetGroupBinding(const fRenderPassGroup* group) const {
    if (slot < 0 || !group || !group->nodeBindings) return nullptr;
    auto* binding = static_cast<frModelGroupBinding*>(group->nodeBindings[slot]);
    return binding && binding->node == this ? binding : nullptr;
}

bool frModelRenderNode::SetPassDescriptor(fRenderPassGroup* group, const fRenderPassDescriptor* descriptor) {
    frModelGroupBinding* binding = GetGroupBinding(group);
    if (!binding) return false;
    binding->descriptor = descriptor;
    return true;
}

fRenderCommand* frModelRenderNode::DrawEntries(fRenderCommand* first) {
    fRenderCommand* c = first;
    while (c && c->handler == &drawCallback) c = c->Next();
    return c;
}

fRenderCommand* frModelRenderNode::DrawEntriesCallback(void* node, fRenderCommand* first) {
    return static_cast<frModelRenderNode*>(node)->DrawEntries(first);
}

void frModelRenderNode::BuildPassBatches(fRenderView* view, fRenderPassGroup* group) {
    sortedBatches = nullptr;
    const frModelGroupBinding* groupBinding = GetGroupBinding(group);
    const fRenderPassDescriptor* pass = groupBinding ? groupBinding->descriptor : nullptr;
    frModelLayerBinding* binding = view ? GetLayerBinding(view) : nullptr;
    // A shadow-map view draws the instances submitted for the view of the
    // scene it shadows, in its own pass group's techniques (the casters);
    // those are the ones inside the receiving view.
    // Those wholly outside the view's caster volume cast nothing into it.
    const f3dxFrustum* casterVolume = nullptr;
    if (view && view->casterSource) {
        binding = GetLayerBinding(view->casterSource);
        casterVolume = view->casterVolume;
    }
    if (!pass || !binding) return;
    const uint32_t p = pass->passIndex;
    if (p > fRenderPassDescriptor::kMaxPassIndex) return;

    const frSkinVertexFormatCache* formats = frModel::GetFormatCache();
    const frModelClothBindingTable* clothBindings = frModel::GetClothBindings();
    uint64_t N = formats ? formats->Count() : 0;
    // A cloth batch's sequence is its binding's, below the binding count:
    // the unit grows to hold them when there are fewer stream formats (a
    // scene whose models hold only cloth would otherwise draw nothing).
    const uint64_t clothCount = clothBindings ? clothBindings->Count() : 0;
    if (2 * N < clothCount) N = (clothCount + 1) / 2;
    const uint64_t unit = 2 * N;
    const uint64_t rangeC = pass->techniques * unit;
    const uint64_t rangeB = pass->passObjects * rangeC;
    const uint64_t keyRange = pass->sortLayers * rangeB * 2;
    if (keyRange == 0) return;
    if (N > 0xFFFFFFFFu || rangeC > 0xFFFFFFFFu || rangeB > 0xFFFFFFFFu || keyRange > (uint64_t(1) << 32)) {
        ReportMessage(kReportError, nullptr, "Draw batch keys of the pass do not fit in 32 bits: nothing drawn",
                      "frModelRenderNode", 0, __FILE__, __LINE__, "BuildPassBatches");
        return;
    }

    const uint32_t bits = uint32_t(std::bit_width(keyRange - 1));
    fRenderSortBuckets buckets;
    const uint32_t firstBits = bits < fRenderSortBuckets::kBitsPerPass ? bits : fRenderSortBuckets::kBitsPerPass;
    buckets.Reset(firstBits);
    buckets.remainingBits = bits - firstBits;

    fRenderArena& arena = layer->Arena();
    f3dxCamera* camera = view->camera;
    const int64_t layers = pass->sortLayers;
    bool any = false;

    for (const frModelDrawRecord& record : binding->records) {
        if (!((record.passMask >> p) & 1)) continue;
        frModelInstance* instance = record.instance;
        if (casterVolume && BatchOutsideVolume(*instance, *casterVolume)) continue;
        const frModelData* model = instance->part;
        const RefPtrArray* table = instance->materials;
        fRenderMaterial* passObject = instance->passRefs ? instance->passRefs->entries[p] : nullptr;
        if (!table || !passObject || passObject->sortIndex >= pass->passObjects) continue;
        const uint32_t passKey = uint32_t(passObject->sortIndex * rangeC);
        const uint32_t sets = (table->header & RefPtrArray::kSecondSet) ? 2 : 1;
        const bool animated = (instance->flags & frModelInstance::kAnimated) != 0;

        const frSkeletonData* skeleton = model->skeleton.Get();
        const uint8_t* visibility = instance->skinState && skeleton ? instance->skinState->visibility : nullptr;
        const uint32_t visibilityCount = skeleton ? skeleton->flagCount : 0;

        const frModelRenderItem* item = record.item;
        const frModelDrawEntry* draws = model->draws.Get();
        const frModelMaterialSlot* slots = model->slots.Get();
        const uint8_t* slotExtra = model->slotExtra.Get();
        const uint32_t meshEnd = item->endDraw < model->drawCount ? item->endDraw : model->drawCount;
        const uint32_t clothEnd = item->endClothDraw < model->drawCount ? item->endClothDraw : model->drawCount;
        bool needsAxis = false;

        // One batch, or none when the material has no usable technique for
        // the pass or a key part falls outside its range.
        auto makeBatch = [&](frModelMaterial* material, uint32_t slot, bool cloth, uint64_t sequence,
                             const void* mesh, uint32_t variant) -> bool {
            const fRenderTechnique* technique = material ? material->techniques[p] : nullptr;
            if (!technique || !technique->effect) return false;
            const int64_t L = technique->effect->sortLayer;
            if (L < 0 || L >= layers || technique->number >= pass->techniques || sequence >= unit) return false;
            const uint64_t sortKey = 2 * uint64_t(L) + (cloth ? 1 : 0);
            auto* batch = static_cast<frMeshDrawItem*>(arena.Take(sizeof(frMeshDrawItem), 8));
            if (!batch) return false;
            batch->next = nullptr;
            batch->key = uint32_t(sortKey * rangeB + technique->number * unit + sequence + passKey);
            batch->instance = instance;
            batch->technique = technique;
            batch->passObject = passObject;
            batch->material = material;
            batch->sortKey = uint32_t(sortKey);
            batch->slot = uint16_t(slot);
            batch->visibility = cloth ? 0 : uint8_t(variant + 1);
            batch->cloth = cloth ? 1 : 0;
            batch->mesh = mesh;
            buckets.Add(batch, 0);
            any = true;
            return true;
        };

        for (uint32_t set = 0; set < sets; ++set) {
            for (uint32_t e = item->firstDraw; e < meshEnd; ++e) {
                const frModelDrawEntry& draw = draws[e];
                if (draw.mesh >= model->meshCount || draw.slot >= model->slotCount) continue;
                const frModelMesh& mesh = model->meshes.Get()[draw.mesh];
                const bool palette = frSkinVertexFormat::Mode(mesh.flags) == frSkinVertexFormat::kModePalette;
                const uint64_t sequence = uint64_t(mesh.format) + (palette && animated ? N : 0);
                uint32_t mask = BatchVariantMask(mesh, visibility, visibilityCount);
                if (set == 1 && mask) mask = 1;
                for (; mask; mask &= mask - 1) {
                    const uint32_t v = uint32_t(std::countr_zero(mask));
                    uint32_t slot = draw.slot;
                    if (v) {
                        // Alternates are counted back from the slot's end offset.
                        const uint32_t end = slots[draw.slot].extraEnd & 0x7F;
                        if (!slotExtra || v > end) continue;
                        slot = slotExtra[end - v];
                        if (slot >= model->slotCount) continue;
                    }
                    if (makeBatch(BatchMaterialOf(table, set, slot), slot, false, sequence, &mesh, v) &&
                        (mesh.flags & frModelMesh::kNeedsViewAxis))
                        needsAxis = true;
                }
            }
            for (uint32_t e = item->firstClothDraw; e < clothEnd; ++e) {
                const frModelDrawEntry& draw = draws[e];
                if (draw.mesh >= model->clothCount || draw.slot >= model->slotCount) continue;
                const frModelClothMesh& cloth = model->cloths.Get()[draw.mesh];
                makeBatch(BatchMaterialOf(table, set, draw.slot), draw.slot, true, cloth.binding, &cloth, 0);
            }
        }

        if (needsAxis && camera) {
            if (camera->dirty & kCameraDirtyView) camera->UpdateView();
            const uint32_t axis = BatchDominantAxis(instance->world, camera->orientation[2]);
            instance->flags = (instance->flags & ~(0xFFu << frModelInstance::kVariantShift)) |
                              (axis << frModelInstance::kVariantShift);
        }
    }
    if (!any) return;

    auto* batch = static_cast<frMeshDrawItem*>(fRenderLayerBase::SortContinue(buckets));
    const uint64_t handedOut = 2 * uint64_t(pass->nodeLayer);
    while (batch && batch->sortKey < handedOut) {
        auto* entry = static_cast<frModelPipelineEntry*>(arena.Take(sizeof(frModelPipelineEntry), 8));
        if (entry) {
            const frModelData* model = batch->instance->part;
            const Vector4& at = batch->instance->world.row[3];
            const float centre[3] = {model->sphere[0] + at.x, model->sphere[1] + at.y, model->sphere[2] + at.z};
            const int32_t priority = model->slots.Get()[batch->slot].priority;
            entry->next = nullptr;
            entry->key = fRenderLayerBase::DepthSortKey(camera, priority, centre, model->sphere[3]);
            entry->zero[0] = entry->zero[1] = 0;
            entry->depthKey = &entry->key;
            entry->handler = &drawCallback;
            entry->item = nullptr;
            entry->batch = batch;
            batch->technique->effect->AppendEntry(entry);
        }
        batch = batch->Next();
    }
    sortedBatches = batch;
}
