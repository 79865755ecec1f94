/*
 * Checks cloth mesh records against a part's CPU data, gives each cloth instance per-mesh position
 * buffers, lays out a frame's output vertices and steps the simulation. AllocateStates runs
 * Validate, and only meshes that pass get their two buffers, so Step and BuildVertices treat a
 * mesh without buffers as refused and never read its records. Each frame, AssignOutputOffsets sets
 * every selected mesh's firstVertex, Step advances its state and leaves blockA as the newest
 * positions, and BuildVertices turns those into render vertices. Step's colliders, targets and
 * accumulators share one per-thread scratch block.
 */
#include "model/cloth/frModelCloth.h"

#include <cstring>
#include <utility>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "model/instance/frClothInstance.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"

namespace {

// Returns false so that Validate can report and refuse in one statement.
bool ClothRefuse(const char* why) {
    ReportMessage(kReportError, nullptr, TempFormat("Cloth mesh refused: %s", why), "frModelCloth", 0, __FILE__,
                  __LINE__, "frModelCloth::Validate");
    return false;
}

// An array of count records of size bytes at offset, inside the CPU data and
// 4-byte aligned (the records hold 32-bit fields).
bool ClothRangeOk(const frModelPart& part, uint32_t offset, uint64_t count, uint32_t size) {
    // An empty array passes even with no data or a misaligned offset. Otherwise the end is
    // computed in 64 bits: at offset 100, 10 records of 12 bytes end at 220, which must not exceed
    // cpuSize.
    if (count == 0) return true;
    if (!part.cpuData.Get() || (offset & 3u)) return false;
    return uint64_t(offset) + count * size <= part.cpuSize;
}

// The per-thread scratch of one step (colliders, targets, accumulators); it
// grows when a larger cloth needs it and is freed when the thread ends.
struct ClothScratch {
    void* block = nullptr;
    uint32_t size = 0;
    ~ClothScratch() { MemFree(block); }
    // Grows only, keeping the old block when it is large enough; growing discards the old
    // contents. Requests above 0xFFFFFFF0 return null, and a failed allocation leaves a null block
    // with size 0.
    void* Get(uint64_t bytes) {
        if (bytes > 0xFFFFFFF0u) return nullptr;
        if (bytes > size) {
            MemFree(block);
            size = 0;
            block = MemAllocAligned(16, uint32_t(bytes), 0);
            if (block) size = uint32_t(bytes);
        }
        return block;
    }
};

// Each thread has its own scratch, so steps on different threads never share it; the destructor
// frees it when the thread ends.
thread_local ClothScratch t_clothScratch;

uint32_t ClothBoneCount(const frModelData& model) {
    const frSkeletonData* sk = model.skeleton.Get();
    return sk ? sk->boneCount : 0u;
}

}  // namespace

// Everything is zeroed first, so pointers, counts, mask, flags and frame numbers start at zero
// before the listed defaults are set.
ClothUpdateBlock ClothUpdateBlock::Defaults() {
    ClothUpdateBlock b;
    std::memset(static_cast<void*>(&b), 0, sizeof b);
    b.world = Matrix44::Identity();
    b.gravity = Vector4(0.0f, -9.81f, 0.0f, 0.0f);
    b.gust = Vector4();
    b.wind = Vector4();
    b.restLengthScale = 1.0f;
    b.tensionGain = 1.0f;
    b.step = 1.0f / 60.0f;
    return b;
}

