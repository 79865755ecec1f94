// The block scheduler: reference counting into the pending list, Flush's
// steps, the idle list and stealing, the fall-back heap, dropping a clip's
// blocks, Destroy, and references taken on several threads between flushes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "anim/AnimTrackCodec.h"
#include "anim/module/frAnimModule.h"
#include "anim/track/frAnimDeferredFree.h"
#include "core/mem/fArena.h"
#include "core/mem/fHeap.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemoryManager.h"
#include "core/mem/fThreadCache.h"

namespace {

// Records every posted block and decodes it at once.
class RecordingHandlers : public frAnimStageHandlers {
public:
    void Decompress(frAnimTrackBlock* block) override {
        posts.push_back(block);
        frAnimTrackBlock::Decompress(block);
    }
    void WaitDecompress() override {}
    void SourceAdvance(frAnimManagerRoot*, const float*) override {}
    void WaitSourceAdvance() override {}
    void Animate(frAnimManagerRoot*, const frAnimBoneMask*, uint32_t, uint32_t, uint32_t) override {}
    void WaitAnimateQueue(uint32_t) override {}
    void WaitAnimate() override {}
    std::vector<frAnimTrackBlock*> posts;
};

uint32_t State(const frAnimTrackBlock* b) { return b->state; }
bool NoSlots(const frAnimTrackBlock* b) {
    return !b->rotationFrames && !b->translationFrames && !b->scaleFrames && !b->scaleOrientationFrames &&
           !b->floatFrames;
}
std::vector<frAnimTrackBlock*> List(frAnimTrackBlock* head) {
    std::vector<frAnimTrackBlock*> out;
    for (frAnimTrackBlock* b = head; b && out.size() < 100000; b = b->next.Get()) out.push_back(b);
    return out;
}

class BlockScheduler : public ::testing::Test {
protected:
    void SetUp() override {
        frAnim::Init(&handlers);
        clipHeap = new fHeap(8u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
        scheduler = frAnimDeferredFree::Create();
    }
    void TearDown() override {
        frAnimDeferredFree::Destroy();
        for (frAnimCompressedTracks* t : clips) anw::FreeClip(t, clipHeap);
        delete clipHeap;
        frAnim::Shutdown();
    }
    // A clip of the given shape; translation channels set the buffer size.
    frAnimCompressedTracks* Clip(uint32_t frames, uint32_t translations, uint32_t rotations = 1, uint32_t floats = 1,
                                 uint32_t scales = 0, anw::TrackShape shape = anw::TrackShape::Steps) {
        anw::EncodedClip clip;
        EXPECT_TRUE(anw::EncodeTracks(
            anw::MakeTracks(frames, translations, rotations, scales, floats, shape, 0.3f, seed++), {1e-4f, 1000},
            &clip, nullptr));
        frAnimCompressedTracks* t = anw::PlaceClip(clip, clipHeap);
        EXPECT_NE(t, nullptr);
        clips.push_back(t);
        encoded[t] = std::move(clip);
        return t;
    }
    frAnimTrackBlock* Block(frAnimCompressedTracks* t, uint32_t i) { return &t->blocks.Get()[i]; }
    // The decoded translations of a block equal the encoder's lanes.
    void ExpectDecoded(frAnimCompressedTracks* t, uint32_t i) {
        frAnimTrackBlock* b = Block(t, i);
        ASSERT_TRUE(State(b) & kAnimBlockDecoded);
        const anw::EncodedBlock& e = encoded[t].blocks[i];
        const int16_t* lanes = OutputAddress(b->translationFrames);
        ASSERT_NE(lanes, nullptr);
        EXPECT_TRUE(std::equal(e.predicted.translation.begin(), e.predicted.translation.end(), lanes));
        const struct {
            const std::vector<int16_t>& lanes;
            Ptr32<int16_t> slot;
        } others[] = {{e.predicted.rotation, b->rotationFrames},
                      {e.predicted.floats, b->floatFrames},
                      {e.predicted.scaleVector, b->scaleFrames},
                      {e.predicted.scaleOrientation, b->scaleOrientationFrames}};
        for (const auto& o : others) {
            if (o.lanes.empty()) continue;
            EXPECT_TRUE(std::equal(o.lanes.begin(), o.lanes.end(), OutputAddress(o.slot)));
        }
    }

    RecordingHandlers handlers;
    fHeap* clipHeap = nullptr;
    frAnimDeferredFree* scheduler = nullptr;
    std::vector<frAnimCompressedTracks*> clips;
    std::map<frAnimCompressedTracks*, anw::EncodedClip> encoded;
    uint32_t seed = 1;
};

TEST_F(BlockScheduler, AcquiredAndReleasedInOneFrameIsPushedOnceAndDropped) {
    ASSERT_TRUE(scheduler->InitHeap(0x80000));
    frAnimCompressedTracks* t = Clip(70, 2);
    frAnimTrackBlock* b = Block(t, 0);
    frAnimTrackBlock::AddRef(b);
    frAnimTrackBlock::Release(b);
    frAnimTrackBlock::AddRef(nullptr);  // null is ignored
    frAnimTrackBlock::Release(nullptr);
    EXPECT_EQ(List(scheduler->PendingHead()), std::vector<frAnimTrackBlock*>{b});
    EXPECT_EQ(State(b), (uint32_t)kAnimBlockPending);
    const size_t used = scheduler->GetHeap()->GetBytesInUse();
    scheduler->Flush();
    EXPECT_TRUE(handlers.posts.empty());
    EXPECT_EQ(State(b), 0u);
    EXPECT_EQ(scheduler->PendingHead(), nullptr);
    EXPECT_EQ(scheduler->IdleHead(), nullptr);
    EXPECT_TRUE(NoSlots(b));
    EXPECT_EQ(scheduler->GetHeap()->GetBytesInUse(), used);
    // Both lists empty: a flush does nothing.
    scheduler->Flush();
    EXPECT_TRUE(handlers.posts.empty());
    EXPECT_EQ(scheduler->GetHeap()->GetBytesInUse(), used);
}

TEST_F(BlockScheduler, ReleasedBlocksParkAndComeBackWithoutDecodingAgain) {
    ASSERT_TRUE(scheduler->InitHeap(0x80000));
    frAnimCompressedTracks* t = Clip(70, 3, 2, 2, 1);
    frAnimTrackBlock* b = Block(t, 2);
    frAnimTrackBlock::AddRef(b);
    frAnimTrackBlock::AddRef(b);  // a second sampler: no second push
    scheduler->Flush();
    ASSERT_EQ(handlers.posts, std::vector<frAnimTrackBlock*>{b});
    ExpectDecoded(t, 2);
    const frAnimTrackBlock copy = *b;
    frAnimTrackBlock::Release(b);
    frAnimTrackBlock::Release(b);
    scheduler->Flush();
    EXPECT_EQ(List(scheduler->IdleHead()), std::vector<frAnimTrackBlock*>{b});
    EXPECT_EQ(State(b), (uint32_t)(kAnimBlockIdle | kAnimBlockDecoded));
    frAnimTrackBlock::AddRef(b);  // parked: not queued again
    EXPECT_EQ(scheduler->PendingHead(), nullptr);
    scheduler->Flush();
    EXPECT_EQ(handlers.posts.size(), 1u);
    EXPECT_EQ(State(b), (uint32_t)kAnimBlockDecoded);
    EXPECT_EQ(scheduler->IdleHead(), nullptr);
    EXPECT_EQ(b->translationFrames, copy.translationFrames);
    ExpectDecoded(t, 2);
    frAnimTrackBlock::Release(b);
    scheduler->Flush();
}

TEST_F(BlockScheduler, BufferSizesAndLayout) {
    ASSERT_TRUE(scheduler->InitHeap(0x80000));
    // 70 frames: blocks of 32, 32 and 6 frames.
    frAnimCompressedTracks* t = Clip(70, 3, 2, 0, 1);
    const uint32_t f6 = 3 * 6 * 8 + 2 * 6 * 8 + 2 * 1 * 6 * 8;  // 144 + 96 + 96, no float part
    EXPECT_EQ(frAnimDeferredFree::BufferSize(t, 2), f6);
    EXPECT_EQ(frAnimDeferredFree::BufferSize(t, 0), (3 + 2 + 2) * 32 * 8u);
    EXPECT_EQ(frAnimDeferredFree::BufferSize(t, 3), 0u);  // past the clip
    frAnimCompressedTracks* odd = Clip(33, 1, 0, 3, 0);
    EXPECT_EQ(frAnimDeferredFree::BufferSize(odd, 1), 16u + 16u);  // 8 -> 16, 6 -> 16
    frAnimTrackBlock::AddRef(Block(t, 2));
    frAnimTrackBlock::AddRef(Block(odd, 1));
    scheduler->Flush();
    frAnimTrackBlock* b = Block(t, 2);
    EXPECT_FALSE(b->floatFrames);
    EXPECT_EQ(b->rotationFrames.offset - b->translationFrames.offset, 144u);
    EXPECT_EQ(b->scaleFrames.offset - b->rotationFrames.offset, 96u);
    EXPECT_EQ(b->scaleOrientationFrames.offset - b->scaleFrames.offset, 48u);
    EXPECT_EQ(b->translationFrames.offset % 16, 0u);
    frAnimTrackBlock* o = Block(odd, 1);
    EXPECT_FALSE(o->rotationFrames);
    EXPECT_FALSE(o->scaleFrames);
    EXPECT_EQ(o->floatFrames.offset - o->translationFrames.offset, 16u);
    ExpectDecoded(t, 2);
    ExpectDecoded(odd, 1);
    frAnimTrackBlock::Release(b);
    frAnimTrackBlock::Release(o);
    scheduler->Flush();
}

TEST_F(BlockScheduler, FullHeapTakesTheOldestUnreferencedIdleBlockThenFallsBack) {
    // 75 translation channels and one of each other kind: 20032-byte
    // buffers, three fit in 64 KiB.
    ASSERT_TRUE(scheduler->InitHeap(0x10000));
    frAnimCompressedTracks* t = Clip(32 * 6, 75, 1, 1, 1, anw::TrackShape::Constant);
    frAnimTrackBlock* b[6];
    for (uint32_t i = 0; i < 6; ++i) b[i] = Block(t, i);
    for (int i = 0; i < 3; ++i) frAnimTrackBlock::AddRef(b[i]);
    scheduler->Flush();
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(b[i]->translationFrames.offset & 1) << i;
    frAnimTrackBlock::Release(b[1]);
    scheduler->Flush();
    frAnimTrackBlock::Release(b[2]);
    scheduler->Flush();
    ASSERT_EQ(List(scheduler->IdleHead()), (std::vector<frAnimTrackBlock*>{b[1], b[2]}));
    const Ptr32<int16_t> kept = b[0]->translationFrames, stolen = b[1]->translationFrames;
    frAnimTrackBlock::AddRef(b[3]);
    scheduler->Flush();
    // b[1], the oldest idle block, gave its memory; b[0] (referenced) kept its own.
    EXPECT_EQ(b[3]->translationFrames, stolen);
    EXPECT_TRUE(NoSlots(b[1]));
    EXPECT_EQ(State(b[1]), 0u);
    EXPECT_EQ(b[0]->translationFrames, kept);
    EXPECT_EQ(List(scheduler->IdleHead()), std::vector<frAnimTrackBlock*>{b[2]});
    ExpectDecoded(t, 0);
    ExpectDecoded(t, 3);
    // Everything referenced again: the next block comes from the fall-back
    // heap, every slot tagged, and goes back there at release.
    frAnimTrackBlock::AddRef(b[2]);
    frAnimTrackBlock::AddRef(b[4]);
    scheduler->Flush();
    EXPECT_EQ(State(b[2]), (uint32_t)kAnimBlockDecoded);  // pruned, data kept
    for (const Ptr32<int16_t>* slot : {&b[4]->rotationFrames, &b[4]->translationFrames, &b[4]->scaleFrames,
                                       &b[4]->scaleOrientationFrames, &b[4]->floatFrames})
        EXPECT_EQ(slot->offset & 1, 1u);
    ASSERT_NE(scheduler->GetFallbackHeap(), nullptr);
    EXPECT_TRUE(scheduler->GetFallbackHeap()->Contains(OutputAddress(b[4]->translationFrames)));
    ExpectDecoded(t, 4);
    const size_t fallbackUsed = scheduler->GetFallbackHeap()->GetBytesInUse();
    EXPECT_GE(fallbackUsed, 20032u);
    frAnimTrackBlock::Release(b[4]);
    scheduler->Flush();
    EXPECT_TRUE(NoSlots(b[4]));
    EXPECT_EQ(State(b[4]), 0u);
    EXPECT_EQ(scheduler->IdleHead(), nullptr);
    EXPECT_LT(scheduler->GetFallbackHeap()->GetBytesInUse(), fallbackUsed);
    for (int i : {0, 2, 3}) frAnimTrackBlock::Release(b[i]);
    scheduler->Flush();
}

TEST_F(BlockScheduler, BlockNoHeapCanServeStaysPendingUntilThereIsRoom) {
    ASSERT_TRUE(scheduler->InitHeap(0x80000));
    frAnimCompressedTracks* t = Clip(64, 1, 0, 0, 0, anw::TrackShape::Constant);
    // Counts that ask for more than any heap serves in one block stand for a
    // request neither heap can meet.
    t->translationCount = 0x1000000;
    frAnimTrackBlock* b = Block(t, 1);
    frAnimTrackBlock::AddRef(b);
    for (int i = 0; i < 2; ++i) {
        scheduler->Flush();
        EXPECT_TRUE(handlers.posts.empty());
        EXPECT_EQ(State(b), (uint32_t)kAnimBlockPending);
        EXPECT_EQ(List(scheduler->PendingHead()), std::vector<frAnimTrackBlock*>{b});
        EXPECT_TRUE(NoSlots(b));
    }
    t->translationCount = 1;
    scheduler->Flush();
    EXPECT_EQ(handlers.posts, std::vector<frAnimTrackBlock*>{b});
    ExpectDecoded(t, 1);
    frAnimTrackBlock::Release(b);
    scheduler->Flush();
}

TEST_F(BlockScheduler, DropClipBlocksUnlinksEveryBlockAndClearsItsSlots) {
    ASSERT_TRUE(scheduler->InitHeap(0x10000));
    frAnimCompressedTracks* big = Clip(32 * 5, 75, 0, 0, 0, anw::TrackShape::Constant);
    frAnimCompressedTracks* other = Clip(64, 2);
    frAnimTrackBlock* b[5];
    for (uint32_t i = 0; i < 5; ++i) b[i] = Block(big, i);
    for (int i = 0; i < 4; ++i) frAnimTrackBlock::AddRef(b[i]);  // three in the heap, one in the fall-back
    frAnimTrackBlock::AddRef(Block(other, 0));
    scheduler->Flush();
    uint32_t tagged = 0;
    frAnimTrackBlock* parked = nullptr;
    for (int i = 0; i < 4; ++i) {
        tagged += b[i]->translationFrames.offset & 1;
        if (!(b[i]->translationFrames.offset & 1)) parked = b[i];
    }
    ASSERT_EQ(tagged, 1u);
    frAnimTrackBlock::Release(parked);  // released with data: idle
    scheduler->Flush();
    frAnimTrackBlock::AddRef(b[4]);  // pending
    frAnimTrackBlock::AddRef(Block(other, 1));
    ASSERT_EQ(List(scheduler->IdleHead()), std::vector<frAnimTrackBlock*>{parked});
    ASSERT_EQ(List(scheduler->PendingHead()).size(), 2u);
    const size_t heapUsed = scheduler->GetHeap()->GetBytesInUse();
    scheduler->DropClipBlocks(big);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(NoSlots(b[i])) << i;
        EXPECT_EQ(State(b[i]) & (kAnimBlockIdle | kAnimBlockPending | kAnimBlockDecoded), 0u) << i;
    }
    EXPECT_EQ(scheduler->IdleHead(), nullptr);
    EXPECT_EQ(List(scheduler->PendingHead()), std::vector<frAnimTrackBlock*>{Block(other, 1)});
    EXPECT_LT(scheduler->GetHeap()->GetBytesInUse(), heapUsed);
    EXPECT_EQ(scheduler->GetFallbackHeap()->GetBytesInUse(), 0u);
    ExpectDecoded(other, 0);  // another clip's block keeps its data
    frAnimTrackBlock::Release(Block(other, 0));
    frAnimTrackBlock::Release(Block(other, 1));
    scheduler->Flush();
}

TEST_F(BlockScheduler, DecompressLeavesABlockWithoutItsOutputsUndecoded) {
    frAnimCompressedTracks* t = Clip(40, 2, 1, 1);
    frAnimTrackBlock* b = Block(t, 1);
    frAnimTrackBlock::Decompress(b);  // no outputs at all
    EXPECT_EQ(State(b), 0u);
    frAnimTrackBlock::Decompress(nullptr);
    ASSERT_TRUE(scheduler->InitHeap(0x10000));
    frAnimTrackBlock::AddRef(b);
    scheduler->Flush();
    ExpectDecoded(t, 1);
    b->state = 0;
    const Ptr32<int16_t> floats = b->floatFrames;
    b->floatFrames = Ptr32<int16_t>::Null();
    frAnimTrackBlock::Decompress(b);
    EXPECT_EQ(State(b), 0u);
    b->floatFrames = floats;
    b->state = kAnimBlockDecoded;
    frAnimTrackBlock::Release(b);
    scheduler->Flush();
}

TEST_F(BlockScheduler, LoopingClipsDecodeEachBlockOnce) {
    ASSERT_TRUE(scheduler->InitHeap(0x80000));
    frAnimCompressedTracks* clipsUsed[2] = {Clip(70, 4, 3, 2, 1), Clip(70, 2, 5, 0, 0)};
    // Two samplers per clip, each holding the blocks of its frame pair.
    frAnimTrackBlock* held[2][2] = {};
    for (uint32_t frame = 0; frame < 100; ++frame) {
        for (int c = 0; c < 2; ++c) {
            frAnimCompressedTracks* t = clipsUsed[c];
            const uint32_t f0 = (frame + 7 * c) % 70, f1 = (f0 + 1) % 70;
            frAnimTrackBlock* want[2] = {Block(t, f0 / 32), Block(t, f1 / 32)};
            for (int k = 0; k < 2; ++k) frAnimTrackBlock::AddRef(want[k]);
            for (int k = 0; k < 2; ++k) frAnimTrackBlock::Release(held[c][k]);
            for (int k = 0; k < 2; ++k) held[c][k] = want[k];
        }
        scheduler->Flush();
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 2; ++k) ASSERT_TRUE(State(held[c][k]) & kAnimBlockDecoded) << frame;
    }
    std::map<frAnimTrackBlock*, int> count;
    for (frAnimTrackBlock* b : handlers.posts) ++count[b];
    EXPECT_EQ(count.size(), 6u);
    for (auto& [b, n] : count) EXPECT_EQ(n, 1);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 2; ++k) frAnimTrackBlock::Release(held[c][k]);
    scheduler->Flush();
}

