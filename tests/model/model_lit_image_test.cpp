// The engine's lit model effect on the software backend: a written model
// of two faces, one turned to the sun and one away, drawn by the mesh node
// through the material's own technique. The lit face shows the texture
// times the ambient colour plus the light; the other only the ambient part.
#include <gtest/gtest.h>

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/job/fJobSystem.h"
#include "core/name/fName.h"
#include "core/support/TempDir.h"
#include "effect/EffectWriter.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelMaterial.h"
#include "model/node/frMeshNode.h"
#include "model/pose/frAnimPoseSource.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/res/frModel.h"
#include "model/support/SkeletonBuilder.h"
#include "model/support/SkinFixture.h"
#include "model/support/WrittenModelSet.h"
#include "render/f3d/f3dFormat.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderLightSources.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderTechnique.h"
#include "render/fragment/fRenderView.h"
#include "render/res/FragmentMaterial.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/support/SoftRenderFixture.h"

namespace {

namespace ew = effectwriter;

// An authored effect of data/effects, built from its description.
std::vector<uint8_t> AuthoredEffect(const char* file) {
    const std::string text = testsupport::ReadFileText(std::string(FE_EFFECTS_DIR) + "/" + file);
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(FE_EFFECTS_DIR);  // shader files are named from there
    ew::Description d;
    std::string error;
    const bool parsed = ew::ParseDescription(text, &d, &error);
    std::filesystem::current_path(back);
    EXPECT_TRUE(parsed) << file << ": " << error;
    ew::Result r = ew::BuildEffect(d);
    EXPECT_TRUE(r.ok) << file << ": " << r.error;
    return r.bytes;
}

// A pose source whose pose the test sets (model-space bone matrices).
class PoseRoot : public frAnimPoseSource {
public:
    explicit PoseRoot(const frSkeletonData* s) : frAnimPoseSource(s), poses(s->boneCount, Matrix44::Identity()) {
        pose = poses.data();
    }
    Matrix44* CurrentPose() override { return poses.data(); }
    void RequestPose(int32_t, uint32_t) override {}
    bool PoseRequested() const override { return true; }
    std::vector<Matrix44> poses;
};

struct Maps : fFragmentMaterialMaps {
    FragmentMaterial* FindMaterial(const char* name) override {
        if (strcasecmp(name, "litskin") == 0) return skinMaterial;
        return strcasecmp(name, "boxmat") == 0 || strcasecmp(name, "lit") == 0 ? material : nullptr;
    }
    FragmentMaterial* material = nullptr;
    FragmentMaterial* skinMaterial = nullptr;
};

// One vertex of the static layout with a float2 texture coordinate: half
// position, the normal's bytes (z, y, x, 0: each (n + 1) x 127), texcoord.
void PutVertex(std::vector<uint8_t>& out, float x, float y, float z, const float n[3], float u, float v) {
    const uint16_t h[4] = {test::FloatToHalf(x), test::FloatToHalf(y), test::FloatToHalf(z),
                           test::FloatToHalf(1.0f)};
    const uint8_t* hb = reinterpret_cast<const uint8_t*>(h);
    out.insert(out.end(), hb, hb + 8);
    for (int k : {2, 1, 0}) out.push_back(uint8_t((n[k] + 1.0f) * 127.0f + 0.5f));
    out.push_back(0);
    const float t[2] = {u, v};
    const uint8_t* tb = reinterpret_cast<const uint8_t*>(t);
    out.insert(out.end(), tb, tb + 8);
}

class LitImageTest : public SoftRenderFixture {
protected:
    static constexpr uint32_t kSize = 64;
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        fName::Init();
        CreateDevice(kSize, kSize);
        if (HasFatalFailure()) return;
        frModel::Initialise(m_device);
        ew::Result archive = ew::BuildArchive({}, {{"GlobalInclude", AuthoredEffect("GlobalInclude.fxd")},
                                                   {"Lit", AuthoredEffect("lit.fxd")},
                                                   {"LitSW", AuthoredEffect("litsw.fxd")},
                                                   {"LitSkin", AuthoredEffect("litskin.fxd")}});
        ASSERT_TRUE(archive.ok) << archive.error;
        const std::string path = m_home + "/effects.arc";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.bytes.data()), std::streamsize(archive.bytes.size()));
        layer = std::make_unique<fFragmentRenderLayer>(&client, m_device, m_pool, m_home.c_str(), path.c_str());
        ASSERT_NE(layer->globalEffect, nullptr);
        FragmentMaterial::RegisterType(layer.get());
        fFragmentMaterialMaps::Install(&maps);
    }
    void TearDown() override {
        written.Unload();
        if (maps.material) maps.material->Unload();
        if (maps.skinMaterial) maps.skinMaterial->Unload();
        for (void* p : blocks) test::ArenaFree(p);
        fFragmentMaterialMaps::Install(nullptr);
        FragmentMaterial::UnregisterType();
        layer.reset();
        frModel::Shutdown();
        fName::Shutdown();
        fJobSystem::Shutdown();
        SoftRenderFixture::TearDown();
    }
    template <class T>
    T* Alloc(uint32_t count) {
        void* p = test::ArenaAlloc(uint32_t(sizeof(T) * count));
        std::memset(p, 0, sizeof(T) * count);
        blocks.push_back(p);
        return static_cast<T*>(p);
    }
    // A material on "Lit" (or another effect) whose diffuse texture is one
    // colour (0xAARRGGBB).
    void MakeMaterial(uint32_t colour, const char* effect = "Lit", FragmentMaterial** into = nullptr) {
        FragmentMaterial*& made = into ? *into : maps.material;
        made = Alloc<FragmentMaterial>(1);
        auto* entry = Alloc<FragmentMaterialEntry>(1);
        entry->name = fName::Intern("t_diffuse").Handle();
        entry->type = 0;  // a colour
        entry->value = colour;
        made->effectName = fName::Intern(effect).Handle();
        made->textureEntryCount = 1;
        made->textureEntries = Ptr32<FragmentMaterialEntry>::Make(entry);
    }
    // Two quads side by side in clip space (the scene's world-to-clip
    // matrix is the identity), both wound as faces towards the viewer: the
    // left one's normal points against the light's direction, the right
    // one's along it.
    const frModelData* TwoFaces() {
        mdw::SetDesc desc;
        desc.decls.push_back({{{"texcoord", 0, f3dFormat_R32G32f_In32}}});
        mdw::PartDesc part;
        for (int face = 0; face < 2; ++face) {
            const float x0 = face == 0 ? -0.9f : 0.1f, x1 = x0 + 0.8f;
            const float n[3] = {0.0f, 0.0f, face == 0 ? -1.0f : 1.0f};
            for (int c = 0; c < 4; ++c) {
                const float x = (c == 1 || c == 2) ? x1 : x0, y = c >= 2 ? 0.8f : -0.8f;
                PutVertex(part.vertices, x, y, 0.5f, n, x, y);
            }
        }
        desc.parts.push_back(part);
        mdw::ModelDesc m;
        m.name = "box";
        m.sphere[3] = 2.0f;
        m.slots = {{"boxmat", 0, 0}};
        m.items = {{0, 0, 0, 1, 1, 1}};
        m.draws = {{0, 0}};
        mdw::MeshDesc mesh;
        mesh.vertexCount = 8;
        mesh.itemMask = 1;
        mesh.sections.push_back({4, -1, 0});
        mesh.indices = {0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6};
        m.meshes.push_back(mesh);
        desc.models.push_back(m);
        const frModelSetData* set = written.Load(desc);
        return set ? &set->models.Get()[0] : nullptr;
    }
    // The first model of a set the model writer makes from a description.
    const frModelData* FromText(const char* text) {
        mdw::SetDesc desc;
        std::string name, error;
        EXPECT_TRUE(mdw::ParseModelText(text, desc, name, error)) << error;
        const frModelSetData* set = written.Load(desc);
        return set ? &set->models.Get()[0] : nullptr;
    }
    std::vector<uint32_t> Draw(const frModelData* model, const Matrix44& world = Matrix44::Identity(),
                               frAnimPoseSource* root = nullptr) {
        f3dSurface* back = m_device->GetBackBufferSurface();
        m_device->SetRenderTarget(0, back);
        f3dSurface* depth = m_device->CreateSurface(f3dFormat_D24unS8u_In32, 0, kSize, kSize, kf3dSurfaceDepthStencil);
        EXPECT_TRUE(depth && depth->EnsureCreated());
        m_device->SetDepthStencil(depth);
        m_device->Clear(kf3dClearColourTargets | kf3dClearDepth, f3dColour{0xFF000000u}, 1.0f, 0);
        frMeshNode node(layer.get(), m_device, nullptr);
        EXPECT_EQ(node.DescribeLayerGroups(), 5u);
        fRenderPassGroup* group = layer->groups[0];
        fRenderMaterial* passObject = new fRenderMaterial(group);
        fRenderDirectionalLight sun;
        sun.direction = Vector4(0.0f, 0.0f, 1.0f, 0.0f);
        sun.colour = Vector4(0.6f, 0.6f, 0.6f, 1.0f);
        const float ambient[3] = {0.2f, 0.2f, 0.2f};
        passObject->context.ambientColour = ambient;
        passObject->context.directionalLights[0] = &sun;
        passObject->context.directionalCount = 1;
        fRenderView view(nullptr);
        layer->AddView(&view);
        node.CreateLayerBinding(&view);
        {
            frModelInstance instance(&node, nullptr, model, root, 1, frModelMaterialOptions{});
            instance.world = world;
            instance.SetPassReference(0, passObject);
            group->Renumber();
            passObject->sortIndex = 0;
            node.Prepare();
            EXPECT_TRUE(node.SubmitInstance(&view, &instance, 0, ~0u));
            node.Finish();
            node.OnFrameBegin();
            node.BeginPass(&view, group);
            EXPECT_NE(node.sortedBatches, nullptr);
            for (uint32_t i = 0; i < group->passCapacity; ++i) node.DrawPass(&view, group, group->passes[i]);
            node.OnFrameEnd();
            node.FlushFrame();
        }
        layer->RemoveView(&view);
        passObject->Release();
        m_device->SetDepthStencil(nullptr);
        if (depth) depth->Release();
        return ReadBackBuffer();
    }

    fFragmentLayerClient client;
    std::unique_ptr<fFragmentRenderLayer> layer;
    Maps maps;
    model_test::WrittenModelSet written;
    std::vector<void*> blocks;
};

