// The application object: persistent settings and named preferences over
// the settings key (a file under a scratch XDG config folder), the slots
// that do nothing, the suspended flag, the full-rate counter and the
// gaming-platform operations.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/support/TempDir.h"
#include "core/win/fWin32Utils.h"
#include "game/app/App.h"
#include "game/app/AppFrameHooks.h"
#include "game/mode/PlayGameMode.h"
#include "game/state/GameState.h"
#include "game/state/SubgameSetup.h"
#include "game/subgame/SubGame.h"
#include "game/util/GameUtil.h"
#include "services/platform/GamingPlatform.h"
#include "services/support/FakeGamingClient.h"
#include "support/GameFlowFixture.h"

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        setenv("XDG_CONFIG_HOME", dir.Abs().c_str(), 1);
    }
    // The file that holds the settings key.
    std::string KeyFile() {
        RegistryWriteDword("probe", 1);
        for (auto& e : std::filesystem::recursive_directory_iterator(dir.Abs()))
            if (e.path().extension() == ".values") return e.path().string();
        return "";
    }

    testsupport::TempDir dir;
};

TEST_F(AppSettingsTest, DefaultsWhenAbsentAndOnlyDwordValuesCount) {
    App app;
    app.controlMethod = 7;
    app.LoadPersistentSettings();
    EXPECT_EQ(app.GetControlMethod(), 0);
    EXPECT_EQ(app.GetSlowMotionLevel(), 1);
    EXPECT_EQ(app.GetDPadPosition(), 1);

    const std::string file = KeyFile();
    ASSERT_FALSE(file.empty());
    {
        std::ofstream out(file, std::ios::app);
        out << "Brisvell:ControlMethod=hex:01,02\nBrisvell:DPadPosition=dword:00000003\n";
    }
    app.LoadPersistentSettings();
    EXPECT_EQ(app.GetControlMethod(), 0);
    EXPECT_EQ(app.GetSlowMotionLevel(), 1);
    EXPECT_EQ(app.GetDPadPosition(), 3);
}

TEST_F(AppSettingsTest, SettersWriteThroughAndNegativeValuesRoundTrip) {
    {
        App app;
        app.SetSlowMotionLevel(5);
        app.SetControlMethod(-2);
        EXPECT_EQ(app.GetSlowMotionLevel(), 5);
    }
    App fresh;
    fresh.LoadPersistentSettings();
    EXPECT_EQ(fresh.GetSlowMotionLevel(), 5);
    EXPECT_EQ(fresh.GetControlMethod(), -2);
    EXPECT_EQ(fresh.GetDPadPosition(), 1);
}

TEST_F(AppSettingsTest, NamedPreferencesRoundTripWhateverTheName) {
    App app;
    app.LoadPersistentSettings();
    uint32_t value = 77;
    EXPECT_FALSE(app.GetNamedPreference("missing", &value));
    EXPECT_EQ(value, 77u);

    const struct {
        const char* name;
        uint32_t value;
    } rows[] = {{"a=b", 11}, {"x\ny", 12}, {"cr\rname", 13}, {"%3D", 14}, {"plain", 15}, {"", 16}};
    for (const auto& r : rows) app.SetNamedPreference(r.name, r.value);
    for (const auto& r : rows) {
        uint32_t got = 0;
        EXPECT_TRUE(app.GetNamedPreference(r.name, &got)) << r.name;
        EXPECT_EQ(got, r.value) << r.name;
    }
    // Escaped names never alias a plain one.
    value = 5;
    EXPECT_FALSE(app.GetNamedPreference("a", &value));
    EXPECT_FALSE(app.GetNamedPreference("=", &value));
    EXPECT_EQ(value, 5u);
    // The unnamed value is the empty name of the key.
    uint32_t unnamed = 0;
    EXPECT_TRUE(RegistryReadDword("", &unnamed));
    EXPECT_EQ(unnamed, 16u);

    app.LoadPersistentSettings();
    EXPECT_EQ(app.GetControlMethod(), 0);
    EXPECT_EQ(app.GetSlowMotionLevel(), 1);
    EXPECT_EQ(app.GetDPadPosition(), 1);
}

TEST(AppTest, ConstructionSetsNameCountersAndNoOpSlots) {
    {
        App app;
        EXPECT_EQ(App::Get(), &app);
        EXPECT_STREQ(app.name, "BrisvellMobile");
        EXPECT_FALSE(app.startJobThreads);
        EXPECT_FALSE(app.useKernel);
        EXPECT_EQ(app.systemInfoSource, nullptr);
        EXPECT_EQ(app.renderScale, 1.0f);

        // The full-rate counter is the one global counter while the app lives.
        RequestFullFrameRate(true);
        RequestFullFrameRate(true);
        RequestFullFrameRate(false);
        EXPECT_EQ(app.fullRateRequests, 1u);

        // Alt+Enter keeps the window mode; PreFrame does nothing.
        const uint32_t mode = app.frameMode;
        app.ToggleFullscreen();
        app.PreFrame();
        EXPECT_EQ(app.frameMode, mode);

        EXPECT_FALSE(App::HasBeenSuspended());
        app.OnSuspend();
        EXPECT_TRUE(App::HasBeenSuspended());
        EXPECT_TRUE(App::TakeHasBeenSuspended());
        EXPECT_FALSE(App::HasBeenSuspended());
    }
    EXPECT_EQ(App::Get(), nullptr);
    RequestFullFrameRate(true);  // no counter: nothing to raise, no crash
}

