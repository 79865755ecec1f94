// Models through the application's own pipeline: written model sets made
// into scenery instances by the game's model system (which gives each its
// pass objects through the scene's light receivers), queued in the render
// step's scenery hook and drawn by App::Render with the run folder's effect
// archive, under a sun that casts shadows. Skinned ones are posed by clips
// the animation writer wrote, played on the game's scenery roots; a 3D game
// object is culled against the view by the game-object manager's pass.
#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "anim/AnimText.h"
#include "anim/module/frAnimModule.h"
#include "anim/module/frAnimStageSets.h"
#include "core/file/fFileSystem.h"
#include "core/job/fJobSystem.h"
#include "core/name/fName.h"
#include "core/str/fHash.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "game/app/App.h"
#include "game/app/AppFrameHooks.h"
#include "game/app/AppRender.h"
#include "game/app/AppRenderNodes.h"
#include "game/app/AppSceneBackEnds.h"
#include "game/app/ScreenCapture.h"
#include "game/level/MaterialTriple.h"
#include "game/light/LightTable.h"
#include "game/objects/GameSceneryAnim.h"
#include "game/objects/GameSceneryModels.h"
#include "game/post/PostEffectOverrides.h"
#include "game/res/GameResources.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleManager.h"
#include "model/ModelWriter.h"
#include "model/cloth/frModelCloth.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/node/frModelRenderNode.h"
#include "model/res/frModel.h"
#include "model/support/SkeletonBuilder.h"
#include "model/support/WrittenModelSet.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/model3d/LuaGameObject3D.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentView.h"
#include "render/landscape/frLandscape.h"
#include "render/landscape/frLandscapeInstance.h"
#include "render/landscape/frLandscapeNode.h"
#include "render/res/FragmentMaterial.h"
#include "render/support/RasterCoverage.h"
#include "render/support/RenderDeviceFixture.h"
#include "render/support/SoftRenderFixture.h"
#include "render/support/WrittenLandscape.h"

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
    // A material whose one value entry, c_colour, is a float4 colour.
    void AddColour(const char* name, const char* effect, const float (&rgba)[4]) {
        auto* material = static_cast<FragmentMaterial*>(test::ArenaAlloc(sizeof(FragmentMaterial)));
        auto* entry = static_cast<FragmentMaterialEntry*>(test::ArenaAlloc(sizeof(FragmentMaterialEntry)));
        auto* values = static_cast<uint8_t*>(test::ArenaAlloc(sizeof rgba));
        std::memset(material, 0, sizeof *material);
        std::memset(entry, 0, sizeof *entry);
        std::memcpy(values, rgba, sizeof rgba);
        entry->name = fName::Intern("c_colour").Handle();
        entry->type = 3;  // float4, at the start of the values
        entry->value = 0;
        material->effectName = fName::Intern(effect).Handle();
        material->valueEntryCount = 1;
        material->valueEntries = Ptr32<FragmentMaterialEntry>::Make(entry);
        material->values = Ptr32<uint8_t>::Make(values);
        made.emplace_back(name, material);
        blocks.insert(blocks.end(), {material, entry, values});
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

// The render step's world: the scenery hook queues the test's instances,
// the levels' hook submits its landscapes.
class SceneryWorld : public AppRenderWorld, public AppFrameHooks, public AppSceneBackEnds {
public:
    void RenderScenery(fRenderView* view) override {
        for (SceneryModelInstance* instance : instances)
            GameSceneryModelSystem::Instance().QueueForView(instance, view, 0, ~0u);
    }
    void RenderLevels(fRenderView* view, bool) override {
        for (frLandscapeInstance* ground : landscapes) ground->Submit(view, 0, ~0u);
    }
    void RenderParticles(fRenderView* view) override {
        if (ParticleManager* manager = ParticleManager::Get()) manager->Render(view);
    }
    std::vector<SceneryModelInstance*> instances;
    std::vector<frLandscapeInstance*> landscapes;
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
        BeforeEffects();
        if (this->HasFatalFailure()) return;
        app.SetupEffects(5);
        ASSERT_NE(app.render, nullptr);
        ASSERT_NE(app.lightTable, nullptr);
        frModel::Initialise(this->m_device);
        frLandscape::RegisterType(this->m_device);
        fFragmentMaterialMaps::Install(&materials);
    }
    void TearDown() override {
        for (SceneryModelInstance* instance : world.instances)
            GameSceneryModelSystem::Instance().DeleteInstance(instance);
        world.instances.clear();
        for (SceneryAnimRoot* root : roots) GameSceneryAnimSystem::Instance().DeleteRoot(root);
        roots.clear();
        if (animating) frAnim::Shutdown();
        animating = false;
        for (frLandscapeInstance* ground : world.landscapes) delete ground;
        world.landscapes.clear();
        for (fResOverlayScope* scope : writtenScopes) {
            scope->ReleaseWant();
            scope->Release();
        }
        writtenScopes.clear();
        frLandscape::UnregisterType();
        sets.clear();
        materials.Free();
        if (app.render) {
            app.ReleaseRenderObjects();
            FragmentMaterial::UnregisterType();
            delete app.screenCapture;
            app.screenCapture = nullptr;
            ScreenCapture::Install(nullptr);
        }
        AfterEffects();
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
    // Around the effect set-up's life, in the run folder.
    virtual void BeforeEffects() {}
    virtual void AfterEffects() {}

    // The first model of a set written from a description, loaded for the
    // test's length.
    const frModelData* Written(const char* text) {
        mdw::SetDesc desc;
        std::string name, error;
        EXPECT_TRUE(mdw::ParseModelText(text, desc, name, error)) << error;
        sets.push_back(std::make_unique<model_test::WrittenModelSet>(oldCwd));
        const frModelSetData* set = sets.back()->Load(desc);
        return set ? &set->models.Get()[0] : nullptr;
    }
    // A scenery instance of the first model written from a description,
    // placed at (x, y, z).
    SceneryModelInstance* Place(const char* text, float x, float y, float z) {
        const frModelData* written = Written(text);
        return written ? Place(written, x, y, z) : nullptr;
    }
    // The same of a written model, posed by an animation root when given.
    SceneryModelInstance* Place(const frModelData* written, float x, float y, float z,
                                SceneryAnimRoot* root = nullptr) {
        auto* model = reinterpret_cast<SceneryModel*>(const_cast<frModelData*>(written));
        GameSceneryModelSystem& system = GameSceneryModelSystem::Instance();
        SceneryModelInstance* instance = system.CreateInstance(nullptr, model, root, StringTreeMap());
        if (!instance) return nullptr;
        Matrix44 placed = Matrix44::Identity();
        placed.row[3] = Vector4(x, y, z, 1.0f);
        system.SetTransform(instance, placed);
        world.instances.push_back(instance);
        return instance;
    }
    // A landscape written from a description, placed with its origin at
    // (x, y, z) on the scene's landscape node, its materials' pass states
    // and its lighting from the scene as a level gives them.
    frLandscapeInstance* PlaceLandscape(const char* text, float x, float y, float z) {
        // Made where the test started, not in the run folder it works in,
        // which other tests copy meanwhile.
        if (!writtenDir) writtenDir = std::make_unique<testsupport::TempDir>(oldCwd);
        const render_test::WrittenLandscapes written = render_test::WriteLandscapeText(
            text, writtenDir->Abs() + "/ground" + std::to_string(writtenScopes.size()));
        if (!written.scope) return nullptr;
        writtenScopes.push_back(written.scope);
        frLandscapeHeader* header = written.headers[0];
        auto* node = dynamic_cast<frLandscapeNode*>(app.render->landscapeNode);
        if (!header || !node) return nullptr;
        auto* ground = new frLandscapeInstance(node, header);
        ground->SetTransform(Vector4(1, 0, 0, 0), Vector4(0, 1, 0, 0), Vector4(0, 0, 1, 0), Vector4(x, y, z, 1));
        frLandscapeMaterialSet* materialSet = frLandscapeMaterialSet::Create(header->materialCount);
        for (uint32_t m = 0; materialSet && m < header->materialCount; ++m) {
            const char* material = header->strings.Get() + header->materials.Get()[m];
            fFragmentPassStateSet* states = app.renderLayer->FindMaterialPassStates(material, nullptr, 0);
            EXPECT_NE(states, nullptr) << material;
            materialSet->Set(m, states);
            if (states) states->Release();
        }
        ground->SetMaterialSet(materialSet);
        if (materialSet) materialSet->Release();
        MaterialTriple::FromLightTable(app.lightTable).ApplyToLandscape(ground);
        world.landscapes.push_back(ground);
        return ground;
    }
    // A root over the model's skeleton playing the clip `name` of a set
    // written from an animation description, looping from `start` seconds;
    // the clips' overlay stays loaded for the test's length. The animation
    // stages run as the application's do, in the frame's own thread.
    SceneryAnimRoot* Play(const frModelData* model, const char* clips, const char* name, float start) {
        if (!animating) frAnim::Init(&animStages);
        animating = true;
        anw::SetDesc desc;
        std::string set, error;
        EXPECT_TRUE(anw::ParseAnimText(clips, desc, set, error)) << error;
        const anw::BuiltSet built = anw::BuildSet(desc);
        const ovw::OverlayDesc d = ovw::OnePartOneGroup(
            [&](auto& into, auto& p, auto& g) { anw::AddSetToOverlay(built, desc, set, into, p, g); });
        ovw::Built out;
        if (!writtenDir) writtenDir = std::make_unique<testsupport::TempDir>(oldCwd);
        fResOverlayScope* scope =
            testsupport::WriteAndWant(d, writtenDir->Abs() + "/clips" + std::to_string(writtenScopes.size()), &out);
        if (!scope) return nullptr;
        writtenScopes.push_back(scope);
        GameSceneryAnimSystem& anims = GameSceneryAnimSystem::Instance();
        SceneryAnimClip* clip = anims.AcquireClip(scope, name);
        EXPECT_TRUE(anims.IsLoaded(clip)) << name;
        SceneryAnimRoot* root = anims.IsLoaded(clip) ? anims.CreateRoot(model->skeleton.Get()) : nullptr;
        if (root) {
            roots.push_back(root);
            SceneryAnimLeaf* cell = nullptr;
            anims.AddAnimation(root, &cell, clip, start);
            anims.SourceAdvance(root, 0.0f);  // the leaf starts playing at its start time
        }
        anims.ReleaseClip(clip);
        return root;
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
    std::unique_ptr<testsupport::TempDir> writtenDir;
    std::vector<fResOverlayScope*> writtenScopes;
    frAnimImmediateStageHandlers animStages;
    bool animating = false;
    std::vector<SceneryAnimRoot*> roots;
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
    // The mean green of the 5 x 5 pixels around a world point's pixel: the
    // shadow mask's jittered filter leaves grain that a single pixel reads
    // differently from run to run (its jitter texture is random).
    int GreenAround(const std::vector<uint32_t>& pixels, float x, float y, float z) const {
        const float p[3] = {x, y, z};
        const render_test::WindowFixed w = render_test::ProjectToWindow(MainCamera(), p, kWidth, kHeight);
        const int64_t cx = w.x >> 8, cy = w.y >> 8;
        int sum = 0;
        for (int64_t py = cy - 2; py <= cy + 2; ++py)
            for (int64_t px = cx - 2; px <= cx + 2; ++px) {
                if (px < 0 || py < 0 || px >= int64_t(kWidth) || py >= int64_t(kHeight)) continue;
                sum += int((pixels[size_t(py) * kWidth + size_t(px)] >> 8) & 0xFF);
            }
        return sum / 25;
    }
};

// The same with the game's resources, so the effect set-up loads the
// engine's "Main" overlay into the game's slot 6 (the particle material
// "particle" among its materials), and the particle renderer with one
// manager, whose effects the render step's particle hook draws.
class AppParticleImageTest : public AppModelImageTest {
protected:
    void BeforeEffects() override {
        resources = GameResources::Create();
        ASSERT_NE(resources, nullptr);
        ASSERT_TRUE(InitParticleRenderer(m_device));
        manager = std::make_unique<ParticleManager>();
    }
    void AfterEffects() override {
        manager.reset();  // the manager lets go of the effects before their handles go
        effects.clear();
        ShutdownParticleRenderer();
        delete resources;
        resources = nullptr;
    }
    static ParticleParam Param(const char* name, float x, float y = 0.0f, float z = 0.0f) {
        ParticleParam p{};
        p.hash = HashStringNoCase(name);
        p.value.v[0] = x, p.value.v[1] = y, p.value.v[2] = z;
        return p;
    }
    static ParticleParam Count(const char* name, int32_t n) {
        ParticleParam p{};
        p.hash = HashStringNoCase(name);
        p.value.i = n;
        return p;
    }
    static ParticleParam Text(const char* name, const char* text) {
        ParticleParam p{};
        p.hash = HashStringNoCase(name);
        std::snprintf(p.value.text, sizeof p.value.text, "%s", text);
        return p;
    }
    // A running effect of the given settings, registered with the manager.
    ParticleEffect* Emit(const std::vector<ParticleParam>& params) {
        effects.emplace_back(ParticleEffect::Create(kParticleKindQuasi2D, uint32_t(params.size()), params.data()));
        ParticleEffect* effect = effects.back() ? effects.back()->effect : nullptr;
        if (effect) manager->AddEffect(effect);
        return effect;
    }
    // n frames of 1/30 s, the particles stepped before each.
    void Frames(uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) {
            manager->Update(1.0f / 30.0f);
            Frame();
        }
    }

    GameResources* resources = nullptr;
    std::unique_ptr<ParticleManager> manager;
    std::vector<std::unique_ptr<ParticleEffectHandle>> effects;
};

// A square sheet of n x n particles `spacing` apart hanging in the xy plane
// (facing -z, towards the camera) from its anchored top row, as the model
// writer's cloth mesh on part 0 and declaration 0 (texture coordinates,
// all zero), every particle on bone 0; constraints along the rows and
// columns, tension links across the squares.
mdw::ClothDesc HangingSheet(uint32_t n, float spacing) {
    auto id = [n](uint32_t i, uint32_t j) { return uint16_t(j * n + i); };
    std::vector<frClothSkinRecord> skins;
    std::vector<frClothVertexFrame> frames;
    std::vector<float> weights;
    std::vector<frClothConstraint> rows, columns;
    std::vector<frClothTensionLink> links;
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) {
            frClothSkinRecord r{};
            r.weight[0] = 255;
            r.bind[0] = float(i) * spacing;
            r.bind[1] = -float(j) * spacing;
            skins.push_back(r);
            frClothVertexFrame f{};
            f.p = f.a = id(i, j);
            f.b = i + 1 < n ? id(i + 1, j) : id(i - 1, j);
            f.c = j + 1 < n ? id(i, j + 1) : id(i, j - 1);
            const uint8_t normal[4] = {127, 127, 0, 127}, tangent[4] = {254, 127, 127, 254};
            std::memcpy(f.normal, normal, 4);
            std::memcpy(f.tangent, tangent, 4);
            frames.push_back(f);
        }
    weights.assign(size_t(n) * (n - 1), 1.0f);
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i + 1 < n; ++i) rows.push_back({id(i, j), id(i + 1, j), spacing, 0.5f});
    for (uint32_t j = 0; j + 1 < n; ++j)
        for (uint32_t i = 0; i < n; ++i) columns.push_back({id(i, j), id(i, j + 1), spacing, j ? 0.5f : 0.0f});
    for (uint32_t j = 0; j + 1 < n; ++j)
        for (uint32_t i = 0; i + 1 < n; ++i) links.push_back({id(i, j), id(i + 1, j + 1), spacing * std::sqrt(2.0f)});
    auto bytes = [](const auto& records) {
        std::vector<uint8_t> out(records.size() * sizeof(records[0]));
        if (!out.empty()) std::memcpy(out.data(), records.data(), out.size());
        return out;
    };
    mdw::ClothDesc c;
    c.itemMask = 1;
    c.frames = n * n;
    c.anchored = uint16_t(n);
    c.simulated = uint16_t(n * (n - 1));
    c.constraints[0] = uint32_t(rows.size());
    c.constraints[1] = uint32_t(columns.size());
    c.grouped[0] = c.constraints[0] & ~7u;
    c.grouped[1] = c.constraints[1] & ~7u;
    c.tensionLinks = uint32_t(links.size());
    c.stiffness[0] = c.stiffness[1] = 1.0f;
    c.damping = 0.5f;
    c.gain = 1.0f;
    c.windResponse = 1.0f;
    c.iterations = 4;
    c.frameData = bytes(frames);
    c.skinData = bytes(skins);
    c.followData = bytes(weights);
    c.collisionData = bytes(weights);
    rows.insert(rows.end(), columns.begin(), columns.end());
    c.constraintData = bytes(rows);
    c.tensionData = bytes(links);
    for (uint32_t j = 0; j + 1 < n; ++j)
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const uint16_t a = id(i, j), b = id(i + 1, j), d = id(i, j + 1), e = id(i + 1, j + 1);
            c.indices.insert(c.indices.end(), {a, b, d, b, e, d});
        }
    return c;
}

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
// nothing there. Each cascade leaves out what lies wholly outside its
// caster volume: the sun shines towards the camera, so a box 5 ahead (in
// the first slice, which ends at 15) draws into the first tile and not the
// last (its slice from 150 to 350 lies beyond the box, away from the sun's
// side), and a box 200 ahead draws into the last tile too.
TEST_F(AppModelTest, TheSunsCascadesDrawTheMainViewsInstancesAsCasters) {
    materials.Add("lit", "Lit", 0xFFFFFFFFu);
    AddSun();
    // Draws into each tile of the 2 x 2 atlas, the first cascade's first.
    auto tileDraws = [] {
        std::array<uint32_t, 4> draws{};
        for (const record::DrawRecord& d : record::GetDrawLog()) {
            if (!d.state.targets) continue;
            const auto& v = d.state.targets->viewport;
            if (v.width == 1024 && v.height == 1024) ++draws[(v.x / 1024 + 2 * (v.y / 1024)) & 3];
        }
        return draws;
    };
    Frame();
    EXPECT_EQ(tileDraws(), (std::array<uint32_t, 4>{})) << "nothing submitted, nothing cast";
    const Vector4 eye = Eye();
    ASSERT_NE(Place("model box\nbox 1 1 1\n", eye.x, eye.y - 0.5f, eye.z + 5.0f), nullptr);
    Frame();
    const std::array<uint32_t, 4> nearDraws = tileDraws();
    EXPECT_GT(nearDraws[0], 0u) << "the box drawn into the first cascade";
    EXPECT_EQ(nearDraws[3], 0u) << "the box cannot shadow the last cascade's slice";
    ASSERT_NE(Place("model far\nbox 4 4 4\n", eye.x, eye.y - 0.5f, eye.z + 200.0f), nullptr);
    Frame();
    const std::array<uint32_t, 4> bothDraws = tileDraws();
    EXPECT_GT(bothDraws[3], 0u) << "the far box drawn into the last cascade";
    EXPECT_EQ(bothDraws[0], nearDraws[0]) << "the far box cannot shadow the first cascade's slice";
}

