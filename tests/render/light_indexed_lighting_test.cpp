// Per-object lighting: light sets, the lighting of a material with and
// without a context, directional, spot and point light gathering with the
// array limits, the shadow box, ground and distance fog, light mapping and
// the light-index textures, the shadow tint and the view reset.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "render/fragment/fFragmentLightIndexedLighting.h"
#include "render/fragment/fRenderLightSources.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/support/SceneConstantsFixture.h"

namespace {

using Lighting = fFragmentLightIndexedLighting;

// Records how often OnLightingSet runs and the device it last received, so the fog test can check
// that the hook fires on each SetObjectLighting call, with or without sources.
struct CountingHook : fRenderLightingHook {
    int calls = 0;
    f3dDevice* device = nullptr;
    void OnLightingSet(f3dDevice* d) override {
        ++calls;
        device = d;
    }
};

// Tests build their lighting object through Make, and the fixture owns it. The two distinct 4x4
// textures let each slot check tell which one was bound.
class LightingTest : public SceneConstantsFixture {
protected:
    void SetUp() override {
        SceneConstantsFixture::SetUp();
        // When the base setup failed fatally there is no usable device to create the textures on,
        // so setup stops here.
        if (HasFatalFailure()) return;
        m_map = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 1, 0);
        m_map2 = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 1, 0);
        ASSERT_NE(m_map, nullptr);
        ASSERT_NE(m_map2, nullptr);
    }
    void TearDown() override {
        // The lighting object is destroyed first. Any texture references it still holds are
        // dropped before the maps are released and before the base fixture tears down.
        m_lighting.reset();
        if (m_map) m_map->Release();
        if (m_map2) m_map2->Release();
        SceneConstantsFixture::TearDown();
    }
    // Each call replaces the previous object. A layout with omitted names or smaller arrays
    // changes what the constructor finds. The archive string is a temporary that lives only until
    // the end of this statement, so the constructor reads it there.
    Lighting& Make(const GlobalLayout& layout = {}) {
        m_lighting = std::make_unique<Lighting>(nullptr, m_device, m_pool, "effects", GlobalArchive(layout).c_str());
        return *m_lighting;
    }
    // The camera at p: the view offset is -p.
    void PlaceCamera(float x, float y, float z) {
        // Only the translation column (w of rows 0 to 2) is written. For example, PlaceCamera(1,
        // 2, 3) makes a light at (11, 12, 13) land at (10, 10, 10).
        m_lighting->viewOffsetMatrix.row[0].w = -x;
        m_lighting->viewOffsetMatrix.row[1].w = -y;
        m_lighting->viewOffsetMatrix.row[2].w = -z;
    }
    // Every value of the light is derived from d, so its place in the gathered arrays can be read
    // back from any constant. It gets direction (d, 0, 0), diffuse d, specular 2d, shadow rows (1,
    // 0, 0, d + r), end distance d and fade (d, 1).
    static fRenderDirectionalLight Directional(float d, bool shadowed, f3dTexture* map) {
        fRenderDirectionalLight l;
        l.direction = Vector4(d, 0, 0);
        l.colour = Vector4(d, d, d);
        l.specularIntensity = 2.0f;
        l.castsShadows = l.shadowEnabled = shadowed;
        l.shadowMap = shadowed ? map : nullptr;
        for (int m = 0; m < 3; ++m)
            for (int r = 0; r < 4; ++r) l.shadowMatrices[m].row[r] = Vector4(1, 0, 0, d + float(r));
        l.endDistances[0] = d;
        l.fadeData[0] = d;
        l.fadeData[1] = 1;
        return l;
    }
    // Reads register r from the device's shadow copy of the vertex float constants, four floats
    // per register. ResetViewConstants is checked through this.
    const float* Register(uint32_t r) {
        return reinterpret_cast<const float*>(m_device->GetConstantShadow(kf3dVertexConstantsF)) + 4 * r;
    }

    std::unique_ptr<Lighting> m_lighting;
    f3dTexture* m_map = nullptr;
    f3dTexture* m_map2 = nullptr;
};

