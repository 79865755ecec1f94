// The 2D texture trail: its node ring, ageing, the strip it renders, its
// texture, and its script class. Textures are loaded from an overlay onto
// the recording device and registered in a name registry; trails are made
// through the game-object manager.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/render/TrailStrip.h"
#include "gui/render/TrailStripBatch.h"
#include "lualib/support/SubgameScript.h"
#include "luabind/NameRegistry.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/trails/LuaTextureTrail2DClass.h"
#include "render/support/TextureOverlayFixture.h"

namespace {

// Checks the 2D texture trail end to end. The fixture loads two textures onto the overlay device,
// registers their names so that 'ribbon' is texture id 1 and 'smoke' is id 2, opens the
// game-object and trail script classes, and makes each trail through the manager, optionally
// binding it to a Lua global. Tests drive AddNode, Advance, SetTimelike, Reset and Render either
// directly or through script. They then read the ring fields (firstActive, count, head, capacity),
// the node values and the vertices of the strip. A static Lua state pointer lets the manager's
// forget hook drop a destroyed trail's script box.
struct Vertex {
    float x, y, u, v;
};

class TextureTrail : public render_test::TextureOverlayFixture {
protected:
    void SetUp() override {
        TextureOverlayFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this check keeps
        // the rest of the setup from running on a broken overlay.
        if (HasFatalFailure()) return;
        LoadTextures({{"ribbon", 8}, {"smoke", 4}});
        registry = new NameRegistry;
        // Registration order fixes the ids the tests use: 'ribbon' answers as id 1 and 'smoke' as
        // id 2, while an id such as 9 finds no texture.
        ASSERT_TRUE(registry->Register("ribbon", kNameRegistryTexture));
        ASSERT_TRUE(registry->Register("smoke", kNameRegistryTexture));
        manager = new LuaGameObjectManager;
        s.Require("LuaGameObject", &LuaGameObjectClass::luaopen);
        s.Require("LuaTextureTrail2D", &LuaTextureTrail2D::luaopen);
        // g_state is set before the hook is installed because Forget reads it each time the
        // manager destroys an object.
        g_state = s.L();
        LuaGameObjectManager::SetForgetHook(&Forget);
    }
    void TearDown() override {
        delete manager;  // the trails and their strips go first
        manager = nullptr;
        // The hook is cleared only after the manager is deleted, so each trail destroyed by that
        // delete can still reach Forget with a live state.
        LuaGameObjectManager::SetForgetHook(nullptr);
        g_state = nullptr;
        delete registry;
        registry = nullptr;
        TextureOverlayFixture::TearDown();
    }
    // Removes the script record of a destroyed object from the test's Lua state, so a global that
    // still holds its box later answers nothing.
    static void Forget(LuaGameObject* o) { LuaClass<LuaGameObject>::Forget(g_state, o); }

    // The manager owns each trail it creates, and Destroy, DestroyAll or deleting the manager
    // frees it. With a global name, the trail is also pushed as a script object and bound to that
    // name so script strings can call its methods.
    LuaTextureTrail2D* NewTrail(const char* global = nullptr) {
        auto* t = static_cast<LuaTextureTrail2D*>(manager->Create(kTextureTrail2D, 0, false, false));
        EXPECT_NE(t, nullptr);
        if (global) {
            LuaClass<LuaTextureTrail2D>::PushObject(s.L(), t);
            lua_setglobal(s.L(), global);
        }
        return t;
    }
    // The z and w of the node are always 0, so only x and y take part in distances and rendering.
    static void Add(LuaTextureTrail2D* t, float x, float y) { t->AddNode(Vector4(x, y, 0, 0)); }
    // A trail without a strip gives an empty list, which is the same as a strip with no vertices.
    static std::vector<Vertex> Vertices(const LuaTextureTrail2D* t) {
        std::vector<Vertex> out;
        if (t->strip)
            for (const TrailVertex2D& v : t->strip->vertices) out.push_back({v.x, v.y, v.u, v.v});
        return out;
    }
    // The x of every live node from the oldest global number to the newest.
    static std::vector<float> Xs(const LuaTextureTrail2D* t) {
        std::vector<float> out;
        // Global numbers keep rising as nodes are added. After 85 adds with 80 live nodes,
        // firstActive is 5, so the loop starts there rather than at 0.
        for (uint32_t g = t->firstActive; g < uint32_t(t->firstActive) + t->count; ++g) out.push_back(t->GetNodePos(g).x);
        return out;
    }

