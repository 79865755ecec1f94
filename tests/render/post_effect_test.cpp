// Post-effect nodes on the recording backend: the depth-of-field effect's
// rows and the multi-pass node's targets and passes, the glare set's
// weights and the scaled-scene node's passes, and the HDR set. A pass is
// known by the pixel shader of the draw, the target it went into and the
// viewport it was sized to.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/job/fJobSystem.h"
#include "core/name/fName.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dShader.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentDepthOfFieldEffect.h"
#include "render/fragment/fFragmentGlareEffect.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentMultiPassNode.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScaledSceneNode.h"
#include "render/fragment/fFragmentView.h"
#include "render/support/RenderDeviceFixture.h"

namespace {

namespace record = platform::gpu::record;
using DofEffect = fFragmentDepthOfFieldEffect;

// A source of the target kind: its colour goes to input 2, its depth
// output hands on the depth texture the test gives it.
class Source : public fFragmentNode {
public:
    // Init runs first, then the w x h colour format is set, and depthReadable is set to 1 so the
    // depth output this source offers counts as readable.
    Source(fFragmentPipeline* p, uint32_t w, uint32_t h) : fFragmentNode(p) {
        Init();
        SetTargetFormat(w, h, f3dFormat_B8G8R8A8un_In8, 0);
        depthReadable = 1;
    }
    // Binds its own targets with a null second argument and draws nothing itself, which is why the
    // exact pass lists below hold only the draws of the node under test.
    void Execute() override { pipeline->BindNodeTargets(this, nullptr); }
    // Returns whatever texture the test assigned; it stays null when DofChain is asked for no
    // depth, which the missing-depth cases rely on.
    f3dTexture* GetDepthTexture() const override { return depth; }
    f3dTexture* depth = nullptr;
};

// Notes the target and "gBloomModelBlend" whenever a scene node begins.
class SceneClient : public fFragmentLayerClient {
public:
    // Records render target 0 as it stands when the scene node begins, and the float in the global
    // effect's storage at the bloom blend's location; -1 is recorded when no glare set is
    // attached.
    void BeginNode(fFragmentNode*) override {
        targets.push_back(device->GetRenderTarget(0));
        blends.push_back(glare ? *reinterpret_cast<const float*>(
                                     glare->BloomModelBlendOwner()->GetWord(glare->bloomModelBlend->location))
                               : -1.0f);
    }
    // Set in SetUp before the layer is made, since BeginNode reads it on every scene node.
    f3dDevice* device = nullptr;
    // Null except in the extract test; while null, BeginNode pushes -1 into blends instead of
    // reading the effect.
    fFragmentGlareEffect* glare = nullptr;
    // One entry per BeginNode call, in call order; the glare test clears both vectors before each
    // frame.
    std::vector<f3dSurface*> targets;
    std::vector<float> blends;
};

// One draw of the log: the technique (by its pixel shader), the target and
// the viewport size.
struct Pass {
    // The name given by NameShaders for the draw's pixel shader, or "?" when that shader was never
    // named.
    std::string technique;
    // The native colour target 0 of the draw, compared against Native() of the node's surfaces.
    const void* target;
    // The draw's viewport size, checked against the size of the target it went into.
    uint32_t width, height;
};

// Each test gets a fresh device, effect pool, render layer and depth-of-field effect; the layer
// reports scene-node starts to m_client, and its first pipeline is the one every test builds on.
class PostEffectTest : public render_test::RenderDeviceFixture {
protected:
    // The file system is set up once for the whole suite, before any SetUp opens the effect
    // archive.
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    // A failed ASSERT only leaves the function it is in, so each step that can fail is followed by
    // a HasFatalFailure check before the next one uses its result.
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        fName::Init();
        CreateDevice();
        if (HasFatalFailure()) return;
        m_pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(m_pool, nullptr);
        // The client needs the device before the layer exists, because the layer may call
        // BeginNode during any Render.
        m_client.device = m_device;
        m_layer = std::make_unique<fFragmentRenderLayer>(&m_client, m_device, m_pool, "effects", FE_EFFECT_ARCHIVE);
        ASSERT_NE(m_layer->globalEffect, nullptr);
        m_pipe = m_layer->pipelines[0];
        m_dof = std::make_unique<DofEffect>(m_layer.get());
        ASSERT_NE(m_dof->effect, nullptr);
    }
    // Teardown runs in reverse of construction: the root is cleared before the nodes die so the
    // pipeline keeps no pointer to them, textures and effect sets go before the layer they were
    // built from, and the pool is released only after the layer that used it.
    void TearDown() override {
        if (m_pipe) m_pipe->SetRoot(nullptr);
        m_nodes.clear();
        for (f3dTexture* t : m_textures) t->Release();
        m_textures.clear();
        m_dof.reset();
        m_glare.reset();
        m_layer.reset();
        if (m_pool) m_pool->Release();
        fName::Shutdown();
        fJobSystem::Shutdown();
        RenderDeviceFixture::TearDown();
    }