TEST_F(LightingTest, ConstructionAndLightSets) {
    Lighting& l = Make();
    // The default matches (set + 0.5) / 33 for set 0, and the table below follows the same rule.
    // Set 32 gives 32.5 / 33 = 0.9848485, and set 16 gives 16.5 / 33 = 0.5.
    EXPECT_FLOAT_EQ(Floats("gLidlSetOffset")[0], 0.015151516f);
    EXPECT_FLOAT_EQ(Floats("gLidlIntensity")[0], 0.0f);
    ExpectRow(Floats("gLidlTransform"), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "lidl transform");
    EXPECT_EQ(l.lightMappingAvailable, 1);
    ExpectRow(Floats("gLightMappingExteriorOcclusionColour"), {0, 0, 0}, "exterior occlusion");
    ExpectRow(Floats("gLightMappingInteriorOcclusionColour"), {0, 0, 0}, "interior occlusion");
    ExpectRow(Floats("gLightMappingExteriorAOParams"), {1, 0, 1, 1}, "exterior AO");
    ExpectRow(Floats("gLightMappingInteriorAOParams"), {1, 0, 1}, "interior AO");
    // The test messages treat 7 as the value held in the archive. A 7 therefore shows that the
    // constructor did not write this constant.
    ExpectRow(Floats("gLightMappingAutoUVScaleOffset"), {7, 7, 7, 7}, "as compiled until first set");
    EXPECT_EQ(Slot("gAmbientMapTexture"), l.whiteTexture);
    EXPECT_EQ(Slot("gAmbientMapInteriorTexture"), l.whiteTexture);
    ASSERT_NE(l.furShellData, nullptr);

    const struct {
        uint32_t set;
        float offset;
    } rows[] = {{0, 0.015151516f}, {32, 0.9848485f}, {16, 0.5f}};
    for (const auto& r : rows) {
        l.SetLightSet(r.set);
        EXPECT_FLOAT_EQ(Floats("gLidlSetOffset")[0], r.offset) << r.set;
    }

    GlobalLayout none;
    // Omitting every light-map name from the archive turns lightMappingAvailable off. Make
    // replaces the first object.
    for (const char* name : Lighting::kLightMapNames) none.omit.insert(name);
    EXPECT_EQ(Make(none).lightMappingAvailable, 0);
}

TEST_F(LightingTest, AMaterialWithoutAContextTurnsTheLightsOff) {
    Lighting& l = Make();
    fRenderDirectionalLight d = Directional(1, true, m_map);
    fRenderSpotLight spot;
    spot.range = 10;
    fRenderShadowBoxSource box;
    box.r = 100;
    fRenderGroundFogSource fog;
    fog.colour = Vector4(1, 1, 1);
    fog.data = Vector4(2, 3, 4);
    const float ambient[3] = {0.5f, 0.25f, 0.125f};
    // The lit context sets ambient, environment, one shadowed directional light, one spot, a
    // shadow box and ground fog, so each reset below has a value to clear.
    fRenderMaterial lit(nullptr);
    lit.context.ambientColour = ambient;
    lit.context.environmentTexture = m_map2;
    lit.context.directionalLights[0] = &d;
    lit.context.directionalCount = 1;
    lit.context.spotLights[0] = &spot;
    lit.context.spotCount = 1;
    lit.context.shadowBox = &box;
    lit.context.groundFog = &fog;

    fRenderMaterial dark(nullptr);
    dark.lighting = nullptr;
    // A material whose lighting pointer is null and a null material must both give the same dark
    // state.
    const fRenderMaterial* const cases[2] = {&dark, nullptr};
    for (const fRenderMaterial* m : cases) {
        // Relighting with lit on every pass makes the second case start from a lit state, not from
        // the dark state the first case left.
        l.SetObjectLighting(&lit);
        ExpectRow(Floats("gAmbientColour"), {0.5f, 0.25f, 0.125f}, "ambient");
        EXPECT_EQ(Slot("gEnvmapTexture"), m_map2);
        EXPECT_EQ(Word("gNumSpotLights"), 1u);
        EXPECT_EQ(Word("gShadowBoxEnabled"), 1u);

        l.SetObjectLighting(m);
        ExpectRow(Floats("gAmbientColour"), {0, 0, 0}, "black");
        // Without a context the environment slot falls back to defaultEnvironmentCube instead of
        // being left empty.
        EXPECT_EQ(Slot("gEnvmapTexture"), l.defaultEnvironmentCube);
        EXPECT_EQ(Word("gHasDirectionalLights"), 0u);
        EXPECT_EQ(Word("gNumDirectionalLights"), 0u);
        EXPECT_EQ(Word("gNumDirectionalShadows"), 0u);
        EXPECT_EQ(Slot("gDirectionalShadowMapTexture", 0), nullptr);
        EXPECT_EQ(Word("gHasSpotLights"), 0u);
        EXPECT_EQ(Word("gNumSpotLights"), 0u);
        EXPECT_EQ(Word("gNumSpotShadows"), 0u);
        EXPECT_EQ(Word("gShadowBoxEnabled"), 0u);
        ExpectRow(Floats("gGroundFogColour"), {0, 0, 0}, "fog colour");
        ExpectRow(Floats("gGroundFogData0"), {0, 0, 0}, "fog data");
    }
    // A context without an ambient pointer is black too.
    lit.context.ambientColour = nullptr;
    l.SetObjectLighting(&lit);
    ExpectRow(Floats("gAmbientColour"), {0, 0, 0}, "no ambient pointer");
}

