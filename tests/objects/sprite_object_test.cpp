// 2D sprite objects: initial values, fading and colour, sprites from the
// name registry and their animation and facing, the drawn quad, glow
// colours, and movement along waypoints (with screen-relative waypoints
// under a test camera).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/camera/Camera2D.h"
#include "gui/display/SplitScreen.h"
#include "gui/render/SpriteRenderer.h"
#include "gui/subgame/SubgameView.h"
#include "gui/support/GuiOverlayFixture.h"
#include "luabind/NameRegistry.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "objects/obj2d/LuaGameObject2D.h"

namespace {

// Single-precision pi for the expected angles; with eight directions each sector is kPi / 4 wide,
// and the facing cases below pick the nearest sector centre.
constexpr float kPi = 3.14159265358979f;

// A view with a settable running context: context c is player c - 1.
class SpriteTestView : public SubgameView {
public:
    int32_t GetRunningContext() const override { return context; }
    // Context c maps to player c - 1; context 0 and negative contexts map to player 0.
    int32_t GetPlayerIndexOfContext(int32_t c) const override { return c > 0 ? c - 1 : 0; }
    // Contexts above 4 report player 0; the rest go through the same context-to-player mapping.
    int32_t GetCurrentPlayerIndex() const override { return context > 4 ? 0 : GetPlayerIndexOfContext(context); }
    int32_t GetSplitMode() const override { return 0; }
    // A single player with no controller, slave or cancel state, so rendering and camera code see
    // the plainest view.
    int32_t GetPlayerCount() const override { return 1; }
    ControllerDeviceState* GetPlayerRecord(int32_t) const override { return nullptr; }
    bool IsCancelHeldOff() const override { return false; }
    CameraSlaveRecord* GetSlaveRecord(uint32_t) override { return nullptr; }
    // The transform is a member of the view, so the pointer stays valid for as long as the
    // installed view lives.
    SubgameWorldTransform* GetWorldTransform() override { return &world; }