// The allocations of a heap in use, small pool elements one by one: the
// thread's cached elements, which count as allocated, are given back first.
uint32_t LiveAllocations(fLockedHeap* heap) {
    MemGiveBackThreadCache();
    heap->Lock();
    const uint32_t n = heap->Heap().GetStats().allocationCount;
    heap->Unlock();
    return n;
}

// States of the default heap that earlier work in the program may leave and
// that the scheduler's life must not show in the heap's allocations. Each
// runs under the heap's lock, with the thread's cache given back, and may
// keep blocks in held (freed after the last count).
//
// Fills every pool of elements of the given size: small blocks are taken
// until one comes from a new pool, which is given back again.
void FillPools(fHeap& heap, uint32_t size, std::vector<void*>& held) {
    uint32_t blocks = heap.GetStats().blockCount;
    for (uint32_t i = 0; i < 100000; ++i) {
        void* p = heap.Alloc(16, size, 0);
        if (!p) return;
        const uint32_t now = heap.GetStats().blockCount;
        if (now != blocks) {
            heap.Free(p);
            return;
        }
        held.push_back(p);
    }
}
// An empty pool that the heap's housekeeping releases at the next free of
// a small block (the countdown, reset by ReleaseEmptyPools, has one free
// left).
void EmptyPoolAwaitingHousekeeping(fHeap& heap, std::vector<void*>& held) {
    heap.ReleaseEmptyPools();
    uint32_t frees = 0;
    FillPools(heap, 112, held);  // the new pool's element is given back: one free
    ++frees;
    for (; frees < 999; ++frees) heap.Free(heap.Alloc(16, 16, 0));
}
// Every pool of the element size of a block that a growing list of four
// pointers takes: a list growing between the counts would add a pool.
void PoolsOfFourPointersFull(fHeap& heap, std::vector<void*>& held) { FillPools(heap, 4 * sizeof(void*), held); }

