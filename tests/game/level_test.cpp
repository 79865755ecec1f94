// Levels over writer overlays: names and paths, seasons, the physics world
// and its collision filter, the clock, release, the level list's drawing
// through the landscape node, the material triple, and mutated overlays.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <box2d/box2d.h>

#include "core/file/fFileSystem.h"
#include "core/job/fJobSystem.h"
#include "core/name/fName.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/support/MutateBytes.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "game/app/App.h"
#include "game/app/GameServices.h"
#include "game/level/Level.h"
#include "game/level/LevelList.h"
#include "game/level/MaterialTriple.h"
#include "game/light/LightTable.h"
#include "game/res/GameResources.h"
#include "landscape/LandscapeWriter.h"
#include "luabind/LuaClass.h"
#include "lualib/QuesselLib.h"
#include "lualib/SeasonCollisionMask.h"
#include "objects/physics/Hitcheck2D.h"
#include "objects/physics/PhyFilter.h"
#include "objects/physics/SharedPhyWorld.h"
#include "overlay/Hitcheck2DWriter.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentMaterialNode.h"
#include "render/fragment/fFragmentPassGroupSet.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderView.h"
#include "render/fragment/frMeshRefSet.h"
#include "render/landscape/frLandscapeInstance.h"
#include "render/landscape/frLandscapeNode.h"
#include "render/landscape/frLandscapeOcclusion.h"
#include "render/landscape/frLandscapeViewBinding.h"
#include "render/support/LandscapeSamples.h"
#include "render/support/RenderDeviceFixture.h"
#include "script/support/HostState.h"

