// Skeleton mappings: building, identity, lists, listeners, level counts, and
// a fixed-seed mutation run over skeleton blocks.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <vector>
#include "core/mem/fMemory.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonListener.h"
#include "model/skeleton/frSkeletonMapping.h"
#include "model/support/SkeletonBuilder.h"

#if defined(FE_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

using namespace test;

namespace {

// Owns one placed skeleton. Release runs before ArenaFree, so the mappings, lists and listener
// calls tied to the skeleton are handled while its memory is still valid. A null s, from a block
// Layout refused, skips both.
struct Placed {
    frSkeletonData* s;
    explicit Placed(const SkeletonDesc& d) : s(PlaceSkeleton(BuildSkeleton(d))) {}
    ~Placed() {
        if (s) {
            frSkeletonData::Release(s);
            ArenaFree(s);
        }
    }
};

// Seeds m with a non-null sentinel so the identity tests can tell that Get wrote nullptr rather
// than leaving m as it was; Get must also return true in every case.
frSkeletonMapping* GetMapping(const frSkeletonData* a, const frSkeletonData* b) {
    frSkeletonMapping* m = reinterpret_cast<frSkeletonMapping*>(1);
    EXPECT_TRUE(frSkeletonMapping::Get(&m, a, b));
    return m;
}

// A skeleton against itself, and two skeletons built from the same description, both yield no
// mapping object, and neither side gets source or target lists.
TEST(SkeletonMapping, IdentityCases) {
    Placed a(ChainSkeleton(5, 2, 1)), b(ChainSkeleton(5, 2, 1));
    ASSERT_TRUE(a.s && b.s);
    EXPECT_EQ(GetMapping(a.s, a.s), nullptr);
    EXPECT_EQ(GetMapping(a.s, b.s), nullptr);
    EXPECT_FALSE(frSkeletonMapping::HasLists(a.s));
    EXPECT_FALSE(frSkeletonMapping::HasLists(b.s));
}

// Equal skeletons with no flags still get a mapping object, but every bone and target resolves, so
// no table is stored. kFoundTarget is set and kFoundFlag stays clear, and each side's list counts
// the mapping once.
TEST(SkeletonMapping, NoFlagsGivesAMappingWithoutTables) {
    Placed a(ChainSkeleton(5, 0, 1)), b(ChainSkeleton(5, 0, 1));
    frSkeletonMapping* m = GetMapping(a.s, b.s);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flags & frSkeletonMapping::kFoundFlag, 0);
    EXPECT_EQ(m->flags & frSkeletonMapping::kFoundTarget, frSkeletonMapping::kFoundTarget);
    EXPECT_EQ(m->boneMap, nullptr);
    EXPECT_EQ(m->flagMap, nullptr);
    EXPECT_EQ(m->targetMap, nullptr);
    EXPECT_EQ(GetMapping(a.s, b.s), m);  // asked twice: the same object
    EXPECT_EQ(frSkeletonMapping::CountAsSource(a.s), 1u);
    EXPECT_EQ(frSkeletonMapping::CountAsTarget(b.s), 1u);
}

TEST(SkeletonMapping, MissingAndMovedNamesGiveStoredTables) {
    SkeletonDesc sd = ChainSkeleton(4, 2, 2), td = ChainSkeleton(4, 2, 2);
    td.boneNames[2] = 999;                            // bone 2 missing in the target
    std::swap(td.flagNames[0], td.flagNames[1]);      // flags swapped
    std::swap(td.targetNames[2], td.targetNames[3]);  // group 1's targets swapped
    Placed a(sd), b(td);
    frSkeletonMapping* m = GetMapping(a.s, b.s);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->boneMap, nullptr);
    // Name 999 is absent from the target, so bone 2 maps to 255, the same not-found value FindBone
    // returns.
    EXPECT_EQ(std::vector<uint8_t>(m->boneMap, m->boneMap + 4), (std::vector<uint8_t>{0, 1, 255, 3}));
    ASSERT_NE(m->flagMap, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(m->flagMap, m->flagMap + 2), (std::vector<uint16_t>{1, 0}));
    ASSERT_NE(m->targetMap, nullptr);
    // Group 1 covers targets 2 and 3, so the swap gives 0, 1, 3, 2. Entries index the whole target
    // array, not the group.
    EXPECT_EQ(std::vector<uint16_t>(m->targetMap, m->targetMap + 4), (std::vector<uint16_t>{0, 1, 3, 2}));
    // Tables right behind the mapping: flags, targets, bones.
    const uint8_t* behind = reinterpret_cast<const uint8_t*>(m + 1);
    // The offsets follow from the table sizes: two uint16_t flag entries take 4 bytes, and four
    // uint16_t target entries take 8 more (4 + 8 = 12), followed by the uint8_t bone table.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(m->flagMap), behind);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(m->targetMap), behind + 4);
    EXPECT_EQ(m->boneMap, behind + 12);
    EXPECT_EQ(m->flags, frSkeletonMapping::kFoundFlag | frSkeletonMapping::kFoundTarget);
}

