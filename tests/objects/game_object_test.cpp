// Game objects: the base object and its script class, the manager's
// handles and handle map, the draw and advance order, and DestroyAll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/math/fRandom.h"
#include "core/res/fRes.h"
#include "lualib/support/SubgameScript.h"
#include "objects/core/GameObjectShells.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "objects/obj2d/LuaGameObject2D.h"
#include "objects/trails/LuaTextureTrail2D.h"
#include "support/PhysicsFixture.h"

namespace {

// A view whose running context the manager can set.
class SettableView : public subgametest::TestView {
public:
    void SetRunningContext(int32_t c) override { context = c; }
};

std::vector<std::string>* g_log = nullptr;
std::vector<const void*>* g_order = nullptr;
SettableView* g_view = nullptr;

void RecordPass(const char* op, void* object) {
    if (g_log) {
        std::string line = op;
        if (g_view && std::string(op) == "2d advance") line += " @" + std::to_string(g_view->context);
        g_log->push_back(line);
    }
    if (g_order && std::string(op).find("render") != std::string::npos) g_order->push_back(object);
}

struct TraceScope {
    explicit TraceScope(std::vector<std::string>* log, std::vector<const void*>* order = nullptr) {
        g_log = log;
        g_order = order;
        LuaGameObjectManager::SetPassTrace(&RecordPass);
    }
    ~TraceScope() {
        LuaGameObjectManager::SetPassTrace(nullptr);
        g_log = nullptr;
        g_order = nullptr;
    }
};

// The four rows show how the constructor's two booleans combine into the flags: a plain object
// gets 1, mirrored adds 30 (giving 31), delay adds 64 (giving 65), and both give 95. The type is
// stored as given, negative values included, and the reference count starts at 0.
TEST(LuaGameObject, FlagsAndContextMasks) {
    struct Row {
        bool mirrored, delay;
        uint32_t flags;
    };
    for (const Row& r : {Row{false, false, 1}, Row{true, false, 31}, Row{false, true, 65}, Row{true, true, 95}}) {
        LuaGameObject o(0x20000, kGameObject2D, -3, r.mirrored, r.delay);
        EXPECT_EQ(o.flags, r.flags);
        EXPECT_EQ(o.type, -3);
        EXPECT_EQ(o.refCount, 0);
    }
    // Context c from 1 to 4 maps to the single bit 1 << c (2, 4, 8, 16), context 0 maps to no bit
    // at all, and contexts 5 to 8 all share bit 32.
    const uint32_t masks[] = {0, 2, 4, 8, 16, 32, 32, 32, 32};
    for (int32_t c = 0; c <= 8; ++c) EXPECT_EQ(ContextVisibilityMask(c), masks[c]) << c;
    LuaGameObject o(0, kGameObject3D, 0, false, false);
    // DecRef returns the count after the decrement, so a count set to 1 comes back as 0.
    o.SetRefCount(1);
    EXPECT_EQ(o.DecRef(), 0);
}

// With seed 1 the generator yields 41, 18467 and then 6334. The handle test below keeps serials 41
// and 18467 live for exactly this reason, so that the first random serial found free is 6334. The
// seed is set again at the end so a later test starts from the same sequence.
TEST(LuaGameObject, GeneratorAndHashSteps) {
    CrtSeed(1);
    EXPECT_EQ(CrtRand(), 41u);
    EXPECT_EQ(CrtRand(), 18467u);
    EXPECT_EQ(CrtRand(), 6334u);
    CrtSeed(1);
    EXPECT_EQ(fRes::HashU32(1), 0xAF227BB7u);
}

// Each test gets a fresh script state with the LuaGameObject class loaded, plus its own manager.
// The forget hook lets the manager clear every script box of an object it destroys; the kept-box
// test depends on that.
class ScriptObjects : public ::testing::Test {
protected:
    void SetUp() override {
        s.Require("LuaGameObject", &LuaGameObjectClass::luaopen);
        // The hook is a plain function pointer with no user data, so the state that Forget needs
        // is kept in the static g_state.
        LuaGameObjectManager::SetForgetHook(&Forget);
        g_state = s.L();
    }
    void TearDown() override {
        LuaGameObjectManager::SetForgetHook(nullptr);
        g_state = nullptr;
    }
    static void Forget(LuaGameObject* o) { LuaClass<LuaGameObject>::Forget(g_state, o); }
    // With once set, the object is pushed through PushOnce instead of PushObject. MethodsRead uses
    // this to get a second box ("a2") for the same object and compare the two with Equals.
    void SetGlobal(const char* name, LuaGameObject* o, bool once = false) {
        if (once)
            LuaClass<LuaGameObject>::PushOnce(s.L(), o);
        else
            LuaClass<LuaGameObject>::PushObject(s.L(), o);
        lua_setglobal(s.L(), name);
    }

