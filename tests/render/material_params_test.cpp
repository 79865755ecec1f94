// Material parameter blocks and parameter lists bound into writer-built
// effects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "render/fragment/MaterialParamDesc.h"
#include "render/fragment/fFragmentMaterialParams.h"
#include "support/EffectFixture.h"

namespace {

struct Value {
    const char* name;
    uint16_t type;
    std::vector<uint8_t> bytes;
};

template <class T>
std::vector<uint8_t> Raw(std::initializer_list<T> values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

std::vector<uint8_t> TextureList(std::initializer_list<uint32_t> handles) {
    std::vector<uint8_t> out{uint8_t(handles.size())};
    const std::vector<uint8_t> words = Raw(handles);
    out.insert(out.end(), words.begin(), words.end());
    return out;
}

// Lays out entries grouped by type (stable within a type), interning each
// name and taking a reference on each texture, as a block's builder does.
// With header false the entries start the allocation (a parameter list).
uint8_t* BuildBlock(std::vector<Value> values, f3dObjectTable& table, bool header = true) {
    std::stable_sort(values.begin(), values.end(), [](const Value& a, const Value& b) { return a.type < b.type; });
    const uint32_t start = header ? kFragmentParamsHeaderSize : 0;
    uint32_t size = start + uint32_t(values.size()) * kFragmentParamEntrySize;
    for (const Value& v : values) size += uint32_t(v.bytes.size());
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(size));
    std::memset(block, 0, size);
    uint32_t at = start + uint32_t(values.size()) * kFragmentParamEntrySize;
    for (size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        fFragmentParamEntry e{fName::Intern(v.name).Handle(), v.type, uint16_t(at)};
        std::memcpy(block + start + i * kFragmentParamEntrySize, &e, sizeof e);
        std::memcpy(block + at, v.bytes.data(), v.bytes.size());
        if (v.type == kFragmentValueTexture) {
            uint32_t h;
            std::memcpy(&h, v.bytes.data(), 4);
            table.AddRef(h);
        } else if (v.type == kFragmentValueTextureArray) {
            for (uint32_t k = 0; k < v.bytes[0]; ++k) {
                uint32_t h;
                std::memcpy(&h, &v.bytes[1 + 4 * k], 4);
                table.AddRef(h);
            }
        }
        at += uint32_t(v.bytes.size());
    }
    if (header) {
        for (uint16_t t = 1; t <= 8; ++t) {
            uint8_t first = 0;
            while (first < values.size() && values[first].type < t) ++first;
            block[t - 1] = first;
        }
        block[8] = uint8_t(values.size());
    }
    return block;
}

class MaterialParams : public EffectFixture {
protected:
    void SetUp() override {
        fName::Init();
        EffectFixture::SetUp();
        for (f3dTexture*& t : m_textures) {
            t = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In8, 4, 4, 1, 0);
            ASSERT_NE(t, nullptr);
        }
        for (int i = 0; i < 3; ++i) m_handles[i] = Table().GetHandle(m_textures[i], kf3dObjectTexture);
    }
    void TearDown() override {
        if (m_effect) m_effect->Release();
        for (f3dTexture* t : m_textures) t->Release();
        EffectFixture::TearDown();
        fName::Shutdown();
    }
    f3dObjectTable& Table() { return m_pool->GetObjectTable(); }
    uint32_t Word(const char* name, uint32_t index = 0) {
        const f3dxParameter* p = m_effect->FindParameter(nullptr, name, true);
        if (p && p->IsAggregate()) ++p;  // an array's first element
        return m_effect->GetWord(p->location)[index];
    }
    void LoadEffect() {
        ew::Description d;
        d.params = {ew::Leaf("m", 3, 4, 4),
                    ew::Leaf("v4", 3, 1, 4, 0x800),
                    ew::Leaf("v3", 3, 1, 3),
                    ew::Leaf("v2", 3, 1, 2, 0x1000),
                    ew::Leaf("f", 3, 1, 1, kf3dxParamMaterial),
                    ew::Leaf("i", 2, 1, 1),
                    ew::Leaf("b", 1, 1, 1),
                    ew::Texture("tex", 0x2000),
                    ew::Texture("tex2", 0x4000),
                    ew::Array("texs", 3, ew::Texture("e")),
                    ew::InTable(ew::Leaf("g", 3, 1, 1), ew::kGlobal)};
        m_effect = Load(d, true);
        ASSERT_NE(m_effect, nullptr);
    }

