// The sprite library: point, near-point and line queries over 2D objects
// with hitbox sprites, the sprite colour, and particle emitter setups.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/pool/fAllocator.h"
#include "gui/subgame/SubgameView.h"
#include "lauxlib.h"
#include "gui/support/GuiOverlayFixture.h"
#include "luabind/ColourClass.h"
#include "luabind/NameRegistry.h"
#include "lualib/sprite/LuaSpriteLib.h"
#include "lualib/support/SubgameScript.h"
#include "lualib/textureregion.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/obj2d/LuaGameObject2D.h"
#include "objects/obj2d/LuaGameObject2DClass.h"

namespace {

using guitest::FrameDesc;
using guitest::SpriteDesc;

// The shape goes in the low 16 bits and the id above them. For example, HitWord(1, 5) = 1 | 5 <<
// 16 = 327681.
uint32_t HitWord(uint32_t shape, uint32_t id) { return shape | id << 16; }

// Frame 0: quad -2..2 x -2..2 with one rectangle -2..2 x -0.5..0.5.
SpriteDesc Sheet() {
    SpriteDesc s;
    FrameDesc f;
    // An 8-pixel frame pivoted at its centre and sized 4 × 4 world units gives the quad −2..2 in
    // each axis.
    f.x0 = 0, f.x1 = 8, f.y0 = 0, f.y1 = 8, f.pivotX = 4, f.pivotY = 4;
    f.width = 4.0f, f.height = 4.0f;
    // The hit word travels as a float; 327681 is below 2^24, so it converts exactly.
    f.shapes = {{(float)HitWord(1, 5), -2, -0.5f, 2, 0.5f}};
    s.frames.push_back(f);
    return s;
}

// A table standing for the instance given as argument 1.
int AsTable(lua_State* L) {
    // The new table stays on top while the light-userdata key and argument 1 are pushed, so rawset
    // at −3 stores table[key] = instance.
    lua_newtable(L);
    lua_pushlightuserdata(L, frLua::HeavyUserdataKey());
    lua_pushvalue(L, 1);
    lua_rawset(L, -3);
    // The instance's metatable is shared with the table, so library calls and metamethods treat
    // the table like the instance.
    lua_getmetatable(L, 1);
    lua_setmetatable(L, -2);
    return 1;
}

// The library opened over a script host with the value classes it uses.
struct SpriteLibHost {
    // Context 0 is set before anything runs. The 2D object class, the sprite library, colour and
    // textureregion are opened, and astable is exposed so tests can build table forms.
    SpriteLibHost() {
        s.view.context = 0;
        s.Require("LuaGameObject2D", &LuaGameObject2DClass::luaopen);
        s.Require("CSpriteLib", &LuaSpriteLib::luaopen);
        s.Require("colour", &colour::luaopen);
        s.Require("textureregion", &textureregion::luaopen);
        lua_register(s.L(), "astable", &AsTable);
    }
    lua_State* L() { return s.L(); }
    std::string Run(const std::string& code) { return s.Run(code); }
    std::string Eval(const std::string& code) { return s.Eval(code); }

    subgametest::ScriptSubgame s;
};

// A script-only fixture without an overlay or manager. The using-declaration picks the host's Run
// for unqualified calls.
class SpriteLibScript : public ::testing::Test, protected SpriteLibHost {
protected:
    using SpriteLibHost::Run;
};

// With a manager holding objects of the sheet above.
class SpriteLibQueries : public guitest::GuiOverlayTest, protected SpriteLibHost {
protected:
    using SpriteLibHost::Run;
    void SetUp() override {
        GuiOverlayTest::SetUp();
        // The overlay defines one sprite symbol, "box", built from Sheet(); setup stops here if it
        // fails to load.
        ASSERT_TRUE(Load(guitest::SymbolsOverlay({{"box", "sprite", guitest::SpriteBlock(Sheet())}}), "sprites"));
        registry = new NameRegistry();
        // The name must be registered as a sprite for SetSpriteByName("box") in Obj to succeed.
        ASSERT_TRUE(registry->Register("box", kNameRegistrySprite));
        manager = new LuaGameObjectManager();
    }
    void TearDown() override {
        // Torn down in reverse order of creation, before the overlay base.
        delete manager;
        delete registry;
        GuiOverlayTest::TearDown();
    }
    // An object at (x, y) under the name, as the box scripts are handed and
    // as a table (name .. "t").
    LuaGameObject2D* Obj(const char* name, float x, float y) {
        // Objects are created and owned by the manager, which deletes them in TearDown.
        auto* o = static_cast<LuaGameObject2D*>(manager->Create(kGameObject2D, 0, false, false));
        o->SetPosition(x, y);
        EXPECT_TRUE(o->SetSpriteByName("box"));
        // The first frame of the sprite is chosen, so the hitbox from Sheet() applies.
        o->frame = o->GetSpriteData()->frames.Get();
        // The visibility flag is set before MarkIfCollidable runs.
        o->flags |= LuaGameObject::kVisibleOnPlayers;
        o->MarkIfCollidable();
        // The box handed to scripts becomes a global under the name; the table form under name ..
        // "t" is built from it next.
        LuaClass<LuaGameObject2D>::PushObject(L(), o);
        lua_setglobal(L(), name);
        EXPECT_EQ(Run(std::string(name) + "t = astable(" + name + ")"), "");
        return o;
    }