TEST_F(LightingTest, DirectionalLightsShadowedFirstWithinTheArrays) {
    Lighting& l = Make();
    PlaceCamera(0, 0, 2);  // o = (0, 0, -2)
    fRenderDirectionalLight plain = Directional(1, false, nullptr);
    fRenderDirectionalLight shadowed = Directional(2, true, m_map);
    fRenderDirectionalLight noMap = Directional(3, true, nullptr);
    fRenderMaterial m(nullptr);
    m.context.directionalLights[0] = &plain;
    m.context.directionalLights[1] = &shadowed;
    m.context.directionalLights[2] = &noMap;
    m.context.directionalCount = 3;
    // minDirectionalLights pads the count. Three lights are gathered but four are reported, and
    // the fourth entry is written as zeros.
    l.minDirectionalLights = 4;
    l.SetObjectLighting(&m);
    EXPECT_EQ(Word("gHasDirectionalLights"), 1u);
    EXPECT_EQ(Word("gNumDirectionalLights"), 4u);
    // The gathered order puts the shadowed light with a map (d = 2) first, then the others in
    // context order. Light 3 asks for shadows but has no map, so it goes among the plain lights
    // and is not counted as a shadow.
    const float order[3] = {2, 1, 3};
    for (int i = 0; i < 3; ++i) {
        ExpectRow(Floats("gDirectionalLightDir", i), {order[i], 0, 0, 0}, "dir");
        ExpectRow(Floats("gDirectionalLightDiffuse", i), {order[i], order[i], order[i], 0}, "diffuse");
        ExpectRow(Floats("gDirectionalLightSpecular", i), {2 * order[i], 2 * order[i], 2 * order[i], 0}, "specular");
    }
    ExpectRow(Floats("gDirectionalLightDir", 3), {0, 0, 0, 0}, "zero entry up to the minimum");
    ExpectRow(Floats("gDirectionalLightDiffuse", 3), {0, 0, 0, 0}, "zero entry up to the minimum");
    EXPECT_EQ(Word("gNumDirectionalShadows"), 1u);
    // Rows (1, 0, 0, 2 + r): w - (1, 0, 0) . o stays; a z row would move.
    ExpectRow(Floats("gDirectionalShadowUs", 0), {1, 0, 0, 2, 1, 0, 0, 3, 1, 0, 0, 4, 1, 0, 0, 5}, "U rows");
    // This row now depends on z, so its w becomes 5 - (0, 0, 1) · (0, 0, -2) = 7. It shows up in
    // the V array, so shadowMatrices[1] feeds Vs just as [0] feeds Us.
    shadowed.shadowMatrices[1].row[0] = Vector4(0, 0, 1, 5);
    // GatherDirectionalLights rewrites the directional constants from the context on its own,
    // without the rest of SetObjectLighting.
    l.GatherDirectionalLights(&m.context);
    EXPECT_FLOAT_EQ(Floats("gDirectionalShadowVs", 0)[3], 7.0f);  // 5 - (-2)
    // The end distances and fade data come from the shadowed light (d = 2). Only its set
    // components are non-zero.
    ExpectRow(Floats("gDirectionalShadowEndDistances", 0), {2, 0, 0, 0}, "end distances");
    ExpectRow(Floats("gDirectionalShadowFadeData", 0), {2, 1, 0, 0}, "fade");
    EXPECT_EQ(Slot("gDirectionalShadowMapTexture", 0), m_map);
    // Only one shadow was gathered, so the second shadow map slot stays empty.
    EXPECT_EQ(Slot("gDirectionalShadowMapTexture", 1), nullptr);

    // The fallback: no shadowed light still gives one white shadow.
    m.context.directionalLights[1] = &plain;
    // With no shadowed light left, shadowFallback still yields one shadow, bound to the white
    // texture.
    l.shadowFallback = 1;
    l.GatherDirectionalLights(&m.context);
    EXPECT_EQ(Word("gNumDirectionalShadows"), 1u);
    EXPECT_EQ(Slot("gDirectionalShadowMapTexture", 0), l.whiteTexture);
}

