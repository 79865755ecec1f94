// The 2D collision grid: registration of bounding circles in blocks, the
// large-object list, the lazy sweep and the point query's candidates; and
// the 2D object's record and bounding circle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "gui/res/Sprite.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "objects/obj2d/LuaGameObject2D.h"

namespace {

// A square frame one unit wide around its pivot: the bounding radius is
// 0.5 x sqrt(2) x scale.
SpriteFrame SquareFrame() {
    // The quad is 10 texels across with its pivot at the centre and one world unit per side, so
    // the bounding radius is half the diagonal times the scale.
    SpriteFrame f{};
    f.x0 = 0;
    f.x1 = 10;
    f.y0 = 0;
    f.y1 = 10;
    f.pivotX = 5;
    f.pivotY = 5;
    f.width = 1.0f;
    f.height = 1.0f;
    return f;
}

// The fixture uses the manager's own grid. Block size 1 makes each cell a unit square, so cell
// numbers can be read straight off the coordinates.
class Grid : public ::testing::Test {
protected:
    Grid() {
        grid = m.grid;
        grid->SetBlockSize(1.0f);
    }
    ~Grid() override { m.DestroyAll(); }

    LuaGameObject2D* Circle(float x, float y, float r) {
        auto* o = static_cast<LuaGameObject2D*>(m.Create(kGameObject2D, 0, false, false));
        Place(o, x, y, r);
        return o;
    }
    // A scale of r x sqrt(2) turns the square's radius of 0.5 x sqrt(2) x scale into exactly r;
    // for example r 0.7 gives a scale of about 0.99 and a radius of 0.7.
    void Place(LuaGameObject2D* o, float x, float y, float r) {
        o->frame = &frame;
        o->position = Vector4(x, y, 0, 0);
        o->scale = Vector4(r * std::sqrt(2.0f), r * std::sqrt(2.0f), 0, 0);
        grid->UpdateParticipant(o->participant);
    }
    // The cells of the participant's links, in link order.
    static std::vector<std::pair<int, int>> Cells(const LuaGameObject2D* o) {
        std::vector<std::pair<int, int>> cells;
        // The walk starts after the head sentinel and stops at the tail node, whose next is null.
        for (const GameObjectListNode* n = o->participant.links.head.next; n->next; n = n->next) {
            auto* b = static_cast<const SpriteCollisionBlock*>(n->object);
            cells.emplace_back(b->x, b->y);
        }
        return cells;
    }
    static std::vector<const GameObjectListNode*> LinkNodes(const LuaGameObject2D* o) {
        std::vector<const GameObjectListNode*> nodes;
        for (const GameObjectListNode* n = o->participant.links.head.next; n->next; n = n->next) nodes.push_back(n);
        return nodes;
    }
    // Counts how many times o appears in the block's list, so 1 means listed exactly once and
    // never twice.
    static uint32_t Listed(SpriteCollisionBlock* b, const LuaGameObject2D* o) {
        uint32_t n = 0;
        for (GameObjectListNode* p = b->objects.First(); p->IsReal(); p = p->next) n += p->object == o;
        return n;
    }

    SpriteFrame frame = SquareFrame();
    LuaGameObjectManager m;
    SpriteCollisionGrid* grid = nullptr;
};

TEST_F(Grid, SixBySixIsListedInEachBlockSixBySevenIsLarge) {
    // x from -2 to 3 and y from -2 to 3: 36 cells.
    LuaGameObject2D* o = Circle(0.5f, 0.5f, 2.7f);
    ASSERT_EQ(Cells(o).size(), 36u);
    std::vector<std::pair<int, int>> expected;
    for (int y = -2; y <= 3; ++y)
        for (int x = -2; x <= 3; ++x) expected.emplace_back(x, y);
    EXPECT_EQ(Cells(o), expected);
    for (auto [x, y] : expected) EXPECT_EQ(Listed(grid->FindOrCreateBlock(x, y), o), 1u);
    EXPECT_EQ(grid->blockCount, 36u);
    // y from -3 to 3: 42 cells, large; the links stay.
    Place(o, 0.5f, 0.0f, 2.7f);
    EXPECT_EQ(o->participant.isLarge, 1);
    EXPECT_EQ(grid->largeObjects.Count(), 1u);
    EXPECT_EQ(Cells(o), expected);
    // Back to small elsewhere: stale links go, the large list empties.
    Place(o, 10.0f, 10.0f, 0.2f);
    EXPECT_EQ(o->participant.isLarge, 0);
    EXPECT_TRUE(grid->largeObjects.IsEmpty());
    EXPECT_EQ(Cells(o), (std::vector<std::pair<int, int>>{{10, 10}}));
    EXPECT_EQ(Listed(grid->FindOrCreateBlock(0, 0), o), 0u);
}

TEST_F(Grid, MovingOneCellKeepsSharedLinksInRowMajorOrder) {
    // The span -0.2 to 1.2 covers cells 0 and 1 on both axes.
    LuaGameObject2D* o = Circle(0.5f, 0.5f, 0.7f);  // cells 0..1 x 0..1
    EXPECT_EQ(Cells(o), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    const auto before = LinkNodes(o);
    Place(o, 1.5f, 0.5f, 0.7f);  // cells 1..2 x 0..1
    EXPECT_EQ(Cells(o), (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {1, 1}, {2, 1}}));
    const auto after = LinkNodes(o);
    // Comparing node pointers shows that the cells the two placements share keep their link nodes
    // and are not freed and made again.
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[2], before[3]);
    Place(o, 0.5f, -0.5f, 0.7f);  // cells 0..1 x -1..0
    EXPECT_EQ(Cells(o), (std::vector<std::pair<int, int>>{{0, -1}, {1, -1}, {0, 0}, {1, 0}}));
    // Cell (1,0) keeps the same node, which is now fourth in row-major order.
    EXPECT_EQ(LinkNodes(o)[3], after[0]);
    EXPECT_EQ(Listed(grid->FindOrCreateBlock(2, 1), o), 0u);
}

