// The "physics" and "fpsLib" script tables: the moving-circle geometry, the
// ray and sweep queries against a small level world (a floor, a wall and a
// script body), the season mask fold, and the making and freeing of bodies
// and joints across level changes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <box2d/b2_body.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_world.h>

#include "luabind/LuaClass.h"
#include "lualib/LuaAppView.h"
#include "lualib/QuesselLib.h"
#include "lualib/SeasonCollisionMask.h"
#include "lualib/fpsLib.h"
#include "lualib/physics.h"
#include "objects/physics/Hitcheck2D.h"
#include "objects/physics/LuaPhyClasses.h"
#include "objects/physics/PhyBody.h"
#include "objects/physics/PhyFilter.h"
#include "objects/physics/PhysicsUtils.h"
#include "objects/physics/SharedPhyWorld.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

lua_State* g_forgetState = nullptr;
void ForgetHandle(void* handle) {
    if (g_forgetState) luabind::ForgetObject(g_forgetState, handle);
}

// Levels of the fake view make their own world unless given the shared one.
class WorldView final : public LuaAppView {
public:
    struct FakeLevel {
        SharedPhyWorld* world = nullptr;
        bool owns = false;
    };
    void UpdateFireLight(bool, const float*) override {}
    void SetSHLightingData(float) override {}
    Level* LoadLevel(const char*, SharedPhyWorld* world, const float*, const char*) override {
        auto* level = new FakeLevel{world, false};
        if (!world) {
            level->world = new SharedPhyWorld();
            level->owns = true;
        }
        return reinterpret_cast<Level*>(level);
    }
    void ReleaseLevel(Level* opaque) override {
        auto* level = reinterpret_cast<FakeLevel*>(opaque);
        if (level->owns) delete level->world;
        delete level;
    }
    SharedPhyWorld* GetLevelWorld(Level* level) override { return reinterpret_cast<FakeLevel*>(level)->world; }
    void SetLevelSceneModel(Level*, const char*) override {}
};

void AddEdge(SharedPhyWorld* w, b2Vec2 a, b2Vec2 b) {
    b2EdgeShape edge;
    edge.SetTwoSided(a, b);
    b2FixtureDef def;
    def.shape = &edge;
    auto* side = new PhyFixtureData();
    side->filter.categoryBits = kPhyLevelCategory;
    def.userData.pointer = reinterpret_cast<uintptr_t>(side);
    w->GetGroundBody()->CreateFixture(&def);
}

class PhysicsLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        LuaAppView::Install(&view);
        g_forgetState = host.L();
        LuaPhyHandles::SetForgetHook(&ForgetHandle);
        PreloadModule<QuesselLib>(host.L());
        PreloadModule<physics>(host.L());
        PreloadModule<fpsLib>(host.L());
        PreloadModule<LuaPhyBody>(host.L());
        PreloadModule<LuaPhyUserdata>(host.L());
        PreloadModule<LuaPhyJoint>(host.L());
        PreloadModule<LuaPhyJoint_Revolute>(host.L());
        PreloadModule<LuaPhyJoint_Prismatic>(host.L());
        Run("require 'QuesselLib' require 'physics' require 'fpsLib' require 'LuaPhyBody' "
            "require 'LuaPhyUserdata' require 'LuaPhyJoint_Revolute' require 'LuaPhyJoint_Prismatic'");
    }
    void TearDown() override {
        QuesselLib::Shutdown();
        physics::FreeScriptHandles();
        SeasonCollisionMask::Reset();
        LuaPhyHandles::SetForgetHook(nullptr);
        g_forgetState = nullptr;
        LuaAppView::Install(nullptr);
    }
    // A level with its own world: a floor along y = 0, a wall at x = 5 and
    // a script box of category 0x1 (object id 42) centred at (-5, 1).
    void MakeLevel() {
        Run("QuesselLib.Create('lvl', '')");
        world = QuesselLib::GetCurrentWorld();
        ASSERT_NE(world, nullptr);
        AddEdge(world, {-100, 0}, {100, 0});
        AddEdge(world, {5, -100}, {5, 100});
        box = world->CreateBody(false, nullptr);
        box->MakeRectangle(1.0f, 1.0f);
        box->SetFilterCategory(0x1);
        box->SetPositionAlsoSmoothed(-5.0f, 3.0f);
        box->SetUserData(&boxId);
    }
    void Run(const std::string& code) { ASSERT_EQ(host.Run(code), "") << code; }
    // Runs "return <expr>" with the stack emptied first; the results stay.
    int Eval(const std::string& expr) {
        lua_settop(host.L(), 0);
        EXPECT_EQ(host.Run("return " + expr), "") << expr;
        return lua_gettop(host.L());
    }
    void SetV2(const char* name, float x, float y) {
        lua_pushvector2(host.L(), x, y);
        lua_setglobal(host.L(), name);
    }
    void SetV3(const char* name, float x, float y, float z) {
        lua_pushvector3(host.L(), x, y, z);
        lua_setglobal(host.L(), name);
    }
    void SetMask(const char* name, uint32_t bits) {
        lua_pushlightuserdata(host.L(), reinterpret_cast<void*>(static_cast<uintptr_t>(bits)));
        lua_setglobal(host.L(), name);
    }
    Vector4 V(int i) {
        lua_State* L = host.L();
        EXPECT_TRUE(lua_isvector2(L, i) || lua_isvector3(L, i)) << i;
        if (!lua_isvector2(L, i) && !lua_isvector3(L, i)) return Vector4();
        const float* f = static_cast<const float*>(lua_tovector(L, i));
        return Vector4(f[0], f[1], lua_isvector3(L, i) ? f[2] : 0.0f);
    }
    bool B(int i) {
        EXPECT_TRUE(lua_isboolean(host.L(), i)) << i;
        return lua_toboolean(host.L(), i) != 0;
    }
    float N(int i) {
        EXPECT_TRUE(lua_isnumber(host.L(), i)) << i;
        return (float)lua_tonumber(host.L(), i);
    }
    uint32_t Bits(int i) {
        EXPECT_EQ(lua_type(host.L(), i), LUA_TLIGHTUSERDATA) << i;
        return (uint32_t) reinterpret_cast<uintptr_t>(lua_touserdata(host.L(), i));
    }
    uint32_t UserId(int i) {
        LuaPhyUserdata* u = LuaClass<LuaPhyUserdata>::GetPtr(host.L(), i);
        EXPECT_NE(u, nullptr) << i;
        return u ? u->objectId : 0;
    }

    WorldView view;
    Host host;
    SharedPhyWorld* world = nullptr;
    PhyBody* box = nullptr;
    uint32_t boxId = 42;
};

TEST_F(PhysicsLibTest, ClosestPointAndNormal) {
    SetV2("a", 0, 0);
    SetV2("b", 2, 0);
    SetV2("beyond", 5, 1);
    SetV2("before", -3, 1);
    ASSERT_EQ(Eval("physics.ClosestPointLineSegment(beyond, a, b)"), 3);
    EXPECT_FLOAT_EQ(V(1).x, 2.0f);
    EXPECT_GT(N(2), 1.0f);
    EXPECT_EQ(N(3), 1.0f);
    ASSERT_EQ(Eval("physics.ClosestPointLineSegment(before, a, b)"), 3);
    EXPECT_FLOAT_EQ(V(1).x, 0.0f);
    EXPECT_LT(N(2), 0.0f);
    EXPECT_EQ(N(3), 0.0f);
    ASSERT_EQ(Eval("physics.ClosestPointLineSegment(beyond, a, a)"), 3);
    EXPECT_TRUE(std::isnan(V(1).x));
    EXPECT_TRUE(std::isnan(N(2)));

    struct Row {
        float x, y;
        bool normalise;
        float ex, ey;
    } rows[] = {{1, 0, false, 0, 1}, {3, 4, true, -0.8f, 0.6f}, {0, 0, true, 0, 0}, {3, 4, false, -4, 3}};
    for (const Row& r : rows) {
        SetV2("v", r.x, r.y);
        ASSERT_EQ(Eval(std::string("physics.GetNormal2D(v, ") + (r.normalise ? "true)" : "false)")), 1);
        EXPECT_FLOAT_EQ(V(1).x, r.ex) << r.x << "," << r.y;
        EXPECT_FLOAT_EQ(V(1).y, r.ey) << r.x << "," << r.y;
    }
    // A wrong-typed vector reads as zero.
    ASSERT_EQ(Eval("physics.GetNormal2D(7, true)"), 1);
    EXPECT_EQ(V(1).x, 0.0f);
}

