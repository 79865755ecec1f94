// Post-effect settings records, the light-scatter and fog upload into a
// pool's globals, and the clear-colour record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "render/fragment/fFragmentEffectSettings.h"
#include "support/EffectFixture.h"

namespace {

class LightScatter : public EffectFixture {
protected:
    // An effect declaring the eight globals (all but the ones left out).
    void LoadGlobals(const std::vector<std::string>& leaveOut = {}) {
        ew::Description d;
        // Column counts line up with kParameterNames by index; each global is one float row of
        // that many columns.
        const uint32_t columns[8] = {4, 4, 2, 3, 3, 3, 4, 4};
        for (uint32_t i = 0; i < 8; ++i) {
            const char* name = fFragmentLightScatterSettings::kParameterNames[i];
            bool skip = false;
            // A name in leaveOut is left out of the file entirely, so the settings object later
            // finds no such global.
            for (const std::string& s : leaveOut) skip = skip || s == name;
            if (!skip) d.params.push_back(ew::InTable(ew::Leaf(name, 3, 1, columns[i]), ew::kGlobal));
        }
        // A local parameter gives the effect a non-global entry as well.
        d.params.push_back(ew::Leaf("local", 3, 1, 1));
        m_effect = Load(d, true);
        ASSERT_NE(m_effect, nullptr);
    }
    void TearDown() override {
        if (m_effect) m_effect->Release();
        EffectFixture::TearDown();
    }
    std::vector<float> Read(const fFragmentLightScatterSettings& s, fFragmentLightScatterSettings::Handle h,
                            uint32_t n) {
        std::vector<float> v(n);
        // A parameter the pool lacks gives an empty vector, which ExpectNear then flags as a size
        // mismatch.
        const f3dxParameter* p = s.GetHandle(h);
        if (!p) return {};
        std::memcpy(v.data(), m_pool->GetGlobalData() + f3dxLocationOffset(p->location), n * 4);
        return v;
    }
    f3dxEffect* m_effect = nullptr;
};

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    // Tolerance is relative (1e-5 of the expected value) plus a tiny absolute term so expected
    // zeros still compare.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], std::fabs(want[i]) * 1e-5 + 1e-9) << i;
}

using H = fFragmentLightScatterSettings;

}  // namespace

TEST(EffectSettings, InitialisersAndCopy) {
    fFragmentEffectSettings tint;
    EXPECT_EQ(tint.f[0], 255.0f);
    EXPECT_EQ(tint.f[2], 255.0f);
    EXPECT_EQ(tint.f[3], 1.0f);
    EXPECT_EQ(tint.f[4], 50.0f);
    EXPECT_EQ(tint.f[5], 51.0f);
    // The flag starts clear in a freshly constructed record.
    EXPECT_FALSE(tint.GetFlag());

    fFragmentEffectSettings d;
    d.InitDefault();
    // InitDefault overwrites the constructor's values with these ten.
    const float want[10] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 0.5f};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(d.f[i], want[i]) << i;

    fFragmentEffectSettings source;
    // Source values 10 to 19 differ from every default, so copied and kept fields can be told
    // apart.
    for (int i = 0; i < 10; ++i) source.f[i] = float(i + 10);
    source.SetFlag(true);
    fFragmentEffectSettings target;
    target.InitDefault();
    const uint32_t identity = target.GetIdentity();
    EXPECT_NE(identity, source.GetIdentity());
    target.Copy(source);
    // Copy keeps the target's own identity instead of taking the source's.
    EXPECT_EQ(target.GetIdentity(), identity);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(target.f[i], source.f[i]) << i;
    EXPECT_TRUE(target.GetFlag());
    // f[0] to f[5] and the flag are copied while f[7] to f[9] keep the target's defaults; f[6] is
    // not checked.
    for (int i = 7; i < 10; ++i) EXPECT_EQ(target.f[i], want[i]) << i;
}

TEST(EffectSettings, NodeClearColour) {
    fFragmentNodeClear clear;
    const float white[4] = {1, 1, 1, 1};
    // The remaining three arguments land in flags, value and byte unchanged.
    clear.Set(3, white, 7, 9);
    EXPECT_FALSE(clear.invalid);
    EXPECT_EQ(clear.packed.value, 0xFFFFFFFFu);
    EXPECT_EQ(clear.Packed().value, 0xFFFFFFFFu);
    EXPECT_EQ(clear.flags, 3u);
    EXPECT_EQ(clear.value, 7);
    EXPECT_EQ(clear.byte, 9);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Refused colours: all-zero rgb with alpha 1, a component above 1, a NaN component and a
    // negative alpha.
    const float bad[][4] = {{0, 0, 0, 1}, {0.5f, 1.5f, 0.5f, 1}, {0.5f, 0.5f, nan, 1}, {0.5f, 0.5f, 0.5f, -1}};
    for (const auto& c : bad) {
        clear.Set(1, c, 0, 0);
        EXPECT_TRUE(clear.invalid);
        // Each refused Set marks the record invalid but leaves the packed colour from the last
        // valid Set.
        EXPECT_EQ(clear.packed.value, 0xFFFFFFFFu);  // kept from the valid one
    }
}