    // Nodes made here are owned by m_nodes and live until m_nodes is cleared or TearDown runs; the
    // returned pointer is typed for the caller.
    template <class T, class... A>
    T* Make(A&&... args) {
        m_nodes.push_back(std::make_unique<T>(std::forward<A>(args)...));
        return static_cast<T*>(m_nodes.back().get());
    }
    // A one-level 32-bit float render target of w x h, owned by m_textures and released in
    // TearDown.
    f3dTexture* DepthTexture(uint32_t w, uint32_t h) {
        m_textures.push_back(m_device->CreateTexture(f3dFormat_R32f_In32, w, h, 1, kf3dTextureRenderTarget));
        return m_textures.back();
    }
    // A multi-pass node on the output surface reading a source of w x h
    // (with a depth texture unless noDepth) on inputs 2 and 3.
    fFragmentMultiPassNode* DofChain(uint32_t w, uint32_t h, bool withColour = true, bool withDepth = true) {
        // The source's target format is w x h; when withDepth is false its depth stays null while
        // the depth port is still linked below.
        Source* source = Make<Source>(m_pipe, w, h);
        if (withDepth) source->depth = DepthTexture(w, h);
        auto* node = Make<fFragmentMultiPassNode>(m_pipe, m_pipe->effect, m_dof.get());
        node->SetTargetFormat(w, h, f3dFormat_B8G8R8A8un_In8, 0);
        // Without withColour nothing is linked to input 2, so the node has depth but no colour.
        if (withColour) {
            EXPECT_TRUE(m_pipe->Link(source, kFragmentPortColour, node, 2));
        }
        EXPECT_TRUE(m_pipe->Link(source, kFragmentPortDepth, node, 3));
        m_pipe->SetRoot(node);
        return node;
    }
    // Both logs are cleared first so GetDrawLog and Passes see only this frame's draws; Prepare
    // must run before Render.
    void Frame() {
        record::ClearCallLog();
        record::ClearDrawLog();
        m_layer->Prepare();
        m_layer->Render();
    }
    // Names pixel shaders of an effect by its techniques' names, in
    // technique order from shader 2.
    // (The native shaders exist once a pass has committed them.)
    void NameShaders(const f3dxEffect* effect, const std::vector<std::string>& names) {
        // Only stores the effect and names; the lookup happens in Passes, after a frame has
        // committed the native shaders.
        m_namedEffect = effect;
        m_techniqueNames = names;
    }
    std::vector<Pass> Passes() {
        // Technique i maps to shader i + 2, so the first name (for example "QuaterDownsample")
        // labels shader 2; names found on one call stay in m_shaderNames for later calls.
        for (size_t i = 0; m_namedEffect && i < m_techniqueNames.size(); ++i) {
            auto* s = static_cast<f3dPixelShader*>(m_namedEffect->GetDefinition()->GetShader(uint32_t(i) + 2));
            if (s && s->GetNative()) m_shaderNames[s->GetNative()] = m_techniqueNames[i];
        }
        std::vector<Pass> out;
        // One Pass per logged draw, in draw order.
        for (const record::DrawRecord& d : record::GetDrawLog()) {
            auto it = m_shaderNames.find(d.state.shaders->pixelShader);
            const auto& vp = d.state.targets->viewport;
            out.push_back({it == m_shaderNames.end() ? "?" : it->second, d.state.targets->colour[0], vp.width,
                           vp.height});
        }
        return out;
    }
    // A null surface maps to nullptr, so a target that has not been made yet matches no drawn
    // target.
    static const void* Native(const f3dSurface* s) { return s ? s->GetNative() : nullptr; }
    // Reads the effect's storage at the parameter's location as floats; the tests index several
    // consecutive floats from it, such as the four of kDofScaleOffsets.
    static const float* Words(const f3dxEffect* e, const f3dxParameter* p) {
        return reinterpret_cast<const float*>(e->GetWord(p->location));
    }