namespace {

using render_test::BareLandscape;
using render_test::FullLandscape;

// A landscape with a volume and a hull named "Main": it gets a tracker.
lsw::LandscapeDesc TrackedLandscape() {
    // FullLandscape with volume 3 and hull 0 named "Main"; the tests expect a tracker only for
    // landscapes built this way.
    lsw::LandscapeDesc d = FullLandscape();
    d.volumes[3].name = "Main";
    d.hulls[0].name = "Main";
    return d;
}

// One closed square outline with the surface flag word.
ovw::Hitcheck2DBytes Square(uint32_t surface) {
    // Corner points at 0 and 65535 span the block's bounds from −10 to 10. The surface word
    // becomes the flag word whose categories the filter tests read.
    ovw::Hitcheck2DOutline o;
    o.points = {{0, 0}, {65535, 0}, {65535, 65535}, {0, 65535}};
    o.surface = surface;
    return ovw::Hitcheck2DBlock(-10.0f, -10.0f, 10.0f, 10.0f, {o});
}

// landscapes pairs each landscape symbol with its description; collisions pairs each collision
// block name with its bytes.
struct LevelContent {
    std::vector<std::pair<std::string, lsw::LandscapeDesc>> landscapes;
    std::vector<std::pair<std::string, ovw::Hitcheck2DBytes>> collisions;
    // Edits of the built blocks before they are written (mutation rows).
    std::function<void(lsw::BuiltLandscape&)> editLandscape;
};

// Each test gets a render device, game resources rooted in a temporary folder, a landscape node, a
// material node, a light table and a level list, all attached to one view.
class LevelTest : public render_test::RenderDeviceFixture {
protected:
    // The file system is set up once for the whole suite.
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        // The base SetUp's fatal assertions stop only that function, so this one returns early
        // itself.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        fName::Init();
        CreateDevice();
        if (HasFatalFailure()) return;
        resources = GameResources::Create();
        ASSERT_NE(resources, nullptr);
        fRes::GetLock()->SetRootDirectory(dir.Kit().c_str());
        // Recorded so the tests can check that every overlay they loaded was released.
        overlaysAtStart = fRes::OverlayCount();
        frLandscape::RegisterType(m_device);
        Hitcheck2D::Register();
        pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(pool, nullptr);
        layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, pool, "effects", FE_EFFECT_ARCHIVE);
        // The layer's first group serves as the view's pass group; the hull test compares against
        // its opaque pass.
        group = layer->groups[0];
        ASSERT_NE(group, nullptr);
        // A square aspect and every dirty flag set, so the view computes a fresh frustum for a
        // camera at z = −50.
        camera.aspectRatio = 1.0f;
        camera.position = Vector4(0, 0, -50, 1);
        camera.dirty = kCameraDirtyAll;
        view = std::make_unique<fRenderView>(&camera);
        ASSERT_TRUE(layer->AddView(view.get()));
        fRenderLayerBase::SetViewGroup(view.get(), group);
        landscapeNode = std::make_unique<frLandscapeNode>(layer.get());
        materialNode = std::make_unique<fFragmentMaterialNode>(layer.get());
        // The light table is built over the landscape and material nodes; the receiver test takes
        // its materials from it.
        lights = std::make_unique<LightTable>(layer.get(), nullptr, nullptr, landscapeNode.get(), materialNode.get(),
                                              m_device, 0);
        // The level list must exist before any level is loaded, because levels are counted in it.
        ASSERT_NE(LevelList::Create(), nullptr);
        // Resets the season mask so each test starts from the reset filter.
        SeasonCollisionMask::Reset();
    }
    void TearDown() override {
        // Teardown runs roughly in the reverse of SetUp: levels first, then the list, lights,
        // nodes, view, layer, pool, registered types and resources.
        levels.clear();
        LevelList::Destroy();
        SeasonCollisionMask::Reset();
        lights.reset();
        materialNode.reset();
        landscapeNode.reset();
        // The view is removed only if it was created, since SetUp can stop early.
        if (view) layer->RemoveView(view.get());
        view.reset();
        layer.reset();
        if (pool) pool->Release();
        Hitcheck2D::Unregister();
        frLandscape::UnregisterType();
        delete resources;
        fName::Shutdown();
        fJobSystem::Shutdown();
        RenderDeviceFixture::TearDown();
    }

    // Writes the overlay of a level name where Level::Load looks for it.
    void WriteLevel(const std::string& name, const LevelContent& content) {
        // Starts from an overlay holding the collision blocks and adds every landscape to its
        // first part as one group.
        ovw::OverlayDesc d = ovw::Hitcheck2DOverlay(content.collisions);
        ovw::PartDesc& part = d.parts[0];
        ovw::GroupDesc g{false, 16, {}};
        for (const auto& [symbol, desc] : content.landscapes) {
            lsw::BuiltLandscape built;
            std::string error;
            ASSERT_TRUE(lsw::BuildLandscape(desc, built, error)) << error;
            // The edit runs after the build and before the blocks are added, so the mutations land
            // in the written bytes.
            if (content.editLandscape) content.editLandscape(built);
            lsw::AddToOverlay(built, symbol, d, part, g);
        }
        part.groups.push_back(g);
        // The folder is production/levels/ followed by the first five characters of the name,
        // matching OverlayPath: "abcdefg_x" is written to abcde/abcdefg_x.
        const std::string folder = dir.Abs() + "/production/levels/" + name.substr(0, 5);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(testsupport::WriteDesc(d, folder + "/" + name));
    }
    Level* Load(const std::string& name, SharedPhyWorld* world = nullptr, const float* values = nullptr) {
        // Every loaded level is kept in levels, so teardown destroys it; world and values are
        // optional.
        levels.push_back(std::make_unique<Level>(name.c_str(), Level::GetStringMap(), world, values, nullptr));
        return levels.back().get();
    }
    frLandscapeViewBinding* Binding() { return landscapeNode->GetViewBinding(view.get()); }
    // The ground fixtures' category words.
    static std::vector<uint32_t> GroundCategories(SharedPhyWorld* world) {
        // One entry per ground-body fixture: the category bits from its PhyFixtureData user data,
        // or 0 when there is none.
        std::vector<uint32_t> out;
        for (b2Fixture* f = world->GetGroundBody()->GetFixtureList(); f; f = f->GetNext()) {
            auto* side = reinterpret_cast<PhyFixtureData*>(f->GetUserData().pointer);
            out.push_back(side ? side->filter.categoryBits : 0);
        }
        return out;
    }

    testsupport::TempDir dir;
    GameResources* resources = nullptr;
    uint32_t overlaysAtStart = 0;
    f3dxEffectPool* pool = nullptr;
    std::unique_ptr<fFragmentRenderLayer> layer;
    fRenderPassGroup* group = nullptr;
    f3dxCamera camera;
    std::unique_ptr<fRenderView> view;
    std::unique_ptr<frLandscapeNode> landscapeNode;
    std::unique_ptr<fFragmentMaterialNode> materialNode;
    std::unique_ptr<LightTable> lights;
    std::vector<std::unique_ptr<Level>> levels;
};

