// The LuaLib module: its constants, the inert and constant handlers, the
// debug output, and the names its table may hold.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/debug/fReport.h"
#include "lualib/LuaLib.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

// Every function name the table may hold.
std::set<std::string> AllowedNames() {
    // Names grouped by area; the loops below add the keyboard, pad and mouse queries to these.
    std::set<std::string> names = {
        // Game flow, players, timing, media.
        "Quit", "ExternalNeedForPause", "EnablePhotoMode", "GetCurPlayer", "GetNumPlayers",
        "GetLocalPlayer", "SetSplitScreenMode", "nextRandF", "nextRandInt", "RequestSubgame", "GetTime",
        "GetShutDownTime", "RequestShutDown", "SetWinter", "SetTimeFactor", "SetPauseAllAudio",
        "SetPauseAllSFX", "SetVFXAdvanceRate", "LuaLevelUnloaded", "CanPlayMovieFile", "PlayMovieFile",
        "StopMoviePlayback", "MoviePlaybackDone", "OnSplashMovieFinished", "LoadStoryOverlay",
        "UnloadStoryOverlay", "RequestFullFrameRate", "HasBeenSuspended", "LoadAudioOverlay",
        "UnloadAudioOverlay",
        // Diagnostics and environment.
        "Debug", "BreakPoint", "Assert", "GetDeviceType", "GetPlatform", "IsMobilePlatform", "IsHandheld",
        "GetScreenResolution", "GetSVNRevision", "GetNextGen", "AreDebugControlsEnabled",
        "CountLinesInTextSymbol", "Print", "GetLanguageName", "IsRegionJapan", "IsRegionUS",
        "GetCommandLineArgInt", "StdMemSetBaseline", "StdMemReport", "GetMagicScreenWorldFactor",
        "AABBTest", "GetRenderQualityLevel", "OpenUrlInBrowser", "OutputDebugString", "UseHighResGui",
        "UseFrobbelFont",
        // Saves, settings, platform services.
        "BVInitSaveTRC", "BVIsSaveSystemBusy", "BVIsSavingEnabled", "BVIsGameReturningFromManual",
        "BVInitSnapshot", "BVLoadSnapshot", "BVSaveSnapshot", "BVCopySnapshot", "BVClearSnapshot",
        "BVGetSnapshot", "BVSetSnapshot", "BVAutosave", "BVTestFlag", "BVSetFlag", "BVTestGlobalFlag",
        "BVClearFlag", "BVGetVersionID", "BVSetVersionID", "SetControlMethodSetting",
        "GetControlMethodSetting", "SetSlowMotionLevelSetting", "GetSlowMotionLevelSetting",
        "SetDPadPositionSetting", "GetDPadPositionSetting", "GetBrisvell2PublishingStatus",
        "GetLoopdalePublishingStatus", "GetNamedPreference", "SetNamedPreference", "GPThereIsLocalPlayer",
        "GPGetLocalPlayerName", "GPGetLocalPlayerId", "GPUpdateAchievement", "GPClearAchievements",
        "GPOpenAchievementsGui",
        // Named resources.
        "RegisterModel", "RegisterModelAnim", "RegisterTexture", "RegisterSprite",
        // Game and effect objects.
        "CreateGameObject2D", "CreateGameObject3D", "CreateGameObjectBloomModel", "CreateTextureTrail2D",
        "DestroyGameObject", "CreateAccelerometers", "DestroyAccelerometers", "CreateSnowfield",
        "DestroySnowfield", "CreateTextureTrail3D", "DestroyTextureTrail3D",
        // Post effects, lighting, shadows.
        "SetBloomOverride", "SetFogOverride", "SetWaterFogOverride", "SetDOFOverride", "SetLighting",
        "SetProjectedShadowDir", "SetProjectedShadowFadeDistScalar", "SetProjectedShadowColour",
        "OverrideEnvMap", "UpdateFireLight", "SetSHLightingData",
        // Particles.
        "ParticleCreate", "ParticleDestroy", "ParticleSetParam", "ParticleSpotEffect",
        "ParticleGetCurNumParticles", "ParticleLinearAttractorCreate", "ParticleLinearAttractorDestroy",
        "ParticleLinearAttractorSetStrengths", "ParticleLinearAttractorSetPoints",
        "CacheParticleEffectDescriptions",
        // Scenery, water, volume bodies.
        "CreateSceneryInstance", "DestroySceneryInstance", "GetSceneryInstanceBreezeTarget",
        "SetSceneryInstancePos", "SetSceneryInstanceOr", "SetSceneryInstanceBreezeTarget",
        "SetSceneryInstanceGustTarget", "SetSceneryInstanceMaterialOverride",
        "SetSceneryInstanceIdleAnimRate", "AddWaterBody", "ModifyWaterBody", "RemoveWaterBody",
        "SetCursedWater", "AddVolumeBody", "ModifyVolumeBody", "RemoveVolumeBody", "SetFrontVertexDiffuse",
        "SetTopVertexDiffuse", "SetTextureTileSize", "SetTilingStyle",
        // Pad and mouse axes.
        "GetMouseWheel", "AxisLeftXValue", "AxisLeftYValue", "AxisRightXValue", "AxisRightYValue",
        // Inert platform features.
        "CreateBackground2D", "DestroyBackground2D", "SuspendMainRendering", "EnableVideoFeed",
        "DisableVideoFeed", "CaptureStillImageAndPauseVideoFeed", "ReleaseStillImageAndResumeVideoFeed",
        "PickPhotoFromExternalAlbum", "HasPhotoPickTaskCompleted", "IsPhotoPickTaskImageValid",
        "WriteImageToExternalAlbum", "PublishImageToFacebook", "PublishImageToTwitter",
        "IsCameraAvailable", "GetNumberOfItemsInInternalImageLibrary",
        "SetFullImageRequiredFromInternalImageLibrary", "AddImageToInternalImageLibrary",
        "IsAddImageToInternalImageLibraryComplete", "DeleteImageFromInternalImageLibrary",
        "IsInternalLibraryImagePromo", "IsInternalLibraryImageStockBackground",
        "IsInternalLibraryImageDeletable", "IsInternalLibraryImage4To3Aspect", "RotateImageClockwise",
        "RotateImageAntiClockwise", "SetRumble", "LuaLevelLoaded", "StartTimer", "StopTimer",
        "FBAuthenticateUser", "FBThereIsAuthenticatedUser", "FBLogOut", "FBGetLastRequestResult",
        "TWIsTwitterAvailable", "TWPostTweet", "ToggleDebugRender", "ToggleFramerateDisplay",
        "OverrideResolution", "ToggleParticles", "ToggleProfileDisplay", "ToggleProfileMode",
        "ToggleFPSCounter",
    };
    // Keyboard queries: IsKey<key>Down and IsKey<key>Pressed.
    std::set<std::string> keys = {"Shift", "Ctrl", "Alt", "CtrlL", "Space", "Enter", "Tab", "F1", "F5", "F9"};
    // Digits and capital letters join the ten named keys as one-character keys, for 46 keys in
    // all.
    for (char c = '0'; c <= '9'; ++c) keys.insert(std::string(1, c));
    for (char c = 'A'; c <= 'Z'; ++c) keys.insert(std::string(1, c));
    // Each key gives a Down name and a Pressed name, 92 names in all; the 26 buttons below add
    // another 52.
    for (const std::string& k : keys) {
        names.insert("IsKey" + k + "Down");
        names.insert("IsKey" + k + "Pressed");
    }
    // Pad and mouse buttons: Is<button>Pressed and Is<button>Down.
    for (const char* b : {"Cross", "Square", "Circle", "Triangle", "R1", "R2", "R3", "L1", "L2", "L3",
                          "Ddown", "Dup", "Dleft", "Dright", "Confirm", "Cancel", "NotCancel", "MouseL",
                          "MouseR", "Select", "Start", "MouseM", "Misc1", "Misc2", "Misc3", "Misc4"}) {
        names.insert(std::string("Is") + b + "Pressed");
        names.insert(std::string("Is") + b + "Down");
    }
    return names;
}

