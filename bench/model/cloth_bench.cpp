// Cloth step and vertex writer of a 32 x 32 sheet (32 anchored, 992
// simulated; two constraint passes, 4 iterations, 4 substeps, a capsule, a
// sphere, wind on), SIMD kernels against the scalar reference in the same run.
// ratio = SIMD time / reference time, the median over the iterations' pairs of
// calls (goal: at most 0.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/mem/Ptr32.h"
#include "core/mem/fArena.h"
#include "core/mem/fHeap.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "model/cloth/frModelCloth.h"
#include "model/instance/frClothInstance.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"

#include "model/ModelBench.h"

namespace {

// Builds one cloth sheet's records in the arena heap, where they refer to each other through Ptr32
// links; each benchmark function keeps its own sheet as a static, and it lives until the program
// ends.
struct ClothBenchSheet {
    frModelData* model;
    frModelPart* part;
    frModelClothMesh* cloth;

    ClothBenchSheet() {
        // Vertex ids run row by row, id = j * w + i, so ids 0 to 31 are the first row and n is
        // 1024.
        const uint16_t w = 32, h = 32, n = w * h;
        std::vector<frClothSkinRecord> skins;
        std::vector<frClothVertexFrame> frames;
        std::vector<frClothConstraint> cons[2];
        std::vector<frClothTensionLink> links;
        auto id = [&](int i, int j) { return uint16_t(j * w + i); };
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                frClothSkinRecord r{};
                // Rows 16 and below skin to bone 1 and the upper half to bone 0, each vertex fully
                // weighted (255) to that one bone, at a bind point that moves 0.1 in x and -0.1 in
                // y per grid step.
                r.bone[0] = j >= 16 ? 1 : 0;
                r.weight[0] = 255;
                r.bind[0] = 0.1f * float(i);
                r.bind[1] = -0.1f * float(j);
                skins.push_back(r);
                // Each frame names its vertex twice, then a neighbour along the row and one along
                // the column; on the last column or row the left or upper neighbour is taken, so
                // every vertex has both.
                frClothVertexFrame f{id(i, j), id(i, j), i + 1 < w ? id(i + 1, j) : id(i - 1, j),
                                     j + 1 < h ? id(i, j + 1) : id(i, j - 1), {127, 127, 254, 127}, {127, 254, 127, 254}};
                frames.push_back(f);
            }
        for (int j = 0; j < h; ++j)
            for (int i = 0; i + 1 < w; ++i) cons[0].push_back({id(i, j), id(i + 1, j), 0.1f, 0.5f});
        for (int j = 0; j + 1 < h; ++j)
            for (int i = 0; i < w; ++i) cons[1].push_back({id(i, j), id(i, j + 1), 0.1f, j ? 0.5f : 0.0f});
        for (int j = 0; j + 1 < h; ++j)
            for (int i = 0; i + 1 < w; ++i) links.push_back({id(i, j), id(i + 1, j + 1), 0.1414f});
        // s = 1024 - 32 = 992 simulated vertices; c0 and c1 are 992 each.
        const uint32_t s = n - w, c0 = uint32_t(cons[0].size()), c1 = uint32_t(cons[1].size());
        // One block holds every table, at offsets that take a frame as 16 bytes, a skin 20, a
        // weight 4, a constraint 12 and a link 8: frames at 0, skins 16384, follow 36864,
        // collision 40832, constraints 44800, links 68608, size 76296.
        const uint32_t framesOff = 0, skinsOff = framesOff + 16 * n, followOff = skinsOff + 20 * n,
                       collideOff = followOff + 4 * s, consOff = collideOff + 4 * s, linksOff = consOff + 12 * (c0 + c1),
                       size = linksOff + 8 * uint32_t(links.size());
        uint8_t* cpu = modelbench::ArenaAlloc<uint8_t>(size);
        std::memcpy(cpu + framesOff, frames.data(), 16 * n);
        std::memcpy(cpu + skinsOff, skins.data(), 20 * n);
        // The follow and collision weights are 1 for each simulated vertex.
        std::vector<float> ones(s, 1.0f);
        std::memcpy(cpu + followOff, ones.data(), 4 * s);
        std::memcpy(cpu + collideOff, ones.data(), 4 * s);
        std::memcpy(cpu + consOff, cons[0].data(), 12 * c0);
        // The second pass's constraints follow the first's directly, starting at consOff + 12 *
        // c0.
        std::memcpy(cpu + consOff + 12 * c0, cons[1].data(), 12 * c1);
        std::memcpy(cpu + linksOff, links.data(), 8 * links.size());
        part = modelbench::ArenaAlloc<frModelPart>(sizeof(frModelPart));
        part->cpuSize = size;
        part->cpuData = Ptr32<uint8_t>::Make(cpu);
        cloth = modelbench::ArenaAlloc<frModelClothMesh>(sizeof(frModelClothMesh));
        cloth->part = Ptr32<frModelPart>::Make(part);
        cloth->itemMask = 1;
        cloth->frameCount = n;
        cloth->anchoredCount = w;
        cloth->simulatedCount = uint16_t(s);
        // Counts rounded down to a multiple of 8: 992 & ~7 is 992, so every constraint falls in
        // the grouped part.
        cloth->groupedConstraints[0] = c0 & ~7u;
        cloth->groupedConstraints[1] = c1 & ~7u;
        cloth->constraintCount[0] = c0;
        cloth->constraintCount[1] = c1;
        cloth->tensionLinkCount = uint32_t(links.size());
        cloth->framesOffset = framesOff;
        cloth->skinsOffset = skinsOff;
        cloth->followOffset = followOff;
        cloth->collisionOffset = collideOff;
        cloth->constraintsOffset = consOff;
        cloth->tensionOffset = linksOff;
        cloth->stiffness[0] = cloth->stiffness[1] = 1.0f;
        cloth->damping = 0.5f;
        cloth->gain = 1.0f;
        cloth->windResponse = 1.0f;
        cloth->iterations = 4;
        auto* skeleton = modelbench::ArenaAlloc<frSkeletonData>(sizeof(frSkeletonData));
        skeleton->boneCount = 2;
        // The capsule's 8 floats fill 32 of its 36 zeroed bytes; the sphere's 4 floats fill 16 of
        // its 20.
        auto* caps = modelbench::ArenaAlloc<uint8_t>(36);
        const float capsule[8] = {0, -1.5f, 0.05f, 1, 0, 0, 0.2f, 3.0f};
        std::memcpy(caps, capsule, 32);
        auto* sph = modelbench::ArenaAlloc<uint8_t>(20);
        const float sphere[4] = {1.5f, -2.0f, 0.1f, 0.3f};
        std::memcpy(sph, sphere, 16);
        model = modelbench::ArenaAlloc<frModelData>(sizeof(frModelData));
        model->clothCount = 1;
        model->cloths = Ptr32<frModelClothMesh>::Make(cloth);
        model->skeleton = Ptr32<frSkeletonData>::Make(skeleton);
        model->capsuleCount = 1;
        model->capsules = Ptr32<frModelCapsuleCollider>::Make(reinterpret_cast<frModelCapsuleCollider*>(caps));
        model->sphereCount = 1;
        model->spheres = Ptr32<frModelSphereCollider>::Make(reinterpret_cast<frModelSphereCollider*>(sph));
    }
};