    NameRegistry* registry = nullptr;
    LuaGameObjectManager* manager = nullptr;
};

// ---- Point queries ----------------------------------------------------------------

TEST_F(SpriteLibQueries, PointQueries) {
    // a covers x −2..2 and b covers x −1.5..2.5, both within y −0.5..0.5, so the point (0.1, 0)
    // lies in both.
    Obj("a", 0, 0);
    Obj("b", 0.5f, 0);
    Obj("inner", 50, 0);  // x 48..52, y -0.5..0.5
    // Each query refuses too few numbers with its own message.
    EXPECT_EQ(Run("CSpriteLib.GetCollidingObjectAtPoint(1)"),
              "SpriteLib.GetCollidingObjectAtPoint() expects two number params (x and y) and an optional LGO2D "
              "(source).");
    EXPECT_EQ(Run("CSpriteLib.GetCollidingObjectAtBox(1, 2, 3)"),
              "SpriteLib.libGetCollidingObjectAtBox() expects four number params (x, y, sizex, sizey)");
    EXPECT_EQ(Run("CSpriteLib.GetCollidingObjectAtTriPoint(1, 2, 3)"),
              "SpriteLib.libGetCollidingObjectAtTriPoint() expects six number params (cx1, cy1, cx2, cy2, centreX, "
              "centreY) and an object(LGO2D)");
    // A found object comes back as the box the script holds; a string as
    // the object to leave out leaves out nothing; both forms leave it out.
    EXPECT_EQ(Eval("rawequal(CSpriteLib.GetCollidingObjectAtPoint(0.1, 0), a), "
                   "rawequal(CSpriteLib.GetCollidingObjectAtPoint(0.1, 0, 'a'), a), "
                   "rawequal(CSpriteLib.GetCollidingObjectAtPoint(0.1, 0, a), b), "
                   "rawequal(CSpriteLib.GetCollidingObjectAtPoint(0.1, 0, at), b)"),
              "true true true true");
    // Nothing found: no value at all.
    EXPECT_EQ(Eval("select('#', CSpriteLib.GetCollidingObjectAtPoint(30, 30))"), "0");
    // Only the corners of a box are searched.
    EXPECT_EQ(Eval("select('#', CSpriteLib.GetCollidingObjectAtBox(45, -5, 10, 10))"), "0");
    // Only the four corners of the box are tested. At (45, −5) with size 10 × 10 the corners sit
    // at y −5 and 5, outside inner's y band. At (40, −5) with size 10 × 5.2 the corner (50, 0.2)
    // falls inside inner at x 48..52.
    EXPECT_EQ(Eval("rawequal(CSpriteLib.GetCollidingObjectAtBox(40, -5, 10, 5.2), inner)"), "true");
    // Four arguments: the third point is (0, 0); the seventh leaves out.
    EXPECT_EQ(Eval("rawequal(CSpriteLib.GetCollidingObjectAtTriPoint(30, 30, 40, 40), a), "
                   "rawequal(CSpriteLib.GetCollidingObjectAtTriPoint(30, 30, 40, 40, 0, 0, at), b), "
                   "select('#', CSpriteLib.GetCollidingObjectAtTriPoint(30, 30, 40, 40, 60, 60))"),
              "true true 0");
}

TEST_F(SpriteLibQueries, BlockSize) {
    EXPECT_EQ(Run("CSpriteLib.SetCollisionDetectionBlockSize(1, 2)"),
              "SpriteLib.SetCollisionDetectionBlockSize() expects one number parameter: block size.");
    EXPECT_EQ(Run("CSpriteLib.SetCollisionDetectionBlockSize('x')"),
              "SpriteLib.SetCollisionDetectionBlockSize() expects one number parameter: block size.");
    EXPECT_EQ(Run("CSpriteLib.SetCollisionDetectionBlockSize(2)"), "");
    Obj("a", 0, 0);
    EXPECT_EQ(Eval("rawequal(CSpriteLib.GetCollidingObjectAtPoint(1.9, 0), a)"), "true");
}

// ---- Near-point and line queries ----------------------------------------------------

TEST_F(SpriteLibQueries, NearPoint) {
    // Each box spans its x ± 2, so from x = 15.7 the nearest is a (x 8..12), then b (38..42) and
    // src (−12..−8).
    LuaGameObject2D* a = Obj("a", 10, 0);
    LuaGameObject2D* b = Obj("b", 40, 0);
    LuaGameObject2D* src = Obj("src", -10, 0);
    // The object's own distance is printed with %.9g, so the script receives the very same float
    // and can test the strict boundary.
    const float d = a->DistanceToPoint(Vector4(15.7f, 0, 0, 0));
    char at[64];
    std::snprintf(at, sizeof at, "%.9g", d);
    // Exactly at the distance is not near.
    EXPECT_EQ(Eval(std::string("#CSpriteLib.GetObjectsNearPoint(15.7, 0, ") + at + ")"), "0");
    // Radius 100 reaches all three objects.
    EXPECT_EQ(Run("t = CSpriteLib.GetObjectsNearPoint(15.7, 0, 100)"), "");
    // Each entry carries obj and distance; here they come back as a, b, src, and a's distance
    // equals the printed boundary.
    EXPECT_EQ(Eval(std::string("#t, rawequal(t[1].obj, a), rawequal(t[2].obj, b), rawequal(t[3].obj, src), "
                               "t[1].distance == ") + at),
              "3 true true true true");
    // A source keeps the objects that can collide with it, in either form:
    // b in group 2 only cannot collide with src in group 1 only.
    b->flags2D = (b->flags2D & ~0xFFu) | 2;
    // The low 8 bits of flags2D are replaced by group bits. b (2) and src (1) share none, so only
    // a, which keeps its own groups, remains in the result.
    src->flags2D = (src->flags2D & ~0xFFu) | 1;
    for (const char* source : {"src", "srct"}) {
        EXPECT_EQ(Eval(std::string("#CSpriteLib.GetObjectsNearPoint(15.7, 0, 100, ") + source +
                       "), rawequal(CSpriteLib.GetObjectsNearPoint(15.7, 0, 100, " + source + ")[1].obj, a)"),
                  "1 true")
            << source;
    }
    // A plain table is no source; any other value is refused.
    EXPECT_EQ(Eval("#CSpriteLib.GetObjectsNearPoint(15.7, 0, 100, {})"), "3");
    // A string in the source slot is rejected outright, unlike the plain table on the line before.
    EXPECT_EQ(Run("CSpriteLib.GetObjectsNearPoint(15.7, 0, 100, 'x')"),
              "SpriteLib.GetObjectsNearPoint() expected a LuaGameObject2D as source.");
    EXPECT_EQ(Run("CSpriteLib.GetObjectsNearPoint('x', 'y', 'z', 1, 2)"),
              "SpriteLib.GetObjectsNearPoint() expects three number parameters: x and y coordinates, distance, and "
              "an optional LGO2D (source).");
}

// The ray along +x from the origin meets a's hit rectangle (x 4..8) at x = 4 and b's (10..14) at x
// = 10.
TEST_F(SpriteLibQueries, LineQueries) {
    Obj("a", 6, 0);   // hit at x = 4
    Obj("b", 12, 0);  // hit at x = 10
    // src sits at y = 50, far off the line, so it serves only as a source.
    Obj("src", 0, 50);
    // A direction of length 2: distances in world units.
    EXPECT_EQ(Run("t = CSpriteLib.GetObjectsOnLine(0, 0, 2, 0)"), "");
    // Hits carry the point and the distance. With a direction of length 2, a's distance is 4, not
    // 2.
    EXPECT_EQ(Eval("#t, rawequal(t[1].obj, a), t[1].x, t[1].y, t[1].distance, rawequal(t[2].obj, b), t[2].distance"),
              "2 true 4 0 4 true 10");
    // Numbers fill the slots whatever their place: after a source, 5 is
    // minDist; nil is skipped.
    for (const char* source : {"src", "srct"}) {
        // minDist 5 drops a at distance 4. In the second form a nil among the numbers is skipped,
        // so the coordinates still read 0, 0, 2, 0.
        EXPECT_EQ(Eval(std::string("#CSpriteLib.GetObjectsOnLine(0, 0, 2, 0, ") + source +
                       ", 5), rawequal(CSpriteLib.GetObjectsOnLine(0, nil, 0, 2, 0, " + source + ", 5)[1].obj, b)"),
                  "1 true")
            << source;
    }
    // Two numbers are minDist 0 and maxDist 9, which keeps a at 4 and drops b at 10.
    EXPECT_EQ(Eval("#CSpriteLib.GetObjectsOnLine(0, 0, 2, 0, 0, 9)"), "1");  // maxDist 9
    // Immune objects, as boxes, tables and tables of either.
    for (const char* immune : {"a", "at", "{a}", "{at, 7 == 7 and a}"}) {
        // The immune argument comes after the source: a box, its table form, or a table of either.
        // The last table evaluates to {at, a}.
        const std::string args = std::string("0, 0, 2, 0, src, ") + immune;
        EXPECT_EQ(Eval("#CSpriteLib.GetObjectsOnLine(" + args + "), rawequal(CSpriteLib.GetObjectsOnLine(" + args +
                       ")[1].obj, b)"),
                  "1 true")
            << immune;
        // GetLineCollidingObject returns the first non-immune hit followed by its x and y: b at
        // (10, 0).
        EXPECT_EQ(Eval("rawequal(CSpriteLib.GetLineCollidingObject(" + args + "), b), select(2, "
                       "CSpriteLib.GetLineCollidingObject(" + args + "))"),
                  "true 10 0")
            << immune;
    }
    // With both a and b immune nothing is hit, and no value at all is returned.
    EXPECT_EQ(Eval("select('#', CSpriteLib.GetLineCollidingObject(0, 0, 2, 0, srct, a, b))"), "0");
    struct Row {
        const char* call;
        const char* message;
    };
    // Each row pairs a bad call with the exact message it must raise.
    const Row rows[] = {
        {"GetObjectsOnLine(0, 0, 2, 0, {})",
         "SpriteLib.GetObjectsOnLine() was passed a table (immune objects) before a source."},
        {"GetObjectsOnLine(0, 0, 2, 0, 0, -1, 3)", "SpriteLib.GetObjectsOnLine() was passed too many number parameters."},
        {"GetObjectsOnLine(0, 0, 2, 0, src, {1})",
         "SpriteLib.GetLineCollidingObject(): was passed a table, one of the members of this table is not a "
         "LuaGameObject2D."},
        {"GetObjectsOnLine(0, 0, {}, 0)", "SpriteLib.GetObjectsOnLine() found a non-number where it expected one."},
        {"GetObjectsOnLine(0, 0, a, 0, 1)", "SpriteLib.GetObjectsOnLine() found a non-number where it expected one."},
        {"GetObjectsOnLine(0, 0, 2, 0, '1')",
         "SpriteLib.GetObjectsOnLine() found a parameter with an unknown type - expected only numbers, LGO2Ds and "
         "tables."},
        {"GetObjectsOnLine(0, 0, 2)",
         "SpriteLib.GetObjectsOnLine() expects parameters: x, y, dx, dy, (minDist, maxDist), (source, immune object, "
         "...)."},
        {"GetLineCollidingObject(0, 0, 2)",
         "SpriteLib.GetLineCollidingObject() expects parameters: x, y, dx, dy, (minDist(, maxDist)), (source, immune "
         "object, ...)."},
        {"GetLineCollidingObject(0, 0, 2, 0, {})",
         "SpriteLib.GetLineCollidingObject() was passed a table (immune objects) before a source."},
        {"GetLineCollidingObject(1, 2, 3, 4, 5, 6, 7)",
         "SpriteLib.GetLineCollidingObject() was passed too many number parameters."},
        {"GetLineCollidingObject(0, 0, 2, 0, src, {a, {}})",
         "SpriteLib.GetLineCollidingObject(): was passed a table, one of the members of this table is not a "
         "LuaGameObject2D."},
        {"GetLineCollidingObject(0, 0, 2, 0, true)",
         "SpriteLib.GetLineCollidingObject() found a parameter with an unknown type - expected only numbers, LGO2Ds "
         "and tables."},
    };
    // Calls are prefixed with the library name; the error text is compared whole.
    for (const Row& r : rows) EXPECT_EQ(Run(std::string("CSpriteLib.") + r.call), r.message) << r.call;
}

// A memory error anywhere inside a line query reaches the script, and the
// immune array is freed on the way.
TEST_F(SpriteLibQueries, LineQueriesFreeTheImmuneArrayWhenMemoryRunsOut) {
    // The same layout as LineQueries, so a is the immune object and b the hit.
    Obj("a", 6, 0);
    Obj("b", 12, 0);
    Obj("src", 0, 50);
    // refusememory(n): script memory runs out after n more requests.
    lua_pushlightuserdata(L(), &s.host.alloc);
    // The closure holds the host allocator as its upvalue. It grants n more requests and then
    // refuses a very large count, so every later request fails until the test resets it.
    lua_pushcclosure(
        L(),
        [](lua_State* L) {
            auto* alloc = static_cast<hosttest::FaultyAllocator*>(lua_touserdata(L, lua_upvalueindex(1)));
            alloc->grant = static_cast<uint32_t>(lua_tonumber(L, 1));
            alloc->refuse = 1u << 30;
            return 0;
        },
        1);
    lua_setglobal(L(), "refusememory");
    for (const char* call : {"GetObjectsOnLine(0, 0, 2, 0, src, a)", "GetLineCollidingObject(0, 0, 2, 0, src, a, {at})"}) {
        // local r keeps the result out of the globals between runs.
        const std::string query = std::string("local r = CSpriteLib.") + call;
        // A run with enough memory must succeed first; otherwise the loop below would break at
        // once without testing anything.
        EXPECT_EQ(Run(query), "") << call;  // as it runs with memory to spare
        // Every point of the call where memory can run out, until none is left.
        uint32_t failures = 0;
        // The grant grows by one each round, moving the failure point through the call until the
        // query succeeds, at most 200 times.
        for (uint32_t grant = 0; grant < 200; ++grant) {
            const std::string refused = "refusememory(" + std::to_string(grant) + ") " + query;
            // The immune array comes from the thread's current heap.
            fLockedHeap heap(1u << 20, nullptr, kMemSpaceVirtual);
            // A fresh 1 MB heap is pushed for each run, so anything left in use after the run was
            // allocated by that run and not freed.
            PushHeap(&heap);
            const bool failed = !Run(refused).empty();
            PopHeap();
            // Both counters are reset, so later script runs and the heap check get memory
            // normally.
            s.host.alloc.refuse = s.host.alloc.grant = 0;
            heap.Lock();
            // Bytes in use are read under the heap lock; any non-zero value means the immune array
            // leaked on that failure path.
            const size_t kept = heap.Heap().GetBytesInUse();
            heap.Unlock();
            EXPECT_EQ(kept, 0u) << call << " with memory for " << grant << " requests";
            // Stops at the first success, once every earlier failure point has been checked.
            if (!failed) break;
            ++failures;
        }
        // More than two distinct failure points must have been exercised for the test to mean
        // anything.
        EXPECT_GT(failures, 2u) << call;
    }
    // Afterwards an ordinary query still works, so the failures left no lasting state behind.
    EXPECT_EQ(Eval("rawequal(CSpriteLib.GetLineCollidingObject(0, 0, 2, 0, src, a), b)"), "true");
}

TEST_F(SpriteLibQueries, SortedLineQueryUsesTheScriptsComparator) {
    Obj("a", 6, 0);
    Obj("b", 12, 0);
    // The sorted query obtains its comparator from the module table that require 'SpriteLib'
    // finds, so planting it in package.loaded supplies it. This comparator sorts by descending
    // distance.
    EXPECT_EQ(Run("package.loaded.SpriteLib = {PrivateSortLineTable = function(p, q) return p.distance > q.distance "
                  "end}"),
              "");
    EXPECT_EQ(Run("t = CSpriteLib.GetObjectsOnLineSorted(0, 0, 2, 0)"), "");
    // Descending order puts b at 10 before a at 4.
    EXPECT_EQ(Eval("#t, rawequal(t[1].obj, b), t[1].distance, t[2].distance"), "2 true 10 4");
    EXPECT_EQ(Run("package.loaded.SpriteLib = nil"), "");
    // Once the module entry is removed the require fails, and that error reaches the caller.
    EXPECT_NE(Run("CSpriteLib.GetObjectsOnLineSorted(0, 0, 2, 0)"), "");  // the failed require reaches the script
}

// ---- The sprite colour -------------------------------------------------------------------

TEST_F(SpriteLibScript, SpriteColour) {
    // Context 2 writes glow slot 1.
    s.view.context = 2;
    // Four arguments of any kind are accepted, with non-numbers taken as 0, giving RGBA (0.5, 0,
    // 0, 0).
    EXPECT_EQ(Run("CSpriteLib.SetGlobalSpriteColour(0.5, 'x', {}, nil)"), "");
    EXPECT_EQ(LuaGameObject2D::glowColours[1].value, f3dColour::FromRGBA(0.5f, 0, 0, 0).value);
    // One colour: its bytes over 255, which pack back to the same bytes.
    EXPECT_EQ(Run("CSpriteLib.SetGlobalSpriteColour(colour.new(1, 0.5, 0.25, 0.75))"), "");
    // A colour built the same way gives the reference bytes.
    EXPECT_EQ(Run("c = colour.new(1, 0.5, 0.25, 0.75)"), "");
    EXPECT_EQ(LuaGameObject2D::glowColours[1].value, s.Global<f3dColour>("c")->value);
    // Contexts above 5 count as 5, whose glow is player 1's.
    s.view.context = 9;
    // Context 9 is clamped to 5 and writes slot 0.
    EXPECT_EQ(Run("CSpriteLib.SetGlobalSpriteColour(0, 1, 0, 1)"), "");
    EXPECT_EQ(LuaGameObject2D::glowColours[0].value, f3dColour::FromRGBA(0, 1, 0, 1).value);
    struct Row {
        const char* args;
        const char* message;
    };
    // Rows cover a wrong count, no arguments, a single non-colour, and four non-numbers that are
    // not nil.
    const Row rows[] = {
        {"1, 2, 3", "SpriteLib.SetGlobalSpriteColour() expects either one lua colour or four numbers (RGBA)."},
        {"", "SpriteLib.SetGlobalSpriteColour() expects either one lua colour or four numbers (RGBA)."},
        {"1", "SpriteLib.SetGlobalSpriteColour() was passed one non-colour parameter."},
        {"'a', {}, nil, false",
         "SpriteLib.SetGlobalSpriteColour() expects four number parameters: red, green, blue, alpha (intensity)."},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Run(std::string("CSpriteLib.SetGlobalSpriteColour(") + r.args + ")"), r.message) << r.args;
    // The background colour call accepts two numbers without error.
    EXPECT_EQ(Run("CSpriteLib.SetGlobalBackgroundColour(1, 2)"), "");
}

// ---- Particle emitter setups ---------------------------------------------------------

ParticleEmitterSetup* SetupOf(subgametest::ScriptSubgame& s, const char* name) {
    // Null when the global is not a ParticleEmitterSetup.
    return s.Global<ParticleEmitterSetup>(name);
}

TEST_F(SpriteLibScript, SetupDefaults) {
    // No argument and an explicit nil both give the default setup.
    EXPECT_EQ(Run("a = CSpriteLib.CreateParticleEmitterSetup() b = CSpriteLib.CreateParticleEmitterSetup(nil)"), "");
    for (const char* name : {"a", "b"}) {
        const ParticleEmitterSetup* p = SetupOf(s, name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_type, 0);
        EXPECT_EQ(p->m_numParticles, 0);
        for (float v : {p->m_lifetime, p->m_minStartDist, p->m_maxStartSpread, p->m_maxStartRot, p->m_friction,
                        p->m_fadeOutTime, p->m_accel[1], p->m_maxSize[0], p->m_sizeChange[1]})
            EXPECT_EQ(v, 0.0f);
        EXPECT_FALSE(p->m_flipSpin);
        // The default colours are checked only as per-channel sums of 2.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p->m_colour0[i] + p->m_colour1[i], 2.0f);
        EXPECT_EQ(p->m_texture.texture, nullptr);
        // The default texture region has no texture, uv0.y 1, uv1.x 1 and zero width.
        EXPECT_EQ(p->m_texture.uv0.y, 1.0f);
        EXPECT_EQ(p->m_texture.uv1.x, 1.0f);
        EXPECT_EQ(p->m_texture.width, 0);
    }
    // Vector members read back as fv2 values.
    EXPECT_EQ(Eval("a.m_type, a.m_lifetime, a.m_flipSpin, a.m_accel, a.m_numParticles"), "0 0 false (0,0) 0");
    // Two arguments, or a first argument that is not a table, are refused.
    EXPECT_EQ(Run("CSpriteLib.CreateParticleEmitterSetup({}, {})"),
              "SpriteLib.CreateParticleEmitterSetup() expects zero or one parameter (optional setup table).");
    EXPECT_EQ(Run("CSpriteLib.CreateParticleEmitterSetup(4)"),
              "SpriteLib.CreateParticleEmitterSetup(): first parameter is not a table.");
}

TEST_F(SpriteLibScript, SetupFromATable) {
    // Strings that hold numbers are accepted for number members. m_type 2.7 and m_numParticles
    // '3.6' show that a table truncates the type while the particle count comes out as 4.
    EXPECT_EQ(Run("s = CSpriteLib.CreateParticleEmitterSetup{m_type = 2.7, m_numParticles = '3.6', "
                  "m_lifetime = '2.5', m_minStartSpread = 1, m_maxStartDist = 2, m_minStartRot = 3, "
                  "m_maxStartDir = 4, m_minStartSpeed = 5, m_flipSpin = true, m_accel = fv2(1, 2), "
                  "m_colour0 = colour.new(1, 0.5, 0)}"),
              "");
    const ParticleEmitterSetup* p = SetupOf(s, "s");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_type, 2);  // truncated in a table
    EXPECT_EQ(p->m_numParticles, 4);
    EXPECT_EQ(p->m_lifetime, 2.5f);
    // The five start fields set to 1..5 are checked through their sum of 15 and two individual
    // relations.
    EXPECT_EQ(p->m_minStartSpread + p->m_maxStartDist + p->m_minStartRot + p->m_maxStartDir + p->m_minStartSpeed,
              15.0f);
    EXPECT_EQ(p->m_minStartSpread * 2, p->m_maxStartDist);
    EXPECT_EQ(p->m_maxStartDir, 4.0f);
    EXPECT_TRUE(p->m_flipSpin);
    EXPECT_EQ(p->m_accel[1], 2.0f);
    // The colour reads back as a new float colour: the bytes over 255.
    EXPECT_EQ(Run("c = s.m_colour0"), "");
    // Reading m_colour0 gives a new float colour value.
    const f3dColourF* c = s.Global<f3dColourF>("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->r, 1.0f);
    // 0.5 is stored as the byte 127 and read back as 127/255 = 0.49803925.
    EXPECT_EQ(c->g, 0.49803925f);
    EXPECT_EQ(c->b, 0.0f);
    EXPECT_EQ(c->a, 1.0f);
    // Each read of m_colour0 creates a new value, so rawequal on two reads is false.
    EXPECT_EQ(Eval("rawequal(s.m_colour0, s.m_colour0), s.m_lifetime, s.m_type"), "false 2.5 2");

    struct Row {
        const char* table;
        const char* message;
    };
    // Each row is a one-key table and the exact message it must raise. A non-string key is
    // reported by its number.
    const Row rows[] = {
        {"{m_zzz = 1}", "Unknown ParticleEmitterSetup member: m_zzz."},
        {"{m_tyab = 1}", "Unexpected ParticleEmitterSetup member: m_tyab."},
        {"{m_lifetime = {}}", "Unexpected ParticleEmitterSetup type: m_lifetime."},
        {"{m_lifetime = 'abc'}", "Unexpected ParticleEmitterSetup type: m_lifetime."},
        {"{m_accel = 1}", "Unexpected ParticleEmitterSetup type: m_accel."},
        {"{m_colour1 = 1}", "Unexpected ParticleEmitterSetup type: m_colour1."},
        {"{m_colour2 = colour.new()}", "Unknown ParticleEmitterSetup member: m_colour2."},
        {"{m_texture = colour.new()}", "Unexpected ParticleEmitterSetup type: m_texture."},
        {"{m_flipSpin = 1}", "Unexpected ParticleEmitterSetup type: m_flipSpin."},
        {"{m_minStartXyz = 1}", "Unknown ParticleEmitterSetup member: m_minStartXyz."},
        {"{7}", "Unknown ParticleEmitterSetup member: 1."},
    };
    // The table is appended directly, so each row uses the call-with-table syntax.
    for (const Row& r : rows)
        EXPECT_EQ(Run(std::string("CSpriteLib.CreateParticleEmitterSetup") + r.table), r.message) << r.table;
    // The type takes any value as a number.
    EXPECT_EQ(Eval("CSpriteLib.CreateParticleEmitterSetup{m_type = 'x'}.m_type, "
                   "CSpriteLib.CreateParticleEmitterSetup{m_type = '-3.9'}.m_type"),
              "0 -3");
}

TEST_F(SpriteLibScript, SetupMembers) {
    EXPECT_EQ(Run("s = CSpriteLib.CreateParticleEmitterSetup{m_lifetime = 4}"), "");
    // Member writes round to nearest: 2.7 gives 3 and 5.5 gives 6, unlike the truncation seen in
    // table construction.
    EXPECT_EQ(Run("s.m_type = 2.7 s.m_numParticles = 5.5 s.m_maxSpin = 0.25 s.m_minSize = fv2(3, 4)"), "");
    EXPECT_EQ(Eval("s.m_type, s.m_numParticles, s.m_maxSpin, s.m_minSize"), "3 6 0.25 (3,4)");
    // A value of the wrong kind is ignored; the type then becomes 0.
    EXPECT_EQ(Run("s.m_lifetime = 'abc' s.m_type = 'abc' s.m_minSize = 1 s.m_flipSpin = 1 s.m_colour1 = 2"), "");
    // Values of the wrong kind are ignored, so lifetime, minSize and flipSpin keep their old
    // values; only m_type is reset to 0.
    EXPECT_EQ(Eval("s.m_lifetime, s.m_type, s.m_minSize, s.m_flipSpin"), "4 0 (3,4) false");
    // A colour written as a member is stored as floats; blue 1 and alpha 0 come back exactly.
    EXPECT_EQ(Run("s.m_colour1 = colour.new(0, 0, 1, 0)"), "");
    EXPECT_EQ(SetupOf(s, "s")->m_colour1[2], 1.0f);
    EXPECT_EQ(SetupOf(s, "s")->m_colour1[3], 0.0f);
    // Names: the whole name is checked on writes, not on reads.
    EXPECT_EQ(Run("s.m_zzz = 1"), "Unknown ParticleEmitterSetup member: m_zzz.");
    // Writes refuse both an unknown name and one that only starts like a known member.
    EXPECT_EQ(Run("s.m_tyab = 1"), "Unknown ParticleEmitterSetup member: m_tyab.");
    EXPECT_EQ(Eval("s.m_tyab, s.m_minStartXyz"), "0 nil");
    EXPECT_EQ(Run("s.m_minStartXyz = 1"), "");
    // Other names reach the library.
    EXPECT_EQ(Eval("s.GetObjectsNearPoint == CSpriteLib.GetObjectsNearPoint, s.NoSuchThing"), "true nil");
    // Equality compares the blocks.
    EXPECT_EQ(Run("t = {m_type = 1} p = CSpriteLib.CreateParticleEmitterSetup(t) "
                  "q = CSpriteLib.CreateParticleEmitterSetup(t)"),
              "");
    // p and q hold separate blocks built from the same table, so they are unequal, while p equals
    // itself. __eq also accepts p's table form.
    EXPECT_EQ(Eval("p == q, p == p, p == s, CSpriteLib.__eq(astable(p), p)"), "false true false true");
}

TEST_F(SpriteLibScript, SetupRegionKeepsItsTexture) {
    // Only the address is used, as a texture pointer the region carries through unchanged.
    static const int fakeTexture = 0;
    // The region spans pixels 2..10 × 4..12 of a 16 × 16 texture; its width and height are then
    // set to 8.
    GUIQuad q = GUIQuad::FromTextureRect(2, 4, 10, 12, nullptr, 16, 16);
    q.texture = reinterpret_cast<const TextureHeader*>(&fakeTexture);
    q.width = 8, q.height = 8;
    LuaClass<GUIQuad>::PushValue(L(), q);
    lua_setglobal(L(), "r");
    EXPECT_EQ(Run("s = CSpriteLib.CreateParticleEmitterSetup() s.m_texture = r t = s.m_texture "
                  "u = CSpriteLib.CreateParticleEmitterSetup{m_texture = r}.m_texture"),
              "");
    // t comes from a member write and u from table construction; both must carry the same texture,
    // UVs and size.
    for (const char* name : {"t", "u"}) {
        const GUIQuad* back = s.Global<GUIQuad>(name);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->texture, q.texture);
        EXPECT_EQ(back->uv0.x, q.uv0.x);
        EXPECT_EQ(back->uv1.y, q.uv1.y);
        EXPECT_EQ(back->width, 8);
    }
    // The region read back is a new value, not r itself, but it keeps the 8 × 8 size.
    EXPECT_EQ(Eval("rawequal(t, r), textureregion.getSize(t)"), "false (8,8)");
}