// Within 3 of 255 per channel.
void ExpectColour(uint32_t got, float r, float g, float b, const char* what) {
    const int want[3] = {int(r * 255.0f + 0.5f), int(g * 255.0f + 0.5f), int(b * 255.0f + 0.5f)};
    const int have[3] = {int((got >> 16) & 0xFF), int((got >> 8) & 0xFF), int(got & 0xFF)};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(have[c], want[c], 3) << what << " channel " << c << std::hex << " " << got;
}

TEST_F(LitImageTest, TheFaceTurnedToTheLightIsBrighterAndBothShowTheTexture) {
    MakeMaterial(0xFFFF8040u);  // red 1, green 0.5, blue 0.25
    const frModelData* model = TwoFaces();
    ASSERT_NE(model, nullptr);
    const std::vector<uint32_t> image = Draw(model);
    ASSERT_EQ(image.size(), size_t(kSize) * kSize);
    const uint32_t row = kSize / 2;
    // Lit: the texel times (0.2 + 0.6); turned away: times 0.2.
    ExpectColour(image[row * kSize + kSize / 4], 0.8f, 0.4f, 0.2f, "lit face");
    ExpectColour(image[row * kSize + 3 * kSize / 4], 0.2f, 0.1f, 0.05f, "face turned away");
    ExpectColour(image[2 * kSize + 2], 0.0f, 0.0f, 0.0f, "outside both");
    // Mirrored in x, the faces turn their backs to the viewer: culled.
    Matrix44 mirror = Matrix44::Identity();
    mirror.row[0].x = -1.0f;
    const std::vector<uint32_t> back = Draw(model, mirror);
    ASSERT_EQ(back.size(), size_t(kSize) * kSize);
    for (uint32_t x : {kSize / 4, 3 * kSize / 4}) ExpectColour(back[row * kSize + x], 0.0f, 0.0f, 0.0f, "back face");
}