TEST(BlockSchedulerLife, DestroyReturnsTheHeapRangeAndLeavesNothing) {
    // The last row loses a 40-byte block in the scheduler's life: the count
    // must see it (a small block lies in a pool with others).
    const struct {
        const char* name;
        void (*prepare)(fHeap&, std::vector<void*>&);
        bool leak;
    } states[] = {{"as found", nullptr, false},
                  {"an empty pool awaiting housekeeping", EmptyPoolAwaitingHousekeeping, false},
                  {"the pools of four pointers full", PoolsOfFourPointersFull, false},
                  {"a 40-byte block lost", nullptr, true}};
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        RecordingHandlers handlers;
        // The recorder's list takes its memory before the heap is counted.
        handlers.posts.reserve(16);
        frAnim::Init(&handlers);
        fHeap* clipHeap = new fHeap(1u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
        anw::EncodedClip enc;
        ASSERT_TRUE(anw::EncodeTracks(anw::MakeTracks(32 * 4, 75, 1, 1, 0, anw::TrackShape::Steps, 0.3f, 3),
                                      {1e-4f, 1000}, &enc, nullptr));
        frAnimCompressedTracks* t = anw::PlaceClip(enc, clipHeap);
        ASSERT_NE(t, nullptr);
        fLockedHeap* def = GetMemoryManager()->GetDefaultHeap();
        std::vector<void*> held;
        held.reserve(16384);
        if (state.prepare) {
            MemGiveBackThreadCache();
            def->Lock();
            state.prepare(def->Heap(), held);
            def->Unlock();
        }
        const uint32_t allocationsBefore = LiveAllocations(def);
        const uint32_t heapsBefore = GetMemoryManager()->GetHeapCount();
        const uint64_t freeBefore = fArena::FreeBytes();

        frAnimDeferredFree* s = frAnimDeferredFree::Create();
        EXPECT_EQ(frAnimDeferredFree::Create(), s);
        ASSERT_TRUE(s->InitHeap(0x10000));
        EXPECT_FALSE(s->InitHeap(0x10000));
        EXPECT_LT(fArena::FreeBytes(), freeBefore);
        frAnimTrackBlock* b = t->blocks.Get();
        for (int i = 0; i < 4; ++i) frAnimTrackBlock::AddRef(&b[i]);  // one goes to the fall-back heap
        s->Flush();
        frAnimTrackBlock::Release(&b[0]);
        s->Flush();                       // b[0] idle
        frAnimTrackBlock::Release(&b[3]);  // pending with data
        frAnimTrackBlock::Release(&b[1]);
        frAnimTrackBlock::Release(&b[2]);
        void* lost = nullptr;
        if (state.leak) {
            def->Lock();
            lost = def->Heap().Alloc(16, 40, 0);
            def->Unlock();
            ASSERT_NE(lost, nullptr);
        }
        frAnimDeferredFree::Destroy();
        EXPECT_EQ(frAnimDeferredFree::Get(), nullptr);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(NoSlots(&b[i])) << i;
            EXPECT_EQ(b[i].state, 0u) << i;
        }
        EXPECT_EQ(handlers.posts.size(), 4u);
        EXPECT_EQ(fArena::FreeBytes(), freeBefore);
        EXPECT_EQ(LiveAllocations(def), allocationsBefore + (state.leak ? 1 : 0));
        EXPECT_EQ(GetMemoryManager()->GetHeapCount(), heapsBefore);
        frAnimDeferredFree::Destroy();  // none: nothing happens
        def->Lock();
        for (void* p : held) def->Heap().Free(p);
        if (lost) def->Heap().Free(lost);
        def->Unlock();
        anw::FreeClip(t, clipHeap);
        delete clipHeap;
        frAnim::Shutdown();
    }
}

