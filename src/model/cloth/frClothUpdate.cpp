// The per-frame cloth driver: the mesh node's cloth pass over its ring
// buffer, a cloth instance's update block and the update of one instance.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/debug/fReport.h"
#include "model/cloth/frModelCloth.h"
#include "model/instance/frClothInstance.h"
#include "model/instance/frModelInstance.h"
#include "model/node/frMeshNode.h"
#include "model/node/frModelPalette.h"
#include "model/pose/frAnimPoseSource.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"

namespace {

// Cloth buffer sizes are rounded up to a multiple of this: needing 5000 vertices gives (5000 +
// 4095) / 4096 * 4096 = 8192.
constexpr uint32_t kClothBufferStep = 4096;  // vertices

// The bone matrices of one update; kept per thread so a frame allocates
// only when a larger skeleton comes along.
thread_local std::vector<Matrix44> t_clothUpdateBones;

void ClothUpdateReport(const char* what) {
    ReportMessage(kReportError, nullptr, what, "frMeshNode", 0, __FILE__, __LINE__, "frMeshNode::UpdateCloth");
}

}  // namespace

// With no part, states, output or cloth meshes nothing is written, so the output range keeps
// whatever it held.
void RunClothUpdate(const ClothUpdateBlock& block) {
    const frModelData* model = block.part;
    if (!model || !block.states || !block.output || !model->clothCount) return;
    const frModelClothMesh* cloths = model->cloths.Get();
    if (!cloths) return;

    // Until a pose is composed, bones points at the single world matrix and evaluated stays false,
    // so the cloth code is told not to index bones.
    const Matrix44* bones = &block.world;
    bool evaluated = false;
    const frSkeletonData* skeleton = model->skeleton.Get();
    const uint32_t skeletonBones = skeleton ? skeleton->boneCount : 0;
    if (block.pose && block.boneSource && block.mask && skeletonBones) {
        uint32_t level = 0;
        while (!(block.mask & (1u << level))) ++level;
        uint32_t n = level < model->itemCount ? model->items.Get()[level].paletteSize : 0;
        if (n > skeletonBones) n = skeletonBones;
        // The bone count is the smallest of the item's palette, the skeleton and the pose: palette
        // 40, skeleton 32 and pose 30 give 30.
        if (n > block.poseBoneCount) n = block.poseBoneCount;
        if (n) {
            // Room for every bone a particle may name; bones past the item's
            // count stay at rest (the world alone in world space).
            std::vector<Matrix44>& scratch = t_clothUpdateBones;
            // The scratch only grows, so later frames with smaller skeletons reuse it without
            // allocating.
            if (scratch.size() < skeletonBones) scratch.resize(skeletonBones);
            const frModelPaletteDriver driver{block.boneSource, &block.world, block.flags};
            frModelPalette::Compose(scratch.data(), static_cast<const Matrix44*>(block.pose), driver, n);
            const Matrix44 rest =
                (block.flags & frModelPaletteDriver::kWorldSpace) ? block.world : Matrix44::Identity();
            for (uint32_t k = n; k < skeletonBones; ++k) scratch[k] = rest;
            bones = scratch.data();
            evaluated = true;
        }
    }

    const uint32_t count = model->clothCount;
    for (uint32_t k = 0; k < count; ++k) {
        const frModelClothMesh& cloth = cloths[k];
        // Meshes outside the mask keep their state and write nothing; AssignOutputOffsets applies
        // the same test, so no output range was reserved for them.
        if (!(cloth.itemMask & block.mask)) continue;
        frClothRecordState& state = block.states[k];
        frClothVertex* out = block.output + state.firstVertex;
        const frModelPart* part = cloth.part.Get();
        if (!part) {
            std::memset(static_cast<void*>(out), 0, size_t(cloth.frameCount) * sizeof(frClothVertex));
            continue;
        }
        frModelCloth::Step(state, block, *model, *part, cloth, bones, evaluated);
        // Step leaves the newest positions in blockA, which is why the vertices are built from it.
        frModelCloth::BuildVertices(out, static_cast<const Vector4*>(state.blockA), *part, cloth);
    }
}