// A unit box of the model writer, turned so that three faces show, under a
// sun along the view: each face has its own brightness, 0.2 + 0.6 x the
// cosine between its normal and the way back to the sun.
TEST_F(LitImageTest, AWrittenBoxShowsEachFaceByItsTurnToTheLight) {
    MakeMaterial(0xFFFFFFFFu);
    const frModelData* model = FromText("model box\nbox 1 1 1\n");
    ASSERT_NE(model, nullptr);
    const float a = 0.5f, b = 0.6f;  // about x, then about y
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    // Rows: the box's axes in the world (x then y turn), half size, at z 0.5.
    const Vector4 axes[3] = {Vector4(cb, 0.0f, -sb, 0.0f), Vector4(sa * sb, ca, sa * cb, 0.0f),
                             Vector4(ca * sb, -sa, ca * cb, 0.0f)};
    Matrix44 world = Matrix44::Identity();
    for (int r = 0; r < 3; ++r) world.row[r] = axes[r] * 0.5f;
    world.row[3] = Vector4(0.0f, 0.0f, 0.5f, 1.0f);
    const std::vector<uint32_t> image = Draw(model, world);
    ASSERT_EQ(image.size(), size_t(kSize) * kSize);
    // The faces turned to the viewer (normal z below 0) and their levels.
    std::vector<int> levels;
    for (int axis = 0; axis < 3; ++axis) {
        const float z = axes[axis].z < 0.0f ? axes[axis].z : -axes[axis].z;
        levels.push_back(int((0.2f + 0.6f * -z) * 255.0f + 0.5f));
    }
    std::vector<size_t> counts(3, 0);
    size_t covered = 0, matched = 0;
    for (uint32_t pixel : image) {
        if ((pixel & 0xFFFFFFu) == 0) continue;
        ++covered;
        const int red = int((pixel >> 16) & 0xFF);
        for (size_t f = 0; f < 3; ++f)
            if (std::abs(red - levels[f]) <= 3) {
                ++counts[f];
                ++matched;
                break;
            }
    }
    EXPECT_GT(covered, 300u);
    EXPECT_GT(matched * 100, covered * 95) << "edge pixels aside, every pixel is one face's level";
    for (size_t f = 0; f < 3; ++f) EXPECT_GT(counts[f], 40u) << "face " << f << " level " << levels[f];
}