    // Starts at context 1, which is player 0; the rendering test sets 0 to check that the server
    // context draws nothing.
    int32_t context = 1;
    SubgameWorldTransform world;
};

// Installs the view for the scope's lifetime and uninstalls it on destruction, so later tests
// again run with no view (the screen-conversion test relies on that before its own scope).
struct ViewScope {
    ViewScope() { SubgameView::Install(&view); }
    ~ViewScope() { SubgameView::Install(nullptr); }
    SpriteTestView view;
};

// The cast assumes that Create with kGameObject2D yields a LuaGameObject2D; mirrored is passed
// straight through as the third argument.
LuaGameObject2D* New2D(LuaGameObjectManager& m, bool mirrored = false) {
    return static_cast<LuaGameObject2D*>(m.Create(kGameObject2D, 0, mirrored, false));
}

// The alpha lives in the top byte of the packed colour; the low 24 bits are the RGB bytes.
uint32_t AlphaByte(const LuaGameObject2D* o) { return o->colour.value >> 24; }

// ---- Values without a sprite --------------------------------------------------

TEST(SpriteObject, NewObjectHasEveryInitialValue) {
    LuaGameObjectManager m;
    const LuaGameObject2D* o = New2D(m);
    struct Row {
        const char* name;
        double got, want;
    };
    // Every value is widened to double so integers, floats, flags and pointer presence fit one
    // table; pointers are reduced to 1 or 0.
    const Row rows[] = {
        {"animPlaying", (double)o->animPlaying, 0},  {"flags2D", (double)o->flags2D, 0x000400FF},
        {"position.x", o->position.x, 0},           {"position.y", o->position.y, 0},
        {"depth", o->depth, 0.5},                   {"nextPosition.x", o->nextPosition.x, 0},
        {"facingAngle", o->facingAngle, 0},         {"gfxAngle", o->gfxAngle, 0},
        {"scale.x", o->scale.x, 1},                 {"scale.y", o->scale.y, 1},
        {"animTime", o->animTime, 0},               {"colour", (double)o->colour.value, 0xFFFFFFFFu},
        {"animRate", o->animRate, 1},               {"fadeRate", o->fadeRate, 0},
        {"lifetime", o->lifetime, -1},              {"lightColour", (double)o->lightColour.value, 0},
        {"lightRadius", o->lightRadius, 0},         {"movementType", (double)o->movementType, 0},
        {"waypoints", (double)o->waypoints.Count(), 0}, {"minTurnRate", o->minTurnRate, 0},
        {"maxTurnRate", o->maxTurnRate, 999},       {"velocity.x", o->velocity.x, 0},
        {"acceleration.y", o->acceleration.y, 0},   {"arcCentre.x", o->arcCentre.x, 0},
        {"frame", o->frame ? 1.0 : 0.0, 0},         {"sprite", o->sprite ? 1.0 : 0.0, 0},
        {"spriteIndex", (double)o->spriteIndex, 0}, {"animIndex", (double)o->animIndex, -1},
        {"collidingHitbox", (double)o->collidingHitbox, 0},
    };
    // The row name is streamed on failure so a mismatch names its field.
    for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
    // The manager's construction reset the glow colours to (1, 1, 1, 0).
    for (const f3dColour& c : LuaGameObject2D::glowColours) EXPECT_EQ(c.value, 0x00FFFFFFu);
}

TEST(SpriteObject, FadeAlphaAndColourRows) {
    // The alpha byte: alpha x 255 in double, truncated; NaN gives 0.
    struct Pack {
        float alpha;
        uint32_t byte;
    };
    // Worked rows: 0.999 x 255 = 254.745 gives 254 and 0.5 x 255 = 127.5 gives 127; the input's
    // low 24 bits 0x345678 survive under the new alpha byte.
    for (const Pack& p : {Pack{1.0f, 255}, Pack{0.999f, 254}, Pack{0.5f, 127}, Pack{0.0f, 0}, Pack{NAN, 0}})
        EXPECT_EQ(PackColourAlpha(f3dColour{0x12345678u}, p.alpha).value, p.byte << 24 | 0x345678u) << p.alpha;

    LuaGameObjectManager m;
    LuaGameObject2D* o = New2D(m);
    const float dt = 1.0f / 60.0f;
    // Frames until the fade rate stops (bounded).
    auto run = [&](int limit) {
        int frames = 0;
        while (o->fadeRate != 0.0f && frames < limit) {
            o->AdvanceFadeRate(dt);
            ++frames;
        }
        return frames;
    };
    // A positive rate on an object that is already fully opaque is zeroed at once instead of
    // running.
    o->SetFadeRate(0.5f);  // already opaque
    EXPECT_EQ(o->fadeRate, 0.0f);
    o->SetFadeRate(-0.5f);
    EXPECT_EQ(run(1000), 85);
    EXPECT_EQ(AlphaByte(o), 0u);
    o->SetFadeRate(-0.5f);  // already clear
    EXPECT_EQ(o->fadeRate, 0.0f);
    o->SetFadeRate(0.5f);
    EXPECT_EQ(run(1000), 127);
    EXPECT_EQ(AlphaByte(o), 254u);
    o->SetAlpha(1.0f);
    o->SetFadeRate(-0.1f);
    // After SetAlpha(1.0) a fade of -0.1 stops after a single step, leaving the alpha byte at 254.
    EXPECT_EQ(run(1000), 1);
    EXPECT_EQ(AlphaByte(o), 254u);
    // A NaN rate is not stopped by the zero rules; its step gives byte 0.
    o->SetFadeRate(NAN);
    EXPECT_EQ(run(1000), 1);
    EXPECT_EQ(AlphaByte(o), 0u);

    struct Alpha {
        float a;
        uint32_t byte;
    };
    // SetAlpha clamps to 0..1 before packing: 1.5 gives 255, -1.0 gives 0, 0.5 gives 127.
    for (const Alpha& r : {Alpha{1.5f, 255}, Alpha{-1.0f, 0}, Alpha{0.5f, 127}}) {
        o->SetAlpha(r.a);
        EXPECT_EQ(AlphaByte(o), r.byte) << r.a;
        // GetAlpha reads the byte back as byte x 0.003921569, so the float returned is the
        // truncated value, not the one that was set.
        EXPECT_FLOAT_EQ(o->GetAlpha(), (float)r.byte * 0.003921569f);
    }
    // Both colour forms keep the alpha (127 now).
    o->SetColour(f3dColour{0xFF102030u});
    EXPECT_EQ(o->colour.value, 0x7F102030u);
    // Each float channel is clamped and truncated like alpha: 2.0 gives FF, -1.0 gives 00, 0.5
    // gives 7F, while alpha stays 7F.
    o->SetColour(2.0f, -1.0f, 0.5f);
    EXPECT_EQ(o->colour.value, 0x7FFF007Fu);
    float r = 0, g = 0, b = 0;
    o->GetColour(&r, &g, &b);
    // 255 x 0.003921569 is slightly above one, so a full channel reads back as 1.0000001.
    EXPECT_FLOAT_EQ(r, 1.0000001f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_FLOAT_EQ(b, 127 * 0.003921569f);

    // Radius first, then red, green, blue and alpha, each clamped: 2.0 gives FF and 0.5 alpha
    // gives 7F, so 0x7FFF0000.
    o->SetLight(3.0f, 2.0f, 0.0f, 0.0f, 0.5f);
    EXPECT_EQ(o->lightColour.value, 0x7FFF0000u);
    EXPECT_EQ(o->lightRadius, 3.0f);
    // The packed-colour form stores the colour unchanged.
    o->SetLight(4.0f, f3dColour{0x01020304u});
    EXPECT_EQ(o->lightColour.value, 0x01020304u);

    // Lifetime counts down only while positive; depth is clamped.
    o->SetLifetime(0.05f);
    // Worked steps: 0.05 - 0.033 = 0.017, then 0.017 - 0.033 = -0.016; once negative the last two
    // steps leave it there.
    for (int i = 0; i < 4; ++i) o->AdvanceFade(0.033f);
    EXPECT_NEAR(o->lifetime, -0.016f, 1e-6f);
    // Depth is clamped into 0..1 at both ends.
    o->SetZDepth(2.0f);
    EXPECT_EQ(o->depth, 1.0f);
    o->SetZDepth(-0.1f);
    EXPECT_EQ(o->depth, 0.0f);
}

TEST(SpriteObject, GlowColoursAreClampedPerPlayer) {
    // Constructing a manager resets the static glow colours, so this test starts from (1, 1, 1, 0)
    // whatever earlier tests wrote.
    LuaGameObjectManager m;
    // Player 3 writes slot 2; channels clamp as in SetColour, giving 0x7FFF0000.
    LuaGameObject2D::SetGlowColours(3, 2.0f, 0.0f, -1.0f, 0.5f);
    EXPECT_EQ(LuaGameObject2D::glowColours[2].value, 0x7FFF0000u);
    // Players 0, 5 and -2 all land in slot 0; the slot is cleared after each so every iteration
    // proves a fresh write.
    for (int32_t player : {0, 5, -2}) {
        LuaGameObject2D::SetGlowColours(player, 0.0f, 0.0f, 1.0f, 1.0f);
        EXPECT_EQ(LuaGameObject2D::glowColours[0].value, 0xFF0000FFu) << player;
        LuaGameObject2D::glowColours[0] = f3dColour{0u};
    }
    // InitGlowLight restores every slot to (1, 1, 1, 0).
    LuaGameObject2D::InitGlowLight();
    for (const f3dColour& c : LuaGameObject2D::glowColours) EXPECT_EQ(c.value, 0x00FFFFFFu);
    EXPECT_EQ(LuaGameObject2D::glowTexture, nullptr);  // no "LGO2DGlow" texture here
}

// ---- Sprites from the registry --------------------------------------------------

using guitest::AnimationDesc;
using guitest::DirectionDesc;
using guitest::FrameDesc;
using guitest::SpriteDesc;

// Frame 0 spans x -1..1 and y 0..4 about its pivot; frames 1-7 are plain.
// Animations: "once" (1.0 s, loop points 0 and 1), "loop" (loop points 0.2
// and 0.8), "eight" (8 directions, direction k shows frame k) and "still"
// (duration 0).
SpriteDesc TestSheet(bool shapesTurn) {
    // Two sheets are built from this one description, differing only in shapesTurn.
    SpriteDesc s;
    FrameDesc first;
    first.x0 = 0;
    first.x1 = 2;
    first.y0 = 0;
    first.y1 = 4;
    // The pivot (1, 4) in a 2 x 4 rectangle puts the frame at x -1..1 and y 0..4 relative to the
    // object's position.
    first.pivotX = 1;
    first.pivotY = 4;
    first.width = 2.0f;
    first.height = 4.0f;
    s.frames.push_back(first);
    for (int i = 1; i < 8; ++i) s.frames.push_back(FrameDesc{});
    // Each direction gives its duration, a list of (frame, time) pairs and its two loop points;
    // "once" shows frame 0 for its first half and frame 1 for its second.
    s.animations.push_back({"once", {DirectionDesc{1.0f, {{0, 0.5f}, {1, 0.5f}}, 0.0f, 1.0f}}, -1});
    s.animations.push_back({"loop", {DirectionDesc{1.0f, {{2, 0.5f}, {3, 0.5f}}, 0.2f, 0.8f}}, -1});
    AnimationDesc eight{"eight", {}, -1};
    // Direction k of "eight" shows only frame k, so the shown frame identifies the chosen
    // direction.
    for (int k = 0; k < 8; ++k) eight.directions.push_back(DirectionDesc{1.0f, {{k, 1.0f}}, 0.0f, 1.0f});
    s.animations.push_back(eight);
    s.animations.push_back({"still", {DirectionDesc{0.0f, {{0, 1.0f}}, 0.0f, 0.0f}}, -1});
    // With shapesTurn the residual facing angle turns the quad and the bounding circle; without it
    // gfxAngle stays 0.
    s.shapesTurn = shapesTurn;
    return s;
}

class SpriteObjects : public guitest::GuiOverlayTest {
protected:
    void SetUp() override {
        GuiOverlayTest::SetUp();
        // The same sheet is published under two symbol names, one per shapesTurn value.
        guitest::SymbolBlock walker{"walker", "sprite", guitest::SpriteBlock(TestSheet(false))};
        guitest::SymbolBlock turner{"turner", "sprite", guitest::SpriteBlock(TestSheet(true))};
        ASSERT_TRUE(Load(guitest::SymbolsOverlay({walker, turner}), "sprites"));
        registry = new NameRegistry();
        // Registration order gives the sprite indices; "walker" ends up as index 1.
        ASSERT_TRUE(registry->Register("walker", kNameRegistrySprite));
        ASSERT_TRUE(registry->Register("turner", kNameRegistrySprite));
        manager = new LuaGameObjectManager();
        // Each test starts with one fresh object that has no sprite.
        o = New2D(*manager);
    }
    void TearDown() override {
        // Objects go before the registry and both before the overlay base tears down, the reverse
        // of SetUp.
        delete manager;
        delete registry;
        GuiOverlayTest::TearDown();
    }
    // Returns the address of frame i in the object's own sprite data, so tests compare o->frame by
    // identity.
    const SpriteFrame* Frame(int i) const { return &o->GetSpriteData()->frames.Get()[i]; }

    NameRegistry* registry = nullptr;
    LuaGameObjectManager* manager = nullptr;
    LuaGameObject2D* o = nullptr;
};

TEST_F(SpriteObjects, SettingSpritesAndAnimations) {
    // With no sprite data there is nothing to look the name up in, so animIndex stays -1.
    o->SetAnimationByName("once");  // no sprite yet: ignored
    EXPECT_EQ(o->animIndex, -1);
    EXPECT_FALSE(o->SetSpriteByName("nobody"));
    EXPECT_EQ(o->sprite, nullptr);

    // Cleared first so the check below proves that setting a sprite raised the pending collision
    // flag.
    gSpriteCollisionsPending = false;
    ASSERT_TRUE(o->SetSpriteByName("walker"));
    EXPECT_EQ(o->spriteIndex, 1u);
    EXPECT_EQ(o->animIndex, 0);
    EXPECT_EQ(o->frame, Frame(0));
    EXPECT_TRUE(o->participant.needsUpdate);
    EXPECT_TRUE(gSpriteCollisionsPending);

    // The same sprite again keeps the animation time.
    o->animTime = 0.7f;
    ASSERT_TRUE(o->SetSpriteByName("walker"));
    EXPECT_EQ(o->animTime, 0.7f);
    o->UpdateFrame();
    EXPECT_EQ(o->frame, Frame(1));

    // An unknown animation name leaves the current animation untouched.
    o->SetAnimationByName("missing");
    EXPECT_EQ(o->animIndex, 0);
    // Switching animations resets the time to 0, shows the new first frame (frame 2) and stops
    // playback.
    o->SetAnimationByName("loop");
    EXPECT_EQ(o->animIndex, 1);
    EXPECT_EQ(o->animTime, 0.0f);
    EXPECT_EQ(o->frame, Frame(2));
    EXPECT_FALSE(o->animPlaying);

    // An animation index the sheet does not have shows the first frame.
    o->animIndex = 9;
    o->UpdateFrame();
    EXPECT_EQ(o->frame, Frame(0));
    float p = -1.0f;
    EXPECT_FALSE(o->GetAnimProportion(&p));
    EXPECT_EQ(o->GetAnimDuration(), 0.0f);
}

TEST_F(SpriteObjects, AnimationStepRows) {
    ASSERT_TRUE(o->SetSpriteByName("walker"));
    // Non-looping: stops in the frame that passes the end, at exactly 1.0,
    // keeping the frame shown last.
    o->PlayAnimation(false);
    int frames = 0;
    while (o->animPlaying && frames < 10) {
        o->Advance(0.3f);
        ++frames;
    }
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(o->animTime, 1.0f);
    EXPECT_EQ(o->frame, Frame(1));
    // Backwards from 0.5: 0.2, then -0.1, which stops with the time clamped to 0.0.
    o->SetAnimPlaybackRate(-1.0f);
    o->animTime = 0.5f;
    o->PlayAnimation(false);
    o->Advance(0.3f);
    o->Advance(0.3f);
    EXPECT_FALSE(o->animPlaying);
    EXPECT_EQ(o->animTime, 0.0f);

    // Loop points 0.2 and 0.8 in both directions.
    o->SetAnimationByName("loop");
    o->PlayAnimation(true);
    EXPECT_TRUE(o->flags2D & LuaGameObject2D::kAnimLoops);
    o->SetAnimPlaybackRate(1.0f);
    // Forward: 0.75 + 0.1 = 0.85 passes the 0.8 loop point and wraps by the 0.6 loop span to 0.25.
    o->animTime = 0.75f;
    o->Advance(0.1f);
    EXPECT_NEAR(o->animTime, 0.25f, 1e-6f);
    o->SetAnimPlaybackRate(-1.0f);
    // Backward: 0.25 - 0.1 = 0.15 falls below 0.2 and wraps up by 0.6 to 0.75.
    o->Advance(0.1f);
    EXPECT_NEAR(o->animTime, 0.75f, 1e-6f);
    o->StopAnimation();
    EXPECT_FALSE(o->flags2D & LuaGameObject2D::kAnimLoops);

    // Proportion: wrapped into the duration, also from far away.
    struct Row {
        float time, proportion;
    };
    // The time is wrapped into the 1.0 duration: 1.5 gives 0.5, -0.25 gives 0.75, -7.5 gives 0.5
    // and 1e9 gives 0.
    for (const Row& r : {Row{0.25f, 0.25f}, Row{1.5f, 0.5f}, Row{-0.25f, 0.75f}, Row{1e9f, 0.0f}, Row{-7.5f, 0.5f}}) {
        o->animTime = r.time;
        float p = -1.0f;
        ASSERT_TRUE(o->GetAnimProportion(&p));
        EXPECT_NEAR(p, r.proportion, 1e-5f) << r.time;
    }
    EXPECT_EQ(o->GetAnimDuration(), 1.0f);
    // The proportion 0.6 x duration 1.0 becomes the time, and 0.6 falls in the second half of
    // "loop", so frame 3 shows.
    o->SetAnimProportion(0.6f);
    EXPECT_NEAR(o->animTime, 0.6f, 1e-6f);
    EXPECT_EQ(o->frame, Frame(3));
    // A direction without duration has proportion 0 at any time.
    o->SetAnimationByName("still");
    o->animTime = 5.0f;
    float p = -1.0f;
    ASSERT_TRUE(o->GetAnimProportion(&p));
    EXPECT_EQ(p, 0.0f);
}

TEST_F(SpriteObjects, FacingPicksTheDirectionAndTheResidualAngle) {
    ASSERT_TRUE(o->SetSpriteByName("turner"));
    // "once" has a single direction, so the whole facing angle goes to gfxAngle and frame 0 stays.
    o->SetFacingAngle(0.5f);  // one direction: the quad turns with the angle
    EXPECT_EQ(o->gfxAngle, 0.5f);
    EXPECT_EQ(o->frame, Frame(0));
    o->SetAnimationByName("eight");
    // -0.5 is nearest the sector centre -kPi / 4, which is direction 7; the remaining -0.5 + kPi /
    // 4 (about 0.285) turns the quad.
    o->SetFacingAngle(-0.5f);
    EXPECT_NEAR(o->gfxAngle, -0.5f + kPi / 4, 1e-6f);
    EXPECT_EQ(o->frame, Frame(7));
    // 0.5 is nearest kPi / 4, direction 1, leaving 0.5 - kPi / 4 for the quad.
    o->SetFacingAngle(0.5f);
    EXPECT_EQ(o->facingAngle, 0.5f);
    EXPECT_NEAR(o->gfxAngle, 0.5f - kPi / 4, 1e-6f);
    EXPECT_EQ(o->frame, Frame(1));

    // The bounding circle turns with the angle for this sheet only.
    o->SetFacingAngle(0.0f);
    // gfxAngle is set directly to a quarter turn to check the bounding circle alone.
    o->gfxAngle = kPi / 2;
    o->position = Vector4(10, 5, 0, 0);
    Vector4 c;
    float r = 0;
    // The frame's centre offset (0, 2) turned a quarter becomes (-2, 0), so the centre is (8, 5).
    o->GetBoundingCircle(&c, &r);  // offset (0, 2) turned a quarter
    EXPECT_NEAR(c.x, 8.0f, 1e-5f);
    EXPECT_NEAR(c.y, 5.0f, 1e-5f);

    // The non-turning sheet still picks the direction frame but keeps gfxAngle at 0, so its circle
    // centre stays (10, 5) + (0, 2).
    LuaGameObject2D* plain = New2D(*manager);
    ASSERT_TRUE(plain->SetSpriteByName("walker"));
    plain->SetAnimationByName("eight");
    plain->SetFacingAngle(0.5f);
    EXPECT_EQ(plain->gfxAngle, 0.0f);
    EXPECT_EQ(plain->frame, &plain->GetSpriteData()->frames.Get()[1]);
    plain->SetFacingAngle(0.0f);
    EXPECT_EQ(plain->frame, &plain->GetSpriteData()->frames.Get()[0]);
    plain->gfxAngle = kPi / 2;
    plain->position = Vector4(10, 5, 0, 0);
    plain->GetBoundingCircle(&c, &r);
    EXPECT_NEAR(c.x, 10.0f, 1e-5f);
    EXPECT_NEAR(c.y, 7.0f, 1e-5f);
}

// The manager's pass looks directions up once for a run of objects that
// share sprite data, animation and facing angle: each object still shows
// the frame of its own direction.
TEST_F(SpriteObjects, ManagerPassShowsEachObjectsOwnDirection) {
    struct Row {
        const char* sprite;
        const char* animation;
        float facing;
        int frame;
    };
    // Neighbouring rows share sprite, animation and facing and then change one of them at a time,
    // so a direction lookup reused past its run would show the previous row's frame.
    const Row rows[] = {
        {"walker", "eight", 0.5f, 1}, {"walker", "eight", 0.5f, 1},  {"walker", "eight", -0.5f, 7},
        {"walker", "loop", -0.5f, 2}, {"turner", "loop", -0.5f, 2},  {"turner", "eight", -0.5f, 7},
        {"walker", "eight", 0.0f, 0},
    };
    std::vector<LuaGameObject2D*> objects;
    for (const Row& r : rows) {
        LuaGameObject2D* x = New2D(*manager);
        ASSERT_TRUE(x->SetSpriteByName(r.sprite));
        x->SetAnimationByName(r.animation);
        x->SetFacingAngle(r.facing);
        x->PlayAnimation(true);
        objects.push_back(x);
    }
    // One pass advances every object; each object's animTime is expected to grow by 0.1.
    manager->AdvanceAll(0.1f, 0.1f);
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]->frame, &objects[i]->GetSpriteData()->frames.Get()[rows[i].frame]) << i;
        EXPECT_NEAR(objects[i]->animTime, 0.1f, 1e-6f) << i;
    }
}

