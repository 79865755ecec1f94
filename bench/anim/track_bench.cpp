// Block decoding against the plain reference decoder (one bit per read,
// one lane at a time) in the same run, on generated clips of 60 channels:
// 30% key frames, every frame a key, constant channels. Then the block
// scheduler's Flush with 200 pending blocks, with room and with a full
// scheduler heap (every buffer taken from an idle block).
#include <benchmark/benchmark.h>

#include <vector>

#include "anim/AnimTrackCodec.h"
#include "anim/module/frAnimModule.h"
#include "anim/track/frAnimDecompress.h"
#include "anim/track/frAnimDeferredFree.h"
#include "core/mem/fHeap.h"

namespace {

// 20 translations, 25 rotations, 5 float channels and 5 scale channels (a
// vector and an orientation each): 60 decoded channels, 96 frames.
constexpr uint32_t kFrames = 96, kChannels = 60;

// Each kind is encoded once, on first use, with seed 99 + kind and its own tolerance: 1e-4, 0 and
// 1e-3.
const anw::EncodedClip& BenchClip(int kind) {
    static anw::EncodedClip clips[3];
    static bool made[3] = {};
    if (!made[kind]) {
        const anw::TrackShape shapes[3] = {anw::TrackShape::Steps, anw::TrackShape::RandomWalk,
                                           anw::TrackShape::Constant};
        const float tolerance[3] = {1e-4f, 0.0f, 1e-3f};
        anw::EncodeTracks(anw::MakeTracks(kFrames, 20, 25, 5, 5, shapes[kind], 0.3f, 99 + kind),
                          {tolerance[kind], 1000}, &clips[kind], nullptr);
        made[kind] = true;
    }
    return clips[kind];
}

const char* const kKindNames[3] = {"30% keys", "100% keys", "constant"};

void Report(benchmark::State& state, const anw::EncodedClip& clip, int kind) {
    // Both counters count per iteration: every block of the clip, and 96 * 60 = 5760
    // frame-channels.
    const double blocks = (double)state.iterations() * clip.blocks.size();
    state.counters["blocks/s"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
    state.counters["frame-channels/s"] =
        benchmark::Counter((double)state.iterations() * kFrames * kChannels, benchmark::Counter::kIsRate);
    state.SetLabel(kKindNames[kind]);
}

void BM_DecodeBlocks(benchmark::State& state) {
    const int kind = (int)state.range(0);
    const anw::EncodedClip& clip = BenchClip(kind);
    const frAnimTrackCounts counts{clip.rotationCount, clip.translationCount, clip.scaleCount, clip.floatCount};
    // Buffers are sized for a single block of up to 32 frames, with four int16 lanes per channel
    // and one per float channel. Scale channels get two buffers, sv and so, and every block
    // overwrites the same buffers.
    std::vector<int16_t> rot(counts.rotation * 32 * 4), trans(counts.translation * 32 * 4),
        sv(counts.scale * 32 * 4), so(counts.scale * 32 * 4), fl(counts.floats * 32);
    for (auto _ : state) {
        for (const anw::EncodedBlock& b : clip.blocks) {
            // Each block is read with a fresh bit reader over its own stream, so blocks decode
            // independently.
            frAnimBitReader r = frAnimBitReader::Make(b.stream.data(), (uint32_t)b.stream.size());
            DecompressBlock(r, rot.data(), trans.data(), sv.data(), so.data(), fl.data(), counts, b.frames,
                            clip.precision);
        }
        benchmark::DoNotOptimize(rot.data());
        benchmark::ClobberMemory();
    }
    Report(state, clip, kind);
}
BENCHMARK(BM_DecodeBlocks)->Arg(0)->Arg(1)->Arg(2);

void BM_DecodeBlocksReference(benchmark::State& state) {
    const int kind = (int)state.range(0);
    const anw::EncodedClip& clip = BenchClip(kind);
    for (auto _ : state) {
        for (const anw::EncodedBlock& b : clip.blocks) {
            // The reference returns its lanes by value for every block, while the fast path writes
            // into buffers sized once outside the loop.
            anw::BlockLanes lanes =
                anw::ReferenceDecodeBlock(b.stream.data(), (uint32_t)b.stream.size(), clip.rotationCount,
                                          clip.translationCount, clip.scaleCount, clip.floatCount, b.frames,
                                          clip.precision);
            benchmark::DoNotOptimize(lanes.rotation.data());
        }
    }
    Report(state, clip, kind);
}
BENCHMARK(BM_DecodeBlocksReference)->Arg(0)->Arg(1)->Arg(2);

// Counts posts and marks the blocks decoded without decoding them: Flush's
// own work is measured.
class CountingHandlers : public frAnimStageHandlers {
public:
    // Marking the block decoded here stands in for the real decode, so a Flush completes without
    // any decode cost.
    void Decompress(frAnimTrackBlock* block) override {
        ++posts;
        block->state |= kAnimBlockDecoded;
    }
    void WaitDecompress() override {}
    void SourceAdvance(frAnimManagerRoot*, const float*) override {}
    void WaitSourceAdvance() override {}
    void Animate(frAnimManagerRoot*, const frAnimBoneMask*, uint32_t, uint32_t, uint32_t) override {}
    void WaitAnimateQueue(uint32_t) override {}
    void WaitAnimate() override {}
    uint64_t posts = 0;
};

// Two sets of 200 blocks (10 clips of 20 blocks each; 4 translation and 4
// rotation channels, 2048-byte buffers).
struct FlushSetup {
    // Declared first, so the handlers exist before the constructor passes them to frAnim::Init.
    CountingHandlers handlers;
    fHeap* clipHeap;
    std::vector<frAnimCompressedTracks*> clips[2];
    std::vector<frAnimTrackBlock*> blocks[2];

    FlushSetup() {
        frAnim::Init(&handlers);
        clipHeap = new fHeap(16u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
        anw::EncodedClip enc;
        // 32 * 20 = 640 frames give 20 blocks of 32 frames per clip. All 20 clips are placed from
        // this one encoding.
        anw::EncodeTracks(anw::MakeTracks(32 * 20, 4, 4, 0, 0, anw::TrackShape::Constant, 0.0f, 5), {0.0f, 1000},
                          &enc, nullptr);
        // 2 sets of 10 clips of 20 blocks each, which is 200 block pointers per set.
        for (int set = 0; set < 2; ++set)
            for (int c = 0; c < 10; ++c) {
                frAnimCompressedTracks* t = anw::PlaceClip(enc, clipHeap);
                clips[set].push_back(t);
                for (uint32_t i = 0; i < t->blockCount; ++i) blocks[set].push_back(&t->blocks.Get()[i]);
            }
    }
    ~FlushSetup() {
        // Teardown order: the scheduler is destroyed first, then the clips and their heap are
        // freed, and frAnim shuts down last.
        frAnimDeferredFree::Destroy();
        for (auto& set : clips)
            for (frAnimCompressedTracks* t : set) anw::FreeClip(t, clipHeap);
        delete clipHeap;
        frAnim::Shutdown();
    }
};

void BM_Flush200Pending(benchmark::State& state) {
    FlushSetup setup;
    frAnimDeferredFree* s = frAnimDeferredFree::Create();
    // 0x80000 is 524288 bytes, more than the 200 * 2048 = 409600 that one set needs, so this run
    // never has to take buffers from idle blocks.
    s->InitHeap(0x80000);
    for (auto _ : state) {
        // AddRef makes all 200 blocks pending, and only the Flush that follows is timed.
        for (frAnimTrackBlock* b : setup.blocks[0]) frAnimTrackBlock::AddRef(b);
        s->Flush();
        state.PauseTiming();
        // Untimed cleanup: release, flush and drop the clip blocks, so the next iteration starts
        // with no buffers held.
        for (frAnimTrackBlock* b : setup.blocks[0]) frAnimTrackBlock::Release(b);
        s->Flush();
        for (frAnimCompressedTracks* t : setup.clips[0]) s->DropClipBlocks(t);
        state.ResumeTiming();
    }
    state.counters["blocks/s"] = benchmark::Counter((double)state.iterations() * 200, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Flush200Pending);

void BM_Flush200PendingStealing(benchmark::State& state) {
    FlushSetup setup;
    frAnimDeferredFree* s = frAnimDeferredFree::Create();
    // Room for one set of 200 buffers, not two: the other set, parked on
    // the idle list, gives its memory block by block.
    s->InitHeap(200 * 2048 + 16384);
    // Before timing, set 1 is referenced, flushed and released, which parks its 200 buffers on the
    // idle list.
    for (frAnimTrackBlock* b : setup.blocks[1]) frAnimTrackBlock::AddRef(b);
    s->Flush();
    for (frAnimTrackBlock* b : setup.blocks[1]) frAnimTrackBlock::Release(b);
    s->Flush();
    int set = 0;
    for (auto _ : state) {
        for (frAnimTrackBlock* b : setup.blocks[set]) frAnimTrackBlock::AddRef(b);
        s->Flush();
        state.PauseTiming();
        for (frAnimTrackBlock* b : setup.blocks[set]) frAnimTrackBlock::Release(b);
        s->Flush();
        // Sets alternate, so each timed Flush needs the buffers held by the set flushed just
        // before.
        set ^= 1;
        state.ResumeTiming();
    }
    state.counters["blocks/s"] = benchmark::Counter((double)state.iterations() * 200, benchmark::Counter::kIsRate);
    // Reports 0 when no fallback heap was created, otherwise the number of blocks in it.
    state.counters["fall-back blocks"] = s->GetFallbackHeap() ? (double)s->GetFallbackHeap()->GetStats().blockCount : 0;
}
BENCHMARK(BM_Flush200PendingStealing);

}  // namespace