namespace frModelCloth {

bool Validate(const frModelData& model, const frModelPart& part, const frModelClothMesh& cloth, uint32_t boneCount) {
    const uint32_t n = uint32_t(cloth.anchoredCount) + cloth.simulatedCount;
    const uint32_t s = cloth.simulatedCount;
    for (int pass = 0; pass < 2; ++pass) {
        // Grouped counts must be multiples of 8 and within their pass: 24 of 30 passes, while 20
        // of 30 or 32 of 30 is refused.
        if (cloth.groupedConstraints[pass] % 8u || cloth.groupedConstraints[pass] > cloth.constraintCount[pass])
            return ClothRefuse("a grouped constraint count is not a multiple of 8 within its pass");
    }
    const uint64_t constraints = uint64_t(cloth.constraintCount[0]) + cloth.constraintCount[1];
    // Record sizes are 16, 20, 4, 4, 12 and 8 bytes. The constraint range covers both passes
    // together because pass 1's records follow pass 0's.
    if (!ClothRangeOk(part, cloth.framesOffset, cloth.frameCount, 16) || !ClothRangeOk(part, cloth.skinsOffset, n, 20) ||
        !ClothRangeOk(part, cloth.followOffset, s, 4) || !ClothRangeOk(part, cloth.collisionOffset, s, 4) ||
        !ClothRangeOk(part, cloth.constraintsOffset, constraints, 12) ||
        !ClothRangeOk(part, cloth.tensionOffset, cloth.tensionLinkCount, 8))
        return ClothRefuse("a record array lies outside the part data");
    const uint8_t* cpu = part.cpuData.Get();
    for (uint32_t i = 0; i < cloth.frameCount; ++i) {
        frClothVertexFrame f;
        std::memcpy(&f, cpu + cloth.framesOffset + 16u * i, sizeof f);
        if (f.p >= n || f.a >= n || f.b >= n || f.c >= n) return ClothRefuse("a vertex frame names a missing particle");
    }
    for (uint64_t i = 0; i < constraints; ++i) {
        frClothConstraint c;
        std::memcpy(&c, cpu + cloth.constraintsOffset + 12u * i, sizeof c);
        if (c.a >= n || c.b >= n) return ClothRefuse("a constraint names a missing particle");
    }
    for (uint32_t i = 0; i < cloth.tensionLinkCount; ++i) {
        frClothTensionLink l;
        std::memcpy(&l, cpu + cloth.tensionOffset + 8u * i, sizeof l);
        if (l.a >= n || l.b >= n) return ClothRefuse("a tension link names a missing particle");
    }
    // Skin bones are checked only when the model has a skeleton; with none, RunClothUpdate places
    // every particle by the world matrix alone.
    if (boneCount) {
        for (uint32_t i = 0; i < n; ++i) {
            frClothSkinRecord r;
            std::memcpy(&r, cpu + cloth.skinsOffset + 20u * i, sizeof r);
            for (uint8_t b : r.bone)
                if (b >= boneCount) return ClothRefuse("a particle skin names a missing bone");
        }
    }
    // Colliders are checked only when some particles are simulated. Each capsule record is 36
    // bytes with its bone index at byte 32, and each sphere record is 20 bytes with its bone index
    // at byte 16.
    if (s && (model.capsuleCount || model.sphereCount)) {
        const uint8_t* caps = reinterpret_cast<const uint8_t*>(model.capsules.Get());
        const uint8_t* sph = reinterpret_cast<const uint8_t*>(model.spheres.Get());
        if ((model.capsuleCount && !caps) || (model.sphereCount && !sph)) return ClothRefuse("colliders are missing");
        for (uint32_t i = 0; boneCount && i < model.capsuleCount; ++i) {
            uint32_t b;
            std::memcpy(&b, caps + 36u * i + 32u, 4);
            if (b >= boneCount) return ClothRefuse("a capsule names a missing bone");
        }
        for (uint32_t i = 0; boneCount && i < model.sphereCount; ++i) {
            uint32_t b;
            std::memcpy(&b, sph + 20u * i + 16u, 4);
            if (b >= boneCount) return ClothRefuse("a sphere names a missing bone");
        }
    }
    return true;
}

static void ClothFreeStates(frClothInstance& set) {
    if (set.states) {
        for (uint32_t i = 0; i < set.stateCount; ++i) {
            MemFree(set.states[i].blockA);
            MemFree(set.states[i].blockB);
        }
        MemFree(set.states);
    }
    set.states = nullptr;
    set.stateCount = 0;
}

// The result of AllocateStates is dropped here, and AllocateStates itself repeats the freeing and
// the stamp reset.
void InitClothSet(frClothInstance& set) {
    ClothFreeStates(set);
    set.frameStamp = 0;
    AllocateStates(set);
}

bool AllocateStates(frClothInstance& set) {
    ClothFreeStates(set);
    set.frameStamp = 0;
    const frModelData* model = set.part;
    // A set with no model or no cloth meshes succeeds with no states; a missing mesh array fails.
    if (!model || !model->clothCount) return true;
    const frModelClothMesh* cloths = model->cloths.Get();
    if (!cloths) return false;
    const uint32_t k = model->clothCount;
    set.states = static_cast<frClothRecordState*>(MemAllocAligned(16, k * uint32_t(sizeof(frClothRecordState)), 0));
    if (!set.states) return false;
    std::memset(static_cast<void*>(set.states), 0, k * sizeof(frClothRecordState));
    set.stateCount = uint16_t(k);
    const uint32_t bones = ClothBoneCount(*model);
    bool ok = true;
    for (uint32_t i = 0; i < k; ++i) {
        const frModelClothMesh& c = cloths[i];
        const frModelPart* part = c.part.Get();
        const uint32_t n = uint32_t(c.anchoredCount) + c.simulatedCount;
        // A mesh with no part, no particles or a failed Validate keeps null buffers: Step returns
        // 0 for it and BuildVertices writes zeros.
        if (!part || n == 0 || !Validate(*model, *part, c, bones)) continue;
        // Each buffer holds one 16-byte vector per particle, so 100 particles take 1600 bytes per
        // buffer.
        void* a = MemAllocAligned(16, n * 16u, 0);
        void* b = MemAllocAligned(16, n * 16u, 0);
        // A failed pair frees whichever half succeeded and makes the result false, but later
        // meshes still get their buffers.
        if (!a || !b) {
            MemFree(a);
            MemFree(b);
            ok = false;
            continue;
        }
        set.states[i].blockA = a;
        set.states[i].blockB = b;
    }
    return ok;
}

// Selected meshes get consecutive ranges from base: frame counts 300 and 200 give firstVertex base
// and base + 300, and the call returns 500. Meshes without buffers are counted too, because their
// ranges are written as zeros.
uint32_t AssignOutputOffsets(frClothInstance& set, uint32_t base) {
    const frModelData* model = set.part;
    if (!model || !set.states) return 0;
    const frModelClothMesh* cloths = model->cloths.Get();
    uint32_t total = 0;
    for (uint32_t i = 0; i < set.stateCount; ++i) {
        if (!(cloths[i].itemMask & set.itemMask)) continue;
        set.states[i].firstVertex = base + total;
        total += cloths[i].frameCount;
    }
    return total;
}

uint32_t Step(frClothRecordState& state, const ClothUpdateBlock& driver, const frModelData& model,
              const frModelPart& part, const frModelClothMesh& cloth, const Matrix44* bones, bool useBones,
              Kernel kernel) {
    if (!state.blockA || !state.blockB) return 0;  // refused mesh
    const uint8_t* cpu = part.cpuData.Get();
    const uint32_t f = cloth.anchoredCount, s = cloth.simulatedCount, all = f + s;
    // A stamp of 0 means never stepped (frame numbers skip 0), so the first
    // step resets even when the driver's previous frame is 0.
    const bool continuing = (driver.flags & ClothUpdateBlock::kContinue) && state.frameStamp != 0 &&
                            state.frameStamp == driver.previousFrame;
    state.frameStamp = driver.frame;
    // n = S when continuing, so SkinParticlesTwice skins only the F anchored particles into both
    // buffers. On a reset, all F + S are skinned into both, so simulated particles restart at the
    // skinned pose with no velocity and no substeps run in this call.
    const uint32_t n = continuing ? s : 0u;
    const auto* skins = reinterpret_cast<const frClothSkinRecord*>(cpu + cloth.skinsOffset);
    SkinParticlesTwice(all - n, skins, static_cast<Vector4*>(state.blockA), static_cast<Vector4*>(state.blockB), bones,
                       useBones, kernel);
    const auto* records = reinterpret_cast<const frClothConstraint*>(cpu + cloth.constraintsOffset);
    uint32_t ran = 0;
    if (n > 0 && driver.stepCount) {
        const uint32_t caps = model.capsuleCount, spheres = model.sphereCount;
        // Scratch layout, with each part a multiple of 16 bytes so that alignment holds: capsules,
        // spheres, S targets, then F + S accumulators. For example, 2 capsules, 3 spheres, S 100
        // and F + S 120 need 64 + 48 + 1600 + 1920 = 3632 bytes.
        const uint64_t bytes = 32ull * caps + 16ull * spheres + 16ull * s + 16ull * all;
        auto* scratch = static_cast<uint8_t*>(t_clothScratch.Get(bytes));
        if (!scratch) return 0;
        auto* capsOut = reinterpret_cast<frClothCapsule*>(scratch);
        auto* spheresOut = reinterpret_cast<frClothSphere*>(scratch + 32ull * caps);
        auto* targets = reinterpret_cast<Vector4*>(scratch + 32ull * caps + 16ull * spheres);
        Vector4* acc = targets + s;
        if (caps) TransformCapsules(capsOut, model.capsules.Get(), caps, bones, useBones);
        if (spheres) TransformSpheres(spheresOut, model.spheres.Get(), spheres, bones, useBones);
        // Targets are the skinned positions of the simulated particles, whose skin records start
        // after the F anchored ones.
        SkinParticles(s, reinterpret_cast<const frClothSkinRecord*>(cpu + cloth.skinsOffset + 20u * f), targets, bones,
                      useBones, kernel);
        const Vector4& w = driver.wind;
        // Wind applies only when the squared wind speed times the response exceeds 0.001: wind
        // (0.1, 0, 0) with response 0.05 gives 0.0005, so no wind.
        const bool wind = ((w.x * w.x + w.y * w.y) + w.z * w.z) * cloth.windResponse > 0.001f;
        const auto* follow = reinterpret_cast<const float*>(cpu + cloth.followOffset);
        const auto* collide = reinterpret_cast<const float*>(cpu + cloth.collisionOffset);
        const auto* frames = reinterpret_cast<const frClothVertexFrame*>(cpu + cloth.framesOffset);
        // Bit 0 of the cloth flags passes a cap of 0 to the constraint solver; otherwise the cap
        // is kNoCap.
        const float cap = (cloth.clothFlags & 1u) ? 0.0f : kNoCap;
        for (uint32_t sub = 0; sub < driver.stepCount; ++sub) {
            // After the swap, blockA holds the older positions, which Integrate overwrites with
            // new ones computed from blockB. Anchored particles were skinned into both buffers, so
            // the swap leaves them in place.
            std::swap(state.blockA, state.blockB);
            auto* cur = static_cast<Vector4*>(state.blockA);
            const auto* latest = static_cast<const Vector4*>(state.blockB);
            Integrate(s, latest + f, cur + f, targets, follow, cloth.damping, cloth.gain, driver.step, driver.gravity,
                      kernel);
            if (wind)
                ApplyWind(cur, f, s, frames, cloth.frameCount, acc, all, driver.gust, w, cloth.windResponse,
                          driver.step, kernel);
            if (spheres) CollideSpheres(cur + f, s, collide, spheresOut, spheres, kernel);
            if (caps) CollideCapsules(cur + f, s, collide, capsOut, caps, kernel);
            for (uint32_t it = 0; it < cloth.iterations; ++it) {
                SolveConstraints(cur, records, cloth.groupedConstraints[0], cloth.constraintCount[0],
                                 cloth.stiffness[0], driver.restLengthScale, cap, kernel);
                // Pass 1's records start after pass 0's, constraintCount[0] records of 12 bytes
                // in.
                SolveConstraints(cur, reinterpret_cast<const frClothConstraint*>(
                                          reinterpret_cast<const uint8_t*>(records) + 12ull * cloth.constraintCount[0]),
                                 cloth.groupedConstraints[1], cloth.constraintCount[1], cloth.stiffness[1],
                                 driver.restLengthScale, cap, kernel);
            }
        }
        ran = driver.stepCount;
    }
    // Tension is taken from blockA whether or not substeps ran, over the constraints of both
    // passes and the tension links.
    if (driver.flags & ClothUpdateBlock::kTension) {
        auto* cur = static_cast<Vector4*>(state.blockA);
        AccumulateTension(cur, records, cloth.constraintCount[0] + cloth.constraintCount[1], driver.tensionGain,
                          kernel);
        AccumulateLinkTension(cur, reinterpret_cast<const frClothTensionLink*>(cpu + cloth.tensionOffset),
                              cloth.tensionLinkCount, driver.tensionGain, kernel);
    }
    return ran;
}

void BuildVertices(frClothVertex* out, const Vector4* positions, const frModelPart& part,
                   const frModelClothMesh& cloth, Kernel kernel) {
    if (!positions) {  // refused mesh: its range is written as zero vertices
        std::memset(static_cast<void*>(out), 0, size_t(cloth.frameCount) * sizeof(frClothVertex));
        return;
    }
    BuildVerticesFrom(out, positions, reinterpret_cast<const frClothVertexFrame*>(part.cpuData.Get() + cloth.framesOffset),
                      cloth.frameCount, kernel);
}

}  // namespace frModelCloth
