// Scenery instances over recording model and animation systems, and the
// world set's construction, reset and destruction.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lualib/support/SceneryFakes.h"
#include "lualib/world/LuaWorld.h"
#include "lualib/world/SceneryInstances.h"
#include "objects/core/LuaGameObject.h"
#include "objects/core/LuaGameObjectManager.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fRenderView.h"

namespace {

using namespace scenerytest;

// Passed to Create in this order; in the tests, leaf cell 0 holds gustL, cell 1 idle, cell 2 gustR
// and cell 3 breeze.
const char* const kClips[4] = {"gustL", "idle", "gustR", "breeze"};

class Scenery : public ::testing::Test {
protected:
    // The tree sits at (1,2,3) with radius 2; its 40 reappears in the pose request later. The rock
    // has no such count, and all four clips start loaded.
    void SetUp() override {
        tree = models.Add("tree", Vector4(1, 2, 3, 0), 2.0f, 40);
        models.Add("rock", Vector4(0, 0, 0, 0), 1.0f, 0);
        anims.loaded = {"gustL", "idle", "gustR", "breeze"};
        SceneryModelSystem::Install(&models);
        SceneryAnimSystem::Install(&anims);
    }
    // The table is destroyed first so that its destructor, not the fakes, must bring every live
    // counter back to zero.
    void TearDown() override {
        table.reset();
        EXPECT_EQ(models.liveInstances, 0);
        EXPECT_EQ(anims.liveClips, 0);
        EXPECT_EQ(anims.liveRoots, 0);
        SceneryModelSystem::Install(nullptr);
        SceneryAnimSystem::Install(nullptr);
    }
    SceneryInstances& Table() {
        // Made on first use with 256 slots; construction makes it the current table.
        if (!table) table = std::make_unique<SceneryInstances>(nullptr, 256);
        return *table;
    }
    uint32_t CreateAnimated() { return Table().Create("tree", kClips[0], kClips[1], kClips[2], kClips[3]); }
    // These helpers cast the slot's opaque pointers back to the recording fakes; Leaf gives null
    // for an empty cell.
    FakeInstance* Instance(uint32_t h) { return As<FakeInstance>(Table().GetSlot(h)->modelInstance); }
    FakeRoot* Root(uint32_t h) { return As<FakeRoot>(Table().GetSlot(h)->root); }
    FakeLeaf* Leaf(uint32_t h, uint32_t k) { return As<FakeLeaf>(Table().GetSlot(h)->Leaf(k)); }
    const SceneryInstance& Slot(uint32_t h) { return *Table().GetSlot(h); }