TEST_F(PhysicsLibTest, MovingCircleAgainstLine) {
    SetV2("n", 0, 1);
    // Already overlapping: c - s n whatever the movement.
    SetV2("c", 3, 0.5f);
    SetV2("v", 0, 10);
    ASSERT_EQ(Eval("physics.IntersectMovingCircleLine(c, 1, v, n, 0)"), 2);
    EXPECT_TRUE(B(1));
    EXPECT_FLOAT_EQ(V(2).x, 3.0f);
    EXPECT_FLOAT_EQ(V(2).y, -0.5f);
    // Moving away, parallel, too short.
    SetV2("c", 0, 3);
    for (auto [vx, vy] : {std::pair{0.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, -1.5f}}) {
        SetV2("v", vx, vy);
        ASSERT_EQ(Eval("physics.IntersectMovingCircleLine(c, 1, v, n, 0)"), 1);
        EXPECT_FALSE(B(1)) << vx << "," << vy;
    }
    SetV2("v", 1, -4);  // touches at t = 0.5
    ASSERT_EQ(Eval("physics.IntersectMovingCircleLine(c, 1, v, n, 0)"), 2);
    EXPECT_FLOAT_EQ(V(2).x, 0.5f);
    EXPECT_FLOAT_EQ(V(2).y, 0.0f);
}

TEST_F(PhysicsLibTest, MovingCircleAgainstSegment) {
    SetV2("a", 0, 0);
    SetV2("b", 2, 0);  // normal (0, 1)
    // Interior contact: q, false, q + (r + 0.0001) n.
    SetV2("c", 1, 2);
    SetV2("v", 0, -2);
    ASSERT_EQ(Eval("physics.IntersectMovingCircleLineSegment(c, 0.5, v, a, b)"), 4);
    EXPECT_TRUE(B(1));
    EXPECT_NEAR(V(2).x, 1.0f, 1e-6f);
    EXPECT_NEAR(V(2).y, 0.0f, 1e-6f);
    EXPECT_FALSE(B(3));
    EXPECT_NEAR(V(4).y, 0.5001f, 1e-6f);
    // The line contact falls past b; the path passes within r of b.
    SetV2("c", 2.3f, 2);
    ASSERT_EQ(Eval("physics.IntersectMovingCircleLineSegment(c, 0.5, v, a, b)"), 4);
    EXPECT_TRUE(B(1));
    EXPECT_FLOAT_EQ(V(2).x, 2.0f);
    EXPECT_TRUE(B(3));
    const Vector4 at = V(4);
    // First contact: |(2.3, y) - (2, 0)| = 0.5 gives y = 0.4, then 0.0001 on.
    EXPECT_NEAR(at.x, 2.3f, 1e-5f);
    EXPECT_NEAR(at.y, 0.4f - 0.0001f, 1e-5f);
    // Past b by more than r: no hit.
    SetV2("c", 2.6f, 2);
    ASSERT_EQ(Eval("physics.IntersectMovingCircleLineSegment(c, 0.5, v, a, b)"), 1);
    EXPECT_FALSE(B(1));
}