TEST_F(Grid, CellsRoundHalfUpAndSaturate) {
    // The cell is the coordinate divided by the block size and rounded half up: 0.5 gives 1, -0.5
    // gives 0 and 0.49 gives 0. Values out of range saturate to the int32 limits, and NaN gives 0.
    EXPECT_EQ(SpriteCollisionGrid::CellOf(0.5f, 1.0f), 1);
    EXPECT_EQ(SpriteCollisionGrid::CellOf(-0.5f, 1.0f), 0);
    EXPECT_EQ(SpriteCollisionGrid::CellOf(0.49f, 1.0f), 0);
    EXPECT_EQ(SpriteCollisionGrid::CellOf(1e30f, 1.0f), INT32_MAX);
    EXPECT_EQ(SpriteCollisionGrid::CellOf(-1e30f, 1.0f), INT32_MIN);
    EXPECT_EQ(SpriteCollisionGrid::CellOf(std::numeric_limits<float>::quiet_NaN(), 1.0f), 0);
    SpriteCollisionBlock* b = grid->BlockAtPoint(Vector4(2.5f, -1.5f, 0, 0));
    EXPECT_EQ(b->x, 3);
    EXPECT_EQ(b->y, -1);
    // Hostile positions register cleanly.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Extreme or NaN positions still register in 36 cells or fewer. A huge radius makes the object
    // large, and a small radius makes it small again.
    LuaGameObject2D* far = Circle(1e30f, -1e30f, 0.7f);
    LuaGameObject2D* bad = Circle(nan, 0.0f, 0.7f);
    LuaGameObject2D* huge = Circle(0.0f, 0.0f, 1e30f);
    EXPECT_LE(Cells(far).size(), 36u);
    EXPECT_LE(Cells(bad).size(), 36u);
    EXPECT_EQ(huge->participant.isLarge, 1);
    Place(far, 2e9f, 0.0f, 0.7f);
    Place(huge, 0.0f, 0.0f, 0.1f);
    EXPECT_EQ(huge->participant.isLarge, 0);
}

TEST_F(Grid, QueriedEmptyBlockIsSweptWithinSixteenFrames) {
    // A point query makes an empty block. Sixteen EndFrame calls sweep it away, and the sweep
    // bucket comes back to 0.
    grid->BlockAtPoint(Vector4(40.0f, 41.0f, 0, 0));
    EXPECT_EQ(grid->blockCount, 1u);
    for (int i = 0; i < 16; ++i) grid->EndFrame();
    EXPECT_EQ(grid->blockCount, 0u);
    EXPECT_EQ(grid->sweepBucket, 0u);
    // A registered block survives the sweep.
    Circle(0.0f, 0.0f, 0.1f);
    for (int i = 0; i < 16; ++i) grid->EndFrame();
    EXPECT_EQ(grid->blockCount, 1u);
}