    f3dTexture* m_textures[3] = {};
    uint32_t m_handles[3] = {};
    f3dxEffect* m_effect = nullptr;
};

}  // namespace

TEST_F(MaterialParams, FindIndexAndSetters) {
    auto* params = new fFragmentMaterialParams(
        BuildBlock({{"a", kFragmentValueFloat4, Raw<float>({0, 0, 0, 0})},
                    {"b", kFragmentValueFloat, Raw<float>({0})},
                    {"a", kFragmentValueFloat4, Raw<float>({0, 0, 0, 0})},
                    {"t", kFragmentValueTexture, Raw<uint32_t>({m_handles[0]})}},
                   Table()),
        &Table());
    EXPECT_EQ(params->FindIndex(fName::Find("a").Handle()), 1u);
    EXPECT_EQ(params->FindIndex(fName::Find("absent").Handle()), 4u);
    EXPECT_EQ(params->FindIndex(fName::Intern("zz").Handle()), 4u);
    fName::Find("zz").Release();

    const float v[4] = {1, 2, 3, 4};
    params->SetVector(1, v);
    EXPECT_EQ(std::memcmp(params->GetValue(1), v, 16), 0);
    params->SetFloat(0, 7.5f);
    float f;
    std::memcpy(&f, params->GetValue(3), 4);  // grouped by type: a, a, t, b
    EXPECT_EQ(f, 7.5f);

    // The stored texture again: no count moves; another: old down, new up.
    EXPECT_EQ(m_textures[0]->GetRefCount(), 2);
    params->SetTexture(0, m_handles[0]);
    EXPECT_EQ(m_textures[0]->GetRefCount(), 2);
    params->SetTexture(0, m_handles[1]);
    EXPECT_EQ(m_textures[0]->GetRefCount(), 1);
    EXPECT_EQ(m_textures[1]->GetRefCount(), 2);
    params->SetTexture(0, 0);
    EXPECT_EQ(m_textures[1]->GetRefCount(), 1);
    params->Release();
}