void ClothStepBench(benchmark::State& state) {
    static ClothBenchSheet sheet;
    // Two instances of the same sheet, so the SIMD and reference kernels each advance their own
    // state from identical inputs.
    frClothInstance simd(sheet.model, nullptr, nullptr, nullptr), ref(sheet.model, nullptr, nullptr, nullptr);
    frModelCloth::InitClothSet(simd);
    frModelCloth::InitClothSet(ref);
    Matrix44 bones[2] = {Matrix44::Identity(), Matrix44::Identity()};
    ClothUpdateBlock d = ClothUpdateBlock::Defaults();
    d.flags = 3;
    d.stepCount = 4;
    d.wind = Vector4(0.05f, 0, 0.2f, 0);
    d.gust = Vector4(0.7f, 1.3f, 0.2f, 0.4f);
    std::vector<double> ratios;
    uint32_t frame = 1;
    for (auto _ : state) {
        d.frame = frame;
        // Each iteration steps one frame on from the last, so both states see an unbroken frame
        // sequence.
        d.previousFrame = frame - 1;
        ++frame;
        const double t0 = modelbench::ThreadSeconds();
        frModelCloth::Step(simd.states[0], d, *sheet.model, *sheet.part, *sheet.cloth, bones, true,
                           frModelCloth::Kernel::Simd);
        const double t1 = modelbench::ThreadSeconds();
        frModelCloth::Step(ref.states[0], d, *sheet.model, *sheet.part, *sheet.cloth, bones, true,
                           frModelCloth::Kernel::Reference);
        const double t2 = modelbench::ThreadSeconds();
        // The first pair (frame 2 after the increment) is left out; from the second pair on, each
        // SIMD time over its reference time is kept.
        if (frame > 2) ratios.push_back((t1 - t0) / (t2 - t1));
        // Under UseManualTime the reported time is the SIMD step alone; the reference time enters
        // only the ratio.
        state.SetIterationTime(t1 - t0);
    }
    // Median picks the upper middle of an even count.
    state.counters["ratio"] = modelbench::Median(ratios);
}

void ClothVerticesBench(benchmark::State& state) {
    static ClothBenchSheet sheet;
    frClothInstance set(sheet.model, nullptr, nullptr, nullptr);
    frModelCloth::InitClothSet(set);
    Matrix44 bones[2] = {Matrix44::Identity(), Matrix44::Identity()};
    ClothUpdateBlock d = ClothUpdateBlock::Defaults();
    d.frame = 1;
    // One step from the defaults fills the state whose blockA the vertex writer then reads as
    // Vector4s.
    frModelCloth::Step(set.states[0], d, *sheet.model, *sheet.part, *sheet.cloth, bones, true);
    std::vector<frClothVertex> out(sheet.cloth->frameCount);
    const auto* x = static_cast<const Vector4*>(set.states[0].blockA);
    std::vector<double> ratios;
    for (auto _ : state) {
        const double t0 = modelbench::ThreadSeconds();
        // Both kernels read the same state and write the same output, so the timed pair differs
        // only in the kernel.
        frModelCloth::BuildVertices(out.data(), x, *sheet.part, *sheet.cloth, frModelCloth::Kernel::Simd);
        const double t1 = modelbench::ThreadSeconds();
        frModelCloth::BuildVertices(out.data(), x, *sheet.part, *sheet.cloth, frModelCloth::Kernel::Reference);
        const double t2 = modelbench::ThreadSeconds();
        // Keeps the output writes from being dropped by the compiler.
        benchmark::DoNotOptimize(out.data());
        ratios.push_back((t1 - t0) / (t2 - t1));
        state.SetIterationTime(t1 - t0);
    }
    state.counters["ratio"] = modelbench::Median(ratios);
}

}  // namespace

BENCHMARK(ClothStepBench)->UseManualTime();
BENCHMARK(ClothVerticesBench)->UseManualTime();
