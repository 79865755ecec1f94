// The animation writer command's text descriptions: a walk written and
// loaded back by the set loader, each clip found by its name as a game
// object's slot finds it, with the keys written; and the malformed
// descriptions refused with their line numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "anim/AnimText.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/support/BlendFixture.h"
#include "core/name/fName.h"
#include "core/res/fRes.h"
#include "core/res/fResHandle.h"
#include "core/res/fResOverlayData.h"
#include "core/support/OverlayDriver.h"

namespace {

// Set "moves" has bones hip, thighL and thighR and two clips. Walk has 31 frames over 1.0 s; its
// keys are frame/degree pairs for the rotations and frame-then-xyz for the move (hip at y 1 on
// frame 0, y 1.3 on frame 10). Idle has 1 frame over 0.5 s and no keys.
const char* const kWalk = R"(# two legs and a hip
set moves
bones hip thighL
bones thighR
clip walk 31 1.0
rotate thighL 1 0 0  0 30  15 -30  30 30
rotate thighR 0 0 2  0 -30  15 30
move hip  0 0 1 0  10 0 1.3 0
clip idle 1 0.5
)";

// An empty subclass gives these tests their own suite name while reusing the blend loading
// fixture.
class AnimText : public animtest::BlendLoadTest {};

TEST_F(AnimText, AWrittenSetLoadsAndItsClipsHoldTheKeys) {
    anw::SetDesc desc;
    std::string name, error;
    ASSERT_TRUE(anw::ParseAnimText(kWalk, desc, name, error)) << error;
    EXPECT_EQ(name, "moves");
    const anw::BuiltSet built = anw::BuildSet(desc);
    const ovw::OverlayDesc o = ovw::OnePartOneGroup([&](auto& d, auto& p, auto& g) {
        anw::AddSetToOverlay(built, desc, name, d, p, g);
    });
    ASSERT_TRUE(testsupport::WriteDesc(o, dir.Abs() + "/walk"));
    scope = fRes::FindOrCreateOverlay(dir.Kit("walk").c_str(), nullptr);
    ASSERT_NE(scope, nullptr);
    scope->AddWant(-1.0f);
    ASSERT_EQ(scope->GetOverlay()->GetState(), fResOverlayData::kStateLinked);

    // Each clip is found by its name with the ":mani" suffix, looked up within the loaded
    // overlay's scope.
    fResHandle walkHandle(fString("walk:mani"), scope), idleHandle(fString("idle:mani"), scope);
    ASSERT_TRUE(walkHandle.IsLoaded());
    ASSERT_TRUE(idleHandle.IsLoaded());
    const auto* walk = static_cast<const Animation*>(walkHandle.GetData());
    const auto* idle = static_cast<const Animation*>(idleHandle.GetData());
    ASSERT_NE(walk, nullptr);
    ASSERT_NE(idle, nullptr);
    ASSERT_TRUE(walk->IsLaidOut());
    EXPECT_FALSE(walk->IsCompressed());
    EXPECT_FLOAT_EQ(walk->duration, 1.0f);
    EXPECT_EQ(walk->frameCount, 31u);
    // Three slots: the two bones lines together list hip, thighL and thighR.
    EXPECT_EQ(walk->boneSlots, 3u);
    ASSERT_EQ(walk->rotationCount, 2u);
    ASSERT_EQ(walk->translationCount, 1u);
    EXPECT_EQ(walk->rotationNames.Get()[0], fName::Find("thighL").Handle());
    EXPECT_EQ(walk->rotationNames.Get()[1], fName::Find("thighR").Handle());
    EXPECT_EQ(walk->translationNames.Get()[0], fName::Find("hip").Handle());
    // Bone slots are the skeleton's order.
    EXPECT_EQ(walk->ChannelOfSlot(kAnimKindRotation, 1), 0u);
    EXPECT_EQ(walk->ChannelOfSlot(kAnimKindRotation, 2), 1u);
    // The hip (slot 0) is only moved, never rotated, so it has no rotation channel.
    EXPECT_EQ(walk->ChannelOfSlot(kAnimKindRotation, 0), uint32_t(Animation::kNoSlot));
    EXPECT_EQ(walk->ChannelOfSlot(kAnimKindTranslation, 0), 0u);
    EXPECT_EQ(idle->frameCount, 1u);
    EXPECT_EQ(idle->rotationCount + idle->translationCount, 0u);

    // Rotation lanes (x, y, z, w) * 16384 of `degrees` about a unit axis.
    auto expectRotation = [&](uint32_t frame, uint32_t channel, const float axis[3], float degrees) {
        // Keys are frame-major, with rotationCount (2) channels per frame and four int16 lanes
        // each, so frame 15, channel 0 starts at lane (15 * 2 + 0) * 4 = 120.
        const int16_t* q = reinterpret_cast<const int16_t*>(walk->rotationKeys.Get()) + (frame * 2 + channel) * 4;
        // The half angle in radians: degrees * pi / 180 / 2.
        const float half = degrees * 3.14159265f / 360.0f;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i], axis[i] * std::sin(half) * 16384.0f, 1.0f) << frame;
        EXPECT_NEAR(q[3], std::cos(half) * 16384.0f, 1.0f) << frame;
    };
    const float x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
    expectRotation(0, 0, x, 30.0f);
    expectRotation(15, 0, x, -30.0f);
    // Frame 20 lies 5 of the 15 frames between key 15 (-30) and key 30 (30): -30 + 60 * 5 / 15 =
    // -10.
    expectRotation(20, 0, x, -10.0f);  // between keys: evenly
    expectRotation(30, 0, x, 30.0f);
    // thighR's last key is frame 15 at 30 degrees. Its axis 0 0 2 is expected as the unit z axis.
    expectRotation(20, 1, z, 30.0f);   // after the last key: held; the axis made unit
    const float* t = walk->translationKeys.Get();
    // One translation channel gives three floats per frame. Frame 5 lies halfway between keys 0
    // and 10: 1 + 0.3 * 5 / 10 = 1.15. Frame 30 is past the last key, so it holds 1.3.
    EXPECT_FLOAT_EQ(t[5 * 3 + 1], 1.15f);
    EXPECT_FLOAT_EQ(t[30 * 3 + 1], 1.3f);
}