// Written ground on the scene's landscape node draws in each pass group
// the main view draws, with the landscape material's technique of each:
// lit in the main pass, the depth writer in the depth pass (so the sun's
// shadow resolves onto it), and the caster into the tiles of the sun's
// cascades it can shadow.
TEST_F(AppModelTest, TheGroundDrawsLitInItsDepthAndAsTheSunsCaster) {
    materials.Add("landscape", "LitLandscape", 0xFF50F050u);
    AddSun();
    const Vector4 eye = Eye();
    ASSERT_NE(PlaceLandscape("material landscape\nterrain 40 40 20 20\ntilesize 10\n", eye.x, eye.y - 3.0f,
                             eye.z + 16.0f),
              nullptr);
    Frame();
    uint32_t cast = 0, lastTile = 0;
    std::vector<std::vector<uint32_t>> viewCodes;
    for (const record::DrawRecord& d : record::GetDrawLog()) {
        // The ground's tiles: indexed strips of its 24-byte vertices.
        if (!d.indexed || d.primitive != platform::gpu::kPrimTriangleStrip || !d.state.streams ||
            d.state.streams->streams[0].stride != 24 || !d.state.shaders || !d.state.shaders->pixelCode)
            continue;
        if (d.state.targets && d.state.targets->viewport.width == 1024) {
            ++cast;
            lastTile += d.state.targets->viewport.x == 1024 && d.state.targets->viewport.y == 1024;
            continue;
        }
        bool known = false;
        for (const auto& c : viewCodes) known = known || c == *d.state.shaders->pixelCode;
        if (!known) viewCodes.push_back(*d.state.shaders->pixelCode);
    }
    EXPECT_EQ(viewCodes.size(), 2u) << "the lit ground and its depth writer";
    EXPECT_GT(cast, 0u) << "the ground drawn into the sun's shadow maps";
    // Not into the last cascade: its slice (150 to 350 ahead) lies beyond
    // the ground, away from the sun's side.
    EXPECT_EQ(lastTile, 0u);
}