TEST_F(LightingTest, DirectionalGatheringNeverWritesPastItsArrays) {
    GlobalLayout layout;
    // This layout shrinks the arrays to two directional entries and one shadow. Five lights, two
    // of them shadowed, then overflow both.
    layout.directional = 2;
    layout.directionalShadows = 1;
    Lighting& l = Make(layout);
    fRenderDirectionalLight lights[5] = {Directional(1, true, m_map), Directional(2, true, m_map2),
                                         Directional(3, false, nullptr), Directional(4, false, nullptr),
                                         Directional(5, false, nullptr)};
    fRenderMaterial m(nullptr);
    for (int i = 0; i < 5; ++i) m.context.directionalLights[i] = &lights[i];
    m.context.directionalCount = 5;
    l.SetObjectLighting(&m);
    // The counts stay as gathered (5 lights, 2 shadows) even though only two entries and one
    // shadow slot exist. Only the in-range entries are written.
    EXPECT_EQ(Word("gNumDirectionalLights"), 5u);   // the count as gathered
    EXPECT_EQ(Word("gNumDirectionalShadows"), 2u);
    ExpectRow(Floats("gDirectionalLightDir", 1), {2, 0, 0, 0}, "second entry");
    // The arrays after each light array keep their own values.
    ExpectRow(Floats("gDirectionalLightDiffuse", 0), {1, 1, 1, 0}, "diffuse 0");
    ExpectRow(Floats("gDirectionalLightSpecular", 0), {2, 2, 2, 0}, "specular 0");
    EXPECT_EQ(Slot("gDirectionalShadowMapTexture", 0), m_map);
    // No camera is placed, so the first shadow's w stays d + 0 = 1. Vs[0] is not overwritten by
    // the second shadowed light's U rows.
    ExpectRow(Floats("gDirectionalShadowUs", 0), {1, 0, 0, 1}, "first shadow");
    ExpectRow(Floats("gDirectionalShadowVs", 0), {1, 0, 0, 1}, "first shadow V");
}

TEST_F(LightingTest, SpotDataFollowsConeAnglesAndRanges) {
    Lighting& l = Make();
    const float pi = 3.14159265f;
    // The expected values follow these rules. d = cos(outer / 2) - cos(inner / 2), kept at 0.0001
    // or more. x = -1 / d and y = -cos(inner / 2) / d. For the attenuation, q = falloff start /
    // range, k = q / (1 - q), z = range * k and w = -k. Row one: 1 / 0.3660254 = 2.7320509 and 0.5
    // / 0.3660254 = 1.3660254.
    const struct {
        float inner, outer, range, falloff;
        float x, y, z, w;
    } rows[] = {
        // cos 60 = 0.5, cos 30 = 0.8660254: d = 0.3660254; q = 0.5, k = 1.
        {2 * pi / 3, pi / 3, 10, 5, -2.7320509f, -1.3660254f, 10, -1},
        // a wider outer cone: d clamps to 0.0001; q = 0.25, k = 1 / 3.
        {pi / 3, pi / 2, 20, 5, -10000.0f, -8660.254f, 6.6666665f, -0.33333334f},
        // no falloff start: q = 0.0001, k = 1 / 9999.
        {pi / 2, pi / 2, 100, 0, -10000.0f, -7071.0679f, 0.010001f, -0.00010001f},
    };
    fRenderMaterial m(nullptr);
    fRenderSpotLight spot;
    m.context.spotLights[0] = &spot;
    m.context.spotCount = 1;
    for (const auto& r : rows) {
        spot.innerAngle = r.inner;
        spot.outerAngle = r.outer;
        spot.range = r.range;
        spot.falloffStart = r.falloff;
        l.GatherSpotLights(&m.context);
        const float* d = Floats("gSpotLightData", 0);
        const float want[4] = {r.x, r.y, r.z, r.w};
        // The tolerance is relative (2e-4 of each expected value) because the expected values are
        // rounded.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(d[i], want[i], std::fabs(want[i]) * 2e-4f) << r.range << " " << i;
    }
}