// OverlayPath uses the first five characters as the folder (the whole name when shorter) and the
// full name as the file. BaseName stops at the first underscore, so "ab_cd_ef" gives base "ab" but
// folder "ab_cd".
TEST(LevelNames, OverlayPathAndBaseName) {
    struct Row {
        const char* name;
        const char* overlay;
        const char* base;
    };
    const Row rows[] = {
        {"abcdefg_x", "production\\levels\\abcde\\abcdefg_x", "abcdefg"},
        {"abc", "production\\levels\\abc\\abc", "abc"},
        {"ab_cd_ef", "production\\levels\\ab_cd\\ab_cd_ef", "ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(Level::OverlayPath(row.name).CStr(), row.overlay);
        EXPECT_STREQ(Level::BaseName(row.name).CStr(), row.base);
    }
}

// Under a full mask, bit 0 adds 0x20, and bits 1 and 3 each add 0x40: 0x9 gives 0x69, while 0x4 is
// unchanged. After Reset, bits 5 and 6 are masked off, so 0x62 gives 0x2.
TEST(LevelFilter, FlagWordsGainTheSeasonBitsBeforeTheMask) {
    SeasonCollisionMask::Set(0xFFFFFFFFu);
    const std::pair<uint32_t, uint32_t> rows[] = {{0x1, 0x21}, {0x2, 0x42}, {0x8, 0x48}, {0x9, 0x69}, {0x4, 0x4}};
    for (const auto& [in, out] : rows) EXPECT_EQ(Level::SeasonFilter(in), out) << in;
    SeasonCollisionMask::Reset();
    EXPECT_EQ(Level::SeasonFilter(0x9), 0x9u);  // bits 5 and 6 go
    EXPECT_EQ(Level::SeasonFilter(0x62), 0x2u);
}

// The landscape is looked up under the full name and the collision under the base name ("abcdefg"
// for "abcdefg_x"). Both levels load unseasonal with only a summer instance and an owned world of
// four ground fixtures.
TEST_F(LevelTest, NamesPickOverlayCollisionAndLandscape) {
    WriteLevel("abcdefg_x", {{{"abcdefg_x", BareLandscape()}}, {{"abcdefg", Square(1)}}, {}});
    WriteLevel("abc", {{{"abc", BareLandscape()}}, {{"abc", Square(1)}}, {}});
    for (const char* name : {"abcdefg_x", "abc"}) {
        SCOPED_TRACE(name);
        Level* level = Load(name);
        EXPECT_NE(resources->GetBaseOverlay(Level::kLevelSlot), nullptr);
        EXPECT_FALSE(level->IsSeasonal());
        EXPECT_NE(level->GetInstance(Level::kSummer), nullptr);
        EXPECT_EQ(level->GetInstance(Level::kWinter), nullptr);
        ASSERT_NE(level->GetWorld(), nullptr);  // collision of the base name
        EXPECT_TRUE(level->OwnsWorld());
        EXPECT_EQ(GroundCategories(level->GetWorld()).size(), 4u);
        level->Release();
    }
}

// A level is seasonal when no landscape has its plain name and _summer and _winter ones do. Each
// season gets its own header, and only the tracked winter landscape has a tracker. Without
// collision there is no world.
TEST_F(LevelTest, MissingPlainLandscapeMakesTheLevelSeasonal) {
    WriteLevel("snowy", {{{"snowy_summer", BareLandscape()}, {"snowy_winter", TrackedLandscape()}}, {}, {}});
    Level* level = Load("snowy");
    EXPECT_TRUE(level->IsSeasonal());
    EXPECT_EQ(level->GetWorld(), nullptr);  // no collision: no world
    ASSERT_NE(level->GetInstance(Level::kSummer), nullptr);
    ASSERT_NE(level->GetInstance(Level::kWinter), nullptr);
    EXPECT_NE(level->GetInstance(Level::kSummer)->header, level->GetInstance(Level::kWinter)->header);
    EXPECT_EQ(level->GetTracker(Level::kSummer), nullptr);
    EXPECT_NE(level->GetTracker(Level::kWinter), nullptr);
    level->SetWinter(true);
    EXPECT_EQ(level->GetSeason(), Level::kWinter);
    level->SetWinter(false);
    EXPECT_EQ(level->GetSeason(), Level::kSummer);

    // A plain level stays on season 0 in winter.
    WriteLevel("plain", {{{"plain", BareLandscape()}}, {}, {}});
    Level* plain = Load("plain");
    plain->SetWinter(true);
    EXPECT_TRUE(plain->IsWinter());
    // For an unseasonal level, the winter flag is recorded but the season stays summer.
    EXPECT_EQ(plain->GetSeason(), Level::kSummer);
}

// A seasonal level with only a summer landscape has no winter instance or tracker. In winter,
// rendering binds zero instances.
TEST_F(LevelTest, SeasonWithoutItsLandscapeGetsNoInstanceAndDrawsNothing) {
    WriteLevel("halfy", {{{"halfy_summer", BareLandscape()}}, {}, {}});
    Level* level = Load("halfy");
    EXPECT_TRUE(level->IsSeasonal());
    EXPECT_EQ(level->GetInstance(Level::kWinter), nullptr);
    EXPECT_EQ(level->GetTracker(Level::kWinter), nullptr);
    level->SetWinter(true);
    landscapeNode->Prepare();
    LevelList::Get()->TestCameras(view.get());
    LevelList::Get()->Render(view.get(), true);
    ASSERT_NE(Binding(), nullptr);
    EXPECT_EQ(Binding()->instances.count, 0u);
    LevelList::Get()->EndFrames();
}

// An owned world disappears with the level. A given world is used but not owned, and it stays
// usable after the level is released.
TEST_F(LevelTest, OwnedAndGivenWorldsAndTheFrictionValues) {
    WriteLevel("world", {{{"world", BareLandscape()}}, {{"world", Square(2)}}, {}});
    // Owned: made because the level has collision; gone with the level.
    Level* owned = Load("world");
    EXPECT_TRUE(owned->OwnsWorld());
    owned->Release();
    EXPECT_EQ(owned->GetWorld(), nullptr);

    // Given: used and kept; the values become its friction scales after
    // the first build, whose outlines keep scale 1.0.
    SharedPhyWorld given;
    float values[16];
    // The values run 0.50, 0.51, … up to 0.65 for index 15; index 16 keeps the default scale of
    // 1.0.
    for (int i = 0; i < 16; ++i) values[i] = 0.5f + 0.01f * float(i);
    Level* level = Load("world", &given, values);
    EXPECT_EQ(level->GetWorld(), &given);
    EXPECT_FALSE(level->OwnsWorld());
    for (uint32_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(given.GetFrictionScale(i), values[i]) << i;
    EXPECT_FLOAT_EQ(given.GetFrictionScale(16), 1.0f);
    // Even with friction scales set, the level's ground fixtures keep the ground friction.
    for (b2Fixture* f = given.GetGroundBody()->GetFixtureList(); f; f = f->GetNext())
        EXPECT_FLOAT_EQ(f->GetFriction(), SharedPhyWorld::kGroundFriction);
    level->Release();
    given.Step(0.05f);  // still usable
}

// Square(0x9) first gives categories 0x9 | kPhyLevelCategory. After the mask 0xFFFFFFF4 and
// SetWinter, the rebuild filters 0x9 to 0x69 and masks it to 0x60, clearing bits 0 and 3.
TEST_F(LevelTest, SetWinterRebuildsWithTheCurrentMask) {
    WriteLevel("filt", {{{"filt", BareLandscape()}}, {{"filt", Square(0x9)}}, {}});
    Level* level = Load("filt");
    ASSERT_NE(level->GetWorld(), nullptr);
    for (uint32_t c : GroundCategories(level->GetWorld())) EXPECT_EQ(c, 0x9u | kPhyLevelCategory);
    SeasonCollisionMask::Set(0xFFFFFFF4u);
    level->SetWinter(true);
    for (uint32_t c : GroundCategories(level->GetWorld())) EXPECT_EQ(c, 0x60u | kPhyLevelCategory);
}

// Two advances of 0.02 and 0.01 sum to 0.03, both in the level's clock and in the world's time
// accumulator.
TEST_F(LevelTest, AdvanceRunsTheClockAndStepsTheWorld) {
    WriteLevel("clock", {{{"clock", BareLandscape()}}, {{"clock", Square(1)}}, {}});
    Level* level = Load("clock");
    ASSERT_NE(level->GetWorld(), nullptr);
    level->Advance(0.02f);
    level->Advance(0.01f);
    EXPECT_FLOAT_EQ(level->GetClock(), 0.03f);
    EXPECT_FLOAT_EQ(level->GetWorld()->GetTimeAccumulator(), 0.03f);
    EXPECT_EQ(level->GetEffect(), nullptr);  // no material maps: the clock is kept, not written
}

// Releasing the first level unloads the shared level slot's overlay even though the second level
// loaded it last. It also removes the first level from the list and clears its instance and
// tracker. Once both are released, the overlay count is back to its starting value.
TEST_F(LevelTest, ReleaseUnloadsTheSlotEvenWhenAnotherLevelLoadedItAndGivesEverythingBack) {
    WriteLevel("first", {{{"first", TrackedLandscape()}}, {{"first", Square(1)}}, {}});
    WriteLevel("secnd", {{{"secnd", BareLandscape()}}, {}, {}});
    Level* first = Load("first");
    frLandscapeHeader* header = first->GetInstance(Level::kSummer)->header;
    // The level's instance holds the only use of the landscape header.
    EXPECT_EQ(frLandscape::GetUseCount(header), 1u);
    Level* second = Load("secnd");
    EXPECT_EQ(LevelList::Get()->Count(), 2u);
    first->Release();
    EXPECT_EQ(resources->GetBaseOverlay(Level::kLevelSlot), nullptr);  // the second level's overlay
    EXPECT_EQ(LevelList::Get()->Count(), 1u);
    EXPECT_EQ(first->GetInstance(Level::kSummer), nullptr);
    EXPECT_EQ(first->GetTracker(Level::kSummer), nullptr);
    second->Release();
    EXPECT_EQ(LevelList::Get()->Count(), 0u);
    EXPECT_EQ(fRes::OverlayCount(), overlaysAtStart);
}

// For two frames, the tracked level is tested against the view and flagged, and the flag is
// cleared by EndFrames. Both instances are submitted in list order, the untracked one without an
// occlusion query. The hull goes into the opaque pass while the camera is outside the "Main"
// volume.
TEST_F(LevelTest, LevelListSubmitsThroughTheTrackerOrTheWholeInstance) {
    WriteLevel("track", {{{"track", TrackedLandscape()}}, {}, {}});
    WriteLevel("whole", {{{"whole", BareLandscape()}}, {}, {}});
    Level* tracked = Load("track");
    Level* whole = Load("whole");
    frLandscapeOcclusion* tracker = tracked->GetTracker(Level::kSummer);
    ASSERT_NE(tracker, nullptr);
    ASSERT_EQ(whole->GetTracker(Level::kSummer), nullptr);
    // The second frame checks that EndFrames and Finish leave the tracker ready to be tested and
    // drawn again.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        landscapeNode->Prepare();
        LevelList::Get()->TestCameras(view.get());
        EXPECT_EQ(tracker->testedView, view.get());
        EXPECT_NE(tracker->flags & frLandscapeOcclusion::kTested, 0u);
        LevelList::Get()->Render(view.get(), true);
        ASSERT_NE(Binding(), nullptr);
        ASSERT_EQ(Binding()->instances.count, 2u);
        EXPECT_EQ(Binding()->instances.data[0].instance, tracked->GetInstance(Level::kSummer));
        EXPECT_EQ(Binding()->instances.data[1].instance, whole->GetInstance(Level::kSummer));
        EXPECT_EQ(Binding()->instances.data[1].query, nullptr);  // no occlusion test
        // The hull goes in the view's opaque pass while the camera is
        // outside the "Main" volume.
        const bool inside = (tracker->flags & frLandscapeOcclusion::kInVolume) != 0;
        ASSERT_EQ(Binding()->hulls.count, inside ? 0u : 1u);
        if (!inside) {
            EXPECT_EQ(Binding()->hulls.data[0].pass, group->passes[fFragmentPassGroupSet::kOpaquePass]);
        }
        LevelList::Get()->EndFrames();
        EXPECT_EQ(tracker->flags & frLandscapeOcclusion::kTested, 0u);
        landscapeNode->Finish();
    }
}

// The triple built from the light table gives a level's landscape instance the landscape
// receiver's material in that material's group slot. An item of the material node gets the first
// material; an item with no node gets no material table.
TEST_F(LevelTest, ReceiverMaterialsReachLandscapesAndItems) {
    const MaterialTriple triple = MaterialTriple::FromLightTable(lights.get());
    fRenderMaterial* landscapeMaterial = triple.materials[MaterialTriple::kLandscape];
    fRenderMaterial* firstMaterial = triple.materials[MaterialTriple::kFirst];
    ASSERT_NE(landscapeMaterial, nullptr);
    ASSERT_NE(firstMaterial, nullptr);
    // A level's landscape instance carries the landscape receiver's material.
    WriteLevel("lit", {{{"lit", BareLandscape()}}, {}, {}});
    Level* level = Load("lit");
    frLandscapeInstance* instance = level->GetInstance(Level::kSummer);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->groupMaterials, nullptr);
    EXPECT_EQ(instance->groupMaterials->entries[landscapeMaterial->group->index], landscapeMaterial);
    // An item of the first material node (a particle item) takes that
    // receiver's material; one of another node takes none.
    struct Item : fRenderNodeBinding {
        using fRenderNodeBinding::fRenderNodeBinding;
        // Empty draw calls; only the binding's materials field is examined.
        void BeginDraw(f3dDevice*) override {}
        void Draw(f3dDevice*) override {}
    };
    Item item(materialNode.get());
    triple.RegisterWithLayer(&item);
    ASSERT_NE(item.materials, nullptr);
    EXPECT_EQ(item.materials->entries[firstMaterial->group->index], firstMaterial);
    Item stranger(nullptr);
    triple.RegisterWithLayer(&stranger);
    EXPECT_EQ(stranger.materials, nullptr);
}

