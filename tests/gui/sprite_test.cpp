/*
 * Checks what a loaded Sprite works out from its block. It covers picking a direction from an
 * angle, picking a frame from a time, lookups by name, and frame geometry in local units. Sheet
 * supplies the block for the overlay tests. A separate test works on Sprite and SpriteFrame
 * records filled in by hand, with no overlay. The last test breaks one count or reference at a
 * time and expects only that sprite to be refused, while an intact sprite loaded beside it still
 * loads.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/res/fResRef.h"
#include "gui/res/Sprite.h"
#include "gui/res/SpriteType.h"
#include "support/GuiOverlayFixture.h"

namespace {

using guitest::AnimationDesc;
using guitest::DirectionDesc;
using guitest::FrameDesc;
using guitest::SpriteDesc;
using guitest::SymbolBlock;

constexpr float kPi = 3.1415927f;

// Five frames; "walk" with 8 directions whose direction k shows frame k % 5
// for 0.1, then frame 4 for 0.2; "steps" with one direction of steps
// (3, 0.1), (4, 0.2); "bad" with a step naming frame 5; "none" with no
// directions; "empty" with one direction of no steps.
SpriteDesc Sheet() {
    SpriteDesc s;
    FrameDesc f;
    // Twenty texels across map to 2 units, so one unit is 10 texels. With the pivot at x 20, the
    // frame spans -1 to 1.
    f.x0 = 10, f.x1 = 30, f.pivotX = 20, f.width = 2.0f;
    // The pivot sits on the bottom edge and y counts upward from it, so the frame spans 0 to 4.
    f.y0 = 0, f.y1 = 40, f.pivotY = 40, f.height = 4.0f;
    f.hotpoints = {{30, 0}, {20, 20}};
    f.shapes = {{{1, -1, 0, 1, 4}}, {{2, 0, 0, 2, 2}}};
    s.frames.assign(5, f);
    s.frames[1].hotpoints = {{10, 40}, {25, 30}};
    s.hotpointNames = {"Hand", "Head"};
    AnimationDesc walk{"walk", {}, -1};
    // Each direction's length, 0.3, is the sum of its two steps, 0.1 + 0.2.
    for (int k = 0; k < 8; ++k) walk.directions.push_back({0.3f, {{k % 5, 0.1f}, {4, 0.2f}}});
    s.animations = {walk,
                    {"steps", {{0.3f, {{3, 0.1f}, {4, 0.2f}}}}, -1},
                    {"bad", {{1.0f, {{5, 1.0f}}}}, -1},
                    {"none", {}, 0},
                    {"empty", {{0.5f, {}}}, -1}};
    return s;
}

using SpriteTest = guitest::GuiOverlayTest;

TEST_F(SpriteTest, SheetMaths) {
    ASSERT_TRUE(Load(guitest::SymbolsOverlay({{"hero", "sprite", guitest::SpriteBlock(Sheet())}}), "sprites"));
    fResRef<Sprite> ref("hero", overlay, true);
    ASSERT_TRUE(ref.IsLoaded());
    const Sprite* sprite = ref.Get();
    EXPECT_EQ(sprite->GetFrameCount(), 5u);
    EXPECT_EQ(sprite->GetAnimationCount(), 5u);
    EXPECT_EQ(sprite->GetHotpointCount(), 2u);
    EXPECT_FALSE(sprite->ShapesTurn());

    // Directions from angles.
    const int32_t walk = sprite->FindAnimation("walk");
    ASSERT_EQ(walk, 0);
    const struct {
        float angle;
        int32_t direction;
    } angles[] = {{0.0f, 0}, {kPi / 4, 1}, {-0.1f, 0}, {2 * kPi - 0.1f, 0}, {-kPi / 2, 6}, {kPi, 4},
                  {std::numeric_limits<float>::infinity(), 0}, {std::nanf(""), 0}, {1e30f, -1}, {-1e30f, -1}, {-FLT_MAX, -1}, {FLT_MAX, -1}};
    const SpriteAnimation& anim = sprite->animations.Get()[0];
    for (const auto& a : angles) {
        const SpriteDirection* d = sprite->GetAnimationDirection(walk, a.angle);
        ASSERT_NE(d, nullptr) << a.angle;
        // The direction's index is its distance from the start of the direction array.
        const int32_t index = (int32_t)(d - anim.directions.Get());
        if (a.direction >= 0) EXPECT_EQ(index, a.direction) << a.angle;
        else EXPECT_TRUE(index >= 0 && index < 8) << a.angle;  // large angles still pick a direction
        EXPECT_EQ(anim.GetDirection(a.angle), d);
    }

    // Steps from times.
    const int32_t steps = sprite->FindAnimation("steps");
    ASSERT_EQ(steps, 1);
    const struct {
        float time;
        int32_t frame;
    } times[] = {{0.1f, 3}, {0.15f, 4}, {0.3f, 4}, {0.35f, 3}, {-0.05f, 4}, {0.0f, 3}};
    for (const auto& t : times) {
        const SpriteFrame* frame = sprite->GetAnimationFrame(steps, 0.0f, t.time);
        ASSERT_NE(frame, nullptr) << t.time;
        EXPECT_EQ(frame - sprite->frames.Get(), t.frame) << t.time;
    }
    // Direction 1 starts with frame 1 % 5 = 1.
    EXPECT_EQ(sprite->GetAnimationFrame(walk, kPi / 4, 0.05f) - sprite->frames.Get(), 1);

    // Nothing to show.
    EXPECT_EQ(sprite->GetAnimationFrame(sprite->FindAnimation("bad"), 0.0f, 0.5f), nullptr);
    EXPECT_EQ(sprite->GetAnimationFrame(-1, 0.0f, 0.0f), nullptr);
    // Index 5 is one past the five animations.
    EXPECT_EQ(sprite->GetAnimationFrame(5, 0.0f, 0.0f), nullptr);
    EXPECT_EQ(sprite->GetAnimationDirection(5, 0.0f), nullptr);
    EXPECT_EQ(sprite->GetAnimationDirection(sprite->FindAnimation("none"), 1.0f), nullptr);
    EXPECT_EQ(sprite->GetAnimationFrame(sprite->FindAnimation("none"), 1.0f, 0.0f), nullptr);
    EXPECT_EQ(sprite->GetAnimationFrame(sprite->FindAnimation("empty"), 1.0f, 0.0f), nullptr);

    // Names are compared byte for byte.
    EXPECT_EQ(sprite->FindHotpoint("Head"), 1);
    EXPECT_EQ(sprite->FindHotpoint("head"), -1);
    EXPECT_EQ(sprite->FindAnimation("Walk"), -1);
    EXPECT_EQ(sprite->FindAnimation("walking"), -1);

    // Frame geometry.
    const SpriteFrame& f = sprite->frames.Get()[0];
    const ScreenRect r = f.GetLocalRect();
    // Worked through: x (10 - 20) / 10 = -1 and (30 - 20) / 10 = 1; y (40 - 40) / 10 = 0 and (40 -
    // 0) / 10 = 4.
    EXPECT_FLOAT_EQ(r.min.x, -1.0f);
    EXPECT_FLOAT_EQ(r.max.x, 1.0f);
    EXPECT_FLOAT_EQ(r.min.y, 0.0f);
    EXPECT_FLOAT_EQ(r.max.y, 4.0f);
    const Vector4 hand = f.GetHotpointOffset(0);
    // The hand at texel (30, 0) becomes ((30 - 20) / 10, (40 - 0) / 10) = (1, 4).
    EXPECT_FLOAT_EQ(hand.x, 1.0f);
    EXPECT_FLOAT_EQ(hand.y, 4.0f);
    const Vector4 head = sprite->frames.Get()[1].GetHotpointOffset(1);
    // Frame 1's head at (25, 30) becomes (0.5, 1).
    EXPECT_FLOAT_EQ(head.x, 0.5f);
    EXPECT_FLOAT_EQ(head.y, 1.0f);
    ASSERT_EQ(f.shapeCount, 2u);
    const SpriteShape& box = f.shapes.Get()[0];
    EXPECT_EQ(box.kind, (uint32_t)SpriteShape::kBox);
    EXPECT_EQ(box.GetRect().max.y, 4.0f);
    const SpriteShape& circle = f.shapes.Get()[1];
    EXPECT_EQ(circle.kind, (uint32_t)SpriteShape::kCircle);
    EXPECT_EQ(circle.GetCentre().x, 1.0f);
    EXPECT_EQ(circle.GetCentre().y, 1.0f);
}

TEST(SpriteRecordTest, NoHotpointsReadsNoNamesAndATexelPivotBelowTheFrame) {
    Sprite s{};
    // Bit 13 is where the animation count starts, so the frame and hotpoint counts stay 0.
    s.counts = 3u << 13;  // animations but no hotpoints; the name array is null
    EXPECT_EQ(s.FindHotpoint("Hand"), -1);
    EXPECT_EQ(s.GetAnimationFrame(0, 0.0f, 0.0f), nullptr);  // no animation array
    // Integer differences are taken before the conversion.
    SpriteFrame f{};
    f.x0 = 0, f.x1 = 65535, f.pivotX = -1, f.width = 65535.0f;
    f.y0 = 100, f.y1 = 200, f.pivotY = 300, f.height = 100.0f;
    const ScreenRect r = f.GetLocalRect();
    // 0 - (-1) = 1 and 65535 - (-1) = 65536, at one texel per unit. The pivot at y 300 lies below
    // rows 100 to 200, which gives 100 to 200.
    EXPECT_FLOAT_EQ(r.min.x, 1.0f);
    EXPECT_FLOAT_EQ(r.max.x, 65536.0f);
    EXPECT_FLOAT_EQ(r.min.y, 100.0f);
    EXPECT_FLOAT_EQ(r.max.y, 200.0f);
}

// The target of the block's reference in the slot.
uint32_t Target(const guitest::BlockBytes& b, uint32_t slot) {
    for (const auto& r : b.refs)
        if (r.first == slot) return r.second;
    // Records a failure but still returns 0, so the edit that follows lands at offset 0 instead of
    // stopping the test.
    ADD_FAILURE() << "no reference in slot " << slot;
    return 0;
}

// The sheet with one of its counts or references broken.
struct BrokenRow {
    const char* what;
    void (*Break)(guitest::BlockBytes& b);
};

TEST_F(SpriteTest, ABlockWhoseArraysLeaveItIsRefused) {
    const BrokenRow rows[] = {
        {"frame count past the frames", [](guitest::BlockBytes& b) { b.Put<uint32_t>(0, b.data[0] + 40u); }},
        {"hotpoint count past the names",
         [](guitest::BlockBytes& b) {
             uint32_t c;
             std::memcpy(&c, &b.data[0], 4);
             // The hotpoint count starts at bit 23; adding 200 there claims 202 hotpoints against
             // two names.
             b.Put<uint32_t>(0, c + (200u << 23));
         }},
        {"frames reference dropped", [](guitest::BlockBytes& b) { b.refs.erase(b.refs.begin()); }},
        {"shape count too large", [](guitest::BlockBytes& b) { b.Put<uint32_t>(16 + 28, 0x10000000u); }},
        {"step count too large",
         [](guitest::BlockBytes& b) { b.Put<int32_t>(Target(b, Target(b, 8) + 8) + 12, 1 << 30); }},
        {"direction count too large", [](guitest::BlockBytes& b) { b.Put<int32_t>(Target(b, 8) + 4, 1 << 20); }},
        // The last hotpoint name ends the block: without its terminator it runs out.
        {"hotpoint name unterminated", [](guitest::BlockBytes& b) { b.data.back() = 'x'; }},
    };
    for (const BrokenRow& r : rows) {
        guitest::BlockBytes bad = guitest::SpriteBlock(Sheet());
        r.Break(bad);
        ASSERT_TRUE(Load(guitest::SymbolsOverlay({{"broken", "sprite", bad}, {"fine", "sprite", guitest::SpriteBlock(Sheet())}}),
                         std::string("broken") + std::to_string(&r - rows)));
        fResRef<Sprite> broken("broken", overlay, true);
        EXPECT_FALSE(broken.IsLoaded()) << r.what;
        EXPECT_EQ(broken.Get(), nullptr) << r.what;
        fResRef<Sprite> fine("fine", overlay, true);
        // The intact sprite in the same overlay must still load.
        EXPECT_TRUE(fine.IsLoaded()) << r.what;
    }
    Unload();
    // The resource type stays registered after unloading, with its namespace, name, extension and
    // version.
    ASSERT_NE(Sprite::GetResType(), nullptr);
    EXPECT_STREQ(Sprite::GetResType()->GetNamespace().CStr(), "BV2M");
    EXPECT_STREQ(Sprite::GetResType()->GetName().CStr(), "Sprite");
    EXPECT_STREQ(Sprite::GetResType()->GetExtension().CStr(), "sprite");
    EXPECT_EQ(Sprite::GetResType()->GetVersion(), 102u);
}

}  // namespace