TEST_F(MaterialParams, BindWritesEveryTypeAndMovesStamps) {
    LoadEffect();
    float matrix[16];
    for (int k = 0; k < 16; ++k) matrix[k] = float(k);
    std::vector<uint8_t> m(reinterpret_cast<uint8_t*>(matrix), reinterpret_cast<uint8_t*>(matrix) + 64);
    auto* params = new fFragmentMaterialParams(
        BuildBlock({{"m", kFragmentValueRaw, m},
                    {"v4", kFragmentValueFloat4, Raw<float>({1, 2, 3, 4})},
                    {"v3", kFragmentValueFloat3, Raw<float>({5, 6, 7})},
                    {"v2", kFragmentValueFloat2, Raw<float>({8, 9})},
                    {"tex", kFragmentValueTexture, Raw<uint32_t>({m_handles[0]})},
                    {"tex2", kFragmentValueTexture, Raw<uint32_t>({m_handles[1]})},
                    {"f", kFragmentValueFloat, Raw<float>({10})},
                    {"i", kFragmentValueInt, Raw<int32_t>({-3})},
                    {"texs", kFragmentValueTextureArray, TextureList({m_handles[2], m_handles[0]})},
                    {"b", kFragmentValueBool, {7}},
                    {"g", kFragmentValueFloat, Raw<float>({11})},
                    {"odd", 9, Raw<float>({12})}},
                   Table()),
        &Table());
    const f3dxParameter** handles = params->MakeHandles(m_effect);
    ASSERT_NE(handles, nullptr);
    EXPECT_EQ(handles[11], nullptr);  // "odd" is no parameter
    ASSERT_NE(handles[7], nullptr);  // "g" is found among the globals

    // An all-null table writes nothing.
    uint32_t extent = 0;  // the effect's own data the parameters span
    for (uint32_t k = 0; k < params->GetCount(); ++k) {
        const f3dxParameter* p = handles[k];
        if (!p || f3dxLocationTable(p->location) != kf3dxTableEffect) continue;
        const uint32_t end = f3dxLocationOffset(p->location) + (p->size > 4 ? p->size : 4);
        if (end > extent) extent = end;
    }
    const std::vector<uint8_t> before(m_effect->GetTable(0), m_effect->GetTable(0) + extent);
    std::vector<const f3dxParameter*> none(params->GetCount(), nullptr);
    params->Bind(m_effect, none.data());
    EXPECT_EQ(std::memcmp(before.data(), m_effect->GetTable(0), extent), 0);

    const uint32_t state = m_effect->GetStateStamp(), binding = m_effect->GetBindingStamp();
    const uint32_t poolState = m_pool->GetStateStamp(), poolBinding = m_pool->GetBindingStamp();
    params->Bind(m_effect, handles);
    auto F = [](uint32_t w) {
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    };
    EXPECT_EQ(F(Word("v4", 3)), 4.0f);
    EXPECT_EQ(F(Word("v3", 2)), 7.0f);
    EXPECT_EQ(F(Word("v2", 1)), 9.0f);
    EXPECT_EQ(F(Word("f")), 10.0f);
    EXPECT_EQ(int32_t(Word("i")), -3);
    EXPECT_EQ(Word("b"), 1u);
    EXPECT_EQ(F(Word("g")), 11.0f);
    EXPECT_EQ(F(Word("m", 1)), 1.0f);
    EXPECT_EQ(Word("tex"), m_handles[0]);
    EXPECT_EQ(Word("tex2"), m_handles[1]);
    EXPECT_EQ(Word("texs", 0), m_handles[2]);
    EXPECT_EQ(Word("texs", 1), m_handles[0]);
    EXPECT_EQ(Word("texs", 2), 0u);
    EXPECT_EQ(m_effect->GetStateStamp(), state - 1);         // v4: bit 11
    EXPECT_EQ(m_pool->GetStateStamp(), poolState + 1);        // v2: bit 12
    EXPECT_EQ(m_effect->GetBindingStamp(), binding - 1);     // tex: bit 13
    EXPECT_EQ(m_pool->GetBindingStamp(), poolBinding + 1);    // tex2: bit 14
    // Ours, the block's two and the two slots "tex" and "texs"[1].
    EXPECT_EQ(m_textures[0]->GetRefCount(), 5);
    // Binding again: slots already hold the textures, so no exchange and no binding stamps.
    params->Bind(m_effect, handles);
    EXPECT_EQ(m_effect->GetBindingStamp(), binding - 1);
    EXPECT_EQ(m_pool->GetBindingStamp(), poolBinding + 1);

    // A false boolean binds as 0; an array of count 0 clears the elements.
    params->GetValue(10)[0] = 0;  // b
    const uint8_t count = params->GetValue(9)[0];
    params->GetValue(9)[0] = 0;   // texs
    params->Bind(m_effect, handles);
    EXPECT_EQ(Word("b"), 0u);
    EXPECT_EQ(Word("texs", 0), 0u);
    EXPECT_EQ(Word("texs", 1), 0u);
    params->GetValue(9)[0] = count;  // the block's references go with it
    MemFree(handles);
    params->Release();
}

TEST_F(MaterialParams, MarkedParametersAndDestroy) {
    LoadEffect();
    auto* empty = new fFragmentMaterialParams(BuildBlock({}, Table()), &Table());
    EXPECT_FALSE(empty->HasMarkedParameter(m_effect));
    empty->Release();

    auto* plain = new fFragmentMaterialParams(BuildBlock({{"v3", kFragmentValueFloat3, Raw<float>({1, 2, 3})}}, Table()),
                                              &Table());
    EXPECT_FALSE(plain->HasMarkedParameter(m_effect));
    plain->Release();

    auto* params = new fFragmentMaterialParams(
        BuildBlock({{"v3", kFragmentValueFloat3, Raw<float>({1, 2, 3})},
                    {"f", kFragmentValueFloat, Raw<float>({1})},
                    {"tex", kFragmentValueTexture, Raw<uint32_t>({m_handles[0]})},
                    {"texs", kFragmentValueTextureArray, TextureList({m_handles[1], m_handles[1]})}},
                   Table()),
        &Table());
    EXPECT_TRUE(params->HasMarkedParameter(m_effect));
    EXPECT_EQ(m_textures[0]->GetRefCount(), 2);
    EXPECT_EQ(m_textures[1]->GetRefCount(), 3);
    params->Release();
    EXPECT_EQ(m_textures[0]->GetRefCount(), 1);
    EXPECT_EQ(m_textures[1]->GetRefCount(), 1);
    EXPECT_TRUE(fName::Find("texs").IsEmpty());
}

