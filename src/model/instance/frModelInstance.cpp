/*
 * Builds and tears down model instances and the skin states they share. The constructor raises the
 * part set's instance count, joins a pose source through SetAnimationManager and binds materials;
 * the destructor undoes these. Skin states sit in a singly linked list that StateList picks,
 * either the pose source's or the node's. They are shared by count among instances with the same
 * part and bone matrices. Each join makes its own cloth instance, freed by count on detach. The
 * material table and pass references are made on first use.
 */
#include "model/instance/frModelInstance.h"

#include <new>
#include <vector>

#include "core/cont/RefPtrArray.h"
#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "model/cloth/frModelCloth.h"
#include "model/instance/frClothInstance.h"
#include "model/instance/frModelMaterial.h"
#include "model/instance/frModelSkinState.h"
#include "model/node/frModelRenderNode.h"
#include "model/pose/frAnimPoseSource.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonMapping.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/frMeshRefSet.h"

frClothInstance::~frClothInstance() {
    if (states) {
        for (uint32_t i = 0; i < stateCount; ++i) {
            MemFree(states[i].blockA);
            MemFree(states[i].blockB);
        }
        MemFree(states);
    }
}

namespace {

void AdjustInstanceCount(const frModelData* part, int delta) {
    // delta is +1 on construction and -1 on destruction; the sum is truncated to 16 bits, and a
    // part without a set is left alone.
    if (frModelSetData* set = part ? part->set.Get() : nullptr) set->instanceCount = uint16_t(set->instanceCount + delta);
}

}  // namespace

// The stamps start one behind the node's frame counters, so neither matches on creation. flagBits
// lands in bits 16-22 only: 0x80 would shift to 0x800000 and is masked out, so kAnimated cannot
// come from it.
frModelInstance::frModelInstance(frModelRenderNode* owner, const void* scope, const frModelData* model,
                                 frAnimPoseSource* m, uint32_t flagBits, const frModelMaterialOptions& options)
    : world(Matrix44::Identity()), scale(1.0f), currentWorld(Matrix44::Identity()),
      previousWorld(Matrix44::Identity()), skinState(nullptr), node(owner), part(model), boneMatrices(nullptr),
      manager(nullptr), cloth(nullptr), passRefs(nullptr), materials(nullptr), submitStamp(owner->frame - 1),
      matrixStamp(owner->previousFrame - 1),
      flags(kParentBoneMask | ((flagBits << kCreationShift) & kCreationMask)), parent(nullptr) {
    if (const frSkeletonData* skeleton = part->skeleton.Get()) boneMatrices = skeleton->BoneMatrices();
    AdjustInstanceCount(part, 1);
    // This must follow the boneMatrices assignment, since boneMatrices is half of the skin state
    // key.
    SetAnimationManager(m);
    BindMaterials(scope, options);
}

frModelInstance::~frModelInstance() {
    // This runs while manager is still set, because manager selects the list the skin state is
    // unlinked from.
    DetachAnimation();
    node->ForgetInstance(this);
    RefPtrArray::Destroy(materials);
    materials = nullptr;
    if (passRefs) passRefs->Release();
    passRefs = nullptr;
    AdjustInstanceCount(part, -1);
}

frModelSkinState** frModelInstance::StateList(frAnimPoseSource* m) const {
    // The lookup key is only part and boneMatrices, so on the node's list, instances under
    // different sources of this kind, or none, share one state.
    if (m && (m->contents & (frAnimPoseSource::kHasPose | frAnimPoseSource::kHasMorphValues)))
        return reinterpret_cast<frModelSkinState**>(&m->skinStates);
    return &node->skinStates;
}

void frModelInstance::SetAnimationManager(frAnimPoseSource* m) {
    // The old state and cloth are dropped first, so rejoining the same source releases the state
    // and then finds or remakes it.
    DetachAnimation();
    frModelSkinState** list = StateList(m);
    frModelSkinState* found = nullptr;
    frModelSkinState** tail = list;
    // The walk runs to the end even after a match, keeping the last match and finding the tail
    // where a new state is linked.
    for (frModelSkinState* s = *list; s; s = s->next) {
        if (s->part == part && s->boneMatrices == boneMatrices) found = s;
        tail = &s->next;
    }
    if (found) {
        ++found->refCount;
    } else {
        auto* state = static_cast<frModelSkinState*>(MemAlloc(sizeof(frModelSkinState)));
        if (state) {
            *state = frModelSkinState{};
            // A part without a skeleton has nothing to map or to pose: its
            // state is made as without a manager, whatever m is.
            const frSkeletonData* skeleton = part->skeleton.Get();
            if (m && skeleton) {
                frSkeletonMapping::Get(&state->mapping, skeleton, m->skeleton);
                uint8_t counts[256];
                // Only the first 256 items get a count, and each is capped at 255 to fit a byte; a
                // palette size of 300 becomes 255.
                const uint32_t levels = part->itemCount < 256 ? part->itemCount : 256;
                const frModelRenderItem* items = part->items.Get();
                for (uint32_t i = 0; i < levels; ++i)
                    counts[i] = uint8_t(items[i].paletteSize < 255 ? items[i].paletteSize : 255);
                if (levels) frSkeletonMapping::LevelBoneCounts(state->mapping, counts, &state->levelBoneCounts, levels);
                if ((m->contents & frAnimPoseSource::kHasVisibility) &&
                    (!state->mapping || (state->mapping->flags & frSkeletonMapping::kFoundFlag)))
                    state->flags |= frModelSkinState::kVisibilityFromPose;
            }
            state->refCount = 1;
            state->part = part;
            state->boneMatrices = boneMatrices;
            state->manager = m;
            state->frameStamp = node->frame - 1;
            state->paletteStamp = node->previousFrame - 1;
            *tail = state;
            found = state;
        }
    }
    skinState = found;
    manager = m;
    // A source with morph values but no pose uses its own list yet leaves the instance unflagged
    // as animated.
    if (m && (m->contents & frAnimPoseSource::kHasPose)) flags |= kAnimated;
    if (part->clothCount) {
        // Each join makes its own cloth with refCount 1; if allocation fails, the instance has no
        // cloth.
        cloth = new (std::nothrow) frClothInstance(part, m, node, this);
        if (cloth) frModelCloth::InitClothSet(*cloth);
    }
}