// Each listener appends its id with the released skeleton, so the log shows both the order of the
// calls and what each one received.
struct Recorder : frSkeletonListener {
    std::vector<std::pair<int, const frSkeletonData*>>* log;
    int id;
    Recorder(std::vector<std::pair<int, const frSkeletonData*>>* l, int i) : log(l), id(i) {}
    void OnSkeletonReleased(const frSkeletonData* s) override { log->push_back({id, s}); }
};

TEST(SkeletonMapping, ReleasingATargetUnlinksEverySourceAndTellsListeners) {
    Placed target(ChainSkeleton(6, 0, 0));
    SkeletonDesc d = ChainSkeleton(6, 0, 0);
    Placed s1(d), s2(d), s3(d);
    // Three separate sources are mapped onto one target, so the target's list holds three mappings
    // before the release.
    for (const Placed* p : {&s1, &s2, &s3}) ASSERT_NE(GetMapping(p->s, target.s), nullptr);
    EXPECT_EQ(frSkeletonMapping::CountAsTarget(target.s), 3u);

    std::vector<std::pair<int, const frSkeletonData*>> log;
    Recorder first(&log, 1), second(&log, 2);
    AddSkeletonListener(&first);
    AddSkeletonListener(&second);
    // Releasing the target must call listeners in the order they were added, then leave every
    // source with no mapping and the target with no lists.
    frSkeletonData::Release(target.s);
    // The listeners are removed before the locals they point at go out of scope.
    RemoveSkeletonListener(&first);
    RemoveSkeletonListener(&second);

    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], std::make_pair(1, (const frSkeletonData*)target.s));
    EXPECT_EQ(log[1], std::make_pair(2, (const frSkeletonData*)target.s));
    EXPECT_FALSE(frSkeletonMapping::HasLists(target.s));
    for (const Placed* p : {&s1, &s2, &s3}) EXPECT_EQ(frSkeletonMapping::CountAsSource(p->s), 0u);
}

TEST(SkeletonMapping, LevelBoneCounts) {
    const uint8_t counts[3] = {40, 20, 8};
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    // A null mapping succeeds and sets out to null, so callers keep their own counts.
    EXPECT_TRUE(frSkeletonMapping::LevelBoneCounts(nullptr, counts, &out, 3));
    EXPECT_EQ(out, nullptr);

    Placed a(ChainSkeleton(44, 0, 0)), same(ChainSkeleton(44, 0, 0));
    frSkeletonMapping* plain = GetMapping(a.s, same.s);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->boneMap, nullptr);
    // A mapping with no bone table also succeeds with out null, because every bone keeps its
    // index.
    EXPECT_TRUE(frSkeletonMapping::LevelBoneCounts(plain, counts, &out, 3));
    EXPECT_EQ(out, nullptr);

    // Target bones named as the source's, two places on: i -> i + 2.
    SkeletonDesc shifted = ChainSkeleton(46, 0, 0);
    // Target bone i is named 98 + i, so source bone i lands on target i + 2. Each level count is
    // raised to cover the highest target index its bones reach: bone 39 goes to 41, so 40 becomes
    // 42, and likewise 22 and 10.
    for (uint16_t i = 0; i < 46; ++i) shifted.boneNames[i] = (uint16_t)(98 + i);
    Placed b(shifted);
    frSkeletonMapping* m = GetMapping(a.s, b.s);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(frSkeletonMapping::LevelBoneCounts(m, counts, &out, 3));
    ASSERT_NE(out, nullptr);
    // The result must be 16-byte aligned and is freed with MemFree.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out) % 16, 0u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{42, 22, 10}));
    MemFree(out);

    // Bone 39 missing in the target: it needs nothing, so level 0 ends at bone 38 (-> 39).
    SkeletonDesc gap = ChainSkeleton(44, 0, 0);
    // Bone 39 maps to 255. Level 0's highest mapped bone is then 38, which goes to target 38,
    // giving a count of 39. The identity mapping needs nothing more for 20 and 8.
    gap.boneNames[39] = 9999;
    Placed c(gap);
    frSkeletonMapping* g = GetMapping(a.s, c.s);
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(frSkeletonMapping::LevelBoneCounts(g, counts, &out, 3));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{39, 20, 8}));
    MemFree(out);
}