// The attenuation (z, w) of every falloff start and range is finite: q
// (falloff start / range) clamps to 0.0001..0.9999, the range to
// 0.0001..1e30, NaN takes the lowest value.
TEST_F(LightingTest, SpotFalloffIsFiniteForEveryInput) {
    Lighting& l = Make();
    const float nan = NAN, inf = INFINITY;
    // These are k = 1 / (1 / q - 1) at the two clamp ends, q = 0.9999 and q = 0.0001.
    const float kHigh = 1.0f / (1.0f / 0.9999f - 1.0f), kLow = 1.0f / (1.0f / 0.0001f - 1.0f);
    const struct {
        float range, falloff, z, w;
    } rows[] = {
        {10, 10, 10 * kHigh, -kHigh},        // at the range (was infinite)
        {10, 50, 10 * kHigh, -kHigh},        // past it (was negative k)
        {10, -5, 10 * kLow, -kLow},          // negative: the lowest q
        {10, nan, 10 * kLow, -kLow},         // NaN falloff start
        {10, inf, 10 * kHigh, -kHigh},       // infinite falloff start
        {0, 5, 0.0001f * kHigh, -kHigh},     // range 0
        {-4, 0, 0.0001f * kLow, -kLow},      // negative range
        {nan, 5, 0.0001f * kHigh, -kHigh},   // NaN range
        {inf, 5, 1e30f * kLow, -kLow},       // infinite range
        {1e38f, 1e38f, 1e30f * kHigh, -kHigh},  // huge
    };
    fRenderMaterial m(nullptr);
    fRenderSpotLight spot;
    // The cone angles are held fixed; only z and w are checked here.
    spot.innerAngle = spot.outerAngle = 1.0f;
    m.context.spotLights[0] = &spot;
    m.context.spotCount = 1;
    // q is computed from the clamped range. A NaN range becomes 0.0001, so q = 5 / 0.0001 clamps
    // to 0.9999 and gives kHigh, not the NaN lowest value. An infinite range becomes 1e30, so q =
    // 5 / 1e30 clamps to 0.0001.
    for (const auto& r : rows) {
        spot.range = r.range;
        spot.falloffStart = r.falloff;
        l.GatherSpotLights(&m.context);
        const float* d = Floats("gSpotLightData", 0);
        // Finiteness is checked on its own, because a non-finite result would also make the
        // relative tolerance below non-finite.
        EXPECT_TRUE(std::isfinite(d[2]) && std::isfinite(d[3])) << r.range << " " << r.falloff;
        EXPECT_NEAR(d[2], r.z, std::fabs(r.z) * 2e-4f) << r.range << " " << r.falloff;
        EXPECT_NEAR(d[3], r.w, std::fabs(r.w) * 2e-4f) << r.range << " " << r.falloff;
    }
}