TEST_F(Grid, SetBlockSizeReRegistersEveryObjectAndPendingIsLazy) {
    LuaGameObject2D* a = Circle(0.0f, 0.0f, 0.1f);
    LuaGameObject2D* b = Circle(6.0f, 6.0f, 0.1f);
    a->participant.needsUpdate = 1;
    // Changing the block size registers every object again at once: a at 0 falls in cell 0, b at 6
    // / 2 falls in cell 3, and a's pending flag is cleared.
    grid->SetBlockSize(2.0f);
    EXPECT_EQ(Cells(a), (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(Cells(b), (std::vector<std::pair<int, int>>{{3, 3}}));
    EXPECT_EQ(a->participant.needsUpdate, 0);
    EXPECT_EQ(grid->blockCount, 2u);
    // Marking needs motion or animation and a collidable object.
    b->position = Vector4(9.0f, 9.0f, 0, 0);
    // Moving the position alone does not mark the object. Once it has a velocity it is marked and
    // the global pending flag is set, but its cells stay the same until a query runs.
    SpriteCollisionGrid::MarkForCollision(b, grid);
    EXPECT_EQ(b->participant.needsUpdate, 0);
    b->velocity = Vector4(1.0f, 0, 0, 0);
    SpriteCollisionGrid::MarkForCollision(b, grid);
    EXPECT_EQ(b->participant.needsUpdate, 1);
    EXPECT_TRUE(gSpriteCollisionsPending);
    EXPECT_EQ(Cells(b), (std::vector<std::pair<int, int>>{{3, 3}}));
    // The query brings the grid up to date, then lists the block, then the large.
    LuaGameObject2D* big = Circle(0.0f, 0.0f, 100.0f);
    std::vector<LuaGameObject2D*> seen;
    // The visitor returns false to go on, so the query visits every candidate and returns null.
    // Objects in the block come first, then the large list.
    auto visit = [](LuaGameObject2D* o, void* c) {
        static_cast<std::vector<LuaGameObject2D*>*>(c)->push_back(o);
        return false;
    };
    EXPECT_EQ(grid->VisitPointCandidates(Vector4(9.0f, 9.0f, 0, 0), visit, &seen), nullptr);
    EXPECT_FALSE(gSpriteCollisionsPending);
    EXPECT_EQ(seen, (std::vector<LuaGameObject2D*>{b, big}));
    EXPECT_EQ(SpriteCollisionGrid::ObjectListAt(grid->largeObjects, 0)->object, big);
    EXPECT_EQ(SpriteCollisionGrid::ObjectListAt(grid->largeObjects, 1), nullptr);
}

TEST_F(Grid, DestroyUnregistersAndFreesWaypoints) {
    LuaGameObject2D* a = Circle(0.5f, 0.5f, 0.7f);
    LuaGameObject2D* big = Circle(0.0f, 0.0f, 100.0f);
    a->waypoints.Append(Vector4(1, 1, 0, 0));
    a->waypoints.Append(Vector4(2, 2, 0, 0));
    EXPECT_EQ(a->waypoints.Count(), 2u);
    // The first waypoint's point storage is 16-byte aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->waypoints.head->point) % 16, 0u);
    // Destroying the objects takes them off the participant list and the large list. The blocks
    // they leave empty are gone after sixteen sweeps.
    m.Destroy(a);
    m.Destroy(big);
    EXPECT_TRUE(grid->participants.IsEmpty());
    EXPECT_TRUE(grid->largeObjects.IsEmpty());
    for (int i = 0; i < 16; ++i) grid->EndFrame();
    EXPECT_EQ(grid->blockCount, 0u);
}

TEST(LuaGameObject2D, RecordAndBoundingCircle) {
    LuaGameObjectManager m;
    auto* o = static_cast<LuaGameObject2D*>(m.Create(kGameObject2D, 0, false, false));
    // These are the defaults of a newly created object, and creating it registers it as a
    // participant of the grid.
    EXPECT_EQ(o->flags2D, 0x000400FFu);
    EXPECT_EQ(o->colour.value, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(o->depth, 0.5f);
    EXPECT_FLOAT_EQ(o->lifetime, -1.0f);
    EXPECT_FLOAT_EQ(o->maxTurnRate, 999.0f);
    EXPECT_EQ(o->animIndex, -1);
    EXPECT_TRUE(o->waypoints.IsEmpty());
    EXPECT_EQ(o->participant.owner, o);
    EXPECT_EQ(m.grid->participants.Count(), 1u);
    Vector4 c;
    float r = -1.0f;
    o->position = Vector4(3, 4, 0, 0);
    o->GetBoundingCircle(&c, &r);
    // With no frame the radius is 0 and the centre is the position.
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(c.x, 3.0f);
    // A frame whose quad spans x -1..3 and y -2..0 around its pivot.
    SpriteFrame f{};
    f.x0 = 0;
    f.x1 = 4;
    f.y0 = 0;
    f.y1 = 2;
    f.pivotX = 1;
    f.pivotY = 0;
    f.width = 4.0f;
    f.height = 2.0f;
    // The scale (2, 1) stretches the quad to x -2..6 and y -2..0. The centre is (3 + 2, 4 - 1) =
    // (5, 3), and the radius is half the diagonal of 8 x 2.
    o->frame = &f;
    o->scale = Vector4(2.0f, 1.0f, 0, 0);
    struct Row {
        uint32_t flips;
        float angle;
        float cx, cy;
    };
    const float half = 3.14159265f / 2;
    // (The angle turns the circle only for a sprite whose shapes turn: that
    // row is in the sprite object tests, over a registered sprite.)
    for (const Row& row : {Row{0, 0.0f, 5.0f, 3.0f}, Row{LuaGameObject2D::kFlipH, 0.0f, 1.0f, 3.0f},
                           Row{LuaGameObject2D::kFlipV, 0.0f, 5.0f, 5.0f}, Row{0, half, 5.0f, 3.0f}}) {
        o->flags2D = 0x400FFu | row.flips;
        o->gfxAngle = row.angle;
        o->GetBoundingCircle(&c, &r);
        EXPECT_NEAR(r, 0.5f * std::sqrt(64.0f + 4.0f), 1e-5f);
        EXPECT_NEAR(c.x, row.cx, 1e-5f);
        EXPECT_NEAR(c.y, row.cy, 1e-5f);
    }
    // The frame pointer is cleared before DestroyAll, while f is still in scope.
    o->frame = nullptr;
    m.DestroyAll();
}

}  // namespace
