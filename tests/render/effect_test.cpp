// Effects, parameter handles and the pool: value rows, matrices, object
// arrays, stamps, interning, clones and the lifetime rules.
#include <cstring>
#include <vector>

#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dShader.h"
#include "render/f3d/f3dTexture.h"
#include "render/support/EffectFixture.h"

namespace {

// The fill word marks destination words that the write must leave untouched.
constexpr uint32_t kFill = 0xEEEEEEEEu;

class EffectTest : public EffectFixture {
protected:
    f3dObjectTable& Table() { return m_device->GetObjectTable(); }
    f3dTexture* NewTexture() { return m_device->CreateTexture(f3dFormat_B8G8R8A8un_In8, 4, 4, 1, 0); }
    uint32_t HandleOf(f3dTexture* t) { return Table().GetHandle(t, kf3dObjectTexture); }
};

TEST_F(EffectTest, SetValueWritesRowsThreeColumnRowsTakeSixteenBytes) {
    struct Case {
        uint32_t rows, columns;
        // The source row stride is always four words, so source word r*4+c holds 100+r*4+c.
        std::vector<uint32_t> expected;  // destination words, source word r*4+c given as 100+r*4+c
    } cases[] = {
        {2, 3, {100, 101, 102, kFill, 104, 105, 106, kFill}},
        {2, 2, {100, 101, 104, 105, kFill, kFill, kFill, kFill}},
        {3, 1, {100, 104, 108, kFill, kFill, kFill, kFill, kFill}},
        {1, 4, {100, 101, 102, 103, kFill, kFill, kFill, kFill}},
    };
    for (const Case& c : cases) {
        ew::Description d;
        // A filled 4x4 "pad" follows "v" so that the 8 words read back after v show whether
        // anything past v's rows was written.
        d.params = {ew::WithInit(ew::Leaf("v", 3, c.rows, c.columns), std::vector<uint32_t>(16, kFill)),
                    ew::WithInit(ew::Leaf("pad", 3, 4, 4), std::vector<uint32_t>(16, kFill))};
        f3dxEffect* e = Load(d);
        ASSERT_NE(e, nullptr);
        const f3dxParameter* v = e->FindParameter(nullptr, "v", false);
        ASSERT_NE(v, nullptr);
        uint32_t source[16];
        for (uint32_t i = 0; i < 16; ++i) source[i] = 100 + i;
        e->SetValue(v, source);
        std::vector<uint32_t> got(8);
        std::memcpy(got.data(), e->GetWord(v->location), 32);
        // Row stride in the destination follows the column count: 1 column packs rows one word
        // apart, 2 columns two words apart, 3 or 4 columns four words apart.
        EXPECT_EQ(got, c.expected) << c.rows << "x" << c.columns;
        e->Release();
    }
}

TEST_F(EffectTest, SetMatrixTransposesIdentityStaysTranslationMoves) {
    ew::Description d;
    d.params = {ew::Leaf("m", 3, 4, 4), ew::Leaf("m3", 3, 3, 3)};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    const f3dxParameter* m = e->FindParameter(nullptr, "m", false);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    e->SetMatrix(m, identity);
    // The identity is symmetric, so the transposed result equals the source byte for byte.
    EXPECT_EQ(std::memcmp(e->GetWord(m->location), identity, 64), 0);
    const float translation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    e->SetMatrix(m, translation);
    const auto* out = reinterpret_cast<const float*>(e->GetWord(m->location));
    EXPECT_EQ(out[3], 5.0f);
    EXPECT_EQ(out[7], 6.0f);
    EXPECT_EQ(out[11], 7.0f);
    // Source words 12 to 14 (the translation) end up in words 3, 7 and 11, and word 12 becomes 0:
    // the matrix is stored transposed.
    EXPECT_EQ(out[12], 0.0f);
    // A 3x3 destination keeps its rows 16 bytes apart.
    const f3dxParameter* m3 = e->FindParameter(nullptr, "m3", false);
    const float source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    e->SetMatrix(m3, source);
    const auto* out3 = reinterpret_cast<const float*>(e->GetWord(m3->location));
    EXPECT_EQ(out3[0], 1.0f);
    EXPECT_EQ(out3[1], 5.0f);
    EXPECT_EQ(out3[2], 9.0f);
    EXPECT_EQ(out3[4], 2.0f);
    // Destination word r*4+c takes source word c*4+r: out3[1] = source[4] = 5 and out3[10] =
    // source[10] = 11, rows staying 16 bytes apart.
    EXPECT_EQ(out3[10], 11.0f);
    e->Release();
}

TEST_F(EffectTest, SetObjectsStoresClampsAndClearsWithReferences) {
    ew::Description d;
    d.params = {ew::Array("maps", 3, ew::Texture("map"))};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    const f3dxParameter* maps = e->FindParameter(nullptr, "maps", false);
    ASSERT_NE(maps, nullptr);
    f3dTexture* t[5];
    uint32_t h[5];
    for (int i = 0; i < 5; ++i) {
        t[i] = NewTexture();
        ASSERT_NE(t[i], nullptr);
        h[i] = HandleOf(t[i]);
        ASSERT_NE(h[i], 0u);
    }
    // The slots start at the first element's location; the array's descriptor is followed by its
    // element descriptors.
    const uint32_t* slots = e->GetWord(maps[1].location);

    e->SetObjects(maps, h, 2);
    EXPECT_EQ(slots[0], h[0]);
    EXPECT_EQ(slots[1], h[1]);
    EXPECT_EQ(slots[2], 0u);
    // Each texture starts at one reference from its creator; a stored handle adds one, so 2.
    EXPECT_EQ(t[0]->GetRefCount(), 2u);

    const int before = m_reports.count;
    // Five handles into three elements: the extra two are dropped with a report.
    e->SetObjects(maps, h, 5);  // clamped to the three elements
    EXPECT_GT(m_reports.count, before);
    EXPECT_EQ(slots[2], h[2]);
    // Rewriting a slot with the handle it already holds adds no reference.
    EXPECT_EQ(t[0]->GetRefCount(), 2u);  // the same object stays without another reference
    EXPECT_EQ(t[3]->GetRefCount(), 1u);
    EXPECT_EQ(t[4]->GetRefCount(), 1u);

    // A null list with count 0 clears every slot and drops each reference.
    e->SetObjects(maps, nullptr, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slots[i], 0u);
        EXPECT_EQ(t[i]->GetRefCount(), 1u);
    }
    e->SetObjects(maps, h + 3, 1);
    e->Release();  // the effect lets go of what it holds
    // t[3] was stored by the last SetObjects; after Release its count falls back to the creator's
    // one.
    EXPECT_EQ(t[3]->GetRefCount(), 1u);
    for (f3dTexture* x : t) x->Release();
    // Once every texture is released, looking up an old handle yields null instead of a dangling
    // object.
    EXPECT_EQ(Table().Get(h[0]), nullptr);  // a destroyed object's handle is stale
}

