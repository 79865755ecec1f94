// Foreign values handed to the detector, snowfield and accelerometers
// classes: boxes of other classes as self, destroyed objects, free region
// slots and effect ids that the particle manager does not know or has
// deleted. Meant for the sanitizer build: nothing outside the objects is
// read or written.
#include <gtest/gtest.h>

#include <string>

#include "luabind/LuaOrientation.h"
#include "lualib/Sound.h"
#include "lualib/support/SubgameScript.h"
#include "lualib/world/LuaParticleManager.h"
#include "objects/helpers/DrawnCircleDetectorClass.h"
#include "objects/helpers/LuaAccelerometersClass.h"
#include "objects/helpers/LuaSnowfieldClass.h"

namespace {

// Calls every function of a class table (but new and the metamethods) on
// self with a few argument shapes; the error text, "" when none was raised.
constexpr const char* kCallEveryMethod = R"(
local cls, self = ...
for _, args in ipairs({{}, {1, 2, 3}, {0, fv2(1, 1), fv2(2, 2)}, {-1, 1e30, -1e30}, {'x', {}, false}}) do
  for name, f in pairs(cls) do
    if type(f) == 'function' and name ~= 'new' and string.sub(name, 1, 2) ~= '__' then f(self, unpack(args)) end
  end
end
)";

class Foreign : public ::testing::Test {
protected:
    void SetUp() override {
        s.Require("DrawnCircleDetector", &DrawnCircleDetectorClass::luaopen);
        s.Require("LuaSnowfield", &LuaSnowfieldClass::luaopen);
        s.Require("LuaAccelerometers", &LuaAccelerometersClass::luaopen);
        LuaClass<Sound>::PushValue(s.L(), Sound{3});
        lua_setglobal(s.L(), "snd");
        LuaClass<Matrix34>::PushValue(s.L(), Matrix34());
        lua_setglobal(s.L(), "ori");
    }
    std::string CallEveryMethod(const char* cls, const char* self) {
        lua_settop(s.L(), 0);
        if (luaL_loadstring(s.L(), kCallEveryMethod) != 0) return "load";
        lua_getglobal(s.L(), cls);
        lua_getglobal(s.L(), self);
        const int rc = lua_pcall(s.L(), 2, 0, 0);
        std::string error = rc ? (lua_tostring(s.L(), -1) ? lua_tostring(s.L(), -1) : "?") : "";
        lua_settop(s.L(), 0);
        return error;
    }

    subgametest::ScriptSubgame s;
};

TEST_F(Foreign, OtherClassesAsSelfTouchNothing) {
    for (const char* cls : {"DrawnCircleDetector", "LuaSnowfield", "LuaAccelerometers"})
        for (const char* self : {"snd", "ori", "nothing"}) {
            SCOPED_TRACE(std::string(cls) + " " + self);
            EXPECT_EQ(CallEveryMethod(cls, self), "");
        }
    EXPECT_EQ(s.Global<Sound>("snd")->handle, 3);
}

TEST_F(Foreign, LiveObjectsSurviveEveryMethodWithEveryArgumentShape) {
    LuaSnowfield* field = LuaSnowfieldClass::Create();
    LuaAccelerometers* acc = LuaAccelerometersClass::Create();
    ASSERT_TRUE(field && acc);
    LuaClass<LuaSnowfield>::PushObject(s.L(), field);
    lua_setglobal(s.L(), "sf");
    LuaClass<LuaAccelerometers>::PushObject(s.L(), acc);
    lua_setglobal(s.L(), "acc");
    EXPECT_EQ(s.Run("d = DrawnCircleDetector.new() sf:AddRegion_AABB() sf:AddRegion_Circle()"), "");
    EXPECT_EQ(CallEveryMethod("DrawnCircleDetector", "d"), "");
    EXPECT_EQ(CallEveryMethod("LuaSnowfield", "sf"), "");
    EXPECT_EQ(CallEveryMethod("LuaAccelerometers", "acc"), "");
    // Destroyed: the boxes are emptied and every call does nothing.
    LuaSnowfieldClass::Destroy(s.L(), field);
    LuaAccelerometersClass::Destroy(s.L(), acc);
    EXPECT_EQ(CallEveryMethod("LuaSnowfield", "sf"), "");
    EXPECT_EQ(CallEveryMethod("LuaAccelerometers", "acc"), "");
}

TEST_F(Foreign, UnknownAndDeletedEffectsAreNeverRead) {
    LuaParticleManager particles;
    particles.CreateManager();
    const uint32_t kept = particles.Create(0, 0, nullptr, LuaParticleManager::kAutomaticHandle, 0);
    const uint32_t doomed = particles.Create(0, 0, nullptr, LuaParticleManager::kAutomaticHandle, 0);
    LuaSnowfield* field = LuaSnowfieldClass::Create();
    ASSERT_NE(field, nullptr);
    LuaClass<LuaSnowfield>::PushObject(s.L(), field);
    lua_setglobal(s.L(), "sf");
    lua_pushnumber(s.L(), (float)kept);
    lua_setglobal(s.L(), "kept");
    lua_pushnumber(s.L(), (float)doomed);
    lua_setglobal(s.L(), "doomed");
    EXPECT_EQ(s.Run("sf:AddParticleEffect(1000, 1) sf:AddParticleEffect(kept, 1) sf:AddParticleEffect(doomed, 1) "
                    "local b = sf:AddRegion_AABB() sf:SetCullFlags_AABB(b, 1) "
                    "sf:ModifyRegion_AABB(b, fv2(-100, -100), fv2(100, 100)) sf:Advance(0)"),
              "");
    EXPECT_EQ(field->effectCount, 2u);
    particles.Destroy(doomed);
    EXPECT_EQ(s.Run("sf:Advance(0) sf:Advance(0) sf:RemoveParticleEffect(doomed) sf:Advance(0)"), "");
    EXPECT_EQ(field->effectCount, 1u);
    // Free slots' ids, in both kinds and the three id-comparing methods.
    EXPECT_EQ(s.Run("for id = -2, 40 do sf:RemoveRegion_Circle(id) sf:SetCullFlags_Circle(id, 1) "
                    "sf:ModifyRegion_Circle(id, fv2(1, 1), 1) sf:GetCulledParticlePositions(id, id) "
                    "sf:GetNumCulledParticles(id) sf:SetIgnoreParticleRadii(id, true) end sf:Advance(0)"),
              "");
    EXPECT_EQ(field->circles.Count(), 0u);
    EXPECT_EQ(field->boxes.Count(), 1u);
    LuaSnowfieldClass::Destroy(s.L(), field);
}

}  // namespace