TEST_F(PhysicsLibTest, RayAgainstSphere) {
    SetV3("o", 0, 0, 0);
    SetV3("to", 0, 0, 10);
    SetV3("inside", 0, 0, 0.5f);
    SetV3("far", 0, 0, 20);
    SetV3("near", 0, 0, 5);
    ASSERT_EQ(Eval("physics.IntersectRaySphere(o, to, inside, 1)"), 2);
    EXPECT_TRUE(B(1));
    EXPECT_EQ(N(2), 0.0f);
    Eval("physics.IntersectRaySphere(o, to, near, 1)");
    EXPECT_TRUE(B(1));
    EXPECT_NEAR(N(2), 4.0f, 1e-5f);
    Eval("physics.IntersectRaySphere(o, to, far, 1)");
    EXPECT_FALSE(B(1));
    EXPECT_EQ(N(2), 0.0f);
    // A zero-length ray points along z with length 0.
    Eval("physics.IntersectRaySphere(o, o, inside, 1)");
    EXPECT_TRUE(B(1));
}

TEST_F(PhysicsLibTest, NoLevelMissesAndMovesNothing) {
    SetV3("p", 1, 2, 3);
    SetV3("q", 4, 5, 6);
    SetV3("vel", 7, 8, 9);
    ASSERT_EQ(Eval("physics.SphereSweep(q, vel, p, 1)"), 3);
    EXPECT_FALSE(B(1));
    EXPECT_FLOAT_EQ(V(2).z, 6.0f);
    EXPECT_FLOAT_EQ(V(3).y, 8.0f);
    ASSERT_EQ(Eval("physics.RayHitCheck(p, q)"), 4);
    EXPECT_FALSE(B(1));
    ASSERT_EQ(Eval("physics.RayHitCheck2D(p, q)"), 4);
    EXPECT_FALSE(B(1));
    EXPECT_EQ(Bits(4), 0u);
    SetV2("t", 4, 5);
    SetV2("s", 1, 2);
    ASSERT_EQ(Eval("fpsLib.AdvanceBrisvell(t, s, t, 1)"), 8);
    EXPECT_FALSE(B(1));
    EXPECT_FLOAT_EQ(V(2).x, 4.0f);
    EXPECT_EQ(N(7), 0.0f);
    ASSERT_EQ(Eval("fpsLib.AdvanceSphereSweep(t, s, 1, nil, nil, 1, s, true)"), 8);
    EXPECT_EQ(N(1), 0.0f);
    EXPECT_FLOAT_EQ(V(2).y, 5.0f);
    ASSERT_EQ(Eval("fpsLib.IntersectSphere(s, 100)"), 3);
    EXPECT_FALSE(B(1));
    EXPECT_EQ(Bits(2), 0u);
    EXPECT_TRUE(lua_isnil(host.L(), 3));
    // The body functions need a level.
    ASSERT_EQ(Eval("physics.CreateBody(true)"), 1);
    EXPECT_TRUE(lua_isnil(host.L(), 1));
    ASSERT_EQ(Eval("physics.CreateJoint_Revolute(nil, nil, s)"), 1);
    EXPECT_TRUE(lua_isnil(host.L(), 1));
}