    SceneClient m_client;
    f3dxEffectPool* m_pool = nullptr;
    std::unique_ptr<fFragmentRenderLayer> m_layer;
    fFragmentPipeline* m_pipe = nullptr;
    std::unique_ptr<DofEffect> m_dof;
    std::unique_ptr<fFragmentGlareEffect> m_glare;
    std::vector<std::unique_ptr<fFragmentNode>> m_nodes;
    std::vector<f3dTexture*> m_textures;
    const f3dxEffect* m_namedEffect = nullptr;
    std::vector<std::string> m_techniqueNames;
    // Native pixel-shader pointer to technique name, filled in by Passes.
    std::map<const void*, std::string> m_shaderNames;
};

// ---------------------------------------------------------------------------
// Depth of field

TEST_F(PostEffectTest, TheEffectFindsEveryHandleAndTechnique) {
    // Every handle listed in kHandleNames must be found in the effect.
    for (uint32_t i = 0; i < DofEffect::kHandleCount; ++i)
        EXPECT_NE(m_dof->handles[i], nullptr) << DofEffect::kHandleNames[i];
    // Each technique slot holds its own index.
    for (uint32_t i = 0; i < DofEffect::kTechniqueCount; ++i) EXPECT_EQ(m_dof->techniques[i], int32_t(i));
}

TEST_F(PostEffectTest, RangesGiveScaleOffsetRowsAndReversedRangesGiveZero) {
    // The four floats hold near scale, far scale, near offset, far offset: each scale is 0.5 /
    // (end - start) and each offset is -start * scale. The first case gives near 0.5 / (1 - 2) =
    // -0.5 with offset 1.0, and far 0.5 / (4 - 3) = 0.5 with offset -1.5; a near range must fall
    // (end below start) and a far range must rise, otherwise both its words are 0.
    struct Case {
        float ns, ne, fs, fe;
        float want[4];
    };
    const Case cases[] = {
        {2.0f, 1.0f, 3.0f, 4.0f, {-0.5f, 0.5f, 1.0f, -1.5f}},
        {1.0f, 2.0f, 3.0f, 4.0f, {0.0f, 0.5f, 0.0f, -1.5f}},   // near end above its start
        {2.0f, 1.0f, 4.0f, 3.0f, {-0.5f, 0.0f, 1.0f, 0.0f}},   // far end below its start
        {2.0f, 2.0f, 3.0f, 3.0f, {0.0f, 0.0f, 0.0f, 0.0f}},    // empty ranges
    };
    for (const Case& c : cases) {
        // No target is passed and the last argument stays 3 for every case.
        m_dof->SetRanges(nullptr, c.ns, c.ne, c.fs, c.fe, 3);
        const float* got = Words(m_dof->effect, m_dof->handles[DofEffect::kDofScaleOffsets]);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.ns << "," << c.ne << " [" << i << "]";
        // The sharpen row does not depend on the ranges: x is the cube root of 2 and y is 0 in
        // every case.
        const float* sharpen = Words(m_dof->effect, m_dof->handles[DofEffect::kSharpenScaleOffset]);
        EXPECT_NEAR(sharpen[0], std::cbrt(2.0f), 1e-6f);
        EXPECT_EQ(sharpen[1], 0.0f);
    }
}

// Each near level's rows map depth onto that level's slice: e = c * (1 - min(log2(1 + level / 3),
// 1)), s = 1 / (e2 - e1), offset -e1 * s, and row i scales both by 1/4, 1/8 or 1/16. For level 0,
// e1 = c = 0.496, e2 = 0.496 * (1 - 0.415) = 0.290, so s is about -4.86 and the offset about 2.41.
TEST_F(PostEffectTest, BlurPassesWriteTheDepthWeightRowsOfTheirLevel) {
    f3dTexture* source = DepthTexture(40, 20);
    const float* rows = Words(m_dof->effect, m_dof->handles[DofEffect::kDepthWeightScaleOffsets]);
    auto expectRows = [&](float s, float o, const std::string& what) {
        // The tolerance is relative; offsets also get a small absolute floor so an expected value
        // near zero still has room for rounding.
        const float f[3] = {0.25f, 0.125f, 0.0625f};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(rows[4 * i], f[i] * s, std::fabs(f[i] * s) * 1e-3f) << what << " row " << i;
            EXPECT_NEAR(rows[4 * i + 1], f[i] * o, std::fabs(f[i] * o) * 1e-3f + 1e-6f) << what << " row " << i;
        }
    };
    const float c = 0.49607843f;
    for (uint32_t level = 0; level < 3; ++level) {
        const float l1 = std::min(std::log2(1.0f + level / 3.0f), 1.0f);
        const float l2 = std::min(std::log2(1.0f + (level + 1) / 3.0f), 1.0f);
        const float e1 = c * (1.0f - l1), e2 = c * (1.0f - l2);
        const float s = 1.0f / (e2 - e1);
        // Level 2 goes through Blur and levels 0 and 1 through NearBlur with the source as both
        // inputs; all three are expected to write rows by the same formula.
        if (level == 2) m_dof->Blur(source, level, 3);
        else m_dof->NearBlur(source, source, level, 3);
        expectRows(s, -e1 * s, "near level " + std::to_string(level));
    }
    // The far blur's slice runs from cf to 1: sf = 1 / (1 - 0.504) is about 2.016, offset -cf * sf
    // about -1.016.
    m_dof->FarBlur(source);
    const float cf = 0.50392157f, sf = 1.0f / (1.0f - cf);
    expectRows(sf, -cf * sf, "far");
    // The texel size follows the 40 x 20 texture the last blur read.
    const float* texel = Words(m_dof->effect, m_dof->handles[DofEffect::kTexelSize]);
    EXPECT_FLOAT_EQ(texel[0], 1.0f / 40.0f);
    EXPECT_FLOAT_EQ(texel[1], 1.0f / 20.0f);
}

TEST_F(PostEffectTest, TargetsAreQuarterSizeLevelsMadeOnceAndAgainAfterASizeChange) {
    // Level 0 is the input size divided by 4 rounding up, and each later level halves the one
    // before, rounding up: 37 x 11 gives 10 x 3, then 5 x 2, then 3 x 1, and 1 x 1 stays 1 x 1 at
    // every level.
    struct Case {
        uint32_t w, h;
        uint32_t levels[3][2];
    };
    const Case cases[] = {{1280, 720, {{320, 180}, {160, 90}, {80, 45}}},
                          {1, 1, {{1, 1}, {1, 1}, {1, 1}}},
                          {37, 11, {{10, 3}, {5, 2}, {3, 1}}}};
    // Built directly with no effect and not linked into the pipeline; EnsureTargets needs only the
    // size.
    fFragmentMultiPassNode node(m_pipe, nullptr, m_dof.get());
    for (const Case& c : cases) {
        ASSERT_TRUE(node.EnsureTargets(c.w, c.h));
        for (int k = 0; k < 3; ++k) {
            for (const fFragmentPostTarget* t : {&node.downsample[k], &node.nearBlur[k]}) {
                ASSERT_NE(t->surface, nullptr);
                EXPECT_EQ(t->texture->GetWidth(), c.levels[k][0]) << c.w << " level " << k;
                EXPECT_EQ(t->texture->GetHeight(), c.levels[k][1]) << c.w << " level " << k;
                EXPECT_EQ(t->texture->GetFormat(), uint32_t(f3dFormat_B8G8R8A8un_In32));
                EXPECT_EQ(t->texture->GetLevelCount(), 1u);
            }
        }
        // The far blur target has the size of downsample level 0.
        EXPECT_EQ(node.farBlur.texture->GetWidth(), c.levels[0][0]);
        EXPECT_EQ(node.farBlur.texture->GetHeight(), c.levels[0][1]);
        // The same size again keeps every target.
        f3dTexture* far = node.farBlur.texture;
        // An unchanged reference count shows the repeated call took no extra reference on the kept
        // texture.
        const uint32_t refs = far->GetRefCount();
        ASSERT_TRUE(node.EnsureTargets(c.w, c.h));
        EXPECT_EQ(node.farBlur.texture, far);
        EXPECT_EQ(far->GetRefCount(), refs);
    }
    // Releasing clears both the texture and the surface pointers, not only the references.
    node.ReleaseDofTargets();
    EXPECT_EQ(node.farBlur.texture, nullptr);
    EXPECT_EQ(node.downsample[0].surface, nullptr);
}

TEST_F(PostEffectTest, TheNodeRunsThePassesOfItsRanges) {
    NameShaders(m_dof->effect, {"QuaterDownsample", "Downsample", "Blur", "NearBlur", "Blend", "BlendNear", "BlendFar",
                                "Disabled"});
    // A 64 x 32 chain with colour and depth, so every range combination can run.
    fFragmentMultiPassNode* node = DofChain(64, 32);
    EXPECT_EQ(node->inputs.Count(), 4u);
    // nearStart and farEnd start at 2 and 4.
    EXPECT_EQ(node->nearStart, 2.0f);
    EXPECT_EQ(node->farEnd, 4.0f);

    struct Case {
        bool nearOn, farOn;
        std::vector<std::string> want;  // technique@target: 'o' output, 'd'/'n' level k, 'f' far
    };
    // With a near range the node downsamples into d0, d1, d2, blurs from the smallest level back
    // up to n0, and with a far range blurs d0 into f; the blend technique is picked by which
    // ranges are on, and with none only Disabled draws into the output.
    const Case cases[] = {
        {false, false, {"Disabled@o"}},
        {true, true, {"QuaterDownsample@d0", "Downsample@d1", "Downsample@d2", "Blur@n2", "NearBlur@n1", "NearBlur@n0",
                      "Blur@f", "Blend@o"}},
        {false, true, {"QuaterDownsample@d0", "Blur@f", "BlendFar@o"}},
        {true, false, {"QuaterDownsample@d0", "Downsample@d1", "Downsample@d2", "Blur@n2", "NearBlur@n1", "NearBlur@n0",
                       "BlendNear@o"}},
    };
    for (const Case& c : cases) {
        node->nearEnabled = c.nearOn;
        node->farEnabled = c.farOn;
        Frame();
        // With both ranges off the node makes no downsample or blur targets at all.
        if (!c.nearOn && !c.farOn) {
            EXPECT_EQ(node->farBlur.texture, nullptr) << "no targets without a range";
        }
        // Labels a native target pointer: o for the node's colour surface, d or n plus level for
        // the chain, f for the far blur.
        auto where = [&](const void* target) -> std::string {
            if (target == Native(node->colourSurface)) return "o";
            for (int k = 0; k < 3; ++k) {
                if (target == Native(node->downsample[k].surface)) return "d" + std::to_string(k);
                if (target == Native(node->nearBlur[k].surface)) return "n" + std::to_string(k);
            }
            return target == Native(node->farBlur.surface) ? "f" : "?";
        };
        std::vector<std::string> got;
        for (const Pass& p : Passes()) {
            got.push_back(p.technique + "@" + where(p.target));
            // Every pass is one triangle sized to its target.
            uint32_t w = 64, h = 32;
            // Output passes are expected at the 64 x 32 node size; every other pass at its own
            // target's surface size, found back from the label, for example d1 reads
            // downsample[1].
            if (got.back().back() != 'o') {
                const std::string t = where(p.target);
                const fFragmentPostTarget& pt = t[0] == 'f' ? node->farBlur
                                                : t[0] == 'd' ? node->downsample[t[1] - '0'] : node->nearBlur[t[1] - '0'];
                w = pt.surface->GetWidth();
                h = pt.surface->GetHeight();
            }
            EXPECT_EQ(p.width, w) << got.back();
            EXPECT_EQ(p.height, h) << got.back();
        }
        // Each pass is a single primitive.
        for (const record::DrawRecord& d : record::GetDrawLog()) EXPECT_EQ(d.primitiveCount, 1u);
        EXPECT_EQ(got, c.want) << c.nearOn << c.farOn;
        // The kDofTexture word holds a device object handle, resolved through the object table as
        // a texture.
        if (c.farOn && !c.nearOn) {
            // The far blur read level 0 of the downsample.
            f3dTexture* read = static_cast<f3dTexture*>(m_device->GetObjectTable().GetOfKind(
                *m_dof->effect->GetWord(m_dof->handles[DofEffect::kDofTexture]->location), kf3dObjectTexture));
            EXPECT_EQ(read, node->downsample[0].texture);
        }
    }
}