// The scripted client that also notes how far the game manager had
// advanced when the platform ran its callbacks.
class FrameClient : public testsupport::FakeGamingClient {
public:
    void RunCallbacks() override {
        if (mode) advancesAtCallbacks.push_back(mode->advances);
        testsupport::FakeGamingClient::RunCallbacks();
    }
    gametest::FakeMode* mode = nullptr;
    std::vector<int> advancesAtCallbacks;
};

struct AppPlatform {
    explicit AppPlatform(App& app) {
        auto owned = std::make_unique<FrameClient>();
        client = owned.get();
        platform = std::make_unique<GamingPlatform>(std::move(owned));
        platform->SetListener(&app);
        app.SetGamingPlatform(platform.get());
    }
    FrameClient* client;
    std::unique_ptr<GamingPlatform> platform;
};

class AppPlatformTest : public gametest::GameFlowTest {};

// A platform whose achievements open an overlay.
class OverlayAchievements : public GPAchievementsBase {
public:
    using GPAchievementsBase::GPAchievementsBase;
    void RequestStats() override {}
    void StoreProgress(const std::string&, float) override {}
    bool OpenGui() override {
        ++opened;
        return true;
    }
    int opened = 0;
};

class OverlayPlatform : public GamingPlatform {
public:
    OverlayPlatform() : GamingPlatform(std::make_unique<testsupport::FakeGamingClient>()) {}
    GPAchievementsBase* GetAchievements() override { return &achievements; }
    OverlayAchievements achievements{this};
};

TEST_F(AppPlatformTest, AchievementsGuiPausesTheSoundOnlyWhileAnOverlayIsOpen) {
    Make();
    App app;
    app.NotifySplashMovieFinished();  // no platform: nothing
    app.OpenAchievementsGui();
    EXPECT_EQ(manager->GetAudio().pauseCount, 0);
    EXPECT_EQ(manager->GetMusic().pauseCount, 0);

    {
        // The local platform opens no overlay, so nothing would resume a
        // pause: none is taken.
        AppPlatform p(app);
        app.OpenAchievementsGui();
        EXPECT_EQ(manager->GetAudio().pauseCount, 0);
        EXPECT_EQ(manager->GetMusic().pauseCount, 0);
        EXPECT_EQ(p.client->Calls(), 0);
        app.OnPlatformEvent(false);
        EXPECT_EQ(p.client->statsRequests, 0);
        app.SetGamingPlatform(nullptr);
    }

    OverlayPlatform overlay;
    overlay.SetListener(&app);
    app.SetGamingPlatform(&overlay);
    app.OpenAchievementsGui();
    EXPECT_EQ(overlay.achievements.opened, 1);
    EXPECT_EQ(manager->GetAudio().pauseCount, 1);
    EXPECT_EQ(manager->GetMusic().pauseCount, 1);
    app.OnOverlayClosed();
    EXPECT_EQ(manager->GetAudio().pauseCount, 0);
    EXPECT_EQ(manager->GetMusic().pauseCount, 0);
    app.SetGamingPlatform(nullptr);
}

TEST_F(AppPlatformTest, SplashEndRefreshesThePlayerAndTheStatisticsArriveNextFrame) {
    Make();
    App app;
    AppPlatform p(app);
    LocalPlayerRecord record;
    EXPECT_FALSE(p.platform->GetLocalPlayer(&record));
    app.NotifySplashMovieFinished();
    EXPECT_TRUE(p.platform->GetLocalPlayer(&record));
    EXPECT_EQ(p.client->statsRequests, 1);  // asked by the app's listener
    auto* service = static_cast<GPAchievements*>(p.platform->GetAchievements());
    EXPECT_FALSE(service->IsEnabled());
    app.Update(0.016f);
    EXPECT_TRUE(service->IsEnabled());
    app.SetGamingPlatform(nullptr);
}

class RecordingHooks : public AppFrameHooks {
public:
    const f3dxCamera* GetPlayerCamera(int32_t index) override {
        log.push_back("camera " + std::to_string(index));
        return index == 2 ? &camera : nullptr;
    }
    void UpdateLights(float dt, float rate, bool flag) override {
        log.push_back("lights " + std::to_string(dt) + " " + std::to_string(rate) + (flag ? " on" : " off"));
    }
    void WaitForAnimate() override { log.push_back("wait"); }
    std::vector<std::string> log;
    f3dxCamera camera;
};

// Player 3 shows in view 0; its camera is the one of index 2.
class ViewSubgame : public SubGame {
public:
    int32_t GetPlayerForView(int32_t view) const override { return view == 0 ? 3 : -1; }
    int32_t GetPlayerIndex(int32_t n) const override { return n == 3 ? 2 : -1; }
};

