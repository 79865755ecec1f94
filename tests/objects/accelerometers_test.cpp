// The accelerometers: the weight with zero samples, negative steps, the
// sample ring and the script class.
#include <gtest/gtest.h>

#include <limits>

#include "lualib/support/SubgameScript.h"
#include "objects/helpers/LuaAccelerometers.h"
#include "objects/helpers/LuaAccelerometersClass.h"

namespace {

// Each test gets a fresh object from Create in the member initialiser; SetUp stops the test when
// it is null, and TearDown hands it back through Destroy.
struct Accelerometers : public ::testing::Test {
    void SetUp() override { ASSERT_NE(a, nullptr); }
    void TearDown() override { LuaAccelerometers::Destroy(a); }
    LuaAccelerometers* a = LuaAccelerometers::Create();
};

TEST_F(Accelerometers, TheWeightStaysZeroWithoutSensorReadings) {
    EXPECT_EQ(a->GetCycloneWeight(), 0.0f);
    EXPECT_FALSE(a->active);
    // Before Begin the object is inactive, so a step records no sample and the write index stays
    // at 0.
    a->Advance(-1.0f);  // inactive: nothing
    EXPECT_EQ(a->GetCycloneWeight(), 0.0f);
    EXPECT_EQ(a->next, 0u);
    a->Begin();
    EXPECT_EQ(a->GetCycloneWeight(), 0.0f);
    // The four steps fill slots 0 to 3. Slot 1 keeps dt 0.016 with zero acceleration, and none of
    // these non-negative steps raises the weight.
    for (float dt : {0.0f, 0.016f, 1.0f, 100.0f}) a->Advance(dt);
    EXPECT_EQ(a->GetCycloneWeight(), 0.0f);
    EXPECT_EQ(a->samples[1].dt, 0.016f);
    EXPECT_EQ(a->samples[1].accelX, 0.0f);
}

TEST_F(Accelerometers, NegativeStepsRaiseTheWeightUpToOne) {
    a->Begin();
    // Each negative step adds half its size: -0.5 gives 0.25, a second gives 0.5, and -5.0 would
    // reach 3.0 but stops at 1.0.
    a->Advance(-0.5f);
    EXPECT_EQ(a->GetCycloneWeight(), 0.25f);
    a->Advance(-0.5f);
    EXPECT_EQ(a->GetCycloneWeight(), 0.5f);
    a->Advance(-5.0f);
    EXPECT_EQ(a->GetCycloneWeight(), 1.0f);
    // End keeps the weight; Begin clears it.
    a->End();
    a->Advance(1.0f);
    EXPECT_EQ(a->GetCycloneWeight(), 1.0f);
    a->Begin();
    EXPECT_EQ(a->GetCycloneWeight(), 0.0f);
    // A step that is no number leaves the weight inside [0, 1].
    a->Advance(-0.5f);
    // After 0.25 from the step above, a NaN step is expected to leave the weight at exactly 0.
    a->Advance(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(a->GetCycloneWeight(), 0.0f);
}

// After 127 samples the ring is still unwrapped. The 128th sample moves next back to slot 0 and
// pushes oldest on to 1.
TEST_F(Accelerometers, TheRingWrapsAfter128Samples) {
    a->Begin();
    for (int i = 0; i < 127; ++i) a->Advance(0.01f);
    EXPECT_EQ(a->next, 127u);
    EXPECT_EQ(a->oldest, 0u);
    a->Advance(0.01f);
    EXPECT_EQ(a->next, 0u);
    EXPECT_EQ(a->oldest, 1u);
    a->Advance(0.01f);
    EXPECT_EQ(a->next, 1u);
    EXPECT_EQ(a->oldest, 2u);
    a->Begin();
    EXPECT_EQ(a->next, 0u);
    EXPECT_EQ(a->oldest, 0u);
}

// Advance with a string or with no argument still records a sample, so three Advance calls leave
// next at 3, and only -0.5 adds weight. After Destroy, method calls give no results and raise no
// error, and Destroy also accepts null.
TEST(AccelerometersScript, MethodsAndDestroy) {
    subgametest::ScriptSubgame s;
    s.Require("LuaAccelerometers", &LuaAccelerometersClass::luaopen);
    LuaAccelerometers* a = LuaAccelerometersClass::Create();
    ASSERT_NE(a, nullptr);
    LuaClass<LuaAccelerometers>::PushObject(s.L(), a);
    lua_setglobal(s.L(), "acc");
    EXPECT_EQ(s.Eval("acc:GetCycloneWeight()"), "0");
    EXPECT_EQ(s.Run("acc:Begin() acc:Advance(-0.5) acc:Advance('x') acc:Advance() acc:DebugRender(1)"), "");
    EXPECT_EQ(s.Eval("acc:GetCycloneWeight()"), "0.25");
    EXPECT_EQ(a->next, 3u);
    EXPECT_EQ(s.Run("acc:End() acc:Advance(-1)"), "");
    EXPECT_EQ(s.Eval("acc:GetCycloneWeight()"), "0.25");
    LuaAccelerometersClass::Destroy(s.L(), a);
    EXPECT_EQ(s.Eval("acc:GetCycloneWeight()"), "");
    EXPECT_EQ(s.Run("acc:Begin() acc:Advance(-1) acc:End()"), "");
    LuaAccelerometersClass::Destroy(s.L(), nullptr);
}

}  // namespace