TEST_F(EffectTest, WritesMoveTheStampsTheirFlagsName) {
    ew::Description d;
    d.params = {ew::Leaf("own", 3, 1, 1, 0x800), ew::Leaf("all", 3, 1, 1, 0x1000),
                ew::Array("ownMaps", 1, ew::Texture("t", 0x2000)), ew::Array("allMaps", 1, ew::Texture("t", 0x4000))};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    const uint32_t one = 1;
    struct Case {
        const char* name;
        int effectState, poolState, effectBinding, poolBinding;
    } cases[] = {{"own", -1, 0, 0, 0}, {"all", 0, 1, 0, 0}, {"ownMaps", 0, 0, -1, 0}, {"allMaps", 0, 0, 0, 1}};
    for (const Case& c : cases) {
        const uint32_t es = e->GetStateStamp(), ps = m_pool->GetStateStamp();
        const uint32_t eb = e->GetBindingStamp(), pb = m_pool->GetBindingStamp();
        const f3dxParameter* p = e->FindParameter(nullptr, c.name, false);
        ASSERT_NE(p, nullptr);
        // Object arrays are written with SetObjects and leaves with SetValue, so both paths are
        // covered.
        if (p->IsArray()) e->SetObjects(p, nullptr, 0);
        else e->SetValue(p, &one);
        EXPECT_EQ(e->GetStateStamp() - es, static_cast<uint32_t>(c.effectState)) << c.name;
        EXPECT_EQ(m_pool->GetStateStamp() - ps, static_cast<uint32_t>(c.poolState)) << c.name;
        EXPECT_EQ(e->GetBindingStamp() - eb, static_cast<uint32_t>(c.effectBinding)) << c.name;
        EXPECT_EQ(m_pool->GetBindingStamp() - pb, static_cast<uint32_t>(c.poolBinding)) << c.name;
    }
    e->Release();
}

