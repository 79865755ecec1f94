// The game's side of the game objects: the subgame world forwards the
// frame's advance and destroy messages to the current manager, and the
// subgame's context index is the one the manager's passes set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/app/AppSceneBackEnds.h"
#include "game/app/GameServices.h"
#include "game/objects/GameObjectWorld.h"
#include "game/objects/GameSceneryModels.h"
#include "game/subgame/SubgameMessageHandler.h"
#include "objects/core/GameObjectShells.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "objects/model3d/Object3DServices.h"
#include "model/res/frModelRecords.h"
#include "objects/obj2d/LuaGameObject2D.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fRenderView.h"
#include "support/SubgameFixture.h"

namespace {

// Global pointer because the trace callback is a capture-less lambda passed as a plain function
// pointer, so it can reach the fixture's vector only through this. SetUp points it at passes
// before installing the trace, and TearDown removes the trace before clearing it.
std::vector<std::string>* g_passes = nullptr;

// Fixture for the subgame tests. Each test gets its own GameServices and LuaGameObjectManager, and
// the name of every pass the manager traces is appended to passes in call order.
class GameObjectsTest : public gametest::SubgameTest {
protected:
    void SetUp() override {
        SubgameTest::SetUp();
        // The services are installed before any test body calls Make().
        SubgameServices::Install(&gameServices);
        g_passes = &passes;
        // The void* argument of the trace is ignored; only the pass name is recorded.
        LuaGameObjectManager::SetPassTrace([](const char* op, void*) { g_passes->push_back(op); });
    }
    void TearDown() override {
        // The trace is removed before g_passes is nulled, so no traced pass can push through a
        // null pointer in between.
        LuaGameObjectManager::SetPassTrace(nullptr);
        g_passes = nullptr;
        SubgameTest::TearDown();
    }