    static inline lua_State* g_state = nullptr;
    subgametest::ScriptSubgame s;
    // Members are destroyed in reverse order of declaration, so the manager goes before the script
    // state; by then TearDown has already removed the forget hook.
    LuaGameObjectManager manager;
};

// Object a is the manager's first object, so its handle is 0; b is the second, so its handle is 1
// << 16 = 65536. The sub-types 2 and 3 follow from the kind passed to Create.
TEST_F(ScriptObjects, MethodsRead) {
    LuaGameObject* a = manager.Create(kGameObject2D, 7, false, false);
    LuaGameObject* b = manager.Create(kGameObject3D, -2, true, false);
    SetGlobal("a", a);
    SetGlobal("a2", a, true);
    SetGlobal("b", b);
    EXPECT_EQ(s.Eval("a:GetType(), a:GetSubType(), a:GetOwner(), a:GetHandle(), a:IsLocal()"), "7 2 0 0 true");
    EXPECT_EQ(s.Eval("b:GetType(), b:GetSubType(), b:GetHandle(), b:IsLocal(), b:GetVisible()"),
              "-2 3 65536 true true");
    // SetVisible(false) leaves no flag set at all, taking flags from 1 down to 0.
    EXPECT_EQ(s.Run("a:SetVisible(false)"), "");
    EXPECT_EQ(a->flags, 0u);
    // Player 0 maps to mask 0, so SetVisibleOnPlayer(0, true) adds no bit and the flags stay at
    // the visible bit 1.
    EXPECT_EQ(s.Run("a:SetVisible(true) a:SetVisibleOnPlayer(0, true)"), "");
    EXPECT_EQ(a->flags, 1u);
    // Player 5 maps to bit 32. The number 2.9 is cut down to player 2, which maps to bit 4. The
    // result is 1 | 32 | 4 = 37.
    EXPECT_EQ(s.Run("a:SetVisibleOnPlayer(5, true) a:SetVisibleOnPlayer(2.9, true)"), "");
    EXPECT_EQ(a->flags, 1u | 32u | 4u);
    // Clearing player 2 removes bit 4. A string given as the player changes nothing, which leaves
    // 33.
    EXPECT_EQ(s.Run("a:SetVisibleOnPlayer(2, false) a:SetVisibleOnPlayer('x', true)"), "");
    EXPECT_EQ(a->flags, 1u | 32u);
    // A name that is not a string is not stored, so b's debug name stays empty.
    EXPECT_EQ(s.Run("a:SetDebugObjectName('ghost') b:SetDebugObjectName(3)"), "");
    EXPECT_STREQ(a->debugName.CStr(), "ghost");
    EXPECT_STREQ(b->debugName.CStr(), "");
    // Equals: two boxes of one object, another object, a number, a vector.
    lua_pushvector2(s.L(), 1.0f, 2.0f);
    lua_setglobal(s.L(), "v");
    // Equals is true only for two boxes of the same object, in either order. A different object, a
    // number, a vector or no argument at all each give false.
    EXPECT_EQ(s.Eval("a:Equals(a2), a2:Equals(a), a:Equals(b), a:Equals(1), a:Equals(v), a:Equals()"),
              "true true false false false false");
    // A self that is no game object gives nothing.
    EXPECT_EQ(s.Eval("LuaGameObject.GetType(v)"), "");
}

// SendCreateMsgs is accepted only once, and only on an object created with the delay flag. The
// accepted call leaves the flags at exactly 1. A call on an undelayed object, or a second call on
// the delayed one, raises the same text.
TEST_F(ScriptObjects, SendCreateMsgs) {
    SetGlobal("now", manager.Create(kGameObject2D, 0, false, false));
    LuaGameObject* later = manager.Create(kGameObject2D, 0, false, true);
    SetGlobal("later", later);
    EXPECT_EQ(s.Run("now:SendCreateMsgs()"), "Unexpected call of SendCreateMsgs.");
    EXPECT_EQ(s.Run("later:SendCreateMsgs()"), "");
    EXPECT_EQ(later->flags, 1u);
    EXPECT_EQ(s.Run("later:SendCreateMsgs()"), "Unexpected call of SendCreateMsgs.");
}

// Destroy goes through the forget hook, so even a copy of the box held in another global ("kept")
// answers nothing afterwards. DestroyAll does the same for every object still left.
TEST_F(ScriptObjects, KeptBoxOfADestroyedObjectAnswersNothing) {
    LuaGameObject* a = manager.Create(kGameObject2D, 5, false, false);
    LuaGameObject* b = manager.Create(kTextureTrail2D, 6, false, false);
    SetGlobal("a", a);
    SetGlobal("b", b);
    EXPECT_EQ(s.Run("kept = a"), "");
    manager.Destroy(a);
    EXPECT_EQ(s.Eval("kept:GetType()"), "");
    EXPECT_EQ(s.Eval("b:GetType()"), "6");
    manager.DestroyAll();
    EXPECT_EQ(s.Eval("b:GetType()"), "");
    EXPECT_EQ(s.Eval("b:Equals(b)"), "");
}

// Serial i lives in the upper 16 bits of the handle and the low 16 bits stay 0. The first 65535
// creations take serials 0 to 65534 in order, and the exhausted flag is still clear afterwards.
// The next Create draws random serials: 41 and 18467 are still live, so it takes 6334.
TEST(LuaGameObjectManager, HandlesAreSequentialThenRandomAndNeverLive) {
    CrtSeed(1);
    LuaGameObjectManager m;
    EXPECT_EQ(LuaGameObjectManager::GetCurrent(), &m);
    std::vector<LuaGameObject*> kept;
    // The kinds alternate between 3D and bloom model. Every serial except 41 and 18467 is
    // destroyed as soon as it is made, so only those two remain in the map.
    for (uint32_t i = 0; i < 65535; ++i) {
        LuaGameObject* o = m.Create(i % 2 ? kGameObject3D : kGameObjectBloomModel, 0, false, false);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->handle, i << 16);
        if (i == 41 || i == 18467)
            kept.push_back(o);
        else
            m.Destroy(o);
    }
    EXPECT_TRUE(m.serialsExhausted == 0);
    LuaGameObject* next = m.Create(kGameObject3D, 0, false, false);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->handle, 6334u << 16);
    EXPECT_EQ(m.Find(41u << 16), kept[0]);
    EXPECT_TRUE(m.Contains(18467u << 16));
    m.Destroy(kept[0]);
    EXPECT_EQ(m.Find(41u << 16), nullptr);
    EXPECT_FALSE(m.Contains(41u << 16));
    // EraseHandle returns the number of entries removed, which is 0 for a handle that is already
    // gone.
    EXPECT_EQ(m.EraseHandle(41u << 16), 0u);
    m.DestroyAll();
    CrtSeed(1);
}