// The game's two scene nodes draw one pass group in two ranges (passes 0
// to 19, then 20 and 21) between one BeginPass and one EndPass: each batch
// is drawn once, in key order (here the pass objects' sort indices), and
// once more in the shadow group with the material's shadow caster.
TEST_F(LitImageTest, TwoSceneRangesDrawEachBatchOnceInKeyOrder) {
    MakeMaterial(0xFFFFFFFFu);
    const frModelData* model = FromText("model box\nbox 0.5 0.5 0.5\n");
    ASSERT_NE(model, nullptr);
    frMeshNode node(layer.get(), m_device, nullptr);
    ASSERT_EQ(node.DescribeLayerGroups(), 5u);
    fRenderPassGroup* scene = layer->groups[0];
    fRenderPassGroup* shadow = layer->groups[3];
    fRenderMaterial* objects[3] = {new fRenderMaterial(scene), new fRenderMaterial(scene), new fRenderMaterial(shadow)};
    fRenderView view(nullptr);
    layer->AddView(&view);
    node.CreateLayerBinding(&view);
    namespace record = platform::gpu::record;
    {
        frModelInstance a(&node, nullptr, model, nullptr, 1, frModelMaterialOptions{});
        frModelInstance b(&node, nullptr, model, nullptr, 1, frModelMaterialOptions{});
        a.world.row[3] = Vector4(-0.5f, 0.0f, 0.5f, 1.0f);
        b.world.row[3] = Vector4(0.5f, 0.0f, 0.5f, 1.0f);
        a.SetPassReference(0, objects[0]);
        b.SetPassReference(0, objects[1]);
        a.SetPassReference(3, objects[2]);
        b.SetPassReference(3, objects[2]);
        scene->Renumber();
        shadow->Renumber();
        objects[0]->sortIndex = 1;  // a after b
        objects[1]->sortIndex = 0;
        node.Prepare();
        ASSERT_TRUE(node.SubmitInstance(&view, &a, 0, ~0u));
        ASSERT_TRUE(node.SubmitInstance(&view, &b, 0, ~0u));
        node.Finish();
        node.OnFrameBegin();
        record::ClearDrawLog();
        layer->BeginPass(&view, scene);
        for (uint32_t i = 0; i < 20; ++i) layer->ExecutePass(scene->passes[i]);
        for (uint32_t i = 20; i < 22; ++i) layer->ExecutePass(scene->passes[i]);
        layer->EndPass();
        std::vector<record::DrawRecord> draws = record::GetDrawLog();
        ASSERT_EQ(draws.size(), 2u);
        // The object transform's first column ends with the world's x.
        EXPECT_FLOAT_EQ(draws[0].state.FloatConstant(record::kConstVertexF, 8)[3], 0.5f) << "b first";
        EXPECT_FLOAT_EQ(draws[1].state.FloatConstant(record::kConstVertexF, 8)[3], -0.5f);
        layer->BeginPass(&view, shadow);
        for (uint32_t i = 0; i < shadow->passCapacity; ++i) layer->ExecutePass(shadow->passes[i]);
        layer->EndPass();
        draws = record::GetDrawLog();
        ASSERT_EQ(draws.size(), 4u);
        EXPECT_NE(draws[2].state.shaders->pixelCode, draws[0].state.shaders->pixelCode) << "the shadow caster";
        node.OnFrameEnd();
        node.FlushFrame();
    }
    layer->RemoveView(&view);
    for (fRenderMaterial* o : objects) o->Release();
}