TEST_F(PhysicsLibTest, RayMasksFoldThroughTheSeasonMask) {
    MakeLevel();
    SetV3("from", -8, 3, 0);
    SetV3("to", 0, 3, 0);
    SetMask("m20", 0x20);
    SetMask("m1", 0x1);
    SeasonCollisionMask::Set(0xFFFFFFF4u);  // winter
    ASSERT_EQ(Eval("physics.RayHitCheck(from, to, m20)"), 5);
    EXPECT_TRUE(B(1));
    EXPECT_FLOAT_EQ(V(2).x, -1.0f);
    EXPECT_NEAR(V(3).x, -5.5f, 1e-4f);
    EXPECT_EQ(N(4), 0x20);
    EXPECT_EQ(UserId(5), 42u);
    ASSERT_EQ(Eval("physics.RayHitCheck2D(from, to, m20)"), 5);
    EXPECT_TRUE(lua_isvector2(host.L(), 3));
    EXPECT_EQ(Bits(4), 0x20u);
    // The exclude mask sharing the box's category rejects it.
    ASSERT_EQ(Eval("physics.RayHitCheck(from, to, m20, m20)"), 4);
    EXPECT_FALSE(B(1));
    SeasonCollisionMask::Set(0xFFFFFF9Fu);  // summer
    ASSERT_EQ(Eval("physics.RayHitCheck(from, to, m20)"), 4);
    EXPECT_FALSE(B(1));
    ASSERT_EQ(Eval("physics.RayHitCheck(from, to, m1, m1)"), 4);
    EXPECT_FALSE(B(1));
    // A number where a mask is expected is 0: nothing passes.
    ASSERT_EQ(Eval("physics.RayHitCheck(from, to, 1)"), 4);
    EXPECT_FALSE(B(1));
    // A level hit (default masks) carries no fifth result.
    SetV3("down", 0, 3, 0);
    SetV3("floor", 0, -3, 0);
    ASSERT_EQ(Eval("physics.RayHitCheck(down, floor)"), 4);
    EXPECT_TRUE(B(1));
    EXPECT_FLOAT_EQ(V(2).y, 1.0f);
    EXPECT_NEAR(V(3).y, 0.0f, 1e-4f);
    EXPECT_EQ(N(4), (float)(kPhyLevelCategory & 0xFFFFFF9Fu));
}

TEST_F(PhysicsLibTest, SweepsSlideAndStop) {
    MakeLevel();
    // A target equal to the start: no hit, the start.
    SetV3("p", 1, 2, 0);
    SetV3("vel", 1, 0, 0);
    ASSERT_EQ(Eval("physics.SphereSweep(p, vel, p, 0.5)"), 3);
    EXPECT_FALSE(B(1));
    EXPECT_FLOAT_EQ(V(2).x, 1.0f);
    // Into the wall: ends 0.001 further out than the sweep's first stop.
    SetV3("start", 3, 2, 0);
    SetV3("target", 7, 2, 0);
    SetV3("vel", 2, 1, 0);
    float fraction = 0.0f, normal[3] = {};
    uint32_t category = 0, *user = nullptr;
    ASSERT_TRUE(Hitcheck2D::SweepSphere(world, {3, 2}, {4, 0}, 0.5f, physics::kDefaultInclude, 0, &fraction, normal,
                                        &category, &user));
    const float firstStop = 3.0f + 4.0f * fraction;
    ASSERT_EQ(Eval("physics.SphereSweep(target, vel, start, 0.5)"), 3);
    EXPECT_TRUE(B(1));
    EXPECT_NEAR(V(2).x, firstStop - 0.001f, 0.0002f);
    EXPECT_NEAR(V(3).x, -0.001f, 1e-5f);  // the part into the wall removed
    EXPECT_FLOAT_EQ(V(3).y, 1.0f);

    // On the floor a horizontal move keeps its horizontal velocity.
    SetV2("s", 0, 0.5f);
    SetV2("t", 2, 0.4f);
    SetV2("v2", 3, -1);
    ASSERT_GE(Eval("fpsLib.AdvanceBrisvell(t, s, v2, 0.5)"), 8);
    EXPECT_TRUE(B(1));
    EXPECT_NEAR(V(2).x, 2.0f, 1e-3f);
    EXPECT_FLOAT_EQ(V(3).x, 3.0f);
    EXPECT_NEAR(V(3).y, 0.001f, 1e-6f);
    EXPECT_FLOAT_EQ(V(4).y, 1.0f);  // ground normal
    EXPECT_FLOAT_EQ(V(5).y, 1.0f);  // first-hit normal
    // The height above the floor, less the probe's 0.0001 of 50.2.
    EXPECT_NEAR(N(7), V(2).y - 0.0001f * 50.2f, 1e-4f);
    EXPECT_EQ(Bits(8), kPhyLevelCategory);

    // A push scale of 0 leaves the velocity unchanged.
    ASSERT_EQ(Eval("fpsLib.AdvanceSphereSweep(t, s, 0.5, nil, nil, 0, v2)"), 6);
    EXPECT_EQ(N(1), 1.0f);
    EXPECT_FLOAT_EQ(V(3).x, 3.0f);
    EXPECT_FLOAT_EQ(V(3).y, -1.0f);
    EXPECT_EQ(Bits(5), kPhyLevelCategory);
    EXPECT_TRUE(lua_isnil(host.L(), 6));
    ASSERT_EQ(Eval("fpsLib.AdvanceSphereSweep(t, s, 0.5, nil, nil)"), 2);
    EXPECT_EQ(N(1), 1.0f);
    ASSERT_EQ(Eval("fpsLib.AdvanceSphereSweep(t, s, 0.5, nil, nil, 1, v2, true)"), 8);
    EXPECT_NEAR(N(7), V(2).y - 0.0001f * 50.2f, 1e-4f);
    EXPECT_FLOAT_EQ(V(8).y, 1.0f);
    // No ground within 50 below: distance 0, normal (0, 1).
    SetV2("low", -20, -60);
    SetV2("low2", -21, -60);
    ASSERT_EQ(Eval("fpsLib.AdvanceSphereSweep(low2, low, 0.5, nil, nil, 1, v2, true)"), 8);
    EXPECT_EQ(N(1), 0.0f);
    EXPECT_EQ(N(7), 0.0f);
    EXPECT_FLOAT_EQ(V(8).y, 1.0f);

    // The box overlaps: category and user data.
    SetV2("onbox", -5, 3);
    SetMask("m1", 0x1);
    ASSERT_EQ(Eval("fpsLib.IntersectSphere(onbox, 0.3, m1)"), 3);
    EXPECT_TRUE(B(1));
    EXPECT_EQ(Bits(2), 0x1u);
    EXPECT_EQ(UserId(3), 42u);
}

