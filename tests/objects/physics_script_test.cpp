// The scripts' physics handles: body methods and their argument rules,
// collision reports with user data, the joints (native and through their
// script classes) and the handles' lifetime against bodies, joints and
// worlds that go away first.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <box2d/b2_body.h>
#include <box2d/b2_contact.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_joint.h>
#include <box2d/b2_polygon_shape.h>
#include <box2d/b2_world.h>

#include "lualib/support/SubgameScript.h"
#include "luabind/LuaReturnList.h"
#include "objects/physics/LuaPhyClasses.h"
#include "objects/physics/PhyBody.h"
#include "objects/physics/PhyJoint.h"
#include "objects/physics/SharedPhyWorld.h"
#include "support/PhysicsFixture.h"

using namespace objects_test;

namespace {

// Same step helper as in the record tests: a bit over one fixed step per call.
void StepPhy(SharedPhyWorld& w, int steps) {
    for (int i = 0; i < steps; ++i) w.Step(SharedPhyWorld::kFixedStep * 1.01f);
}

// Category callback for the level; every piece gets category 1.
uint32_t LevelCategory(uint32_t) { return 1; }

// Whether the two library bodies have a touching contact.
bool Touching(b2Body* a, b2Body* b) {
    // Walks a's contact edges; a contact that exists but is not touching (bounding boxes overlap
    // only) does not count.
    for (b2ContactEdge* e = a->GetContactList(); e; e = e->next)
        if (e->other == b && e->contact->IsTouching()) return true;
    return false;
}

// Calls every function of a class table (but the metamethods) on self with
// a few argument shapes; returns the error text, "" when none was raised.
constexpr const char* kCallEveryMethod = R"(
local cls, self = ...
for _, args in ipairs({{}, {1, 2, 3}, {true, -1, 1}, {v, v, v}, {'x', {}, false}}) do
  for name, f in pairs(cls) do
    if type(f) == 'function' and string.sub(name, 1, 2) ~= '__' then f(self, unpack(args)) end
  end
end
)";

// Each test gets a script state with the body, userdata and both joint kind modules loaded, and a
// forget hook that empties script references to handles when they go away.
class PhyScript : public ::testing::Test {
protected:
    void SetUp() override {
        s.Require("LuaPhyBody", &LuaPhyBodyClass::luaopen);
        s.Require("LuaPhyUserdata", &LuaPhyBodyClass::luaopenUserdata);
        // The kinds load their base on demand.
        s.Require("LuaPhyJoint_Revolute", &LuaPhyJointClass::luaopenRevolute);
        s.Require("LuaPhyJoint_Prismatic", &LuaPhyJointClass::luaopenPrismatic);
        // LuaPhyJoint must end up a global so the test of the kind classes can compare their
        // GetBody with the base's.
        EXPECT_EQ(s.Run("LuaPhyJoint = require 'LuaPhyJoint'"), "");
        // The hook is a plain function with no state argument, so the state it forgets objects in
        // is kept in this static.
        g_phyState = s.L();
        // With this hook, deleting a handle calls luabind::ForgetObject, and the lifetime tests
        // rely on script references then answering nothing.
        LuaPhyHandles::SetForgetHook(&ForgetHandle);
        // Global v is the vector (1,2), used as an odd argument by kCallEveryMethod and by several
        // tests.
        lua_pushvector2(s.L(), 1.0f, 2.0f);
        lua_setglobal(s.L(), "v");
    }
    // The hook and the stored state are cleared here, before the script state member s goes away.
    void TearDown() override {
        LuaPhyHandles::SetForgetHook(nullptr);
        g_phyState = nullptr;
    }
    static void ForgetHandle(void* handle) { luabind::ForgetObject(g_phyState, handle); }