// The game's 3D objects test their bounds against the main view's frustum
// as the scene draws them: a box whose bounding sphere lies wholly past
// the frustum's right side issues no draw call in any pass, and the same
// box with its centre on that side (half in, half out) draws.
TEST_F(AppModelTest, AnObjectOutsideTheFrustumDrawsNothingAndOneStraddlingItDraws) {
    materials.Add("lit", "Lit", 0xFFFFFFFFu);
    AddSun();
    const frModelData* box = Written("model box\nbox 2 2 2\n");
    ASSERT_NE(box, nullptr);
    const Vector4 eye = Eye();
    Frame();  // the camera's frustum made current
    const f3dxFrustum& frustum = MainCamera().frustum;
    ASSERT_GT(frustum.planeCount, 0u);
    // Where a point moving right from 10 ahead of the eye leaves the
    // frustum: the nearest crossing of a plane it moves out of.
    const Vector4 ahead(eye.x, eye.y, eye.z + 10.0f, 1.0f);
    float edge = 1e30f;
    for (uint32_t i = 0; i < frustum.planeCount; ++i) {
        const Vector4& p = frustum.planes[i];
        const float distance = p.x * ahead.x + p.y * ahead.y + p.z * ahead.z - p.w;
        ASSERT_LT(distance, 0.0f) << "the point ahead is inside";
        if (p.x > 1e-4f) edge = std::min(edge, -distance / p.x);
    }
    ASSERT_LT(edge, 100.0f);

    // The app's manager (a second one would take its place as the current
    // one, and the app's would never be freed); the object goes before the
    // written box does.
    ASSERT_NE(LuaGameObjectManager::GetCurrent(), nullptr);
    LuaGameObjectManager& objects = *LuaGameObjectManager::GetCurrent();
    auto* object = static_cast<LuaGameObject3D*>(objects.Create(kGameObject3D, 0, false, false));
    ASSERT_NE(object, nullptr);
    const std::unique_ptr<LuaGameObject, std::function<void(LuaGameObject*)>> drop(
        object, [&](LuaGameObject* o) { objects.Destroy(o); });
    object->objectFlags |= LuaGameObject3D::kFrustumClipping;
    object->model = box;
    object->EnsureInstance();
    ASSERT_NE(object->instance, nullptr);
    struct Row {
        float dx;  // right of the eye, beyond the edge
        bool drawn;
    };
    for (const Row& row : {Row{edge + 4.0f, false}, Row{edge, true}, Row{0.0f, true}}) {
        object->SetPosition(eye.x + row.dx, ahead.y, ahead.z);
        Frame();
        const size_t draws = DrawsAt(record::GetDrawLog(), row.dx).size();
        if (row.drawn) EXPECT_GT(draws, 0u) << "at " << row.dx;
        else EXPECT_EQ(draws, 0u) << "at " << row.dx;
        EXPECT_EQ((object->objectFlags & LuaGameObject3D::kDrawn) != 0, row.drawn) << "at " << row.dx;
    }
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

// A box on the flat "Sky" effect under the sun: its top face, turned to
// the light, and its front face, turned away, are both its colour.
TEST_F(AppModelImageTest, ABoxOnTheSkyEffectIsItsOneColourWhateverTheLight) {
    materials.AddColour("sky", "Sky", {0.25f, 0.5f, 0.375f, 1.0f});
    AddSun();
    const Vector4 eye = Eye();
    const float x = eye.x, y = eye.y - 2.0f, z = eye.z + 8.0f;
    ASSERT_NE(Place("model box\nmaterial sky\nbox 2 2 2\n", x, y, z), nullptr);
    Frame();
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    const float faces[2][3] = {{x, y + 1.0f, z}, {x, y, z - 1.0f}};  // the top's centre, the front's
    for (const auto& at : faces) {
        const uint32_t p = PixelAt(pixels, at[0], at[1], at[2]);
        EXPECT_NEAR(int((p >> 16) & 0xFF), 64, 2) << std::hex << p;
        EXPECT_NEAR(int((p >> 8) & 0xFF), 128, 2) << std::hex << p;
        EXPECT_NEAR(int(p & 0xFF), 96, 2) << std::hex << p;
    }
}

// The sun's shadow: a box on a white floor under a sun that casts shadows,
// then, placed again, under the same sun without them. The floor the box
// hides from the sun (on its far side from the sun) is darker with the
// shadow, by at least 48 of 255 in green; floor on the sun's side of the
// box is within 8 of itself in both (each reading is the mean of 5 x 5
// pixels, against the grain a jittered filter would leave on lit ground
// that shadowed itself) and brighter than the shadow by 48.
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
        return Reading{GreenAround(pixels, x + 3.0f, y, z), GreenAround(pixels, x - 4.0f, y, z)};
    };
    const Reading on = frame(true);
    const Reading off = frame(false);
    EXPECT_GT(off.hidden - on.hidden, 48) << "shadowed " << on.hidden << ", unshadowed " << off.hidden;
    EXPECT_NEAR(on.open, off.open, 8);
    EXPECT_GT(on.open - on.hidden, 48) << "the open floor is lit";
}