    // It is inline static so that the free function Forget, which cannot reach the fixture, can
    // still find the script state.
    static inline lua_State* g_state = nullptr;
    subgametest::ScriptSubgame s;
    NameRegistry* registry = nullptr;
    LuaGameObjectManager* manager = nullptr;
};

// A fresh trail is an empty ring of eight slots with head at 7, depth 1, zero width, no texture
// and no strip.
TEST_F(TextureTrail, MadeWithItsConstructionValues) {
    LuaTextureTrail2D* t = NewTrail();
    EXPECT_EQ(t->kind, kTextureTrail2D);
    EXPECT_EQ(t->listNode.object, t);
    EXPECT_EQ(t->depth, 1.0f);
    EXPECT_EQ(t->width, 0.0f);
    EXPECT_EQ(t->textureId, 0u);
    EXPECT_EQ(t->strip, nullptr);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(t->head, 7);
    EXPECT_EQ(t->capacity, 8);
    EXPECT_EQ(t->timelike, 0);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(t->nodes[i].x + t->nodes[i].y + t->nodes[i].measure + t->nodes[i].length, 0);
    EXPECT_EQ(t->KindValue(0), 0);
    EXPECT_TRUE(t->KindTest(0));
}

TEST_F(TextureTrail, DistanceGateAndTimelikeAdds) {
    LuaTextureTrail2D* t = NewTrail();
    t->tailLength = 100;
    Add(t, 0, 0);
    Add(t, 0.03f, 0);  // squared distance 0.0009
    // (0, -0.0316) is 0.00099856 from the newest node and is refused as well. The gate therefore
    // lies between that value and the 0.001024 that passes next.
    Add(t, 0, -0.0316f);
    EXPECT_EQ(t->nodesAdded, 1);
    Add(t, 0.032f, 0);  // 0.001024
    EXPECT_EQ(t->nodesAdded, 2);
    // The accepted node stores its segment length of 0.032, and in distance mode its measure
    // equals that length.
    EXPECT_FLOAT_EQ(t->Node(0).length, 0.032f);
    EXPECT_EQ(t->Node(0).measure, t->Node(0).length);

    LuaTextureTrail2D* timed = NewTrail();
    timed->SetTimelike(true);
    // In timelike mode the distance gate does not apply, so three nodes at one point are all kept,
    // with a length and measure of zero.
    for (int i = 0; i < 3; ++i) Add(timed, 0, 0);
    EXPECT_EQ(timed->count, 3);
    EXPECT_EQ(timed->Node(0).measure, 0.0f);
    EXPECT_EQ(timed->Node(0).length, 0.0f);
}

TEST_F(TextureTrail, TurningBackOverwritesTheNewestNode) {
    LuaTextureTrail2D* t = NewTrail();
    t->tailLength = 100;
    // With two nodes there is no merge.
    Add(t, 0, 0);
    Add(t, 1, 0);
    // (0.5, 0) runs back along the segment from 0 to 1, yet with only two nodes it is still
    // appended as a third.
    Add(t, 0.5f, 0);
    EXPECT_EQ(t->nodesAdded, 3);
    // Back along the last segment (cos -1), then a turn of about 153 degrees.
    Add(t, 0.8f, 0);
    // nodesAdded stays at 3 because the newest node is replaced rather than appended.
    EXPECT_EQ(t->nodesAdded, 3);
    EXPECT_EQ(t->Node(0).x, 0.8f);
    EXPECT_NEAR(t->Node(0).length, 0.2f, 1e-6f);  // from the second-newest node
    Add(t, 0.9f, 0.05f);
    EXPECT_EQ(t->nodesAdded, 3);
    EXPECT_EQ(t->count, 3);
    EXPECT_EQ(t->Node(0).x, 0.9f);
    EXPECT_EQ(t->Node(0).y, 0.05f);
    // The replacement is measured from (1, 0) again: sqrt(0.01 + 0.0025) ≈ 0.1118.
    EXPECT_NEAR(t->Node(0).length, std::sqrt(0.1f * 0.1f + 0.05f * 0.05f), 1e-6f);
    EXPECT_EQ(t->Node(1).x, 1.0f);
    // A turn of 90 degrees adds.
    Add(t, 0.95f, 0.15f);
    // The segment (-0.1, 0.05) and the move (0.05, 0.1) have a dot product of 0, so a right angle
    // counts as a new node and not as turning back.
    EXPECT_EQ(t->nodesAdded, 4);
    EXPECT_EQ(t->count, 4);
}

TEST_F(TextureTrail, RingGrowsInOrderUpToEightyNodes) {
    LuaTextureTrail2D* t = NewTrail();
    t->SetTimelike(true);
    for (int i = 0; i < 12; ++i) Add(t, float(i), 0);
    // Twelve nodes overflow eight slots, so the capacity doubles to 16, and Xs shows that the
    // order from oldest to newest survives the growth.
    EXPECT_EQ(t->capacity, 16);
    EXPECT_EQ(t->head, 4);
    EXPECT_EQ(Xs(t), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // After Reset the head starts at 0, so the next growth copies no wrapped part.
    LuaTextureTrail2D* u = NewTrail();
    u->SetTimelike(true);
    // Reset is called before any add so that the ring's first growth starts from head 0.
    u->Reset();
    for (int i = 0; i < 9; ++i) Add(u, float(i), 0);
    EXPECT_EQ(u->capacity, 16);
    EXPECT_EQ(Xs(u), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

    // 73 more adds bring the total to 85. The capacity stops at 80, so the five oldest nodes drop
    // and firstActive becomes 85 - 80 = 5.
    for (int i = 12; i < 85; ++i) Add(t, float(i), 0);
    EXPECT_EQ(t->capacity, 80);
    EXPECT_EQ(t->count, 80);
    EXPECT_EQ(t->firstActive, 5);
    EXPECT_EQ(t->nodesAdded, 85);
    // Once the ring is full, each add drops the oldest node, so 86 adds give firstActive 6 and x
    // values 6 to 85.
    Add(t, 85, 0);
    EXPECT_EQ(t->count, 80);
    EXPECT_EQ(t->firstActive, 6);
    const std::vector<float> xs = Xs(t);
    ASSERT_EQ(xs.size(), 80u);
    for (uint32_t i = 0; i < 80; ++i) EXPECT_EQ(xs[i], float(6 + i));
}

TEST_F(TextureTrail, TailTrimKeepsOneNodePastTheLength) {
    LuaTextureTrail2D* t = NewTrail();
    // In distance mode with the default tail length of 0, only the newest node and the one behind
    // it are kept.
    for (int i = 0; i < 5; ++i) Add(t, float(i), 0);
    EXPECT_EQ(t->count, 2);  // tail length 0
    EXPECT_EQ(t->firstActive, 3);
    EXPECT_EQ(Xs(t), (std::vector<float>{3, 4}));

    // The first node measures its distance from (1e9, 1e9) and stays while
    // the newer lengths are short of the tail.
    LuaTextureTrail2D* u = NewTrail();
    u->tailLength = 2.5f;
    Add(u, 0, 0);
    // The distance is sqrt(2) * 1e9 ≈ 1.41421e9, which is why the tolerance is loose.
    EXPECT_NEAR(u->Node(0).measure, 1.41421e9f, 1e4f);
    Add(u, 1, 0);
    Add(u, 2, 0);
    EXPECT_EQ(u->count, 3);
    Add(u, 3, 0);  // 1 + 1 + 1 reaches 2.5 at the third node: it and one more stay
    EXPECT_EQ(u->count, 4);
    // With node 4 added, lengths 1 + 1 + 1 reach the tail at node 2. Node 1 stays as the one past
    // it, and node 0 is trimmed.
    Add(u, 4, 0);
    EXPECT_EQ(u->count, 4);
    EXPECT_EQ(Xs(u), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(TextureTrail, AdvanceAgesTimelikeNodes) {
    LuaTextureTrail2D* t = NewTrail();
    t->tailLength = 100;
    Add(t, 0, 0);
    Add(t, 1, 0);
    // In distance mode Advance leaves the nodes alone, so the count stays 2 and the newest measure
    // stays at its length of 1.
    t->Advance(5, 5);
    EXPECT_EQ(t->count, 2);
    EXPECT_EQ(t->Node(0).measure, 1.0f);

    t->SetTimelike(true);
    // Switching to timelike mode empties the ring.
    EXPECT_EQ(t->count, 0);
    t->duration = 2;
    Add(t, 0, 0);
    // The single node ages to 1.5 before the next two arrive at age 0.
    t->Advance(1.5f, 0);
    Add(t, 1, 0);
    Add(t, 2, 0);
    // Ages become 0.25 for the newest and 1.5 + 0.25 = 1.75 for the oldest. The paused step of 9
    // is not applied while advanceWhenPaused is 0.
    t->Advance(0.25f, 9);
    EXPECT_EQ(t->Node(0).measure, 0.25f);
    EXPECT_EQ(t->Node(2).measure, 1.75f);
    // Paused: the second step ages the nodes.
    t->advanceWhenPaused = 1;
    // With advanceWhenPaused set, the paused step ages every node: the newest goes from 0.25 to
    // 0.75 and the oldest to 2.25.
    t->Advance(0, 0.5f);
    EXPECT_EQ(t->Node(0).measure, 0.75f);
    // The oldest reaches the duration and stays as the last node.
    EXPECT_EQ(t->count, 3);
    t->Advance(0, 1.5f);  // the newest reaches 2.25: the two older ones go
    EXPECT_EQ(t->count, 1);
    EXPECT_EQ(t->firstActive, 2);
    EXPECT_EQ(t->Node(0).x, 2.0f);

    // Duration 0: only the newest node is left after the first advance.
    LuaTextureTrail2D* u = NewTrail();
    u->SetTimelike(true);
    for (int i = 0; i < 4; ++i) Add(u, float(i), 0);
    // With duration 0, any age reaches it, so a step of 0.016 trims the ring to the newest node,
    // whose global number is 3.
    u->Advance(0.016f, 0);
    EXPECT_EQ(u->count, 1);
    EXPECT_EQ(u->firstActive, 3);
}

TEST_F(TextureTrail, ResetModeChangeAndNodeNumbers) {
    LuaTextureTrail2D* t = NewTrail("t");
    for (int i = 0; i < 4; ++i) Add(t, float(i), float(i));
    // GetNumNodes reports 4, the number of nodes added, and not the live count of 2. The tail
    // length of 0 left only nodes 2 and 3 alive.
    EXPECT_EQ(s.Eval("t:GetNumNodes(), t:GetFirstActiveNode()"), "4 2");
    // Global numbers: below firstActive and at firstActive + count give (0, 0);
    // indices are truncated toward zero and taken as unsigned.
    EXPECT_EQ(s.Eval("t:GetNodePos(1), t:GetNodePos(2), t:GetNodePos(3.9), t:GetNodePos(4), t:GetNodePos(-1)"),
              "(0,0) (2,2) (3,3) (0,0) (0,0)");
    // Writes to global numbers 4 and 1 fall outside the live range and are ignored without error,
    // so only node 2 changes.
    EXPECT_EQ(s.Run("t:SetNodePos(2, fv2(7, 8)) t:SetNodePos(4, fv2(9, 9)) t:SetNodePos(1, fv2(9, 9))"), "");
    EXPECT_EQ(s.Eval("t:GetNodePos(2), t:GetNodePos(3)"), "(7,8) (3,3)");
    EXPECT_EQ(s.Run("t:SetTimelike(false)"), "");  // the mode it has
    EXPECT_EQ(t->count, 2);
    EXPECT_EQ(s.Run("t:Reset()"), "");
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(t->head, 0);
    // Reset empties the ring and moves head to 0 but keeps the numbering, so the counts still read
    // 4 and 2 while node 2 reads (0, 0).
    EXPECT_EQ(s.Eval("t:GetNumNodes(), t:GetFirstActiveNode(), t:GetNodePos(2)"), "4 2 (0,0)");
    Add(t, 5, 5);
    // The first add after Reset wraps head from 0 back to 7, the last of the eight slots.
    EXPECT_EQ(t->head, 7);
    EXPECT_EQ(s.Run("t:SetTimelike(true)"), "");
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(t->head, 7);
    // The change to timelike mode empties the ring without moving head, and numbering carries on
    // from the 5 nodes added.
    EXPECT_EQ(s.Eval("t:GetNumNodes(), t:GetFirstActiveNode()"), "5 2");
}

TEST_F(TextureTrail, RendersTheGoldenRibbon) {
    LuaTextureTrail2D* t = NewTrail("t");
    ASSERT_EQ(s.Run("t:SetTexture('ribbon') t:SetWidth(2) t:SetDuration(2) t:SetTailLength(10) "
                    "t:SetPosition(0, 0) t:SetPosition(1, 0) t:SetPosition(2, 0)"),
              "");
    // With three nodes, each of the two segments becomes two triangles of six vertices. The edges
    // sit half the width of 2 away, at y = ±1, with v 0 on the +y edge and 1 on the -y edge.
    t->Render();
    ASSERT_NE(t->strip, nullptr);
    const std::vector<Vertex> want = {{1, 1, 1, 0},    {2, -1, 0.5f, 1}, {1, -1, 1, 1}, {1, 1, 1, 0},
                                      {2, 1, 0.5f, 0}, {2, -1, 0.5f, 1}, {0, 1, 1.5f, 0}, {1, -1, 1, 1},
                                      {0, -1, 1.5f, 1}, {0, 1, 1.5f, 0}, {1, 1, 1, 0},    {1, -1, 1, 1}};
    const std::vector<Vertex> got = Vertices(t);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
        EXPECT_EQ(got[i].u, want[i].u) << i;
        EXPECT_EQ(got[i].v, want[i].v) << i;
        EXPECT_EQ(t->strip->vertices[uint32_t(i)].colour, 0xFFFFFFFFu) << i;
    }
    // A render rebuilds rather than appends.
    t->Render();
    EXPECT_EQ(Vertices(t).size(), want.size());
}

TEST_F(TextureTrail, TexCoordScaleFollowsTheTrailLength) {
    LuaTextureTrail2D* t = NewTrail();
    t->SetTextureId(1);
    t->SetTimelike(true);
    t->duration = 2;
    t->tailLength = 10;
    t->width = 1;
    Add(t, 0, 0);
    Add(t, 1, 0);
    t->Render();
    // While the first node lives its length keeps r at 1: u is the age over the duration.
    for (const Vertex& v : Vertices(t)) EXPECT_EQ(v.u, 0.0f);
    t->Advance(2.5f, 0);  // the newest reaches the duration, the first goes
    Add(t, 2, 0);
    Add(t, 3, 0);
    t->Render();
    // r = 3 / 10: the head's u is 0.7, the node aged 2.5 has 1.25 + (1 - 1.25) * 0.7.
    const std::vector<Vertex> got = Vertices(t);
    ASSERT_EQ(got.size(), 12u);
    // Indices 0 and 1 belong to the two nodes of age 0, both at 0.7. Index 6 is the node aged 2.5:
    // 1.25 - 0.25 * 0.7 = 1.075.
    EXPECT_FLOAT_EQ(got[0].u, 0.7f);
    EXPECT_FLOAT_EQ(got[1].u, 0.7f);
    EXPECT_FLOAT_EQ(got[6].u, 1.075f);
}

TEST_F(TextureTrail, RendersNothingWithoutTwoNodesOrATexture) {
    LuaTextureTrail2D* one = NewTrail();
    one->SetTextureId(1);
    Add(one, 0, 0);
    one->Render();
    // A single node makes no segment, so nothing is emitted even with a texture.
    EXPECT_TRUE(Vertices(one).empty());

    LuaTextureTrail2D* bare = NewTrail();
    bare->tailLength = 10;
    Add(bare, 0, 0);
    Add(bare, 1, 0);
    bare->Render();
    // Without a texture id no strip is created at all.
    EXPECT_EQ(bare->strip, nullptr);

    LuaTextureTrail2D* t = NewTrail();
    t->SetTextureId(2);
    t->tailLength = 10;
    t->width = 1;
    Add(t, 0, 0);
    Add(t, 1, 0);
    t->Render();
    // Two nodes make one segment of six vertices.
    EXPECT_EQ(Vertices(t).size(), 6u);
    // Unloaded: the strip is left empty, and is still queued.
    UnloadTextures();
    t->Render();
    ASSERT_NE(t->strip, nullptr);
    EXPECT_TRUE(Vertices(t).empty());
    EXPECT_EQ(TrailStripBatch::GetStrips().Count(), 1u);
}

TEST_F(TextureTrail, ZeroWidthAndZeroDurationStayOnTheLine) {
    LuaTextureTrail2D* t = NewTrail();
    t->SetTextureId(1);
    t->tailLength = 100;
    for (const Vector4& p : {Vector4(0, 0, 0, 0), Vector4(1, 0, 0, 0), Vector4(2, 1, 0, 0), Vector4(2, 3, 0, 0)})
        t->AddNode(p);
    t->Render();
    const std::vector<Vertex> got = Vertices(t);
    ASSERT_FALSE(got.empty());
    // With a width of 0 both edges fall onto the node itself, so each vertex must match some node
    // exactly.
    for (const Vertex& v : got) {
        bool onNode = false;
        for (uint32_t k = 0; k < t->count; ++k) onNode = onNode || (v.x == t->Node(k).x && v.y == t->Node(k).y);
        EXPECT_TRUE(onNode) << v.x << "," << v.y;
        EXPECT_TRUE(std::isfinite(v.u)) << v.u;  // duration 0
        EXPECT_EQ(v.u, 0.0f);                    // m = 0 and r = 1
    }
    t->SetTimelike(true);
    t->tailLength = 0;
    t->width = 3;
    // After the switch to timelike mode, the second node lies straight above the first. With
    // duration 0 and width 3, the test checks that every field stays finite.
    Add(t, 0, 0);
    Add(t, 0, 2);
    t->Render();
    ASSERT_EQ(Vertices(t).size(), 6u);
    for (const Vertex& v : Vertices(t)) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.u));
}

TEST_F(TextureTrail, NewTextureQueuesItsNextStripLast) {
    LuaTextureTrail2D* a = NewTrail();
    LuaTextureTrail2D* b = NewTrail();
    for (LuaTextureTrail2D* t : {a, b}) {
        t->SetTextureId(1);
        t->tailLength = 10;
        Add(t, 0, 0);
        Add(t, 1, 0);
        t->Render();
    }
    fArray<TrailStrip*>& queue = TrailStripBatch::GetStrips();
    ASSERT_EQ(queue.Count(), 2u);
    // Each first render queues its new strip, so a's strip comes before b's.
    EXPECT_EQ(queue[0], a->strip);
    const uint32_t ribbon = DeviceTexture("ribbon"), smoke = DeviceTexture("smoke");
    const uint32_t ribbonRefs = RefCount(ribbon), smokeRefs = RefCount(smoke);
    a->SetTextureId(1);  // the same id: the strip stays
    EXPECT_EQ(queue.Count(), 2u);
    a->SetTextureId(2);
    // A different id releases the strip at once, which drops one reference to the ribbon texture.
    EXPECT_EQ(a->strip, nullptr);
    EXPECT_EQ(RefCount(ribbon), ribbonRefs - 1);
    a->Render();
    ASSERT_EQ(queue.Count(), 2u);
    EXPECT_EQ(queue[0], b->strip);
    // The next render builds a new strip for 'smoke' and queues it behind b's, adding one
    // reference to that texture.
    EXPECT_EQ(queue[1], a->strip);
    EXPECT_EQ(a->strip->texture, smoke);
    EXPECT_EQ(RefCount(smoke), smokeRefs + 1);
    // An id outside the registry leaves no texture.
    a->SetTextureId(9);
    a->Render();
    EXPECT_EQ(a->strip, nullptr);
}

TEST_F(TextureTrail, DestroyedTrailsLeaveNoStrip) {
    const uint32_t ribbon = DeviceTexture("ribbon");
    const uint32_t start = RefCount(ribbon);
    std::vector<LuaTextureTrail2D*> trails;
    for (int i = 0; i < 3; ++i) {
        LuaTextureTrail2D* t = NewTrail();
        t->SetTextureId(1);
        t->tailLength = 10;
        Add(t, 0, 0);
        Add(t, 1, 0);
        t->Render();
        trails.push_back(t);
    }
    EXPECT_EQ(TrailStripBatch::GetStrips().Count(), 3u);
    // Each rendered strip holds one queue entry and one texture reference. Destroy removes one of
    // each, and DestroyAll returns both counts to where they began.
    EXPECT_EQ(RefCount(ribbon), start + 3);
    manager->Destroy(trails[1]);
    EXPECT_EQ(TrailStripBatch::GetStrips().Count(), 2u);
    manager->DestroyAll();
    EXPECT_EQ(TrailStripBatch::GetStrips().Count(), 0u);
    EXPECT_EQ(RefCount(ribbon), start);
}

TEST_F(TextureTrail, ScriptSetTextureErrors) {
    LuaTextureTrail2D* t = NewTrail("t");
    ASSERT_EQ(s.Run("t:SetTexture('smoke')"), "");
    EXPECT_EQ(t->textureId, 2u);
    EXPECT_EQ(s.Run("t:SetTexture('nope')"),
              "LuaTextureTrail2D::Lua_SetTexture: No texture symbol handle for texture 'nope'. Was it registered?");
    // A failed lookup keeps the previous id.
    EXPECT_EQ(t->textureId, 2u);
    const std::string longName(300, 'q');
    // A 300-character name is echoed in full in the error.
    EXPECT_EQ(s.Run("t:SetTexture('" + longName + "')"),
              "LuaTextureTrail2D::Lua_SetTexture: No texture symbol handle for texture '" + longName +
                  "'. Was it registered?");
    // A value that is no string is looked up as no name.
    EXPECT_EQ(s.Run("t:SetTexture(5)"),
              "LuaTextureTrail2D::Lua_SetTexture: No texture symbol handle for texture ''. Was it registered?");
    EXPECT_EQ(t->textureId, 2u);
}

TEST_F(TextureTrail, ScriptArgumentsOfTheWrongTypeRaiseNothing) {
    LuaTextureTrail2D* t = NewTrail("t");
    ASSERT_EQ(s.Run("t:SetWidth(3) t:SetDuration(4) t:SetTailLength(100) t:SetAdvanceWhenPaused(true)"), "");
    EXPECT_EQ(t->width, 3.0f);
    EXPECT_EQ(t->duration, 4.0f);
    EXPECT_EQ(t->advanceWhenPaused, 1);
    // Setters convert bad arguments instead of raising. Tables, nil, vectors and non-numeric
    // strings read as 0 and nil reads as false, while a numeric string such as '1.5' still
    // converts.
    EXPECT_EQ(s.Run("t:SetPosition('x', {}) t:SetWidth({}) t:SetDuration(nil) t:SetTailLength(fv2(1, 2)) "
                    "t:SetAdvanceWhenPaused(nil) t:SetTimelike(0) t:SetZDepth('deep') "
                    "t:SetNodePos('a', 7) t:SetNodePos(0, 'b') t:SetPosition('1.5', 2)"),
              "");
    EXPECT_EQ(t->width, 0.0f);
    EXPECT_EQ(t->duration, 0.0f);
    EXPECT_EQ(t->tailLength, 0.0f);
    EXPECT_EQ(t->advanceWhenPaused, 0);
    EXPECT_EQ(t->timelike, 1);  // 0 is true
    EXPECT_EQ(t->depth, 0.0f);
    // SetTimelike emptied the ring after the node at (0, 0); (1.5, 2) is node 0.
    EXPECT_EQ(s.Eval("t:GetNumNodes(), t:GetNodePos({}), t:GetNodePos(1)"), "2 (1.5,2) (0,0)");
    // Without self the methods do nothing.
    EXPECT_EQ(s.Eval("LuaTextureTrail2D.GetNumNodes(5)"), "");
}

TEST_F(TextureTrail, ScriptZDepthReordersThePass) {
    auto order = [&] {
        std::vector<LuaTextureTrail2D*> out;
        // The walk runs from First until it reaches a list node that is not real.
        for (GameObjectListNode* n = manager->trails2D.First(); n->IsReal(); n = n->next)
            out.push_back(static_cast<LuaTextureTrail2D*>(n->object));
        return out;
    };
    LuaTextureTrail2D* a = NewTrail("a");
    LuaTextureTrail2D* b = NewTrail("b");
    LuaTextureTrail2D* c = NewTrail("c");
    EXPECT_EQ(order(), (std::vector<LuaTextureTrail2D*>{a, b, c}));
    ASSERT_EQ(s.Run("c:SetZDepth(2) a:SetZDepth(0.5)"), "");
    // The pass runs from the deepest trail to the shallowest: c at 2, b at 1, then a at 0.5.
    EXPECT_EQ(order(), (std::vector<LuaTextureTrail2D*>{c, b, a}));
    // The same depth again leaves the order alone.
    b->depth = 0.1f;
    ASSERT_EQ(s.Run("c:SetZDepth(2)"), "");
    EXPECT_EQ(order(), (std::vector<LuaTextureTrail2D*>{c, b, a}));
}

TEST_F(TextureTrail, KeptBoxOfADestroyedTrailGivesNothing) {
    LuaTextureTrail2D* t = NewTrail("t");
    ASSERT_EQ(s.Eval("t:GetNumNodes()"), "0");
    manager->Destroy(t);
    // The global still holds the box, but the forget hook has cut it off from the trail, so the
    // getters return no values at all.
    EXPECT_EQ(s.Eval("select('#', t:GetNumNodes()), select('#', t:GetNodePos(0))"), "0 0");
    // Setters on the dead box raise nothing, even with an unknown texture name.
    EXPECT_EQ(s.Run("t:SetPosition(1, 1) t:SetTexture('nope') t:SetZDepth(3)"), "");
    // The class is a "LuaGameObject": the base methods answer a live trail.
    LuaTextureTrail2D* u = NewTrail("u");
    // GetSubType comes from the base game-object class and answers 7 for this kind.
    EXPECT_EQ(s.Eval("u:GetSubType()"), "7");
    (void)u;
}

}  // namespace