void frModelInstance::DetachAnimation() {
    frModelSkinState** list = StateList(manager);
    manager = nullptr;
    flags &= ~uint32_t(kAnimated);
    if (frModelSkinState* state = skinState) {
        skinState = nullptr;
        // The last reference unlinks the state, lets the node forget it, then frees its bone
        // counts and the state itself.
        if (--state->refCount == 0) {
            for (frModelSkinState** at = list; *at; at = &(*at)->next)
                if (*at == state) {
                    *at = state->next;
                    break;
                }
            node->ForgetSkinState(state);
            MemFree(state->levelBoneCounts);
            MemFree(state);
        }
    }
    if (frClothInstance* c = cloth) {
        cloth = nullptr;
        // The count is decremented after the test, so a count of 1 (or 0) means the last
        // reference, and the cloth is deleted after the node forgets it.
        if (c->refCount-- <= 1) {
            node->ForgetCloth(c);
            delete c;
        }
    }
}

void frModelInstance::BindMaterials(const void* /*scope*/, const frModelMaterialOptions& options) {
    // Only a fragment render layer can look materials up; with any other layer, no slot is bound.
    auto* layer = dynamic_cast<fFragmentRenderLayer*>(node->layer);
    if (!layer) return;
    const frModelMaterialSlot* slots = part->slots.Get();
    fFragmentMaterialMaps& maps = fFragmentMaterialMaps::Get();
    for (uint32_t k = 0; k < part->slotCount; ++k) {
        const char* text = fName(slots[k].name).Text();
        if (!text) continue;
        // substitute lives for the whole iteration, so text, which points into it, stays valid
        // through FindMaterial.
        fString substitute;
        if (options.substitutions) {
            auto it = options.substitutions->Find(fString(text));
            if (it != options.substitutions->End()) {
                substitute = it->value;
                text = substitute.CStr();
            }
        }
        FragmentMaterial* material = maps.FindMaterial(text);
        if (!material) continue;
        fFragmentPassStateSet* set = layer->GetPassStateSet(material, options.params, 0, 0);
        if (!set) continue;
        auto* held = new (std::nothrow) frModelMaterial(set);
        if (!held) {
            // No material took the set's reference over, so it is given back here.
            set->Release();
            continue;
        }
        node->ResolveTechniques(material, held);
        SetMaterial(k, held);
        // SetMaterial takes its own reference, so the creation reference is dropped; if
        // SetMaterial failed, this frees the material.
        held->Release();
    }
}

void frModelInstance::SetTransformScaled(const Matrix44& transform) {
    // With scale 2, rows 0-2 double in all four lanes, while row 3 is copied unchanged.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) world.row[r][c] = transform.row[r][c] * scale;
    world.row[3] = transform.row[3];
}

bool frModelInstance::SetMaterial(uint32_t slot, RefCountedObject* material) {
    if (!materials) {
        // The table has one entry per part slot; slots at or past that count are refused.
        materials = RefPtrArray::Create(part->slotCount);
        if (!materials) return false;
    }
    if (slot >= materials->Count()) return false;
    // The new reference is taken before the old one is released, so setting the same material
    // again never drops its count to zero in between.
    if (material) material->AddRef();
    RefCountedObject* old = materials->items[slot];
    materials->items[slot] = material;
    if (old) old->Release();
    return true;
}

bool frModelInstance::SetPassReference(uint32_t group, fRenderMaterial* material) {
    if (!passRefs) {
        passRefs = new (std::nothrow) frMeshRefSet(node->layer);
        if (!passRefs) return false;
    }
    passRefs->Set(group, material);
    return true;
}

bool frModelInstance::BindSkeleton(frSkeletonHandler& handler, void* out) {
    if (!part->LinkHandler(handler)) return false;
    // One byte per render item: the low byte of its palette size.
    const uint32_t count = part->itemCount;
    const frModelRenderItem* items = part->items.Get();
    std::vector<uint8_t> bytes(count);
    // With null items, every byte stays zero; a palette size of 300 gives 44 (300 & 0xFF), unlike
    // the 255 cap used for level bone counts.
    for (uint32_t i = 0; i < count && items; ++i) bytes[i] = uint8_t(items[i].paletteSize & 0xFF);
    return frModelData::BuildVertexTable(handler, bytes.data(), count, out);
}