// Random byte and word changes over valid blocks, then Layout and, for what
// it accepts, mappings both ways: the sanitizer build sees any access
// outside the blocks.
TEST(SkeletonMapping, MutatedBlocksStayInBounds) {
    // The fixed seed makes every round's edits repeatable.
    std::mt19937 rng(0x5EED);
    SkeletonDesc base = ChainSkeleton(12, 3, 2);
    base.slotMask = 0x3FFFu;  // every slot, the blob with trailing bytes
    base.mirror.assign(12, 1);
    base.entries = 2;
    base.blobTrailing = 20;
    const SkeletonBlock good = BuildSkeleton(base);
    Placed reference(base);
    ASSERT_NE(reference.s, nullptr);
    uint32_t accepted = 0;
    constexpr uint32_t kGuard = 64;
    for (int round = 0; round < 12000; ++round) {
        SkeletonBlock b = good;
        // Each round makes one to four single-byte edits.
        const int edits = 1 + (int)(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const uint32_t at = rng() % (uint32_t)b.bytes.size();
            // Header words most of the time: they steer the layout.
            const uint32_t pos = (rng() % 2) ? (rng() % 72) : at;
            // A third of the edits write a value from 0 to 3, and the rest write any byte.
            b.bytes[pos] = (rng() % 3 == 0) ? (uint8_t)(rng() % 4) : (uint8_t)rng();
        }
        // A quarter of the rounds also truncate the block to a random shorter length.
        if (rng() % 4 == 0) b.bytes.resize(rng() % b.bytes.size());
        const uint32_t size = (uint32_t)b.bytes.size();
        // A poisoned guard behind the block: the sanitizer sees any read past it.
        void* p = ArenaAlloc(size + kGuard);
        std::memcpy(p, b.bytes.data(), size);
#if defined(FE_SANITIZE)
        __asan_poison_memory_region(static_cast<uint8_t*>(p) + size, kGuard);
#endif
        auto* s = static_cast<frSkeletonData*>(p);
        uint32_t total = 0;
        // The second argument is chosen at random on each round. An accepted layout must report a
        // total no larger than the bytes it was given.
        if (frSkeletonData::Layout(s, (rng() & 1) != 0, size, &total)) {
            ++accepted;
            EXPECT_LE(total, size);
            frSkeletonMapping* m = nullptr;
            // The results of both Get calls are ignored, and m is reused between them. Only the
            // memory each call touches matters here.
            frSkeletonMapping::Get(&m, s, reference.s);
            frSkeletonMapping::Get(&m, reference.s, s);
            // Reads the highest-index bone matrix, the one nearest the end of its array.
            if (s->boneCount) (void)s->GetBoneMatrix(s->boneCount - 1u);
            frSkeletonData::Release(s);
        }
#if defined(FE_SANITIZE)
        // The guard is unpoisoned before ArenaFree so the arena can hand those bytes out again.
        __asan_unpoison_memory_region(static_cast<uint8_t*>(p) + size, kGuard);
#endif
        ArenaFree(p);
    }
    // At least 100 accepted blocks keep the mapping path actually exercised, not just the
    // rejections.
    EXPECT_GT(accepted, 100u);
}

}  // namespace
