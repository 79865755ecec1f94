// The render-state cache: key packing with its normalisations, shared state
// objects, texture bindings, and what the flushes send (read from the
// recording backend's call log and state).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "render/support/RenderDeviceFixture.h"

using namespace render_test;

namespace {

// Copies the float's four bytes into an integer so tests can compare the raw bit patterns that the
// keys store for biases. Comparing the patterns is exact, so -0.0 and 0.0 would differ.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// ---- Key packing ----------------------------------------------------------

struct BlendRow {
    const char* name;
    // Applies the row's changes to a default-constructed description. A captureless lambda
    // converts to this plain function pointer, so the rows stay a constant array.
    void (*edit)(f3dBlendDesc&);
    // The packed word the edited description must produce. Rows that expect the default word show
    // a field the packer normalises away.
    uint32_t word;
};

// Each row starts from a default description, so a row whose word equals the first row's proves
// its edits were dropped from the key.
TEST(StateKeys, BlendWord) {
    const BlendRow rows[] = {
        {"default: One, Zero, Add, alpha test off", [](f3dBlendDesc&) {}, 0x0040080Eu},
        {"no target blends: colour fields ignored",
         [](f3dBlendDesc& d) {
             // These colour and operator edits leave the word unchanged only because no entry of
             // blendEnable is set.
             d.srcColour = kf3dBlendSrcAlpha;
             d.destColour = kf3dBlendInvSrcAlpha;
             d.colourOp = kf3dBlendOpMax;
             d.alphaOp = kf3dBlendOpSubtract;
         },
         0x0040080Eu},
        {"alpha test Greater and alpha-to-coverage",
         [](f3dBlendDesc& d) {
             // Turning on alpha test and alpha-to-coverage changes only the low bits of the word
             // (0x...0E becomes 0x...09); the bits above them stay as in the default.
             d.alphaTestEnable = 1;
             d.alphaToCoverage = 1;
         },
         0x00400809u},
        {"alpha test function stored but off", [](f3dBlendDesc& d) { d.alphaTestFunc = kf3dCompareLess; }, 0x0040080Eu},
        {"target 1 blends SrcAlpha, InvSrcAlpha; alpha RevSubtract DestAlpha InvBlendFactor",
         [](f3dBlendDesc& d) {
             // Enabling blending on target 1 alone is enough for the colour and alpha fields to
             // enter the word. The expected value below is built from one small number per field,
             // shifted to its place.
             d.blendEnable[1] = 1;
             d.srcColour = kf3dBlendSrcAlpha;
             d.destColour = kf3dBlendInvSrcAlpha;
             d.alphaOp = kf3dBlendOpRevSubtract;
             d.srcAlpha = kf3dBlendDestAlpha;
             d.destAlpha = kf3dBlendInvBlendFactor;
         },
         0xEu | 2u << 4 | 4u << 11 | 5u << 15 | 2u << 19 | 6u << 22 | 11u << 26},
    };
    // The description is rebuilt inside the loop, so no row's edits leak into the next.
    for (const BlendRow& row : rows) {
        f3dBlendDesc desc;
        row.edit(desc);
        const f3dBlendKey key = f3dPackBlendKey(desc);
        EXPECT_EQ(key.word, row.word) << row.name;
        // No row touches the per-target write masks, so target 2 keeps its default of 0x0F in
        // every row; the masks are held outside the word.
        EXPECT_EQ(key.writeMask[2], 0x0Fu) << row.name;
    }
}

TEST(StateKeys, DepthStencilWord) {
    // The bits a disabled stencil stage packs to: 7 in the three bits at 13 and 7 in the three
    // bits at 25.
    const uint32_t stencilOff = 7u << 13 | 7u << 25;
    f3dDepthStencilDesc desc;
    // The default word also carries bit 30, which the next step removes by clearing flag2.
    EXPECT_EQ(f3dPackDepthStencilKey(desc).word, 0xEu | stencilOff | 1u << 30);

    // With depth still off, the stored write flag, Less function and front-fail operation must all
    // vanish from the word; only the cleared flag2 bit changes it.
    desc.depthWrite = 1;
    desc.depthFunc = kf3dCompareLess;
    desc.frontFail = kf3dStencilZero;  // stencil off: ignored
    desc.flag2 = 0;
    EXPECT_EQ(f3dPackDepthStencilKey(desc).word, 0xEu | stencilOff) << "depth off: write 0, Always";

    // Once depth is on, the low bits switch from the depth-off form 0xE to 0x3, carrying the write
    // flag and the Less function stored earlier.
    desc.depthEnable = 1;
    EXPECT_EQ(f3dPackDepthStencilKey(desc).word, 1u | 1u << 1 | stencilOff);

    // Every stencil operation and both functions are set to different values, so a field packed at
    // the wrong shift shows up as a mismatch.
    desc.stencilEnable = 1;
    desc.frontFail = kf3dStencilZero;
    desc.frontDepthFail = kf3dStencilReplace;
    desc.frontPass = kf3dStencilIncrSat;
    desc.frontFunc = kf3dCompareGreater;
    desc.backFail = kf3dStencilDecrSat;
    desc.backDepthFail = kf3dStencilInvert;
    desc.backPass = kf3dStencilDecr;
    desc.backFunc = kf3dCompareNever;
    desc.flag0 = 1;
    desc.stencilReadMask = 0x0F;
    const f3dDepthStencilKey key = f3dPackDepthStencilKey(desc);
    EXPECT_EQ(key.word, 1u | 1u << 1 | 1u << 4 | 2u << 7 | 3u << 10 | 4u << 13 | 4u << 16 | 5u << 19 | 7u << 22 |
                            0u << 25 | 1u << 28);
    // The read mask lives in its own key field rather than the word, and the write mask keeps its
    // default of 0xFF.
    EXPECT_EQ(key.readMask, 0x0Fu);
    EXPECT_EQ(key.writeMask, 0xFFu);
}

TEST(StateKeys, RasterKey) {
    f3dRasterDesc desc;
    // A default description packs its mode as 2.
    EXPECT_EQ(f3dPackRasterKey(desc).mode, 2u);
    desc.fillMode = kf3dFillWireframe;
    desc.cullMode = kf3dCullCounterClockwise;
    // Both biases are kept as raw float bits, not rounded or scaled, so Bits of the same constants
    // must match exactly.
    desc.depthBias = -0.5f;
    desc.slopeScaledDepthBias = 2.0f;
    const f3dRasterKey key = f3dPackRasterKey(desc);
    EXPECT_EQ(key.mode, 1u | 2u << 2);
    EXPECT_EQ(key.depthBias, Bits(-0.5f));
    EXPECT_EQ(key.slopeScaledDepthBias, Bits(2.0f));
}

struct SamplerRow {
    const char* name;
    void (*edit)(f3dSamplerDesc&);
    // Passed to the packer as the device-wide mip bias, which is added to the description's own
    // bias.
    float globalBias;
    uint32_t word;
    // The expected combined bias. For example, -1.0 from the description plus 0.25 global gives
    // -0.75.
    float bias;
    // The expected border colour in the key; 0 unless an address mode uses the border.
    uint32_t border;
};

TEST(StateKeys, SamplerWord) {
    // Default: filter 6, wrap, anisotropy 1, mips 12..0.
    const uint32_t base = 6u | 1u << 13 | 12u << 18;
    const SamplerRow rows[] = {
        {"default", [](f3dSamplerDesc&) {}, 0.0f, base, 0.0f, 0},
        {"anisotropy clamped to the device's 16",
         [](f3dSamplerDesc& d) {
             // 32 exceeds the limit of 16 passed to the packer below, so the anisotropy field
             // holds 16.
             d.filter = kf3dFilterAnisotropic;
             d.maxAnisotropy = 32;
         },
         0.0f, 8u | 16u << 13 | 12u << 18, 0.0f, 0},
        {"anisotropy 0 counts as 1",
         [](f3dSamplerDesc& d) {
             d.filter = kf3dFilterAnisotropic;
             // A requested anisotropy of 0 is raised to 1 rather than kept, so the field matches
             // the default's 1.
             d.maxAnisotropy = 0;
         },
         0.0f, 8u | 1u << 13 | 12u << 18, 0.0f, 0},
        {"other filters take anisotropy 1", [](f3dSamplerDesc& d) { d.maxAnisotropy = 8; }, 0.0f, base, 0.0f, 0},
        {"equal mip levels drop the bias and the mip-linear bit",
         [](f3dSamplerDesc& d) {
             // With min and max both 3, the fields at bits 18 and 22 each hold 3, where the
             // default had 12 and 0. The description's bias of 2.0 is dropped, leaving only the
             // 0.5 global bias.
             d.filter = kf3dFilterLinear;
             d.maxMipLevel = d.minMipLevel = 3;
             d.mipBias = 2.0f;
         },
         0.5f, 6u | 1u << 13 | 3u << 18 | 3u << 22, 0.5f, 0},
        {"global bias is added",
         [](f3dSamplerDesc& d) { d.mipBias = -1.0f; }, 0.25f, base, -0.75f, 0},
        {"border colour ignored without border addressing",
         [](f3dSamplerDesc& d) { d.borderColour = 0x11223344u; }, 0.0f, base, 0.0f, 0},
        {"border colour counts with border addressing; small fields",
         [](f3dSamplerDesc& d) {
             // Border addressing on V alone is enough for the border colour to be kept; the same
             // colour was ignored in the row above.
             d.addressV = kf3dAddressBorder;
             d.addressW = kf3dAddressMirrorOnce;
             d.borderColour = 0x11223344u;
             // field0's 5 appears whole at bit 26, while field1's 6 shows as 2 at bit 30, since
             // only two bits sit above bit 30.
             d.field0 = 5;
             d.field1 = 6;
         },
         0.0f, base | 3u << 7 | 4u << 10 | 5u << 26 | 2u << 30, 0.0f, 0x11223344u},
    };
    for (const SamplerRow& row : rows) {
        f3dSamplerDesc desc;
        row.edit(desc);
        // 16 is the device's anisotropy limit that the clamping row relies on.
        const f3dSamplerKey key = f3dPackSamplerKey(desc, 16, row.globalBias);
        EXPECT_EQ(key.word, row.word) << row.name;
        EXPECT_EQ(key.mipBias, Bits(row.bias)) << row.name;
        EXPECT_EQ(key.borderColour, row.border) << row.name;
    }
}

// ---- State objects ---------------------------------------------------------

class StateTest : public RenderDeviceFixture {};

TEST_F(StateTest, EqualDescriptionsShareOneObject) {
    CreateDevice();
    // The count already includes states the device made for itself, so later checks compare
    // against this value rather than zero.
    const uint32_t cached = m_device->GetBlendStateCount();  // the default and the depth-only states
    f3dBlendDesc a;
    a.blendEnable[0] = 1;
    a.srcColour = kf3dBlendSrcAlpha;
    f3dBlendState* first = m_device->CreateBlendState(a);
    f3dBlendState* second = m_device->CreateBlendState(a);
    ASSERT_NE(first, nullptr);
    // An equal description returns the cached object and raises its reference count rather than
    // making a second one.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->GetRefCount(), 2u);
    EXPECT_NE(first->GetBlock(), nullptr);

    // Blending off: differing colour fields give the default object.
    f3dBlendDesc b;
    b.destColour = kf3dBlendInvSrcAlpha;
    // The returned default object gains a reference like any other, which the next line gives
    // back.
    EXPECT_EQ(m_device->CreateBlendState(b), m_device->GetDefaultBlendState());
    m_device->GetDefaultBlendState()->Release();

    // Only the blending-on description added a cache entry; the default was already counted.
    EXPECT_EQ(m_device->GetBlendStateCount(), cached + 1);
    first->Release();
    second->Release();
    // The entry leaves the cache once both references are released.
    EXPECT_EQ(m_device->GetBlendStateCount(), cached);

    // The other kinds share the same way.
    f3dSamplerState* s1 = m_device->CreateSamplerState(f3dSamplerDesc{});
    f3dSamplerState* s2 = m_device->CreateSamplerState(f3dSamplerDesc{});
    EXPECT_EQ(s1, s2);
    f3dRasterState* r = m_device->CreateRasterState(f3dRasterDesc{});
    // Default raster and depth-stencil descriptions resolve to the device's own default objects.
    EXPECT_EQ(r, m_device->GetDefaultRasterState());
    f3dDepthStencilState* d = m_device->CreateDepthStencilState(f3dDepthStencilDesc{});
    EXPECT_EQ(d, m_device->GetDefaultDepthStencilState());
    for (f3dStateObject* o : {static_cast<f3dStateObject*>(s1), static_cast<f3dStateObject*>(s2),
                              static_cast<f3dStateObject*>(r), static_cast<f3dStateObject*>(d)})
        o->Release();
    // After the release loop no sampler entry remains, so the device keeps none of its own.
    EXPECT_EQ(m_device->GetSamplerStateCount(), 0u);
}

TEST_F(StateTest, BlocksRecordTheDirect3DMeaning) {
    CreateDevice();
    // The fixture's bindings make the draw valid, so the flush actually applies the three states
    // below.
    BindDrawableState();
    f3dBlendDesc blend;
    blend.blendEnable[0] = 1;
    blend.srcColour = kf3dBlendSrcAlpha;
    blend.destColour = kf3dBlendInvSrcAlpha;
    blend.destAlpha = kf3dBlendOne;
    blend.alphaTestEnable = 1;
    blend.alphaTestFunc = kf3dCompareGreaterEqual;
    blend.writeMask[0] = 0x7;
    f3dDepthStencilDesc depth;
    depth.depthEnable = 1;
    depth.depthFunc = kf3dCompareLess;
    depth.stencilEnable = 1;
    depth.frontPass = kf3dStencilReplace;
    depth.backPass = kf3dStencilIncr;
    depth.stencilReadMask = 0x3;
    f3dRasterDesc raster;
    raster.cullMode = kf3dCullClockwise;
    raster.depthBias = 0.25f;
    f3dBlendState* b = m_device->CreateBlendState(blend);
    f3dDepthStencilState* d = m_device->CreateDepthStencilState(depth);
    f3dRasterState* r = m_device->CreateRasterState(raster);
    m_device->SetBlendState(b);
    m_device->SetDepthStencilState(d);
    m_device->SetRasterState(r);
    // The flush replays each object's recorded block, so the checks below read what the blocks set
    // on the recording device.
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);