TEST_F(SpriteObjects, QuadCornersAndRendering) {
    ASSERT_TRUE(o->SetSpriteByName("walker"));
    o->position = Vector4(10, 5, 0, 0);
    // The local rectangle x -1..1, y 0..4 becomes x -2..2 under the 2x horizontal scale.
    o->scale = Vector4(2, 1, 0, 0);
    o->SetFlipH(true);
    o->gfxAngle = kPi / 2;
    Vector4 tl, tr, bl, br;
    o->GetQuadCorners(&tl, &tr, &bl, &br);
    // Worked corner: top-left starts at (-2, 4), the flip makes it (2, 4), the quarter turn (x, y)
    // to (-y, x) gives (-4, 2), and adding (10, 5) gives (6, 7).
    const float want[4][2] = {{6, 7}, {6, 3}, {10, 7}, {10, 3}};
    const Vector4* got[4] = {&tl, &tr, &bl, &br};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i]->x, want[i][0], 1e-5f) << i;
        EXPECT_NEAR(got[i]->y, want[i][1], 1e-5f) << i;
    }
    Vector4 size;
    o->GetSize(&size);
    // The size is the frame size times the scale: 2 x 2 = 4 wide and 4 x 1 = 4 high, unaffected by
    // flip or angle.
    EXPECT_EQ(size.x, 4.0f);
    EXPECT_EQ(size.y, 4.0f);

    // Rendering needs an installed view; its context 1 is player 0, and the visible-on-players
    // flag lets the object draw for players.
    ViewScope scope;
    o->flags |= LuaGameObject::kVisibleOnPlayers;
    SpriteRenderer renderer;
    o->Render(&renderer);
    ASSERT_EQ(renderer.GetPendingCount(), 1u);
    const SpriteQuadRecord& q = renderer.GetLastQuad();
    const Vector4* named[4] = {&q.corners.topLeft, &q.corners.topRight, &q.corners.bottomLeft, &q.corners.bottomRight};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(named[i]->x, want[i][0], 1e-5f) << i;
        EXPECT_NEAR(named[i]->y, want[i][1], 1e-5f) << i;
    }
    // The submitted quad carries the white colour and the texture rectangle 0, 0, 2, 4 of frame 0.
    EXPECT_EQ(q.colour.value, 0xFFFFFFFFu);
    EXPECT_EQ(q.texture, nullptr);
    EXPECT_EQ(q.x0, 0);
    EXPECT_EQ(q.y0, 0);
    EXPECT_EQ(q.x1, 2);
    EXPECT_EQ(q.y1, 4);

    // The manager's pass has no renderer; nothing else submits.
    manager->Render2D(nullptr, 0);
    LuaGameObject2D* mirrored = New2D(*manager, true);
    ASSERT_TRUE(mirrored->SetSpriteByName("walker"));
    mirrored->flags |= LuaGameObject::kVisibleOnPlayers;
    LuaGameObject2D* spriteless = New2D(*manager);
    spriteless->flags |= LuaGameObject::kVisibleOnPlayers;
    for (LuaGameObject2D* x : {mirrored, spriteless}) x->Render(&renderer);
    o->flags &= ~LuaGameObject::kVisible;  // hidden
    o->Render(&renderer);
    o->flags |= LuaGameObject::kVisible;
    scope.view.context = 0;  // the server context shows nothing
    o->Render(&renderer);
    scope.view.context = 1;
    o->frame = nullptr;
    o->Render(&renderer);
    EXPECT_EQ(renderer.GetPendingCount(), 1u);
    // With no frame the corners collapse onto the position (bottom-right x is 10) and the size is
    // zero.
    o->GetQuadCorners(&tl, &tr, &bl, &br);
    EXPECT_EQ(br.x, 10.0f);
    o->GetSize(&size);
    EXPECT_EQ(size.x, 0.0f);
}

