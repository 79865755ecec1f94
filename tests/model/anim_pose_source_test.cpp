// The pose-source face of an animation root, through a fake root.
#include <gtest/gtest.h>
#include <vector>
#include "model/pose/frAnimPoseSource.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/support/SkeletonBuilder.h"

namespace {

// Holds one pose matrix per bone, and one when the skeleton has none, so pose always points at
// storage. It counts its own destruction through the given pointer.
class FakeRoot : public frAnimPoseSource {
public:
    explicit FakeRoot(const frSkeletonData* s, int* destroyed)
        : frAnimPoseSource(s), m_poses(s->boneCount ? s->boneCount : 1), m_destroyed(destroyed) {
        // pose is set to the same storage that CurrentPose returns, which the test checks.
        pose = CurrentPose();
    }
    ~FakeRoot() override { ++*m_destroyed; }
    Matrix44* CurrentPose() override { return m_poses.data(); }
    void RequestPose(int32_t item, uint32_t bones) override {
        m_requested = true;
        lastItem = item;
        lastBones = bones;
    }
    bool PoseRequested() const override { return m_requested; }

    int32_t lastItem = 0;
    uint32_t lastBones = 0;

private:
    std::vector<Matrix44> m_poses;
    bool m_requested = false;
    int* m_destroyed;
};

TEST(AnimPoseSource, ContentsFollowTheSkeletonAndCallsReachTheRoot) {
    struct Case {
        uint16_t flags, groups;
        uint8_t contents;
    };
    // Each case pairs the skeleton's flags and groups with the contents value that the base
    // constructor must derive from them.
    for (const Case& c : {Case{0, 0, 1}, Case{2, 0, 5}, Case{0, 1, 3}, Case{3, 2, 7}}) {
        frSkeletonData* s = test::PlaceSkeleton(test::BuildSkeleton(test::ChainSkeleton(3, c.flags, c.groups)));
        ASSERT_NE(s, nullptr);
        int destroyed = 0;
        frAnimPoseSource* source = new FakeRoot(s, &destroyed);
        EXPECT_EQ(source->contents, c.contents);
        EXPECT_EQ(source->skeleton, s);
        EXPECT_EQ(source->skinStates, nullptr);
        EXPECT_FALSE(source->poseLink.IsLinked());
        EXPECT_EQ(source->pose, source->CurrentPose());
        EXPECT_FALSE(source->PoseRequested());
        source->RequestPose(-1, 2);
        EXPECT_TRUE(source->PoseRequested());
        EXPECT_EQ(static_cast<FakeRoot*>(source)->lastItem, -1);
        EXPECT_EQ(static_cast<FakeRoot*>(source)->lastBones, 2u);
        // The base destructor must be virtual for FakeRoot's destructor to run, so the count must
        // reach exactly 1.
        delete source;  // through the base
        EXPECT_EQ(destroyed, 1);
        test::ArenaFree(s);
    }
}

}  // namespace