// The depth texture is swapped for a 128 x 64 one while the source's colour format stays 64 x 32;
// the node's targets follow the depth size: 128 / 4 = 32 wide at level 0, 32 / 2 / 2 = 8 at near
// level 2, and 64 / 4 = 16 high for the far blur.
TEST_F(PostEffectTest, ANewInputSizeRemakesTheTargets) {
    fFragmentMultiPassNode* node = DofChain(64, 32);
    Frame();
    ASSERT_NE(node->downsample[0].texture, nullptr);
    EXPECT_EQ(node->downsample[0].texture->GetWidth(), 16u);
    auto* source = static_cast<Source*>(m_nodes[0].get());
    source->depth = DepthTexture(128, 64);
    Frame();
    EXPECT_EQ(node->targetWidth, 128u);
    EXPECT_EQ(node->downsample[0].texture->GetWidth(), 32u);
    EXPECT_EQ(node->nearBlur[2].texture->GetWidth(), 8u);
    EXPECT_EQ(node->farBlur.texture->GetHeight(), 16u);
}

// Without colour nothing draws even with both ranges off; without depth nothing draws while any
// range is on, and with none on only the single Disabled pass draws. No case makes the far blur
// target.
TEST_F(PostEffectTest, WithoutColourOrWithoutDepthForARangeTheNodeDrawsNothing) {
    struct Case {
        bool colour, depth, nearOn, farOn;
        size_t draws;
    };
    const Case cases[] = {{false, true, true, true, 0},  {false, true, false, false, 0},
                          {true, false, true, false, 0}, {true, false, false, true, 0},
                          {true, false, false, false, 1}};
    for (const Case& c : cases) {
        // The root is cleared before the old nodes are destroyed; the depth textures made here
        // collect in m_textures until TearDown.
        m_pipe->SetRoot(nullptr);
        m_nodes.clear();
        fFragmentMultiPassNode* node = DofChain(64, 32, c.colour, c.depth);
        node->nearEnabled = c.nearOn;
        node->farEnabled = c.farOn;
        Frame();
        EXPECT_EQ(record::GetDrawLog().size(), c.draws) << c.colour << c.depth << c.nearOn << c.farOn;
        EXPECT_EQ(node->farBlur.texture, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Glare and HDR

TEST_F(PostEffectTest, TheGlareAndHDRSetsFindTheirHandles) {
    // The glare set uses two effects, one for source passes and one for blurs, each with its own
    // handle table.
    m_glare = std::make_unique<fFragmentGlareEffect>(m_layer.get());
    ASSERT_NE(m_glare->sourceEffect, nullptr);
    ASSERT_NE(m_glare->blurEffect, nullptr);
    for (uint32_t i = 0; i < fFragmentGlareEffect::kSourceHandleCount; ++i)
        EXPECT_NE(m_glare->sourceHandles[i], nullptr) << fFragmentGlareEffect::kSourceHandleNames[i];
    for (uint32_t i = 0; i < fFragmentGlareEffect::kBlurHandleCount; ++i)
        EXPECT_NE(m_glare->blurHandles[i], nullptr) << fFragmentGlareEffect::kBlurHandleNames[i];
    // The bloom blend parameter lives in the layer's global effect, not in either glare effect,
    // and SetBloomModelBlend writes it there.
    EXPECT_EQ(m_glare->BloomModelBlendOwner(), m_layer->globalEffect);
    ASSERT_NE(m_glare->bloomModelBlend, nullptr);
    m_glare->SetBloomModelBlend(0.25f);
    EXPECT_EQ(*Words(m_layer->globalEffect, m_glare->bloomModelBlend), 0.25f);
    EXPECT_EQ(m_glare->counter, 0u);

    // The HDR set has no techniques of its own; its scale starts at 2 and every value word at 0.
    fFragmentHDREffect hdr(m_layer.get());
    ASSERT_NE(hdr.effect, nullptr);
    for (uint32_t i = 0; i < fFragmentHDREffect::kHandleCount; ++i)
        EXPECT_NE(hdr.handles[i], nullptr) << fFragmentHDREffect::kHandleNames[i];
    EXPECT_EQ(hdr.effect->GetDefinition()->techniqueCount, 0u);
    EXPECT_EQ(hdr.scale, 2.0f);
    for (uint32_t v : hdr.values) EXPECT_EQ(v, 0u);
    // "gHDRParams" is the global the archive's GlobalInclude declares.
    EXPECT_EQ(m_layer->globalEffect->FindParameter(nullptr, "gHDRParams", true)->location,
              hdr.handles[fFragmentHDREffect::kHDRParams]->location);
}

TEST_F(PostEffectTest, GaussianWeightsKernelRowsAndTargetsOfTheGlareNode) {
    m_glare = std::make_unique<fFragmentGlareEffect>(m_layer.get());
    fFragmentView view(m_pipe, nullptr, "Glare");
    m_layer->AddView(&view);
    // The pipeline makes and lists the scaled-scene node; the test takes ownership of it through
    // m_nodes.
    fFragmentScaledSceneNode* node = m_pipe->CreateLayerNode(&view, 0, m_glare.get(), 2.0f);
    m_nodes.emplace_back(node);
    EXPECT_EQ(node->inputs.Count(), 3u);
    EXPECT_EQ(node->createsDepth, 0u);
    EXPECT_EQ(node->factor, 2.0f);
    EXPECT_EQ(node->bloomModelBlend, 1.0f);
    EXPECT_EQ(node->fullBrightness, 2.0f);
    EXPECT_EQ(node->tint.value, 0xFFFFFFFFu);
    EXPECT_EQ(node->enabled, 0u);
    bool listed = false;
    for (fFragmentNode* n : m_pipe->nodes) listed = listed || n == node;
    EXPECT_TRUE(listed);

    // Width 4 at construction; 0 leaves only weight 0.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(node->gaussianWeights[i], std::exp(-i * i / 16.0f), 1e-6f) << i;
    node->SetGaussianWidth(0.0f);
    EXPECT_EQ(node->gaussianWeights[0], 1.0f);
    for (int i = 1; i < 8; ++i) EXPECT_LT(node->gaussianWeights[i], 1e-30f) << i;

    // With sharpness 2 and a 200 x 100 kernel, four taps sit at -3.5, -1.5, 1.5 and 3.5 texels
    // with weights 5.25/16, 8.75/16, 8.75/16, 5.25/16 summing to 1.75; offsets carry the tap over
    // the width in x and over the height in w, so the first tap is -3.5 / 200 = -0.0175 in x and
    // -0.035 in w.
    node->sharpness = 2.0f;
    node->SetKernel(200, 100);
    const float r[4] = {5.25f / 16, 8.75f / 16, 8.75f / 16, 5.25f / 16};
    const float taps[4] = {-3.5f, -1.5f, 1.5f, 3.5f};
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const float* w = node->kernelWeights + 4 * i;
        const float* o = node->kernelOffsets + 4 * i;
        EXPECT_FLOAT_EQ(w[0], r[i]);
        EXPECT_FLOAT_EQ(w[2], r[i]);
        EXPECT_EQ(w[3], 1.0f);
        EXPECT_FLOAT_EQ(o[0], taps[i] / 200);
        EXPECT_EQ(o[1], 0.0f);
        EXPECT_EQ(o[2], 0.0f);
        EXPECT_FLOAT_EQ(o[3], taps[i] / 100);
        sum += w[0];
    }
    EXPECT_FLOAT_EQ(sum, 1.75f);

    // The first intermediate is a one-level 16-bit 565 texture; after a second call with 80 x 10
    // the test expects the first intermediate kept and the second still 20 high, its size from the
    // first call.
    ASSERT_TRUE(node->CreateTargets(40, 20));
    f3dTexture* first = node->intermediate[0].texture;
    EXPECT_EQ(first->GetFormat(), uint32_t(f3dFormat_B5G6R5un_In16));
    EXPECT_EQ(first->GetLevelCount(), 1u);
    EXPECT_EQ(node->intermediate[1].texture->GetWidth(), 40u);
    ASSERT_TRUE(node->CreateTargets(80, 10));
    EXPECT_EQ(node->intermediate[0].texture, first);
    EXPECT_EQ(node->intermediate[1].texture->GetHeight(), 20u);
}

TEST_F(PostEffectTest, TheGlareNodeExtractsBlursDrawsItsRangeAndComposites) {
    m_glare = std::make_unique<fFragmentGlareEffect>(m_layer.get());
    m_client.glare = m_glare.get();
    NameShaders(m_glare->sourceEffect, {"extract", "blur", "composite", "copy"});
    fFragmentView view(m_pipe, nullptr, "Glare");
    m_layer->AddView(&view);
    Source* source = Make<Source>(m_pipe, 64, 32);
    // Factor 4 on a 64 x 32 source gives the 16 x 8 first intermediate checked below.
    fFragmentScaledSceneNode* node = m_pipe->CreateLayerNode(&view, 0, m_glare.get(), 4.0f);
    m_nodes.emplace_back(node);
    node->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    ASSERT_TRUE(m_pipe->Link(source, kFragmentPortColour, node, 2));
    m_pipe->SetRoot(node);
    f3dxEffect* e = m_glare->sourceEffect;
    // Returns the floats of one source-effect handle, read after the frame has set them.
    auto h = [&](fFragmentGlareEffect::SourceHandle i) { return Words(e, m_glare->sourceHandles[i]); };

    struct Case {
        bool enabled, tinted;
        std::vector<std::string> want;
        float colour[3];
    };
    // Enabled, the node extracts into intermediate 0, blurs into intermediate 1 and composites
    // into its output; disabled, it only copies into its output. Tinting turns 0xFF4080C0 into
    // 0x40, 0x80 and 0xC0 over 255 for red, green and blue, and untinted the colour is 1, 1, 1.
    const Case cases[] = {
        {true, false, {"extract@0", "blur@1", "composite@o"}, {1.0f, 1.0f, 1.0f}},
        {true, true, {"extract@0", "blur@1", "composite@o"}, {0x40 / 255.0f, 0x80 / 255.0f, 0xC0 / 255.0f}},
        {false, false, {"copy@o"}, {}},
    };
    for (const Case& c : cases) {
        node->enabled = c.enabled;
        node->tinted = c.tinted;
        // The tint is set in every case but only reaches the glare colour when tinted is set.
        node->tint = f3dColour{0xFF4080C0u};
        node->sourceThreshold = 0.75f;
        node->glareBrightness = 1.5f;
        node->bloomModelBlend = 0.375f;
        node->fullBrightness = 3.0f;
        m_client.targets.clear();
        m_client.blends.clear();
        Frame();
        auto where = [&](const void* t) -> std::string {
            return t == Native(node->colourSurface)                ? "o"
                   : t == Native(node->intermediate[0].surface) ? "0"
                   : t == Native(node->intermediate[1].surface) ? "1" : "?";
        };
        std::vector<std::string> got;
        for (const Pass& p : Passes()) got.push_back(p.technique + "@" + where(p.target));
        EXPECT_EQ(got, c.want) << c.enabled << c.tinted;
        // The pass range: once, into the blurred glare with the node's blend,
        // or (disabled) into the node's target with 1.0.
        ASSERT_EQ(m_client.targets.size(), 1u);
        // The scene range begins exactly once per frame, into intermediate 1 with the node's 0.375
        // blend when enabled, or into the output with 1.0 when disabled.
        EXPECT_EQ(where(Native(m_client.targets[0])), c.enabled ? "1" : "o");
        EXPECT_EQ(m_client.blends[0], c.enabled ? 0.375f : 1.0f);
        // A disabled node sets none of the glare parameters checked below.
        if (!c.enabled) continue;
        EXPECT_EQ(node->intermediate[0].texture->GetWidth(), 16u);
        EXPECT_EQ(node->intermediate[0].texture->GetHeight(), 8u);
        EXPECT_EQ(h(fFragmentGlareEffect::kGlareSourceThreshold)[0], 0.75f);
        EXPECT_EQ(h(fFragmentGlareEffect::kGlareBrightness)[0], 1.5f);
        EXPECT_EQ(h(fFragmentGlareEffect::kFullBrightness)[0], 3.0f);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(h(fFragmentGlareEffect::kGlareColour)[i], c.colour[i]) << i;
        // The kernel here follows the 16 x 8 intermediate: -3.5 / 16 in x and -3.5 / 8 in w.
        EXPECT_FLOAT_EQ(h(fFragmentGlareEffect::kTextureOffsets)[0], -3.5f / 16);
        EXPECT_FLOAT_EQ(h(fFragmentGlareEffect::kTextureOffsets)[3], -3.5f / 8);
    }
}

// Enabled but with nothing linked to input 2, the node draws nothing, makes no intermediate and
// never begins the scene range.
TEST_F(PostEffectTest, AnEnabledGlareNodeWithoutASourceDrawsNothing) {
    m_glare = std::make_unique<fFragmentGlareEffect>(m_layer.get());
    fFragmentView view(m_pipe, nullptr, "Glare");
    m_layer->AddView(&view);
    fFragmentScaledSceneNode* node = m_pipe->CreateLayerNode(&view, 0, m_glare.get(), 2.0f);
    m_nodes.emplace_back(node);
    node->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    node->enabled = 1;
    m_pipe->SetRoot(node);
    Frame();
    EXPECT_TRUE(record::GetDrawLog().empty());
    EXPECT_EQ(node->intermediate[0].texture, nullptr);
    EXPECT_TRUE(m_client.targets.empty());
}

}  // namespace
