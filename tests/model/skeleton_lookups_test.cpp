// Skeleton lookups by name id and by text.
#include <gtest/gtest.h>

#include "core/name/fName.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/support/SkeletonBuilder.h"

using namespace test;

namespace {

struct Placed {
    explicit Placed(const SkeletonDesc& d) : block(BuildSkeleton(d)), s(PlaceSkeleton(block)) {}
    ~Placed() { ArenaFree(s); }
    SkeletonBlock block;
    frSkeletonData* s;
};

}  // namespace

TEST(SkeletonLookups, ByIdFirstMatchWins) {
    SkeletonDesc d = ChainSkeleton(6, 4, 3);
    d.boneNames = {0, 7, 9, 7, 11, 12};  // id 0 like any id; 7 twice
    d.flagNames = {5, 6, 5, 0};
    d.groupNames = {21, 22, 21};
    d.ranges = {0, 2, 2, 5, 5, 6};
    d.targets = 6;
    d.targetNames = {31, 32, 33, 32, 34, 32};
    Placed p(d);
    ASSERT_NE(p.s, nullptr);
    const frSkeletonData& s = *p.s;
    EXPECT_EQ(s.FindBone(0), 0u);
    EXPECT_EQ(s.FindBone(7), 1u);
    EXPECT_EQ(s.FindBone(12), 5u);
    EXPECT_EQ(s.FindBone(100), 255u);
    EXPECT_EQ(s.FindFlag(5), 0u);
    EXPECT_EQ(s.FindFlag(0), 3u);
    EXPECT_EQ(s.FindFlag(8), 65535u);
    EXPECT_EQ(s.FindGroup(21), 0u);
    EXPECT_EQ(s.FindGroup(22), 1u);
    EXPECT_EQ(s.FindGroup(99), 65535u);
    // Targets: an index into the whole array, only inside the group's range.
    EXPECT_EQ(s.FindTarget(0, 32), 1u);
    EXPECT_EQ(s.FindTarget(1, 32), 3u);
    EXPECT_EQ(s.FindTarget(2, 32), 5u);
    EXPECT_EQ(s.FindTarget(1, 31), 65535u);
    EXPECT_EQ(s.FindTarget(3, 31), 65535u);  // group at G
    EXPECT_EQ(s.FindTarget(0xFFFFFFFFu, 31), 65535u);
}

TEST(SkeletonLookups, EmptyRangesAndMissingArrays) {
    {
        SkeletonDesc d = ChainSkeleton(0, 0, 0);
        Placed p(d);
        ASSERT_NE(p.s, nullptr);
        for (uint16_t id : {0, 1, 100}) EXPECT_EQ(p.s->FindBone(id), 255u);
        EXPECT_EQ(p.s->FindFlag(0), 65535u);
        EXPECT_EQ(p.s->FindGroup(0), 65535u);
        EXPECT_EQ(p.s->FindTarget(0, 0), 65535u);
    }
    {
        SkeletonDesc d = ChainSkeleton(2, 0, 3);
        d.ranges = {0, 3, 3, 3, 3, 4};  // group 1 is empty: its targets are never read
        d.targets = 4;
        d.targetNames = {40, 41, 42, 43};
        Placed p(d);
        ASSERT_NE(p.s, nullptr);
        EXPECT_EQ(p.s->FindTarget(1, 43), 65535u);
        EXPECT_EQ(p.s->FindTarget(2, 43), 3u);
        EXPECT_EQ(p.s->FindTarget(0, 41), 1u);
    }
    {
        // Layout refuses groups without ranges; without groups there are none.
        SkeletonDesc d = ChainSkeleton(2, 0, 0);
        Placed p(d);
        ASSERT_NE(p.s, nullptr);
        EXPECT_EQ(p.s->GroupRanges(), nullptr);
        EXPECT_EQ(p.s->FindTarget(0, 0), 65535u);
    }
}

TEST(SkeletonLookups, ByTextFindsWithoutInterning) {
    fName::Init();
    const fName hip = fName::Intern("Hip");
    const fName lid = fName::Intern("Eyelid");
    SkeletonDesc d = ChainSkeleton(3, 2, 0);
    d.boneNames = {0, hip.Handle(), hip.Handle()};
    d.flagNames = {0, lid.Handle()};
    Placed p(d);
    ASSERT_NE(p.s, nullptr);
    const uint32_t refs = fName::GetTable()->GetRefCount(hip.Handle());
    EXPECT_EQ(p.s->FindBoneByName("Hip"), 1u);
    EXPECT_EQ(p.s->FindBoneByName("hip"), 1u);  // the table ignores case
    EXPECT_EQ(p.s->FindFlagByName("Eyelid"), 1u);
    EXPECT_EQ(fName::GetTable()->GetRefCount(hip.Handle()), refs);
    // Never interned, and the empty text: not found (bone 0's id 0 is not
    // searched), and nothing is added to the table.
    for (const char* text : {"Knee", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(p.s->FindBoneByName(text), 255u);
        EXPECT_EQ(p.s->FindFlagByName(text), 65535u);
    }
    EXPECT_TRUE(fName::Find("Knee").IsEmpty());
    // The interned name without a bone of it.
    EXPECT_EQ(p.s->FindFlagByName("Hip"), 65535u);
    hip.Release();
    lid.Release();
    fName::Shutdown();
}
