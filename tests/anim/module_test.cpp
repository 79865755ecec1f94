// Module life: reference-counted Init and Shutdown, what the first Init
// brings up and the last Shutdown gives back, and the group-1 objects.
#include <gtest/gtest.h>

#include "anim/module/frAnimModule.h"
#include "anim/module/frAnimStatics.h"
#include "anim/res/frAnimDataTypes.h"
#include "core/job/fJobSystem.h"
#include "core/name/fName.h"
#include "core/res/fRes.h"
#include "core/res/fResTypeInfo.h"

namespace {

// Every stage hook does nothing. Passing these to Init makes the module use them as given instead
// of owning a set of its own.
class NullHandlers : public frAnimStageHandlers {
public:
    void Decompress(frAnimTrackBlock*) override {}
    void WaitDecompress() override {}
    void SourceAdvance(frAnimManagerRoot*, const float*) override {}
    void WaitSourceAdvance() override {}
    void Animate(frAnimManagerRoot*, const frAnimBoneMask*, uint32_t, uint32_t, uint32_t) override {}
    void WaitAnimateQueue(uint32_t) override {}
    void WaitAnimate() override {}
};

// A snapshot of the job system reference count, the resource module reference count and whether a
// name table exists. It is compared before the first Init and after the last Shutdown to check
// that everything was given back.
struct Counts {
    int32_t jobs, res;
    bool names;
    bool operator==(const Counts& o) const { return jobs == o.jobs && res == o.res && names == o.names; }
};
Counts Now() { return {fJobSystem::GetReferenceCount(), GetResModuleRef().count, fName::GetTable() != nullptr}; }

bool ListenerLinked() { return frAnimModule::GetSkeletonListener()->link.IsLinked(); }

}  // namespace

TEST(AnimModule, CountedInitAndShutdown) {
    const Counts before = Now();
    // Requires the module to be fully shut down before the test starts.
    ASSERT_EQ(frAnimModule::GetInitCount(), 0u);
    EXPECT_FALSE(ListenerLinked());
    NullHandlers first, second;
    // The first Init keeps these handlers, owns no handlers itself, creates an empty root list,
    // links the skeleton listener and registers the resource types. The job system count rises by
    // one and the resource module count by four.
    frAnim::Init(&first);
    EXPECT_EQ(frAnimModule::GetStageHandlers(), &first);
    EXPECT_EQ(frAnimModule::GetOwnedStageHandlers(), nullptr);
    frAnimRootList* roots = frAnimModule::GetRootList();
    ASSERT_NE(roots, nullptr);
    EXPECT_TRUE(roots->roots.IsEmpty());
    EXPECT_TRUE(ListenerLinked());
    ASSERT_NE(frAnimGetBlendHierarchyType(), nullptr);
    ASSERT_NE(frAnimGetHierarchyMappingType(), nullptr);
    EXPECT_EQ(fJobSystem::GetReferenceCount(), before.jobs + 1);
    EXPECT_EQ(GetResModuleRef().count, before.res + 4);  // one per type

    // Each motion track id must be nonzero and equal the handle that its name text finds in the
    // name table.
    uint16_t ids[frAnimModule::kMotionTrackCount];
    for (uint32_t i = 0; i < frAnimModule::kMotionTrackCount; ++i) {
        ids[i] = frAnimModule::GetMotionTrackId(i);
        EXPECT_NE(ids[i], 0u);
        EXPECT_EQ(fName::Find(frAnimModule::kMotionTrackNames[i]).Handle(), ids[i]) << i;
    }
    EXPECT_STREQ(frAnimModule::kMotionTrackNames[3], "RotY Motion Track");

    // A second Init with other handlers only counts.
    frAnim::Init(&second);
    EXPECT_EQ(frAnimModule::GetInitCount(), 2u);
    EXPECT_EQ(frAnimModule::GetStageHandlers(), &first);
    // The second Init keeps the same root list, the same ids and the same job reference.
    EXPECT_EQ(frAnimModule::GetRootList(), roots);
    for (uint32_t i = 0; i < frAnimModule::kMotionTrackCount; ++i) EXPECT_EQ(frAnimModule::GetMotionTrackId(i), ids[i]);
    EXPECT_EQ(fJobSystem::GetReferenceCount(), before.jobs + 1);

    // Shutdown only lowers the count while another Init is outstanding, so the listener, root list
    // and ids survive.
    frAnim::Shutdown();
    EXPECT_EQ(frAnimModule::GetInitCount(), 1u);
    EXPECT_TRUE(ListenerLinked());
    EXPECT_NE(frAnimModule::GetRootList(), nullptr);
    EXPECT_EQ(frAnimModule::GetMotionTrackId(0), ids[0]);

    // The last Shutdown unlinks the listener, drops the root list, handlers and types, and zeroes
    // the ids, which brings every counter back to the snapshot.
    frAnim::Shutdown();
    EXPECT_EQ(frAnimModule::GetInitCount(), 0u);
    EXPECT_FALSE(ListenerLinked());
    EXPECT_EQ(frAnimModule::GetRootList(), nullptr);
    EXPECT_EQ(frAnimModule::GetStageHandlers(), nullptr);
    EXPECT_EQ(frAnimGetBlendHierarchyType(), nullptr);
    EXPECT_EQ(frAnimGetHierarchyMappingType(), nullptr);
    for (uint32_t i = 0; i < frAnimModule::kMotionTrackCount; ++i) EXPECT_EQ(frAnimModule::GetMotionTrackId(i), 0u);
    EXPECT_TRUE(Now() == before);

    // A Shutdown too many changes nothing.
    frAnim::Shutdown();
    EXPECT_EQ(frAnimModule::GetInitCount(), 0u);
    EXPECT_TRUE(Now() == before);
}