TEST_F(MaterialParams, ParameterListFindsHandlesWithoutGlobals) {
    LoadEffect();
    fFragmentParameterList list(BuildBlock({{"f", kFragmentValueFloat, Raw<float>({3})},
                                            {"g", kFragmentValueFloat, Raw<float>({4})},
                                            {"tex", kFragmentValueTexture, Raw<uint32_t>({m_handles[2]})}},
                                           Table(), false),
                                3, &Table());
    const uint32_t global = Word("g");
    list.Bind(m_effect);
    float f;
    const uint32_t w = Word("f");
    std::memcpy(&f, &w, 4);
    EXPECT_EQ(f, 3.0f);
    EXPECT_EQ(Word("g"), global);  // globals are not reached
    EXPECT_EQ(Word("tex"), m_handles[2]);
    EXPECT_TRUE(list.HasMarkedParameter(m_effect));
    list.Destroy();
    EXPECT_EQ(m_textures[2]->GetRefCount(), 2);  // the effect's slot still holds it

    for (int32_t count : {0, -1}) {
        fFragmentParameterList none(static_cast<uint8_t*>(MemAlloc(16)), count, &Table());
        EXPECT_FALSE(none.HasMarkedParameter(m_effect));
        none.Bind(m_effect);
    }
}

// Binds after the first reuse what the first resolved, as long as it holds:
// a value set in between, other tables (a table is not changed while its
// effect lives, so other handles come in a table at another address), a
// table made again, another effect of the same definition, flag bits merged
// into a global later and two entries for one parameter all bind as the
// first Bind would.
TEST_F(MaterialParams, RepeatedBindsFollowValuesHandlesAndEffects) {
    LoadEffect();
    auto* params = new fFragmentMaterialParams(
        BuildBlock({{"v4", kFragmentValueFloat4, Raw<float>({1, 2, 3, 4})},
                    {"f", kFragmentValueFloat, Raw<float>({8})},
                    {"g", kFragmentValueFloat, Raw<float>({9})},
                    {"tex", kFragmentValueTexture, Raw<uint32_t>({m_handles[0]})}},
                   Table()),
        &Table());
    // Grouped by type: v4 0, tex 1, f 2, g 3.
    const f3dxParameter** handles = params->MakeHandles(m_effect);
    ASSERT_NE(handles, nullptr);
    auto F = [this](const char* name) {
        const uint32_t w = Word(name);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    };
    const uint32_t state = m_effect->GetStateStamp();
    for (int k = 0; k < 3; ++k) params->Bind(m_effect, handles);
    EXPECT_EQ(F("f"), 8.0f);
    EXPECT_EQ(F("g"), 9.0f);
    EXPECT_EQ(m_effect->GetStateStamp(), state - 3);  // v4 carries bit 11

    params->SetFloat(0, 10.0f);
    params->Bind(m_effect, handles);
    EXPECT_EQ(F("f"), 10.0f);

    // Tables at other addresses: the same handles, then f's handle cleared,
    // then pointing at the integer parameter, then the first table again.
    const std::vector<const f3dxParameter*> same(handles, handles + params->GetCount());
    std::vector<const f3dxParameter*> cleared = same, retargeted = same;
    cleared[2] = nullptr;
    retargeted[2] = m_effect->FindParameter(nullptr, "i", true);
    params->SetFloat(0, 11.0f);
    params->Bind(m_effect, same.data());
    EXPECT_EQ(F("f"), 11.0f);
    params->SetFloat(0, 12.0f);
    params->Bind(m_effect, cleared.data());
    EXPECT_EQ(F("f"), 11.0f);
    params->Bind(m_effect, retargeted.data());
    EXPECT_EQ(F("i"), 12.0f);
    params->Bind(m_effect, handles);
    EXPECT_EQ(F("f"), 12.0f);

    // The table freed and a new one made for the effect (it may come back
    // at the freed address): binds go on through the new one.
    MemFree(handles);
    handles = params->MakeHandles(m_effect);
    ASSERT_NE(handles, nullptr);
    params->SetFloat(0, 12.5f);
    params->Bind(m_effect, handles);
    params->Bind(m_effect, handles);
    EXPECT_EQ(F("f"), 12.5f);

    // A second effect of the definition: each gets the values of its own Binds.
    f3dxEffect* clone = f3dxEffect::Clone(m_effect);
    ASSERT_NE(clone, nullptr);
    const f3dxParameter** cloneHandles = params->MakeHandles(clone);
    params->SetFloat(0, 13.0f);
    params->Bind(clone, cloneHandles);
    params->Bind(clone, cloneHandles);
    params->SetTexture(0, m_handles[1]);
    params->Bind(m_effect, handles);
    uint32_t word;
    std::memcpy(&word, clone->GetWord(clone->FindParameter(nullptr, "f", true)->location), 4);
    EXPECT_EQ(word, Word("f"));
    EXPECT_EQ(Word("tex"), m_handles[1]);
    EXPECT_EQ(clone->GetWord(clone->FindParameter(nullptr, "tex", true)->location)[0], m_handles[0]);
    EXPECT_EQ(m_textures[0]->GetRefCount(), 2);  // ours and the clone's slot

    // Another file declares the global "g" with bit 11: binds now move the
    // state stamp for it too.
    ew::Description d;
    d.params = {ew::InTable(ew::Leaf("g", 3, 1, 1, 0x800), ew::kGlobal)};
    f3dxEffect* second = Load(d, true);
    ASSERT_NE(second, nullptr);
    const uint32_t before = m_effect->GetStateStamp();
    params->Bind(m_effect, handles);
    params->Bind(m_effect, handles);
    EXPECT_EQ(m_effect->GetStateStamp(), before - 4);
    second->Release();

    MemFree(cloneHandles);
    clone->Release();
    MemFree(handles);
    params->Release();

    // A long table: another table with a handle changed far into it is seen.
    std::vector<Value> many;
    for (int k = 0; k < 19; ++k) many.push_back({k == 18 ? "f" : "unknown", kFragmentValueFloat, Raw<float>({float(k)})});
    auto* longer = new fFragmentMaterialParams(BuildBlock(many, Table()), &Table());
    const f3dxParameter** longHandles = longer->MakeHandles(m_effect);
    longer->Bind(m_effect, longHandles);
    longer->Bind(m_effect, longHandles);
    EXPECT_EQ(F("f"), 18.0f);
    std::vector<const f3dxParameter*> changed(longHandles, longHandles + 19);
    changed[14] = m_effect->FindParameter(nullptr, "i", true);
    longer->Bind(m_effect, changed.data());
    EXPECT_EQ(F("i"), 14.0f);
    MemFree(longHandles);
    longer->Release();

    // Two entries for one parameter: the later value is the one bound, at
    // every Bind.
    auto* twice = new fFragmentMaterialParams(
        BuildBlock({{"f", kFragmentValueFloat, Raw<float>({1})}, {"f", kFragmentValueFloat, Raw<float>({2})}}, Table()),
        &Table());
    const f3dxParameter** both = twice->MakeHandles(m_effect);
    for (int k = 0; k < 2; ++k) {
        twice->Bind(m_effect, both);
        EXPECT_EQ(F("f"), 2.0f);
    }
    MemFree(both);
    twice->Release();
}

