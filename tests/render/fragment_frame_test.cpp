// Whole frames of the fragment render layer on the software backend: a
// pipeline node on the back buffer draws through the screen-quad drawer,
// and a scene node draws a material-node item of the unlit effect; the back
// buffer holds what they drew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/job/fJobSystem.h"
#include "core/support/TempDir.h"
#include "effect/EffectWriter.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/fragment/fFragmentDepthOfFieldEffect.h"
#include "render/fragment/fFragmentGlareEffect.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentMaterialNode.h"
#include "render/fragment/fFragmentMultiPassNode.h"
#include "render/fragment/fFragmentNode.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScaledSceneNode.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentScreenQuad.h"
#include "render/fragment/fFragmentView.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/support/RasterCoverage.h"
#include "render/support/SoftRenderFixture.h"
#include "render/support/TriangleItem.h"

namespace {

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 16;
// The packed words read back from the B8G8R8A8 target hold alpha, red, green and blue from the
// high byte down, so this is opaque black, the clear colour every node here uses.
constexpr uint32_t kBlack = 0xFF000000u;

// Clears its target to black, then fills the left half with the clear
// technique of the utility effect in the colour given.
class HalfFillNode : public fFragmentNode {
public:
    // The target is the full frame although Execute fills only the left half, so the right half
    // keeps the black clear. Init runs before the target format and clear settings are set on the
    // node.
    HalfFillNode(fFragmentPipeline* p, fFragmentScreenQuad* quad_, const float colour_[4]) : fFragmentNode(p), quad(quad_) {
        Init();
        SetTargetFormat(kWidth, kHeight, f3dFormat_B8G8R8A8un_In8, 0);
        clearFlags = kFragmentClearColour;
        clearColour = f3dColour{kBlack};
        for (int i = 0; i < 4; ++i) colour[i] = colour_[i];
    }
    // If either the bound target or the drawer's effect is missing, the node returns without
    // drawing and drawnInto stays null, which the first test's check on drawnInto reports.
    void Execute() override {
        f3dSurface* target = pipeline->BindNodeTargets(this, nullptr);
        f3dxEffect* effect = quad->GetEffect();
        if (!target || !effect) return;
        f3dDevice* device = pipeline->GetDevice();
        // A viewport of width kWidth / 2 (16 of 32 pixels) confines the full-screen quad to
        // columns 0 to 15.
        device->SetViewport(f3dViewport{0, 0, int32_t(kWidth / 2), int32_t(kHeight), 0.0f, 1.0f});
        effect->SetValue(quad->GetHandle(fFragmentScreenQuad::kClearColour), colour);
        f3dxEffectPool* pool = pipeline->layer->pool;
        // The effect and the clear technique are set on the pool before Commit and the draw, and
        // currentEffect is reset to null afterwards, so later work in the frame does not find this
        // node's effect still current.
        pool->currentEffect = effect;
        pool->currentTechnique = fFragmentScreenQuad::kTechniqueClear;
        if (effect->Commit()) quad->DrawFullScreen(target, false, false);
        pool->currentEffect = nullptr;
        drawnInto = target;
    }
    fFragmentScreenQuad* quad;
    float colour[4];
    f3dSurface* drawnInto = nullptr;
};

// SetUp stops after a fatal failure in the base fixture, and starts the job system before the
// device is created.
class FragmentFrame : public SoftRenderFixture {
protected:
    void SetUp() override {
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        CreateDevice(kWidth, kHeight);
    }
    void TearDown() override {
        // Node, then layer, then the job system: the node was built on one of the layer's
        // pipelines, so it is destroyed first.
        m_node.reset();
        m_layer.reset();
        fJobSystem::Shutdown();
        SoftRenderFixture::TearDown();
    }
    std::unique_ptr<fFragmentRenderLayer> m_layer;
    std::unique_ptr<HalfFillNode> m_node;
};

TEST_F(FragmentFrame, ANodeOnTheBackBufferDrawsAQuadThroughTheScreenQuadDrawer) {
    // With a null client and no archive, the layer still makes exactly one pipeline and the
    // screen-quad drawer that HalfFillNode draws through.
    m_layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, m_pool, nullptr, nullptr);
    ASSERT_EQ(m_layer->pipelines.Count(), 1u);
    fFragmentPipeline* pipe = m_layer->pipelines[0];
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    m_node = std::make_unique<HalfFillNode>(pipe, m_layer->screenQuad, colour);
    f3dSurface* back = m_device->GetBackBufferSurface();
    pipe->SetRoot(m_node.get());
    pipe->SetOutputSurface(back);

    // The back buffer starts as something else everywhere.
    m_device->SetRenderTarget(0, back);
    // 0xFF0000FF is opaque blue, which matches neither expected value, so any pixel the frame
    // leaves unwritten is counted as wrong.
    m_device->Clear(kf3dClearColourTargets, f3dColour{0xFF0000FFu}, 1.0f, 0);

    // Prepare must come before Render; together they make one frame.
    m_layer->Prepare();
    m_layer->Render();
    EXPECT_EQ(m_node->drawnInto, back);

    // Left half the quad's colour (red 255, green 127 or 128), right half
    // the node's clear.
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight);
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t got = pixels[y * kWidth + x];
            bool ok;
            // The mask keeps alpha, red and blue, which must be FF, FF and 00. Green is checked
            // apart because 0.5 × 255 = 127.5 may round to either 127 or 128.
            if (x < kWidth / 2) {
                const uint32_t green = got >> 8 & 0xFF;
                ok = (got & 0xFFFF00FFu) == 0xFFFF0000u && (green == 127 || green == 128);
            } else {
                ok = got == kBlack;
            }
            // Every wrong pixel is counted, but only the first three are reported, so a fully
            // wrong frame gives three messages and a count.
            if (!ok && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
        }
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// A scene node's frame

namespace ew = effectwriter;

// A 48 by 32 frame, aspect 1.5, which the camera's aspectRatio repeats. kGreen is opaque green,
// the colour the unlit item draws in.
constexpr uint32_t kSceneWidth = 48;
constexpr uint32_t kSceneHeight = 32;
constexpr uint32_t kGreen = 0xFF00FF00u;

