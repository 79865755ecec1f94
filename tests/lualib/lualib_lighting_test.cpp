// The LuaLib lighting and post-effect functions over a recording subgame
// view and application view: the records they build, the lighting types,
// the projected shadow's values and the fire light and ambient scale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/subgame/PostEffectOverrides.h"
#include "gui/subgame/SubgameView.h"
#include "lualib/LuaAppView.h"
#include "lualib/LuaLib.h"
#include "lualib/support/ValueTypeState.h"

namespace {

// Stub subgame view: it answers the context queries with fixed values and keeps the last arguments
// of each lighting and post-effect setter. Every setter adds one to `calls`, so a test can tell
// whether LuaLib reached the view at all.
class RecordingView : public SubgameView {
public:
    // One running context with one player, no split mode and no records or transforms; the pointer
    // queries all return null.
    int32_t GetRunningContext() const override { return 1; }
    int32_t GetPlayerIndexOfContext(int32_t) const override { return 0; }
    int32_t GetCurrentPlayerIndex() const override { return 0; }
    int32_t GetSplitMode() const override { return 0; }
    int32_t GetPlayerCount() const override { return 1; }
    ControllerDeviceState* GetPlayerRecord(int32_t) const override { return nullptr; }
    bool IsCancelHeldOff() const override { return false; }
    CameraSlaveRecord* GetSlaveRecord(uint32_t) override { return nullptr; }
    SubgameWorldTransform* GetWorldTransform() override { return nullptr; }

    // Each override keeps the on flag and the record and then counts the call; the comma operator
    // runs the three steps in order.
    void SetBloomOverride(bool on, const BloomOverride& r) override { bloomOn = on, bloom = r, ++calls; }
    void SetFogOverride(bool on, const FogOverride& r) override { fogOn = on, fog = r, ++calls; }
    void SetWaterFogOverride(bool on, const WaterFogOverride& r) override { waterOn = on, water = r, ++calls; }
    void SetDOFOverride(bool on, const DOFOverride& r) override { dofOn = on, dof = r, ++calls; }
    void SetLightingType(uint32_t t) override { type = t, ++calls; }
    // Exactly three floats are copied, so the direction pointer must point at three values
    // whenever LuaLib calls this.
    void SetLightDirection(uint32_t n, const float* d) override {
        light = n;
        for (int i = 0; i < 3; ++i) direction[i] = d[i];
        ++calls;
    }
    // Only the `value` of the first three colours is kept, so the assertions compare packed
    // colours.
    void SetLightColours(uint32_t n, const f3dColour* c) override {
        light = n;
        for (int i = 0; i < 3; ++i) colours[i] = c[i].value;
        ++calls;
    }
    // A null direction is recorded as `hasShadowDir` false and leaves `shadowDir` as it was.
    void SetProjectedShadowDir(bool set, const float* d) override {
        shadowSet = set;
        hasShadowDir = d != nullptr;
        for (int i = 0; i < 3 && d; ++i) shadowDir[i] = d[i];
        ++calls;
    }
    void SetProjectedShadowFadeScale(float s) override { fade = s, ++calls; }
    void SetProjectedShadowColour(f3dColour c) override { shadowColour = c.value, ++calls; }