TEST_F(EffectTest, InternSharesEqualDataAndKeepsDifferentData) {
    ew::Description d;
    d.params = {ew::WithInit(ew::Leaf("colour", 3, 1, 4), {1, 2, 3, 4})};
    f3dxEffect* first = Load(d);
    ASSERT_NE(first, nullptr);
    f3dxEffect* same = f3dxEffect::Clone(first);
    // Two clones start with identical data; changing "other" makes it the one that must not be
    // merged.
    f3dxEffect* other = f3dxEffect::Clone(first);
    const uint32_t changed[4] = {9, 9, 9, 9};
    other->SetValue(other->FindParameter(nullptr, "colour", false), changed);
    EXPECT_EQ(m_pool->GetEffectCount(), 3u);

    EXPECT_EQ(m_pool->Intern(first), first);
    EXPECT_TRUE(first->IsInterned());
    EXPECT_EQ(m_pool->Intern(first), first);  // already interned: unchanged
    // Interning an effect does not add a reference when the result is itself.
    EXPECT_EQ(first->GetRefCount(), 1u);
    // An equal effect is released and the interned one returned with one more reference, dropping
    // the effect count from 3 to 2.
    EXPECT_EQ(m_pool->Intern(same), first);
    EXPECT_EQ(first->GetRefCount(), 2u);
    EXPECT_EQ(m_pool->GetEffectCount(), 2u);  // the second was released
    EXPECT_EQ(m_pool->Intern(other), other);
    EXPECT_EQ(m_pool->GetInternedCount(), 2u);
    first->Release();
    first->Release();
    // The interned entry leaves the table only when the effect's last reference goes.
    EXPECT_EQ(m_pool->GetInternedCount(), 1u);
    other->Release();
    EXPECT_EQ(m_pool->GetInternedCount(), 0u);
    EXPECT_EQ(m_pool->GetEffectCount(), 0u);
}

TEST_F(EffectTest, InternRehashesPastTheBucketCount) {
    ew::Description d;
    d.params = {ew::Leaf("n", 4, 1, 1)};
    f3dxEffect* base = Load(d);
    ASSERT_NE(base, nullptr);
    std::vector<f3dxEffect*> effects;
    for (uint32_t i = 0; i < kf3dxPoolInitialBuckets; ++i) {
        f3dxEffect* e = f3dxEffect::Clone(base);
        ASSERT_NE(e, nullptr);
        // Each clone gets a distinct value of "n", so none of them compare equal and the table
        // must grow.
        e->SetValue(e->FindParameter(nullptr, "n", false), &i);
        effects.push_back(m_pool->Intern(e));
    }
    EXPECT_EQ(m_pool->GetBucketCount(), 6151u);  // the smallest prime above 1.5 x 4099
    for (uint32_t i = 0; i < effects.size(); i += 97) {
        f3dxEffect* again = f3dxEffect::Clone(base);
        again->SetValue(again->FindParameter(nullptr, "n", false), &i);
        // Every 97th value is cloned again: interning returns the existing effect with an extra
        // reference, which the next line drops.
        EXPECT_EQ(m_pool->Intern(again), effects[i]);
        effects[i]->Release();
    }
    for (f3dxEffect* e : effects) e->Release();
    base->Release();
    EXPECT_EQ(m_pool->GetEffectCount(), 0u);
}