// The same on a landscape: a lit, textured box standing on written
// ground under the sun. The box's top, turned to the sun, is brighter than
// its face turned away; the ground shows its own texture (green over red);
// and with the sun's shadow on (quality 4) the ground the box hides from
// the sun is darker than with it off, by at least 48 of 255 in green,
// while open ground is within 8 of itself (the ground readings are means
// of 5 x 5 pixels, the box's single pixels).
TEST_F(AppModelImageTest, TheSunsShadowFallsOnTheLandscapeBehindATexturedBox) {
    ASSERT_GE(app.render->quality, 4u);
    materials.Add("lit", "Lit", 0xFFF0C060u);
    materials.Add("landscape", "LitLandscape", 0xFF50F050u);
    const Vector4 eye = Eye();
    const float x = eye.x, y = eye.y - 3.0f, z = eye.z + 16.0f;
    struct Reading {
        int hidden, open, top, front;
        uint32_t ground, box;
    };
    auto frame = [&](bool shadows) {
        for (SceneryModelInstance* instance : world.instances)
            GameSceneryModelSystem::Instance().DeleteInstance(instance);
        world.instances.clear();
        for (frLandscapeInstance* ground : world.landscapes) delete ground;
        world.landscapes.clear();
        EXPECT_TRUE(app.lightTable->AddDirectionalLight("sun", Vector4(0.8f, -0.6f, 0.0f, 0.0f),
                                                        f3dColour{0xFFFFFFFFu}, shadows, 0));
        EXPECT_NE(PlaceLandscape("material landscape\nterrain 40 40 20 20\ntilesize 10\n", x, y, z), nullptr);
        EXPECT_NE(Place("model box\nbox 2 2 2 at 0 1 0\n", x, y, z), nullptr);
        Frame();
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        auto green = [&](float px, float py, float pz) { return int((PixelAt(pixels, px, py, pz) >> 8) & 0xFF); };
        return Reading{GreenAround(pixels, x + 3.0f, y, z), GreenAround(pixels, x - 4.0f, y, z),
                       green(x, y + 2.0f, z), green(x, y + 1.0f, z - 1.0f),
                       PixelAt(pixels, x - 4.0f, y, z), PixelAt(pixels, x, y + 2.0f, z)};
    };
    const Reading on = frame(true);
    const Reading off = frame(false);
    EXPECT_GT(off.hidden - on.hidden, 48) << "shadowed " << on.hidden << ", unshadowed " << off.hidden;
    EXPECT_NEAR(on.open, off.open, 8);
    EXPECT_GT(on.open - on.hidden, 48) << "the open ground is lit";
    // The ground's texture: green above red and blue.
    EXPECT_GT(int((off.ground >> 8) & 0xFF), int((off.ground >> 16) & 0xFF) + 32) << std::hex << off.ground;
    // The box's texture (red over green over blue), its top turned to the
    // sun brighter than its front, which the sun only grazes.
    EXPECT_GT(int((off.box >> 16) & 0xFF), off.top + 24) << std::hex << off.box;
    EXPECT_GT(off.top, int(off.box & 0xFF) + 40) << std::hex << off.box;
    EXPECT_GT(off.top - off.front, 48) << "top " << off.top << ", front " << off.front;
}