// Short keys select nothing and are read only within their characters
// (the sanitizer build sees any read past them).
TEST_F(SpriteLibScript, ShortKeysSelectNothing) {
    EXPECT_EQ(Run("s = CSpriteLib.CreateParticleEmitterSetup()"), "");
    // Empty, one-, two- and four-character keys each fail on write and on construction and read as
    // nil.
    for (const char* key : {"", "m", "ab", "m_ty"}) {
        const std::string k = std::string("'") + key + "'";
        EXPECT_EQ(Eval("s[" + k + "]"), "nil") << key;
        EXPECT_EQ(Run("s[" + k + "] = 1"), std::string("Unknown ParticleEmitterSetup member: ") + key + ".") << key;
        EXPECT_EQ(Run("CSpriteLib.CreateParticleEmitterSetup{[" + k + "] = 1}"),
                  std::string("Unknown ParticleEmitterSetup member: ") + key + ".")
            << key;
    }
    // Keys that are no strings, and values that are no setups.
    EXPECT_EQ(Run("s[1] = 5 s[true] = 1"), "");
    // Number keys read nil. __index called directly on a number or a plain table returns nil
    // instead of failing.
    EXPECT_EQ(Eval("s[1], getmetatable(s).__index(5, 'm_type'), getmetatable(s).__index({}, 'm_type')"),
              "nil nil nil");
    // __newindex on a non-setup ignores the write, even for an unknown name.
    EXPECT_EQ(Run("getmetatable(s).__newindex(5, 'm_zzz', 1)"), "");
    // __eq with a non-setup on either side is false.
    EXPECT_EQ(Eval("CSpriteLib.__eq(s, 5), CSpriteLib.__eq(5, s)"), "false false");
}

