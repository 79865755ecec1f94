/*
 * Model instances are collected each frame and prepared for drawing and skinning. BeginFrame opens
 * a frame, SubmitInstance records each visible item in its view's binding, PrepareFrame closes the
 * skinned-state list and asks pose sources for poses, and Update places attached instances and
 * runs cloth, visibility, palette and skinning work. FlushFrame clears every per-frame list and
 * advances the frame counter. Instances, cloths, skin states and pose sources carry frame stamps,
 * so work that must happen once per object is done only the first time that object appears in a
 * frame.
 */
#include "model/node/frModelRenderNode.h"

#include <bit>
#include <new>

#include "core/debug/fReport.h"
#include "core/job/fJobQueue.h"
#include "core/mem/fMemory.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/instance/frClothInstance.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelSkinState.h"
#include "model/pose/frAnimPoseSource.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonMapping.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderView.h"

namespace {

// Four elements, matching the count passed to Create below.
const f3dVertexElementDesc kClothElements[] = {
    {f3dFormat_R32G32B32f_In32, "position", 0},
    {f3dFormat_R32f_In32, "tension", 0},
    {f3dFormat_B8G8R8A8un_In32, "normal", 0},
    {f3dFormat_B8G8R8A8un_In32, "tangent", 0},
};

// Removes every element equal to value, keeping the order of the others.
template <class T>
void EraseValue(fShortArray<T>& array, const T& value) {
    // Scanning backward means Erase's shift never skips an element; an empty array never enters
    // the loop because the unsigned test fails at once.
    for (uint32_t i = array.Count(); i-- > 0;)
        if (array[i] == value) array.Erase(i);
}

}  // namespace

// frame starts at 1 and FlushFrame skips 0 on wraparound, so frame is never 0. flushed starts at
// 0, so the first BeginFrame flushes once, leaving frame 2 and previousFrame 1.
frModelRenderNode::frModelRenderNode(fRenderLayerBase* owningLayer, f3dDevice* renderDevice, uint32_t* instanceCounter)
    : fRenderNode(owningLayer, "Model"), device(renderDevice), counter(instanceCounter), flushed(0), active(0),
      hasWork(0), windSwitch(0), modeFlags(0), frame(1), previousFrame(0), sortedBatches(nullptr),
      drawCallback{this, &frModelRenderNode::DrawEntriesCallback},
      skinnedHead(nullptr), skinnedTail(nullptr), skinStates(nullptr), outputBuffers{}, paletteBuffers{},
      paletteCapacity{}, paletteNeed(0), seven(7), gravity(0.0f, -9.81f, 0.0f, 0.0f), windGust(), wind(),
      clothFormat(nullptr), clothBuffer(nullptr), clothOffset(0), clothNextOffset(0), skinningTicket(0),
      secondTicket(0), timeStep(0.016666668f), accumulatedTime(0.0f), maxSubsteps(3) {
    layer->VisitNodeGroups(this);
    if (device) {
        // Balanced by the Release calls at the end of the destructor, as is the stream format
        // created next.
        device->AddRef();
        clothFormat = device->GetStreamFormats().Create(kClothElements, 4, 1, -1);
    }
    if (counter) ++*counter;
}

frModelRenderNode::~frModelRenderNode() {
    // Skinning and cloth jobs may still write the output and cloth buffers, so they are waited for
    // before any buffer is released; FlushFrame then drops the per-frame lists that point at
    // instances.
    FinishSkinning();
    FlushFrame();
    for (f3dVertexBuffer*& buffer : outputBuffers)
        if (buffer) {
            buffer->Release();
            buffer = nullptr;
        }
    if (clothBuffer) {
        clothBuffer->Release();
        clothBuffer = nullptr;
    }
    for (Matrix44*& palettes : paletteBuffers) {
        MemFree(palettes);
        palettes = nullptr;
    }
    layer->VisitNodes(this);
    // Bindings that never made it into a table.
    while (fListNode* n = layerBindings.PopFront()) delete n->Owner<frModelLayerBinding>();
    while (fListNode* n = groupBindings.PopFront()) delete n->Owner<frModelGroupBinding>();
    if (clothFormat) clothFormat->Release();
    if (device) device->Release();
    ReleasePassTables();
}