TEST_F(LightingTest, SpotsThenPointsThenEmptySlots) {
    Lighting& l = Make();
    // With the camera at (1, 2, 3), every light position is written relative to it.
    PlaceCamera(1, 2, 3);
    fRenderSpotLight plain, shadowed;
    plain.position = Vector4(11, 12, 13);
    plain.colour = Vector4(1, 1, 1);
    plain.specularIntensity = 3;
    // The direction's w is 5 here, yet it is written as 0.
    plain.direction = Vector4(0, -1, 0, 5);
    shadowed.position = Vector4(1, 2, 3);
    shadowed.shadowEnabled = 1;
    shadowed.shadowMap = m_map;
    shadowed.shadowMatrix = Matrix44::Identity();
    shadowed.shadowViewport = Vector4(0.5f, 0.5f, 0.25f, 0.25f);
    shadowed.shadowData = 0.75f;
    fRenderPointLight point;
    point.position = Vector4(1, 1, 1);
    point.colour = Vector4(0, 2, 0);
    point.range = 10;
    point.falloffStart = 5;
    fRenderMaterial m(nullptr);
    m.context.spotLights[0] = &plain;
    m.context.spotLights[1] = &shadowed;
    m.context.spotCount = 2;
    m.context.pointLights[0] = &point;
    // Listing the same point light twice fills two slots.
    m.context.pointLights[1] = &point;
    m.context.pointCount = 2;
    l.SetObjectLighting(&m);
    EXPECT_EQ(Word("gHasSpotLights"), 1u);
    // Points share the spot arrays and follow the spots, so 2 spots plus 2 points give a count of
    // 4. The shadowed spot is moved ahead of the plain one.
    EXPECT_EQ(Word("gNumSpotLights"), 4u);
    ExpectRow(Floats("gSpotLightPos", 0), {0, 0, 0, 1}, "shadowed spot first, camera-relative");
    ExpectRow(Floats("gSpotLightPos", 1), {10, 10, 10, 1}, "plain spot");
    ExpectRow(Floats("gSpotLightDir", 1), {0, -1, 0, 0}, "direction");
    ExpectRow(Floats("gSpotLightSpecular", 1), {3, 3, 3, 0}, "specular");
    for (int slot = 2; slot < 4; ++slot) {
        ExpectRow(Floats("gSpotLightPos", slot), {0, -1, -2, 1}, "point");
        ExpectRow(Floats("gSpotLightDiffuse", slot), {0, 2, 0, 0}, "point colour");
        // The point has range 10 and falloff start 5, so q = 0.5, k = 1, z = 10 and w = -1. Points
        // get x = 0 and y = 1, and their direction entry keeps the archive's 7s.
        ExpectRow(Floats("gSpotLightData", slot), {0, 1, 10, -1}, "point data");
        ExpectRow(Floats("gSpotLightDir", slot), {7, 7, 7, 7}, "point direction untouched");
    }
    // Slots after the gathered ones, up to 7, are written as empty: zero position and specular,
    // data (0, 1, 0, 1).
    for (int slot = 4; slot < 8; ++slot) {
        ExpectRow(Floats("gSpotLightPos", slot), {0, 0, 0}, "empty");
        ExpectRow(Floats("gSpotLightSpecular", slot), {0, 0, 0}, "empty");
        ExpectRow(Floats("gSpotLightData", slot), {0, 1, 0, 1}, "empty data");
    }
    EXPECT_EQ(Word("gNumSpotShadows"), 1u);
    ExpectRow(Floats("gSpotShadowViewport", 0), {0.5f, 0.5f, 0.25f, 0.25f}, "viewport");
    // The identity shadow matrix gains translation (1, 2, 3), the camera position. This adds back
    // the offset taken out of the camera-relative positions.
    ExpectRow(Floats("gSpotShadowTransform", 0), {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}, "transform");
    ExpectRow(Floats("gSpotShadowData", 0), {0.75f, 0, 0, 0}, "data");
    EXPECT_EQ(Slot("gSpotShadowMapTexture"), m_map);

    // ClearSpotLights zeroes the flag and both counts.
    l.ClearSpotLights();
    EXPECT_EQ(Word("gHasSpotLights"), 0u);
    EXPECT_EQ(Word("gNumSpotLights"), 0u);
    EXPECT_EQ(Word("gNumSpotShadows"), 0u);
}

TEST_F(LightingTest, SpotSlotsStopAtTheMaximum) {
    GlobalLayout layout;
    layout.spot = 2;
    Lighting& l = Make(layout);
    // maxSpotLights comes from the archive's spot array size.
    EXPECT_EQ(l.maxSpotLights, 2u);
    fRenderSpotLight spots[3];
    fRenderPointLight point;
    fRenderMaterial m(nullptr);
    for (int i = 0; i < 3; ++i) {
        spots[i].position = Vector4(float(i), 0, 0);
        m.context.spotLights[i] = &spots[i];
    }
    m.context.spotCount = 3;
    m.context.pointLights[0] = &point;
    m.context.pointCount = 1;
    l.GatherSpotLights(&m.context);
    // The count is as gathered (3 spots plus 1 point) even though only 2 slots exist. Slot 1 holds
    // spots[1] at (1, 0, 0) because no camera is placed.
    EXPECT_EQ(Word("gNumSpotLights"), 4u);
    ExpectRow(Floats("gSpotLightPos", 1), {1, 0, 0, 1}, "last slot");
    // The test treats gSpotLightDir as the array after the positions. A third spot spilling over
    // would put (2, 0, 0, 1) here.
    ExpectRow(Floats("gSpotLightDir", 0), {0, 0, 0, 0}, "next array intact");
}