// With the exhausted flag set and every one of the kRandomSerials serials inserted as r << 16,
// each random draw finds a live handle. Create therefore reports and returns null. Once serial
// 30000 is erased, the next Create finds it.
TEST(LuaGameObjectManager, EveryRandomSerialLiveGivesNull) {
    objects_test::ReportCapture reports;
    CrtSeed(1);
    LuaGameObjectManager m;
    m.serialsExhausted = 1;
    // InsertHandle adds bare map entries with no objects behind them, which is enough to occupy
    // the serials.
    for (uint32_t r = 0; r < LuaGameObjectManager::kRandomSerials; ++r) m.InsertHandle(r << 16);
    EXPECT_EQ(m.Create(kGameObject2D, 0, false, false), nullptr);
    ASSERT_FALSE(reports.texts.empty());
    // One serial freed: found by the ordered scan after the draws.
    EXPECT_EQ(m.EraseHandle(30000u << 16), 1u);
    LuaGameObject* o = m.Create(kGameObject2D, 0, false, false);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->handle, 30000u << 16);
    m.DestroyAll();
    CrtSeed(1);
}

// The map starts with 1031 buckets and still has 1031 after 1030 entries. The 1031st entry grows
// it to 1549, so the number of entries never reaches the bucket count. The Find loop afterwards
// shows that every earlier handle was carried into the new buckets.
TEST(LuaGameObjectManager, MapGrowsBelowLoadOne) {
    LuaGameObjectManager m;
    EXPECT_EQ(m.handleMap.bucketCount, 1031u);
    for (uint32_t i = 0; i < 1030; ++i) m.Create(kGameObject3D, 0, false, false);
    EXPECT_EQ(m.handleMap.bucketCount, 1031u);
    m.Create(kGameObject3D, 0, false, false);
    EXPECT_EQ(m.handleMap.bucketCount, 1549u);
    for (uint32_t i = 0; i < 1031; ++i) ASSERT_NE(m.Find(i << 16), nullptr) << i;
    m.DestroyAll();
    EXPECT_EQ(m.handleMap.count, 0u);
}