void frModelRenderNode::BeginFrame() {
    // A frame that was never flushed is flushed now, so its lists do not carry into the new frame;
    // clearing flushed lets the next FlushFrame do its work.
    if (!flushed) FlushFrame();
    flushed = 0;
    active = 1;
}

void frModelRenderNode::FlushFrame() {
    // Repeated calls do nothing until BeginFrame clears flushed. On wraparound, frame 0xFFFFFFFF
    // becomes 0 and is set to 1, while previousFrame keeps 0xFFFFFFFF.
    if (flushed) return;
    flushed = 1;
    for (fListNode* n = layerBindings.Begin(); !fSentinelList::IsEnd(n); n = n->next)
        n->Owner<frModelLayerBinding>()->records.Clear();
    // Only unlinks each pose source; the list does not own them.
    while (poseList.PopFront()) {
    }
    // Only head and tail are reset; stale frameNext pointers are overwritten when a state is
    // appended again under a new frame stamp.
    skinnedHead = skinnedTail = nullptr;
    sortedBatches = nullptr;
    paletteNeed = 0;
    frameInstances.Clear();
    frameCloths.Clear();
    attached.Clear();
    previousFrame = frame;
    if (++frame == 0) frame = 1;
}

// Returns false if the item index is out of range, the item's part is not loaded, the view has no
// binding, or the record cannot be stored.
bool frModelRenderNode::SubmitInstance(fRenderView* view, frModelInstance* instance, uint32_t i, uint32_t passMask) {
    const frModelData* model = instance->part;
    if (i >= model->itemCount) return false;
    const frModelRenderItem* item = &model->items.Get()[i];
    // An item whose part is not loaded has no vertices to skin or draw.
    if (!(item->part & frModelRenderItem::kPartLoaded)) return false;
    frModelLayerBinding* binding = GetLayerBinding(view);
    if (!binding || !binding->records.PushBack({instance, item, passMask})) return false;
    // Only items 0 to 15 get a mask bit. For example, item 3 gives 0x0008, while item 20 gives 0
    // and so adds nothing to any item mask.
    const uint16_t bit = uint16_t(i < 16 ? 1u << i : 0u);

    if (frClothInstance* c = instance->cloth) {
        // A cloth's first submission in a frame resets its mask and pushes the cloth and its
        // instance at the same index of two parallel arrays; later items only OR in their bit.
        if (c->frameStamp != frame) {
            c->frameStamp = frame;
            c->itemMask = bit;
            frameCloths.PushBack(c);
            frameInstances.PushBack(instance);
        } else {
            c->itemMask |= bit;
        }
    }

    frModelSkinState* state = instance->skinState;
    // Later items of an instance already seen this frame only add their bit, so pose, skin-list
    // and matrix work runs once per instance per frame.
    if (instance->submitStamp == frame) {
        if (state) state->itemMask |= bit;
        return true;
    }
    instance->submitStamp = frame;
    if (frAnimPoseSource* root = instance->manager; root && root->frameStamp != frame) {
        // Unlinking first keeps a source from appearing twice in poseList. Its request counts
        // restart at zero and are raised by attached children and by PrepareFrame.
        root->poseLink.Unlink();
        poseList.Append(&root->poseLink);
        root->frameStamp = frame;
        root->requestedItems = 0;
        root->requestedBones = 0;
    }
    if (state) {
        if (state->frameStamp != frame) {
            // Appending at the tail with frameNext cleared keeps the list in submission order and
            // terminated.
            state->frameNext = nullptr;
            if (skinnedTail) skinnedTail->frameNext = state;
            else skinnedHead = state;
            skinnedTail = state;
            state->frameStamp = frame;
            state->itemMask = 0;
        }
        state->itemMask |= bit;
    }

    if (frModelInstance* parent = instance->parent) {
        const uint32_t bone = instance->ParentBone();
        const frSkeletonData* skeleton = parent->part->skeleton.Get();
        frAnimPoseSource* root = parent->manager;
        // The usable bone count is the smaller of the two skeletons. With 40 parent bones and 32
        // in the pose source, bone 35 is reported and attached at the parent's origin.
        uint32_t bones = skeleton ? skeleton->boneCount : 0;
        if (root && root->skeleton && root->skeleton->boneCount < bones) bones = root->skeleton->boneCount;
        if (bone == frModelInstance::kParentBoneMask) {
            instance->world = parent->world;
        } else if (bone >= bones) {
            ReportMessage(kReportError, nullptr, "Parent bone past the parent's skeleton: attached at its origin",
                          "frModelRenderNode", 0, __FILE__, __LINE__, "SubmitInstance");
            instance->world = parent->world;
        } else if (root) {
            // With a pose source, the bone's pose is not ready until Update, so the instance is
            // deferred to attached, and requestedBones is raised to bone + 1 so the pose covers
            // that bone.
            if (root->requestedBones < bone + 1) root->requestedBones = uint16_t(bone + 1);
            attached.PushBack(instance);
            return true;
        } else {
            // The skeleton is non-null here: without a root, bones can only be nonzero when the
            // part's skeleton exists.
            instance->world = Matrix44Multiply(skeleton->GetBoneMatrix(bone), parent->world);
        }
    }
    UpdateMatrices(instance);
    return true;
}