    record::RecordDevice* n = Native();
    EXPECT_EQ(n->GetRenderState(gpu::kRsAlphaTestEnable), 1u);
    EXPECT_EQ(n->GetRenderState(gpu::kRsAlphaFunc), gpu::kCmpGreaterEqual);
    EXPECT_EQ(n->GetRenderState(gpu::kRsAlphaBlendEnable), 1u);
    EXPECT_EQ(n->GetRenderState(gpu::kRsSrcBlend), gpu::kBlendSrcAlpha);
    EXPECT_EQ(n->GetRenderState(gpu::kRsDestBlend), gpu::kBlendInvSrcAlpha);
    EXPECT_EQ(n->GetRenderState(gpu::kRsSeparateAlphaBlendEnable), 1u);
    EXPECT_EQ(n->GetRenderState(gpu::kRsDestBlendAlpha), gpu::kBlendOne);
    EXPECT_EQ(n->GetRenderState(gpu::kRsColorWriteEnable), 0x7u);
    EXPECT_EQ(n->GetRenderState(gpu::kRsZEnable), 1u);
    // depthWrite was left at its default, which the block records as 0.
    EXPECT_EQ(n->GetRenderState(gpu::kRsZWriteEnable), 0u);
    EXPECT_EQ(n->GetRenderState(gpu::kRsZFunc), gpu::kCmpLess);
    EXPECT_EQ(n->GetRenderState(gpu::kRsStencilEnable), 1u);
    EXPECT_EQ(n->GetRenderState(gpu::kRsStencilPass), gpu::kStencilOpReplace);
    EXPECT_EQ(n->GetRenderState(gpu::kRsTwoSidedStencilMode), 1u);
    // The back-face pass operation lands in the counter-clockwise stencil states, and the front
    // one in the plain states.
    EXPECT_EQ(n->GetRenderState(gpu::kRsCcwStencilPass), gpu::kStencilOpIncr);
    EXPECT_EQ(n->GetRenderState(gpu::kRsStencilMask), 0x3u);
    EXPECT_EQ(n->GetRenderState(gpu::kRsCullMode), gpu::kCullCw);
    EXPECT_EQ(n->GetRenderState(gpu::kRsDepthBias), Bits(0.25f));
    b->Release();
    d->Release();
    r->Release();
}

