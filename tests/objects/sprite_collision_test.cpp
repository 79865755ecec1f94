// 2D object collisions: hitbox placement and the point, line, distance and
// pair tests, the collision filter, the point and line queries, hotpoint
// offsets and the colliding-object iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gui/camera/Camera2D.h"
#include "gui/subgame/SubgameView.h"
#include "gui/support/GuiOverlayFixture.h"
#include "luabind/NameRegistry.h"
#include "lualib/support/SubgameScript.h"
#include "objects/core/GameObjectShells.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "objects/obj2d/LuaGameObject2D.h"
#include "objects/obj2d/LuaGameObject2DClass.h"
#include "objects/obj2d/SpriteHitbox.h"

namespace {

// Tests 2D sprite collision in two layers. The first layer checks hand-built hitbox shapes
// directly through the static LuaGameObject2D helpers for overlap, point and line tests. The
// second layer gives objects sprites from a loaded three-frame sheet and checks pair collisions,
// the filter, grid point queries, line queries, distance, hotpoints and the participant's
// colliding-object cursor. The SpriteCollision fixture loads two sprite symbols, registers their
// names, creates a manager and installs a view whose running context each test sets.
// ScriptObjects2D adds a Lua state with the LuaGameObject2D class and checks that script setters
// work, and that wrong calls return their exact error text and change no fields.
constexpr float kPi = 3.14159265358979f;

// The first word of a hitbox: shape byte, second byte, 16-bit id.
uint32_t HitWord(uint32_t shape, uint32_t id, uint32_t second = 0) { return shape | second << 8 | id << 16; }

// Aggregate-initialises the packed word followed by the two corners (x0, y0) and (x1, y1), in that
// field order.
SpriteShape Shape(uint32_t word, float x0, float y0, float x1, float y1) { return SpriteShape{word, x0, y0, x1, y1}; }

// A view whose running context the tests set.
class CollisionTestView : public SubgameView {
public:
    // Tests set context to 0, 1, 2 or 5; the line-test case shows that contexts 1 and 2 apply
    // player visibility while 0 and 5 do not.
    int32_t GetRunningContext() const override { return context; }
    // Positive contexts map to player c - 1, so context 1 is player 0 and context 2 is player 1;
    // zero and negative contexts fall back to player 0.
    int32_t GetPlayerIndexOfContext(int32_t c) const override { return c > 0 ? c - 1 : 0; }
    int32_t GetCurrentPlayerIndex() const override { return 0; }
    int32_t GetSplitMode() const override { return 0; }
    int32_t GetPlayerCount() const override { return 1; }
    ControllerDeviceState* GetPlayerRecord(int32_t) const override { return nullptr; }
    bool IsCancelHeldOff() const override { return false; }
    CameraSlaveRecord* GetSlaveRecord(uint32_t) override { return nullptr; }
    // Hands out the view's own member, so the pointer stays valid for as long as the view is
    // installed.
    SubgameWorldTransform* GetWorldTransform() override { return &world; }