// Text from every call to CaptureDebug is appended here, and the calls are counted, until a test
// resets both.
std::string g_debugText;
int g_debugCalls = 0;
// Installed with SetDebugOutputHandler so the test can see exactly what OutputDebugString passes
// on.
void CaptureDebug(const char* text) {
    g_debugText += text;
    ++g_debugCalls;
}

// Each test gets a fresh Host with LuaLib preloaded and required, so the global LuaLib exists
// before any test body runs.
class LuaLibTest : public ::testing::Test {
protected:
    LuaLibTest() {
        PreloadModule<LuaLib>(host.L());
        EXPECT_EQ(host.Run("require 'LuaLib'"), "");
    }
    // Runs code that returns one value and gives it as text ("<error>" on
    // an error).
    std::string Eval(const std::string& code) {
        // Empties the stack so that the converted result is the only value left on it.
        lua_settop(host.L(), 0);
        // tostring converts only the first value, so code that yields several values reports just
        // the first one. A non-empty Run result means an error, which is reported as "<error>".
        if (!host.Run("return tostring(" + code + ")").empty()) return "<error>";
        // The text is copied into a std::string before the stack is cleared, because the pointer
        // lua_tostring returns refers to a Lua-owned string.
        std::string s = lua_tostring(host.L(), -1);
        lua_settop(host.L(), 0);
        return s;
    }
    Host host;
};

// Pins the size of the name set, so that adding or dropping a name has to be done on purpose.
TEST_F(LuaLibTest, AllowedNamesNumberThreeHundredThirtySeven) { EXPECT_EQ(AllowedNames().size(), 337u); }