TEST_F(PhysicsLibTest, BodiesAndJoints) {
    MakeLevel();
    SetV2("anchor", 0, 1);
    SetV2("axis", 1, 0);
    Run("b = physics.CreateBody(true) assert(b)");
    LuaPhyBody* handle = LuaClass<LuaPhyBody>::GetPtr(host.L(), (lua_getglobal(host.L(), "b"), -1));
    lua_pop(host.L(), 1);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(handle->phyBody, nullptr);
    EXPECT_TRUE(handle->phyBody->GetBody()->IsFixedRotation());
    EXPECT_EQ(handle->phyBody->GetBody()->GetWorld(), world->GetWorld());
    // One nil body: the ground; two: refused.
    Run("j = physics.CreateJoint_Revolute(b, nil, anchor) assert(j)");
    Run("assert(physics.CreateJoint_Revolute(nil, nil, anchor) == nil)");
    Run("k = physics.CreateJoint_Prismatic(nil, b, anchor, axis, true) assert(k)");
    const int32_t joints = world->GetWorld()->GetJointCount();
    EXPECT_EQ(joints, 2);
    Run("physics.DestroyJoint(j) physics.DestroyJoint(k)");
    EXPECT_EQ(world->GetWorld()->GetJointCount(), 0);
    // Not a body: nothing.
    Run("physics.DestroyBody(7) physics.DestroyBody({})");
    Run("physics.DestroyBody(b)");
    // The kept handle answers nothing.
    Run("assert(b:GetPosition() == nil)");
}