TEST_F(EffectTest, CloneAddsAReferenceOnEveryTableZeroObject) {
    ew::Description d;
    d.params = {ew::Texture("diffuse"), ew::Array("maps", 2, ew::Texture("m")),
                ew::InTable(ew::Texture("shared"), ew::kDefinition)};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    f3dTexture* a = NewTexture();
    f3dTexture* b = NewTexture();
    const uint32_t ha = HandleOf(a), hb = HandleOf(b);
    const f3dxParameter* diffuse = e->FindParameter(nullptr, "diffuse", false);
    const f3dxParameter* shared = e->FindParameter(nullptr, "shared", false);
    Table().Store(e->GetWord(diffuse->location), ha);
    Table().Store(e->GetWord(shared->location), hb);
    const uint32_t both[2] = {ha, hb};
    e->SetObjects(e->FindParameter(nullptr, "maps", false), both, 2);
    // Each texture holds its creator's reference plus two stored slots, so 3.
    EXPECT_EQ(a->GetRefCount(), 3u);
    EXPECT_EQ(b->GetRefCount(), 3u);

    f3dxEffect* clone = f3dxEffect::Clone(e);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(*clone->GetWord(diffuse->location), ha);
    // The clone copies the words and adds a reference for each table-zero slot: a goes from 3 to 5
    // for diffuse and maps[0].
    EXPECT_EQ(a->GetRefCount(), 5u);  // diffuse and maps[0]
    EXPECT_EQ(b->GetRefCount(), 4u);  // maps[1]; the definition's slot is shared, not cloned
    EXPECT_EQ(e->GetDefinition()->refs, 2u);
    clone->Release();
    EXPECT_EQ(a->GetRefCount(), 3u);
    EXPECT_EQ(b->GetRefCount(), 3u);
    // The definition slot is cleared by hand, dropping b's reference from it so b is back to its
    // creator's one after e goes.
    Table().Clear(e->GetWord(shared->location));
    e->Release();
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(b->GetRefCount(), 1u);
    a->Release();
    b->Release();
}

TEST_F(EffectTest, FindParameterMembersGlobalsAndTechniques) {
    ew::Description d;
    d.params = {ew::Struct("light", {ew::Leaf("colour", 3, 1, 4), ew::Leaf("range", 3, 1, 1)}),
                ew::InTable(ew::Leaf("time", 3, 1, 1), ew::kGlobal), ew::Leaf("after", 3, 1, 1)};
    d.techniques = {{"opaque", {ew::W(18)}}, {"blend", {ew::W(18)}}};
    f3dxEffect* e = Load(d, true);
    ASSERT_NE(e, nullptr);
    const f3dxParameter* light = e->FindParameter(nullptr, "light", false);
    ASSERT_NE(light, nullptr);
    const f3dxParameter* range = e->FindParameter(light, "range", false);
    ASSERT_NE(range, nullptr);
    // A structure's members follow its descriptor in order, so "range", the second member, sits
    // two entries after "light".
    EXPECT_EQ(range, light + 2);
    // A member search only looks among the structure's members, not at the structure's own name.
    EXPECT_EQ(e->FindParameter(light, "light", false), nullptr);
    EXPECT_EQ(e->FindParameter(nullptr, "nonexistent", true), nullptr);
    EXPECT_NE(e->FindParameter(nullptr, "after", false), nullptr);  // locals are listed before globals
    // With the last argument false, globals are not searched, so "time" is found only with true.
    EXPECT_EQ(e->FindParameter(nullptr, "time", false), nullptr);
    const f3dxParameter* time = e->FindParameter(nullptr, "time", true);
    ASSERT_NE(time, nullptr);
    EXPECT_TRUE(time->IsGlobal());
    EXPECT_EQ(e->GetDefinition()->FindTechnique("blend"), 1);
    EXPECT_EQ(e->GetDefinition()->FindTechnique("opaque"), 0);
    // FindTechnique returns -1 for a name that is not a technique, even when a parameter has that
    // name.
    EXPECT_EQ(e->GetDefinition()->FindTechnique("light"), -1);
    e->Release();
}