    template <class T>
    void SetGlobal(const char* name, T* object) {
        LuaClass<T>::PushObject(s.L(), object);
        lua_setglobal(s.L(), name);
    }
    void SetVector(const char* name, float x, float y) {
        lua_pushvector2(s.L(), x, y);
        lua_setglobal(s.L(), name);
    }
    // A set reaches scripts as a light userdata whose pointer value holds the bits, e.g. 0x12.
    void SetSet(const char* name, uint32_t bits) {
        lua_pushlightuserdata(s.L(), reinterpret_cast<void*>(static_cast<uintptr_t>(bits)));
        lua_setglobal(s.L(), name);
    }
    // A body handle in the world, pushed as the global name.
    LuaPhyBody* NewBody(SharedPhyWorld& w, const char* name) {
        // The handle is allocated here and each test deletes it itself.
        LuaPhyBody* h = new LuaPhyBody;
        h->CreateBody(&w, false, nullptr);
        SetGlobal(name, h);
        return h;
    }
    // Leaves the class table and the self global as the chunk's two varargs, calls it without a
    // message handler, and clears the stack on both ends; a chunk that fails to compile gives
    // "load" and a non-string error gives "?".
    std::string CallEveryMethod(const char* cls, const char* self) {
        lua_settop(s.L(), 0);
        if (luaL_loadstring(s.L(), kCallEveryMethod) != 0) return "load";
        lua_getglobal(s.L(), cls);
        lua_getglobal(s.L(), self);
        const int rc = lua_pcall(s.L(), 2, 0, 0);
        std::string error = rc ? (lua_tostring(s.L(), -1) ? lua_tostring(s.L(), -1) : "?") : "";
        lua_settop(s.L(), 0);
        return error;
    }

    static inline lua_State* g_phyState = nullptr;
    // Captures the reports raised during each script test.
    ReportCapture reports;
    subgametest::ScriptSubgame s;
};

TEST_F(PhyScript, MakePolygonReadsUpToEightPointsOrTheFirstNil) {
    SharedPhyWorld w;
    LuaPhyBody* h = NewBody(w, "b");
    // Ten points on a circle: the first eight make the polygon.
    std::string points = "pts = {";
    for (int i = 0; i < 10; ++i) {
        // Angles 0 to 4.5 radians in steps of 0.5 on a circle of radius 2; the first eight reach
        // 3.5 radians and stay convex.
        const float a = 0.5f * (float)i;
        const std::string name = "p" + std::to_string(i);
        SetVector(name.c_str(), 2.0f * std::cos(a), 2.0f * std::sin(a));
        points += name + ",";
    }
    EXPECT_EQ(s.Run(points + "} b:MakePolygon(pts)"), "");
    b2Fixture* f = h->phyBody->GetBody()->GetFixtureList();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->GetType(), b2Shape::e_polygon);
    // A count of 8 shows points nine and ten were never read.
    EXPECT_EQ(static_cast<const b2PolygonShape*>(f->GetShape())->m_count, 8);
    // Two points then a hole, and values that are no table: nothing added.
    for (const char* code : {"b:MakePolygon({p0, p1, nil, p3})", "b:MakePolygon(5)", "b:MakePolygon()"}) {
        // Shapes are cleared first so each case starts with no fixture.
        h->phyBody->ClearShapes();
        EXPECT_EQ(s.Run(code), "") << code;
        EXPECT_EQ(h->phyBody->GetBody()->GetFixtureList(), nullptr) << code;
    }
    // An entry that is no vector reads as the origin.
    EXPECT_EQ(s.Run("b:MakePolygon({p0, 7, p2})"), "");
    f = h->phyBody->GetBody()->GetFixtureList();
    ASSERT_NE(f, nullptr);
    // Three vertices: p0, the origin in place of 7, and p2.
    EXPECT_EQ(static_cast<const b2PolygonShape*>(f->GetShape())->m_count, 3);
    delete h;
}