    GameServices gameServices;
    LuaGameObjectManager manager;
    std::vector<std::string> passes;
};

// Builds a 40-byte state-sync block that the handler treats as a destroy message: target byte 1,
// kind byte 3, and the object handle as a word at offset 24.
StateSyncBlock* DestroyMessage(uint32_t handle) {
    StateSyncBlock* b = StateSyncBlock::Create(40);
    b->WriteByte(StateSyncBlock::kTargetOffset, 1);
    b->WriteByte(StateSyncBlock::kKindOffset, 3);
    b->WriteWord(24, handle);
    return b;
}

// Advancing the subgame reaches the manager. With time factors (2, 1) and dt 0.25, the 2D object's
// lifetime falls from 10 to 9.5, which is 0.25 × 2. The traced passes begin with the 2D advance
// and end with the 3D post advance.
TEST_F(GameObjectsTest, AdvanceReachesTheManagerWithTheObjectStep) {
    LuaSubgame* s = Make();
    // The handle is 7 << 16 | 3 << 8, which is 0x00070300. The cast holds only because the object
    // is created with kGameObject2D.
    auto* o = static_cast<LuaGameObject2D*>(manager.CreateObject(7u << 16 | 3u << 8, kGameObject2D, 0, false, false));
    o->lifetime = 10.0f;
    manager.Create(kGameObject3D, 0, false, false);
    s->SetTimeFactors(2.0f, 1.0f);
    // Clears the passes recorded while objects were created, so front() is the first pass of this
    // Advance.
    passes.clear();
    s->Advance(0.25f);
    // 10.0 − 0.25 × 2.0 = 9.5, so the object step is dt scaled by the first time factor.
    EXPECT_FLOAT_EQ(o->lifetime, 9.5f);
    EXPECT_EQ(manager.grid->sweepBucket, 1u);
    ASSERT_FALSE(passes.empty());
    EXPECT_EQ(passes.front(), "2d advance");
    EXPECT_EQ(passes.back(), "3d post advance");
    // The passes set the subgame's context index.
    LuaGameObjectManager::SetRunningContext(6);
    // The value set through the manager is what the subgame reports as its current context index.
    EXPECT_EQ(s->GetCurrentContextIndex(), 6);
    EXPECT_EQ(LuaGameObjectManager::GetRunningContext(), 6);
}

// A destroy message sent through context 0's handler removes the matched 3D object and leaves the
// other object alone. A second, identical message matches nothing and changes no counts.
TEST_F(GameObjectsTest, ADestroyMessageDestroysTheLiveObject) {
    LuaSubgame* s = Make();
    LuaGameObject* o = manager.CreateObject(0x12345600u, kGameObject3D, 0, false, false);
    LuaGameObject* other = manager.Create(kGameObject2D, 0, false, false);
    ASSERT_NE(o, nullptr);
    // Context 0 is made current before its message handler is fetched.
    s->SetCurrentContextIndex(0);
    SubgameMessageHandler* handler = s->GetContext(0)->GetMessageHandler();
    // The message carries 0x12345678, which differs from the created handle 0x12345600 only in its
    // low byte, and the object is still expected to be destroyed.
    handler->HandleMessage(DestroyMessage(0x12345678u));
    EXPECT_EQ(manager.Find(0x12345600u), nullptr);
    EXPECT_EQ(manager.Find(other->handle), other);
    handler->HandleMessage(DestroyMessage(0x12345678u));  // no object: nothing
    // The unrelated 2D object is still the only 2D object.
    EXPECT_EQ(manager.objects2D.Count(), 1u);
}

// Recording scenery back-ends: one model with 12 bones whose instances are
// counted, and animation whose roots record their advances and poses.
struct WorldSceneryModels : SceneryModelSystem {
    // Live instance count: CreateInstance raises it and DeleteInstance lowers it, so 0 after the
    // subgame is gone shows every instance was released.
    int instances = 0;
    int queued = 0;
    // Returns itself as an opaque model handle for any name, so every lookup succeeds. GetSkeleton
    // passes the same pointer back as the skeleton.
    SceneryModel* FindLoadedModel(fResScope*, const char*) override { return reinterpret_cast<SceneryModel*>(this); }
    const frSkeletonData* GetSkeleton(SceneryModel* m) override { return reinterpret_cast<const frSkeletonData*>(m); }
    // The fixed 12 bones produce the expected "pose 12" log entry.
    uint32_t BoneCount(SceneryModel*) override { return 12; }
    SceneryModelInstance* CreateInstance(fResScope*, SceneryModel*, SceneryAnimRoot*, const StringTreeMap&) override {
        ++instances;
        // The handle is the address of the counter. It is only passed back to this class, never
        // read through.
        return reinterpret_cast<SceneryModelInstance*>(&instances);
    }
    // Counts every submission to a view; the draw test expects exactly one.
    void QueueForView(SceneryModelInstance*, fRenderView*, uint32_t, uint32_t) override { ++queued; }
    void DeleteInstance(SceneryModelInstance*) override { --instances; }
};
// Animation back-end that records calls instead of animating.
struct WorldSceneryAnims : SceneryAnimSystem {
    // In call order: "advance <dt>", "pose <bones>", and "root deleted".
    std::vector<std::string> log;
    int leaf = 0;
    SceneryAnimClip* AcquireClip(fResScope*, const char*) override { return reinterpret_cast<SceneryAnimClip*>(this); }
    bool IsLoaded(SceneryAnimClip*) override { return true; }
    SceneryAnimRoot* CreateRoot(const frSkeletonData*) override { return reinterpret_cast<SceneryAnimRoot*>(this); }
    // Fills the caller's cell with the address of leaf, so the caller gets a non-null leaf handle.
    void AddAnimation(SceneryAnimRoot*, SceneryAnimLeaf** cell, SceneryAnimClip*, float) override {
        *cell = reinterpret_cast<SceneryAnimLeaf*>(&leaf);
    }
    // dt is formatted with gametest::Num; a step of 0.25 × 2 logs "advance 0.5".
    void SourceAdvance(SceneryAnimRoot*, float dt) override { log.push_back("advance " + gametest::Num(dt)); }
    void RequestFullPose(SceneryAnimRoot*, uint32_t bones) override { log.push_back("pose " + std::to_string(bones)); }
    void DeleteRoot(SceneryAnimRoot*) override { log.push_back("root deleted"); }
};

// The world made with the subgame borrows the fixture's manager and does not own it. It has a
// particle manager and publishes its water bodies as current. One step drives the models, the
// animations and the water phase. Deleting the subgame clears every current pointer, releases the
// instance, deletes the root, and empties the borrowed manager's 3D objects.
TEST_F(GameObjectsTest, TheWorldSetReceivesEachStepAndLeavesWithTheSubgame) {
    WorldSceneryModels models;
    WorldSceneryAnims anims;
    // Both back-ends are installed before Make() and removed at the end of the test, since they
    // are locals of this test.
    SceneryModelSystem::Install(&models);
    SceneryAnimSystem::Install(&anims);
    LuaSubgame* s = Make();
    LuaWorld* world = LuaWorld::GetCurrent();
    ASSERT_NE(world, nullptr);
    EXPECT_FALSE(world->OwnsObjectManager());
    EXPECT_EQ(world->GetObjectManager(), &manager);
    EXPECT_NE(world->GetParticles().GetManager(), nullptr);
    EXPECT_EQ(WaterBodies::GetCurrent(), &world->GetWaterBodies());

    // The first scenery entry gets index 0, which SetPosition(0, …) uses below.
    EXPECT_EQ(world->GetScenery().Create("tree", "l", "i", "r", "b"), 0u);
    manager.Create(kGameObject3D, 0, false, false);
    s->SetTimeFactors(2.0f, 1.0f);
    s->Advance(0.25f);
    EXPECT_EQ(models.instances, 1);
    // One advance of 0.25 × factor 2 = 0.5, then a full pose request over the model's 12 bones.
    EXPECT_EQ(anims.log, (std::vector<std::string>{"advance 0.5", "pose 12"}));
    // The expected phase is the scaled step 0.5 divided by 3.
    EXPECT_NEAR(world->GetWaterBodies().GetPhase(), 0.5f / 3.0f, 1e-6f);

    // The scene's draw reaches the current scenery through the back-ends.
    f3dxCamera camera;
    // Marking everything dirty before UpdateFrustum gives the camera a computed frustum for the
    // view to cull against.
    camera.dirty = kCameraDirtyAll;
    camera.UpdateFrustum();
    fRenderView view(&camera);
    world->GetScenery().SetPosition(0, Vector4(0.0f, 0.0f, 10.0f, 0.0f));  // in front of the camera
    // Drawing the scene's scenery reaches QueueForView once for the one visible instance.
    GameSceneBackEnds::Instance().RenderScenery(&view);
    EXPECT_EQ(models.queued, 1);

    delete s;
    // The fixture's pointer is cleared so it no longer refers to the deleted subgame.
    subgame = nullptr;
    EXPECT_EQ(LuaWorld::GetCurrent(), nullptr);
    EXPECT_EQ(SceneryInstances::GetCurrent(), nullptr);
    EXPECT_EQ(WaterBodies::GetCurrent(), nullptr);
    EXPECT_EQ(models.instances, 0);  // the table released its instance
    EXPECT_EQ(anims.log.back(), "root deleted");
    EXPECT_EQ(manager.objects3D.Count(), 0u);  // the world's reset destroyed the borrowed manager's objects
    // The manager was only borrowed, so it stays current after the world is gone.
    EXPECT_EQ(LuaGameObjectManager::GetCurrent(), &manager);
    SceneryModelSystem::Install(nullptr);
    SceneryAnimSystem::Install(nullptr);
}

// With no subgame, the running context reads 0 and setting it has no effect.
TEST(GameObjectsNoSubgame, ContextReadsZeroAndSetsNothing) {
    EXPECT_EQ(LuaGameObjectManager::GetRunningContext(), 0);
    LuaGameObjectManager::SetRunningContext(3);
    EXPECT_EQ(LuaGameObjectManager::GetRunningContext(), 0);
}

}  // namespace