// Look-ups reduce the key mix by each bucket count the table is given,
// including counts set directly and the degenerate ones.
TEST(LuaGameObjectManager, HandlesSitInTheirHashBucketAtAnyCount) {
    LuaGameObjectManager m;
    const uint32_t keys[] = {0u, 1u, 0x100u, 0xFFFFFFFFu, 0x80000000u, 0xFFFF0000u, 0x12345678u, 0xDEADBE00u};
    // Each entry's object pointer is the address of its own key in the array, which gives every
    // key a distinct value that Find can be checked against.
    for (const uint32_t& k : keys) m.InsertHandle(k)->object = reinterpret_cast<LuaGameObject*>(const_cast<uint32_t*>(&k));
    for (uint32_t n : {1u, 2u, 7u, 1549u, 1000003u}) {
        ASSERT_TRUE(m.handleMap.Rehash(n));
        for (const uint32_t& k : keys) {
            EXPECT_EQ(m.Find(k), reinterpret_cast<LuaGameObject*>(const_cast<uint32_t*>(&k))) << n << " " << k;
            // The expected bucket is the key's hash modulo the bucket count. With n = 1, for
            // example, every key must be found in bucket 0.
            const uint32_t b = fRes::HashU32(k) % n;
            bool inBucket = false;
            // A bucket's chain ends at BucketEnd(b), not at null, so the walk stops at that end
            // marker.
            for (fResHashNode* node = m.handleMap.buckets[b]; node != m.handleMap.BucketEnd(b); node = node->next)
                inBucket |= static_cast<LuaGameObjectManager::HandleNode*>(node)->key == k;
            EXPECT_TRUE(inBucket) << n << " " << k;
        }
        // A key that was never inserted gives null at every bucket count, including 1, where all
        // entries share one chain.
        EXPECT_EQ(m.Find(0x200u), nullptr) << n;
    }
    for (uint32_t k : keys) EXPECT_EQ(m.EraseHandle(k), 1u);
    EXPECT_EQ(m.handleMap.count, 0u);
    EXPECT_FALSE(m.Contains(0xFFFFFFFFu));
    // Without a bucket array a look-up finds nothing; an insert makes the
    // array again and the key is found in it.
    m.handleMap.FreeBuckets();
    EXPECT_EQ(m.Find(0u), nullptr);
    EXPECT_EQ(m.EraseHandle(0u), 0u);
    m.InsertHandle(0x12345678u)->object = reinterpret_cast<LuaGameObject*>(&m);
    // The insert rebuilds the bucket array at kInitialBuckets, not at the count it had before
    // FreeBuckets.
    EXPECT_EQ(m.handleMap.bucketCount, LuaGameObjectManager::kInitialBuckets);
    EXPECT_EQ(m.Find(0x12345678u), reinterpret_cast<LuaGameObject*>(&m));
    EXPECT_EQ(m.EraseHandle(0x12345678u), 1u);
}