TEST_F(LightScatter, DefaultsAndRecordForms) {
    LoadGlobals();
    const uint32_t refs = m_pool->GetRefCount();
    {
        H s(m_pool);
        // Constructing the settings object takes a reference on the pool, and leaving the scope
        // gives it back.
        EXPECT_EQ(m_pool->GetRefCount(), refs + 1);
        EXPECT_EQ(s.a.f[0], 0.7f);
        EXPECT_EQ(s.b.f[2], -5.0f);
        EXPECT_EQ(s.c.f[5], 51.0f);
        for (uint32_t i = 0; i < H::kHandleCount; ++i) EXPECT_NE(s.GetHandle(H::Handle(i)), nullptr) << i;
        s.Apply();
        // Data0's third value is the sum of the first two (0.0008 + 0.0001 = 0.0009) and its
        // fourth is the reciprocal, 1 / 0.0009 = 1111.111.
        ExpectNear(Read(s, H::kData0, 4), {0.0008f, 0.0001f, 0.0009f, 1111.111f});
        ExpectNear(Read(s, H::kData1, 4), {36, 26, -10, 3});
        ExpectNear(Read(s, H::kData2, 2), {1, -0.0f});
        // The second component must be negative zero; a plain compare with -0.0 would also accept
        // +0.
        EXPECT_TRUE(std::signbit(Read(s, H::kData2, 2)[1]));
        const float k = 1.0f / std::sqrt(3.0f);
        // The default sun direction comes out normalised, each component 1/sqrt(3).
        ExpectNear(Read(s, H::kSun, 3), {k, k, k});
        ExpectNear(Read(s, H::kOutColour, 3), {0.7f, 1, 1});
        ExpectNear(Read(s, H::kInColour, 3), {0.5f, 0.5f, 1});
        ExpectNear(Read(s, H::kFogData0, 4), {2000, 4000, 0, 0});
        ExpectNear(Read(s, H::kFogColour, 4), {255, 255, 255, 1});
    }
    EXPECT_EQ(m_pool->GetRefCount(), refs);
}

TEST_F(LightScatter, EdgeValues) {
    LoadGlobals();
    H s(m_pool);
    // Zeroing b.f[0] and b.f[1] drives data0's inputs to zero to see the floor applied.
    s.b.f[0] = s.b.f[1] = 0;
    s.b.f[3] = -2;
    s.c.f[4] = 10;
    s.c.f[5] = 20;
    s.sun[0] = s.sun[1] = s.sun[2] = 0;
    s.a.f[0] = 2;
    s.a.f[1] = -1;
    s.a.f[4] = 1.5f;
    s.c.f[0] = 300;
    s.c.f[3] = -4;
    s.Apply();
    // Each zeroed term is floored at 1e-6, their sum is 2e-6 and the fourth value is 1 / 2e-6 =
    // 500000, so nothing divides by zero.
    ExpectNear(Read(s, H::kData0, 4), {1e-6f, 1e-6f, 2e-6f, 500000});
    // A negative b.f[3] gives 0 in data1's fourth component.
    EXPECT_EQ(Read(s, H::kData1, 4)[3], 0.0f);
    ExpectNear(Read(s, H::kFogData0, 4), {2000, 4000, 0, 0});  // flag clear
    // A zero sun vector falls back to straight up, {0, 0, 1}, instead of normalising to NaN.
    ExpectNear(Read(s, H::kSun, 3), {0, 0, 1});
    // Out-colour inputs 2 and -1 come out as 1 and 0; in-colour's 1.5 likewise becomes 1.
    ExpectNear(Read(s, H::kOutColour, 3), {1, 0, 1});
    ExpectNear(Read(s, H::kInColour, 3), {1, 0.5f, 1});
    ExpectNear(Read(s, H::kFogColour, 4), {300, 255, 255, -4});  // not clamped
    s.c.SetFlag(true);
    s.Apply();
    // With the flag set the fog data takes c.f[4] and c.f[5] (10 and 20) instead of the fixed 2000
    // and 4000.
    ExpectNear(Read(s, H::kFogData0, 4), {10, 20, 0, 0});
}

TEST_F(LightScatter, MissingParametersAreSkipped) {
    // Two of the eight globals are omitted so Apply must skip their handles rather than write
    // through null.
    LoadGlobals({"gLightScatterData2", "gLightScatterSun"});
    H s(m_pool);
    EXPECT_EQ(s.GetHandle(H::kData2), nullptr);
    EXPECT_EQ(s.GetHandle(H::kSun), nullptr);
    // A snapshot of the whole used global block, up to the cursor, is kept to compare byte by byte
    // after Apply.
    const std::vector<uint8_t> before(m_pool->GetGlobalData(), m_pool->GetGlobalData() + m_pool->GetGlobalCursor());
    s.Apply();
    ExpectNear(Read(s, H::kData1, 4), {36, 26, -10, 3});
    ExpectNear(Read(s, H::kFogColour, 4), {255, 255, 255, 1});
    // Nothing outside the six parameters was written.
    const uint8_t* now = m_pool->GetGlobalData();
    std::vector<bool> written(before.size(), false);
    // Bytes covered by any handle that exists are marked as allowed to change; every other byte
    // must match the snapshot.
    for (uint32_t i = 0; i < H::kHandleCount; ++i)
        if (const f3dxParameter* p = s.GetHandle(H::Handle(i)))
            for (uint32_t k = 0; k < p->size; ++k) written[f3dxLocationOffset(p->location) + k] = true;
    for (size_t k = 0; k < before.size(); ++k) {
        if (!written[k]) {
            EXPECT_EQ(now[k], before[k]) << k;
        }
    }
}