namespace {

// The 3D objects' model system as the scenery adapter reaches it.
struct SceneryObjectModels : Object3DModelSystem {
    // Records the model data and the first override key (an empty string when the map is null or
    // empty), then returns itself as the instance handle.
    frModelInstance* CreateInstance(const frModelData* m, frAnimPoseSource*, fFragmentMaterialParams*,
                                    StringTreeMap* map) override {
        made = m;
        keys = map && map->Count() ? map->Begin()->key.CStr() : "";
        return reinterpret_cast<frModelInstance*>(this);
    }
    void PrepareForModel(frModelInstance*) override { ++prepared; }
    // Records the size of the rebinding map; the map must be non-null here.
    void BindMaterials(frModelInstance*, StringTreeMap* map, fFragmentMaterialParams*) override {
        rebound = map->Count();
    }
    // Records each (item, passMask) pair and reports success.
    bool SubmitInstance(fRenderView*, frModelInstance*, uint32_t item, uint32_t passMask) override {
        submits.push_back({item, passMask});
        return true;
    }
    void DeleteInstance(frModelInstance*) override { ++deleted; }
    // The values recorded by the callbacks above; the test compares them against the adapter's
    // inputs.
    const frModelData* made = nullptr;
    std::string keys;
    int prepared = 0, deleted = 0;
    uint32_t rebound = 0;
    std::vector<std::pair<uint32_t, uint32_t>> submits;
};

}  // namespace