TEST_F(PhysicsLibTest, HandlesFromAnEarlierWorldLeaveTheNewOneAlone) {
    Run("QuesselLib.InitSharedPhyWorld() QuesselLib.Create('a', '', 'shared')");
    SharedPhyWorld* shared = QuesselLib::GetCurrentWorld();
    ASSERT_NE(shared, nullptr);
    SetV2("anchor", 0, 0);
    Run("b = physics.CreateBody() j = physics.CreateJoint_Revolute(b, nil, anchor) assert(b and j)");
    // The next level makes its own world; the shared one goes with it.
    Run("QuesselLib.Destroy() QuesselLib.Create('b', '')");
    ASSERT_FALSE(QuesselLib::OwnsSharedWorld());
    SharedPhyWorld* own = QuesselLib::GetCurrentWorld();
    ASSERT_NE(own, nullptr);
    Run("c = physics.CreateBody() assert(c)");
    const int32_t bodies = own->GetWorld()->GetBodyCount();
    Run("physics.DestroyJoint(j) physics.DestroyBody(b)");
    EXPECT_EQ(own->GetWorld()->GetBodyCount(), bodies);
    lua_getglobal(host.L(), "c");
    LuaPhyBody* c = LuaClass<LuaPhyBody>::GetPtr(host.L(), -1);
    lua_pop(host.L(), 1);
    ASSERT_TRUE(c && c->phyBody);
    EXPECT_FALSE(c->phyBody->IsPendingDestroy());
    // A handle whose world is gone.
    Run("QuesselLib.Destroy() QuesselLib.Create('c', '')");
    Run("assert(physics.CreateJoint_Revolute(c, nil, anchor) == nil)");
    Run("physics.DestroyBody(c)");
}

// The handles scripts never gave to DestroyBody are freed at their end:
// one whose world is gone, and one whose body its world still holds (that
// body is switched off). The scripts' boxes of them answer nothing after.
TEST_F(PhysicsLibTest, BodiesTheScriptsKeptAreFreedAtTheirEnd) {
    Run("QuesselLib.Create('a', '') gone = physics.CreateBody() given = physics.CreateBody()");
    Run("physics.DestroyBody(given) QuesselLib.Destroy() QuesselLib.Create('b', '')");
    Run("kept = physics.CreateBody() assert(gone and kept)");
    lua_getglobal(host.L(), "kept");
    LuaPhyBody* kept = LuaClass<LuaPhyBody>::GetPtr(host.L(), -1);
    lua_pop(host.L(), 1);
    ASSERT_TRUE(kept && kept->phyBody);
    PhyBody* body = kept->phyBody;
    EXPECT_EQ(physics::FreeScriptHandles(), 2u);
    EXPECT_TRUE(body->IsPendingDestroy());
    Run("assert(gone:GetPosition() == nil and kept:GetPosition() == nil)");
    EXPECT_EQ(physics::FreeScriptHandles(), 0u);
}

// The same for joint handles never given to DestroyJoint: one whose world
// is gone and one still in its world, between a kept body and the ground.
// Their boxes answer nothing after, and the joint left in the world goes
// with its switched-off body at the next step.
TEST_F(PhysicsLibTest, JointsTheScriptsKeptAreFreedAtTheirEnd) {
    SetV2("anchor", 0, 1);
    SetV2("axis", 1, 0);
    Run("QuesselLib.Create('a', '') b = physics.CreateBody()");
    Run("gone = physics.CreateJoint_Revolute(b, nil, anchor) given = physics.CreateJoint_Revolute(b, nil, anchor)");
    Run("physics.DestroyJoint(given) QuesselLib.Destroy() QuesselLib.Create('b', '')");
    Run("c = physics.CreateBody() kept = physics.CreateJoint_Prismatic(c, nil, anchor, axis, true)");
    Run("assert(type(gone:GetAngle()) == 'number' and type(kept:GetJointTranslation()) == 'number')");
    SharedPhyWorld* own = QuesselLib::GetCurrentWorld();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetWorld()->GetJointCount(), 1);
    EXPECT_EQ(physics::FreeScriptHandles(), 4u);  // two joints, two bodies
    Run("assert(gone:GetAngle() == nil and kept:GetJointTranslation() == nil)");
    own->Step(1.0f / 60.0f);
    EXPECT_EQ(own->GetWorld()->GetJointCount(), 0);
    EXPECT_EQ(physics::FreeScriptHandles(), 0u);
}

}  // namespace