// ---- Movement -------------------------------------------------------------------

struct Mover {
    // Each Mover owns its own manager and one object, so rows share no state.
    LuaGameObjectManager m;
    LuaGameObject2D* o = New2D(m);
    // Frames until the first waypoint is consumed (bounded).
    int RunUntilCount(uint32_t count, float dt, int limit) {
        int frames = 0;
        while (o->waypoints.Count() != count && frames < limit) {
            o->Advance(dt);
            ++frames;
        }
        return frames;
    }
};

// Heading in radians from the +x axis, counterclockwise positive.
float HeadingOf(const Vector4& v) { return std::atan2(v.y, v.x); }

TEST(SpriteMovement, WaypointRows) {
    const float dt = 0.125f;
    {  // Direct: turned at once, reaches the waypoint, then stops.
        Mover t;
        // The initial heading is straight up; Direct movement turns it toward the waypoint at
        // once, keeping speed 10.
        t.o->SetVelocity(0, 10);
        t.o->SetMovementType(kMovementDirect, false, false);
        t.o->AddWaypoint(Vector4(10, 0, 0, 0));
        EXPECT_NEAR(t.o->velocity.x, 10.0f, 1e-5f);
        EXPECT_NEAR(t.o->velocity.y, 0.0f, 1e-5f);
        EXPECT_EQ(t.RunUntilCount(0, dt, 100), 9);
        // The object ends exactly on the waypoint with zero velocity and does not drift on later
        // steps.
        EXPECT_EQ(t.o->position.x, 10.0f);
        EXPECT_EQ(t.o->velocity.x, 0.0f);
        t.o->Advance(dt);
        EXPECT_EQ(t.o->position.x, 10.0f);
    }
    {  // Looping Direct shuttles between two points for ever.
        Mover t;
        t.o->SetVelocity(0, 10);
        t.o->SetMovementType(kMovementDirect, true, false);
        t.o->AddWaypoint(Vector4(10, 0, 0, 0));
        t.o->AddWaypoint(Vector4(0, 0, 0, 0));
        float lo = 1e9f, hi = -1e9f;
        for (int i = 0; i < 100; ++i) {
            t.o->Advance(dt);
            lo = std::fmin(lo, t.o->position.x);
            hi = std::fmax(hi, t.o->position.x);
        }
        // Looping keeps both waypoints, so the object shuttles between x 0 and 10 and never leaves
        // y 0.
        EXPECT_EQ(t.o->waypoints.Count(), 2u);
        EXPECT_EQ(lo, 0.0f);
        EXPECT_EQ(hi, 10.0f);
        EXPECT_EQ(t.o->position.y, 0.0f);
    }
    {  // Linear flies straight; a waypoint goes only when passed close by.
        Mover t;
        // No SetMovementType call, so the initial movement type 0 applies and the object flies
        // straight at speed 1.
        t.o->SetVelocity(1, 0);
        t.o->AddWaypoint(Vector4(5, 3, 0, 0));
        t.o->AddWaypoint(Vector4(2, 0.0625f, 0, 0));
        // 24 steps of 0.125 reach x 3.0; only the first waypoint is checked, so passing near (2,
        // 0.0625) removes nothing while (5, 3) is first.
        for (int i = 0; i < 24; ++i) t.o->Advance(dt);
        EXPECT_EQ(t.o->position.x, 3.0f);
        EXPECT_EQ(t.o->position.y, 0.0f);
        EXPECT_EQ(t.o->waypoints.Count(), 2u);
        t.o->DropFirstWaypoint();
        t.o->position = Vector4(0, 0, 0, 0);
        // Once (2, 0.0625) is first, the same straight run consumes it after 17 steps.
        EXPECT_EQ(t.RunUntilCount(0, dt, 100), 17);
    }
    {  // Type 7 does not move while waypoints exist.
        Mover t;
        t.o->SetVelocity(1, 2);
        t.o->SetMovementType(7, false, false);
        t.o->AddWaypoint(Vector4(5, 5, 0, 0));
        t.o->Advance(dt);
        EXPECT_EQ(t.o->position.x, 0.0f);
        t.o->EmptyWaypointList();
        t.o->Advance(dt);
        // With the list empty, one step at velocity y 2 moves 2 x 0.125 = 0.25.
        EXPECT_EQ(t.o->position.y, 0.25f);
    }
    {  // Automatic movement off: the script owns the position.
        Mover t;
        t.o->SetVelocity(4, 0);
        t.o->SetAutoMovement(false);
        t.o->Advance(dt);
        t.o->Advance(dt);
        EXPECT_EQ(t.o->position.x, 0.0f);
        // nextPosition is recomputed from the unmoved position each step, so two steps still give
        // 4 x 0.125 = 0.5.
        EXPECT_EQ(t.o->nextPosition.x, 0.5f);
        t.o->SetAutoMovement(true);
        t.o->SetAcceleration(8, 0);
        t.o->Advance(dt);
        // Velocity is updated before the move: 4 + 8 x 0.125 = 5, and 5 x 0.125 = 0.625.
        EXPECT_EQ(t.o->velocity.x, 5.0f);
        EXPECT_EQ(t.o->position.x, 0.625f);
    }
    {  // UpdateWaypoint: past the end appends; the same point changes nothing.
        Mover t;
        t.o->AddWaypoint(Vector4(1, 1, 0, 0));
        t.o->AddWaypoint(Vector4(2, 2, 0, 0));
        // Index 5 is past the end of two waypoints, so (3, 7) is appended.
        EXPECT_TRUE(t.o->UpdateWaypoint(5, Vector4(3, 7, 0, 0)));
        ASSERT_EQ(t.o->waypoints.Count(), 3u);
        EXPECT_EQ(t.o->waypoints.sentinel.prev->point->y, 7.0f);
        // Writing the point already stored returns false.
        EXPECT_FALSE(t.o->UpdateWaypoint(1, Vector4(2, 2, 0, 0)));
        // A negative index such as -4 updates the first waypoint.
        EXPECT_TRUE(t.o->UpdateWaypoint(-4, Vector4(9, 9, 0, 0)));
        EXPECT_EQ(t.o->GetFirstWaypoint().x, 9.0f);
        // Cycling moves the first waypoint to the end without changing the count.
        t.o->CycleFirstWaypoint();
        EXPECT_EQ(t.o->GetFirstWaypoint().x, 2.0f);
        EXPECT_EQ(t.o->waypoints.sentinel.prev->point->x, 9.0f);
        EXPECT_EQ(t.o->waypoints.Count(), 3u);
    }
}