// A box skinned (on the CPU) to the second bone of a written skeleton and
// drawn lit from the skinned output: at the rest pose it stands where it
// was written; with the bone raised by 0.4 it is drawn 0.4 higher (a fifth
// of the image), lit alike.
TEST_F(LitImageTest, ASkinnedBoxFollowsItsBoneAndIsLitFromTheSkinnedOutput) {
    MakeMaterial(0xFFFFFFFFu);
    const frModelData* model = FromText(
        "model arm\n"
        "bone root - 0 0 0\n"
        "bone tip root 0.3 -0.2 0\n"
        "box 0.6 0.6 0.1 at 0.3 -0.2 0.5 skin tip 1\n");
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->skeleton.Get(), nullptr);
    PoseRoot root(model->skeleton.Get());
    root.poses[1].row[3] = Vector4(0.3f, -0.2f, 0.0f, 1.0f);  // the rest place
    auto rows = [](const std::vector<uint32_t>& image, uint32_t* lit) {
        double sum = 0;
        size_t n = 0;
        *lit = 0;
        for (size_t i = 0; i < image.size(); ++i) {
            if ((image[i] & 0xFFFFFFu) == 0) continue;
            sum += double(i / kSize);
            ++n;
            if (std::abs(int((image[i] >> 16) & 0xFF) - 204) <= 3) ++*lit;
        }
        return n ? sum / double(n) : -1.0;
    };
    uint32_t litRest = 0, litRaised = 0;
    const double rest = rows(Draw(model, Matrix44::Identity(), &root), &litRest);
    root.poses[1].row[3].y += 0.4f;
    const double raised = rows(Draw(model, Matrix44::Identity(), &root), &litRaised);
    EXPECT_GT(litRest, 300u) << "the front face, lit by the sun along the view: 0.2 + 0.6";
    EXPECT_NEAR(double(litRaised), double(litRest), 0.1 * litRest) << "the same face, rows rounded apart";
    // y up in clip space is up the image: 0.4 of the half height of 64.
    EXPECT_NEAR(rest - raised, 0.4 * kSize / 2, 1.0);
}

// The same skinned box, posed alike, drawn once skinned on the CPU (Lit on
// the skinned output) and once by the vertex shader (LitSkin with the
// palette): the images agree within 3 of 255 per channel on all but the
// edge pixels (1 in 100).
TEST_F(LitImageTest, CpuAndGpuSkinningDrawTheSameImage) {
    MakeMaterial(0xFFFFFFFFu);
    MakeMaterial(0xFFFFFFFFu, "LitSkin", &maps.skinMaterial);
    const char* const kArm =
        "model arm\n"
        "bone root - 0 0 0\n"
        "bone tip root 0.3 -0.2 0\n"
        "box 0.6 0.6 0.1 at 0.3 -0.2 0.5 skin tip 0.7 root 0.3%s\n";
    char text[256];
    std::snprintf(text, sizeof text, kArm, "");
    const frModelData* cpu = FromText(text);
    ASSERT_NE(cpu, nullptr);
    model_test::WrittenModelSet second;
    mdw::SetDesc desc;
    std::string name, error;
    std::snprintf(text, sizeof text, kArm, " gpu");
    ASSERT_TRUE(mdw::ParseModelText(text, desc, name, error)) << error;
    const frModelSetData* set = second.Load(desc);
    ASSERT_NE(set, nullptr);
    const frModelData* gpu = &set->models.Get()[0];
    ASSERT_EQ(frSkinVertexFormat::Mode(gpu->meshes.Get()[0].flags), frSkinVertexFormat::kModePalette);
    auto pose = [](PoseRoot& root) {
        root.poses[1].row[0] = Vector4(0.8f, 0.6f, 0.0f, 0.0f);  // turned about z
        root.poses[1].row[1] = Vector4(-0.6f, 0.8f, 0.0f, 0.0f);
        root.poses[1].row[3] = Vector4(0.3f, -0.1f, 0.0f, 1.0f);
    };
    PoseRoot cpuRoot(cpu->skeleton.Get()), gpuRoot(gpu->skeleton.Get());
    pose(cpuRoot);
    pose(gpuRoot);
    const std::vector<uint32_t> a = Draw(cpu, Matrix44::Identity(), &cpuRoot);
    const std::vector<uint32_t> b = Draw(gpu, Matrix44::Identity(), &gpuRoot);
    ASSERT_EQ(a.size(), b.size());
    size_t covered = 0, differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        covered += (a[i] & 0xFFFFFFu) != 0;
        bool same = true;
        for (int shift : {0, 8, 16}) same = same && std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) <= 3;
        differ += !same;
    }
    EXPECT_GT(covered, 300u);
    EXPECT_LE(differ * 100, a.size()) << differ << " of " << covered;
    second.Unload();
}

}  // namespace