// A test "GlobalInclude": the one global the unlit effect reads.
std::vector<uint8_t> TestGlobalInclude() {
    // The description lists its globals and holds one leaf, gWorldToClipMatrix, placed in the
    // global table. A failed build is reported, but its bytes are returned anyway.
    ew::Description d;
    d.listGlobals = true;
    d.params = {ew::InTable(ew::Leaf("gWorldToClipMatrix", 3, 4, 4), ew::kGlobal)};
    ew::Result r = ew::BuildEffect(d);
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

// The authored unlit effect, built from its description.
std::vector<uint8_t> UnlitEffect() {
    const std::string text = testsupport::ReadFileText(std::string(FE_EFFECTS_DIR) + "/unlit.fxd");
    const std::filesystem::path back = std::filesystem::current_path();
    // The working directory is restored right after parsing and before the result is checked, so a
    // failed parse does not leave it changed for later tests.
    std::filesystem::current_path(FE_EFFECTS_DIR);  // shader files are named from there
    ew::Description d;
    std::string error;
    const bool parsed = ew::ParseDescription(text, &d, &error);
    std::filesystem::current_path(back);
    EXPECT_TRUE(parsed) << error;
    ew::Result r = ew::BuildEffect(d);
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

using render_test::TriangleItem;

// Submits the item to every view it is asked to cull.
class SubmittingClient : public fFragmentLayerClient {
public:
    // Every view the layer culls gets the item, with all bits of the mask set.
    void CullAndSubmit(fRenderView* view) override { fRenderLayerBase::AddLayerPair(view, item, ~0u); }
    fRenderNodeBinding* item = nullptr;
};


// SetUp starts the file system before the job system and creates the device before building the
// effect archive.
class SceneFrame : public SoftRenderFixture {
protected:
    void SetUp() override {
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fFileSystem::Init());
        ASSERT_TRUE(fJobSystem::Initialise());
        CreateDevice(kSceneWidth, kSceneHeight);
        if (HasFatalFailure()) return;
        // The archive's two entries are looked up by name: the layer finds the unlit effect with
        // GetEffect("Unlit").
        ew::Result archive = ew::BuildArchive({}, {{"GlobalInclude", TestGlobalInclude()}, {"Unlit", UnlitEffect()}});
        ASSERT_TRUE(archive.ok) << archive.error;
        m_archive = m_home + "/effects.arc";
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before any test constructs a layer that reads it.
        std::ofstream(m_archive, std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.bytes.data()), std::streamsize(archive.bytes.size()));
    }
    void TearDown() override {
        // The item goes first, then the material and pass state by Release because they are held
        // as raw reference-counted pointers, then the nodes and the layer. The systems are shut
        // down in the reverse order of SetUp.
        m_item.reset();
        if (m_material) m_material->Release();
        if (m_state) m_state->Release();
        m_scene.reset();
        m_node.reset();
        m_layer.reset();
        fJobSystem::Shutdown();
        fFileSystem::Release();
        SoftRenderFixture::TearDown();
    }

    std::string m_archive;
    SubmittingClient m_client;
    std::unique_ptr<fFragmentRenderLayer> m_layer;
    std::unique_ptr<fFragmentMaterialNode> m_node;
    std::unique_ptr<fFragmentSceneNode> m_scene;
    std::unique_ptr<TriangleItem> m_item;
    fRenderMaterial* m_material = nullptr;
    fFragmentPassState* m_state = nullptr;
};

TEST_F(SceneFrame, ASceneNodeOnTheBackBufferDrawsTheProjectedTriangle) {
    // This layer has a client, so each view it culls gets the triangle, and it loads its effects
    // from the archive SetUp wrote.
    m_layer = std::make_unique<fFragmentRenderLayer>(&m_client, m_device, m_pool, "effects", m_archive.c_str());
    f3dxEffect* unlit = m_layer->GetEffect("Unlit");
    ASSERT_NE(unlit, nullptr);
    fFragmentPipeline* pipe = m_layer->pipelines[0];
    auto* group = static_cast<fFragmentPassGroup*>(m_layer->groups[0]);

    m_node = std::make_unique<fFragmentMaterialNode>(m_layer.get());
    m_scene = std::make_unique<fFragmentSceneNode>(pipe, 0u);
    m_scene->SetTargetFormat(kSceneWidth, kSceneHeight, f3dFormat_B8G8R8A8un_In8, 0);
    // Colour and depth-stencil are both cleared, so pixels outside the triangle read kBlack.
    m_scene->clearFlags = kFragmentClearColour | kFragmentClearDepthStencil;
    m_scene->clearColour = f3dColour{kBlack};
    f3dxCamera* camera = m_scene->view->camera;
    // The camera is 4 units back from the origin and a little off-centre. Setting dirty to
    // kCameraDirtyAll makes the camera rebuild from the new position, field of view and aspect.
    camera->position = Vector4(0.3f, -0.2f, -4.0f, 1.0f);
    camera->fieldOfView = 1.0f;
    camera->aspectRatio = float(kSceneWidth) / float(kSceneHeight);
    camera->dirty = kCameraDirtyAll;
    pipe->SetRoot(m_scene.get());
    pipe->SetOutputSurface(m_device->GetBackBufferSurface());

    // One item of the unlit effect in the opaque pass, in green.
    m_state = new fFragmentPassState(group->passes[fFragmentPassGroupSet::kOpaquePass], unlit, 0, nullptr, nullptr);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    m_state->drawEffect->SetValue(m_state->drawEffect->FindParameter(nullptr, "c_colour", false), green);
    m_material = new fRenderMaterial(group);
    const f3dVertexElementDesc position[1] = {{f3dFormat_R32G32B32f_In32, "position", 0}};
    // The one-element format matches the corners array below: each vertex is three floats named
    // "position".
    f3dVertexStreamFormat* format = m_device->GetStreamFormats().Create(position, 1, 0, -1);
    ASSERT_NE(format, nullptr);
    // Three corners (x, y, z): (-1.3, -0.9, 0), (1.1, 1.25, 0.5) and (1.4, -1.1, 0.2).
    const float corners[9] = {-1.3f, -0.9f, 0.0f, 1.1f, 1.25f, 0.5f, 1.4f, -1.1f, 0.2f};
    m_item = std::make_unique<TriangleItem>(m_node.get(), format, corners);
    auto* set = new fRenderPassStateSet();
    set->Set(group->index, m_state);
    m_item->SetSource(set);
    // The test drops its own reference to the set once the item has it as its source.
    set->Release();
    ASSERT_TRUE(m_item->SetMaterial(group, m_material));
    // The client gets the item only now, after the item's source and material are set, so the cull
    // in Prepare submits a complete item.
    m_client.item = m_item.get();

    m_layer->Prepare();
    m_layer->Render();
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    // The format is released only after the frame has been drawn and read back, since the draw
    // used it.
    format->Release();
    ASSERT_EQ(pixels.size(), size_t(kSceneWidth) * kSceneHeight);

    // The triangle as the camera's own matrices put it on the screen.
    auto window = [&](const float* p) { return render_test::ProjectToWindow(*camera, p, kSceneWidth, kSceneHeight); };
    const render_test::WindowFixed a = window(corners), b = window(corners + 3), c = window(corners + 6);
    int wrong = 0, inside = 0;
    for (uint32_t y = 0; y < kSceneHeight; ++y)
        for (uint32_t x = 0; x < kSceneWidth; ++x) {
            const bool in = render_test::CoversPixelCentre(a, b, c, x, y);
            inside += in;
            const uint32_t got = pixels[y * kSceneWidth + x];
            if (got != (in ? kGreen : kBlack) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
        }
    // At least 100 of the 1536 pixels must be inside, so the test cannot pass on a triangle that
    // projects to nearly nothing.
    EXPECT_GT(inside, 100);
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// Post effects on the back buffer

// A post-effect source: the half fill, or (uniform) only its clear; its
// depth output hands on the texture the test gives it.
class PostSource : public HalfFillNode {
public:
    PostSource(fFragmentPipeline* p, fFragmentScreenQuad* quad_, const float colour_[4]) : HalfFillNode(p, quad_, colour_) {
        // depthReadable is set so the pipeline may link this node's depth port, whose texture
        // comes from GetDepthTexture.
        depthReadable = 1;
    }
    void Execute() override {
        // In uniform mode the node only binds its targets, so the whole target takes clearColour
        // and nothing else is drawn.
        if (!uniform) return HalfFillNode::Execute();
        drawnInto = pipeline->BindNodeTargets(this, nullptr);
    }
    // Null until a test supplies a texture. Tests reset it to null before releasing the texture.
    f3dTexture* GetDepthTexture() const override { return depth; }
    bool uniform = false;
    f3dTexture* depth = nullptr;
};

class PostFrame : public FragmentFrame {
protected:
    void SetUp() override {
        FragmentFrame::SetUp();
        if (HasFatalFailure()) return;
        // A layer with no client or archive is enough here: the post effects use the pipeline and
        // the screen-quad drawer.
        m_layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, m_pool, nullptr, nullptr);
        m_pipe = m_layer->pipelines[0];
        const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
        m_source = std::make_unique<PostSource>(m_pipe, m_layer->screenQuad, colour);
        m_pipe->SetOutputSurface(m_device->GetBackBufferSurface());
    }
    void TearDown() override {
        // The root is cleared before the source is destroyed, so the pipeline is not left pointing
        // at a freed node.
        if (m_pipe) m_pipe->SetRoot(nullptr);
        m_source.reset();
        FragmentFrame::TearDown();
    }
    // Runs a frame with the node as the root over a blue back buffer.
    std::vector<uint32_t> Frame(fFragmentNode* root) {
        m_pipe->SetRoot(root);
        m_device->SetRenderTarget(0, m_device->GetBackBufferSurface());
        // The blue clear before each frame makes a pixel the root never writes differ from any
        // expected colour.
        m_device->Clear(kf3dClearColourTargets, f3dColour{0xFF0000FFu}, 1.0f, 0);
        m_layer->Prepare();
        m_layer->Render();
        return ReadBackBuffer();
    }
    fFragmentPipeline* m_pipe = nullptr;
    std::unique_ptr<PostSource> m_source;
};

TEST_F(PostFrame, DisabledDepthOfFieldAndTheDisabledGlareCopyReproduceTheColour) {
    const std::vector<uint32_t> want = Frame(m_source.get());
    ASSERT_EQ(want.size(), size_t(kWidth) * kHeight);
    // want.front() is pixel (0, 0), orange, and want.back() is (31, 15), black. Their differing
    // shows the frame has an edge that a changed image would alter.
    ASSERT_NE(want.front(), want.back()) << "the source is not uniform";

    fFragmentDepthOfFieldEffect dof(m_layer.get());
    {
        fFragmentMultiPassNode node(m_pipe, m_pipe->effect, &dof);
        node.SetTargetFormat(kWidth, kHeight, f3dFormat_B8G8R8A8un_In8, 0);
        // With both blurs off, the node should pass the source's colour, linked to its input 2,
        // through unchanged, so the frames must match exactly.
        node.nearEnabled = node.farEnabled = 0;
        ASSERT_TRUE(m_pipe->Link(m_source.get(), kFragmentPortColour, &node, 2));
        EXPECT_EQ(Frame(&node), want);
        // The root is cleared before the link is undone, and the block's end destroys the node
        // only after both.
        m_pipe->SetRoot(nullptr);
        m_pipe->Unlink(m_source.get(), kFragmentPortColour, &node, 2);
    }
    fFragmentGlareEffect glare(m_layer.get());
    fFragmentView view(m_pipe, nullptr, "Glare");
    m_layer->AddView(&view);
    // The glare node is not enabled here, so its output should be a plain copy of the source.
    std::unique_ptr<fFragmentScaledSceneNode> node(m_pipe->CreateLayerNode(&view, 0, &glare, 2.0f));
    node->SetTargetFormat(kWidth, kHeight, f3dFormat_B8G8R8A8un_In8, 0);
    ASSERT_TRUE(m_pipe->Link(m_source.get(), kFragmentPortColour, node.get(), 2));
    EXPECT_EQ(Frame(node.get()), want);
    m_pipe->SetRoot(nullptr);
    m_pipe->Unlink(m_source.get(), kFragmentPortColour, node.get(), 2);
}

TEST_F(PostFrame, AUniformColourAtUniformDepthComesThroughTheDepthOfFieldChain) {
    // The source is one colour; its depth one value, 0.5, inside the near
    // blur of the default ranges.
    m_source->uniform = true;
    // The source fills the whole frame with 0xFF336699. The depth texture below is a render
    // target, so its value is written with a colour clear.
    m_source->clearColour = f3dColour{0xFF336699u};
    f3dTexture* depth = m_device->CreateTexture(f3dFormat_R32f_In32, kWidth, kHeight, 1, kf3dTextureRenderTarget);
    ASSERT_NE(depth, nullptr);
    f3dSurface* depthSurface = depth->GetSurface(0, 0);
    m_device->SetRenderTarget(0, depthSurface);
    m_device->Clear(kf3dClearColourTargets, f3dColour{0xFF808080u}, 1.0f, 0);
    m_source->depth = depth;

    fFragmentDepthOfFieldEffect dof(m_layer.get());
    fFragmentMultiPassNode node(m_pipe, m_pipe->effect, &dof);
    node.SetTargetFormat(kWidth, kHeight, f3dFormat_B8G8R8A8un_In8, 0);
    ASSERT_TRUE(m_pipe->Link(m_source.get(), kFragmentPortColour, &node, 2));
    ASSERT_TRUE(m_pipe->Link(m_source.get(), kFragmentPortDepth, &node, 3));
    // Each case must keep every colour channel within 2 of the source; the case with both blurs
    // off is covered by the previous test.
    for (const auto& [nearOn, farOn] : {std::pair{1, 1}, std::pair{1, 0}, std::pair{0, 1}}) {
        node.nearEnabled = uint8_t(nearOn);
        node.farEnabled = uint8_t(farOn);
        const std::vector<uint32_t> pixels = Frame(&node);
        // farBlur.texture must exist even in the case with the far blur disabled.
        ASSERT_NE(node.farBlur.texture, nullptr);
        int wrong = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            bool ok = true;
            // Shifts 0, 8 and 16 cover blue, green and red; alpha is not compared.
            for (int shift = 0; shift < 24; shift += 8) {
                const int got = int(pixels[i] >> shift & 0xFF), want = int(0xFF336699u >> shift & 0xFF);
                ok = ok && std::abs(got - want) <= 2;
            }
            if (!ok && ++wrong <= 3) ADD_FAILURE() << nearOn << farOn << " pixel " << i << ": " << std::hex << pixels[i];
        }
        EXPECT_EQ(wrong, 0);
    }
    // Root, links and the source's depth pointer are all cleared before the surface and texture
    // are released.
    m_pipe->SetRoot(nullptr);
    m_pipe->Unlink(m_source.get(), kFragmentPortColour, &node, 2);
    m_pipe->Unlink(m_source.get(), kFragmentPortDepth, &node, 3);
    m_source->depth = nullptr;
    depthSurface->Release();
    depth->Release();
}

TEST_F(PostFrame, TheFarBlurSoftensAnEdgeBeyondTheFarRangeAndKeepsFlatAreas) {
    // Left half orange, right half black, all at depth 1.0: beyond the far
    // range (0, 0.5), so the far blend takes the blurred image throughout.
    f3dTexture* depth = m_device->CreateTexture(f3dFormat_R32f_In32, kWidth, kHeight, 1, kf3dTextureRenderTarget);
    ASSERT_NE(depth, nullptr);
    f3dSurface* depthSurface = depth->GetSurface(0, 0);
    m_device->SetRenderTarget(0, depthSurface);
    // Clearing with all-ones gives the depth 1.0 that the comment above relies on.
    m_device->Clear(kf3dClearColourTargets, f3dColour{0xFFFFFFFFu}, 1.0f, 0);
    m_source->depth = depth;
    // The reference frame is the half fill with no post effect: orange in columns 0 to 15 and
    // black in 16 to 31.
    const std::vector<uint32_t> sharp = Frame(m_source.get());

    fFragmentDepthOfFieldEffect dof(m_layer.get());
    fFragmentMultiPassNode node(m_pipe, m_pipe->effect, &dof);
    node.SetTargetFormat(kWidth, kHeight, f3dFormat_B8G8R8A8un_In8, 0);
    node.nearEnabled = 0;
    // With the near blur off and the far range set to (0, 0.5), only the far blur acts.
    node.SetFarRange(0.0f, 0.5f);
    ASSERT_TRUE(m_pipe->Link(m_source.get(), kFragmentPortColour, &node, 2));
    ASSERT_TRUE(m_pipe->Link(m_source.get(), kFragmentPortDepth, &node, 3));
    const std::vector<uint32_t> pixels = Frame(&node);
    ASSERT_EQ(pixels.size(), sharp.size());
    for (uint32_t y = 0; y < kHeight; ++y) {
        const uint32_t* row = &pixels[y * kWidth];
        // Columns 0 and 31 must equal the sharp frame exactly: the blurred image there is uniform,
        // as the test's name puts it.
        EXPECT_EQ(row[0], sharp[y * kWidth]) << "row " << y;
        EXPECT_EQ(row[kWidth - 1], sharp[y * kWidth + kWidth - 1]) << "row " << y;
        // Either side of the edge the red channel lies strictly between the halves'.
        for (uint32_t x : {kWidth / 2 - 1, kWidth / 2}) {
            const uint32_t red = row[x] >> 16 & 0xFF;
            EXPECT_GT(red, 0u) << x << "," << y;
            EXPECT_LT(red, 255u) << x << "," << y;
        }
    }
    m_pipe->SetRoot(nullptr);
    m_pipe->Unlink(m_source.get(), kFragmentPortColour, &node, 2);
    m_pipe->Unlink(m_source.get(), kFragmentPortDepth, &node, 3);
    m_source->depth = nullptr;
    depthSurface->Release();
    depth->Release();
}

TEST_F(PostFrame, TheSoftwareBackendTakesEveryPostEffectShader) {
    fFragmentDepthOfFieldEffect dof(m_layer.get());
    fFragmentGlareEffect glare(m_layer.get());
    fFragmentHDREffect hdr(m_layer.get());
    // Only the HDR effect's existence is checked; its shaders are not created here.
    ASSERT_NE(hdr.effect, nullptr);
    for (f3dxEffect* e : {dof.effect, glare.sourceEffect, glare.blurEffect}) {
        ASSERT_NE(e, nullptr);
        const f3dxEffectDefinition* d = e->GetDefinition();
        // Shader indices run from 1 up to and including shaderCount.
        for (uint32_t i = 1; i <= d->shaderCount; ++i) EXPECT_TRUE(d->GetShader(i)->EnsureCreated()) << i;
    }
}

TEST_F(PostFrame, TheEnabledGlareAddsNothingBelowItsThresholdAndBrightensAboveIt) {
    m_source->uniform = true;
    m_source->clearColour = f3dColour{0xFF336699u};
    fFragmentGlareEffect glare(m_layer.get());
    fFragmentView view(m_pipe, nullptr, "Glare");
    m_layer->AddView(&view);
    std::unique_ptr<fFragmentScaledSceneNode> node(m_pipe->CreateLayerNode(&view, 0, &glare, 2.0f));
    node->SetTargetFormat(kWidth, kHeight, f3dFormat_B8G8R8A8un_In8, 0);
    // Unlike the copy in the earlier test, the glare is enabled here, with brightness 1.
    node->enabled = 1;
    node->glareBrightness = 1.0f;
    ASSERT_TRUE(m_pipe->Link(m_source.get(), kFragmentPortColour, node.get(), 2));
    // No channel of 0xFF336699 reaches a threshold of 1.0, so no glare is added and every pixel
    // must equal the source exactly.
    node->sourceThreshold = 1.0f;
    for (uint32_t p : Frame(node.get())) ASSERT_EQ(p, 0xFF336699u);
    // With threshold 0 every channel passes, so each of red, green and blue must end strictly
    // above its source value. The ASSERT stops at the first failing pixel.
    node->sourceThreshold = 0.0f;
    for (uint32_t p : Frame(node.get())) {
        for (int shift = 0; shift < 24; shift += 8) ASSERT_GT(p >> shift & 0xFF, 0xFF336699u >> shift & 0xFF) << std::hex << p;
    }
    m_pipe->SetRoot(nullptr);
    m_pipe->Unlink(m_source.get(), kFragmentPortColour, node.get(), 2);
}

}  // namespace