TEST_F(PhyScript, ArgumentsOfTheWrongTypeReadAsDefaults) {
    SharedPhyWorld w;
    LuaPhyBody* h = NewBody(w, "b");
    PhyBody* body = h->phyBody;
    ASSERT_TRUE(body->MakeCircle(1.0f));
    body->SetPosition(3.0f, 4.0f);
    // A number is no vector, so it reads as the origin and (3,4) becomes (0,0).
    EXPECT_EQ(s.Run("b:SetPosition(5)"), "");
    EXPECT_FLOAT_EQ(body->GetPosition().x, 0.0f);
    EXPECT_FLOAT_EQ(body->GetPosition().y, 0.0f);
    EXPECT_EQ(s.Run("b:SetLinearDamping('many')"), "");
    // 'many' reads as damping 0; IsBullet answers a number, 0 here; EnableRotation and
    // EnableFriction hand back their argument as given, as the next line shows with nil and a
    // vector.
    EXPECT_EQ(s.Eval("b:GetLinearDamping(), b:IsBullet(), b:EnableRotation(false), b:EnableFriction(1)"),
              "0 0 false 1");
    EXPECT_EQ(s.Eval("b:EnableRotation(nil), b:EnableFriction(v)"), "nil (1,2)");
    SetVector("p", 1.5f, -2.0f);
    // SetPosition returns no values, and the position reads back as the vector given.
    EXPECT_EQ(s.Eval("select('#', b:SetPosition(p)), b:GetPosition()"), "0 (1.5,-2)");

    // Sets: a light userdata's low 32 bits, anything else the empty set.
    SetSet("s12", 0x12);
    // The category reads back as a light userdata carrying the same bits.
    EXPECT_EQ(s.Run("b:SetFilterCategory(s12) c = b:GetFilterCategory()"), "");
    lua_getglobal(s.L(), "c");
    EXPECT_EQ(lua_type(s.L(), -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lua_touserdata(s.L(), -1)), 0x12u);
    lua_pop(s.L(), 1);
    EXPECT_EQ(body->GetFilterCategory(), 0x12u);
    const uint32_t id = 3;
    // box is a userdata copy of an id, not a light userdata, so as a set it reads as empty.
    LuaReturnList(s.L()).PushPhyUserdataPtr(&id);
    lua_setglobal(s.L(), "box");
    // The mask is set to 0xFF before each case, so a 0 afterwards shows the argument itself
    // cleared it.
    for (const char* arg : {"v", "box", "7", "'x'", "nil", "{}"}) {
        body->SetFilterMask(0xFF);
        EXPECT_EQ(s.Run(std::string("b:SetFilterMask(") + arg + ")"), "") << arg;
        EXPECT_EQ(body->GetFilterMask(), 0u) << arg;
    }
    // Object ids: truncated toward zero, NaN 0, saturated.
    const struct {
        const char* value;
        uint32_t id;
    } ids[] = {{"7.9", 7}, {"-3.5", 0xFFFFFFFDu}, {"0/0", 0}, {"1e10", 0x7FFFFFFFu}, {"-1e10", 0x80000000u},
               {"'x'", 0}};
    for (const auto& row : ids) {
        EXPECT_EQ(s.Run(std::string("b:SetObjectID(") + row.value + ")"), "") << row.value;
        EXPECT_EQ(h->objectId, row.id) << row.value;
    }
    // SetObjectID also points the body's user data at the handle's objectId, which collision
    // reports copy from.
    EXPECT_EQ(body->GetUserData(), &h->objectId);
    // Every method with odd arguments raises nothing; a self that is no
    // body handle answers nothing.
    EXPECT_EQ(CallEveryMethod("LuaPhyBody", "b"), "");
    // A vector or an id copy as self answers zero values instead of raising.
    EXPECT_EQ(s.Eval("select('#', LuaPhyBody.GetPosition(v)), select('#', LuaPhyBody.EnableRotation(box, true))"),
              "0 0");
    delete h;
}

TEST_F(PhyScript, CollisionReportsCarryACopyOfTheOtherBodysId) {
    ArenaHeap arena;
    SharedPhyWorld w;
    Hitcheck2DBlock level = BuildHitcheck2D(-10, 0, 10, 1, {{{{0, 0}, {32767, 0}}, 0}});
    ASSERT_TRUE(w.CreateObject(level.Record(), LevelCategory));
    // The floor has no density, so it stays still under the ball.
    LuaPhyBody* floor = NewBody(w, "floor");  // without mass, right of the level
    LuaPhyBody* ball = NewBody(w, "ball");
    LuaPhyBody* drop = NewBody(w, "drop");  // falls onto the level
    // v * 0 + v * 0 is the zero vector built in script; 7.9 stores id 7.
    EXPECT_EQ(s.Run("floor:MakeRectangle(4, 1) floor:SetPosition(v * 0 + v * 0) floor:SetObjectID(7.9)"), "");
    floor->phyBody->SetPositionAlsoSmoothed(5.0f, -0.5f);
    ball->phyBody->MakeCircle(0.5f);
    ball->phyBody->SetDensity(1.0f);
    ball->phyBody->SetPositionAlsoSmoothed(5.0f, 0.6f);
    drop->phyBody->MakeCircle(0.5f);
    drop->phyBody->SetDensity(1.0f);
    drop->phyBody->SetPositionAlsoSmoothed(-5.0f, 0.6f);
    EXPECT_EQ(s.Run("ball:SetCollisionRecording(true) drop:SetCollisionRecording(true)"), "");
    // Before any step the pull gives an empty table.
    EXPECT_EQ(s.Eval("#ball:PullRecentCollisions()"), "0");
    StepPhy(w, 3);
    ASSERT_GT(ball->phyBody->GetRecentCollisionCount(), 0);
    // Pulling empties the body's records, so the second pull is empty; the floor's id changes only
    // after the pull.
    EXPECT_EQ(s.Run("t = ball:PullRecentCollisions() again = ball:PullRecentCollisions() "
                    "level = drop:PullRecentCollisions() floor:SetObjectID(8)"),
              "");
    // The ball rests on the floor, so its normal is (0,1).
    EXPECT_EQ(s.Eval("#t > 0, #again, type(t[1].vVel) == 'vector2', t[1].vNormal"), "true 0 true (0,1)");
    // Both ends of the table still read 7 after the id became 8, so each report holds a copy of
    // the id taken at the pull.
    EXPECT_EQ(s.Eval("t[1].cUserdata:GetObjectID(), t[#t].cUserdata:GetObjectID()"), "7 7");
    // Reports from the level carry a nil cUserdata, matching the nullptr other of level records.
    EXPECT_EQ(s.Eval("#level > 0, level[1].cUserdata, type(level[1].vNormal) == 'vector2'"), "true nil true");
    EXPECT_EQ(ball->phyBody->GetRecentCollisionCount(), 0);
    // A body that does not record gives an empty table.
    EXPECT_EQ(s.Eval("#floor:PullRecentCollisions()"), "0");
    delete floor;
    delete ball;
    delete drop;
}

