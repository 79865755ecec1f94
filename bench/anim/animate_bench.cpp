// The Animate stage against the scalar reference in the same run: 100 roots
// of 60 bones, each playing 1, 3 or 6 leaves (compressed and uncompressed
// clips of 64 frames, interpolating; with 3 and 6 leaves one is mirrored
// and one additive). Each iteration poses every bone of every root.
// Argument: leaves per root. Counter: ns per bone per leaf.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "anim/AnimAnimateRef.h"
#include "anim/AnimSampleRef.h"
#include "anim/module/frAnimModule.h"
#include "anim/module/frAnimStageSets.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/root/frAnimCursor.h"
#include "anim/root/frAnimManagerRoot.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fHeap.h"
#include "model/skeleton/frSkeletonData.h"

namespace {

// Bones per skeleton, roots per run and frames per generated clip. MakeSkeleton's 4096-byte layout
// is sized for 60 bones: names end at byte 248, the bind records end at 256 + 60 * 32 = 2176,
// parents take 2176..2236 and the mirror table 2240..2300.
constexpr uint32_t kBones = 60, kRoots = 100, kFrames = 64;

struct AnimateFixture {
    AnimateFixture() {
        frAnim::Init(&immediate);
        heap = new fHeap(64u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
        skeleton = MakeSkeleton();
        // Six clips with seeds 11 to 16; clips 1, 3 and 5 are compressed. A clip that fails to
        // place or to drive the skeleton is skipped, so fewer than six can remain, and RunAnimate
        // then skips with an error.
        for (uint32_t c = 0; c < 6; ++c) {
            anw::SampleClipDesc d;
            d.tracks =
                anw::MakeTracks(kFrames, kBones, kBones, 0, 0, anw::TrackShape::RandomWalk, 1.0f, 11 + c);
            d.compressed = c % 2 == 1;
            d.duration = 2.0f;
            Animation* clip = anw::PlaceSampleClip(d, heap);
            if (!clip || !anw::DriveSkeleton(clip, skeleton, heap)) continue;
            clip->motionRotation = clip->motionTranslation = 0xFF;
            // Only clip 2 is additive, and Roots gives it to leaf 2, so the 3- and 6-leaf runs
            // contain one additive leaf.
            if (c == 2) clip->flags |= kAnimClipAdditive;
            clips.push_back(clip);
        }
    }
    // 60 bones in a tree (parent (i - 1) / 2), mirrored in pairs, bone 3
    // designated, turned bind rotations.
    frSkeletonData* MakeSkeleton() {
        // The header and every table share one zeroed block, so any slot left unset reads as zero.
        auto* mem = static_cast<uint8_t*>(heap->Alloc(16, 4096, 0));
        std::memset(mem, 0, 4096);
        auto* s = reinterpret_cast<frSkeletonData*>(mem);
        auto* names = reinterpret_cast<uint16_t*>(mem + 128);
        auto* bind = reinterpret_cast<float*>(mem + 256);
        uint8_t* parents = mem + 256 + kBones * 32;
        uint8_t* mirror = parents + 64;
        for (uint32_t i = 0; i < kBones; ++i) {
            names[i] = uint16_t(100 + i);
            // Parent index (i - 1) / 2 is always smaller than the child's: bones 1 and 2 hang
            // under 0, and bones 3 and 4 under 1. Bone 0 gets 255 as its parent.
            parents[i] = i == 0 ? 255 : uint8_t((i - 1) / 2);
            // Odd bones pair with the next bone and even bones with the previous one, so 1 pairs
            // with 2 and 3 with 4. Bone 0 maps to itself, and so does bone 59, because 60 is out
            // of range.
            mirror[i] = uint8_t(i % 2 ? (i + 1 < kBones ? i + 1 : i) : (i > 0 ? i - 1 : 0));
            const float a = 0.05f * float(i);
            // The last four values always have length 1, because 0.6² + 0.8² = 1 and sin² + cos² =
            // 1.
            const float rec[8] = {float(i) * 0.1f, 0.5f, -1.0f, 1.0f, std::sin(a) * 0.6f, 0.0f, std::sin(a) * 0.8f,
                                  std::cos(a)};
            std::memcpy(bind + 8 * i, rec, sizeof rec);
        }
        s->boneCount = kBones;
        s->designatedBone = 3;
        s->slots[frSkeletonData::kBoneNames] = Ptr32<uint16_t>::Make(names).offset;
        s->slots[frSkeletonData::kBindPose] = Ptr32<float>::Make(bind).offset;
        s->slots[frSkeletonData::kParents] = Ptr32<uint8_t>::Make(parents).offset;
        s->slots[frSkeletonData::kMirror] = Ptr32<uint8_t>::Make(mirror).offset;
        return s;
    }
    // kRoots roots with `leaves` leaves each, advanced into the clip.
    std::vector<std::unique_ptr<frAnimManagerRoot>> Roots(uint32_t leaves) {
        std::vector<std::unique_ptr<frAnimManagerRoot>> roots;
        // Leaf k: clip k (clip 2 is additive, leaf 0 mirrored once there
        // are 3); priorities 3, 2, 1 in turn.
        for (uint32_t r = 0; r < kRoots; ++r) {
            auto root = std::make_unique<frAnimManagerRoot>(skeleton);
            for (uint32_t k = 0; k < leaves && k < clips.size(); ++k) {
                // A single leaf plays clip 1, the first compressed clip, rather than clip 0. With
                // 3 or 6 leaves, leaf k plays clip k.
                const uint32_t clip = leaves == 1 ? 1 : k;
                const bool mirrored = leaves >= 3 && k == 0;
                // r % 7 gives roots seven staggered values, 0.0 to 0.6, so the roots are not all
                // posed at the same point. 3 - k % 3 gives 3, 2, 1, 3, 2, 1, and the fifth value
                // rises by 0.1 per leaf from 0.3.
                const frAnimPlayParams p{kAnimPlayLoop | kAnimPlayForwards | (mirrored ? kAnimPlayMirrored : 0u),
                                         0.1f * float(r % 7), 1.0f, 3 - k % 3, 0.3f + 0.1f * float(k), 0.0f};
                root->AddAnimation(nullptr, clips[clip], &p, "bench");
            }
            // This is the only advance. The timed loop never advances, so every iteration poses
            // the same time.
            root->SourceAdvance(0.0137f);
            roots.push_back(std::move(root));
        }
        return roots;
    }

    frAnimImmediateStageHandlers immediate;
    fHeap* heap = nullptr;
    frSkeletonData* skeleton = nullptr;
    std::vector<Animation*> clips;
};

AnimateFixture& Fixture() {
    // Built on first call and never deleted. Both benchmarks and every argument share one heap,
    // skeleton and clip set.
    static AnimateFixture* f = new AnimateFixture();
    return *f;
}

void RunAnimate(benchmark::State& state, bool reference) {
    AnimateFixture& f = Fixture();
    const uint32_t leaves = uint32_t(state.range(0));
    if (f.clips.size() < 6) {
        state.SkipWithError("no clips");
        return;
    }
    // Roots are built before timing, fresh for each argument.
    auto roots = f.Roots(leaves);
    frAnimBoneMask all{};
    all.count = kBones;
    for (uint32_t b = 0; b < kBones; ++b) frAnimBoneMask::Set(&all, b);
    for (auto _ : state) {
        for (auto& root : roots) {
            // The reset runs inside the timed loop, so its cost counts for both variants.
            root->ResetBlendTree(true);
            if (reference) {
                anw::RefPose pose = anw::RefAnimate(*root, all, 1);
                benchmark::DoNotOptimize(pose.pose.data());
            } else {
                root->Animate(&all, 1);
                // Keeps poseBuffers[1] alive, matching the 1 passed to Animate.
                benchmark::DoNotOptimize(root->poseBuffers[1]);
            }
        }
    }
    // Items per iteration are 100 * 60 * leaves, for example 18000 with 3 leaves. kIsRate with
    // kInvert turns the rate into time per bone per leaf.
    state.counters["ns_per_bone_leaf"] = benchmark::Counter(
        double(state.iterations()) * kRoots * kBones * leaves, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(reference ? "scalar reference" : "Animate");
}

void BM_Animate(benchmark::State& state) { RunAnimate(state, false); }
void BM_AnimateReference(benchmark::State& state) { RunAnimate(state, true); }

BENCHMARK(BM_Animate)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnimateReference)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace
