// The script particle manager, the subgame clock and the LuaLib functions
// of named resources and time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/math/fRandom.h"
#include "core/str/fHash.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleEffectFinder.h"
#include "gui/particles/ParticleManager.h"
#include "luabind/NameRegistry.h"
#include "lualib/LuaLib.h"
#include "lualib/world/LuaParticleManager.h"
#include "lualib/world/ProfileTimer.h"
#include "script/support/HostState.h"

namespace {

// Int and Float key a parameter by the case-insensitive hash of its name, storing the value in the
// int or float member.
ParticleParam Int(const char* name, int32_t v) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.i = v;
    return p;
}
ParticleParam Float(const char* name, float v) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.f = v;
    return p;
}
using Params = std::vector<ParticleParam>;
// Passing this handle asks Create for the next automatic handle.
constexpr uint32_t kAuto = LuaParticleManager::kAutomaticHandle;

class ScriptParticles : public ::testing::Test {
protected:
    void SetUp() override {
        // Reseeding the shared generator makes particle emission repeat from test to test.
        gParkMillerWord = kParkMillerStartWord;
        m.CreateManager();
    }
    // Every effect here is created with type 0.
    uint32_t Create(const Params& p, uint32_t handle = kAuto, uint32_t flags = 0) {
        return m.Create(0, (uint32_t)p.size(), p.data(), handle, flags);
    }
    // Lists the handles in record order, which shows the swap-with-last removal.
    std::vector<uint32_t> Handles() const {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < m.GetRecordCount(); ++i) out.push_back(m.GetRecord(i).handle);
        return out;
    }
    LuaParticleManager m;
    const Params still{Int("NumParticles", 8), Int("Stopped", 1)};
};

// Automatic handles count from 0. An explicit handle may be used twice, giving two records and two
// effects under 7.
TEST_F(ScriptParticles, HandlesRecordsAndDestruction) {
    EXPECT_EQ(Create(still), 0u);
    EXPECT_EQ(Create(still), 1u);
    EXPECT_EQ(Create(still, 7), 7u);
    EXPECT_EQ(Create(still, 7), 7u);
    EXPECT_EQ(m.GetManager()->GetEffectCount(), 4u);
    ParticleEffectHandle* first7 = m.FindEffect(7);
    uint16_t kind = 9, flags = 9;
    // The global lookup reaches the same effect and overwrites kind and flags with 0.
    EXPECT_EQ(FindParticleEffect(7, &kind, &flags), first7);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(flags, 0u);
    m.Destroy(7);  // the first of the two
    // Destroy removes only the first record with that handle.
    EXPECT_EQ(Handles(), (std::vector<uint32_t>{0, 1, 7}));
    EXPECT_NE(m.FindEffect(7), nullptr);
    EXPECT_NE(m.FindEffect(7), first7);
    m.Destroy(0);  // the last moves into the gap
    EXPECT_EQ(Handles(), (std::vector<uint32_t>{7, 1}));
    m.Destroy(42);  // no record: nothing
    EXPECT_EQ(m.GetManager()->GetEffectCount(), 2u);

    // NotLocal: a record without effect; NotRemote is only stored.
    EXPECT_EQ(Create(still, kAuto, LuaParticleManager::kFlagNotLocal), 2u);
    EXPECT_EQ(m.FindEffect(2, nullptr, &flags), nullptr);
    EXPECT_EQ(m.GetRecordCount(), 3u);
    EXPECT_EQ(Create(still, kAuto, LuaParticleManager::kFlagNotRemote), 3u);
    EXPECT_NE(m.FindEffect(3, nullptr, &flags), nullptr);
    EXPECT_EQ(flags, LuaParticleManager::kFlagNotRemote);
    EXPECT_EQ(m.GetManager()->GetEffectCount(), 3u);

    // Storage grows by 16.
    for (int i = 0; i < 14; ++i) Create(still);
    EXPECT_EQ(m.GetRecordStorage(), 32u);

    // Clear drops the manager and every record but not the automatic counter, which continues at
    // 18 until CreateManager restarts it.
    m.Clear();
    EXPECT_EQ(m.GetManager(), nullptr);
    EXPECT_EQ(m.FindEffect(1), nullptr);
    EXPECT_EQ(FindParticleEffect(1), nullptr);
    EXPECT_EQ(m.GetRecordCount(), 0u);
    // Without a manager: records without effects, spot and advance do nothing.
    EXPECT_EQ(Create(still), 18u);
    EXPECT_EQ(m.FindEffect(18), nullptr);
    m.Advance(0.1f);
    m.CreateManager();
    EXPECT_EQ(Create(still), 0u);  // automatic handles restart
}

