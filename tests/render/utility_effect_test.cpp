// The utility effect drawn through the screen-quad drawer on the software
// backend: its clear and copy techniques make the pixels they describe.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dStateObject.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxParameter.h"
#include "render/fragment/fFragmentScreenQuad.h"
#include "support/SoftRenderFixture.h"

namespace {

constexpr uint32_t kWidth = 61, kHeight = 37;

class UtilityEffect : public SoftRenderFixture {
protected:
    void SetUp() override {
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateDevice(kWidth, kHeight);
        if (HasFatalFailure()) return;
        m_quad = std::make_unique<fFragmentScreenQuad>(nullptr, m_device, m_pool);
        ASSERT_NE(m_quad->GetEffect(), nullptr);
    }
    void TearDown() override {
        if (m_pool) m_pool->currentEffect = nullptr;
        m_quad.reset();
        if (m_texture) m_texture->Release();
        SoftRenderFixture::TearDown();
    }

    f3dxEffect* Effect() const { return m_quad->GetEffect(); }
    const f3dxParameter* Handle(fFragmentScreenQuad::Handle h) const { return m_quad->GetHandle(h); }

    // A kWidth x kHeight texture of pseudo-random texels.
    void MakeSource() {
        m_texture = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In8, kWidth, kHeight, 1, 0);
        ASSERT_NE(m_texture, nullptr);
        m_texels.resize(kWidth * kHeight);
        uint32_t seed = 61;
        for (uint32_t& t : m_texels) t = (seed = seed * 1664525u + 1013904223u);
        int32_t pitch = 0;
        auto* bits = static_cast<uint8_t*>(m_texture->Lock(0, 0, &pitch, false));
        ASSERT_NE(bits, nullptr);
        for (uint32_t y = 0; y < kHeight; ++y) std::memcpy(bits + y * pitch, &m_texels[y * kWidth], kWidth * 4);
        m_texture->Unlock(0, 0);
    }
    // Stores an object in one of the effect's object slots the way a
    // parameter write does: the old object released, the stamps its flags
    // name moved.
    void StoreObject(fFragmentScreenQuad::Handle h, void* object, f3dObjectKind kind) {
        f3dObjectTable& table = m_device->GetObjectTable();
        const f3dxParameter* p = Handle(h);
        table.Store(Effect()->GetWord(p->location), table.GetHandle(object, kind));
        Effect()->MoveBindingStamps(p->flags);
    }
    void SetSource(uint32_t filter) {
        f3dSamplerDesc desc;
        desc.filter = filter;
        desc.addressU = desc.addressV = kf3dAddressClamp;
        f3dSamplerState* sampler = m_device->CreateSamplerState(desc);
        ASSERT_NE(sampler, nullptr);
        StoreObject(fFragmentScreenQuad::kSrcTexture, m_texture, kf3dObjectTexture);
        StoreObject(fFragmentScreenQuad::kSrcSampler, sampler, kf3dObjectSamplerState);
        sampler->Release();
    }
    void SetVector(fFragmentScreenQuad::Handle h, float x, float y, float z, float w) {
        const float v[4] = {x, y, z, w};
        Effect()->SetValue(Handle(h), v);
    }
    void Commit(uint32_t technique) {
        m_pool->currentEffect = Effect();
        m_pool->currentTechnique = technique;
        ASSERT_TRUE(Effect()->Commit());
    }

    std::unique_ptr<fFragmentScreenQuad> m_quad;
    f3dTexture* m_texture = nullptr;
    std::vector<uint32_t> m_texels;  // 0xAARRGGBB
};

// The texel's channels moved by the permutation: output channel k takes
// source channel from[k] (0 red, 1 green, 2 blue, 3 alpha).
uint32_t Mix(uint32_t texel, const int (&from)[4]) {
    const int shift[4] = {16, 8, 0, 24};
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= (texel >> shift[from[k]] & 0xFF) << shift[k];
    return out;
}

}  // namespace

// Technique 1 copies the texture onto a target of its size texel for
// texel, point and linear filtered, through both drawing calls; with both
// axes mirrored the copy is the texture turned by 180 degrees.
TEST_F(UtilityEffect, CopyIsExactAndMirroredCopyIsTurned) {
    MakeSource();
    const struct {
        uint32_t filter;
        bool mirrored, withFlips;
    } rows[] = {
        {kf3dFilterPoint, false, false}, {kf3dFilterPoint, true, false},  {kf3dFilterPoint, true, true},
        {kf3dFilterLinear, false, true}, {kf3dFilterLinear, true, false}, {kf3dFilterLinear, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "filter " << row.filter << (row.mirrored ? " mirrored" : "")
                                        << (row.withFlips ? " with flips" : ""));
        m_device->Clear(kf3dClearColourTargets, f3dColour{0}, 1.0f, 0);
        SetSource(row.filter);
        Commit(fFragmentScreenQuad::kTechniqueCopy);
        if (row.withFlips) m_quad->DrawFullScreenWithFlips(row.mirrored, row.mirrored);
        else m_quad->DrawFullScreen(m_device->GetBackBufferSurface(), row.mirrored, row.mirrored);
        const std::vector<uint32_t> out = ReadBackBuffer();
        ASSERT_EQ(out.size(), m_texels.size());
        int wrong = 0;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t want = row.mirrored ? m_texels[(kHeight - 1 - y) * kWidth + (kWidth - 1 - x)]
                                                   : m_texels[y * kWidth + x];
                if (out[y * kWidth + x] != want && ++wrong <= 3)
                    ADD_FAILURE() << std::hex << "pixel " << std::dec << x << "," << y << std::hex << ": "
                                  << out[y * kWidth + x] << " want " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Each output channel is the dot product of the texel with its c_dot*
// vector: a permutation of the channels moves them.
TEST_F(UtilityEffect, CopyMixesChannelsThroughTheDotVectors) {
    MakeSource();
    SetSource(kf3dFilterPoint);
    SetVector(fFragmentScreenQuad::kDotR, 0, 0, 1, 0);
    SetVector(fFragmentScreenQuad::kDotG, 0, 0, 0, 1);
    SetVector(fFragmentScreenQuad::kDotB, 1, 0, 0, 0);
    SetVector(fFragmentScreenQuad::kDotA, 0, 1, 0, 0);
    Commit(fFragmentScreenQuad::kTechniqueCopy);
    m_quad->DrawFullScreen(m_device->GetBackBufferSurface(), false, false);
    const std::vector<uint32_t> out = ReadBackBuffer();
    ASSERT_EQ(out.size(), m_texels.size());
    int wrong = 0;
    for (size_t i = 0; i < out.size(); ++i) wrong += out[i] != Mix(m_texels[i], {2, 3, 0, 1});
    EXPECT_EQ(wrong, 0);
}

// Technique 0 fills the target with c_clearColour.
TEST_F(UtilityEffect, ClearFillsWithTheClearColour) {
    m_device->Clear(kf3dClearColourTargets, f3dColour{0}, 1.0f, 0);
    SetVector(fFragmentScreenQuad::kClearColour, 0.2f, 0.4f, 0.6f, 0.8f);
    Commit(fFragmentScreenQuad::kTechniqueClear);
    m_quad->DrawFullScreenWithFlips(0, 0);
    const std::vector<uint32_t> out = ReadBackBuffer();
    ASSERT_EQ(out.size(), size_t(kWidth) * kHeight);
    int wrong = 0;
    for (uint32_t p : out) wrong += p != 0xCC336699u;
    EXPECT_EQ(wrong, 0) << std::hex << out[0];
}