TEST_F(StateTest, FailedRecordingLeavesAnObjectWithoutBlock) {
    CreateDevice();
    // Makes state-block recording fail for the creation below.
    record::GetTestSwitches().failBeginStateBlock = true;
    f3dRasterDesc desc;
    desc.fillMode = kf3dFillWireframe;
    f3dRasterState* state = m_device->CreateRasterState(desc);
    ASSERT_NE(state, nullptr);
    // Creation still succeeds and returns an object, but it has no block to replay.
    EXPECT_EQ(state->GetBlock(), nullptr);
    BindDrawableState();
    m_device->SetRasterState(state);
    // The flush has nothing to apply for this object, yet the draw must still be issued.
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);  // applies nothing, draws
    EXPECT_EQ(record::CountCalls("DrawPrimitive"), 1u);
    state->Release();
}

// ---- Flushes ----------------------------------------------------------------

TEST_F(StateTest, SecondIdenticalDrawSendsOnlyTheDraw) {
    CreateDevice();
    BindDrawableState();
    f3dTexture* texture = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 1, 0);
    ASSERT_TRUE(texture->EnsureCreated());
    f3dSamplerState* sampler = m_device->CreateSamplerState(f3dSamplerDesc{});
    f3dTextureBinding* binding = m_device->CreateTextureBinding(texture, sampler);
    m_device->SetTextureBinding(0, binding);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    EXPECT_EQ(Native()->GetTexture(0), texture->GetNative());
    record::ClearCallLog();
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    // Nothing changed since the previous draw, so the flush sends no state calls at all.
    EXPECT_EQ(Calls(), std::vector<std::string>{"DrawPrimitive"});

    // A new binding with the same sampler sends the texture but not the block again.
    record::ClearCallLog();
    // Setting the same binding into slot 0 again marks the slot dirty. The flush re-sends the
    // texture but no sampler state, because the sampler's block is unchanged.
    m_device->SetTextureBinding(0, binding);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SetTexture", "DrawPrimitive"}));

    m_device->ReleaseTextureBinding(binding);
    sampler->Release();
    texture->Release();
}