TEST_F(EffectTest, ReleasingTheLastStateReferenceRestoresTheDeviceDefault) {
    ew::Description d;
    d.params = {ew::Leaf("alpha", 3, 1, 1)};
    d.stateObjects = {{ew::kEffect, 1, {{1, ew::L("alpha")}}}, {ew::kEffect, 3, {}}, {ew::kDefinition, 4, {}}};
    d.bindings = {{ew::kEffect, ew::L("alpha"), ew::S(1, 0)}};
    d.shaders = {{"ps_2_0\nmov oC0, c0\n", 1, false, {}, 0}};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    f3dxEffectDefinition* def = e->GetDefinition();
    f3dShader* shader = def->GetShader(1);
    ASSERT_NE(shader, nullptr);

    // Commit fills these slots; here they are filled by hand.
    f3dBlendDesc additive;
    additive.blendEnable[0] = 1;
    additive.destColour = kf3dBlendOne;
    f3dBlendState* blend = m_device->CreateBlendState(additive);
    f3dRasterDesc culled;
    culled.cullMode = kf3dCullClockwise;
    f3dRasterState* raster = m_device->CreateRasterState(culled);
    f3dSamplerState* sampler = m_device->CreateSamplerState(f3dSamplerDesc{});
    f3dTexture* texture = NewTexture();
    f3dTextureBinding* binding = m_device->CreateTextureBinding(texture, sampler);
    ASSERT_TRUE(blend && raster && sampler && binding);
    std::vector<uint16_t> states, bindings, definitionStates;
    def->ForEachListSlot(kf3dxEffectStateObjects, [&](uint16_t at) { states.push_back(at); });
    def->ForEachListSlot(kf3dxEffectBindings, [&](uint16_t at) { bindings.push_back(at); });
    def->ForEachListSlot(kf3dxDefinitionStateObjects, [&](uint16_t at) { definitionStates.push_back(at); });
    // Two effect-level state objects were described, so there are two state slots; the
    // definition-level one is listed separately.
    ASSERT_EQ(states.size(), 2u);
    *e->GetWord(states[0]) = Table().GetHandle(blend, kf3dObjectBlendState);
    *e->GetWord(states[1]) = Table().GetHandle(raster, kf3dObjectRasterState);
    *e->GetWord(bindings[0]) = Table().GetHandle(binding, kf3dObjectTextureBinding);
    *e->GetWord(definitionStates[0]) = Table().GetHandle(sampler, kf3dObjectSamplerState);
    // The definition's slot is filled by hand without a reference, so one is added here to match
    // what the slot holds.
    sampler->AddRef();  // the definition's slot holds one
    raster->AddRef();   // someone else still holds the raster state

    // The device is on another blend state when the effect goes.
    f3dBlendDesc other;
    other.writeMask[0] = 1;
    f3dBlendState* current = m_device->CreateBlendState(other);
    m_device->SetBlendState(current);
    m_device->SetTextureBinding(3, binding);
    const uint32_t blendCount = m_device->GetBlendStateCount();
    const uint32_t textureRefs = texture->GetRefCount();
    e->Release();
    // After the effect's last reference goes, the device sits on its default blend state with the
    // blend dirty bit set, even though another state was current.
    EXPECT_EQ(m_device->GetBlendState(), m_device->GetDefaultBlendState());
    EXPECT_NE(m_device->GetStateDirty() & kf3dDirtyBlend, 0u);
    // The effect's blend state was destroyed, so the device's count of blend states falls by one.
    EXPECT_EQ(m_device->GetBlendStateCount(), blendCount - 1);  // the effect's blend state is gone
    // The extra reference taken earlier keeps the raster state alive with exactly one reference.
    EXPECT_EQ(raster->GetRefCount(), 1u);
    EXPECT_EQ(m_device->GetTextureBinding(3), nullptr);  // the last binding reference unbinds it
    // The texture binding held one texture reference, which goes when the binding is destroyed.
    EXPECT_EQ(texture->GetRefCount(), textureRefs - 1);
    EXPECT_EQ(Table().GetKind(Table().GetHandle(raster, kf3dObjectRasterState)), kf3dObjectRasterState);
    raster->Release();
    current->Release();
    sampler->Release();
    texture->Release();
    // After the test releases what it holds, the object table has no live entries, so every
    // destroyed object left it.
    EXPECT_EQ(Table().GetLiveCount(), 0u);  // every destroyed object left the table
}