TEST(SpriteMovement, ArcAndTurningRows) {
    const float dt = 0.01f;
    struct ArcRow {
        float wy, cy;
        bool counterClockwise;
    };
    // Heading +x toward (1, 1) needs a unit circle centred at (0, 1) turning counterclockwise; (1,
    // -1) mirrors it clockwise about (0, -1).
    for (const ArcRow& row : {ArcRow{1, 1, true}, ArcRow{-1, -1, false}}) {
        Mover t;
        t.o->SetVelocity(1, 0);
        t.o->SetMovementType(kMovementArc, false, false);
        t.o->AddWaypoint(Vector4(1, row.wy, 0, 0));
        // Steer is called directly so the arc centre can be checked before any movement.
        t.o->Steer();
        EXPECT_NEAR(t.o->arcCentre.x, 0.0f, 1e-5f);
        EXPECT_NEAR(t.o->arcCentre.y, row.cy, 1e-5f);
        // On the unit circle about the centre, heading tangent, until the
        // waypoint is reached after a quarter turn.
        int frames = 0;
        while (!t.o->waypoints.IsEmpty() && frames < 1000) {
            t.o->Advance(dt);
            ++frames;
            if (t.o->waypoints.IsEmpty()) break;  // the arrival frame moves straight on
            const Vector4 rel = t.o->position - Vector4(0, row.cy, 0, 0);
            ASSERT_NEAR(std::sqrt(rel.x * rel.x + rel.y * rel.y), 1.0f, 1e-3f);
            // The dot product of the radius and the velocity is zero when the heading is tangent;
            // the sign of the cross product gives the turning sense.
            ASSERT_NEAR(rel.x * t.o->velocity.x + rel.y * t.o->velocity.y, 0.0f, 1e-3f);
            const float cross = rel.x * t.o->velocity.y - rel.y * t.o->velocity.x;
            ASSERT_EQ(cross > 0, row.counterClockwise);
        }
        // A quarter of a unit circle at speed 1 takes about (kPi / 2) / 0.01, roughly 157 steps.
        EXPECT_NEAR(frames, kPi / 2 / dt, 2.0f);
        EXPECT_NEAR(t.o->position.x, 1.0f, 0.02f);
        EXPECT_NEAR(t.o->position.y, row.wy, 0.02f);
    }

    // The turn rates bound the radius: at least s / max, at most s / min.
    struct Bound {
        float minRate, maxRate, radius;
    };
    // Speed 1: max rate 0.5 forces a radius of at least 2 and min rate 2 a radius of at most 0.5;
    // with both, the expected radius is 0.5.
    for (const Bound& b : {Bound{0, 0.5f, 2.0f}, Bound{2.0f, 999.0f, 0.5f}, Bound{2.0f, 0.5f, 0.5f}}) {
        Mover t;
        t.o->SetMinTurnRate(b.minRate);
        t.o->SetMaxTurnRate(b.maxRate);
        t.o->SetVelocity(1, 0);
        t.o->SetMovementType(kMovementArc, false, false);
        // The near waypoint alone would need radius 0.1 and the far one radius 30, so each row's
        // bound is what sets the result.
        t.o->AddWaypoint(b.maxRate == 999.0f ? Vector4(30, 30, 0, 0) : Vector4(0.1f, 0.1f, 0, 0));
        const Vector4 rel = t.o->arcCentre - t.o->position;
        EXPECT_NEAR(std::sqrt(rel.x * rel.x + rel.y * rel.y), b.radius, 1e-4f) << b.minRate << " " << b.maxRate;
    }

    {  // A waypoint straight ahead: the heading is turned clockwise first.
        Mover t;
        t.o->SetVelocity(2, 0);
        t.o->SetMovementType(kMovementArc, false, false);
        t.o->AddWaypoint(Vector4(5, 0, 0, 0));
        const float heading = HeadingOf(t.o->velocity);
        // The waypoint lies dead ahead, so the heading is turned slightly clockwise, into a band
        // just below zero, before an arc is fitted.
        EXPECT_LE(heading, -0.0314f);
        EXPECT_GE(heading, -0.0629f);
        // The turn keeps the speed at 2 and leaves a finite arc centre.
        EXPECT_NEAR(std::hypot(t.o->velocity.x, t.o->velocity.y), 2.0f, 1e-3f);
        EXPECT_TRUE(std::isfinite(t.o->arcCentre.y));
        EXPECT_GT(t.o->arcCentre.y, 0.0f);  // the waypoint lies to the left now
    }
    {  // A heading too small to normalise never leaves the bands: bounded.
        Mover t;
        // A speed of 1e-30 is too small to normalise; AddWaypoint still returns with the waypoint
        // kept.
        t.o->SetVelocity(1e-30f, 0);
        t.o->SetMovementType(kMovementArc, false, false);
        t.o->AddWaypoint(Vector4(0, 5, 0, 0));
        EXPECT_EQ(t.o->waypoints.Count(), 1u);
    }

    struct TurnRow {
        float rate, turned;
    };
    // Max rate 999 turns the full quarter in one step; max rate 1 turns only 1 x 0.02 = 0.02
    // radians.
    for (const TurnRow& row : {TurnRow{999.0f, kPi / 2}, TurnRow{1.0f, 0.02f}}) {
        Mover t;
        t.o->SetMaxTurnRate(row.rate);
        t.o->SetVelocity(1, 0);
        t.o->SetMovementType(kMovementTurning, false, false);
        t.o->AddWaypoint(Vector4(0, 5, 0, 0));
        t.o->Advance(0.02f);
        EXPECT_NEAR(HeadingOf(t.o->velocity), row.turned, 1e-3f) << row.rate;
        // The move uses the new heading: speed 1 x 0.02 along the turned direction gives x = 0.02
        // cos(turned).
        EXPECT_NEAR(t.o->position.x, 0.02f * std::cos(row.turned), 1e-4f);
    }
}