TEST_F(StateTest, DepthOnlyTargetTakesTheDepthOnlyBlend) {
    CreateDevice();
    BindDrawableState();
    f3dSurface* depth = m_device->CreateSurface(f3dFormat_D24unS8u_In32, 0, 64, 32, kf3dSurfaceDepthStencil);
    ASSERT_NE(depth, nullptr);
    // With colour slot 0 empty and a depth surface bound, the flush has no colour target of its
    // own.
    m_device->SetRenderTarget(0, nullptr);
    m_device->SetDepthStencil(depth);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    EXPECT_TRUE(m_device->IsDepthOnlyBound());
    f3dSurface* depthOnly = m_device->GetDepthOnlyTarget(depth);
    ASSERT_NE(depthOnly, nullptr);
    // The flush fills colour slot 0 with the device's depth-only companion of the depth surface
    // and turns colour writes off.
    EXPECT_EQ(Native()->GetTargets().colour[0], depthOnly->GetNative());
    EXPECT_EQ(Native()->GetTargets().depth, depth->GetNative());
    EXPECT_EQ(Native()->GetRenderState(gpu::kRsColorWriteEnable), 0u);

    m_device->SetRenderTarget(0, m_device->GetBackBufferSurface());
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    EXPECT_FALSE(m_device->IsDepthOnlyBound());
    EXPECT_EQ(Native()->GetTargets().colour[0], m_device->GetBackBufferSurface()->GetNative());
    // Binding a real colour target restores the full write mask, 0xF.
    EXPECT_EQ(Native()->GetRenderState(gpu::kRsColorWriteEnable), 0xFu);
    // Unbinding the depth surface before releasing it leaves the device holding no pointer to it.
    m_device->SetDepthStencil(nullptr);
    depth->Release();
}