TEST_F(LuaLibTest, TableIsTheModuleWithItsConstants) {
    // The module is the global table itself: it has no metatable, its __index points to itself,
    // and it has no __gc.
    EXPECT_EQ(host.Run("assert(package.loaded.LuaLib == LuaLib and getmetatable(LuaLib) == nil)\n"
                       "assert(LuaLib.__index == LuaLib and LuaLib.__gc == nil)"),
              "");
    struct Row {
        const char* name;
        const char* value;
    } rows[] = {
        {"LightingType_Quessel", "2"}, {"TilingStyle_FixSeam", "0"}, {"TilingStyle_FixBase", "1"},
        {"RQL_Low", "2"},              {"RQL_Normal", "3"},          {"RQL_High", "4"},
        {"iPod", "1"},                 {"iPhone", "2"},              {"iPad", "3"},
    };
    // Each constant is checked both for its value and for being a number rather than a string.
    for (const Row& row : rows) {
        EXPECT_EQ(Eval(std::string("LuaLib.") + row.name), row.value) << row.name;
        EXPECT_EQ(Eval(std::string("type(LuaLib.") + row.name + ")"), "number") << row.name;
    }
}

TEST_F(LuaLibTest, EveryFunctionIsANamedOne) {
    std::set<std::string> allowed = AllowedNames();
    // The Lua side gathers the keys of every function-valued field into an array, which is left on
    // the stack for C to walk.
    ASSERT_EQ(host.Run("local names = {} for k, v in pairs(LuaLib) do "
                       "if type(v) == 'function' then names[#names + 1] = k end end return names"),
              "");
    lua_State* L = host.L();
    // lua_objlen gives the array length of the table that the Lua chunk returned.
    size_t n = lua_objlen(L, -1);
    size_t named = 0;
    for (size_t i = 1; i <= n; ++i) {
        // Each name is pushed, copied and popped in turn, so the array stays at index -1 for the
        // next lua_rawgeti.
        lua_rawgeti(L, -1, static_cast<int>(i));
        std::string name = lua_tostring(L, -1);
        lua_pop(L, 1);
        if (name.rfind("__", 0) == 0) continue;  // the class table's metamethods
        ++named;
        EXPECT_TRUE(allowed.count(name)) << name;
    }
    // Each name was found in the set and table keys are unique, so equal counts mean that every
    // allowed name is present.
    EXPECT_EQ(named, allowed.size());
    lua_settop(L, 0);
}

// These handlers ignore their arguments: the same calls with extra or odd arguments give the same
// constant, and the ones checked with select('#') return nothing.
TEST_F(LuaLibTest, InertFunctionsAnswerWithConstants) {
    struct Row {
        const char* call;
        const char* result;
    } rows[] = {
        {"LuaLib.IsCameraAvailable()", "true"},
        {"LuaLib.IsCameraAvailable(1, 'x')", "true"},
        {"LuaLib.GetNumPlayers()", "1"},
        {"LuaLib.FBGetLastRequestResult()", "1"},
        {"LuaLib.GetNumberOfItemsInInternalImageLibrary({})", "0"},
        {"LuaLib.TWIsTwitterAvailable()", "false"},
        {"LuaLib.DeleteImageFromInternalImageLibrary('x')", "false"},
        {"LuaLib.IsInternalLibraryImagePromo()", "false"},
        {"LuaLib.PublishImageToTwitter(5)", "false"},
        {"LuaLib.BVIsSavingEnabled()", "true"},
        {"LuaLib.BVIsSaveSystemBusy()", "false"},
        {"LuaLib.GetDeviceType()", "0"},
        {"LuaLib.IsMobilePlatform()", "false"},
        {"select('#', LuaLib.Debug(1, 2))", "0"},
        {"select('#', LuaLib.SuspendMainRendering(true))", "0"},
        {"select('#', LuaLib.TWPostTweet({}))", "0"},
        {"select('#', LuaLib.SetFullImageRequiredFromInternalImageLibrary('a'))", "0"},
        {"select('#', LuaLib.OverrideResolution())", "0"},
        {"select('#', LuaLib.ToggleFPSCounter(nil, 3))", "0"},
    };
    for (const Row& row : rows) EXPECT_EQ(Eval(row.call), row.result) << row.call;
}

TEST_F(LuaLibTest, OutputDebugStringWritesStringsAsTheyStand) {
    g_debugText.clear();
    g_debugCalls = 0;
    // The previous handler is kept so that it can be put back after the test.
    DebugOutputHandler old = SetDebugOutputHandler(&CaptureDebug);
    // The C++ source '\\n' reaches Lua as the escape \n, so a real newline arrives in one handler
    // call.
    EXPECT_EQ(host.Run("LuaLib.OutputDebugString('ready\\n')"), "");
    EXPECT_EQ(g_debugText, "ready\n");
    EXPECT_EQ(g_debugCalls, 1);
    g_debugText.clear();
    // Arguments that are not strings (a number, nothing, a table) write no text at all.
    EXPECT_EQ(host.Run("LuaLib.OutputDebugString(3) LuaLib.OutputDebugString() "
                       "LuaLib.OutputDebugString({})"),
              "");
    EXPECT_EQ(g_debugText, "");
    // The old handler is restored before the last call, so the empty-string write goes to it and
    // not to CaptureDebug.
    SetDebugOutputHandler(old);
    EXPECT_EQ(Eval("select('#', LuaLib.OutputDebugString(''))"), "0");
}

}  // namespace