// A block of plain values and a texture, no stamp bits among the values:
// repeated Binds go by the resolved stores alone, a texture set in between
// is exchanged with its binding stamp, and another effect of the definition
// keeps the values of its own Binds.
TEST_F(MaterialParams, CachedBindsExchangeChangedTextures) {
    LoadEffect();
    auto* params = new fFragmentMaterialParams(
        BuildBlock({{"tex", kFragmentValueTexture, Raw<uint32_t>({m_handles[0]})},
                    {"f", kFragmentValueFloat, Raw<float>({1})}},
                   Table()),
        &Table());
    const f3dxParameter** handles = params->MakeHandles(m_effect);
    ASSERT_NE(handles, nullptr);
    auto F = [](uint32_t w) {
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    };
    const uint32_t binding = m_effect->GetBindingStamp();
    for (int k = 0; k < 3; ++k) params->Bind(m_effect, handles);
    EXPECT_EQ(Word("tex"), m_handles[0]);
    EXPECT_EQ(F(Word("f")), 1.0f);
    EXPECT_EQ(m_effect->GetBindingStamp(), binding - 1);
    EXPECT_EQ(m_textures[0]->GetRefCount(), 3);  // ours, the block's and the slot's

    params->SetTexture(0, m_handles[1]);
    params->SetFloat(0, 2.0f);
    params->Bind(m_effect, handles);
    params->Bind(m_effect, handles);
    EXPECT_EQ(Word("tex"), m_handles[1]);
    EXPECT_EQ(F(Word("f")), 2.0f);
    EXPECT_EQ(m_effect->GetBindingStamp(), binding - 2);
    EXPECT_EQ(m_textures[0]->GetRefCount(), 1);
    EXPECT_EQ(m_textures[1]->GetRefCount(), 3);

    f3dxEffect* clone = f3dxEffect::Clone(m_effect);
    ASSERT_NE(clone, nullptr);
    const f3dxParameter** cloneHandles = params->MakeHandles(clone);
    ASSERT_NE(cloneHandles, nullptr);
    auto CloneWord = [clone](const char* name) {
        return clone->GetWord(clone->FindParameter(nullptr, name, true)->location)[0];
    };
    params->SetFloat(0, 3.0f);
    params->Bind(clone, cloneHandles);
    params->Bind(clone, cloneHandles);
    params->SetTexture(0, m_handles[2]);
    params->Bind(clone, cloneHandles);
    params->SetFloat(0, 4.0f);
    params->Bind(m_effect, handles);
    params->Bind(m_effect, handles);
    EXPECT_EQ(F(CloneWord("f")), 3.0f);
    EXPECT_EQ(CloneWord("tex"), m_handles[2]);
    EXPECT_EQ(F(Word("f")), 4.0f);
    EXPECT_EQ(Word("tex"), m_handles[2]);
    EXPECT_EQ(m_textures[1]->GetRefCount(), 1);
    EXPECT_EQ(m_textures[2]->GetRefCount(), 4);  // ours, the block's and both slots

    MemFree(cloneHandles);
    clone->Release();
    MemFree(handles);
    params->Release();
}