// The view is installed so the manager can set and read the running context. The trace scope
// records draw order and the contexts of the 2D advances. The destructor runs DestroyAll while the
// view is still installed.
class Order : public ::testing::Test {
protected:
    // The trace member is declared after log and order, so both vectors are already constructed
    // when its constructor stores their addresses.
    Order() : trace(&log, &order) {
        SubgameView::Install(&view);
        g_view = &view;
    }
    ~Order() override {
        m.DestroyAll();
        SubgameView::Install(nullptr);
        g_view = nullptr;
    }
    LuaGameObject2D* Object() { return static_cast<LuaGameObject2D*>(m.Create(kGameObject2D, 0, false, false)); }
    // The flags are set before RepositionTrail2D, so the trail is sorted into the draw list at the
    // given depth. The default flags 31 hold the bits for contexts 1 to 4 but not context 0's
    // mask, which is 0.
    LuaTextureTrail2D* Trail(float depth, uint32_t flags = 31) {
        auto* t = static_cast<LuaTextureTrail2D*>(m.Create(kTextureTrail2D, 0, false, false));
        t->flags = flags;
        t->depth = depth;
        m.RepositionTrail2D(t);
        return t;
    }
    // Only render passes push to order, so the returned vector is exactly the sequence Render2D
    // drew in.
    std::vector<const void*> Drawn() {
        order.clear();
        m.Render2D();
        return order;
    }

    SettableView view;
    std::vector<std::string> log;
    std::vector<const void*> order;
    TraceScope trace;
    LuaGameObjectManager m;
};

// Trails are drawn from the highest depth down and merged with the objects. The trail at 0.5 comes
// ahead of the objects created at their default depth, and the trail at 0.4 comes after them.
TEST_F(Order, TwoDimensionalMergeByDepth) {
    LuaGameObject2D* a = Object();
    LuaGameObject2D* b = Object();
    LuaGameObject2D* c = Object();
    EXPECT_EQ(Drawn(), (std::vector<const void*>{a, b, c}));
    LuaTextureTrail2D* low = Trail(0.4f);
    LuaTextureTrail2D* tie = Trail(0.5f);
    EXPECT_EQ(Drawn(), (std::vector<const void*>{tie, a, b, c, low}));
    // A later depth change does not move the object.
    b->depth = 0.9f;
    EXPECT_EQ(Drawn(), (std::vector<const void*>{tie, a, b, c, low}));
    // A trail without the context's bit is skipped; the merge goes on.
    LuaTextureTrail2D* hidden = Trail(0.45f, 1 | 4);
    LuaTextureTrail2D* high = Trail(0.7f);
    EXPECT_EQ(Drawn(), (std::vector<const void*>{high, tie, a, b, c, low}));
    // Context 2 has mask 4, which the hidden trail's flags 1 | 4 contain, so it is drawn between c
    // and the trail at 0.4.
    view.context = 2;
    EXPECT_EQ(Drawn(), (std::vector<const void*>{high, tie, a, b, c, hidden, low}));
    // Context 0 has mask 0, so no trail can match it; the objects are still drawn.
    view.context = 0;
    EXPECT_EQ(Drawn(), (std::vector<const void*>{a, b, c}));
    // Trails re-sort when their depth changes.
    high->depth = 0.1f;
    m.RepositionTrail2D(high);
    view.context = 1;
    EXPECT_EQ(Drawn(), (std::vector<const void*>{tie, a, b, c, low, high}));
}

// b at depth 0.8 moves ahead of a. Once a is moved to 0.9, it passes b in turn.
TEST_F(Order, TwoDimensionalObjectsBelowHalfGoFirstThenSort) {
    // Objects are placed at creation only; sorted neighbours keep their order.
    LuaGameObject2D* a = Object();
    LuaGameObject2D* b = Object();
    b->depth = 0.8f;
    m.RepositionObject2D(b);
    EXPECT_EQ(Drawn(), (std::vector<const void*>{b, a}));
    a->depth = 0.9f;
    m.RepositionObject2D(a);
    EXPECT_EQ(Drawn(), (std::vector<const void*>{a, b}));
}