// The adapter reads bounds from the model data's sphere and reports no skeleton, no bones, and no
// model without a scope. It forwards instance creation, rebinding, queuing and deletion to the
// installed Object3DModelSystem.
TEST(GameSceneryModels, TheSceneryReachesModelInstances) {
    SceneryObjectModels models;
    Object3DModelSystem::Install(&models);
    GameSceneryModelSystem& adapter = GameSceneryModelSystem::Instance();
    frModelData data{};
    data.sphere[0] = 1.0f;
    data.sphere[2] = -2.0f;
    data.sphere[3] = 3.5f;
    // The scenery model handle is the frModelData itself, as models.made == &data confirms below.
    auto* model = reinterpret_cast<SceneryModel*>(&data);
    Vector4 centre;
    float radius = 0.0f;
    // sphere[0] and sphere[2] become centre x and z, and sphere[3] becomes the radius.
    adapter.GetBounds(model, &centre, &radius);
    EXPECT_EQ(centre.x, 1.0f);
    EXPECT_EQ(centre.z, -2.0f);
    EXPECT_EQ(radius, 3.5f);
    EXPECT_EQ(adapter.GetSkeleton(model), nullptr);
    EXPECT_EQ(adapter.BoneCount(model), 0u);
    EXPECT_EQ(adapter.FindLoadedModel(nullptr, "tree"), nullptr);  // nothing loaded without a scope

    StringTreeMap overrides;
    // "bark=birch" parses into one entry whose key is "bark", which CreateInstance records.
    ParseKeyValueList("bark=birch", overrides);
    SceneryModelInstance* instance = adapter.CreateInstance(nullptr, model, nullptr, overrides);
    EXPECT_EQ(models.made, &data);
    EXPECT_EQ(models.keys, "bark");
    EXPECT_EQ(models.prepared, 1);
    adapter.BindMaterials(instance, nullptr, overrides);
    EXPECT_EQ(models.rebound, 1u);
    // Item 0 and an all-ones pass mask are expected to arrive unchanged.
    adapter.QueueForView(instance, nullptr, 0, 0xFFFFFFFFu);
    ASSERT_EQ(models.submits.size(), 1u);
    EXPECT_EQ(models.submits[0], (std::pair<uint32_t, uint32_t>{0, 0xFFFFFFFFu}));
    adapter.DeleteInstance(instance);
    EXPECT_EQ(models.deleted, 1);
    // Uninstalled because models is a local of this test.
    Object3DModelSystem::Install(nullptr);
}