// Starts from Defaults and overwrites only what the instance, node and manager supply; wind stays
// at the default unless the node's wind switch is on.
void frClothInstance::Update(frClothVertex* output, uint32_t stepCount) {
    ClothUpdateBlock block = ClothUpdateBlock::Defaults();
    if (instance) block.world = instance->currentWorld;
    if (node) {
        block.gravity = node->gravity;
        if (node->windSwitch) {
            block.gust = node->windGust;
            block.wind = node->wind;
        }
        block.step = node->timeStep;
        block.frame = node->frame;
        block.previousFrame = node->previousFrame;
    }
    block.restLengthScale = restLengthScale;
    block.tensionGain = tensionGain;
    block.stepCount = stepCount;
    block.mask = itemMask;
    block.flags = flags;
    if (manager) {
        block.pose = manager->CurrentPose();
        // A pose without a skeleton gives a count of zero, which keeps RunClothUpdate on the world
        // matrix alone.
        block.poseBoneCount = block.pose && manager->skeleton ? manager->skeleton->boneCount : 0;
    }
    block.boneSource = instance ? instance->boneMatrices : nullptr;
    block.part = part;
    block.states = states;
    block.output = output;
    RunClothUpdate(block);
}

// Fixed-step accumulator: with timeStep 1/60 and 0.04 s accumulated, two steps run and about
// 0.0067 s carries over. Nonpositive or non-finite input adds nothing, and a nonpositive timeStep
// gives zero steps.
uint32_t frModelRenderNode::AdvanceTime(float seconds) {
    if (seconds > 0.0f && std::isfinite(seconds)) accumulatedTime += seconds;
    uint32_t steps = 0;
    if (timeStep > 0.0f) {
        while (steps < maxSubsteps && accumulatedTime >= timeStep) {
            accumulatedTime -= timeStep;
            ++steps;
        }
    }
    // Once the substep cap is reached, the remaining time is dropped, so a long stall leaves no
    // backlog for later frames.
    if (steps && steps == maxSubsteps) accumulatedTime = 0.0f;
    clothStepCount = steps;
    return steps;
}

void frMeshNode::UpdateCloth() {
    uint64_t total = 0;
    // All cloths' meshes get consecutive offsets counted from zero, relative to the range locked
    // below; the sum is kept in 64 bits.
    for (frClothInstance* cloth : frameCloths) total += frModelCloth::AssignOutputOffsets(*cloth, uint32_t(total));
    if (total == 0) return;
    // Keeps the rounding up to kClothBufferStep within 32 bits.
    if (total > 0xFFFFFFFFull - kClothBufferStep) {
        ClothUpdateReport("Cloth vertices of the frame do not fit in a buffer: nothing written");
        return;
    }
    if (!clothBuffer || clothBuffer->GetElementCount() < total) {
        if (clothBuffer) clothBuffer->Release();
        clothBuffer = nullptr;
        clothNextOffset = 0;
        const uint32_t size = uint32_t((total + kClothBufferStep - 1) / kClothBufferStep * kClothBufferStep);
        if (device && clothFormat) clothBuffer = device->CreateVertexBuffer(clothFormat, size, kf3dUsageDynamic);
        if (!clothBuffer) {
            ClothUpdateReport("Cloth buffer could not be made: nothing written");
            return;
        }
    }
    // The buffer is used as a ring: with 8192 vertices, next offset 6000 and 3000 needed, 9000
    // exceeds 8192, so this frame starts again at 0.
    if (uint64_t(clothNextOffset) + total > clothBuffer->GetElementCount()) clothNextOffset = 0;
    clothOffset = clothNextOffset;
    clothNextOffset += uint32_t(total);
    auto* out = static_cast<frClothVertex*>(
        LockClothRange(clothOffset, uint32_t(total), clothOffset == 0 ? kf3dLockDiscard : kf3dLockNoOverwrite));
    if (!out) {
        ClothUpdateReport("Cloth buffer could not be locked: nothing written");
        return;
    }
    for (frClothInstance* cloth : frameCloths) cloth->Update(out, clothStepCount);
    clothBuffer->Unlock();
}

void* frMeshNode::LockClothRange(uint32_t first, uint32_t count, uint32_t mode) {
    return clothBuffer ? clothBuffer->Lock(first, count, mode) : nullptr;
}