// Each 2D object is advanced in the context held in bits 8 to 15 of its handle: 3 for the first
// object and 1 for the second, as the "@3" and "@1" entries show. After the 2D advances come the
// other kinds, one flush, and then the post-advance passes.
TEST_F(Order, AdvanceRunsNinePassesInOwnersContexts) {
    view.context = 4;
    int flushes = 0;
    // A lambda with no captures is needed to pass it as a plain function pointer, so the counter
    // is reached through a static pointer.
    static int* s_flushes = nullptr;
    s_flushes = &flushes;
    LuaGameObjectManager::SetDeferredFreeFlush([] { ++*s_flushes; });
    m.CreateObject(1u << 16 | 3u << 8, kGameObject2D, 0, false, false);
    m.CreateObject(2u << 16 | 1u << 8, kGameObject2D, 0, false, false);
    m.Create(kTextureTrail2D, 0, false, false);
    m.Create(kGameObject3D, 0, false, false);
    m.Create(kGameObjectBloomModel, 0, false, false);
    log.clear();
    m.AdvanceAll(0.02f, 0.03f);
    m.PostAdvanceAll();
    LuaGameObjectManager::SetDeferredFreeFlush(nullptr);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"2d advance @3", "2d advance @1", "trail2d advance", "3d advance",
                                             "bloom advance", "flush", "3d request animate", "3d apply motion",
                                             "bloom finish animate", "end frame", "3d post advance",
                                             "bloom post advance"}));
    EXPECT_EQ(view.context, 0);  // the last object's owner; not restored
    // One AdvanceAll and PostAdvanceAll round moves the grid's sweep on to bucket 1.
    EXPECT_EQ(m.grid->sweepBucket, 1u);
}

// DestroyAll empties the four object lists and the handle map but keeps linked 3D trail records.
// It resets the grid to no blocks with a block size of 0.1. The serial counter is not reset, so
// after four creations the next handle is 4 << 16.
TEST(LuaGameObjectManager, DestroyAllLeavesTrailRecordsAndStaysUsable) {
    LuaGameObjectManager m;
    LuaTextureTrail3D record;
    m.LinkTrail3D(&record);
    auto* o2 = static_cast<LuaGameObject2D*>(m.Create(kGameObject2D, 0, false, false));
    // A waypoint, the needsUpdate mark and DetectPending together put the 2D object into the grid
    // before DestroyAll runs.
    o2->waypoints.Append(Vector4(1, 2, 0, 0));
    o2->participant.needsUpdate = 1;
    m.grid->DetectPending();
    m.Create(kGameObject3D, 0, false, false);
    m.Create(kGameObjectBloomModel, 0, false, false);
    m.Create(kTextureTrail2D, 0, false, false);
    m.DestroyAll();
    EXPECT_TRUE(m.objects2D.IsEmpty() && m.objects3D.IsEmpty() && m.bloomModels.IsEmpty() && m.trails2D.IsEmpty());
    EXPECT_EQ(m.handleMap.count, 0u);
    EXPECT_EQ(m.trails3D.Count(), 1u);
    ASSERT_NE(m.grid, nullptr);
    EXPECT_EQ(m.grid->blockCount, 0u);
    EXPECT_FLOAT_EQ(m.grid->blockSize, 0.1f);
    LuaGameObject* again = m.Create(kGameObject2D, 0, false, false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->handle, 4u << 16);
    EXPECT_EQ(m.Find(again->handle), again);
    // A 2D object created after DestroyAll registers a fresh grid participant.
    EXPECT_EQ(m.grid->participants.Count(), 1u);
    m.DestroyAll();
    EXPECT_TRUE(m.trails3D.Count() == 1u);
}

// The trail record outlives the manager. The destructor unlinks it and clears the current manager,
// and it also frees the one object that was never destroyed.
TEST(LuaGameObjectManager, DestructorUnlinksTrailRecords) {
    LuaTextureTrail3D record;
    {
        LuaGameObjectManager m;
        m.LinkTrail3D(&record);
        m.Create(kGameObject2D, 0, false, false);  // left for the destructor
    }
    EXPECT_FALSE(record.listNode.IsLinked());
    EXPECT_EQ(LuaGameObjectManager::GetCurrent(), nullptr);
}

}  // namespace