TEST_F(LightingTest, ShadowBoxGroundFogAndDistanceFog) {
    Lighting& l = Make();
    PlaceCamera(4, 5, 6);
    fRenderShadowBoxSource box;
    box.box = Matrix44::Identity();
    box.r = 100;
    box.s = 0.25f;
    box.mapSize[0] = 512;
    box.mapSize[3] = 1;
    box.map = m_map;
    fRenderGroundFogSource ground;
    ground.colour = Vector4(0.1f, 0.2f, 0.3f);
    ground.data = Vector4(2, 8, 9);
    fRenderFogRecord fog;
    fog.colour = Vector4(1, 2, 3);
    fog.data = Vector4(4, 5, 6);
    // An enabled value of 9 becomes the word 1.
    fog.enabled = 9;
    CountingHook hook;
    fRenderMaterial m(nullptr);
    m.context.shadowBox = &box;
    m.context.groundFog = &ground;
    m.context.fog = &fog;
    m.context.hook = &hook;
    l.SetObjectLighting(&m);
    ExpectRow(Floats("gShadowBoxData"), {0.11111111f, -10.0f, 0.75f, 0.0f}, "box data");
    // As with the spot shadow, the translation (4, 5, 6) is the camera position.
    ExpectRow(Floats("gShadowBoxTransform"), {1, 0, 0, 4, 0, 1, 0, 5, 0, 0, 1, 6, 0, 0, 0, 1}, "box transform");
    ExpectRow(Floats("gShadowBoxMapSize"), {512, 0, 0, 1}, "box map size");
    EXPECT_EQ(Slot("gShadowBoxMapTexture"), m_map);
    EXPECT_EQ(Word("gShadowBoxEnabled"), 1u);
    ExpectRow(Floats("gGroundFogColour"), {0.1f, 0.2f, 0.3f}, "ground fog colour");
    // The first fog component is shifted by the camera's y: 2 - 5 = -3. The other two pass
    // through.
    ExpectRow(Floats("gGroundFogData0"), {-3.0f, 8, 9}, "ground fog relative to the camera");
    EXPECT_EQ(Word("gFogEnabled"), 1u);
    ExpectRow(Floats("gDistanceFogData0"), {4, 5, 6}, "distance fog data");
    ExpectRow(Floats("gDistanceFogColour"), {1, 2, 3}, "distance fog colour");
    // The hook ran once and received the fixture's device.
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(hook.device, m_device);

    // Without the sources: the box off, ground fog cleared, distance fog off.
    box.map = nullptr;
    // SetShadowBox can be called on its own, and a null map leaves the box map slot empty.
    l.SetShadowBox(box);
    EXPECT_EQ(Slot("gShadowBoxMapTexture"), nullptr);
    m.context.shadowBox = nullptr;
    m.context.groundFog = nullptr;
    m.context.fog = nullptr;
    l.SetObjectLighting(&m);
    EXPECT_EQ(Word("gShadowBoxEnabled"), 0u);
    ExpectRow(Floats("gGroundFogData0"), {0, 0, 0}, "cleared");
    EXPECT_EQ(Word("gFogEnabled"), 0u);
    // The hook still runs when every source is missing.
    EXPECT_EQ(hook.calls, 2);
}

TEST_F(LightingTest, LightMappingAndTheLightIndexTexture) {
    Lighting& l = Make();
    fRenderLightMappingSource source;
    const float uv[4] = {2, 3, 4, 5};
    std::memcpy(source.autoUVScaleOffset, uv, sizeof uv);
    source.ambientMap = m_map;
    fRenderMaterial m(nullptr);
    m.context.lightMapping = &source;
    m.context.lightIndexTexture = m_map2;
    // SetObjectLightIndex also applies the light set: 32 gives 32.5 / 33.
    m.context.lightSet = 32;
    l.SetObjectLightIndex(&m);
    ExpectRow(Floats("gLightMappingAutoUVScaleOffset"), {2, 3, 4, 5}, "source values");
    EXPECT_EQ(Slot("gAmbientMapTexture"), m_map);
    EXPECT_EQ(Slot("gLidlLightIndexTexture"), m_map2);
    EXPECT_FLOAT_EQ(Floats("gLidlSetOffset")[0], 0.9848485f);

    // A source without an ambient map binds the white texture, not an empty slot.
    source.ambientMap = nullptr;
    l.SetObjectLightIndex(&m);
    EXPECT_EQ(Slot("gAmbientMapTexture"), l.whiteTexture);

    m.context.lightMapping = nullptr;
    m.context.lightIndexTexture = nullptr;
    m.context.lightSet = fRenderLightingContext::kNoLightSet;
    l.SetObjectLightIndex(&m);
    // With no source, the scale is (1, 1) and the offset (0, 0), the ambient map is white and no
    // index texture is bound. kNoLightSet leaves the offset at set 32's value.
    ExpectRow(Floats("gLightMappingAutoUVScaleOffset"), {1, 1, 0, 0}, "no source");
    EXPECT_EQ(Slot("gAmbientMapTexture"), l.whiteTexture);
    EXPECT_EQ(Slot("gLidlLightIndexTexture"), nullptr);  // the default: none
    EXPECT_FLOAT_EQ(Floats("gLidlSetOffset")[0], 0.9848485f);  // no light set: unchanged

    // Without light mapping the mapping parameters are left alone.
    GlobalLayout layout;
    for (const char* name : Lighting::kLightMapNames) layout.omit.insert(name);
    Lighting& bare = Make(layout);
    ASSERT_EQ(bare.lightMappingAvailable, 0);
    // bare has no light mapping. It accepts both a material with an index texture and a null
    // material, and the index slot ends empty.
    m.context.lightIndexTexture = m_map;
    bare.SetObjectLightIndex(&m);
    bare.SetObjectLightIndex(nullptr);
    EXPECT_EQ(Slot("gLidlLightIndexTexture"), nullptr);
}