TEST_F(EffectTest, ADefinitionsShadersLeaveTheDeviceOnlyWhenUnused) {
    ew::Description d;
    d.shaders = {{"ps_2_0\nmov oC0, c0\n", 1, false, {}, 0}, {"vs_2_0\ndcl_position v0\nmov oPos, v0\n", 2, false, {}, 0}};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    auto* pixel = static_cast<f3dPixelShader*>(e->GetDefinition()->GetShader(1));
    ASSERT_NE(e->GetDefinition()->GetShader(2), nullptr);
    // Binding the shader on the device adds a reference, giving 2.
    m_device->SetPixelShader(pixel);  // the device holds its current shader
    EXPECT_EQ(pixel->GetRefCount(), 2u);
    e->Release();
    // The device keeps its current shader after the effect goes, now as its only holder.
    EXPECT_EQ(m_device->GetPixelShader(), pixel);
    EXPECT_EQ(pixel->GetRefCount(), 1u);
    m_device->SetPixelShader(nullptr);
}

TEST_F(EffectTest, PoolReleaseDestroysEffectsAndGlobalObjects) {
    ew::Description d;
    d.params = {ew::InTable(ew::Array("globalMaps", 2, ew::Texture("m"), 0x400), ew::kGlobal), ew::Texture("own")};
    f3dxEffect* e = Load(d, true);
    ASSERT_NE(e, nullptr);
    // The clone's result is deliberately not kept: releasing the pool must destroy it too.
    f3dxEffect::Clone(e);
    f3dTexture* t = NewTexture();
    const uint32_t h = HandleOf(t);
    e->SetObjects(e->FindParameter(nullptr, "globalMaps", true), &h, 1);
    Table().Store(e->GetWord(e->FindParameter(nullptr, "own", false)->location), h);
    // Three references: the creator, the global array slot and the "own" slot stored after the
    // clone, so the clone adds none.
    EXPECT_EQ(t->GetRefCount(), 3u);
    EXPECT_EQ(m_device->GetRefCount(), 2u);
    m_pool->BeginUpdate();
    m_pool->currentEffect = e;
    m_pool->BeginUpdate();
    // A nested BeginUpdate resets currentEffect, and each BeginUpdate raises the depth until a
    // matching EndUpdate.
    EXPECT_EQ(m_pool->currentEffect, nullptr);
    EXPECT_EQ(m_pool->GetUpdateDepth(), 2u);
    m_pool->EndUpdate();
    m_pool->EndUpdate();
    m_pool->Release();
    m_pool = nullptr;
    // Releasing the pool drops both effects and the global slot's reference, leaving only the
    // creator's.
    EXPECT_EQ(t->GetRefCount(), 1u);
    EXPECT_EQ(m_device->GetRefCount(), 1u);
    t->Release();
}

}  // namespace