TEST(AnimTextErrors, MalformedDescriptionsAreRefusedWithTheirLine) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"bones a\nclip c 4 1\nrotate b 1 0 0 0 10\n", "line 3: unknown bone b"},
        {"bones a\nclip c 4 1\nmove a 0 0 x 0\n", "line 3: bad number x"},
        {"bones a\nclip c 4 1\nrotate a 1 0 0 2 10 1 20\n", "line 3: key frame 1 out of order"},
        {"bones a\nclip c 4 1\nrotate a 1 0 0 2 10 2 20\n", "line 3: key frame 2 out of order"},
        {"bones a\nclip c 4 1\n\n# note\nmove a 4 0 0 0\n", "line 5: count 4 outside 0 to 3"},
        {"bones a\nclip c 4 1\nrotate a 0 0 0 0 10\n", "line 3: the axis has no length"},
        {"bones a\nclip c 4 1\nrotate a 1 0 0 0\n", "line 3: rotate takes a bone, an axis and frame-degrees pairs"},
        {"bones a\nclip c 4 1\nmove a 0 1 1\n", "line 3: move takes a bone and keys of a frame and three numbers"},
        {"bones a\nclip c 4 1\nrotate a 1 0 0 0 1\nrotate a 0 1 0 0 1\n", "line 4: bone a rotated twice"},
        {"bones a\nrotate a 1 0 0 0 10\n", "line 2: rotate outside a clip"},
        {"bones a a\n", "line 1: bone a named twice"},
        {"bones a\nclip c 4 1\nbones b\n", "line 3: bones come before the clips"},
        {"bones a\nclip c 0 1\n", "line 2: count 0 outside 1 to 10000"},
        {"bones a\nclip c 4 0\n", "line 2: seconds 0 is not positive"},
        {"bones a\nclip c 4 1\nclip c 2 1\n", "line 3: clip c named twice"},
        {"bones a\nclip c 4 1\nscale a 2\n", "line 3: unknown directive scale"},
        {"bones a\n", "line 1: no clip"},
    };
    // Each row is parsed into a fresh description, so one row's state cannot affect the next.
    for (const Row& row : rows) {
        anw::SetDesc desc;
        std::string name, error;
        EXPECT_FALSE(anw::ParseAnimText(row.text, desc, name, error)) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
    }
}

}  // namespace