    FakeModels models;
    FakeAnims anims;
    FakeModel* tree = nullptr;
    std::unique_ptr<SceneryInstances> table;
};

// Handles are slot indices. Create takes the lowest free slot, so slot 0 is reused after
// Destroy(0). A full table of 256 grows by 32 to 288.
TEST_F(Scenery, SlotsAreReusedAndGrowBy32) {
    SceneryInstances& t = Table();
    EXPECT_EQ(SceneryInstances::GetCurrent(), &t);
    EXPECT_EQ(t.Create("tree", nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(t.Create("rock", nullptr, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(t.Create("tree", "", nullptr, nullptr, nullptr), 2u);
    t.Advance(0.1f);
    t.Destroy(0);
    EXPECT_EQ(models.liveInstances, 2);
    EXPECT_EQ(t.GetCount(), 2u);
    t.Advance(0.1f);
    t.Render(nullptr);
    EXPECT_EQ(Instance(1)->transforms, 3);  // made with its transform, then two advances
    // Render with no view queues the live instances, here the one in slot 2.
    EXPECT_EQ(Instance(2)->queued, 1);
    EXPECT_EQ(t.Create("tree", nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(t.GetCount(), 3u);

    // An unloaded model makes nothing; a null name neither.
    EXPECT_EQ(t.Create("shrub", kClips[0], kClips[1], kClips[2], kClips[3]), SceneryInstances::kNoHandle);
    EXPECT_EQ(t.Create(nullptr, nullptr, nullptr, nullptr, nullptr), SceneryInstances::kNoHandle);
    EXPECT_EQ(t.GetCount(), 3u);
    // A failed Create holds no animation clips.
    EXPECT_EQ(anims.liveClips, 0);

    for (uint32_t i = 3; i < 256; ++i) ASSERT_EQ(t.Create("rock", nullptr, nullptr, nullptr, nullptr), i);
    EXPECT_EQ(t.GetSlotCount(), 256u);
    // Set before the growth to show slot contents are carried over.
    t.SetGustTarget(2, 0.5f);
    EXPECT_EQ(t.Create("rock", nullptr, nullptr, nullptr, nullptr), 256u);
    EXPECT_EQ(t.GetSlotCount(), 288u);
    EXPECT_EQ(t.GetCount(), 257u);
    EXPECT_FLOAT_EQ(Slot(2).gustTarget, 0.5f);  // kept across the growth
    // Slots added by the growth start visible.
    EXPECT_TRUE(Slot(287).visible);

    // Handles past the slots or on a free slot are ignored.
    t.Destroy(300);
    t.Destroy(256);
    // The second Destroy of slot 256 hits a free slot, so only one release happens: the count
    // falls from 257 to 256.
    t.Destroy(256);
    t.SetBreezeTarget(256, 1.0f);
    // Getters on a free or out-of-range handle return 0.
    EXPECT_EQ(t.GetBreezeTarget(256), 0.0f);
    EXPECT_EQ(t.GetBreezeTarget(5000), 0.0f);
    t.SetMaterialOverride(4000, "a=b");
    EXPECT_EQ(t.GetCount(), 256u);
}

// A new instance has rows (-1,0,0), (0,1,0), (0,0,-1): x and z flipped. Its culling centre follows
// the model position and its gust delay is -1.
TEST_F(Scenery, NewInstanceRowsAndAnimations) {
    SceneryInstances& t = Table();
    const uint32_t h = CreateAnimated();
    const SceneryInstance& s = Slot(h);
    const float rows[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(s.orientation[r].x, rows[r][0], 1e-6f);
        EXPECT_NEAR(s.orientation[r].y, rows[r][1], 1e-6f);
        EXPECT_NEAR(s.orientation[r].z, rows[r][2], 1e-6f);
    }
    EXPECT_FLOAT_EQ(s.cullingCentre.z, 3.0f);
    EXPECT_FLOAT_EQ(s.cullingRadius, 3.0f);
    EXPECT_EQ(s.gustDelay, -1.0f);
    // Creating an animated instance builds a root and adds only the idle clip at time 0, so only
    // cell 1 is filled.
    EXPECT_EQ(anims.log, (std::vector<std::string>{"create root", "invalidate", "add idle 0.000000", "reset 1"}));
    ASSERT_NE(Leaf(h, 1), nullptr);
    EXPECT_EQ(Leaf(h, 0), nullptr);
    // SetPosition moves the culling centre at once; the model transform waits for Advance.
    t.SetPosition(h, Vector4(7, 8, 9, 0));
    EXPECT_FLOAT_EQ(s.cullingCentre.x, 7.0f);
    t.Advance(0.0f);
    // Advance writes the position into row 3 of the instance transform with w = 1.
    EXPECT_FLOAT_EQ(Instance(h)->transform.row[3].w, 1.0f);
    EXPECT_FLOAT_EQ(Instance(h)->transform.row[3].y, 8.0f);
    EXPECT_EQ(Instance(h)->root, s.root);
    t.SetIdleAnimRate(h, 0.25f);
    EXPECT_FLOAT_EQ(Leaf(h, 1)->rate, 0.25f);

    anims.log.clear();
    t.Destroy(h);
    // Destroy empties the root before deleting it; the model instance goes too, but the clip
    // references stay in the slot.
    EXPECT_EQ(anims.log, (std::vector<std::string>{"invalidate", "remove all", "reset 1", "delete root"}));
    EXPECT_EQ(models.liveInstances, 0);
    EXPECT_EQ(anims.liveClips, 4);  // kept until the slot is reused

    // One missing animation: no root, targets still kept; the old references
    // and override map do not survive the reuse.
    t.SetMaterialOverride(h, "x=y");
    // Without breeze, the next animated Create is missing one clip.
    anims.loaded = {"gustL", "idle", "gustR"};
    // The lowest free slot is h again.
    EXPECT_EQ(CreateAnimated(), h);
    EXPECT_EQ(s.root, nullptr);
    EXPECT_EQ(anims.liveClips, 0);
    EXPECT_EQ(s.materialOverrides.Count(), 0u);
    t.SetBreezeTarget(h, 3.0f);
    t.SetGustTarget(h, -2.0f);
    // Targets are clamped to [-1, 1] for gust and at most 1 for breeze: 3 becomes 1, -2 becomes
    // -1.
    EXPECT_EQ(t.GetBreezeTarget(h), 1.0f);
    EXPECT_EQ(s.gustTarget, -1.0f);

    // The table releases what is still in use.
    EXPECT_EQ(t.Create("tree", "gustL", "idle", "gustR", "gustR"), 1u);
    EXPECT_EQ(anims.liveRoots, 1);
}

TEST_F(Scenery, GustAndBreezeDynamics) {
    SceneryInstances& t = Table();
    const uint32_t h = CreateAnimated();
    const SceneryInstance& s = Slot(h);
    const float dt = 1.0f / 30.0f;

    // Delayed gust: the target changes only once the remaining delay is negative.
    t.SetDelayedGust(h, 2.0f, 0.5f);
    EXPECT_EQ(s.delayedGust, 1.0f);
    int frames = 0;
    while (s.gustTarget == 0.0f && frames < 100) {
        t.Advance(dt);
        ++frames;
    }
    EXPECT_EQ(frames, 16);  // 0.5 - 15 x dt is still 0, the 16th frame crosses
    // In the crossing frame the target is already set to 1 and decays at 0.75 per second: 1 - 0.75
    // dt, then 1 - 1.5 dt.
    EXPECT_NEAR(s.gustTarget, 1.0f - 0.75f * dt, 1e-6f);
    t.Advance(dt);
    EXPECT_NEAR(s.gustTarget, 1.0f - 1.5f * dt, 1e-6f);
    EXPECT_LT(s.gustDelay, 0.0f);

    // Breeze target 1 set once.
    const uint32_t b = CreateAnimated();
    const SceneryInstance& sb = Slot(b);
    // With dt = 1/30 the breeze target drops by 0.75 dt = 0.025 per frame. The current breeze
    // rises by at most 8 dt ≈ 0.26667 per frame toward it.
    t.SetBreezeTarget(b, 1.0f);
    t.Advance(dt);  // makes the model instance and moves the values
    EXPECT_NEAR(sb.breezeTarget, 0.975f, 1e-6f);
    EXPECT_NEAR(sb.currentBreeze, 8.0f * dt, 1e-6f);
    // The breeze clip is added in the first frame the current breeze is above 0.
    ASSERT_NE(Leaf(b, 3), nullptr);  // started in the first frame above 0
    EXPECT_EQ(sb.breezePlaying, 1);
    float last = sb.breezeTarget;
    float lastCurrent = sb.currentBreeze;
    // Stops once the current breeze is back to 0, at most 200 frames.
    for (int i = 0; i < 200 && sb.currentBreeze > 0.0f; ++i) {
        t.Advance(dt);
        if (sb.breezeTarget > 0.0f) {
            EXPECT_NEAR(last - sb.breezeTarget, 0.025f, 1e-5f);
        }
        EXPECT_LE(sb.currentBreeze - lastCurrent, 0.26667f + 1e-5f);
        last = sb.breezeTarget;
        lastCurrent = sb.currentBreeze;
    }
    EXPECT_EQ(sb.currentBreeze, 0.0f);
    EXPECT_EQ(Leaf(b, 3), nullptr);  // stopped when back at 0
    EXPECT_EQ(sb.breezePlaying, 0);
}

TEST_F(Scenery, WeightsRatesAndGustTurns) {
    SceneryInstances& t = Table();
    const uint32_t h = CreateAnimated();
    t.Advance(0.0f);
    // The idle leaf's time is set so a gust clip started later can be seen to copy it.
    Leaf(h, 1)->time = 0.4f;
    // Target and current are written together so Advance(0), which moves nothing over time,
    // applies them as they are.
    SceneryInstance& s = const_cast<SceneryInstance&>(Slot(h));
    struct Row {
        float gust, breeze, w0, w1, w2, w3, rate;
    };
    // Each row fits a gust weight of |gust| in its direction's cell and a breeze weight of breeze
    // × (1 - |gust|), with idle taking the remainder. For example, -0.5 and 0.5 give 0.5, 0.25 and
    // 0.25.
    const Row rows[] = {{-0.5f, 0.5f, 0.5f, 0.25f, 0.0f, 0.25f, 1.0f},
                        {0.0f, 0.4f, 0.0f, 0.6f, 0.0f, 0.4f, 1.0f},
                        {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.5f},
                        {0.25f, 0.0f, 0.0f, 0.75f, 0.25f, 0.0f, 0.0f}};
    for (const Row& r : rows) {
        s.gustTarget = s.currentGust = r.gust;
        s.breezeTarget = s.currentBreeze = r.breeze;
        t.Advance(0.0f);
        const float w[4] = {r.w0, r.w1, r.w2, r.w3};
        for (uint32_t k = 0; k < 4; ++k) {
            FakeLeaf* leaf = Leaf(h, k);
            // An empty cell is only allowed where the expected weight is 0.
            if (!leaf) {
                EXPECT_EQ(w[k], 0.0f) << r.gust << " " << r.breeze << " cell " << k;
                continue;
            }
            EXPECT_FLOAT_EQ(leaf->weight, w[k]) << r.gust << " " << r.breeze << " cell " << k;
            EXPECT_FALSE(leaf->fading);
        }
        if (r.breeze > 0.0f) {
            EXPECT_FLOAT_EQ(Leaf(h, 3)->rate, r.rate);
        }
    }
    // The last row left a positive gust playing in cell 2; turning it
    // negative clears cell 2 and starts cell 0 at the idle leaf's time.
    ASSERT_NE(Leaf(h, 2), nullptr);
    anims.log.clear();
    s.gustTarget = s.currentGust = -0.3f;
    t.Advance(0.0f);
    EXPECT_EQ(Leaf(h, 2), nullptr);
    ASSERT_NE(Leaf(h, 0), nullptr);
    EXPECT_FLOAT_EQ(Leaf(h, 0)->time, 0.4f);
    // Entry 0 is not checked; the old gust clip is cleared before gustL is added at the idle time
    // 0.4.
    EXPECT_EQ(anims.log[1], "clear gustR");
    EXPECT_EQ(anims.log[2], "add gustL 0.400000");
    EXPECT_EQ(s.gustDirection, -1.0f);
    // Back to 0: both gust cells cleared, direction 0.
    s.gustTarget = s.currentGust = 0.0f;
    t.Advance(0.0f);
    EXPECT_EQ(Leaf(h, 0), nullptr);
    EXPECT_EQ(s.gustDirection, 0.0f);
}

TEST_F(Scenery, CullingPosesAndOverrides) {
    SceneryInstances& t = Table();
    const uint32_t h = CreateAnimated();
    f3dxCamera camera;
    // The camera stands at z = -20; marking it fully dirty makes UpdateFrustum rebuild the frustum
    // from that position.
    camera.position = Vector4(0.0f, 0.0f, -20.0f, 1.0f);
    camera.dirty = kCameraDirtyAll;
    camera.UpdateFrustum();
    fRenderView view(&camera);

    t.Advance(0.1f);
    // The first Advance makes the model instance, advances the root once and flushes the animation
    // system once.
    EXPECT_EQ(Root(h)->advances, 1);
    EXPECT_EQ(anims.flushes, 1);
    t.SetPosition(h, Vector4(0, 0, -100, 0));  // behind the camera
    t.Render(&view);
    EXPECT_EQ(Slot(h).visible, 0);
    EXPECT_EQ(Instance(h)->queued, 0);
    const int transforms = Instance(h)->transforms;
    anims.log.clear();
    t.Advance(0.1f);
    t.RequestPoses();
    // A hidden instance gets no transform, root advance or pose request from Advance and
    // RequestPoses.
    EXPECT_EQ(Instance(h)->transforms, transforms);
    EXPECT_EQ(Root(h)->advances, 1);
    EXPECT_TRUE(anims.log.empty());

    // At z = 10, in front of the camera, the instance is visible again, so it is queued,
    // transformed and advanced.
    t.SetPosition(h, Vector4(0, 0, 10, 0));
    t.Render(&view);
    EXPECT_EQ(Instance(h)->queued, 1);
    t.Advance(0.1f);
    EXPECT_FLOAT_EQ(Instance(h)->transform.row[3].z, 10.0f);
    EXPECT_EQ(Root(h)->advances, 2);
    anims.log.clear();
    t.RequestPoses();
    // The pose request carries the tree's 40 from SetUp.
    EXPECT_EQ(anims.log, (std::vector<std::string>{"pose 40"}));

    // A root with flag 0x80 is not advanced.
    Root(h)->flags = SceneryAnimSystem::kRootNotAdvanced;
    t.Advance(0.1f);
    EXPECT_EQ(Root(h)->advances, 2);

    // Overrides: into the map, rebinding an existing instance; a later
    // instance gets the map at creation.
    t.SetMaterialOverride(h, "a=b|c=d");
    EXPECT_EQ(Slot(h).materialOverrides.Count(), 2u);
    EXPECT_EQ(Instance(h)->binds, 1);
    EXPECT_EQ(Instance(h)->boundEntries, 2u);
    // The rock's instance does not exist until the next Advance, so it receives its one override
    // at creation and is never rebound.
    const uint32_t r = t.Create("rock", nullptr, nullptr, nullptr, nullptr);
    t.SetMaterialOverride(r, "bark=moss");
    t.Advance(0.1f);
    EXPECT_EQ(Instance(r)->overridesAtCreation, 1u);
    EXPECT_EQ(Instance(r)->binds, 0);
    t.RequestPoses();  // a model without skeleton or root posts nothing
}

// A model system whose instances cannot be made: an animated instance then
// asks for its animate stage after the loop.
TEST_F(Scenery, RootWithoutModelInstanceRequestsAnimate) {
    // A model system whose CreateInstance always returns null.
    struct NoInstances : FakeModels {
        SceneryModelInstance* CreateInstance(fResScope*, SceneryModel*, SceneryAnimRoot*,
                                             const StringTreeMap&) override {
            return nullptr;
        }
    } none;
    // Replaces the fixture's model system for this test; TearDown uninstalls it and checks only
    // the fixture's own counters.
    none.Add("tree", Vector4(), 1.0f, 10);
    SceneryModelSystem::Install(&none);
    const uint32_t h = CreateAnimated();
    anims.log.clear();
    Table().Advance(0.1f);
    // The only animation call in this Advance is the request to animate.
    EXPECT_EQ(anims.log, (std::vector<std::string>{"animate"}));
    // Destroyed here so the root is released before TearDown counts live roots.
    Table().Destroy(h);
}

// A recording manager hook: which tables were still current when the
// owned manager's objects were destroyed.
std::vector<std::string>* g_worldLog = nullptr;
// Logs, for each destroyed game object, whether the scenery table and the world were still current
// at that moment.
void WorldForget(LuaGameObject*) {
    // Does nothing once the log pointer is cleared.
    if (!g_worldLog) return;
    g_worldLog->push_back(std::string("object destroyed; scenery ") +
                          (SceneryInstances::GetCurrent() ? "current" : "gone") + ", world " +
                          (LuaWorld::GetCurrent() ? "current" : "gone"));
}

class World : public Scenery {
protected:
    // The model fake writes into the same log, so instance deletions and object destructions
    // appear in one list in the order they happened.
    void SetUp() override {
        Scenery::SetUp();
        LuaGameObjectManager::SetForgetHook(&WorldForget);
        g_worldLog = &log;
        models.log = &log;
    }
    void TearDown() override {
        g_worldLog = nullptr;
        LuaGameObjectManager::SetForgetHook(nullptr);
        Scenery::TearDown();
    }
    struct Sync : WorldStateSyncOwner {
        int releases = 0;
        // Counts the ReleaseAll calls that Reset makes.
        void ReleaseAll() override { ++releases; }
    };
    std::vector<std::string> log;
};

TEST_F(World, OwnsAManagerOnlyWhenNoneExists) {
    ASSERT_EQ(LuaGameObjectManager::GetCurrent(), nullptr);
    // Run twice so the second world proves the first one's deletion cleared every current pointer.
    for (int lifetime = 0; lifetime < 2; ++lifetime) {
        Sync sync;
        auto* world = new LuaWorld(nullptr, &sync);
        EXPECT_EQ(LuaWorld::GetCurrent(), world);
        EXPECT_TRUE(world->OwnsObjectManager());
        LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent();
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(world->GetObjectManager(), manager);
        EXPECT_EQ(SceneryInstances::GetCurrent(), &world->GetScenery());
        EXPECT_EQ(VolumeBodies::GetCurrent(), &world->GetVolumeBodies());
        EXPECT_EQ(WaterBodies::GetCurrent(), &world->GetWaterBodies());
        EXPECT_EQ(world->GetScenery().GetSlotCount(), 256u);
        world->CreateParticleSystem();

        // Reset keeps an owned manager's objects.
        manager->Create(kGameObject3D, 0, false, false);
        world->Reset();
        EXPECT_EQ(sync.releases, 1);
        EXPECT_EQ(manager->objects3D.Count(), 1u);
        EXPECT_TRUE(log.empty());

        world->GetScenery().Create("tree", nullptr, nullptr, nullptr, nullptr);
        world->GetScenery().Advance(0.0f);
        // Deleting the world deletes the scenery instance first, then the manager's object, by
        // which time neither table is current.
        delete world;
        // Scenery went (its instance deleted) before the manager's objects.
        EXPECT_EQ(log, (std::vector<std::string>{"delete instance", "object destroyed; scenery gone, world gone"}));
        log.clear();
        EXPECT_EQ(LuaGameObjectManager::GetCurrent(), nullptr);
        EXPECT_EQ(LuaWorld::GetCurrent(), nullptr);
        EXPECT_EQ(SceneryInstances::GetCurrent(), nullptr);
        EXPECT_EQ(VolumeBodies::GetCurrent(), nullptr);
        EXPECT_EQ(WaterBodies::GetCurrent(), nullptr);
    }
}

TEST_F(World, BorrowsAnExistingManager) {
    // The manager exists before the world, so the world borrows it instead of making one.
    auto* manager = new LuaGameObjectManager;
    auto* world = new LuaWorld(nullptr);
    EXPECT_FALSE(world->OwnsObjectManager());
    EXPECT_EQ(world->GetObjectManager(), manager);
    manager->Create(kGameObject3D, 0, false, false);
    // Reset on a borrowed manager destroys its objects, giving one log entry and a count of 0.
    world->Reset();
    EXPECT_EQ(manager->objects3D.Count(), 0u);
    EXPECT_EQ(log.size(), 1u);
    manager->Create(kGameObject3D, 0, false, false);
    // Deleting the world leaves the borrowed manager current with the object made after Reset.
    delete world;
    EXPECT_EQ(LuaGameObjectManager::GetCurrent(), manager);
    EXPECT_EQ(manager->objects3D.Count(), 1u);
    // Cleared so the manager's remaining object is destroyed without a log entry.
    g_worldLog = nullptr;
    delete manager;
}

}  // namespace