TEST_F(AppPlatformTest, UpdateAdvancesTheGameManagerTheLightsAndThePlatform) {
    Make();
    auto* mode = new gametest::FakeMode;
    ASSERT_TRUE(manager->SetMode(mode));
    RecordingHooks hooks;
    AppFrameHooks::Install(&hooks);
    App app;
    AppPlatform platform(app);
    platform.client->mode = mode;
    app.gameManager = manager;
    app.Update(0.25f);
    EXPECT_EQ(mode->advances, 1);
    EXPECT_EQ(platform.client->advancesAtCallbacks, std::vector<int>{1});  // after the advance
    // No play mode: no camera is asked for.
    EXPECT_EQ(hooks.log, (std::vector<std::string>{"lights 0.250000 1.000000 off"}));
    app.PostFrame();
    EXPECT_EQ(hooks.log.back(), "wait");
    app.gameManager = nullptr;  // the fixture owns it
    app.SetGamingPlatform(nullptr);
    AppFrameHooks::Install(nullptr);
}

TEST_F(AppPlatformTest, UpdateCopiesTheCameraOfThePlayerOfViewZero) {
    Make();
    auto* play = new PlayGameModeBase(new PlayGameState(new SetupSubgameDescription(), 5));
    ASSERT_TRUE(manager->SetMode(play));
    RecordingHooks hooks;
    AppFrameHooks::Install(&hooks);
    hooks.camera.position = Vector4(7, 8, 9, 1);
    hooks.camera.fieldOfView = 0.6f;
    App app;  // not given the manager: only the camera step acts on the play mode
    app.mainCamera.fieldOfView = 0.9f;
    app.Update(0.1f);  // a play mode without a subgame: the camera stays
    EXPECT_EQ(app.mainCamera.fieldOfView, 0.9f);
    {
        ViewSubgame subgame;
        play->SetSubgame(&subgame);
        hooks.log.clear();
        app.Update(0.1f);
        EXPECT_EQ(hooks.log.front(), "camera 2");
        EXPECT_EQ(app.mainCamera.fieldOfView, 0.6f);
        EXPECT_EQ(app.mainCamera.position.y, 8.0f);
        play->SetSubgame(nullptr);
    }
    AppFrameHooks::Install(nullptr);
}

}  // namespace

namespace {

TEST(AppFrameTest, FullRateHoldAndFrameMode) {
    App app;
    app.frameMode = 0;
    app.Update(0.1f);  // the first frame always sets the mode
    EXPECT_EQ(app.frameMode, 3u);
    EXPECT_EQ(app.fullRateHold, 0.0f);

    app.frameMode = 0;
    app.Update(0.1f);  // no change: the mode is left alone
    EXPECT_EQ(app.frameMode, 0u);

    RequestFullFrameRate(true);
    app.Update(0.1f);
    EXPECT_EQ(app.fullRateHold, 1.0f);
    EXPECT_EQ(app.frameMode, 1u);
    RequestFullFrameRate(false);
    app.Update(0.25f);
    EXPECT_EQ(app.fullRateHold, 0.75f);

    // Raised and lowered within one frame: the hold keeps counting down.
    RequestFullFrameRate(true);
    RequestFullFrameRate(false);
    app.Update(0.25f);
    EXPECT_EQ(app.fullRateHold, 0.5f);
    EXPECT_EQ(app.frameMode, 1u);

    app.Update(0.25f);
    app.Update(0.5f);  // past zero: stops at 0, mode 3
    EXPECT_EQ(app.fullRateHold, 0.0f);
    EXPECT_EQ(app.frameMode, 3u);
}

}  // namespace

namespace {

TEST(AppFrameTest, PlayerCameraCopyIsOrthonormal) {
    App app;
    f3dxCamera player;
    player.orientation[0] = Vector4(1, 0, 0);
    player.orientation[1] = Vector4(0.1f, 1, 0.2f);
    player.orientation[2] = Vector4(0, 0.5f, 3);  // not of unit length
    player.position = Vector4(4, 5, 6, 1);
    player.fieldOfView = 0.75f;
    app.mainCamera.dirty = 0;
    app.CopyPlayerCamera(player);

    const Vector4* o = app.mainCamera.orientation;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Length3(o[i]), 1.0f, 1e-5f) << i;
    EXPECT_NEAR(Dot3(o[0], o[1]), 0.0f, 1e-5f);
    EXPECT_NEAR(Dot3(o[0], o[2]), 0.0f, 1e-5f);
    EXPECT_NEAR(Dot3(o[1], o[2]), 0.0f, 1e-5f);
    EXPECT_GT(Dot3(o[1], player.orientation[1]), 0.0f);  // up keeps its side
    EXPECT_NEAR(o[2].z * Length3(player.orientation[2]), 3.0f, 1e-5f);
    EXPECT_EQ(app.mainCamera.position.x, 4.0f);
    EXPECT_EQ(app.mainCamera.fieldOfView, 0.75f);
    EXPECT_EQ(app.mainCamera.dirty & kCameraDirtyAll, uint32_t{kCameraDirtyAll});
}

}  // namespace