TEST_F(StateTest, EqualMipLevelsRecordPointMipFilteringWithoutBias) {
    CreateDevice();
    BindDrawableState();
    f3dSamplerDesc desc;
    desc.filter = kf3dFilterLinear;
    desc.maxMipLevel = desc.minMipLevel = 3;
    desc.mipBias = 1.5f;
    f3dSamplerState* sampler = m_device->CreateSamplerState(desc);
    f3dTexture* texture = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 16, 16, 0, 0);
    ASSERT_TRUE(texture->EnsureCreated());
    f3dTextureBinding* binding = m_device->CreateTextureBinding(texture, sampler);
    m_device->SetTextureBinding(0, binding);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    // The draw used the sampler only in slot 0, so that slot's block exists and slot 1's does not
    // yet.
    EXPECT_NE(sampler->GetBlock(0), nullptr);
    EXPECT_EQ(sampler->GetBlock(1), nullptr);  // made on first use in a slot
    record::RecordDevice* n = Native();
    EXPECT_EQ(n->GetSamplerState(0, gpu::kSampMinFilter), gpu::kFilterLinear);
    EXPECT_EQ(n->GetSamplerState(0, gpu::kSampMagFilter), gpu::kFilterLinear);
    // Equal min and max levels give point mip filtering, while minification and magnification stay
    // linear.
    EXPECT_EQ(n->GetSamplerState(0, gpu::kSampMipFilter), gpu::kFilterPoint);
    // The description's 1.5 bias is dropped, and the recorded bias reads as 0.
    EXPECT_EQ(n->GetSamplerState(0, gpu::kSampMipMapLodBias), 0u);
    EXPECT_EQ(n->GetSamplerState(0, gpu::kSampMaxMipLevel), 3u);
    m_device->ReleaseTextureBinding(binding);
    sampler->Release();
    texture->Release();
}