TEST_F(ScriptParticles, SpotEffectsRetireInTheirThirdEmptyUpdate) {
    // A lifetime of 0 kills the triggered burst in its first frame. The spot record is dropped in
    // the third update that finds it empty.
    const Params burst{Int("NumParticles", 4), Float("Lifetime", 0.0f), Int("Trigger", 3)};
    m.SpotEffect(0, (uint32_t)burst.size(), burst.data(), 0, 0);
    ASSERT_EQ(m.GetSpotCount(), 1u);
    EXPECT_EQ(m.GetManager()->GetEffectCount(), 1u);
    m.Advance(0.1f);  // the burst dies in its first frame: 1 empty update
    EXPECT_EQ(m.GetSpotCount(), 1u);
    m.Advance(0.1f);
    EXPECT_EQ(m.GetSpotCount(), 1u);
    m.Advance(0.1f);
    EXPECT_EQ(m.GetSpotCount(), 0u);

    // Not triggered, or NotLocal: nothing lasting.
    const Params plain{Int("NumParticles", 4)};
    // An effect that is not triggered is not kept, and a NotLocal spot creates no effect, so
    // neither lasts.
    m.SpotEffect(0, (uint32_t)plain.size(), plain.data(), 0, 0);
    m.SpotEffect(0, (uint32_t)burst.size(), burst.data(), 0, LuaParticleManager::kFlagNotLocal);
    EXPECT_EQ(m.GetSpotCount(), 0u);
    EXPECT_EQ(m.GetManager()->GetEffectCount(), 0u);

    // Live spot effects go with Clear.
    m.SpotEffect(0, (uint32_t)burst.size(), burst.data(), 0, 0);
    m.Clear();
    EXPECT_EQ(m.GetSpotCount(), 0u);
}

TEST_F(ScriptParticles, SetParamsTriggersMoreParticles) {
    // Trigger 2 emits 2 particles in the first Advance, and the later Trigger 5 adds 5 more,
    // giving 7.
    const uint32_t h = Create({Int("NumParticles", 16), Float("Lifetime", 5.0f), Int("Trigger", 2)});
    m.Advance(0.1f);
    Quasi2DParticleEffect* fx = static_cast<Quasi2DParticleEffect*>(m.FindEffect(h)->effect);
    EXPECT_EQ(fx->GetNumParticles(), 2u);
    const Params more{Int("Trigger", 5)};
    m.SetParams(h, (uint32_t)more.size(), more.data());
    m.SetParams(99, (uint32_t)more.size(), more.data());  // no record: ignored
    m.Advance(0.1f);
    EXPECT_EQ(fx->GetNumParticles(), 7u);
}

// ---------------------------------------------------------------------------
// The clock and the script functions

uint64_t g_now = 0;
// Every timer read in these tests sees g_now, so time moves only when a test adds to it.
uint64_t FakeClock() { return g_now; }

class ScriptClock : public ::testing::Test {
protected:
    ScriptClock() {
        // The hook is installed before the timer or LuaLib read the clock. The previous hook is
        // kept so the destructor can restore it.
        previous = ProfileTimer::SetClockHook(&FakeClock);
        g_now = 5000000;
        PreloadModule<LuaLib>(host.L());
        EXPECT_EQ(host.Run("require 'LuaLib'"), "");
    }
    ~ScriptClock() override {
        // Clearing the current timer keeps a stack timer from a test from outliving its test.
        ProfileTimer::SetCurrent(nullptr);
        ProfileTimer::SetClockHook(previous);
    }
    std::string Eval(const std::string& code) {
        lua_settop(host.L(), 0);
        // Any script error gives "<error>", and tostring makes numbers and booleans readable text.
        if (!host.Run("return tostring(" + code + ")").empty()) return "<error>";
        std::string s = lua_tostring(host.L(), -1);
        lua_settop(host.L(), 0);
        return s;
    }
    hosttest::Host host;
    ProfileClockHook previous = nullptr;
};

TEST_F(ScriptClock, GetTimeFollowsTheTimerAndItsPause) {
    EXPECT_EQ(Eval("LuaLib.GetTime()"), "0");  // no current timer
    ProfileTimer timer;
    timer.Reset();
    timer.Start();
    ProfileTimer::SetCurrent(&timer);
    // An advance of 250000 clock units reads as 250 from GetTime.
    g_now += 250000;
    timer.Stop();
    EXPECT_EQ(Eval("LuaLib.GetTime()"), "250");
    EXPECT_EQ(Eval("LuaLib.GetTime()"), "250");
    timer.SetPaused(true);
    // The 300000 units that pass while paused are not counted, so GetTime stays at 250 until 1000
    // more units give 251.
    for (int frame = 0; frame < 3; ++frame) {
        g_now += 100000;
        timer.Stop();
    }
    timer.SetPaused(false);
    timer.Stop();
    EXPECT_EQ(Eval("LuaLib.GetTime()"), "250");
    g_now += 1000;
    timer.Stop();
    EXPECT_EQ(Eval("LuaLib.GetTime()"), "251");

    // With no hook installed, Now returns 0.
    ProfileTimer::SetClockHook(nullptr);
    EXPECT_EQ(ProfileTimer::Now(), 0);
}

TEST_F(ScriptClock, RegisterFunctionsUseTheCurrentRegistry) {
    EXPECT_EQ(Eval("LuaLib.RegisterModel('hero')"), "false");  // no registry
    // A registry now exists, but with nothing loaded every call returns false and uses no id.
    NameRegistry registry;
    // Nothing is loaded (no game resource scope): false, no id used.
    EXPECT_EQ(Eval("LuaLib.RegisterTexture('hero', true)"), "false");
    EXPECT_EQ(Eval("LuaLib.RegisterSprite(12)"), "false");
    EXPECT_EQ(Eval("LuaLib.RegisterModelAnim()"), "false");
    EXPECT_EQ(registry.GetCount(), 0u);
}

}  // namespace