TEST(PhyUserdata, IdsReadAsSignedScriptNumbers) {
    subgametest::ScriptSubgame s;
    s.Require("LuaPhyUserdata", &LuaPhyBodyClass::luaopenUserdata);
    // 16777217 reads back equal to 16777216, as a conversion through a 32-bit float gives;
    // 0xFFFFFFFF reads as -1, so ids reach scripts as signed numbers.
    const uint32_t ids[] = {16777217u, 0xFFFFFFFFu, 5u};
    for (const uint32_t& id : ids) {
        LuaReturnList r(s.L());
        // PushPhyUserdataPtr returns the count of values now on the list: 1 here, 2 after the
        // PushInt below.
        EXPECT_EQ(r.PushPhyUserdataPtr(&id), 1);
        // The global names u0, u1 and u2 come from the element's index in ids.
        lua_setglobal(s.L(), ("u" + std::to_string(&id - ids)).c_str());
    }
    EXPECT_EQ(s.Eval("u0:GetObjectID() == 16777216, u1:GetObjectID(), u2:GetObjectID(), "
                     "select('#', LuaPhyUserdata.GetObjectID(3))"),
              "true -1 5 0");
    LuaReturnList r(s.L());
    r.PushInt(1);
    // A null pointer pushes nil, and the nil still counts as a value.
    EXPECT_EQ(r.PushPhyUserdataPtr(nullptr), 2);
    EXPECT_TRUE(lua_isnil(s.L(), -1));
    lua_settop(s.L(), 0);
    // The copies are freed by the collector.
    EXPECT_EQ(s.Run("u0, u1, u2 = nil collectgarbage('collect')"), "");
}

// ---- joints

TEST(PhyJoint, ARevoluteJointToTheGroundPinsTheBody) {
    SharedPhyWorld w;
    PhyBody* bar = w.CreateBody(false, nullptr);
    bar->MakeRectangle(2.0f, 0.2f);
    bar->SetDensity(1.0f);
    bar->SetPositionAlsoSmoothed(1.0f, 0.0f);
    // A nullptr first body names the ground; the anchor is the world origin.
    PhyJoint* j = w.CreateRevoluteJoint(nullptr, bar, b2Vec2(0.0f, 0.0f));
    ASSERT_NE(j, nullptr);
    EXPECT_TRUE(j->IsRevolute());
    EXPECT_EQ(j->GetBodyUserData(0), nullptr);  // the ground
    EXPECT_EQ(j->GetBodyUserData(1), bar);
    // Index 0 gives the first body, and any other index, 7 here, the second.
    EXPECT_EQ(j->GetBodyUserData(7), bar);
    // The anchor in bar's own frame, taken once, must stay at the origin in every step.
    const b2Vec2 localAnchor = bar->GetBody()->GetLocalPoint(b2Vec2(0.0f, 0.0f));
    float lowest = 0.0f;
    for (int i = 0; i < 60; ++i) {
        StepPhy(w, 1);
        const b2Vec2 p = bar->GetBody()->GetWorldPoint(localAnchor);
        EXPECT_LT(p.Length(), 0.01f) << i;
        lowest = std::min(lowest, bar->GetPosition().y);
        // The value and speed follow the bodies.
        EXPECT_FLOAT_EQ(j->GetValue(), bar->GetBody()->GetAngle());
        EXPECT_FLOAT_EQ(j->GetSpeed(), bar->GetBody()->GetAngularVelocity());
    }
    // Pinned at the origin, the bar swings down under gravity; its center passes below -0.9.
    EXPECT_LT(lowest, -0.9f);  // it swung down
    w.DestroyJoint(j);
    EXPECT_EQ(w.GetWorld()->GetJointCount(), 0);
}