TEST(SpriteMovement, ScreenRelativeWaypointsFollowTheCamera) {
    Mover t;
    // Without a view (or camera) the conversions change nothing.
    EXPECT_EQ(WorldToScreen2D(Vector4(3, 4, 0, 0)).x, 3.0f);
    EXPECT_EQ(ScreenToWorld2D(Vector4(3, 4, 0, 0)).y, 4.0f);
    ViewScope scope;
    // An installed view without a camera still leaves points unchanged.
    EXPECT_EQ(WorldToScreen2D(Vector4(3, 4, 0, 0)).x, 3.0f);

    Camera2D* camera = Camera2D::Create(0);
    ASSERT_NE(camera, nullptr);
    camera->position = Vector4(10, 20, 0, 0);
    camera->zoom = 2.0f;
    ScreenRect extent;
    GetScreenExtent(&extent, 0, 1, 0);
    const float w = extent.max.x - extent.min.x;
    // With the camera at (10, 20) and zoom 2, a world offset of one extent width maps to the right
    // screen edge, and a y offset of 1 maps to screen y 1.0.
    Vector4 s = WorldToScreen2D(Vector4(10 + w, 21, 0, 0));
    EXPECT_NEAR(s.x, extent.max.x, 1e-5f);
    EXPECT_NEAR(s.y, 1.0f, 1e-5f);
    // The screen point (0, 0.5) maps back to the camera position.
    s = ScreenToWorld2D(Vector4(0, 0.5f, 0, 0));
    EXPECT_NEAR(s.x, 10.0f, 1e-5f);
    EXPECT_NEAR(s.y, 20.0f, 1e-5f);

    t.o->SetMovementType(kMovementDirect, false, false);
    t.o->AddWaypoint(Vector4(10, 20, 0, 0));
    // Re-setting the current type is a no-op even when it asks for screen waypoints, so the point
    // stays in world units.
    t.o->SetMovementType(kMovementDirect, false, true);  // same type, not screen: nothing
    EXPECT_FALSE(t.o->flags2D & LuaGameObject2D::kWaypointsScreen);
    EXPECT_EQ(t.o->waypoints.head->point->x, 10.0f);
    // Changing the type with screen waypoints converts the stored point: the camera centre (10,
    // 20) becomes (0, 0.5).
    t.o->SetMovementType(kMovementArc, false, true);
    EXPECT_EQ(t.o->movementType, kMovementArc);
    EXPECT_TRUE(t.o->flags2D & LuaGameObject2D::kWaypointsScreen);
    EXPECT_NEAR(t.o->waypoints.head->point->x, 0.0f, 1e-5f);
    EXPECT_NEAR(t.o->waypoints.head->point->y, 0.5f, 1e-5f);
    // The world position moves with the camera.
    camera->position = Vector4(11, 20, 0, 0);
    EXPECT_NEAR(t.o->GetFirstWaypoint().x, 11.0f, 1e-5f);
    // Switching back to world waypoints converts with the current camera, storing x 11.
    t.o->SetMovementType(kMovementArc, false, false);
    EXPECT_NEAR(t.o->waypoints.head->point->x, 11.0f, 1e-5f);
    // Destroyed at the end so no camera is left for later tests.
    Camera2D::Destroy(camera);
}

}  // namespace