TEST(AnimModule, TheFourNamesAreInternedInOrder) {
    // Interned in order into a fresh table, the names take the table's
    // handles in the same order as four texts interned by hand do.
    fName::Init();
    uint16_t expected[frAnimModule::kMotionTrackCount];
    for (uint32_t i = 0; i < frAnimModule::kMotionTrackCount; ++i)
        expected[i] = fName::Intern(frAnimModule::kMotionTrackNames[i]).Handle();
    for (uint16_t id : expected) fName(id).Release();
    fName::Shutdown();
    frAnim::Init(nullptr);
    for (uint32_t i = 0; i < frAnimModule::kMotionTrackCount; ++i)
        EXPECT_EQ(frAnimModule::GetMotionTrackId(i), expected[i]) << i;
    frAnim::Shutdown();
}

TEST(AnimModule, InitAfterShutdownBuildsFreshState) {
    const Counts before = Now();
    // A second round checks that Init after a full Shutdown builds its state again.
    for (int round = 0; round < 2; ++round) {
        frAnim::Init(nullptr);
        // Null builds the module's own job-based set, destroyed at shutdown.
        ASSERT_NE(frAnimModule::GetStageHandlers(), nullptr);
        EXPECT_EQ(frAnimModule::GetStageHandlers(), frAnimModule::GetOwnedStageHandlers());
        ASSERT_NE(frAnimModule::GetRootList(), nullptr);
        // A made-up address stands for a root. The test checks only that the registry counts it
        // and that Shutdown gives back its list node.
        frAnimManagerRoot* fake = reinterpret_cast<frAnimManagerRoot*>(uintptr_t(0x1000));
        frAnimModule::AddRoot(fake);
        EXPECT_EQ(frAnimModule::GetRootList()->roots.Count(), 1u);
        EXPECT_TRUE(ListenerLinked());
        const fResTypeInfo* hier = frAnimGetBlendHierarchyType();
        ASSERT_NE(hier, nullptr);
        EXPECT_STREQ(hier->GetExtension().CStr(), "hier");
        EXPECT_EQ(hier->GetVersion(), 14u);
        // A type is looked up by tag, name, version and extension. After Shutdown the same lookup
        // for the hierarchy type finds nothing.
        EXPECT_EQ(fResTypeInfo::FindType("OMBR", "HierarchyMapping", 11, "amxml"), frAnimGetHierarchyMappingType());
        EXPECT_NE(frAnimModule::GetMotionTrackId(frAnimModule::kMotionRotY), 0u);
        frAnim::Shutdown();  // frees the node; the root itself is the owner's
        EXPECT_TRUE(Now() == before) << round;
        EXPECT_EQ(fResTypeInfo::FindType("OMBR", "BlendHierarchy", 14, "hier"), nullptr);
    }
}

TEST(AnimModule, GroupOneObjects) {
    // The empty pose buffer has no bones and null bit and transform arrays.
    const frAnimPoseBuffer& pose = frAnimEmptyPoseBuffer();
    EXPECT_EQ(pose.boneCount, 0u);
    EXPECT_EQ(pose.boneBits, nullptr);
    EXPECT_EQ(pose.transforms, nullptr);
    // The binding cache's lock lets its holder enter again.
    fCriticalSection& lock = frAnimBindingCacheLock();
    lock.Enter();
    // TryEnter succeeds for the thread that already holds the lock, so the lock needs one Leave
    // per entry before it is released.
    EXPECT_TRUE(lock.TryEnter());
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    lock.Leave();
    lock.Leave();
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
}