TEST(PhyJoint, CollideConnectedAndRefusedCreations) {
    ReportCapture reports;
    SharedPhyWorld w;
    PhyBody* a = w.CreateBody(false, nullptr);
    a->MakeRectangle(1.0f, 1.0f);
    // Revolute: collide; prismatic: as its flag says.
    const struct {
        int kind;
        bool flag;
        bool touching;
    } rows[] = {{0, false, true}, {1, false, false}, {1, true, true}};
    for (const auto& row : rows) {
        PhyBody* b = w.CreateBody(false, nullptr);
        b->MakeRectangle(1.0f, 1.0f);
        b->SetDensity(1.0f);
        // b overlaps a, so a contact exists and Touching decides on IsTouching alone.
        b->SetPositionAlsoSmoothed(0.5f, 0.0f);
        PhyJoint* j = row.kind == 0
                          ? w.CreateRevoluteJoint(a, b, b2Vec2(0.25f, 0.0f))
                          : w.CreatePrismaticJoint(a, b, b2Vec2(0.25f, 0.0f), b2Vec2(0.0f, 1.0f), row.flag);
        ASSERT_NE(j, nullptr);
        StepPhy(w, 1);
        EXPECT_EQ(Touching(a->GetBody(), b->GetBody()), row.touching) << row.kind << row.flag;
        // The joint and b go, and one step frees b, so each row starts with only a in the world.
        w.DestroyJoint(j);
        b->Destroy();
        StepPhy(w, 1);
    }
    // A zero axis (the library leaves it zero) keeps the bodies finite.
    {
        PhyBody* c = w.CreateBody(false, nullptr);
        c->MakeCircle(0.5f);
        c->SetDensity(1.0f);
        c->SetPositionAlsoSmoothed(3.0f, 0.0f);
        c->SetVelocity(1.0f, 2.0f);
        // Axis (0,0) with a motor and limits on top: the test asks only that positions, value and
        // speed stay finite.
        PhyJoint* j = w.CreatePrismaticJoint(nullptr, c, b2Vec2(3.0f, 0.0f), b2Vec2(0.0f, 0.0f), false);
        ASSERT_NE(j, nullptr);
        j->SetMotor(true, 1.0f, 10.0f);
        j->SetLimits(true, -1.0f, 1.0f);
        StepPhy(w, 10);
        EXPECT_TRUE(std::isfinite(c->GetPosition().x) && std::isfinite(c->GetPosition().y));
        EXPECT_TRUE(std::isfinite(j->GetValue()) && std::isfinite(j->GetSpeed()));
        w.DestroyJoint(j);
        c->Destroy();
        StepPhy(w, 1);
    }
    // One end twice (nil and nil both name the ground), bad anchors and axes,
    // a body of another world: no joint and no abort.
    SharedPhyWorld other;
    PhyBody* foreign = other.CreateBody(false, nullptr);
    // NaN and INFINITY below make the anchor or axis non-finite.
    const float nan = std::nanf("");
    EXPECT_EQ(w.CreateRevoluteJoint(nullptr, nullptr, b2Vec2(0, 0)), nullptr);
    EXPECT_EQ(w.CreateRevoluteJoint(a, a, b2Vec2(0, 0)), nullptr);
    EXPECT_EQ(w.CreatePrismaticJoint(nullptr, nullptr, b2Vec2(0, 0), b2Vec2(1, 0), true), nullptr);
    EXPECT_EQ(w.CreatePrismaticJoint(a, a, b2Vec2(0, 0), b2Vec2(1, 0), false), nullptr);
    EXPECT_EQ(w.CreateRevoluteJoint(a, nullptr, b2Vec2(nan, 0)), nullptr);
    EXPECT_EQ(w.CreatePrismaticJoint(a, nullptr, b2Vec2(0, 0), b2Vec2(INFINITY, 0), false), nullptr);
    EXPECT_EQ(w.CreateRevoluteJoint(a, foreign, b2Vec2(0, 0)), nullptr);
    EXPECT_EQ(w.GetWorld()->GetJointCount(), 0);
    // Each of the seven refused creations above raises one report.
    EXPECT_EQ(reports.texts.size(), 7u);
    LuaPhyJoint_Revolute r;
    // The kind classes refuse the same input: CreateJoint returns false and leaves joint null.
    EXPECT_FALSE(r.CreateJoint(&w, nullptr, nullptr, b2Vec2(0, 0)));
    EXPECT_EQ(r.joint, nullptr);
    LuaPhyJoint_Prismatic p;
    EXPECT_FALSE(p.CreateJoint(&w, a, a, b2Vec2(0, 0), b2Vec2(1, 0), true));
    EXPECT_EQ(p.joint, nullptr);
}