void frModelRenderNode::UpdateMatrices(frModelInstance* instance) {
    // previousWorld keeps last frame's matrix only if the instance was updated in exactly the
    // previous frame. With stamp 5 and previousFrame 5 it takes currentWorld; with stamp 3 it
    // takes world, so there is no jump from an old matrix.
    instance->previousWorld = instance->matrixStamp == previousFrame ? instance->currentWorld : instance->world;
    instance->currentWorld = instance->world;
    instance->matrixStamp = frame;
}

void frModelRenderNode::UpdateAttachedInstances() {
    for (frModelInstance* instance : attached) {
        frModelInstance* parent = instance->parent;
        frAnimPoseSource* root = parent ? parent->manager : nullptr;
        Matrix44* pose = root ? root->CurrentPose() : nullptr;
        // The parent left its pose source since the submission: its origin.
        if (pose) instance->world = Matrix44Multiply(pose[instance->ParentBone()], parent->world);
        else if (parent) instance->world = parent->world;
        UpdateMatrices(instance);
    }
    attached.Clear();
}

void frModelRenderNode::PrepareFrame() {
    active = 0;
    // Ends the intrusive list before it is walked here and later in Update.
    if (skinnedTail) skinnedTail->frameNext = nullptr;
    uint32_t need = 0;
    for (frModelSkinState* s = skinnedHead; s; s = s->frameNext) {
        const frModelData* model = s->part;
        const uint32_t m = s->itemMask;
        // The palette size comes from the lowest submitted item. For a mask of 0b0110, first is 1,
        // so item 1's paletteSize is used.
        const int32_t first = m ? std::countr_zero(m) : -1;
        const uint32_t paletteSize = first >= 0 && uint32_t(first) < model->itemCount ? model->items.Get()[first].paletteSize : 0;
        s->paletteSize = uint16_t(paletteSize);
        // hitNot3 marks a submitted mesh that is not in source mode, and hit3 marks one that is;
        // any2 looks at every mesh, submitted or not, for CPU mode.
        bool hitNot3 = false, hit3 = false, any2 = false;
        const frModelMesh* meshes = model->meshes.Get();
        for (uint32_t k = 0; k < model->meshCount; ++k) {
            const uint32_t mode = frSkinVertexFormat::Mode(meshes[k].flags);
            if (mode == frSkinVertexFormat::kModeCpu) any2 = true;
            if (meshes[k].itemMask & m) {
                if (mode == frSkinVertexFormat::kModeSource) hit3 = true;
                else hitNot3 = true;
            }
        }
        frAnimPoseSource* root = s->manager;
        // Without a skeleton of its own the part has no inverse binds to
        // build a palette from: as without a root.
        if (paletteSize == 0 || !root || !model->skeleton.Get()) hitNot3 = hit3 = false;
        uint8_t flags = uint8_t((hitNot3 ? 1 : 0) | (hit3 ? 2 : 0));
        // Flags become 5 only when no palette flag is set but some mesh of the model skins in CPU
        // mode.
        if (!flags && any2) flags = 5;
        s->paletteFlags = flags;
        if (flags & 1) need += paletteSize > 1 ? paletteSize : 1;
        if (root) {
            root->requestedItems |= uint16_t(m);
            // Each root's bone request is the largest needed by any of its states, taken from the
            // first item's level bone count when the state has one.
            const uint32_t n = s->levelBoneCounts && first >= 0 ? s->levelBoneCounts[first] : paletteSize;
            if (root->requestedBones < n) root->requestedBones = uint16_t(n);
        }
    }
    for (fListNode* n = poseList.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        auto* root = n->Owner<frAnimPoseSource>();
        const uint32_t items = root->requestedItems;
        // A source whose requests came only from attached children has no item bits and is asked
        // with -1.
        root->RequestPose(items ? std::countr_zero(items) : -1, root->requestedBones);
    }
    paletteNeed = need;
}