TEST_F(LightingTest, LightIndexTexturesAreHeldUntilTheFrameEnds) {
    Lighting& l = Make();
    // Each array position binds to a fixed slot: 0 to the position texture, 1 to the XY texture
    // and 3 to the spot texture. The null entry leaves its slot empty.
    f3dTexture* textures[Lighting::kLidlTextureCount] = {m_map, m_map2, m_map, nullptr, m_map2};
    Matrix44 transform = Matrix44::Identity();
    transform.row[3] = Vector4(1, 2, 3, 1);
    const uint16_t before = m_map->GetRefCount();
    l.SetLightIndexTextures(textures, transform, 0.5f);
    EXPECT_EQ(Slot("gLidlLightPosTexture"), m_map);
    EXPECT_EQ(Slot("gLidlLightPosTextureXY"), m_map2);
    EXPECT_EQ(Slot("gLidlLightSpotTexture"), nullptr);
    // Binding takes references on the textures, which are held until the frame ends.
    EXPECT_GT(m_map->GetRefCount(), before);
    EXPECT_FLOAT_EQ(Floats("gLidlIntensity")[0], 0.5f);
    // Row 3 lands at floats 12 to 15 unchanged, so the transform is uploaded without transposing.
    ExpectRow(Floats("gLidlTransform") + 12, {1, 2, 3, 1}, "transform rows as given");

    // ResetFrame unbinds the index textures and drops the references, so the count returns to its
    // earlier value.
    l.ResetFrame();
    EXPECT_EQ(Slot("gLidlLightPosTexture"), nullptr);
    EXPECT_EQ(Slot("gLidlLightColourTexture"), nullptr);
    EXPECT_EQ(m_map->GetRefCount(), before);
}

TEST_F(LightingTest, ShadowTintAndViewReset) {
    Lighting& l = Make();
    const struct {
        Vector4 colour;
        std::vector<float> want;
    } rows[] = {{Vector4(0, 0, 0), {-1, -1, -1, 1}},
                {Vector4(2, 0.5f, -1), {0, -0.5f, -1, 1}},
                {Vector4(1, 1, 1), {0, 0, 0, 1}}};
    for (const auto& r : rows) {
        l.SetShadowTint(r.colour);
        ExpectRow(Floats("gShadowTint"), r.want, "tint");
    }

    // Rows 0 and 3 get other values and the dirty flag is cleared. The checks then show that the
    // reset rewrites c0 to c2 with fixed values while c3 keeps the last-set 5s.
    l.viewRows[0] = Vector4(9, 9, 9, 9);
    l.viewRows[3] = Vector4(5, 5, 5, 5);
    l.viewRowsDirty = 0;
    l.ResetViewConstants();
    EXPECT_EQ(l.viewRowsDirty, 0);  // set, then cleared by the upload
    ExpectRow(Register(0), {1, 0, 1, 0}, "c0");
    ExpectRow(Register(1), {16, 16, 0, 0}, "c1");
    ExpectRow(Register(2), {16, 16, 0, 0}, "c2");
    ExpectRow(Register(3), {5, 5, 5, 5}, "c3 as last set");
    // c8 to c15 hold two identity matrices, with a single 1 in each row at column r % 4.
    for (uint32_t r = 0; r < 8; ++r) {
        std::vector<float> row(4, 0.0f);
        row[r % 4] = 1.0f;
        ExpectRow(Register(8 + r), row, "identity object transforms");
    }
}

}  // namespace