TEST_F(PhyScript, JointMethodsThroughTheKindClasses) {
    SharedPhyWorld w;
    PhyBody* bar = w.CreateBody(false, nullptr);
    bar->MakeRectangle(2.0f, 0.2f);
    bar->SetDensity(4.0f);
    bar->SetPositionAlsoSmoothed(1.0f, 0.0f);
    auto* hinge = new LuaPhyJoint_Revolute;
    ASSERT_TRUE(hinge->CreateJoint(&w, nullptr, bar, b2Vec2(0.0f, 0.0f)));
    SetGlobal("j", hinge);
    // A fresh hinge has limits and motor off with zeros.
    EXPECT_EQ(s.Eval("j:GetLimits()"), "false 0 0");
    EXPECT_EQ(s.Eval("j:GetMotorParams()"), "false 0 0");
    // bar has no script handle, and GetBody answers nothing for either end.
    EXPECT_EQ(s.Eval("select('#', j:GetBody(0)), select('#', j:GetBody(1))"), "0 0");
    // Limits: bad bounds keep the old ones while the flag applies.
    const struct {
        const char* set;
        const char* limits;
    } limitRows[] = {{"true, 1, -1", "true 0 0"},
                     {"true, -0.5, 0.5", "true -0.5 0.5"},
                     {"false, 0/0, 1", "false -0.5 0.5"},
                     {"true, -1/0, 1", "true -0.5 0.5"},
                     {"true, 'a', 0.25", "true 0 0.25"}};
    for (const auto& row : limitRows) {
        EXPECT_EQ(s.Run(std::string("j:SetLimits(") + row.set + ")"), "") << row.set;
        EXPECT_EQ(s.Eval("j:GetLimits()"), row.limits) << row.set;
    }
    // Limits go off so the motor can turn the bar freely.
    EXPECT_EQ(s.Run("j:SetLimits(false, -0.5, 0.5)"), "");
    // The motor reports the torque applied, not the maximum.
    EXPECT_EQ(s.Run("j:SetMotorParams(true, 2, 50)"), "");
    // Before any step the torque reads 0 even though the maximum is 50.
    EXPECT_EQ(s.Eval("j:GetMotorParams()"), "true 2 0");
    StepPhy(w, 1);
    lua_settop(s.L(), 0);
    // host.Run leaves the return values on the stack, so the third, the torque, is read as a
    // number instead of through Eval's text.
    ASSERT_EQ(s.host.Run("return j:GetMotorParams()"), "");
    const float torque = (float)lua_tonumber(s.L(), 3);
    lua_settop(s.L(), 0);
    EXPECT_NE(torque, 0.0f);
    EXPECT_LE(std::fabs(torque), 50.0f);
    // Non-finite speed and torque with the flag false still switch the motor off; the parentheses
    // keep only the first value.
    EXPECT_EQ(s.Run("j:SetMotorParams(false, 0/0, 1/0)"), "");
    EXPECT_EQ(s.Eval("(j:GetMotorParams())"), "false");
    EXPECT_FLOAT_EQ(hinge->joint->GetValue(), bar->GetBody()->GetAngle());
    lua_settop(s.L(), 0);
    ASSERT_EQ(s.host.Run("return j:GetAngle(), j:GetAngularVelocity()"), "");
    EXPECT_FLOAT_EQ((float)lua_tonumber(s.L(), 1), bar->GetBody()->GetAngle());
    EXPECT_FLOAT_EQ((float)lua_tonumber(s.L(), 2), bar->GetBody()->GetAngularVelocity());
    lua_settop(s.L(), 0);

    // A slider along an axis given at twice its length.
    PhyBody* slider = w.CreateBody(false, nullptr);
    slider->MakeCircle(0.5f);
    slider->SetPositionAlsoSmoothed(0.0f, 5.0f);
    auto* rail = new LuaPhyJoint_Prismatic;
    // Axis (2,0) is twice unit length.
    ASSERT_TRUE(rail->CreateJoint(&w, nullptr, slider, b2Vec2(0.0f, 5.0f), b2Vec2(2.0f, 0.0f), false));
    SetGlobal("p", rail);
    SetVector("at", 3.0f, 5.0f);
    EXPECT_EQ(s.Eval("p:GetLimits()"), "false 0 0");
    // SetPosition with no self raises nothing; limits 2 to -2 are refused, so they stay 0 0 with
    // the flag on.
    EXPECT_EQ(s.Run("LuaPhyBody.SetPosition(nil) p:SetLimits(true, 2, -2)"), "");
    slider->SetPosition(3.0f, 5.0f);
    // Moving the slider 3 along the axis reads translation 3, not 6, so the axis length does not
    // scale it.
    EXPECT_EQ(s.Eval("p:GetJointTranslation(), p:GetJointSpeed(), p:GetLimits()"), "3 0 true 0 0");
    // The number 1 enables the motor; SetMotorParams returns no values, and the torque reads 0
    // before a step.
    EXPECT_EQ(s.Eval("select('#', p:SetMotorParams(1, -1, 10)), p:GetMotorParams()"), "0 true -1 0");
    EXPECT_EQ(s.Eval("select('#', p:GetBody(0))"), "0");
    // Kinds do not answer for each other; GetBody is the base's.
    EXPECT_EQ(s.Eval("select('#', LuaPhyJoint_Revolute.GetLimits(p)), LuaPhyJoint_Prismatic.GetAngle"), "0 nil");
    EXPECT_EQ(s.Eval("LuaPhyJoint_Prismatic.GetBody == LuaPhyJoint.GetBody"), "true");
    EXPECT_EQ(CallEveryMethod("LuaPhyJoint_Revolute", "j"), "");
    EXPECT_EQ(CallEveryMethod("LuaPhyJoint_Prismatic", "p"), "");

    // DestroyJoint clears the handle's joint pointer; the rail's joint remains in the world.
    hinge->DestroyJoint(&w);
    EXPECT_EQ(hinge->joint, nullptr);
    EXPECT_EQ(w.GetWorld()->GetJointCount(), 1);
    delete hinge;
    rail->DestroyJoint(&w);
    delete rail;
    EXPECT_EQ(w.GetWorld()->GetJointCount(), 0);
    // After the deletes, the forget hook emptied the script references, so j and p answer nothing.
    EXPECT_EQ(s.Eval("select('#', j:GetLimits()), select('#', p:GetMotorParams())"), "0 0");  // boxes emptied
}

