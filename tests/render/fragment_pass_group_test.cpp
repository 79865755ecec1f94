// The fragment pass groups of a render layer: groups, passes with their
// mode bits and depth-sorted flags, and the technique-name lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/mem/fMemory.h"
#include "render/fragment/fFragmentPass.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPassGroupSet.h"
#include "render/fragment/fRenderLayerBase.h"

namespace {

using Names = std::vector<std::string>;

// Members are built in order, so set is made after base and fills base's group slots. It is
// destroyed before base.
struct Layer {
    fRenderLayerBase base{4, 5, 0};
    fFragmentPassGroupSet set{&base};

    // These casts are unchecked and assume that every slot and pass the set made is of the
    // fragment type.
    fFragmentPassGroup* Group(uint32_t g) const { return static_cast<fFragmentPassGroup*>(base.groups[g]); }
    fFragmentPass* Pass(uint32_t g, uint32_t p) const { return static_cast<fFragmentPass*>(Group(g)->passes[p]); }
    Names NamesOf(uint32_t g) const {
        Names out;
        const fFragmentPassGroup* group = Group(g);
        // Names are copied out as std::string so that whole lists can be compared with EXPECT_EQ.
        for (uint32_t i = 0; i < group->GetTechniqueNameCount(); ++i) out.push_back(group->GetTechniqueName(i).CStr());
        return out;
    }
};

TEST(FragmentPassGroups, ANewLayerHasFiveGroupsOfTwentyTwoPasses) {
    Layer layer;
    EXPECT_EQ(layer.base.groupCount, 5u);
    const uint32_t kinds[5] = {1, 1, 2, 4, 8};
    for (uint32_t g = 0; g < 5; ++g) {
        fFragmentPassGroup* group = layer.Group(g);
        ASSERT_NE(group, nullptr);
        // Group g has index g and bit 1 << g, with kinds 1, 1, 2, 4, 8. Every one of the 22 passes
        // is numbered 0xFFFFFFFF until a frame begins.
        EXPECT_EQ(group->index, g);
        EXPECT_EQ(group->bit, 1u << g);
        EXPECT_EQ(group->groupKind, kinds[g]);
        EXPECT_EQ(group->passCount, 22u);
        EXPECT_EQ(group->passCapacity, 22u);
        EXPECT_EQ(group->opaquePass, 4);
        EXPECT_EQ(group->alphaPass, 10);
        EXPECT_EQ(group->sortedAlphaPass, 11);
        EXPECT_EQ(group->stencilPass, 3);
        for (uint32_t p = 0; p < 22; ++p) {
            ASSERT_NE(layer.Pass(g, p), nullptr);
            EXPECT_EQ(layer.Pass(g, p)->index, p);
            EXPECT_EQ(layer.Pass(g, p)->number, 0xFFFFFFFFu);
        }
    }
    EXPECT_EQ(layer.NamesOf(0), (Names{""}));
    EXPECT_EQ(layer.NamesOf(2), (Names{"DW", "DWM", "DepthWrite", "DepthWriteMask"}));
    EXPECT_EQ(layer.NamesOf(3), (Names{"SW", "SWM", "SWD", "SWDT", "ShadowWrite", "ShadowWriteMask", "ShadowWriteDither"}));
    EXPECT_EQ(layer.NamesOf(4), (Names{"VW", "VWM", "VelocityWrite", "VelocityWriteMask"}));
}

TEST(FragmentPassGroups, PassModesAndDepthSortedFlagsFollowTheGroupKind) {
    // Mode bits of every pass in a main group and in the others.
    const uint32_t mainModes[22] = {0, 0, 16, 4, 1, 8, 0, 16, 16, 16, 18, 16, 0, 0, 0, 16, 16, 0, 0, 0, 0, 0};
    const uint32_t otherModes[22] = {0, 0, 16, 0, 0, 8, 0, 16, 16, 16, 16, 16, 0, 0, 0, 16, 16, 0, 0, 0, 0, 0};
    Layer layer;
    for (uint32_t g = 0; g < 5; ++g) {
        // Groups 0 and 1, the two of kind 1, use the main mode table. Only passes 11 and 16 of
        // those groups are depth-sorted.
        const bool main = g < 2;
        for (uint32_t p = 0; p < 22; ++p) {
            EXPECT_EQ(layer.Pass(g, p)->mode, main ? mainModes[p] : otherModes[p]) << g << "." << p;
            EXPECT_EQ(layer.Pass(g, p)->depthSorted, main && (p == 11 || p == 16)) << g << "." << p;
        }
    }
    // BeginFrame numbers the depth-sorted passes first (11 gets 0, 16 gets 1), then the rest from
    // 2 on. A group with no depth-sorted pass keeps index order, so pass 21 gets 21.
    layer.base.BeginFrame();
    EXPECT_EQ(layer.Group(0)->depthSortedCount, 2u);
    EXPECT_EQ(layer.Pass(0, 11)->number, 0u);
    EXPECT_EQ(layer.Pass(0, 16)->number, 1u);
    EXPECT_EQ(layer.Pass(0, 0)->number, 2u);
    EXPECT_EQ(layer.Group(2)->depthSortedCount, 0u);
    EXPECT_EQ(layer.Pass(2, 21)->number, 21u);
}

TEST(FragmentPassGroups, TechniqueNamesAddAtTheFrontOrTheBack) {
    const fString added[2] = {fString("A"), fString("B")};
    const Names defaults = {"HPT", "HPTP", "HDRPreTonemap", "HDRPreTonemapPure", "VertexToneMap"};
    {
        Layer layer;
        // With the front flag, A and B go before group 1's five default names; without it, they
        // are appended.
        EXPECT_TRUE(layer.set.AddTechniqueNames(1, added, 2, true));
        Names expected = {"A", "B"};
        expected.insert(expected.end(), defaults.begin(), defaults.end());
        EXPECT_EQ(layer.NamesOf(1), expected);
        // The names are shared, not copied.
        EXPECT_TRUE(layer.Group(1)->GetTechniqueName(0).SharesBufferWith(added[0]));
    }
    {
        Layer layer;
        EXPECT_TRUE(layer.set.AddTechniqueNames(1, added, 2, false));
        Names expected = defaults;
        expected.push_back("A");
        expected.push_back("B");
        EXPECT_EQ(layer.NamesOf(1), expected);
    }
    {
        Layer layer;
        // Adding zero names still returns true and leaves the list as it was.
        EXPECT_TRUE(layer.set.AddTechniqueNames(1, added, 0, true));
        EXPECT_EQ(layer.NamesOf(1), defaults);
        // The application's call for group 0: duplicates stay.
        const fString fog[3] = {fString("FogFakeGlare"), fString("FakeGlare"), fString()};
        EXPECT_TRUE(layer.set.AddTechniqueNames(0, fog, 3, true));
        // The result keeps both empty strings: the added one comes third and group 0's own default
        // comes last.
        EXPECT_EQ(layer.NamesOf(0), (Names{"FogFakeGlare", "FakeGlare", "", ""}));
        // Group index 5 is past the five groups, so the call fails.
        EXPECT_FALSE(layer.set.AddTechniqueNames(5, fog, 3, true));
    }
}

TEST(FragmentPassGroups, DestroyingTheSetFreesEveryGroupPassAndName) {
    // Everything allocated between MemTrackBegin and MemTrackEnd must be freed by the end, so the
    // set must release the added name along with its groups and passes.
    const uint32_t track = MemTrackBegin();
    {
        fRenderLayerBase base(4, 5, 0);
        {
            fFragmentPassGroupSet set(&base);
            const fString names[1] = {fString("Extra")};
            set.AddTechniqueNames(3, names, 1, false);
        }
        // Destroying the set empties base: the count drops to 0 and every slot is null.
        EXPECT_EQ(base.groupCount, 0u);
        for (uint32_t g = 0; g < 5; ++g) EXPECT_EQ(base.groups[g], nullptr);
    }
    EXPECT_EQ(MemTrackEnd(track), 0u);
}

TEST(FragmentPassGroups, ALayerWithFewerGroupSlotsKeepsWhatFits) {
    // With three group slots, only three groups are made, and each still gets all 22 passes.
    fRenderLayerBase base(4, 3, 0);
    fFragmentPassGroupSet set(&base);
    EXPECT_EQ(base.groupCount, 3u);
    EXPECT_EQ(base.groups[2]->passCount, 22u);
}

}  // namespace