// Refuses the next `refuse` requests for a setup's block.
class SetupBlockRefuser : public fAllocator {
public:
    // Only requests of exactly sizeof(ParticleEmitterSetup) are refused, while refuse is positive,
    // and each refusal is counted; every other call goes to the inner allocator.
    explicit SetupBlockRefuser(fAllocator* inner) : m_inner(inner) {}
    bool Owns(const void* p) override { return m_inner->Owns(p); }
    void* Alloc(uint32_t size) override {
        if (size == sizeof(ParticleEmitterSetup) && refuse > 0) {
            --refuse;
            ++refused;
            return nullptr;
        }
        return m_inner->Alloc(size);
    }
    void* Realloc(void* p, uint32_t size) override { return m_inner->Realloc(p, size); }
    void* ResizeInPlace(void* p, uint32_t size) override { return m_inner->ResizeInPlace(p, size); }
    void Free(void* p) override { m_inner->Free(p); }
    uint32_t refuse = 0, refused = 0;

private:
    fAllocator* m_inner;
};

TEST(SpriteLibAllocation, BoxWithoutABlockIsHarmless) {
    // A private 64 MB heap, locked for the whole test, backs the Lua state through the refusing
    // allocator.
    fLockedHeap heap(64u << 20, nullptr, kMemSpaceVirtual);
    heap.Lock();
    fHeapAllocator inner(&heap.Heap());
    SetupBlockRefuser alloc(&inner);
    {
        // The Lua state takes all its memory from the refusing allocator, so setup blocks can be
        // made to fail.
        frLuaPtr lua = frLua::Create(&alloc);
        lua_State* L = lua->GetState();
        luabind::SetPreload(L, "CSpriteLib", &LuaSpriteLib::luaopen);
        luabind::SetPreload(L, "colour", &colour::luaopen);
        // Runs a chunk and returns its error text, or "" on success, clearing the stack each time.
        auto run = [L](const char* code) {
            std::string error;
            if (luaL_dostring(L, code) != 0) error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_settop(L, 0);
            return error;
        };
        ASSERT_EQ(run("CSpriteLib = require 'CSpriteLib' colour = require 'colour'"), "");
        // The chunk is compiled before refusals are armed, so only allocations made while it runs
        // can be refused.
        ASSERT_EQ(luaL_loadstring(L, "e = CSpriteLib.CreateParticleEmitterSetup()"), 0);
        // The call succeeds even though both setup-block requests are refused.
        alloc.refuse = 2;
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
        EXPECT_EQ(alloc.refused, 2u);
        lua_getglobal(L, "e");
        // The result is still a setup box, but it holds no block.
        EXPECT_TRUE(LuaClass<ParticleEmitterSetup>::IsInstance(L, -1));
        EXPECT_EQ(LuaClass<ParticleEmitterSetup>::GetPtr(L, -1), nullptr);
        lua_settop(L, 0);
        // Reads give nil, writes do nothing, other names still reach the
        // library, and the hook lets it go.
        EXPECT_EQ(run("e.m_type = 3 e.m_zzz = 1 e.m_colour0 = colour.new()"), "");
        // Reads of a blockless box give nil. It equals itself and no other setup, and library
        // names still resolve through it.
        EXPECT_EQ(run("assert(e.m_type == nil and e.m_colour0 == nil and e == e)"
                      "assert(not (e == CSpriteLib.CreateParticleEmitterSetup()))"
                      "assert(e.GetObjectsOnLine == CSpriteLib.GetObjectsOnLine)"),
                  "");
        // Collecting the blockless box must not fail.
        EXPECT_EQ(run("e = nil collectgarbage()"), "");
        // The state is closed inside the block, before the heap is unlocked and destroyed.
        lua.Reset();
    }
    heap.Unlock();
}

}  // namespace