// Mutated landscape and collision blocks load, advance, draw and release
// without a crash (the sanitizer build checks the memory).
TEST_F(LevelTest, MutatedLevelOverlaysNeverCrash) {
    // A fixed seed, so every run mutates the same bytes.
    std::mt19937 rng(1213);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        // Each round uses its number as the surface word. Odd rounds mutate the collision bytes,
        // and rounds not divisible by 3 use the tracked landscape.
        ovw::Hitcheck2DBytes collision = Square(uint32_t(round));
        if (round % 2) testsupport::MutateBytes(collision.data, rng, true);
        LevelContent content{{{"mutnt", round % 3 ? TrackedLandscape() : BareLandscape()}}, {{"mutnt", collision}}, {}};
        // The seed is drawn from the outer generator, so each round's landscape edit differs but
        // repeats from run to run.
        uint32_t seed = rng();
        content.editLandscape = [seed](lsw::BuiltLandscape& built) {
            std::mt19937 local(seed);
            // An odd seed mutates the base block and an even seed the header, each with its own
            // flag value.
            if (seed % 2) testsupport::MutateBytes(built.base, local, true);
            else testsupport::MutateBytes(built.header, local, false);
        };
        WriteLevel("mutnt", content);
        Level* level = Load("mutnt");
        for (int frame = 0; frame < 10; ++frame) {
            level->Advance(0.02f);
            landscapeNode->Prepare();
            LevelList::Get()->TestCameras(view.get());
            LevelList::Get()->Render(view.get(), true);
            LevelList::Get()->EndFrames();
            landscapeNode->Finish();
        }
        level->Release();
        // Destroys the released level before the next round writes and loads the same name again.
        levels.clear();
    }
    // Every overlay loaded across the rounds was released.
    EXPECT_EQ(fRes::OverlayCount(), overlaysAtStart);
}