// ---- lifetime

TEST_F(PhyScript, AJointOutlivingItsBodyIsHarmless) {
    SharedPhyWorld w;
    LuaPhyBody* a = NewBody(w, "a");
    LuaPhyBody* b = NewBody(w, "b");
    for (LuaPhyBody* h : {a, b}) {
        h->phyBody->MakeCircle(0.5f);
        h->phyBody->SetDensity(1.0f);
    }
    b->phyBody->SetPositionAlsoSmoothed(2.0f, 0.0f);
    auto* hinge = new LuaPhyJoint_Revolute;
    // Both joints use a: the hinge joins a and b, the rail joins the ground and a.
    ASSERT_TRUE(hinge->CreateJoint(&w, a->phyBody, b->phyBody, b2Vec2(1.0f, 0.0f)));
    auto* rail = new LuaPhyJoint_Prismatic;
    ASSERT_TRUE(rail->CreateJoint(&w, nullptr, a->phyBody, b2Vec2(0.0f, 0.0f), b2Vec2(0.0f, 1.0f), true));
    SetGlobal("j", hinge);
    SetGlobal("p", rail);
    EXPECT_EQ(s.Run("j:SetMotorParams(true, 1, 5) p:SetLimits(true, -1, 1)"), "");
    StepPhy(w, 2);

    // The library's DestroyBody: switch off, let go, free the handle.
    a->DestroyBody(&w);
    // DestroyBody clears the handle's body pointer at once.
    EXPECT_EQ(a->phyBody, nullptr);
    delete a;
    // The deleted handle answers nothing through its script reference, for every method.
    EXPECT_EQ(s.Eval("select('#', a:GetPosition()), select('#', a:EnableRotation(true)), "
                     "select('#', a:PullRecentCollisions())"),
              "0 0 0");
    EXPECT_EQ(CallEveryMethod("LuaPhyBody", "a"), "");
    StepPhy(w, 2);  // the world frees the body and its joints with it
    EXPECT_EQ(w.GetWorld()->GetJointCount(), 0);
    // The joint handles remain, but their library joint pointers are null once the step freed the
    // body.
    EXPECT_EQ(hinge->joint->GetJoint(), nullptr);
    // Joints whose library joint is gone answer their defaults: flags false and zeros, and GetBody
    // gives no value.
    EXPECT_EQ(s.Eval("j:GetLimits()"), "false 0 0");
    EXPECT_EQ(s.Eval("j:GetMotorParams()"), "false 0 0");
    EXPECT_EQ(s.Eval("p:GetLimits()"), "false 0 0");
    EXPECT_EQ(s.Eval("j:GetAngle(), j:GetAngularVelocity(), p:GetJointTranslation(), p:GetJointSpeed(), "
                     "select('#', p:GetBody(1))"),
              "0 0 0 0 0");
    EXPECT_EQ(CallEveryMethod("LuaPhyJoint_Revolute", "j"), "");
    EXPECT_EQ(CallEveryMethod("LuaPhyJoint_Prismatic", "p"), "");
    // DestroyJoint is still called on handles whose joint is already gone, before they are
    // deleted.
    hinge->DestroyJoint(&w);
    rail->DestroyJoint(&w);
    delete hinge;
    delete rail;
    // The other body still works.
    EXPECT_EQ(s.Eval("b:GetPosition() ~= nil"), "true");
    b->DestroyBody(&w);
    delete b;
    StepPhy(w, 1);
    // Freeing the body waits for the step, and then the world has no bodies left.
    EXPECT_EQ(w.GetBodyCount(), 0u);
}