void frModelRenderNode::Update() {
    // hasWork is checked again before each later step, so a step that clears it skips the rest.
    hasWork = 1;
    UpdateAttachedInstances();
    if (frameCloths.Count()) UpdateCloth();
    if (hasWork) BuildVisibilityTables();
    if (hasWork) BuildPalettes();
    if (hasWork) QueueSkinning();
}

void frModelRenderNode::BuildVisibilityTables() {
    for (frModelSkinState* s = skinnedHead; s; s = s->frameNext) {
        // Only states flagged to take visibility from the pose are rebuilt; every other state
        // keeps its table as it is.
        if (!(s->flags & frModelSkinState::kVisibilityFromPose)) continue;
        const frSkeletonData* skeleton = s->part->skeleton.Get();
        const uint8_t* source = s->manager ? s->manager->visibility : nullptr;
        s->visibility = nullptr;
        if (!skeleton || !source) continue;
        const uint16_t* remap = s->mapping ? s->mapping->flagMap : nullptr;
        // Without a flag map the pose source's table is shared directly.
        if (!remap) {
            s->visibility = source;
            continue;
        }
        const uint32_t n = skeleton->flagCount;
        const uint32_t available = s->manager->skeleton ? s->manager->skeleton->flagCount : 0;
        // The table comes from the layer's arena and holds one byte per flag of the part's
        // skeleton. At least one byte is taken, so an empty skeleton still gets a table pointer.
        auto* table = static_cast<uint8_t*>(layer->Arena().Take(n ? n : 1, 4));
        if (!table) continue;
        for (uint32_t k = 0; k < n; ++k)
            table[k] = remap[k] == frSkeletonMapping::kMissing || remap[k] >= available ? 0 : source[remap[k]];
        s->visibility = table;
    }
}

void frModelRenderNode::FinishSkinning() {
    auto* fragmentLayer = dynamic_cast<fFragmentRenderLayer*>(layer);
    // Without a job queue, the tickets are dropped without waiting.
    fJobQueue* queue = fragmentLayer ? fragmentLayer->GetJobQueue() : nullptr;
    if (skinningTicket) {
        if (queue) queue->Wait(skinningTicket, 0);
        skinningTicket = 0;
    }
    // A buffer locked for a frame whose jobs all failed to post is unlocked too.
    for (f3dVertexBuffer* buffer : outputBuffers)
        if (buffer && buffer->IsLocked()) buffer->Unlock();
    if (secondTicket) {
        if (queue) queue->Wait(secondTicket, 0);
        secondTicket = 0;
        if (clothBuffer) clothBuffer->Unlock();
    }
}