TEST_F(StateTest, SamplersNoLongerReadLoseTheirTexture) {
    CreateDevice();
    BindDrawableState();
    // The shader declares sampler s2, so vertex slot 2 (absolute slot kf3dPixelSamplerSlots + 2)
    // counts as read.
    f3dVertexShader* reads = VertexShader("vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_2d s2\nmov o0, v0\n", 7);
    f3dVertexShader* plain = VertexShader("vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0\n", 8);
    f3dTexture* texture = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 1, 0);
    ASSERT_TRUE(texture->EnsureCreated());
    f3dSamplerState* sampler = m_device->CreateSamplerState(f3dSamplerDesc{});
    f3dTextureBinding* binding = m_device->CreateTextureBinding(texture, sampler);
    m_device->SetTextureBinding(kf3dPixelSamplerSlots + 2, binding);
    m_device->SetVertexShader(reads);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    // Vertex samplers occupy the mask's bits from 16 up, so slot 2 shows as 0x4 after the shift.
    EXPECT_EQ(m_device->GetUsedSamplerMask() >> 16, 0x4u);
    EXPECT_EQ(Native()->GetTexture(kf3dPixelSamplerSlots + 2), texture->GetNative());

    m_device->SetVertexShader(plain);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    EXPECT_EQ(m_device->GetUsedSamplerMask() >> 16, 0u);
    // The shader without a sampler declaration clears the mask bit, and the flush unbinds the
    // slot's texture even though the binding is still set.
    EXPECT_EQ(Native()->GetTexture(kf3dPixelSamplerSlots + 2), nullptr);
    m_device->ReleaseTextureBinding(binding);
    sampler->Release();
    texture->Release();
}