TEST_F(PhyScript, HandlesOutlivingTheirWorldAreHarmless) {
    auto* w = new SharedPhyWorld;
    LuaPhyBody* a = NewBody(*w, "a");
    LuaPhyBody* b = NewBody(*w, "b");
    a->phyBody->MakeCircle(0.5f);
    b->phyBody->MakeRectangle(1.0f, 1.0f);
    b->phyBody->SetDensity(1.0f);
    b->phyBody->SetPositionAlsoSmoothed(0.0f, 3.0f);
    auto* hinge = new LuaPhyJoint_Revolute;
    ASSERT_TRUE(hinge->CreateJoint(w, a->phyBody, b->phyBody, b2Vec2(0.0f, 1.5f)));
    auto* rail = new LuaPhyJoint_Prismatic;
    ASSERT_TRUE(rail->CreateJoint(w, nullptr, b->phyBody, b2Vec2(0.0f, 3.0f), b2Vec2(1.0f, 0.0f), false));
    SetGlobal("j", hinge);
    SetGlobal("p", rail);
    StepPhy(*w, 2);
    // Deleting the world clears both body handles and the joint's library pointer.
    delete w;
    EXPECT_EQ(a->phyBody, nullptr);
    EXPECT_EQ(b->phyBody, nullptr);
    EXPECT_EQ(hinge->joint->GetJoint(), nullptr);
    EXPECT_EQ(CallEveryMethod("LuaPhyBody", "a"), "");
    EXPECT_EQ(CallEveryMethod("LuaPhyJoint_Revolute", "j"), "");
    EXPECT_EQ(CallEveryMethod("LuaPhyJoint_Prismatic", "p"), "");
    // a answers nothing, while j answers its defaults: false 0 0.
    EXPECT_EQ(s.Eval("select('#', a:GetPosition()), j:GetMotorParams()"), "0 false 0 0");
    // A later world takes the library's DestroyJoint and DestroyBody calls.
    SharedPhyWorld next;
    // DestroyJoint and DestroyBody on handles of the deleted world, given a different world, raise
    // nothing and leave the handles cleared.
    hinge->DestroyJoint(&next);
    rail->DestroyJoint(&next);
    a->DestroyBody(&next);
    b->DestroyBody(&next);
    EXPECT_EQ(hinge->joint, nullptr);
    delete hinge;
    delete rail;
    delete a;
    delete b;
    // After the deletes, both script references answer nothing.
    EXPECT_EQ(s.Eval("select('#', a:GetPosition()), select('#', j:GetMotorParams())"), "0 0");
}

}  // namespace
