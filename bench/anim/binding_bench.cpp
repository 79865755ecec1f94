// frAnimBinding::Get for a clip of 40 bone channels on the skeleton it was
// made for (the direct match, answered from the clip's match cache) against
// the same clip on a skeleton whose bones lie elsewhere (the cached binding
// found under the cache lock), in the same run.
#include <benchmark/benchmark.h>

#include <cstring>

#include "anim/bind/frAnimBinding.h"
#include "anim/module/frAnimModule.h"
#include "anim/res/frAnimAnimation.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"
#include "model/skeleton/frSkeletonData.h"

namespace {

constexpr uint32_t kBones = 40;

struct Fixture {
    // A 1 MiB locked heap over a reserved range. It is pushed as the current heap so that
    // MemAllocAligned in the setup draws from it, and popped once both skeletons exist.
    Fixture() : heap(1u << 20, fArena::ReserveRange(1u << 20), kMemSpaceVirtual) {
        frAnim::Init(nullptr);
        PushHeap(&heap);
        // One 1024-byte block holds the clip header and its tables: names at 256..336, slots at
        // 384..424 and the slot-to-channel table at 448..488.
        auto* mem = static_cast<uint8_t*>(MemAllocAligned(16, 1024, 0));
        std::memset(mem, 0, 1024);
        clip = reinterpret_cast<Animation*>(mem);
        auto* names = reinterpret_cast<uint16_t*>(mem + 256);
        uint8_t* slots = mem + 384;
        uint8_t* table = mem + 448;
        // Identity slot and channel tables: slot i is channel i.
        for (uint32_t i = 0; i < kBones; ++i) {
            names[i] = uint16_t(100 + i);
            slots[i] = uint8_t(i);
            table[i] = uint8_t(i);
        }
        clip->rotationCount = kBones;
        clip->rotationNames = Ptr32<uint16_t>::Make(names);
        clip->rotationSlots = Ptr32<uint8_t>::Make(slots);
        clip->slotToChannel[kAnimKindRotation] = Ptr32<uint8_t>::Make(table);
        // Every kind's range start is set to 0xff first, then rotation alone is opened to slots
        // 0..39.
        for (auto& r : clip->slotRange) r[0] = 0xff;
        clip->slotRange[kAnimKindRotation][0] = 0;
        clip->slotRange[kAnimKindRotation][1] = kBones - 1;
        clip->boneSlots = kBones;
        own = MakeSkeleton(0);
        // A shift of 7 keeps the same 40 names in another order: bone 0 is named 107 and bone 33
        // is named 100.
        other = MakeSkeleton(7);
        PopHeap();
    }
    ~Fixture() {
        // The fixture is a function static, so Shutdown runs at program exit.
        frAnim::Shutdown();
    }
    // Bone i carries name 100 + (i + shift) % kBones.
    frSkeletonData* MakeSkeleton(uint32_t shift) {
        auto* mem = static_cast<uint8_t*>(MemAllocAligned(16, 256, 0));
        std::memset(mem, 0, 256);
        auto* s = reinterpret_cast<frSkeletonData*>(mem);
        auto* names = reinterpret_cast<uint16_t*>(mem + 128);
        for (uint32_t i = 0; i < kBones; ++i) names[i] = uint16_t(100 + (i + shift) % kBones);
        s->boneCount = kBones;
        s->slots[frSkeletonData::kBoneNames] = Ptr32<uint16_t>::Make(names).offset;
        return s;
    }
    fLockedHeap heap;
    Animation* clip = nullptr;
    frSkeletonData* own = nullptr;
    frSkeletonData* other = nullptr;
};

Fixture& Get() {
    static Fixture f;
    return f;
}

void BM_GetDirectMatch(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) benchmark::DoNotOptimize(frAnimBinding::Get(f.clip, f.own));
    state.SetLabel("own skeleton");
}
BENCHMARK(BM_GetDirectMatch);

void BM_GetBound(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) {
        frAnimBinding* b = frAnimBinding::Get(f.clip, f.other);
        benchmark::DoNotOptimize(b);
        // Each Get is paired with Release, so the binding's reference state is the same at the
        // start of every iteration.
        frAnimBinding::Release(b);
    }
    state.SetLabel("other skeleton");
}
BENCHMARK(BM_GetBound);

}  // namespace
