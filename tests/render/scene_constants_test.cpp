// The scene constants: the effect registry and its look-up by technique
// names, handles and derived maxima, start values, the view, object and
// skinning registers, the per-frame textures, an unreadable archive, and
// the engine's own archive as the build makes it.
#include <gtest/gtest.h>

#include <memory>

#include "render/fragment/fFragmentLightIndexedLighting.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/support/SceneConstantsFixture.h"

namespace {

using Constants = fFragmentGlobalConstants;

// A description with a single parameter `c_value` whose start value is the given float. Each
// effect gets a different value, so the archive's entries differ.
ew::Description LocalEffect(float value) {
    ew::Description d;
    d.params = {ew::WithInit(ew::Leaf("c_value", 3, 1, 1), {ew::FloatWord(value)})};
    return d;
}

class SceneConstantsTest : public SceneConstantsFixture {
protected:
    // Builds the constants from an archive file, using the fixture's device and pool.
    std::unique_ptr<Constants> Make(const std::string& path) {
        return std::make_unique<Constants>(nullptr, m_device, m_pool, "effects", path.c_str());
    }
    // Reads the device's shadow copy of the vertex float constants. Each register holds four
    // floats, so register r starts at float 4 × r.
    const float* Register(uint32_t r) {
        return reinterpret_cast<const float*>(m_device->GetConstantShadow(kf3dVertexConstantsF)) + 4 * r;
    }
};

TEST_F(SceneConstantsTest, RegistryHoldsEveryEntryAndFindsEffectsByTechniqueNameInOrder) {
    // Five entries; "Hollow" has no bytes at all. It still counts as an entry but yields no
    // effect.
    const std::string path = WriteArchive({{"GlobalInclude", Build(GlobalIncludeDescription())},
                                           {"WaterHPT", Build(LocalEffect(1))},
                                           {"Water", Build(LocalEffect(2))},
                                           {"Rock", Build(LocalEffect(3))},
                                           {"Hollow", {}}});
    auto c = Make(path);
    ASSERT_NE(c->globalEffect, nullptr);
    EXPECT_EQ(c->GetEffectCount(), 5u);
    EXPECT_EQ(c->GetEffect("GlobalInclude"), c->globalEffect);
    for (const char* name : {"WaterHPT", "Water", "Rock"}) {
        ASSERT_NE(c->GetEffect(name), nullptr) << name;
        EXPECT_TRUE(c->GetEffect(name)->IsInterned()) << name;
    }
    EXPECT_EQ(c->GetEffect("Hollow"), nullptr);

    fRenderLayerBase layer(4, 5, 0);
    // Technique names are tried in order, each appended to the material name. For "Water",
    // "WaterHPT" exists and wins. For "Rock", "RockHPT" is missing, so the empty name gives
    // "Rock".
    const fString names[2] = {fString("HPT"), fString("")};
    fFragmentPassGroup group(&layer, "main", 0, 1, kFragmentGroupMainColour, names, 2);
    // Interns "Nothing" so that `fName::Find` in the last row finds a name. It is released at the
    // end.
    const fName nothing = fName::Intern("Nothing");
    struct Row {
        const char* material;
        const char* expected;  // null: no effect
        bool foundEmpty;
    } rows[] = {
        {"Water", "WaterHPT", false},  // the first technique name wins
        {"Rock", "Rock", false},       // then the bare name
        {"Hollow", nullptr, true},     // an entry without an effect
        {"Nothing", nullptr, false},   // no entry at all
    };
    for (const Row& r : rows) {
        // The flag is seeded with the opposite of the expected value, so the check proves
        // `FindEffect` writes it in both cases.
        bool empty = !r.foundEmpty;
        f3dxEffect* e = c->FindEffect(fName::Find(r.material), &group, &empty);
        EXPECT_EQ(e, r.expected ? c->GetEffect(r.expected) : nullptr) << r.material;
        EXPECT_EQ(empty, r.foundEmpty) << r.material;
    }
    // Looking up made no name.
    EXPECT_TRUE(fName::Find("NothingHPT").IsEmpty());
    EXPECT_TRUE(fName::Find("RockHPT").IsEmpty());
    nothing.Release();
}

TEST_F(SceneConstantsTest, MaximaAndFogFlagsFollowTheDeclaredParameters) {
    struct Row {
        uint32_t directional;
        std::set<std::string> omit;
        uint32_t maxDirectional;
        uint8_t groundFog, distanceFog;
    } rows[] = {
        {4, {}, 4, 1, 1},
        {3, {}, 3, 1, 1},
        {0, {}, 0, 1, 1},  // a plain parameter is no array
        {4, {"gDistanceFogColour"}, 4, 1, 0},
        {4, {"gGroundFogData0"}, 4, 0, 1},
        {4, {"gDirectionalLightDir", "gFogEnabled"}, 0, 1, 0},
    };
    // Each row changes the global layout. At 0 directional lights the parameter is plain, not an
    // array, so the maximum is 0. Omitting the distance-fog colour clears only distance fog, and
    // omitting the ground-fog data clears only ground fog. Omitting the light direction and
    // fog-enabled parameters gives a maximum of 0 directional lights and no distance fog, while
    // ground fog remains.
    for (const Row& r : rows) {
        // Each row gets a fresh pool. The inner scope destroys the constants before the pool is
        // released.
        f3dxEffectPool* pool = f3dxEffectPool::Create(m_device, m_globalBytes);
        GlobalLayout layout;
        layout.directional = r.directional;
        layout.omit = r.omit;
        const std::string path = GlobalArchive(layout);
        {
            Constants c(nullptr, m_device, pool, "effects", path.c_str());
            EXPECT_EQ(c.maxDirectionalLights, r.maxDirectional) << r.directional;
            EXPECT_EQ(c.maxSpotLights, 8u);
            EXPECT_EQ(c.groundFogAvailable, r.groundFog) << r.directional;
            EXPECT_EQ(c.distanceFogAvailable, r.distanceFog) << r.directional;
        }
        pool->Release();
    }
}

TEST_F(SceneConstantsTest, StartValuesAndSimpleSetters) {
    auto c = Make(GlobalArchive());
    EXPECT_EQ(Word("gEnableHardSkinning"), 0u);
    EXPECT_EQ(Word("gInstancingMode"), 0u);
    ExpectRow(Floats("gShadowBiasParams"), {0.01f, 0.01f}, "bias");
    ExpectRow(Floats("gEnvmapParams"), {0.0f, 1.0f, 3.0f}, "envmap");
    ExpectRow(Floats("gPixelScale"), {1.0f, 1.0f}, "pixel scale");
    EXPECT_EQ(c->hardwareGamma, 0);

    c->SetPixelScale(2.0f);
    // Pixel scale 2 is stored as 2 and its reciprocal 0.5.
    ExpectRow(Floats("gPixelScale"), {2.0f, 0.5f}, "pixel scale 2");
    c->SetEnvmapParams(4.0f, 5.0f, 6.0f);
    // The envmap arguments 4, 5, 6 are stored in the order first, third, second.
    ExpectRow(Floats("gEnvmapParams"), {4.0f, 6.0f, 5.0f}, "envmap a c b");
    c->SetShadowBias(0.5f, 0.25f);
    ExpectRow(Floats("gShadowBiasParams"), {0.5f, 0.25f}, "bias");
    c->SetHardSkinning(true);
    EXPECT_EQ(Word("gEnableHardSkinning"), 1u);
    EXPECT_EQ(c->hardSkinning, 1);
    c->SetInstancingMode(3);
    EXPECT_EQ(Word("gInstancingMode"), 3u);

    EXPECT_EQ(c->PassMode(), 17u);
    c->velocityView = 1;
    EXPECT_EQ(c->PassMode(), 8u);
}

TEST_F(SceneConstantsTest, ViewRowsObjectTransformsAndSkinningReachTheRegisters) {
    auto c = Make(GlobalArchive());
    // The expected contents of c0 to c4 once `SetupView` has written the view rows;
    // `viewRowsDirty` is cleared by that call.
    const float start[5][4] = {{1, 1, 1, 1}, {16, 16, 0, 0}, {16, 16, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(c->viewRowsDirty, 1);
    c->SetupView();
    EXPECT_EQ(c->viewRowsDirty, 0);
    for (uint32_t r = 0; r < 5; ++r) ExpectRow(Register(r), {start[r][0], start[r][1], start[r][2], start[r][3]}, "c0-c4");

    // The camera at (1, 2, 3): the view offset is its negation.
    c->viewOffsetMatrix.row[0].w = -1.0f;
    c->viewOffsetMatrix.row[1].w = -2.0f;
    c->viewOffsetMatrix.row[2].w = -3.0f;
    Matrix44 world = Matrix44::Identity();
    world.row[0] = Vector4(0, 1, 0, 0);  // x goes to y
    world.row[3] = Vector4(10, 20, 30, 1);
    Matrix44 previous = Matrix44::Identity();
    previous.row[3] = Vector4(11, 22, 33, 1);
    c->SetObjectTransforms(world, previous);
    // Registers hold the world matrix transposed, with the view offset added to the translation
    // column. Column 0 of the world is (0, 0, 0, 10), and 10 − 1 = 9. Column 1 is (1, 1, 0, 20),
    // and 20 − 2 = 18. Column 2 gives 30 − 3 = 27.
    ExpectRow(Register(8), {0, 0, 0, 9}, "world row 0");
    ExpectRow(Register(9), {1, 1, 0, 18}, "world row 1");
    ExpectRow(Register(10), {0, 0, 1, 27}, "world row 2");
    ExpectRow(Register(11), {0, 0, 0, 1}, "world row 3");
    // The previous transform is written the same way starting at register 12: translation 11 − 1 =
    // 10 and 33 − 3 = 30.
    ExpectRow(Register(12), {1, 0, 0, 10}, "previous row 0");
    ExpectRow(Register(14), {0, 0, 1, 30}, "previous row 2");

    // Bones 0-2, drawn from bone 2: bone 2 moves by (1, 0, 0).
    Matrix44 bones[3] = {Matrix44::Identity(), Matrix44::Identity(), Matrix44::Identity()};
    bones[2].row[3] = Vector4(1, 0, 0, 1);
    Matrix44 previousBones[3] = {Matrix44::Identity(), Matrix44::Identity(), Matrix44::Identity()};
    const Matrix44 identity = Matrix44::Identity();
    // One bone, starting at bone 2. The header goes in register 16, followed by three registers
    // per bone. Bone 2's translation 1 plus the offset −1 gives 0 in register 17.
    c->SetSkinningMatrices(identity, identity, bones, previousBones, nullptr, 1, 2);
    ExpectRow(Register(16), {765.0f, 0.5f - 6.0f, 0, 0}, "header");
    ExpectRow(Register(17), {1, 0, 0, 0}, "bone row 0");  // 1 - 1
    ExpectRow(Register(18), {0, 1, 0, -2}, "bone row 1");
    ExpectRow(Register(19), {0, 0, 1, -3}, "bone row 2");

    // With the velocity flag each bone's previous rows follow it; the index
    // table picks the bones.
    c->velocityView = 1;
    const uint16_t indices[2] = {2, 0};
    // The index table picks bone 2, then bone 0. With the velocity flag set, each bone takes six
    // registers: three current, then three previous. Bone 2 fills 17–22 and bone 0 fills 23–28.
    // Each previous row uses the previous world matrix: translation 11 − 1 = 10.
    c->SetSkinningMatrices(identity, previous, bones, previousBones, indices, 2, 0);
    ExpectRow(Register(16), {1530.0f, 0.5f, 0, 0}, "velocity header");
    ExpectRow(Register(17), {1, 0, 0, 0}, "bone 2 row 0");
    ExpectRow(Register(20), {1, 0, 0, 10}, "bone 2 previous row 0");
    ExpectRow(Register(23), {1, 0, 0, -1}, "bone 0 row 0");
    ExpectRow(Register(26), {1, 0, 0, 10}, "bone 0 previous row 0");
    ExpectRow(Register(28), {0, 0, 1, 30}, "bone 0 previous row 2");

    // More bones than the registers hold: what fits is written.
    std::vector<Matrix44> many(200, Matrix44::Identity());
    c->SetSkinningMatrices(identity, identity, many.data(), many.data(), nullptr, 200, 0);
    // Even with 200 bones, the last upload still begins at register 16.
    EXPECT_EQ(m_device->GetLastUploadFirst(kf3dVertexConstantsF), 16u);
}

TEST_F(SceneConstantsTest, ResetFrameTexturesRestoresTheDefaults) {
    auto c = Make(GlobalArchive());
    EXPECT_EQ(Slot("gEnvmapTexture"), c->defaultEnvironmentCube);
    EXPECT_EQ(Slot("gDeferredShadowTexture"), c->whiteTexture);
    ASSERT_NE(c->defaultEnvironmentCube, nullptr);
    EXPECT_EQ(c->defaultEnvironmentCube->GetFaceCount(), 6u);
    ASSERT_NE(c->blackBinding, nullptr);
    ASSERT_NE(c->whiteBinding, nullptr);

    // A single 4 × 4 texture is bound into every frame slot and used as the shadow mask. This way,
    // each slot can be seen returning to its own default.
    f3dTexture* map = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 1, 0);
    ASSERT_NE(map, nullptr);
    c->BindTexture(Constants::kDirectionalShadowMapTexture, map);
    c->BindTexture(Constants::kSpotShadowMapTexture, map);
    c->BindTexture(Constants::kShadowBoxMapTexture, map);
    c->BindTexture(Constants::kEnvmapTexture, map);
    c->SetShadowMask(map);
    EXPECT_EQ(Slot("gDirectionalShadowMapTexture", 0), map);
    EXPECT_EQ(Slot("gDeferredShadowTexture"), map);
    // The pool's binding stamp is recorded so the test can show that the reset changes it.
    const uint32_t stamp = m_pool->GetBindingStamp();

    // The reset returns the shadow-map slots to null, the deferred shadow to the white texture and
    // the envmap to the default cube.
    c->ResetFrameTextures();
    EXPECT_EQ(Slot("gDirectionalShadowMapTexture", 0), nullptr);
    EXPECT_EQ(Slot("gSpotShadowMapTexture"), nullptr);
    EXPECT_EQ(Slot("gShadowBoxMapTexture"), nullptr);
    EXPECT_EQ(Slot("gDeferredShadowTexture"), c->whiteTexture);
    EXPECT_EQ(Slot("gEnvmapTexture"), c->defaultEnvironmentCube);
    EXPECT_NE(m_pool->GetBindingStamp(), stamp);
    EXPECT_EQ(map->GetRefCount(), 1u);  // the slots let go of it
    // Clearing the shadow mask falls back to the white texture, not null.
    c->SetShadowMask(nullptr);
    EXPECT_EQ(Slot("gDeferredShadowTexture"), c->whiteTexture);
    map->Release();
}

TEST_F(SceneConstantsTest, AnUnreadableArchiveLeavesEverythingUnwritten) {
    // Another effect declares two of the globals; with no "GlobalInclude"
    // they are not the constants' to write.
    ew::Description other;
    // Both globals are declared with 7s in the global table. They must keep exactly those bytes,
    // because the constants load no "GlobalInclude" from the missing archive.
    other.params = {ew::InTable(ew::WithInit(ew::Leaf("gPixelScale", 3, 1, 2), {ew::FloatWord(7), ew::FloatWord(7)}),
                                ew::kGlobal),
                    ew::InTable(ew::WithInit(ew::Leaf("gShadowTint", 3, 1, 4), std::vector<uint32_t>(4, ew::FloatWord(7))),
                                ew::kGlobal)};
    f3dxEffect* e = Load(other);
    ASSERT_NE(e, nullptr);
    // A byte copy of the pool's global data, compared after every setter has run.
    const std::vector<uint8_t> before(m_pool->GetGlobalData(), m_pool->GetGlobalData() + m_pool->GetGlobalSize());
    const int reports = m_reports.count;
    {
        // The missing archive raises the report count and leaves the constants with no effects and
        // no global effect.
        fFragmentLightIndexedLighting c(nullptr, m_device, m_pool, "effects", "/nonexistent/effects.arc");
        EXPECT_GT(m_reports.count, reports);
        EXPECT_EQ(c.GetEffectCount(), 0u);
        EXPECT_EQ(c.globalEffect, nullptr);
        EXPECT_EQ(c.maxDirectionalLights, 0u);
        c.SetPixelScale(2.0f);
        c.SetShadowTint(Vector4(0.5f, 0.5f, 0.5f));
        c.SetEnvmapParams(1, 2, 3);
        c.SetHardSkinning(true);
        c.SetShadowMask(nullptr);
        c.ResetFrameTextures();
        c.SetObjectLighting(nullptr);
        c.SetObjectLightIndex(nullptr);
        c.SetLightSet(4);
        c.ResetViewConstants();
        fRenderMaterial material(nullptr);
        c.SetObjectLighting(&material);
        c.SetObjectLightIndex(&material);
        // `PassMode` still gives 17 with nothing loaded, as in the start-value test.
        EXPECT_EQ(c.PassMode(), 17u);
    }
    EXPECT_EQ(std::memcmp(before.data(), m_pool->GetGlobalData(), before.size()), 0);
    e->Release();
}

#ifdef FE_EFFECT_ARCHIVE
// Only built when the engine's archive path is defined. It loads the real archive and expects
// every handle table, the fur-shell data and all the availability flags to be filled.
TEST_F(SceneConstantsTest, TheEnginesArchiveDeclaresEveryHandle) {
    fFragmentLightIndexedLighting c(nullptr, m_device, m_pool, "effects", FE_EFFECT_ARCHIVE);
    ASSERT_NE(c.globalEffect, nullptr) << FE_EFFECT_ARCHIVE;
    for (uint32_t i = 0; i < Constants::kHandleCount; ++i)
        EXPECT_NE(c.handles[i], nullptr) << Constants::kHandleNames[i];
    for (uint32_t i = 0; i < fFragmentLightIndexedLighting::kLidlHandleCount; ++i)
        EXPECT_NE(c.lidlHandles[i], nullptr) << fFragmentLightIndexedLighting::kLidlNames[i];
    for (uint32_t i = 0; i < fFragmentLightIndexedLighting::kLightMapHandleCount; ++i)
        EXPECT_NE(c.lightMapHandles[i], nullptr) << fFragmentLightIndexedLighting::kLightMapNames[i];
    EXPECT_NE(c.furShellData, nullptr);
    EXPECT_EQ(c.maxDirectionalLights, 4u);
    EXPECT_EQ(c.maxSpotLights, 8u);
    EXPECT_EQ(c.groundFogAvailable, 1);
    EXPECT_EQ(c.distanceFogAvailable, 1);
    EXPECT_EQ(c.lightMappingAvailable, 1);
    // The globals that other parts of the renderer read are there too.
    for (const char* name : {"gPerPlatformBrightness", "gFakeGlareThreshold", "gFakeGlareColourTint",
                             "gSHLighting_AmbientScale", "gBloomModelBlend", "gHDRParams", "gUseHardwareGammaWrites",
                             "gLightScatterData0", "gLightScatterData1", "gLightScatterData2", "gLightScatterSun",
                             "gLightScatterOutColour", "gLightScatterInColour"})
        EXPECT_NE(c.globalEffect->FindParameter(nullptr, name, true), nullptr) << name;
}
#endif

}  // namespace