void frModelRenderNode::CreateGroupBinding(fRenderPassGroup* group) {
    // Nothing is done if this node has no slot, the group has no binding array, or the group is
    // already bound.
    if (slot < 0 || !group->nodeBindings || group->nodeBindings[slot]) return;
    auto* binding = new (std::nothrow) frModelGroupBinding(this, group);
    if (!binding) return;
    // If the layer refuses the binding, it is deleted; otherwise groupBindings owns it.
    if (!fRenderLayerBase::BindGroupNode(group, this, binding)) {
        delete binding;
        return;
    }
    groupBindings.Append(&binding->link);
}

void frModelRenderNode::DestroyGroupBinding(fRenderPassGroup* group) {
    for (fListNode* n = groupBindings.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        auto* binding = n->Owner<frModelGroupBinding>();
        // Only the first binding for the group is removed.
        if (binding->group != group) continue;
        binding->link.Unlink();
        fRenderLayerBase::UnbindGroupNode(group, this, binding);
        delete binding;
        return;
    }
}

frModelLayerBinding* frModelRenderNode::GetLayerBinding(const fRenderView* view) const {
    return static_cast<frModelLayerBinding*>(OwnViewBinding(view));
}

frModelLayerBinding* frModelRenderNode::CreateLayerBinding(fRenderView* view) {
    if (slot < 0 || !view->bindings) return nullptr;
    // An occupied slot returns the existing binding rather than making another.
    if (view->bindings[slot]) return GetLayerBinding(view);
    // A new binding is stamped with the current frame.
    auto* binding = new (std::nothrow) frModelLayerBinding(this, view, frame);
    if (!binding) return nullptr;
    fRenderLayerBase::BindLayerNode(binding);
    layerBindings.Append(&binding->link);
    return binding;
}

void frModelRenderNode::OnViewRemoved(fRenderView* view) {
    frModelLayerBinding* binding = GetLayerBinding(view);
    if (!binding) return;
    binding->link.Unlink();
    delete binding;
}

void frModelRenderNode::ForgetInstance(frModelInstance* instance) {
    EraseValue(attached, instance);
    // frameInstances and frameCloths are erased at the same index so the two arrays stay parallel.
    for (uint32_t i = frameInstances.Count(); i-- > 0;)
        if (frameInstances[i] == instance) {
            frameInstances.Erase(i);
            frameCloths.Erase(i);
        }
    for (fListNode* n = layerBindings.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
        fShortArray<frModelDrawRecord>& records = n->Owner<frModelLayerBinding>()->records;
        for (uint32_t i = records.Count(); i-- > 0;)
            if (records[i].instance == instance) records.Erase(i);
    }
}

// The tail steps back to the predecessor when the last state is removed, so the next append still
// links correctly.
void frModelRenderNode::ForgetSkinState(frModelSkinState* state) {
    frModelSkinState* previous = nullptr;
    for (frModelSkinState* s = skinnedHead; s; previous = s, s = s->frameNext) {
        if (s != state) continue;
        if (previous) previous->frameNext = s->frameNext;
        else skinnedHead = s->frameNext;
        if (skinnedTail == s) skinnedTail = previous;
        return;
    }
}

void frModelRenderNode::ForgetCloth(frClothInstance* cloth) {
    // Erasing from both arrays at the same index keeps each cloth paired with its instance.
    for (uint32_t i = frameCloths.Count(); i-- > 0;)
        if (frameCloths[i] == cloth) {
            frameCloths.Erase(i);
            frameInstances.Erase(i);
        }
}