// The script library makes the level through the application's view; the
// subgame's services advance it and shut the library down.
TEST_F(LevelTest, ScriptLevelIsAdvancedAndShutDownThroughTheGameServices) {
    WriteLevel("scrpt", {{{"scrpt", BareLandscape()}}, {{"scrpt", Square(1)}}, {}});
    App app;
    // The application's Lua view is attached before the script creates the level and detached at
    // the end of the test.
    app.AttachLuaView(true);
    hosttest::Host host;
    PreloadModule<QuesselLib>(host.L());
    // Run is expected to return an empty string when the script succeeds.
    ASSERT_EQ(host.Run("require 'QuesselLib'; QuesselLib.Create('scrpt', '')"), "");
    Level* level = QuesselLib::GetCurrentLevel();
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(LevelList::Get()->At(0), level);
    EXPECT_EQ(QuesselLib::GetCurrentWorld(), level->GetWorld());
    // The shared world is the level's world, and the level still reports owning it.
    EXPECT_EQ(QuesselLib::GetSharedWorld(), level->GetWorld());  // named, not owned
    GameServices services;
    // Advancing through the game services moves the script's current level by 0.02.
    services.AdvanceLevel(0.02f);
    EXPECT_FLOAT_EQ(level->GetClock(), 0.02f);
    // Shutting the library down clears its level and shared world, empties the list, and unloads
    // the level slot's overlay.
    services.ShutdownLevelLibrary();
    EXPECT_EQ(QuesselLib::GetCurrentLevel(), nullptr);
    EXPECT_EQ(QuesselLib::GetSharedWorld(), nullptr);
    EXPECT_EQ(LevelList::Get()->Count(), 0u);
    EXPECT_EQ(resources->GetBaseOverlay(Level::kLevelSlot), nullptr);
    app.AttachLuaView(false);
}

TEST(OverlayNames, NamesLeavingTheFolderAreRefused) {
    // Names with a whole ".." component under either separator, a leading separator, or a drive
    // prefix are refused. In "a..b" the dots are not a whole component, so it is accepted.
    const std::pair<const char*, bool> rows[] = {
        {"production\\levels\\abcde\\abcdefg", true}, {"a..b", true},     {"..\\x", false},
        {"a\\..\\b", false},                          {"a/../b", false},   {"\\abs", false},
        {"/abs", false},                              {"c:\\x", false},    {"x\\..", false},
    };
    for (const auto& [name, safe] : rows) EXPECT_EQ(OverlaySet::IsSafeName(name), safe) << name;
}

}  // namespace
