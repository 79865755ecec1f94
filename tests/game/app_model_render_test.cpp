// Models through the application's own pipeline: written model sets made
// into scenery instances by the game's model system (which gives each its
// pass objects through the scene's light receivers), queued in the render
// step's scenery hook and drawn by App::Render with the run folder's effect
// archive, under a sun that casts shadows.
#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/job/fJobSystem.h"
#include "core/name/fName.h"
#include "game/app/App.h"
#include "game/app/AppFrameHooks.h"
#include "game/app/AppRender.h"
#include "game/app/AppRenderNodes.h"
#include "game/app/AppSceneBackEnds.h"
#include "game/app/ScreenCapture.h"
#include "game/light/LightTable.h"
#include "game/objects/GameSceneryModels.h"
#include "game/post/PostEffectOverrides.h"
#include "model/ModelWriter.h"
#include "model/res/frModel.h"
#include "model/support/SkeletonBuilder.h"
#include "model/support/WrittenModelSet.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"
#include "render/res/FragmentMaterial.h"
#include "render/support/RasterCoverage.h"
#include "render/support/RenderDeviceFixture.h"
#include "render/support/SoftRenderFixture.h"

namespace {

namespace record = platform::gpu::record;

// Materials made in memory, each on a named effect with a one-colour
// diffuse texture.
struct Materials : fFragmentMaterialMaps {
    FragmentMaterial* FindMaterial(const char* name) override {
        for (auto& [key, material] : made)
            if (strcasecmp(key.c_str(), name) == 0) return material;
        return nullptr;
    }
    void Add(const char* name, const char* effect, uint32_t colour) {
        auto* material = static_cast<FragmentMaterial*>(test::ArenaAlloc(sizeof(FragmentMaterial)));
        auto* entry = static_cast<FragmentMaterialEntry*>(test::ArenaAlloc(sizeof(FragmentMaterialEntry)));
        std::memset(material, 0, sizeof *material);
        std::memset(entry, 0, sizeof *entry);
        entry->name = fName::Intern("t_diffuse").Handle();
        entry->type = 0;  // a colour
        entry->value = colour;
        material->effectName = fName::Intern(effect).Handle();
        material->textureEntryCount = 1;
        material->textureEntries = Ptr32<FragmentMaterialEntry>::Make(entry);
        made.emplace_back(name, material);
        blocks.push_back(material);
        blocks.push_back(entry);
    }
    void Free() {
        for (auto& [key, material] : made) material->Unload();
        for (void* p : blocks) test::ArenaFree(p);
        made.clear();
        blocks.clear();
    }
    std::vector<std::pair<std::string, FragmentMaterial*>> made;
    std::vector<void*> blocks;
};

// The render step's world: the scenery hook queues the test's instances.
class SceneryWorld : public AppRenderWorld, public AppFrameHooks, public AppSceneBackEnds {
public:
    void RenderScenery(fRenderView* view) override {
        for (SceneryModelInstance* instance : instances)
            GameSceneryModelSystem::Instance().QueueForView(instance, view, 0, ~0u);
    }
    std::vector<SceneryModelInstance*> instances;
};

// The application's effect set-up over the run folder on a device of the
// base fixture: the recording backend (call log) or the software one
// (images at 320 x 256).
template <class DeviceFixture>
class AppModelFixture : public DeviceFixture {
protected:
    static constexpr uint32_t kWidth = 320;
    static constexpr uint32_t kHeight = 256;