// Stores whose destinations and values follow on one another are merged and
// copied in fixed-size pieces: repeated Binds leave the effect's data byte
// for byte as binding each entry on its own does (a parameter list of the
// same values into a clone), padding and neighbours untouched. A value
// beyond the reach of a resolved copy binds the plain way at every Bind.
TEST_F(MaterialParams, CachedBindsMatchEntryByEntryBinds) {
    ew::Description d;
    // Declared in the block's type order, so most values run on.
    d.params = {ew::Leaf("m", 3, 4, 4),     ew::Leaf("a", 3, 1, 4), ew::Leaf("b", 3, 1, 3),
                ew::Leaf("b2", 3, 1, 3),    ew::Leaf("q", 3, 1, 2), ew::Texture("tex"),
                ew::Leaf("c", 3, 1, 1),     ew::Leaf("e", 3, 1, 1), ew::Leaf("r", 3, 1, 1),
                ew::Leaf("i", 2, 1, 1),     ew::Leaf("s", 1, 1, 1), ew::Leaf("t", 1, 1, 1),
                ew::Leaf("after", 3, 1, 4), ew::InTable(ew::Leaf("g", 3, 1, 1), ew::kGlobal)};
    m_effect = Load(d, true);
    ASSERT_NE(m_effect, nullptr);
    f3dxEffect* reference = f3dxEffect::Clone(m_effect);
    ASSERT_NE(reference, nullptr);

    // The span of table 0 the parameters cover, filled alike in both.
    uint32_t span = 0;
    for (const char* name : {"m", "a", "b", "b2", "q", "tex", "c", "e", "r", "i", "s", "t", "after"}) {
        const f3dxParameter* p = m_effect->FindParameter(nullptr, name, true);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(f3dxLocationTable(p->location), uint32_t(kf3dxTableEffect));
        span = std::max(span, f3dxLocationOffset(p->location) + uint32_t(p->size));
    }
    const uint32_t slot = f3dxLocationOffset(m_effect->FindParameter(nullptr, "tex", true)->location);
    for (uint32_t k = 0; k < span; ++k)
        if (k < slot || k >= slot + 4)  // the texture slot holds a reference
            m_effect->GetTable(0)[k] = reference->GetTable(0)[k] = uint8_t(k * 7 + 3);

    std::vector<uint8_t> matrix(64);
    for (int k = 0; k < 16; ++k) {
        const float f = float(k) + 0.5f;
        std::memcpy(&matrix[4 * k], &f, 4);
    }
    auto values = [&](float f) {
        std::vector<Value> v = {{"m", kFragmentValueRaw, matrix},
                                {"a", kFragmentValueFloat4, Raw<float>({f, 2, 3, 4})},
                                {"b", kFragmentValueFloat3, Raw<float>({5, 6, 7})},
                                {"b2", kFragmentValueFloat3, Raw<float>({8, 9, f})},
                                {"q", kFragmentValueFloat2, Raw<float>({11, 12})},
                                {"tex", kFragmentValueTexture, Raw<uint32_t>({m_handles[0]})},
                                {"c", kFragmentValueFloat, Raw<float>({f})},
                                {"e", kFragmentValueFloat, Raw<float>({14})},
                                {"r", kFragmentValueFloat, Raw<float>({15})},
                                {"i", kFragmentValueInt, Raw<int32_t>({-16})},
                                {"s", kFragmentValueBool, {7}},
                                {"t", kFragmentValueBool, {0}},
                                {"g", kFragmentValueFloat, Raw<float>({f * 2})}};
        return v;
    };
    auto* params = new fFragmentMaterialParams(BuildBlock(values(1), Table()), &Table());
    const f3dxParameter** handles = params->MakeHandles(m_effect);
    ASSERT_NE(handles, nullptr);
    for (float f : {1.0f, 1.0f, 20.0f, 21.0f}) {
        // Grouped by type: a is the first four-float entry, c the first float.
        params->SetVector(0, std::vector<float>{f, 2, 3, 4}.data());
        params->SetFloat(0, f);
        std::memcpy(params->GetValue(3) + 8, &f, 4);  // b2's third float
        params->SetFloat(3, f * 2);                   // g
        params->Bind(m_effect, handles);

        fFragmentParameterList list(BuildBlock(values(f), Table(), false), 13, &Table());
        list.Bind(reference);
        EXPECT_EQ(std::memcmp(m_effect->GetTable(0), reference->GetTable(0), span), 0) << "value " << f;
    }
    float g;
    std::memcpy(&g, m_effect->GetWord(m_effect->FindParameter(nullptr, "g", true)->location), 4);
    EXPECT_EQ(g, 42.0f);
    MemFree(handles);
    params->Release();
    reference->Release();

    // A 4x4 value at the far end of a block of 64 KiB.
    const uint32_t at = 0xFFE0;
    auto* far = static_cast<uint8_t*>(MemAlloc(at + 64));
    std::memset(far, 0, at + 64);
    const fFragmentParamEntry entry{fName::Intern("m").Handle(), kFragmentValueRaw, uint16_t(at)};
    std::memcpy(far + kFragmentParamsHeaderSize, &entry, sizeof entry);
    std::memset(far, 1, 8);
    far[8] = 1;
    auto* wide = new fFragmentMaterialParams(far, &Table());
    const f3dxParameter** wideHandles = wide->MakeHandles(m_effect);
    for (uint32_t k = 0; k < 3; ++k) {
        std::memcpy(wide->GetValue(0) + 60, &k, 4);
        wide->Bind(m_effect, wideHandles);
        EXPECT_EQ(Word("m", 15), k);
    }
    MemFree(wideHandles);
    wide->Release();
}