    int32_t context = 0;
    SubgameWorldTransform world;
};

// The cast relies on kind kGameObject2D producing a LuaGameObject2D; objects made here have no
// sprite and therefore no frame or hitboxes.
LuaGameObject2D* Make2D(LuaGameObjectManager& m, float x = 0.0f, float y = 0.0f) {
    auto* o = static_cast<LuaGameObject2D*>(m.Create(kGameObject2D, 0, false, false));
    // Positions go through SetPosition rather than the field, because the grid case shows that a
    // SetPosition move is seen by the next point query.
    o->SetPosition(x, y);
    return o;
}

// ---- Shape tests on hand-made hitboxes -----------------------------------------

TEST(SpriteHitboxView, ReadsShapeIdAndTheLineShape) {
    // HitWord(2, 0x1234, 1) packs shape 2 into the low byte, 1 into the second byte and 0x1234
    // into the top half, giving 0x12340102.
    const SpriteShape s = Shape(HitWord(2, 0x1234, 1), 0, 0, 1, 1);
    const SpriteHitbox h(s);
    EXPECT_EQ(h.Shape(), 2u);
    // LineShape reads the low 16 bits, so the second byte 1 contributes 0x100 on top of shape 2,
    // giving 0x102.
    EXPECT_EQ(h.LineShape(), 0x102u);
    EXPECT_EQ(h.Id(), 0x1234);
}

// Object a stays at the origin and b moves for each row; shape 1 is a box, shape 2 is a circle,
// and any other shape never overlaps. Touching counts as apart, so every test is strict.
TEST(SpriteCollisionShapes, OverlapTable) {
    LuaGameObjectManager m;
    LuaGameObject2D* a = Make2D(m);
    LuaGameObject2D* b = Make2D(m);
    const SpriteShape box = Shape(HitWord(1, 1), -1, -1, 1, 1);  // half-extents 1
    const SpriteShape circle = Shape(HitWord(2, 2), -1, -1, 1, 1);  // radius 1
    const SpriteShape odd = Shape(HitWord(3, 3), -1, -1, 1, 1);
    struct Row {
        const char* name;
        const SpriteShape* sa;
        const SpriteShape* sb;
        float bx, by;
        bool overlap;
    };
    // For the corner rows, the box corner is at (1, 1). With the circle at (1.9, 1.9), that corner
    // is sqrt(0.81 + 0.81) = 1.27 away, which is more than radius 1. At (1.6, 1.6) it is 0.85
    // away, so they overlap. The circles at (1.4, 1.4) are 1.98 apart, which is less than 2.
    const Row rows[] = {
        {"boxes touching along an edge", &box, &box, 2.0f, 0.0f, false},
        {"boxes apart", &box, &box, 3.0f, 0.5f, false},
        {"boxes overlapping", &box, &box, 1.9f, 1.9f, true},
        {"circles touching", &circle, &circle, 2.0f, 0.0f, false},
        {"circles apart", &circle, &circle, 0.0f, 2.5f, false},
        {"circles overlapping", &circle, &circle, 1.4f, 1.4f, true},
        {"circle touching the box side", &box, &circle, 2.0f, 0.0f, false},
        {"circle touching the box side, circle first", &circle, &box, 2.0f, 0.0f, false},
        {"circle 0.01 closer", &box, &circle, 1.99f, 0.0f, true},
        {"circle off the corner, outside the support", &box, &circle, 1.9f, 1.9f, false},
        {"circle near the corner, inside the support", &box, &circle, 1.6f, 1.6f, true},
        {"other shapes never", &odd, &box, 0.0f, 0.0f, false},
    };
    for (const Row& r : rows) {
        // Writes the field directly, since this case needs no grid; the overlap result changes
        // only through b's position from row to row.
        b->position = Vector4(r.bx, r.by, 0, 0);
        EXPECT_EQ(LuaGameObject2D::HitboxesOverlap(*r.sa, *r.sb, a, b), r.overlap) << r.name;
    }
}

// Checks where a placed hitbox lands, then checks point membership under scale, flips and
// rotation; every boundary counts as outside.
TEST(SpriteCollisionShapes, PlacementAndPointRows) {
    // Width 2 (x 1..3), horizontal scale 3, flipped: x from -9 to -3.
    const SpriteShape box = Shape(HitWord(1, 1), 1, 0, 3, 2);
    // Horizontal scale 3 and vertical scale 1; the same scale is passed to every PointInHitbox
    // call below.
    const Vector4 scale(3, 1, 0, 0);
    // x runs 1..3, scaling by 3 gives 3..9, and the horizontal flip negates that to -9..-3.
    const PlacedHitbox2D p = PlaceHitbox2D(SpriteHitbox(box), 3, 1, true, false);
    EXPECT_FLOAT_EQ(p.minX, -9.0f);
    EXPECT_FLOAT_EQ(p.maxX, -3.0f);
    struct Row {
        float x, y;
        bool flipH, flipV;
        bool in;
    };
    // Without a flip, x 3..9 contains 5. A vertical flip moves y 0..2 to -2..0, so (-5, -1) is
    // inside and (-5, 1) is outside.
    const Row rows[] = {
        {-8.9f, 1, true, false, true}, {-3.1f, 1, true, false, true},  {-9.1f, 1, true, false, false},
        {-2.9f, 1, true, false, false}, {-9.0f, 1, true, false, false},  // on the edge: strict
        {-5.0f, 0, true, false, false},  // on the bottom edge
        {5.0f, 1, false, false, true},  {-5.0f, -1, true, true, true},   {-5.0f, 1, true, true, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(LuaGameObject2D::PointInHitbox(box, scale, 0.0f, r.flipH, r.flipV, Vector4(r.x, r.y, 0, 0)), r.in)
            << r.x << "," << r.y << " flips " << r.flipH << r.flipV;
    // Turned by pi/2: x range 3..9 becomes y range 3..9 (x range -2..0).
    EXPECT_TRUE(LuaGameObject2D::PointInHitbox(box, scale, kPi / 2, false, false, Vector4(-1, 5, 0, 0)));
    // The point (5, 1) is where the unturned box would be, so it lies outside once the box is
    // turned.
    EXPECT_FALSE(LuaGameObject2D::PointInHitbox(box, scale, kPi / 2, false, false, Vector4(5, 1, 0, 0)));
    // A circle's radius follows the horizontal scale only; strict.
    const SpriteShape circle = Shape(HitWord(2, 1), -1, -1, 1, 1);
    // The radius 1 becomes 2 under horizontal scale 2, and the vertical 9 is ignored, so y = 1.9
    // is inside.
    EXPECT_TRUE(LuaGameObject2D::PointInHitbox(circle, Vector4(2, 9, 0, 0), 0, false, false, Vector4(0, 1.9f, 0, 0)));
    // y = 2 lies exactly on the scaled radius, and the strict test puts it outside.
    EXPECT_FALSE(LuaGameObject2D::PointInHitbox(circle, Vector4(2, 9, 0, 0), 0, false, false, Vector4(0, 2, 0, 0)));
}

// LineHitboxDistance takes origin, direction, shape, object position, scale, angle and flips. It
// returns t in multiples of the direction's length, or -1 on a miss.
TEST(SpriteCollisionShapes, LineHitboxRows) {
    const SpriteShape box = Shape(HitWord(1, 1), -1, -1, 1, 1);
    const SpriteShape circle = Shape(HitWord(2, 1), -1, -1, 1, 1);
    const SpriteShape lineHidden = Shape(HitWord(1, 1, 1), -1, -1, 1, 1);
    // one is unit scale and at puts the object at the origin, so the box spans -1..1 on both axes.
    const Vector4 one(1, 1, 0, 0), at(0, 0, 0, 0);
    struct Row {
        const char* name;
        const SpriteShape* s;
        Vector4 origin, direction;
        float t;
    };
    // From x = -5 the left edge at -1 is 4 units away: t = 4 with a unit direction, or 2 with
    // length 2. A line running along the top edge at y = 1 hits, unlike the strict point test,
    // while y = 1.0001 misses. A circle behind the origin reports its negative t (x = 1 at t =
    // -4), but a box behind reports -1.
    const Row rows[] = {
        {"inside a rectangle", &box, Vector4(0.5f, 0.2f, 0, 0), Vector4(1, 0, 0, 0), 0.0f},
        {"parallel outside", &box, Vector4(-5, 2, 0, 0), Vector4(1, 0, 0, 0), -1.0f},
        {"towards the left edge", &box, Vector4(-5, 0, 0, 0), Vector4(1, 0, 0, 0), 4.0f},
        {"direction of length 2", &box, Vector4(-5, 0, 0, 0), Vector4(2, 0, 0, 0), 2.0f},
        {"away from the box", &box, Vector4(-5, 0, 0, 0), Vector4(-1, 0, 0, 0), -1.0f},
        {"along the top edge's line", &box, Vector4(-5, 1, 0, 0), Vector4(1, 0, 0, 0), 4.0f},
        {"just outside the edge window", &box, Vector4(-5, 1.0001f, 0, 0), Vector4(1, 0, 0, 0), -1.0f},
        {"circle ahead", &circle, Vector4(-5, 0, 0, 0), Vector4(1, 0, 0, 0), 4.0f},
        {"circle from inside", &circle, Vector4(0.5f, 0, 0, 0), Vector4(1, 0, 0, 0), 0.0f},
        {"circle behind", &circle, Vector4(5, 0, 0, 0), Vector4(1, 0, 0, 0), -4.0f},
        {"circle missed", &circle, Vector4(-5, 1, 0, 0), Vector4(1, 0, 0, 0), -1.0f},
        {"second byte hides it from lines", &lineHidden, Vector4(-5, 0, 0, 0), Vector4(1, 0, 0, 0), -1.0f},
    };
    for (const Row& r : rows)
        EXPECT_FLOAT_EQ(LuaGameObject2D::LineHitboxDistance(r.origin, r.direction, *r.s, at, one, 0, false, false), r.t)
            << r.name;
    // The hidden box still counts for points.
    EXPECT_TRUE(LuaGameObject2D::PointInHitbox(lineHidden, one, 0, false, false, Vector4(0, 0, 0, 0)));
}

// ---- Objects with sprites ------------------------------------------------------

using guitest::FrameDesc;
using guitest::SpriteDesc;

// Frame 0: quad -2..2 x -2..2, one rectangle id 5 of 4 x 1 and the hotpoint
// "gun" at (1, 0.5). Frame 1: quad -1..1, a circle id 9 of radius 1. Frame 2:
// no hitboxes.
SpriteDesc CollisionSheet(bool turns) {
    SpriteDesc s;
    FrameDesc f;
    // Eight texture pixels span a width of 4, so each pixel is half a unit. The hotpoint (6, 3) is
    // 2 pixels right of the pivot and 1 pixel above it, so the hotpoint case expects the offset
    // (1, 0.5).
    f.x0 = 0, f.x1 = 8, f.y0 = 0, f.y1 = 8, f.pivotX = 4, f.pivotY = 4;
    f.width = 4.0f, f.height = 4.0f;
    f.hotpoints = {{6, 3}};
    // The packed word travels as a float. HitWord(1, 5) = 0x50001 is below 2^24, so the cast keeps
    // it exact, as it does for id 9.
    f.shapes = {{(float)HitWord(1, 5), -2, -0.5f, 2, 0.5f}};
    s.frames.push_back(f);
    // A copy of frame 0, so frame 1 keeps the texture rectangle, pivot and hotpoint; width 2
    // shrinks the quad to -1..1.
    FrameDesc c = f;
    c.width = 2.0f, c.height = 2.0f;
    c.shapes = {{(float)HitWord(2, 9), -1, -1, 1, 1}};
    s.frames.push_back(c);
    // Frame 2 keeps everything from frame 0 except the shapes, so it shows the no-hitbox case with
    // the sprite otherwise intact.
    FrameDesc none = f;
    none.shapes.clear();
    s.frames.push_back(none);
    s.hotpointNames = {"gun"};
    // The "turnbox" symbol's shapes follow gfxAngle and "plainbox"'s do not; the pair case checks
    // both at pi/2.
    s.shapesTurn = turns;
    return s;
}

// Each test gets a fresh manager and name registry over the two loaded symbols. The view's context
// starts at 0 in every test.
class SpriteCollision : public guitest::GuiOverlayTest {
protected:
    void SetUp() override {
        GuiOverlayTest::SetUp();
        // Both symbols come from the same sheet and differ only in whether the shapes turn.
        guitest::SymbolBlock plain{"plainbox", "sprite", guitest::SpriteBlock(CollisionSheet(false))};
        guitest::SymbolBlock turning{"turnbox", "sprite", guitest::SpriteBlock(CollisionSheet(true))};
        ASSERT_TRUE(Load(guitest::SymbolsOverlay({plain, turning}), "sprites"));
        registry = new NameRegistry();
        // Registration lets SetSpriteByName and the script SetSprite find the names; the
        // unregistered 'ghost' fails in the script case.
        ASSERT_TRUE(registry->Register("plainbox", kNameRegistrySprite));
        ASSERT_TRUE(registry->Register("turnbox", kNameRegistrySprite));
        manager = new LuaGameObjectManager();
        // Installed last, after the manager exists, so visibility checks that read the running
        // context see this view.
        SubgameView::Install(&view);
    }
    // Undoes SetUp in reverse: the view is uninstalled before the manager and registry are
    // deleted.
    void TearDown() override {
        SubgameView::Install(nullptr);
        delete manager;
        delete registry;
        GuiOverlayTest::TearDown();
    }
    // An object with the sprite's frame k at (x, y).
    LuaGameObject2D* Obj(float x, float y, int frame = 0, const char* sprite = "plainbox") {
        LuaGameObject2D* o = Make2D(*manager, x, y);
        EXPECT_TRUE(o->SetSpriteByName(sprite));
        // Frame selection is pointer arithmetic into the sprite's frame array, so frame must be 0,
        // 1 or 2 for this sheet.
        o->frame = o->GetSpriteData()->frames.Get() + frame;
        o->flags |= LuaGameObject::kVisibleOnPlayers;
        // Runs after the sprite, frame and flags are set; the filter rows later overwrite flags
        // and flags2D by hand.
        o->MarkIfCollidable();
        return o;
    }

    CollisionTestView view;
    NameRegistry* registry = nullptr;
    // Owned by the fixture and deleted in TearDown, together with every object it created.
    LuaGameObjectManager* manager = nullptr;
};

// Rectangles 4 wide centred at x = 0 and x = 1 overlap, so an unfiltered pair reports b's hitbox
// id 5. A null partner passes the filter, and the object itself does not.
TEST_F(SpriteCollision, FilterRows) {
    LuaGameObject2D* a = Obj(0, 0);
    LuaGameObject2D* b = Obj(1, 0);
    EXPECT_EQ(a->FindCollidingHitbox(b), 5);
    EXPECT_TRUE(a->CanCollideWith(nullptr));
    EXPECT_FALSE(a->CanCollideWith(a));
    struct Row {
        const char* name;
        uint32_t flagsA, flagsB;  // flags2D
        uint32_t visA, visB;      // base flags
        bool collide;
    };
    // kCollidable must be set on both sides, as the last row shows.
    const uint32_t c = LuaGameObject2D::kCollidable;
    const Row rows[] = {
        {"groups 1 and 2", c | 1, c | 2, 2, 2, false},
        {"both exclude group 3", c | 0xFF | 0x400, c | 0xFF | 0x400, 2, 2, false},
        {"one excludes group 3", c | 0xFF | 0x400, c | 0xFF, 2, 2, true},
        {"player 1 only and player 2 only", c | 0xFF, c | 0xFF, 2, 4, false},
        {"both on player 2", c | 0xFF, c | 0xFF, 6, 4, true},
        {"one not collidable", c | 0xFF, 0xFF, 2, 2, false},
    };
    for (const Row& r : rows) {
        a->flags2D = r.flagsA, b->flags2D = r.flagsB;
        a->flags = r.visA, b->flags = r.visB;
        EXPECT_EQ(a->CanCollideWith(b), r.collide) << r.name;
        // FindCollidingHitbox applies the same filter, so it returns id 5 exactly when
        // CanCollideWith allows the pair and -1 otherwise.
        EXPECT_EQ(a->FindCollidingHitbox(b), r.collide ? 5 : -1) << r.name;
    }
}

// a uses the turning sprite's 4 x 1 rectangle (id 5), and b uses the plain sprite's radius-1
// circle (id 9).
TEST_F(SpriteCollision, PairTestsRecordIdsAndFollowTheTurningBit) {
    LuaGameObject2D* a = Obj(0, 0, 0, "turnbox");
    LuaGameObject2D* b = Obj(0.5f, 0, 1);
    // Cleared so that the next checks show the call itself wrote the id.
    a->collidingHitbox = 0;
    // The return value is the other object's hitbox id, while each object stores its own hitbox id
    // that took part: a keeps 5 and b keeps 9.
    EXPECT_EQ(a->FindCollidingHitbox(b), 9);
    EXPECT_EQ(a->collidingHitbox, 5);
    EXPECT_EQ(b->collidingHitbox, 9);
    EXPECT_EQ(b->FindCollidingHitbox(a), 5);

    // Turned by pi/2 the 4 x 1 rectangle reaches y = 2; the plain sprite
    // ignores the angle.
    b->position = Vector4(0, 2.5f, 0, 0);  // circle radius 1: reaches y = 1.5
    // The unturned rectangle reaches only y = 0.5, which is short of the circle's lowest point at
    // 1.5.
    EXPECT_EQ(a->FindCollidingHitbox(b), -1);
    // A quarter turn makes the rectangle span y -2..2, which reaches past 1.5.
    a->gfxAngle = kPi / 2;
    EXPECT_EQ(a->FindCollidingHitbox(b), 9);
    LuaGameObject2D* p = Obj(0, 0);
    p->gfxAngle = kPi / 2;
    // The plain sprite ignores gfxAngle, so p's rectangle still stops at y = 0.5.
    EXPECT_EQ(p->FindCollidingHitbox(b), -1);

    // Rectangles at 0 and pi/4: overlapping near, separated beyond the
    // turned corner.
    LuaGameObject2D* r = Obj(0, 1.6f, 0, "turnbox");
    a->gfxAngle = 0;
    r->gfxAngle = kPi / 4;
    EXPECT_EQ(a->FindCollidingHitbox(r), 5);
    // The turned box reaches 2.5 / sqrt(2) = 1.77 below its centre.
    r->position = Vector4(0, 2.3f, 0, 0);
    EXPECT_EQ(a->FindCollidingHitbox(r), -1);

    // Without frames: -1 even at the same position; ids stay.
    LuaGameObject2D* e1 = Make2D(*manager, 7, 7);
    LuaGameObject2D* e2 = Make2D(*manager, 7, 7);
    EXPECT_EQ(e1->FindCollidingHitbox(e2), -1);
    // The miss at 279 left a's id from the hit at 276 in place; a failed test does not clear it.
    EXPECT_EQ(a->collidingHitbox, 5);
    // A frame without hitboxes never collides.
    LuaGameObject2D* n = Obj(0, 0, 2);
    EXPECT_EQ(n->FindCollidingHitbox(a), -1);
}

// With a block size of 1, the grid buckets the objects, and the point queries read from it.
TEST_F(SpriteCollision, PointQueriesThroughTheGrid) {
    manager->grid->SetBlockSize(1.0f);
    LuaGameObject2D* a = Obj(0, 0);
    LuaGameObject2D* b = Obj(0.5f, 0);
    EXPECT_TRUE(a->ContainsPoint(Vector4(1.9f, 0.4f, 0, 0), nullptr));
    EXPECT_FALSE(a->ContainsPoint(Vector4(2.0f, 0.0f, 0, 0), nullptr));  // on the edge
    // The point (0, 1) is inside the -2..2 quad but outside the rectangle's band |y| < 0.5.
    EXPECT_FALSE(a->ContainsPoint(Vector4(0, 1, 0, 0), nullptr));       // inside the quad only
    EXPECT_FALSE(a->ContainsPoint(Vector4(0, 0, 0, 0), a));             // the filter is itself
    // First in the block's order; the filter skips the objects it cannot
    // collide with.
    EXPECT_EQ(LuaGameObject2D::FindObjectAtPoint(Vector4(0.1f, 0, 0, 0), nullptr), a);
    EXPECT_EQ(LuaGameObject2D::FindObjectAtPoint(Vector4(0.1f, 0, 0, 0), a), b);
    // Only b, whose rectangle spans 1.5..2.5 across x = 0.5, contains x = 2.3.
    EXPECT_EQ(LuaGameObject2D::FindObjectAtPoint(Vector4(2.3f, 0, 0, 0), nullptr), b);
    EXPECT_EQ(LuaGameObject2D::FindObjectAtPoint(Vector4(30, 0, 0, 0), nullptr), nullptr);
    // A move is seen by the next query (pending update first).
    a->SetPosition(30, 0);
    EXPECT_EQ(LuaGameObject2D::FindObjectAtPoint(Vector4(30, 0, 0, 0), nullptr), a);
    // A mirrored object contains nothing.
    a->mirrored = 1;
    EXPECT_EQ(LuaGameObject2D::FindObjectAtPoint(Vector4(30, 0, 0, 0), nullptr), nullptr);
}

// a's rectangle spans x 4..8 and b's spans 10..14. Along dir (2, 0), x = 4 is reached at t = 2.
TEST_F(SpriteCollision, LineTestsAndTheFirstObjectOnALine) {
    LuaGameObject2D* a = Obj(6, 0);
    LuaGameObject2D* b = Obj(12, 0);
    a->collidingHitbox = 0;
    const Vector4 origin(0, 0, 0, 0), dir(2, 0, 0, 0);
    EXPECT_FLOAT_EQ(a->LineHitDistance(origin, dir, nullptr), 2.0f);  // x = 4
    EXPECT_EQ(a->collidingHitbox, 5);
    EXPECT_EQ(a->LineHitDistance(origin, dir, a), -1.0f);
    EXPECT_EQ(a->LineHitDistance(Vector4(0, 5, 0, 0), dir, nullptr), -1.0f);  // misses the circle
    // Player contexts test the visibility; others do not.
    a->flags = 4;  // player 2 only
    view.context = 1;
    // flags 4 is the player-2 setting, and context 1 is player 0 in the test view, so the line
    // misses.
    EXPECT_EQ(a->LineHitDistance(origin, dir, nullptr), -1.0f);
    view.context = 2;
    EXPECT_FLOAT_EQ(a->LineHitDistance(origin, dir, nullptr), 2.0f);
    a->flags = 2;
    EXPECT_EQ(a->LineHitDistance(origin, dir, nullptr), -1.0f);
    view.context = 5;
    // flags is still 2 here, yet context 5 hits, because it is not a player context.
    EXPECT_FLOAT_EQ(a->LineHitDistance(origin, dir, nullptr), 2.0f);
    view.context = 0;

    LuaGameObject2D* hit = nullptr;
    Vector4 point;
    // Maximum 10 along a direction of length 2: t < 5 (x < 10).
    LuaGameObject2D::FindFirstOnLine(origin, dir, 0, 10, nullptr, nullptr, 0, &hit, &point);
    EXPECT_EQ(hit, a);
    EXPECT_FLOAT_EQ(point.x, 4.0f);
    const LuaGameObject2D* exclude[] = {a};
    // With a excluded, b's near edge at x = 10 is t = 5, which the limit t < 5 leaves out.
    LuaGameObject2D::FindFirstOnLine(origin, dir, 0, 10, nullptr, exclude, 1, &hit, &point);
    EXPECT_EQ(hit, nullptr);  // b is hit at t = 5
    LuaGameObject2D::FindFirstOnLine(origin, dir, 0, -1, nullptr, exclude, 1, &hit, &point);
    EXPECT_EQ(hit, b);  // no limit
    EXPECT_FLOAT_EQ(point.x, 10.0f);
    // A minimum of 9 means t >= 4.5, which skips a at t = 2.
    LuaGameObject2D::FindFirstOnLine(origin, dir, 9, -1, nullptr, nullptr, 0, &hit, &point);
    EXPECT_EQ(hit, b);  // minimum 9: t >= 4.5
    // A zero direction finds nothing, even though objects lie at the origin's height.
    LuaGameObject2D::FindFirstOnLine(origin, Vector4(0, 0, 0, 0), 0, -1, nullptr, nullptr, 0, &hit, &point);
    EXPECT_EQ(hit, nullptr);
    // Ties keep the first in list order.
    LuaGameObject2D* twin = Obj(6, 0);
    LuaGameObject2D::FindFirstOnLine(origin, dir, 0, -1, nullptr, nullptr, 0, &hit, &point);
    EXPECT_EQ(hit, a);
    (void)twin;
}

// a's rectangle spans x 8..12 and y -0.5..0.5 around its position (10, 0).
TEST_F(SpriteCollision, DistanceAndHotpoints) {
    LuaGameObject2D* a = Obj(10, 0);
    struct Row {
        float x, y, d;
    };
    for (const Row& r : {Row{15.7f, 0, 3}, Row{10, 0, 0}, Row{5.5f, 0, 2}, Row{15.7f, 6.9f, 5}, Row{12, 2, 0}})
        EXPECT_FLOAT_EQ(a->DistanceToPoint(Vector4(r.x, r.y, 0, 0)), r.d) << r.x << "," << r.y;
    LuaGameObject2D* bare = Make2D(*manager, 1, 1);
    // Without a sprite the distance is measured from the position: (3, 4) away gives 5.
    EXPECT_FLOAT_EQ(bare->DistanceToPoint(Vector4(4, 5, 0, 0)), 5.0f);

    // "gun" sits at (1, 0.5) from the pivot.
    EXPECT_EQ(a->GetSpriteData()->FindHotpoint("gun"), 0);
    // The name lookup is case sensitive.
    EXPECT_EQ(a->GetSpriteData()->FindHotpoint("Gun"), -1);
    Vector4 h;
    a->GetHotpointOffset(&h, 0);
    EXPECT_FLOAT_EQ(h.x, 1.0f);
    EXPECT_FLOAT_EQ(h.y, 0.5f);
    // Traced: (1, 0.5) scaled by 2 horizontally gives (2, 0.5), the vertical flip gives (2, -0.5),
    // and a quarter turn (x, y) -> (-y, x) gives (0.5, 2).
    a->SetScaleX(2);
    a->SetFlipV(true);
    a->gfxAngle = kPi / 2;  // turned for every sprite
    a->GetHotpointOffset(&h, 0);
    EXPECT_NEAR(h.x, 0.5f, 1e-5f);
    EXPECT_NEAR(h.y, 2.0f, 1e-5f);
    // An object without a sprite yields a zero offset rather than failing.
    bare->GetHotpointOffset(&h, 0);
    EXPECT_EQ(h.x, 0.0f);
    EXPECT_EQ(h.y, 0.0f);
}

// self overlaps b at x = 1 and c at x = -1; far at x = 40 is never reported.
TEST_F(SpriteCollision, CollidingObjectIteration) {
    LuaGameObject2D* self = Obj(0, 0);
    LuaGameObject2D* far = Obj(40, 0);
    LuaGameObject2D* b = Obj(1, 0);
    LuaGameObject2D* c = Obj(-1, 0);
    SpriteCollisionParticipant& p = self->participant;
    // Starting a query leaves gSpriteCollisionsPending false, and the cursor returns b before c,
    // matching their creation order.
    p.StartQuery();
    EXPECT_FALSE(gSpriteCollisionsPending);
    EXPECT_EQ(p.NextCollidingObject(), b);
    EXPECT_EQ(p.cursorObject, b);
    EXPECT_EQ(p.NextCollidingObject(), c);
    EXPECT_EQ(p.NextCollidingObject(), nullptr);
    // After nullptr reports the end, the next call starts the scan again.
    EXPECT_EQ(p.NextCollidingObject(), b);  // starts again
    // Destroying the object under the cursor goes on with the next one.
    manager->Destroy(b);
    EXPECT_EQ(p.cursorObject, nullptr);
    EXPECT_EQ(p.NextCollidingObject(), c);
    p.StartQuery();
    // Destroying an object that does not collide with self leaves the restarted scan unchanged.
    manager->Destroy(far);
    EXPECT_EQ(p.NextCollidingObject(), c);
    manager->Destroy(c);
    EXPECT_EQ(p.NextCollidingObject(), nullptr);
}

// ---- The script class ---------------------------------------------------------

class ScriptObjects2D : public SpriteCollision {
protected:
    // Installs the script subgame's view in place of the fixture's, so scripts and collision code
    // both read s.view. The state goes into the static g_state so the static forget hook can reach
    // it.
    void SetUp() override {
        SpriteCollision::SetUp();
        SubgameView::Install(&s.view);
        s.view.context = 0;
        s.Require("LuaGameObject2D", &LuaGameObject2DClass::luaopen);
        g_state = s.L();
        LuaGameObjectManager::SetForgetHook(&Forget2D);
    }
    void TearDown() override {
        // The hook is removed before the base TearDown deletes the manager, so destroying objects
        // there no longer calls into the Lua state.
        LuaGameObjectManager::SetForgetHook(nullptr);
        g_state = nullptr;
        SpriteCollision::TearDown();
    }
    // Tells the script binding to drop its reference to an object the manager is forgetting.
    static void Forget2D(LuaGameObject* o) { LuaClass<LuaGameObject>::Forget(g_state, o); }
    // Pushes the object as its 2D class and binds it to a global name for the scripts below.
    void Set(const char* name, LuaGameObject2D* o) {
        LuaClass<LuaGameObject2D>::PushObject(s.L(), o);
        lua_setglobal(s.L(), name);
    }

    static inline lua_State* g_state = nullptr;
    subgametest::ScriptSubgame s;
};

TEST_F(ScriptObjects2D, SettersGettersAndGroups) {
    LuaGameObject2D* a = Obj(0, 0);
    LuaGameObject2D* b = Obj(1, 0);
    LuaGameObject2D* fresh = Make2D(*manager);
    Set("a", a);
    Set("b", b);
    Set("fresh", fresh);
    // A fresh object reports hitbox 0 and returns no values for a missing waypoint.
    EXPECT_EQ(s.Eval("fresh:GetCollidingHitbox(), select('#', fresh:GetWaypoint())"), "0 0");
    EXPECT_EQ(s.Run("a:SetHScale(2) a:SetVScale(3)"), "");
    EXPECT_EQ(s.Eval("a:GetScale(), a:GetHScale(), a:GetVScale()"), "2 2 3");
    EXPECT_EQ(s.Run("a:SetScale(1) a:SetPosition(0.5, 0) a:SetZDepth(4)"), "");
    EXPECT_EQ(s.Eval("a:GetZDepth(), a:GetFlipH(), a:GetType(), a:GetSubType(), a:GetPosition()"), "1 false 0 2 0.5 0");

    // Groups: rounding to nearest, modulo 32, only groups 1 to 8.
    EXPECT_EQ(s.Run("a:SetCollidesWith(3, false)"), "");
    EXPECT_EQ(a->flags2D & 0xFFu, 0xFBu);
    // 9 is outside groups 1 to 8, and NaN and 1e300 are rejected, so the mask stays 0xFB.
    EXPECT_EQ(s.Run("a:SetCollidesWith(9, true) a:SetCollidesWith(0/0, true) a:SetCollidesWith(1e300, true)"), "");
    EXPECT_EQ(a->flags2D & 0xFFu, 0xFBu);
    // Group 1 is cleared, then 33 mod 32 = 1 sets it again, and 2.6 rounds to 3, which is already
    // clear, so the mask stays 0xFB.
    EXPECT_EQ(s.Run("a:SetCollidesWith(1, false) a:SetCollidesWith(33, true) a:SetCollidesWith(2.6, false)"), "");
    EXPECT_EQ(a->flags2D & 0xFFu, 0xFBu & ~4u);
    // Group 3 is set again and 2.4 rounds to 2, so both objects are in every group and they touch
    // with ids 5 and 5.
    EXPECT_EQ(s.Run("a:SetCollidesWith(3, true) a:SetCollidesWith(2.4, true)"), "");
    EXPECT_EQ(s.Eval("a:IsTouching(b), a:GetCollidingHitbox(), b:GetCollidingHitbox()"), "true 5 5");
    // An exclusion on one side is not enough; both objects must exclude group 2 before they stop
    // touching.
    EXPECT_EQ(s.Run("a:SetDoesNotCollideWith(2, true)"), "");
    EXPECT_EQ(s.Eval("a:IsTouching(b)"), "true");
    EXPECT_EQ(s.Run("b:SetDoesNotCollideWith(2, true)"), "");
    EXPECT_EQ(s.Eval("a:IsTouching(b)"), "false");
    EXPECT_EQ(s.Run("b:ResetDoesNotCollideWith()"), "");
    EXPECT_EQ(s.Eval("a:IsTouching(b)"), "true");
    EXPECT_EQ(s.Run("a:SetCollidable(false)"), "");
    EXPECT_EQ(s.Eval("a:IsTouching(b)"), "false");
    EXPECT_EQ(s.Run("a:SetCollidable(true)"), "");

    // Waypoints: index 1-based, default the first.
    EXPECT_EQ(s.Run("a:AddWaypoint(1, 1) a:AddWaypoint(2, 2) a:AddWaypoint(3, 3) a:UpdateWaypoint(4, 5)"), "");
    EXPECT_EQ(s.Eval("a:GetWaypoint()"), "4 5");
    EXPECT_EQ(s.Run("a:UpdateWaypoint(6, 7, 3)"), "");
    // Index 3 is one-based, so it is the third node: head, then next, then next.
    EXPECT_FLOAT_EQ(a->waypoints.head->next->next->point->x, 6.0f);
    EXPECT_EQ(s.Run("a:EmptyWaypointList()"), "");
    EXPECT_EQ(s.Eval("select('#', a:GetWaypoint())"), "0");

    // Angles: brought into (-pi, pi]; GetGfxAngle gives the facing angle.
    EXPECT_EQ(s.Run("a:SetGfxAngle(7)"), "");
    // 7 - 2π ≈ 0.717 is inside (-π, π].
    EXPECT_FLOAT_EQ(a->facingAngle, 7.0f - 2 * kPi);
    // Infinity and NaN are ignored, so the previous angle stays.
    EXPECT_EQ(s.Run("a:SetGfxAngle(1/0) a:SetGfxAngle(0/0)"), "");
    EXPECT_FLOAT_EQ(a->facingAngle, 7.0f - 2 * kPi);
    EXPECT_EQ(s.Run("a:SetGfxAngle(1e30)"), "");
    EXPECT_TRUE(a->facingAngle > -kPi && a->facingAngle <= kPi);
    EXPECT_EQ(s.Run("a:SetGfxAngle(-math.pi)"), "");
    // -π lies outside the half-open range and wraps to π.
    EXPECT_FLOAT_EQ(s.Global<LuaGameObject2D>("a")->facingAngle, kPi);

    // Hotpoints.
    EXPECT_EQ(s.Eval("a:GetHotpointIndex('gun'), a:GetHotpointIndex('none'), fresh:GetHotpointIndex('gun')"), "0 -1 -1");
    EXPECT_EQ(s.Eval("fresh:GetHotpointOffset('gun')"), "0 0");
    EXPECT_EQ(s.Run("a:SetGfxAngle(0)"), "");
    // SetGfxAngle sets facingAngle, so gfxAngle, which turns the hotpoint offset, is cleared by
    // hand.
    a->gfxAngle = 0;
    EXPECT_EQ(s.Eval("a:GetHotpointOffset('gun')"), "1 0.5");
    // 0.9 selects index 0, and 1 is unknown, so a numeric index is truncated here rather than
    // rounded as SetCollidesWith rounds.
    EXPECT_EQ(s.Eval("a:GetHotpointOffset(0.9)"), "1 0.5");
    const char* unknown = "LuaGameObject2D::Lua_GetHotpointOffset: Unknown hotpoint requested.";
    for (const char* call : {"a:GetHotpointOffset(-1)", "a:GetHotpointOffset(-5)", "a:GetHotpointOffset(1)",
                             "a:GetHotpointOffset('x')"})
        EXPECT_EQ(s.Run(call), unknown) << call;
    EXPECT_EQ(s.Run("a:GetHotpointOffset({})"),
              "LuaGameObject2D::Lua_GetHotpointOffset: Expected either a string or number parameter.");

    // Sprites and animations.
    EXPECT_EQ(s.Run("fresh:SetSprite('ghost')"),
              "Error trying to set sprite ghost: cannot get the sprite resource. Has it been registered?");
    // Neither object returns an animation.
    EXPECT_EQ(s.Eval("select('#', fresh:GetAnimation()), select('#', a:GetAnimation())"), "0 0");
    EXPECT_EQ(s.Run("fresh:SetSprite('plainbox')"), "");
    // Setting the same registered sprite by name gives the same sprite data as a's.
    EXPECT_EQ(fresh->GetSpriteData(), a->GetSpriteData());

    // A kind-3 object pushed as a plain game object is no 2D self.
    LuaGameObject* shell = manager->Create(kGameObject3D, 0, false, false);
    LuaClass<LuaGameObject>::PushObject(s.L(), shell);
    lua_setglobal(s.L(), "shell");
    EXPECT_EQ(s.Eval("LuaGameObject2D.GetPosition(shell)"), "");
    EXPECT_EQ(s.Eval("LuaGameObject2D.SetPosition(shell, 1, 2)"), "");
}

// Each wrong call must return its exact message; afterwards the checked fields must still hold
// their earlier values.
TEST_F(ScriptObjects2D, WrongCallsRaiseTheirTextsAndChangeNothing) {
    LuaGameObject2D* a = Obj(0, 0);
    Set("a", a);
    struct Row {
        const char* call;
        const char* message;
    };
    const Row rows[] = {
        {"a:SetAcceleration(1)", "GameObject2D:SetAcceleration expected two floats'"},
        {"a:SetAlpha('x')", "incorrect argument to function `GameObject2D:SetAlpha' (expected float)"},
        {"a:SetAutoMovement(1)", "LuaGameObject2D:Lua_SetAutoMovement expects one boolean."},
        {"a:SetColour(1)",
         "Incorrect argument to function 'GameObject2D:SetColour' - expected either one lua colour or three numbers."},
        {"a:SetColour(1, 2)",
         "Incorrect argument to function 'GameObject2D:SetColour' - expected either one lua colour or three numbers."},
        {"a:SetColour(1, 'x', 0)", "incorrect argument to function `GameObject2D:SetColour' (expected three numbers)"},
        {"a:SetFadeRate()", "incorrect argument to function `GameObject2D:SetFadeRate' (expected float)"},
        {"a:SetFlipH(1)", "incorrect argument to function `GameObject2D:SetFlipH' (expected a boolean)"},
        {"a:SetFlipV()", "incorrect argument to function `GameObject2D:SetFlipV' (expected a boolean)"},
        {"a:SetGfxAngle(true)", "incorrect argument to function `GameObject2D:SetGfxAngle'"},
        {"a:SetHScale()", "incorrect argument to function `GameObject2D:SetHScale': expected float"},
        {"a:SetLifetime({})", "incorrect argument to function `GameObject2D:SetLifetime' (expected float)"},
        {"a:SetLight('r', 1)",
         "Incorrect argument to function 'GameObject2D:SetLight' - first parameter must be a number (radius)."},
        {"a:SetLight(1, 2, 3)",
         "Incorrect argument to function 'GameObject2D:SetLight' - expected radius plus either one lua colour or four "
         "numbers."},
        {"a:SetLight(1, 2)",
         "Incorrect argument to function 'GameObject2D:SetLight' - expected a radius plus either one lua colour or four "
         "numbers."},
        {"a:SetLight(1, 2, 3, 4, false)",
         "incorrect argument to function `GameObject2D:SetLight' (expected radius plus four numbers)"},
        {"a:SetMaxTurnRate()", "GameObject2D:SetMaxTurnRate expected one number"},
        {"a:SetMinTurnRate('q')", "GameObject2D:SetMinTurnRate expected one number"},
        {"a:SetPosition(1, nil)", "GameObject2D:SetPosition expected two floats'"},
        {"a:SetScale()", "incorrect argument to function `GameObject2D:SetScale': expected float"},
        {"a:SetSprite()", "incorrect argument to function `GameObject2D:SetSprite'"},
        {"a:SetVelocity()", "GameObject2D:SetVelocity expected two floats'"},
        {"a:SetVScale(false)", "incorrect argument to function `GameObject2D:SetVScale': expected float"},
        {"a:SetZDepth()", "incorrect argument to function `GameObject2D:SetZDepth' (expected float)"},
        {"a:SetAnimation()", "incorrect argument to function `LuaGameObject2D:SetAnimation'"},
        {"a:PlayAnimation(1)", "incorrect argument to function `LuaGameObject2D:PlayAnimation'"},
        {"a:SetAnimPlaybackRate()",
         "incorrect argument to function `LuaGameObject2D:SetAnimPlaybackRate' (expected float)"},
        {"a:SetAnimPropThrough()", "incorrect argument to function `LuaGameObject2D:SetAnimPropThrough' (expected float)"},
        {"a:SetMovementType('x', 1, 2)",
         "LuaGameObject2D::Lua_SetMovementType: third parameter should be a boolean (screen relative waypoints flag)."},
        {"a:SetMovementType('x', 1)",
         "LuaGameObject2D::Lua_SetMovementType: second parameter should be a boolean (looping movement flag)."},
        {"a:SetMovementType('x')",
         "LuaGameObject2D::Lua_SetMovementType: first parameter should be an enum (movement type)."},
        {"a:AddWaypoint(1)", "GameObject2D:AddWaypoint expected two floats'"},
        {"a:UpdateWaypoint(1)", "LuaGameObject2D::UpdateWaypoint - requires 'self' + 2 or 3 parameters."},
        {"a:UpdateWaypoint(1, 'x')", "LuaGameObject2D::UpdateWaypoint() - expects two or three number parameters."},
        {"a:SetCollidable(0)", "incorrect argument to function `GameObject2D:SetCollidable' (expected a boolean)"},
        {"a:SetCollidesWith(1)",
         "incorrect argument to function `GameObject2D:SetCollidesWith' (expected a number and a boolean)"},
        {"a:SetDoesNotCollideWith('x', true)",
         "incorrect argument to function `GameObject2D:SetDoesNotCollideWith' (expected a number and a boolean)"},
        {"a:IsTouching(3)",
         "incorrect argument to function `LuaGameObject2D::IsTouching': 1 param (other object) expected."},
        {"a:GetHotpointIndex(1)", "LuaGameObject2D::Lua_GetHotpointIndex: first parameter should be a string."},
    };
    // The flag and colour values are taken before the rows run so they can be compared afterwards.
    const uint32_t flags = a->flags2D;
    const uint32_t colour = a->colour.value;
    for (const Row& r : rows) EXPECT_EQ(s.Run(r.call), r.message) << r.call;
    EXPECT_EQ(a->flags2D, flags);
    EXPECT_EQ(a->colour.value, colour);
    EXPECT_EQ(a->position.x, 0.0f);
    EXPECT_EQ(a->waypoints.Count(), 0u);
    EXPECT_EQ(a->movementType, 0);
    EXPECT_EQ(a->lightRadius, 0.0f);
    // The movement type without arguments: type 0, flags off.
    EXPECT_EQ(s.Run("a:SetMovementType(2, true, false) a:SetMovementType()"), "");
    EXPECT_EQ(a->movementType, 0);
}

// The camera sits at (10, 20) with zoom 2. A screen-relative waypoint is stored in screen terms
// and converted back through the camera on every read.
TEST_F(ScriptObjects2D, ScreenRelativeWaypointsReadInTheWorld) {
    LuaGameObject2D* a = Make2D(*manager);
    Set("a", a);
    Camera2D* camera = Camera2D::Create(0);
    ASSERT_NE(camera, nullptr);
    camera->position = Vector4(10, 20, 0, 0);
    camera->zoom = 2.0f;
    EXPECT_EQ(s.Run("a:AddWaypoint(10, 20) a:SetMovementType(2, false, true)"), "");
    EXPECT_TRUE(a->flags2D & LuaGameObject2D::kWaypointsScreen);
    EXPECT_NEAR(a->waypoints.head->point->y, 0.5f, 1e-5f);  // stored in screen terms
    EXPECT_EQ(s.Eval("a:GetWaypoint()"), "10 20");
    camera->position = Vector4(11, 20, 0, 0);
    // Moving the camera by 1 along x moves the world reading of the same stored waypoint to 11.
    EXPECT_EQ(s.Eval("a:GetWaypoint()"), "11 20");
    Camera2D::Destroy(camera);
}

TEST_F(ScriptObjects2D, CollidingObjectIteration) {
    LuaGameObject2D* self = Obj(0, 0);
    LuaGameObject2D* b = Obj(1, 0);
    // This object is far from self, so it never appears in the iteration.
    Obj(50, 0);
    LuaGameObject2D* c = Obj(-1, 0);
    Set("self", self);
    Set("b", b);
    Set("c", c);
    // The script iteration mirrors the C++ one: b, then c, then no value, then b again.
    // GetCollidingObject returns the object under the cursor.
    EXPECT_EQ(s.Run("self:StartCollisionDetection()"), "");
    EXPECT_EQ(s.Eval("rawequal(self:GetNextCollidingObject(), b), rawequal(self:GetCollidingObject(), b)"),
              "true true");
    EXPECT_EQ(s.Eval("rawequal(self:GetNextCollidingObject(), c), select('#', self:GetNextCollidingObject())"),
              "true 0");
    EXPECT_EQ(s.Eval("rawequal(self:GetNextCollidingObject(), b)"), "true");
    // The object under the cursor is destroyed between two calls.
    manager->Destroy(b);
    // Destroying b under the cursor makes GetCollidingObject return no value, and the next call
    // goes on to c.
    EXPECT_EQ(s.Eval("select('#', self:GetCollidingObject()), rawequal(self:GetNextCollidingObject(), c)"), "0 true");
    // Once self is not collidable, neither call returns an object.
    EXPECT_EQ(s.Run("self:SetCollidable(false)"), "");
    EXPECT_EQ(s.Eval("select('#', self:GetCollidingObject()), select('#', self:GetNextCollidingObject())"), "0 0");
}

}  // namespace