    void SetUp() override {
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        ASSERT_EQ(chdir(FE_RUN_DIR), 0);
        fFileSystem::Shutdown();  // names resolve against the run folder
        ASSERT_TRUE(fFileSystem::Init());
        DeviceFixture::SetUp();
        if (this->HasFatalFailure()) return;
        MakeDevice();
        if (this->HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        AppRenderWorld::Install(&world);
        AppFrameHooks::Install(&world);
        AppSceneBackEnds::Install(&world);
        app.device = this->m_device;
        app.effectSet = pool;
        app.aspectRatio = float(kWidth) / float(kHeight);
        app.SetupEffects(5);
        ASSERT_NE(app.render, nullptr);
        ASSERT_NE(app.lightTable, nullptr);
        frModel::Initialise(this->m_device);
        fFragmentMaterialMaps::Install(&materials);
    }
    void TearDown() override {
        for (SceneryModelInstance* instance : world.instances)
            GameSceneryModelSystem::Instance().DeleteInstance(instance);
        world.instances.clear();
        sets.clear();
        materials.Free();
        if (app.render) {
            app.ReleaseRenderObjects();
            FragmentMaterial::UnregisterType();
            delete app.screenCapture;
            app.screenCapture = nullptr;
            ScreenCapture::Install(nullptr);
        }
        frModel::Shutdown();
        AppSceneBackEnds::Install(nullptr);
        AppFrameHooks::Install(nullptr);
        AppRenderWorld::Install(nullptr);
        fJobSystem::Shutdown();
        ReleaseDevice();
        DeviceFixture::TearDown();
        fFileSystem::Shutdown();
        ASSERT_EQ(chdir(oldCwd), 0);
    }
    virtual void MakeDevice() = 0;
    virtual void ReleaseDevice() {}

    // A scenery instance of the first model written from a description,
    // placed at (x, y, z).
    SceneryModelInstance* Place(const char* text, float x, float y, float z) {
        mdw::SetDesc desc;
        std::string name, error;
        EXPECT_TRUE(mdw::ParseModelText(text, desc, name, error)) << error;
        sets.push_back(std::make_unique<model_test::WrittenModelSet>());
        const frModelSetData* set = sets.back()->Load(desc);
        if (!set) return nullptr;
        auto* model = reinterpret_cast<SceneryModel*>(const_cast<frModelData*>(&set->models.Get()[0]));
        GameSceneryModelSystem& system = GameSceneryModelSystem::Instance();
        SceneryModelInstance* instance = system.CreateInstance(nullptr, model, nullptr, StringTreeMap());
        if (!instance) return nullptr;
        Matrix44 placed = Matrix44::Identity();
        placed.row[3] = Vector4(x, y, z, 1.0f);
        system.SetTransform(instance, placed);
        world.instances.push_back(instance);
        return instance;
    }
    // The sun, shining down and towards the camera, casting shadows.
    void AddSun() {
        ASSERT_TRUE(app.lightTable->AddDirectionalLight("sun", Vector4(0.3f, -0.8f, -0.5f, 0.0f),
                                                        f3dColour{0xFFFFFFFFu}, true, 0));
    }
    // One frame as the loop runs it, the call log cleared first.
    void Frame() {
        App::ApplyDepthOfField(DOFOverride(false));
        AppRenderNodes::Get().SetCameras(app.mainCamera);
        record::ClearDrawLog();
        app.Render();
    }
    const f3dxCamera& MainCamera() const { return *app.render->mainScene->view->camera; }
    // Where the main camera stands; it looks along +z.
    Vector4 Eye() {
        AppRenderNodes::Get().SetCameras(app.mainCamera);
        return MainCamera().position;
    }

    char oldCwd[4096] = {};
    f3dxEffectPool* pool = nullptr;
    SceneryWorld world;
    Materials materials;
    App app;
    std::vector<std::unique_ptr<model_test::WrittenModelSet>> sets;
};

class AppModelTest : public AppModelFixture<render_test::RenderDeviceFixture> {
protected:
    void MakeDevice() override {
        CreateDevice();
        pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(pool, nullptr);
    }
    void ReleaseDevice() override {
        if (pool) pool->Release();
        pool = nullptr;
    }
};

class AppModelImageTest : public AppModelFixture<SoftRenderFixture> {
protected:
    void MakeDevice() override {
        CreateDevice(kWidth, kHeight);
        pool = m_pool;
    }
    // The back buffer's pixel under a world point.
    uint32_t PixelAt(const std::vector<uint32_t>& pixels, float x, float y, float z) const {
        const float p[3] = {x, y, z};
        const render_test::WindowFixed w = render_test::ProjectToWindow(MainCamera(), p, kWidth, kHeight);
        const int64_t px = w.x >> 8, py = w.y >> 8;
        if (px < 0 || py < 0 || px >= int64_t(kWidth) || py >= int64_t(kHeight)) return 0;
        return pixels[size_t(py) * kWidth + size_t(px)];
    }
};

// The draws of one instance: its object transform's first column ends
// with the world's x relative to the camera's.
std::vector<const record::DrawRecord*> DrawsAt(const std::vector<record::DrawRecord>& log, float x) {
    std::vector<const record::DrawRecord*> out;
    for (const record::DrawRecord& d : log) {
        if (!d.state.constants[record::kConstVertexF] || !d.state.shaders) continue;
        const float* column = d.state.FloatConstant(record::kConstVertexF, 8);
        if (std::fabs(column[3] - x) < 1e-4f) out.push_back(&d);
    }
    return out;
}

// A game instance draws in every pass group its view draws, not only the
// main one: in the main pass with its lit effect and in the depth pass
// with the depth writer. One whose material has an effect only for the
// depth group is absent from the main pass and present in the depth pass.
TEST_F(AppModelTest, GameInstancesDrawInEachPassGroupTheirMaterialHasAnEffectFor) {
    // "DepthOnly" has an archive entry only under the depth group's name.
    f3dxEffect* writer = app.renderLayer->GetEffect("LitDW");
    ASSERT_NE(writer, nullptr);
    writer->AddRef();
    app.renderLayer->AddEffect("DepthOnlyDW", writer);
    materials.Add("lit", "Lit", 0xFFFFFFFFu);
    materials.Add("depthonly", "DepthOnly", 0xFFFFFFFFu);
    AddSun();
    const Vector4 eye = Eye();
    ASSERT_NE(Place("model a\nbox 1 1 1\n", eye.x + 0.75f, eye.y - 0.5f, eye.z + 5.0f), nullptr);
    ASSERT_NE(Place("model b\nmaterial depthonly\nbox 1 1 1\n", eye.x - 0.75f, eye.y - 0.5f, eye.z + 5.0f), nullptr);
    Frame();
    const std::vector<record::DrawRecord> log = record::GetDrawLog();
    const auto lit = DrawsAt(log, 0.75f);
    const auto depthOnly = DrawsAt(log, -0.75f);
    // The lit box: the main pass's lit pixel shader and the depth writer's.
    ASSERT_GE(lit.size(), 2u);
    std::vector<std::vector<uint32_t>> codes;
    for (const record::DrawRecord* d : lit) {
        ASSERT_TRUE(d->state.shaders->pixelCode);
        const std::vector<uint32_t>& code = *d->state.shaders->pixelCode;
        bool known = false;
        for (const auto& c : codes) known = known || c == code;
        if (!known) codes.push_back(code);
    }
    ASSERT_EQ(codes.size(), 2u) << "the lit effect and its depth writer";
    const std::vector<uint32_t>& mainCode = codes[0].size() > codes[1].size() ? codes[0] : codes[1];
    const std::vector<uint32_t>& depthCode = codes[0].size() > codes[1].size() ? codes[1] : codes[0];
    // The lit pass repeats its diffuse texture (sampler 0) by wrapping, not
    // mirroring, in both directions.
    for (const record::DrawRecord* d : lit) {
        if (*d->state.shaders->pixelCode != mainCode) continue;
        ASSERT_TRUE(d->state.samplers);
        EXPECT_EQ(d->state.samplers->values[0][platform::gpu::kSampAddressU], uint32_t(platform::gpu::kAddressWrap));
        EXPECT_EQ(d->state.samplers->values[0][platform::gpu::kSampAddressV], uint32_t(platform::gpu::kAddressWrap));
    }
    // The depth-only box: drawn, and only with the depth writer.
    ASSERT_GE(depthOnly.size(), 1u) << "present in the depth pass";
    for (const record::DrawRecord* d : depthOnly) {
        EXPECT_NE(*d->state.shaders->pixelCode, mainCode) << "absent from the main pass";
        EXPECT_EQ(*d->state.shaders->pixelCode, depthCode);
    }
}

// The sun's shadow maps draw the instances submitted for the view they
// shadow: a lit box in the main view draws into the cascade tiles (the
// draws whose viewport is a 1024-texel tile); a scene without it draws
// nothing there.
TEST_F(AppModelTest, TheSunsCascadesDrawTheMainViewsInstancesAsCasters) {
    materials.Add("lit", "Lit", 0xFFFFFFFFu);
    AddSun();
    auto tileDraws = [] {
        uint32_t draws = 0;
        for (const record::DrawRecord& d : record::GetDrawLog())
            if (d.state.targets && d.state.targets->viewport.width == 1024 && d.state.targets->viewport.height == 1024)
                ++draws;
        return draws;
    };
    Frame();
    EXPECT_EQ(tileDraws(), 0u) << "nothing submitted, nothing cast";
    const Vector4 eye = Eye();
    ASSERT_NE(Place("model box\nbox 1 1 1\n", eye.x, eye.y - 0.5f, eye.z + 5.0f), nullptr);
    Frame();
    EXPECT_GT(tileDraws(), 0u) << "the box drawn into the sun's shadow maps";
}

// A white box under the sun, below and ahead of the camera: its top face,
// turned to the light, is brighter than its front face, turned away (both
// read at the faces' projected centres; the front face sees the ambient
// part only, so it must be darker by at least 64 of 255 in green).
TEST_F(AppModelImageTest, ALitBoxShowsItsFacesByTheirTurnToTheSun) {
    materials.Add("lit", "Lit", 0xFFFFFFFFu);
    AddSun();
    const Vector4 eye = Eye();
    const float x = eye.x, y = eye.y - 2.0f, z = eye.z + 8.0f;
    ASSERT_NE(Place("model box\nbox 2 2 2\n", x, y, z), nullptr);
    Frame();
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    const int top = int((PixelAt(pixels, x, y + 1.0f, z) >> 8) & 0xFF);
    const int front = int((PixelAt(pixels, x, y, z - 1.0f) >> 8) & 0xFF);
    EXPECT_GT(top, 128) << "the lit top face";
    EXPECT_GT(top - front, 64) << "top " << top << ", front " << front;
}

// The sun's shadow: a box on a white floor under a sun that casts shadows,
// then, placed again, under the same sun without them. The floor the box
// hides from the sun (on its far side from the sun) is darker with the
// shadow, by at least 48 of 255 in green; floor on the sun's side of the
// box is within 32 of itself in both (the mask's jittered filter leaves
// some grain on lit ground) and brighter than the shadow by 48.
TEST_F(AppModelImageTest, TheSunsShadowDarkensTheFloorTheBoxHidesFromIt) {
    materials.Add("lit", "Lit", 0xFFFFFFFFu);
    const Vector4 eye = Eye();
    const float x = eye.x, y = eye.y - 3.0f, z = eye.z + 16.0f;
    struct Reading {
        int hidden, open;
    };
    auto frame = [&](bool shadows) {
        // The instances take their lighting from the lights there when made.
        for (SceneryModelInstance* instance : world.instances)
            GameSceneryModelSystem::Instance().DeleteInstance(instance);
        world.instances.clear();
        EXPECT_TRUE(app.lightTable->AddDirectionalLight("sun", Vector4(0.8f, -0.6f, 0.0f, 0.0f),
                                                        f3dColour{0xFFFFFFFFu}, shadows, 0));
        EXPECT_NE(Place("model floor\nbox 40 0.2 40 at 0 -0.1 0\n", x, y, z), nullptr);
        EXPECT_NE(Place("model box\nbox 2 2 2 at 0 1 0\n", x, y, z), nullptr);
        Frame();
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        return Reading{int((PixelAt(pixels, x + 3.0f, y, z) >> 8) & 0xFF),
                       int((PixelAt(pixels, x - 4.0f, y, z) >> 8) & 0xFF)};
    };
    const Reading on = frame(true);
    const Reading off = frame(false);
    EXPECT_GT(off.hidden - on.hidden, 48) << "shadowed " << on.hidden << ", unshadowed " << off.hidden;
    EXPECT_NEAR(on.open, off.open, 32);
    EXPECT_GT(on.open - on.hidden, 48) << "the open floor is lit";
}

}  // namespace