// A figure of a torso on two legs, skinned to a hip and two thigh bones,
// playing a walk that swings the legs sideways (about the view axis), in
// front of the camera under a sun without shadows (whose jittered filter
// would leave random grain). Between frames 0 and 15 of the clip the legs
// move and nothing else does: pixels differ (by more than 8 of 255 in a
// channel) on at least 100 pixels, all of them below the top of the legs,
// and the torso's pixel agrees. The same frame through the CPU-skinned
// mesh on "Lit" and the vertex-shader-skinned one on "LitSkin" agrees
// within 3 of 255 per channel on all but 1 in 100 pixels (edges).
TEST_F(AppModelImageTest, ASkinnedFigureWalksItsLegsOnTheCpuAndTheGpuAlike) {
    materials.Add("lit", "Lit", 0xFFE0E0E0u);
    materials.Add("litskin", "LitSkin", 0xFFE0E0E0u);
    ASSERT_TRUE(app.lightTable->AddDirectionalLight("sun", Vector4(0.3f, -0.8f, 0.5f, 0.0f), f3dColour{0xFFFFFFFFu},
                                                    false, 0));
    const char* const kFigure =
        "model figure\n"
        "bone hip - 0 1 0\n"
        "bone thighL hip -0.3 0 0\n"
        "bone thighR hip 0.3 0 0\n"
        "box 0.8 0.8 0.4 at 0 1.4 0 skin hip 1%s\n"
        "box 0.2 1 0.2 at -0.3 0.5 0 skin thighL 1%s\n"
        "box 0.2 1 0.2 at 0.3 0.5 0 skin thighR 1%s\n";
    const char* const kWalk =
        "bones hip thighL thighR\n"
        "clip walk 31 1.0\n"
        "rotate thighL 0 0 1  0 25  15 -25  30 25\n"
        "rotate thighR 0 0 1  0 -25  15 25  30 -25\n";
    char text[512];
    std::snprintf(text, sizeof text, kFigure, "", "", "");
    const frModelData* cpu = Written(text);
    std::snprintf(text, sizeof text, kFigure, " gpu", " gpu", " gpu");
    const frModelData* gpu = Written(text);
    ASSERT_TRUE(cpu && gpu);
    ASSERT_EQ(frSkinVertexFormat::Mode(gpu->meshes.Get()[0].flags), frSkinVertexFormat::kModePalette);
    ASSERT_NE(frSkinVertexFormat::Mode(cpu->meshes.Get()[0].flags), frSkinVertexFormat::kModePalette);
    const Vector4 eye = Eye();
    const float x = eye.x, y = eye.y - 1.2f, z = eye.z + 5.0f;
    // The figure alone at frame `frame` of the walk (30 frames a second).
    auto image = [&](const frModelData* model, int frame) {
        for (SceneryModelInstance* instance : world.instances)
            GameSceneryModelSystem::Instance().DeleteInstance(instance);
        world.instances.clear();
        SceneryAnimRoot* root = Play(model, kWalk, "walk", float(frame) / 30.0f);
        EXPECT_NE(root, nullptr);
        EXPECT_NE(Place(model, x, y, z, root), nullptr);
        Frame();  // the pose requested, made and swapped in
        Frame();
        return ReadBackBuffer();
    };
    const std::vector<uint32_t> still = image(cpu, 0);
    const std::vector<uint32_t> stepped = image(cpu, 15);
    const std::vector<uint32_t> gpuStepped = image(gpu, 15);
    ASSERT_EQ(still.size(), size_t(kWidth) * kHeight);
    ASSERT_EQ(stepped.size(), still.size());
    ASSERT_EQ(gpuStepped.size(), still.size());
    auto differ = [](uint32_t a, uint32_t b, int tolerance) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return true;
        return false;
    };
    // The legs' top: the hip joint, less the half width a leg swung by 25
    // degrees raises its corner (under 0.05), as a row of the image.
    const float hip[3] = {x, y + 1.05f, z};
    const int64_t hipRow = render_test::ProjectToWindow(MainCamera(), hip, kWidth, kHeight).y >> 8;
    size_t moved = 0, above = 0, covered = 0, apart = 0;
    for (size_t i = 0; i < still.size(); ++i) {
        if (differ(still[i], stepped[i], 8)) {
            ++moved;
            if (int64_t(i / kWidth) < hipRow) ++above;
        }
        covered += differ(stepped[i], still[0], 8);
        apart += differ(stepped[i], gpuStepped[i], 3);
    }
    EXPECT_GE(moved, 100u) << "the legs swung";
    EXPECT_EQ(above, 0u) << "only the legs moved (rows above " << hipRow << ")";
    EXPECT_FALSE(differ(PixelAt(still, x, y + 1.4f, z - 0.2f), PixelAt(stepped, x, y + 1.4f, z - 0.2f), 3))
        << "the torso";
    EXPECT_GT(covered, 300u) << "the figure drawn";
    EXPECT_LE(apart * 100, still.size()) << apart << " pixels apart between the CPU and the GPU skinning";
}