TEST_F(StateTest, ReleasingABoundBindingEmptiesItsSlot) {
    CreateDevice();
    BindDrawableState();
    f3dTexture* texture = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 1, 0);
    ASSERT_TRUE(texture->EnsureCreated());
    f3dSamplerState* sampler = m_device->CreateSamplerState(f3dSamplerDesc{});
    f3dTextureBinding* binding = m_device->CreateTextureBinding(texture, sampler);
    // A second request for the same texture and sampler returns the existing binding and adds a
    // reference.
    EXPECT_EQ(m_device->CreateTextureBinding(texture, sampler), binding);  // the texture's existing binding
    EXPECT_EQ(binding->GetRefCount(), 2u);
    EXPECT_EQ(texture->GetBindings(), binding);
    m_device->SetTextureBinding(0, binding);
    m_device->SetTextureBinding(3, binding);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);

    m_device->ReleaseTextureBinding(binding);
    // One release leaves one reference, so the binding stays set in its slots.
    EXPECT_EQ(m_device->GetTextureBinding(0), binding);  // one reference left
    m_device->ReleaseTextureBinding(binding);
    // The last release empties every slot that held the binding and removes it from the texture's
    // list.
    EXPECT_EQ(m_device->GetTextureBinding(0), nullptr);
    EXPECT_EQ(m_device->GetTextureBinding(3), nullptr);
    EXPECT_EQ(texture->GetBindings(), nullptr);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    EXPECT_EQ(Native()->GetTexture(0), nullptr);
    // Each count is back to 1, the test's own reference, so the next releases free them.
    EXPECT_EQ(sampler->GetRefCount(), 1u);
    EXPECT_EQ(texture->GetRefCount(), 1u);
    sampler->Release();
    texture->Release();
}

TEST_F(StateTest, TargetFlushSendsSRGBAndUnbindsAfterTheFirstEmptySlot) {
    CreateDevice();
    BindDrawableState();
    f3dSurface* a = m_device->CreateSurface(f3dFormat_B8G8R8A8un_In32, 0, 16, 8, kf3dSurfaceRenderTarget);
    f3dSurface* b = m_device->CreateSurface(f3dFormat_B8G8R8A8un_In32, 0, 16, 8, kf3dSurfaceRenderTarget);
    m_device->SetRenderTarget(0, a);
    m_device->SetRenderTarget(2, b);  // slot 1 empty: slot 2 is not bound
    m_device->SetSRGBWrite(true);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    EXPECT_EQ(Native()->GetTargets().colour[0], a->GetNative());
    // Binding stops at the first empty colour slot, so b in slot 2 is never sent.
    EXPECT_EQ(Native()->GetTargets().colour[2], nullptr);
    EXPECT_EQ(Native()->GetRenderState(gpu::kRsSrgbWriteEnable), 1u);
    // The viewport follows target a's width of 16.
    EXPECT_EQ(Native()->GetTargets().viewport.width, 16u);
    // Filling slot 1 and clearing slot 2 gives a gap-free run, so b is now bound at slot 1.
    m_device->SetRenderTarget(1, b);
    m_device->SetRenderTarget(2, nullptr);
    m_device->SetSRGBWrite(false);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    EXPECT_EQ(Native()->GetTargets().colour[1], b->GetNative());
    EXPECT_EQ(Native()->GetRenderState(gpu::kRsSrgbWriteEnable), 0u);
    m_device->SetRenderTarget(1, nullptr);
    // The back buffer goes back into slot 0 before a and b are released, so neither is still
    // bound.
    m_device->SetRenderTarget(0, m_device->GetBackBufferSurface());
    a->Release();
    b->Release();
}

// ---- Snapshots ----------------------------------------------------------------