TEST_F(MaterialParams, DescriptionsCompileIntoBlocksThatBind) {
    // Seven vectors, a texture and a float: the layout the 3D objects use.
    MaterialParamDesc::VectorEntry sh[7];
    for (int k = 0; k < 7; ++k) sh[k] = {fString(("pSHLightingData" + std::to_string(k)).c_str()), Vector4(float(k), 0, 0, 0)};
    const MaterialParamDesc::TextureEntry tex{fString("tex"), m_handles[0]};
    const MaterialParamDesc::ValueEntry alpha{fString("gAlpha"), 0x3F800000u};
    MaterialParamDesc d;
    d.vectors[0] = sh;
    d.textures = &tex;
    d.values[0] = &alpha;
    d.counts[1] = 7;
    d.counts[4] = 1;
    d.counts[5] = 1;
    fFragmentMaterialParams* params = CreateMaterialParams(d, &Table());
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->GetRefCount(), 1u);
    EXPECT_EQ(params->GetCount(), 9u);
    const uint8_t header[9] = {0, 7, 7, 7, 8, 9, 9, 9, 9};
    EXPECT_EQ(std::memcmp(params->GetBlock(), header, 9), 0);
    for (uint32_t k = 0; k < 7; ++k) {
        EXPECT_EQ(params->GetEntry(k).offset, 64u + 16u * k);
        EXPECT_EQ(params->GetEntry(k).type, kFragmentValueFloat4);
        EXPECT_EQ(reinterpret_cast<const float*>(params->GetValue(k))[0], float(k));
    }
    EXPECT_EQ(params->GetEntry(7).offset, 176u);
    EXPECT_EQ(params->GetEntry(8).offset, 180u);
    EXPECT_EQ(m_textures[0]->GetRefCount(), 2);  // ours and the block's
    const uint16_t alphaName = fName::Find("gAlpha").Handle();
    EXPECT_EQ(params->FindIndex(alphaName), 8u);
    params->SetFloat(0, 0.5f);
    float f;
    std::memcpy(&f, params->GetValue(8), 4);
    EXPECT_EQ(f, 0.5f);
    const float v[4] = {1, 2, 3, 4};
    params->SetVector(6, v);
    EXPECT_EQ(std::memcmp(params->GetValue(6), v, 16), 0);
    EXPECT_EQ(MemBlockSize(const_cast<uint8_t*>(params->GetBlock())) >= 184u, true);
    params->Release();
    EXPECT_EQ(m_textures[0]->GetRefCount(), 1);
    EXPECT_TRUE(fName::Find("gAlpha").IsEmpty());  // the block's name reference went with it

    // Every kind, bound into an effect.
    LoadEffect();
    MaterialParamDesc::MatrixEntry m{fString("m"), Matrix44::Identity()};
    m.value.row[0][1] = 5.0f;
    const MaterialParamDesc::VectorEntry v4{fString("v4"), Vector4(1, 2, 3, 4)};
    const MaterialParamDesc::ValueEntry fl{fString("f"), 0x41200000u};  // 10
    const uint32_t list[2] = {m_handles[2], m_handles[1]};
    const MaterialParamDesc::TextureArrayEntry arr{fString("texs"), list, 2};
    const MaterialParamDesc::ByteEntry b{fString("b"), 3};
    MaterialParamDesc all;
    all.matrices = &m;
    all.vectors[0] = &v4;
    all.textures = &tex;
    all.values[0] = &fl;
    all.textureArrays = &arr;
    all.bytes = &b;
    for (uint32_t k : {0u, 1u, 4u, 5u, 7u, 8u}) all.counts[k] = 1;
    params = CreateMaterialParams(all, &Table());
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->GetEntry(0).offset, 48u);  // (6 x 6 + 24) down to 16
    EXPECT_EQ(params->GetEntry(5).offset, 48u + 64 + 16 + 4 + 4 + 9);
    const f3dxParameter** handles = params->MakeHandles(m_effect);
    ASSERT_NE(handles, nullptr);
    params->Bind(m_effect, handles);
    float w;
    const uint32_t word = Word("v4", 2);
    std::memcpy(&w, &word, 4);
    EXPECT_EQ(w, 3.0f);
    EXPECT_EQ(Word("f"), 0x41200000u);
    EXPECT_EQ(Word("tex"), m_handles[0]);
    EXPECT_EQ(Word("texs", 1), m_handles[1]);
    EXPECT_EQ(Word("b"), 1u);
    EXPECT_EQ(Word("m", 1), 0x40A00000u);
    MemFree(handles);
    params->Release();

    // Too many parameters for the header's bytes: nothing is made.
    std::vector<MaterialParamDesc::ValueEntry> many(256, {fString("x"), 0});
    MaterialParamDesc big;
    big.values[0] = many.data();
    big.counts[5] = 256;
    EXPECT_EQ(CreateMaterialParams(big, &Table()), nullptr);
}