// A cloth banner on "LitCloth" hanging in front of the camera from its
// anchored top row, the scene's model node stepping it by the frames'
// time. Under a wind blowing away from the camera its free rows swing
// back and up: the images of frames 4 and 12 differ (by more than 8 of
// 255 in a channel) on at least 1000 pixels. Without wind it only settles
// under gravity between the same frames: fewer than a tenth as many.
TEST_F(AppModelImageTest, AClothBannerMovesUnderTheWind) {
    materials.Add("litcloth", "LitCloth", 0xFFE0E0E0u);
    ASSERT_TRUE(app.lightTable->AddDirectionalLight("sun", Vector4(0.3f, -0.8f, 0.5f, 0.0f), f3dColour{0xFFFFFFFFu},
                                                    false, 0));
    constexpr uint32_t kSide = 8;
    mdw::SetDesc desc;
    desc.decls.push_back({{{"texcoord", 0, f3dFormat_R32G32f_In32}}});
    desc.parts.push_back({{}, {}, std::vector<uint8_t>(8 * kSide * kSide, 0)});
    mdw::ModelDesc m;
    m.name = "banner";
    m.slots = {{"litcloth", 0, 0}};
    m.items = {{0, 1, 0, 0, 0, 1}};  // the cloth on item 0, a palette of its one bone
    m.draws = {{0, 0}};
    m.cloths = {HangingSheet(kSide, 0.3f)};
    mdw::SkeletonDesc bones;
    bones.bones = {"pole"};
    bones.parents = {255};
    bones.matrices = true;
    m.skeleton = bones;
    desc.models.push_back(m);
    sets.push_back(std::make_unique<model_test::WrittenModelSet>(oldCwd));
    const frModelSetData* set = sets.back()->Load(desc);
    ASSERT_NE(set, nullptr);
    const frModelData* banner = &set->models.Get()[0];
    ASSERT_EQ(banner->clothCount, 1u);
    auto* node = dynamic_cast<frModelRenderNode*>(app.render->meshNode);
    ASSERT_NE(node, nullptr);
    const Vector4 eye = Eye();
    app.frameTime = 1.0f / 30.0f;
    // Frames 4 and 12 of the banner, placed anew, under the wind or not.
    auto frames = [&](bool wind) {
        for (SceneryModelInstance* instance : world.instances)
            GameSceneryModelSystem::Instance().DeleteInstance(instance);
        world.instances.clear();
        node->windSwitch = wind ? 1 : 0;
        node->wind = Vector4(0.0f, 0.0f, wind ? 6.0f : 0.0f, 0.0f);
        node->windGust = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_NE(Place(banner, eye.x - 1.05f, eye.y + 1.0f, eye.z + 5.0f), nullptr);
        std::vector<std::vector<uint32_t>> images;
        for (int frame = 1; frame <= 12; ++frame) {
            Frame();
            if (frame == 4 || frame == 12) images.push_back(ReadBackBuffer());
        }
        return images;
    };
    auto apart = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            bool same = true;
            for (int shift : {0, 8, 16})
                same = same && std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) <= 8;
            n += !same;
        }
        return n;
    };
    const auto windy = frames(true);
    const auto still = frames(false);
    ASSERT_EQ(windy.size(), 2u);
    ASSERT_EQ(still.size(), 2u);
    size_t covered = 0;
    for (uint32_t pixel : still[1]) covered += pixel != still[1][0];
    EXPECT_GT(covered, 3000u) << "the banner drawn";
    const size_t swung = apart(windy[0], windy[1]), settled = apart(still[0], still[1]);
    EXPECT_GE(swung, 1000u) << "the banner swung";
    EXPECT_LE(settled * 10, swung) << "without wind only the settling under gravity";
}