    int calls = 0;
    bool bloomOn = false, fogOn = false, waterOn = false, dofOn = false;
    // The records start as the enabled variants and the scalars start at 99 or 9, values no test
    // passes, so an assertion of 0 or of a small index shows that the setter really wrote it.
    BloomOverride bloom{true};
    FogOverride fog{true};
    WaterFogOverride water;
    DOFOverride dof{true};
    uint32_t type = 99, light = 99, colours[3] = {}, shadowColour = 0;
    float direction[3] = {9, 9, 9}, shadowDir[3] = {9, 9, 9}, fade = 9.0f;
    bool shadowSet = false, hasShadowDir = false;
};

// Logs fire-light and spherical-harmonics calls as text. `UpdateFireLight` truncates p[0] and p[1]
// to int, so it needs a non-null pointer to at least two floats.
class RecordingApp : public LuaAppView {
public:
    void UpdateFireLight(bool on, const float* p) override {
        log.push_back(std::string(on ? "on " : "off ") + std::to_string(int(p[0])) + " " + std::to_string(int(p[1])));
    }
    void SetSHLightingData(float v) override { log.push_back("sh " + std::to_string(v)); }
    std::vector<std::string> log;
};

// LuaLib is loaded into the value-type test state, three vector3 globals are defined and both
// recording views are installed. The destructor installs null again so no later code reaches the
// members after they are destroyed.
class LuaLibLightingTest : public valuetypetest::ValueTypeTest {
protected:
    LuaLibLightingTest() {
        PreloadModule<LuaLib>(L());
        EXPECT_EQ(Run("require 'LuaLib'"), "");
        lua_pushvector3(L(), 255.0f, 128.0f, 0.0f);
        lua_setglobal(L(), "orange");
        lua_pushvector3(L(), 0.0f, 0.0f, 0.0f);
        lua_setglobal(L(), "zero");
        // `d34` has length 5, so normalising it gives (0, 0.6, 0.8), which the shadow test checks.
        lua_pushvector3(L(), 0.0f, 3.0f, 4.0f);
        lua_setglobal(L(), "d34");
        SubgameView::Install(&view);
        LuaAppView::Install(&app);
    }
    ~LuaLibLightingTest() override {
        SubgameView::Install(nullptr);
        LuaAppView::Install(nullptr);
    }
    // The packed value of an opaque grey, for comparison with the default colours.
    static uint32_t Grey(float g) { return f3dColour::FromRGBA(g, g, g, 1.0f).value; }
    RecordingView view;
    RecordingApp app;
};

// With only a type, the view is expected to get that type, light index 0, and three opaque grey
// colours of 0.1, 0.4 and 0.5, which are the defaults the later calls fall back to.
TEST_F(LuaLibLightingTest, SetLightingTypes) {
    ASSERT_EQ(Run("LuaLib.SetLighting(3)"), "");
    EXPECT_EQ(view.type, 3u);
    EXPECT_EQ(view.light, 0u);
    EXPECT_EQ(view.colours[0], Grey(0.1f));
    EXPECT_EQ(view.colours[1], Grey(0.4f));
    EXPECT_EQ(view.colours[2], Grey(0.5f));

    // The arguments are type, direction, three colours and light index. The direction is stored as
    // given, not normalised, so z stays 4. Any argument that is not a colour leaves that colour at
    // its default.
    ASSERT_EQ(Run("LuaLib.SetLighting(4, d34, colour.new(1, 0, 0), orientation.new(), 7)"), "");
    EXPECT_EQ(view.type, 4u);
    EXPECT_EQ(view.light, 0u);
    EXPECT_EQ(view.direction[2], 4.0f);
    EXPECT_EQ(view.colours[0], f3dColour::FromRGBA(1, 0, 0, 1).value);
    EXPECT_EQ(view.colours[1], Grey(0.4f));  // an orientation is no colour
    EXPECT_EQ(view.colours[2], Grey(0.5f));  // a number is no colour
    // A non-vector direction gives zeros, and the light index 3.9 is truncated to 3.
    ASSERT_EQ(Run("LuaLib.SetLighting(4, 5, nil, nil, nil, 3.9)"), "");
    EXPECT_EQ(view.light, 3u);
    EXPECT_EQ(view.direction[1], 0.0f);

    // Types 7, -1, 0 and 'x', and light indices 4 and -1, are each rejected before the view is
    // reached: the call count does not move and the type stays 4.
    const int calls = view.calls;
    ASSERT_EQ(Run("LuaLib.SetLighting(7) LuaLib.SetLighting(-1) LuaLib.SetLighting(0) LuaLib.SetLighting('x') "
                  "LuaLib.SetLighting(4, d34, nil, nil, nil, 4) LuaLib.SetLighting(4, d34, nil, nil, nil, -1)"),
              "");
    EXPECT_EQ(view.calls, calls);
    EXPECT_EQ(view.type, 4u);
    // A fractional type is truncated, so 2.7 selects type 2.
    ASSERT_EQ(Run("LuaLib.SetLighting(2.7)"), "");
    EXPECT_EQ(view.type, 2u);
}

TEST_F(LuaLibLightingTest, ProjectedShadowValues) {
    // Both the vector3 and the colour form are accepted; the second argument is folded into the
    // packed value, and the whole packed value is compared.
    ASSERT_EQ(Run("LuaLib.SetProjectedShadowColour(orange, 300)"), "");
    EXPECT_EQ(view.shadowColour, 0x2CFF8000u);
    ASSERT_EQ(Run("LuaLib.SetProjectedShadowColour(colour.new(), 255.9)"), "");
    EXPECT_EQ(view.shadowColour, 0xFF000000u);

    // A zero vector is passed through as zeros rather than being normalised, and it still counts
    // as a given direction.
    ASSERT_EQ(Run("LuaLib.SetProjectedShadowDir(true, zero)"), "");
    EXPECT_TRUE(view.shadowSet && view.hasShadowDir);
    EXPECT_EQ(view.shadowDir[0], 0.0f);
    EXPECT_EQ(view.shadowDir[2], 0.0f);
    // Any truthy first argument counts as set. `d34` arrives normalised, so the comparison allows
    // for float rounding.
    ASSERT_EQ(Run("LuaLib.SetProjectedShadowDir(1, d34)"), "");
    EXPECT_FLOAT_EQ(view.shadowDir[1], 0.6f);
    EXPECT_FLOAT_EQ(view.shadowDir[2], 0.8f);
    // With no direction, the view gets set false and a null pointer.
    ASSERT_EQ(Run("LuaLib.SetProjectedShadowDir(false)"), "");
    EXPECT_FALSE(view.shadowSet || view.hasShadowDir);

    ASSERT_EQ(Run("LuaLib.SetProjectedShadowFadeDistScalar(2.5)"), "");
    EXPECT_EQ(view.fade, 2.5f);
    // A non-number fade scale becomes 0 instead of keeping the previous 2.5.
    ASSERT_EQ(Run("LuaLib.SetProjectedShadowFadeDistScalar('no')"), "");
    EXPECT_EQ(view.fade, 0.0f);
}

TEST_F(LuaLibLightingTest, PostEffectOverrideRecords) {
    // The arguments are on, enabled, colour and numbers. The expected fields are not a one-to-one
    // copy of the arguments, so this pins down how LuaLib maps them into the record.
    ASSERT_EQ(Run("LuaLib.SetFogOverride(true, true, colour.new(1, 0, 0), 1, 2, 3, -1)"), "");
    EXPECT_TRUE(view.fogOn);
    EXPECT_EQ(view.fog.colour.value, f3dColour::FromRGBA(1, 0, 0, 1).value);
    EXPECT_EQ(view.fog.value3, 3.0f);
    EXPECT_EQ(view.fog.value4, 3.0f);
    EXPECT_EQ(view.fog.value5, 1.0f);
    EXPECT_EQ(view.fog.mode, 3);
    // A non-colour falls back to grey 0.5, and a missing first number gives 0.01.
    ASSERT_EQ(Run("LuaLib.SetFogOverride(true, true, orientation.new())"), "");
    EXPECT_EQ(view.fog.colour.value, Grey(0.5f));
    EXPECT_EQ(view.fog.value1, 0.01f);
    // Enabled false gives a record matching `FogOverride(false)` in the fields compared.
    ASSERT_EQ(Run("LuaLib.SetFogOverride(true, false)"), "");
    const FogOverride neutralFog(false);
    EXPECT_EQ(view.fog.enabled, neutralFog.enabled);
    EXPECT_EQ(view.fog.mode, neutralFog.mode);

    ASSERT_EQ(Run("LuaLib.SetBloomOverride(true, false)"), "");
    EXPECT_TRUE(view.bloomOn);
    const BloomOverride neutral(false);
    EXPECT_EQ(view.bloom.enabled, neutral.enabled);
    EXPECT_EQ(view.bloom.value1, neutral.value1);
    // The on flag and the enabled flag are independent: on is false here while the record is
    // filled. The counts truncate 7.9 to 7.
    ASSERT_EQ(Run("LuaLib.SetBloomOverride(false, true, 0.5, 0.25, 7.9, 0.1, 0.2, 5, 6, 1.5, 42)"), "");
    EXPECT_FALSE(view.bloomOn);
    EXPECT_EQ(view.bloom.value1, 0.5f);
    EXPECT_EQ(view.bloom.value3, 1.5f);
    EXPECT_EQ(view.bloom.count1, 7);
    EXPECT_EQ(view.bloom.count3, 6);
    EXPECT_EQ(view.bloom.hasTint, 0);  // 42 is no colour

    // With enabled true the integers are expected to be 128, 0 and 1. With the enabled argument
    // missing they are 80 and 32, so the defaults depend on that argument.
    ASSERT_EQ(Run("LuaLib.SetDOFOverride(true, true)"), "");
    EXPECT_EQ(view.dof.integer1, 128);
    EXPECT_EQ(view.dof.integer2, 0);
    EXPECT_EQ(view.dof.integer3, 1);
    ASSERT_EQ(Run("LuaLib.SetDOFOverride(true)"), "");
    EXPECT_EQ(view.dof.integer1, 80);
    EXPECT_EQ(view.dof.integer2, 32);

    // A nil and a non-number leave `word2` at 255 and the colour at its default.
    ASSERT_EQ(Run("LuaLib.SetWaterFogOverride(true, true, 10.7, nil, 'x')"), "");
    EXPECT_TRUE(view.waterOn);
    EXPECT_EQ(view.water.enabled, 1);
    EXPECT_EQ(view.water.word1, 11u);  // lua_tointeger rounds
    EXPECT_EQ(view.water.word2, 255u);
    EXPECT_EQ(view.water.colour.value, f3dColour::FromRGBA(0.059f, 0.117f, 0.117f, 1.0f).value);
}

// The fire light takes x and y from the vector (d34 gives 0 and 3) and zeros from a non-vector.
// The SH value is passed unchanged, and `OverrideEnvMap` reaches neither recording view.
TEST_F(LuaLibLightingTest, FireLightAmbientScaleAndEnvMap) {
    ASSERT_EQ(Run("LuaLib.UpdateFireLight(true, d34) LuaLib.UpdateFireLight(false, 3) "
                  "LuaLib.SetSHLightingData(-1) LuaLib.OverrideEnvMap('a', 'b')"),
              "");
    EXPECT_EQ(app.log, (std::vector<std::string>{"on 0 3", "off 0 0", "sh -1.000000"}));
    // With both views removed, every call must still run without a Lua error.
    SubgameView::Install(nullptr);
    LuaAppView::Install(nullptr);
    EXPECT_EQ(Run("LuaLib.SetLighting(3) LuaLib.SetBloomOverride(true) LuaLib.UpdateFireLight(true, d34) "
                  "LuaLib.SetSHLightingData(1) LuaLib.SetProjectedShadowDir(true, d34)"),
              "");
}

}  // namespace