// Four threads take and drop references to blocks of shared clips; the main
// thread flushes between rounds, when no thread runs.
TEST(BlockSchedulerThreads, ReferencesFromFourThreadsBetweenFlushes) {
    RecordingHandlers handlers;
    frAnim::Init(&handlers);
    fHeap* clipHeap = new fHeap(4u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
    std::vector<frAnimTrackBlock*> blocks;
    std::vector<frAnimCompressedTracks*> placed;
    for (uint32_t c = 0; c < 3; ++c) {
        anw::EncodedClip enc;
        ASSERT_TRUE(anw::EncodeTracks(anw::MakeTracks(32 * 3 + 5, 6, 4, 2, 1, anw::TrackShape::Steps, 0.3f, 20 + c),
                                      {1e-4f, 1000}, &enc, nullptr));
        frAnimCompressedTracks* t = anw::PlaceClip(enc, clipHeap);
        ASSERT_NE(t, nullptr);
        placed.push_back(t);
        for (uint32_t i = 0; i < t->blockCount; ++i) blocks.push_back(&t->blocks.Get()[i]);
    }
    frAnimDeferredFree* s = frAnimDeferredFree::Create();
    ASSERT_TRUE(s->InitHeap(0x8000));  // small: stealing and the fall-back both run
    constexpr int kThreads = 4, kRounds = 40;
    std::vector<std::vector<frAnimTrackBlock*>> held(kThreads);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int th = 0; th < kThreads; ++th) {
            threads.emplace_back([&, th, round] {
                std::mt19937 rng(round * 31 + th);
                std::vector<frAnimTrackBlock*>& mine = held[th];
                for (int op = 0; op < 200; ++op) {
                    if (!mine.empty() && rng() % 2) {
                        const size_t at = rng() % mine.size();
                        frAnimTrackBlock::Release(mine[at]);
                        mine.erase(mine.begin() + at);
                    } else if (mine.size() < 6) {
                        frAnimTrackBlock* b = blocks[rng() % blocks.size()];
                        frAnimTrackBlock::AddRef(b);
                        mine.push_back(b);
                    }
                }
            });
        }
        for (std::thread& t : threads) t.join();
        s->Flush();
        std::set<frAnimTrackBlock*> pending, idle;
        for (frAnimTrackBlock* b : List(s->PendingHead())) pending.insert(b);
        for (frAnimTrackBlock* b : List(s->IdleHead())) idle.insert(b);
        for (frAnimTrackBlock* b : blocks) {
            ASSERT_FALSE(pending.count(b) && idle.count(b));
            EXPECT_EQ((bool)(b->state & kAnimBlockIdle), (bool)idle.count(b));
            EXPECT_EQ((bool)(b->state & kAnimBlockPending), (bool)pending.count(b));
            if (b->references) {
                EXPECT_TRUE(b->state & kAnimBlockDecoded) << "round " << round;
            }
        }
    }
    for (auto& mine : held)
        for (frAnimTrackBlock* b : mine) frAnimTrackBlock::Release(b);
    s->Flush();
    frAnimDeferredFree::Destroy();
    for (frAnimCompressedTracks* t : placed) anw::FreeClip(t, clipHeap);
    delete clipHeap;
    frAnim::Shutdown();
}

}  // namespace