// A particle effect emitting in front of a lit box, through the app's
// pipeline on the "Main" overlay's particle material (a white texture):
// red quads, fading in over two seconds so that none is more than half
// opaque in its one-second life, blend over the box's lit face. Round the
// emitter at least 100 pixels change and show both colours: redder than
// the box by 32 of 255 and bluer than the particles' own colour by 32 (the
// box shows through); no pixel far from the emitter changes.
TEST_F(AppParticleImageTest, AnEffectsParticlesDrawBlendedOverTheScene) {
    materials.Add("lit", "Lit", 0xFF4060C0u);
    // The sun shines on the box's face turned to the camera.
    ASSERT_TRUE(app.lightTable->AddDirectionalLight("sun", Vector4(0.2f, -0.3f, 0.93f, 0.0f), f3dColour{0xFFFFFFFFu},
                                                    false, 0));
    const Vector4 eye = Eye();
    const float x = eye.x, y = eye.y, z = eye.z + 8.0f;
    ASSERT_NE(Place("model box\nbox 4 4 1\n", x, y, z + 1.0f), nullptr);
    Frame();
    const std::vector<uint32_t> plain = ReadBackBuffer();
    constexpr uint32_t kParticle = 0xFFFF2020u;
    ParticleEffect* effect =
        Emit({Count("NumParticles", 12), Param("Lifetime", 1.0f), Text("MaterialName", "particle"),
              Count("StartColour", int32_t(kParticle)), Count("EndColour", int32_t(kParticle)),
              Param("AlphaInTime", 2.0f),
              Param("EmitterPos", x, y, z), Param("InitialSpeedMin", 0.4f), Param("InitialSpeedMax", 0.8f),
              Param("MinSize", 0.2f), Param("MaxSize", 0.3f), Param("Gravity", 0.0f, 0.0f, 0.0f)});
    ASSERT_NE(effect, nullptr);
    Frames(20);
    ASSERT_GT(effect->GetNumParticles(), 4u);
    const std::vector<uint32_t> emitting = ReadBackBuffer();

    const float at[3] = {x, y, z};
    const render_test::WindowFixed centre = render_test::ProjectToWindow(MainCamera(), at, kWidth, kHeight);
    const int64_t cx = centre.x >> 8, cy = centre.y >> 8;
    auto channel = [](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
    uint32_t nearChanged = 0, blends = 0, farChanged = 0, boxBehind = 0;
    for (int64_t py = 0; py < int64_t(kHeight); ++py)
        for (int64_t px = 0; px < int64_t(kWidth); ++px) {
            const size_t i = size_t(py) * kWidth + size_t(px);
            if (emitting[i] == plain[i]) continue;
            const int64_t d2 = (px - cx) * (px - cx) + (py - cy) * (py - cy);
            if (d2 >= 80 * 80) {
                ++farChanged;
                continue;
            }
            ++nearChanged;
            boxBehind += channel(plain[i], 0) > 0x80;
            blends += channel(emitting[i], 16) >= channel(plain[i], 16) + 32 &&
                      channel(emitting[i], 0) >= channel(kParticle, 0) + 32;
        }
    EXPECT_GT(nearChanged, 100u) << "round the emitter at (" << cx << ", " << cy << ")";
    EXPECT_EQ(boxBehind, nearChanged) << "the lit box is behind every particle";
    EXPECT_GT(blends, 100u) << "of " << nearChanged << " changed";
    EXPECT_EQ(farChanged, 0u);
}

}  // namespace