TEST_F(StateTest, DrawRecordsKeepTheStateOfTheirDraw) {
    CreateDevice();
    BindDrawableState();
    f3dTexture* t1 = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 1, 0);
    f3dTexture* t2 = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 1, 0);
    ASSERT_TRUE(t1->EnsureCreated() && t2->EnsureCreated());
    f3dSamplerState* sampler = m_device->CreateSamplerState(f3dSamplerDesc{});
    f3dTextureBinding* b1 = m_device->CreateTextureBinding(t1, sampler);
    f3dTextureBinding* b2 = m_device->CreateTextureBinding(t2, sampler);
    f3dBlendDesc desc;
    desc.blendEnable[0] = 1;
    desc.destColour = kf3dBlendOne;
    f3dBlendState* additive = m_device->CreateBlendState(desc);

    const float c0[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    // One four-float pixel constant at register 0; its last component, 4.0, is checked in the
    // first draw's snapshot.
    m_device->SetConstants(kf3dPixelConstantsF, 0, c0, 1);
    m_device->SetTextureBinding(0, b1);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    const float c1[4] = {5.0f, 6.0f, 7.0f, 8.0f};
    m_device->SetConstants(kf3dPixelConstantsF, 0, c1, 1);
    m_device->SetTextureBinding(0, b2);
    m_device->SetBlendState(additive);
    // The viewport is changed only before the second draw, so the first snapshot keeps the earlier
    // width of 64.
    m_device->SetViewport(f3dViewport{1, 2, 10, 20, 0.0f, 1.0f});
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    m_device->Draw(kf3dPrimitiveTriangleList, 2, 3);

    const std::vector<record::DrawRecord>& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 3u);
    // Each record holds the state as it was at its own draw, not the current state, so later
    // changes must not show here.
    const record::StateSnapshot& first = log[0].state;
    EXPECT_EQ(first.FloatConstant(record::kConstPixelF, 0)[3], 4.0f);
    EXPECT_EQ(first.samplers->textures[0], t1->GetNative());
    EXPECT_EQ(first.renderStates->values[gpu::kRsAlphaBlendEnable], 0u);
    EXPECT_EQ(first.targets->viewport.width, 64u);
    ASSERT_NE(first.shaders->pixelCode, nullptr);
    // The first word of the pixel shader code the snapshot kept.
    EXPECT_EQ((*first.shaders->pixelCode)[0], 0xFFFF0200u);
    const record::StateSnapshot& second = log[1].state;
    EXPECT_EQ(second.FloatConstant(record::kConstPixelF, 0)[3], 8.0f);
    EXPECT_EQ(second.samplers->textures[0], t2->GetNative());
    EXPECT_EQ(second.renderStates->values[gpu::kRsDestBlend], gpu::kBlendOne);
    EXPECT_EQ(second.targets->viewport.x, 1u);
    // A draw in an unchanged state shares every part.
    const record::StateSnapshot& third = log[2].state;
    // These parts are compared as pointers, so an unchanged draw reuses the earlier parts rather
    // than copying them.
    EXPECT_EQ(third.renderStates, second.renderStates);
    EXPECT_EQ(third.samplers, second.samplers);
    EXPECT_EQ(third.constants[record::kConstPixelF], second.constants[record::kConstPixelF]);
    // The draw's own arguments, 2 primitives from vertex 3, are stored beside the shared state.
    EXPECT_EQ(log[2].primitiveCount, 2u);
    EXPECT_EQ(log[2].startVertex, 3u);

    // With recording off nothing is logged.
    record::SetRecording(false);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    // The draw above ran but added no record.
    EXPECT_EQ(record::GetDrawLog().size(), 3u);
    // Recording is turned back on so any later draws in this fixture are logged again.
    record::SetRecording(true);

    // Each binding is released before the sampler and textures it names.
    m_device->ReleaseTextureBinding(b1);
    m_device->ReleaseTextureBinding(b2);
    additive->Release();
    sampler->Release();
    t1->Release();
    t2->Release();
}

}  // namespace
