// The game manager's frame, overlays and controller update, and the
// application state machine that picks its game mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/game/GameAudioHost.h"
#include "audio/game/MusicStream.h"
#include "game/app/GameServices.h"
#include "game/mode/BootGameMode.h"
#include "game/mode/LogoGameMode.h"
#include "game/mode/PlayGameMode.h"
#include "game/save/GameSaveManager.h"
#include "game/save/SaveSnapshot.h"
#include "game/state/GameState.h"
#include "input/ControllerHost.h"
#include "gui/display/DisplayInfo.h"
#include "gui/render/GUIColourTable.h"
#include "gui/system/GUISystem.h"
#include "input/ControllerDeviceState.h"
#include "services/options/Options.h"
#include "support/GameFlowFixture.h"

// Running count of audio voice updates; the tests compare values before and after frames to see
// how many updates ran and when.
uint32_t AudioVoice_UpdateCount();

namespace {

using gametest::CountingPage;
using gametest::FakeMode;
using gametest::GameFlowTest;

// With only a mode, each frame advances it once and passes it the present controllers' input; with
// the holder overlay open, the page advances twice a frame, takes only the overlay player's input
// and the mode is frozen unless it runs under overlays.
TEST_F(GameFlowTest, HolderAdvancesTwiceAndTheModeOnlyWhenItRunsUnderOverlays) {
    Make();
    auto* mode = new FakeMode;
    ASSERT_TRUE(manager->SetMode(mode));
    // Only controllers 0 and 2 are marked present, so only they reach the mode's input.
    flow.present[0] = flow.present[2] = true;

    manager->Advance(0.1f);
    EXPECT_EQ(mode->advances, 1);
    EXPECT_EQ(mode->inputs, (std::vector<uint32_t>{0, 2}));
    // With a mode alone the frame leaves the flow's input context at 7, not the UI context set
    // under an overlay.
    EXPECT_EQ(flow.context, 7u);

    ASSERT_TRUE(manager->SetOverlay(GameManager::kModeHolder));
    // Opening the overlay sends the mode one event with true.
    EXPECT_EQ(mode->overlayEvents, (std::vector<bool>{true}));
    int pageAdvances = 0;
    std::vector<uint32_t> pageInputs;
    manager->GetModeHolder()->SetPage(new CountingPage(&pageAdvances, &pageInputs));
    // Only player 2's input reaches the page.
    manager->SetOverlayPlayer(2);
    mode->inputs.clear();
    manager->Advance(0.1f);
    EXPECT_EQ(pageAdvances, 2);
    EXPECT_EQ(mode->advances, 1);
    EXPECT_TRUE(mode->inputs.empty());
    EXPECT_EQ(pageInputs, (std::vector<uint32_t>{2}));
    EXPECT_EQ(flow.context, GameFlowServices::kUiControlContext);

    mode->runsUnder = true;
    manager->Advance(0.1f);
    EXPECT_EQ(mode->advances, 2);
    // Under runsUnder the mode advances as well, and the page keeps its two advances a frame: 2 +
    // 2 = 4.
    EXPECT_EQ(pageAdvances, 4);

    // The manager is destroyed with the holder and its page still open.
}

// With the services installed, Make creates the display information and deleting the manager frees
// it again.
TEST_F(GameFlowTest, TheInstalledServicesMakeAndFreeTheDisplayInformation) {
    GameServices::Install();
    Make();
    ASSERT_NE(GetDisplayInfo(), nullptr);
    EXPECT_EQ(GetDisplayInfo()->guiFrameMode, 0);  // the subgame picks its mode
    EXPECT_EQ(GetDisplayInfo()->pixelWidth, 640);  // no device: the defaults
    delete manager;
    manager = nullptr;
    EXPECT_EQ(GetDisplayInfo(), nullptr);
    GameServices::Uninstall();
}

// A game state that exists and does nothing.
class IdleGameState : public GameState {
public:
    // Agrees to any exit request; the test needs only that a game state exists.
    bool RequestExit() override { return true; }
};

class ActiveMode : public FakeMode {
public:
    // Reads the field so the test can switch the manager between active and not without a frame.
    bool IsActive() const override { return active; }
    bool active = true;
};

// The controller host holds the idle clock only while a game state exists and the manager's mode
// reports itself active.
TEST_F(GameFlowTest, TheGameStateHoldsTheIdleClockWhileTheGameIsActive) {
    GameServices::Install();
    Make();
    auto* mode = new ActiveMode;
    ASSERT_TRUE(manager->SetMode(mode));
    ControllerHost& host = ControllerHost::Get();
    EXPECT_FALSE(host.IsGameStateHolding());  // no game state: nothing holds
    {
        // Scoped so the state is destroyed before the manager.
        IdleGameState state;
        ASSERT_TRUE(host.HasGameState());
        EXPECT_TRUE(host.IsGameStateHolding());
        mode->active = false;  // the manager has left the active state
        EXPECT_FALSE(host.IsGameStateHolding());
    }
    delete manager;
    manager = nullptr;
    GameServices::Uninstall();
}

TEST_F(GameFlowTest, TheGameAudioLivesWithTheManagerAndPausesItsSoundsOnce) {
    Make();
    GameAudio& audio = manager->GetAudio();
    EXPECT_EQ(GameAudio::Get(), &audio);
    const int32_t h = gametest::PlantPlayingSound(audio, 0);
    SoundInstance& slot = audio.instances.slots[0];
    PauseGameSounds(true);
    EXPECT_EQ(slot.state, SoundInstance::kPausedByAll);
    EXPECT_NE(slot.voice->stateFlags & AudioVoice::kPaused, 0);
    // Pauses nest: after two pauses one resume leaves the sound paused, the second resumes it and
    // the count returns to 0.
    PauseGameSounds(true);
    PauseGameSounds(false);
    EXPECT_EQ(slot.state, SoundInstance::kPausedByAll);
    PauseGameSounds(false);
    EXPECT_EQ(slot.state, SoundInstance::kPlaying);
    EXPECT_EQ(slot.voice->stateFlags & AudioVoice::kPaused, 0);
    EXPECT_EQ(audio.pauseCount, 0);
    StopAllGameSounds();
    // Stopping all sounds frees the slot, so the handle no longer resolves.
    EXPECT_EQ(audio.instances.Lookup(h), nullptr);
    delete manager;
    manager = nullptr;
    // The game audio lives as long as the manager: Get returns null once it is deleted.
    EXPECT_EQ(GameAudio::Get(), nullptr);
    PauseGameSounds(true);  // nothing to pause or stop
    StopAllGameSounds();
}

// Records, when the game audio's update asks for the player, how many voice
// updates have run and the music's volume; the screen is half faded.
class OrderHost final : public GameAudioHost {
public:
    // Runs once in each game audio update, so each entry records the state at that point of the
    // frame.
    int32_t GetLocalPlayerIndex() override {
        voiceUpdates.push_back(AudioVoice_UpdateCount());
        musicVolumes.push_back(MusicStream::Get()->voice->volume);
        return 0;
    }
    bool  GetCamera3D(int32_t, GameAudioCamera3D*) override { return false; }
    bool  GetCamera2DPosition(int32_t, float*, float*) override { return false; }
    // A fade level of 0.5 with the music option of 0.5 gives the 0.25 the test expects for the
    // music.
    float GetScreenFadeLevel() override { return 0.5f; }
    float GetMovieVolumeMultiplier() override { return 1.0f; }

    std::vector<uint32_t> voiceUpdates;
    std::vector<float>    musicVolumes;
};

TEST_F(GameFlowTest, EachFrameUpdatesTheGameAudioThenTheMusicThenTheVoicesAndListener) {
    Make();
    OrderHost host;
    GameAudioHost::Install(&host);
    Options::Get()->MusicVolume = 0.5f;
    MusicStream& music = manager->GetMusic();
    music.state = MusicStream::kPlaying;  // a track playing on
    music.voice->stateFlags |= AudioVoice::kPlaying;
    music.voice->SetVolume(1.0f);
    // Taken before the frames, so the recorded counts show the voice updates that ran before each
    // game audio update.
    const uint32_t before = AudioVoice_UpdateCount();
    for (int i = 0; i < 2; ++i) manager->Advance(0.1f);
    // The music takes the master level of the same frame; the voices and the
    // listener follow once per frame.
    EXPECT_EQ(host.voiceUpdates, (std::vector<uint32_t>{before, before + 1}));
    // The first frame's game audio update still sees the volume 1.0 set above; the 0.25 set by
    // that frame's music update is seen on the second.
    EXPECT_EQ(host.musicVolumes, (std::vector<float>{1.0f, 0.25f}));
    EXPECT_EQ(music.voice->volume, 0.25f);
    EXPECT_EQ(AudioVoice_UpdateCount(), before + 2);
    // Two frames of 0.1 s: the music's elapsed time is 0.2.
    EXPECT_FLOAT_EQ(music.elapsed, 0.2f);
    // The host is a local object, so it is uninstalled before the test returns.
    GameAudioHost::Install(nullptr);
}

TEST_F(GameFlowTest, TheInstalledServicesKeepOneGuiSystem) {
    GameServices::Install();
    Make();
    // The GUI layer appears only once the game description is loaded.
    EXPECT_FALSE(GameFlowServices::Get().HasGuiLayer());
    manager->LoadGameDescription();
    ASSERT_NE(GUISystem::Get(), nullptr);
    EXPECT_TRUE(GameFlowServices::Get().HasGuiLayer());
    // The second call shuts the first system down (the sanitizer build sees
    // a leak otherwise) and starts a new one.
    GUIColourTable[1] = f3dColour{0};
    manager->LoadGameDescription();
    ASSERT_NE(GUISystem::Get(), nullptr);
    // The second load rewrote table entry 1, replacing the 0 written before it.
    EXPECT_EQ(GUIColourTable[1].value, 0xFFE3C9A1u);
    delete manager;
    manager = nullptr;
    // The GUI system is shut down with the manager.
    EXPECT_EQ(GUISystem::Get(), nullptr);
    GameServices::Uninstall();
}

TEST_F(GameFlowTest, SetOverlayKinds) {
    Make();
    // Without a mode every kind is accepted; 0 with no holder still resets the player.
    manager->SetOverlayPlayer(3);
    EXPECT_TRUE(manager->SetOverlay(0));
    // -1 is the overlay player value for none.
    EXPECT_EQ(manager->GetOverlayPlayer(), -1);

    auto* mode = new FakeMode;
    manager->SetMode(mode);
    // Rows run in order on one manager, so each starts from the overlay left by the row before;
    // allows is what the mode answers and events are the overlay events the mode got during that
    // row.
    struct Row {
        int32_t kind;
        bool allows, accepted;
        int32_t kindAfter;
        bool holder, transient;
        std::vector<bool> events;
    } rows[] = {
        {-1, false, true, 0, false, false, {}},
        {1, false, false, 0, false, false, {}},
        {1, true, true, 1, true, false, {true}},
        {2, true, true, 2, true, true, {true}},
        {5, true, true, 5, true, true, {}},
        {4, true, true, 4, false, false, {true}},
        {0, true, true, 0, false, false, {false}},
        {7, true, true, 7, false, false, {true}},
    };
    for (const Row& r : rows) {
        mode->allows = r.allows;
        mode->overlayEvents.clear();
        manager->SetOverlayPlayer(1);
        EXPECT_EQ(manager->SetOverlay(r.kind), r.accepted) << r.kind;
        EXPECT_EQ(manager->GetOverlayKind(), r.kindAfter) << r.kind;
        EXPECT_EQ(manager->GetModeHolder() != nullptr, r.holder) << r.kind;
        EXPECT_EQ(dynamic_cast<TransientOverlay*>(manager->GetModeHolder()) != nullptr, r.transient) << r.kind;
        EXPECT_EQ(mode->overlayEvents, r.events) << r.kind;
    }
}

TEST_F(GameFlowTest, FrameStampIsTheClockWhateverTheFrameTime) {
    // Read before Make: the counter is 0 until a frame stamps it.
    EXPECT_EQ(GameManager::GetFrameCounter(), 0u);
    Make();
    clock = 123456789;
    manager->Advance(5.0f);
    // The counter takes the fixture's clock value; the 5.0 s and 0.0 s frame times play no part.
    EXPECT_EQ(GameManager::GetFrameCounter(), 123456789u);
    clock = 123456790;
    manager->Advance(0.0f);
    EXPECT_EQ(GameManager::GetFrameCounter(), 123456790u);
}

TEST_F(GameFlowTest, TransientOverlayClosesItselfWithinItsFrame) {
    Make();
    auto* mode = new FakeMode;
    manager->SetMode(mode);
    AppState* app = manager->GetAppState();
    ASSERT_TRUE(app->SetWait(GameManager::kTransient));
    // A second wait is refused while the transient one is pending.
    EXPECT_FALSE(app->SetWait(1));
    manager->Advance(0.1f);
    auto* holder = dynamic_cast<TransientOverlay*>(manager->GetModeHolder());
    ASSERT_NE(holder, nullptr);
    // On its first frame the transient overlay advances twice and sets the wait to 0.
    EXPECT_EQ(holder->GetAdvanceCount(), 2u);
    EXPECT_EQ(app->GetWait(), 0);
    manager->Advance(0.1f);
    // The next frame removes the holder, returns the overlay kind to 0 and sets the wait to kNone;
    // the mode sees the open and close events true then false.
    EXPECT_EQ(manager->GetModeHolder(), nullptr);
    EXPECT_EQ(manager->GetOverlayKind(), 0);
    EXPECT_EQ(app->GetWait(), AppState::kNone);
    EXPECT_EQ(mode->overlayEvents, (std::vector<bool>{true, false}));
}

TEST_F(GameFlowTest, CaptureFlagAndScreenFadeOfAModeWithoutFader) {
    Make();
    auto* mode = new FakeMode;
    // A mode with no fader of its own, so the manager supplies the screen fade.
    mode->noFader = true;
    manager->SetMode(mode);
    gametest::ReportLog reports;
    flow.capture = true;
    manager->Advance(0.1f);
    EXPECT_EQ(reports.Count("[Legacy\\ScreenCapture] Needs Writing:Only the class header has been ported"), 2);
    // A mode without a fader: the manager asks for a one-second fade-in.
    EXPECT_FLOAT_EQ(manager->GetFader().GetFadeIn(), 1.0f);
    EXPECT_FLOAT_EQ(manager->GetFader().GetFadeOut(), ScreenFader::kNone);
    manager->Advance(0.1f);
    EXPECT_EQ(reports.Count("[Legacy\\ScreenCapture] Needs Writing:Only the class header has been ported"), 2);
}

TEST_F(GameFlowTest, ModeHolderClosesOnBackWithoutAPage) {
    struct Owner : ModeHolderOwner {
        void OnHolderClosed(ModeHolder*) override { ++closed; }
        int closed = 0;
    } owner;
    ModeHolder holder;
    holder.SetOwner(&owner);
    ControllerDeviceState record;
    *record.PressedPtr(ModeHolder::kBackButton) = 1;
    int advances = 0;
    holder.SetPage(new CountingPage(&advances));
    holder.HandleInput(0, &record);
    // With a page open the back press goes to the page: the button stays pressed and the owner is
    // not told.
    EXPECT_EQ(record.GetButton(ModeHolder::kBackButton), 1);
    EXPECT_EQ(owner.closed, 0);
    // A page replaced from within is kept until the next advance.
    holder.SetPage(new CountingPage(&advances));
    holder.RetirePage();
    EXPECT_TRUE(holder.IsEmpty());
    EXPECT_TRUE(holder.Query(0));
    holder.HandleInput(0, &record);
    // With no page the holder consumes the back press and tells its owner that it closed.
    EXPECT_EQ(record.GetButton(ModeHolder::kBackButton), 0);
    EXPECT_EQ(owner.closed, 1);
    holder.Advance(0.1f);
    // Neither page counted an advance: the first was replaced and the second retired before this
    // advance.
    EXPECT_EQ(advances, 0);
}

TEST_F(GameFlowTest, LogoImagesFadesAndSkip) {
    flow.textures = {"logo01", "logo02", "logo03", "logo05"};
    LogoGameMode series(3, "logo", 4.0f, false, 0.0f, 0.0f, nullptr, false);
    // Three images are asked for, so of the four textures present only logo01 to logo03 are taken.
    ASSERT_EQ(series.GetImages().size(), 3u);
    EXPECT_EQ(series.GetImages()[2], fString("logo03"));
    LogoGameMode single(1, "logo", 4.0f, false, 0.0f, 0.0f, nullptr, false);
    EXPECT_EQ(single.GetImages().size(), 1u);

    // Fades of one second over a four-second logo: alpha follows the elapsed
    // time before each advance.
    series.SetFadeTime(1.0f);
    // Alpha rises over the first second, holds, then falls over the last: the final 0.5 is elapsed
    // 3.5, with 0.5 s of the fade-out left.
    const float alphas[] = {0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f};
    for (float a : alphas) {
        series.Advance(0.5f);
        EXPECT_FLOAT_EQ(series.GetAlpha(), a) << series.GetElapsed();
    }
    // Skipping waits for the skip-allowed time (the display time here) and
    // only player 0 may skip, with button 17.
    LogoGameMode skippable(2, "logo", 4.0f, true, 0.0f, 0.0f, nullptr, false);
    skippable.SetFadeTime(1.0f);
    ControllerDeviceState record;
    *record.PressedPtr(16) = 1;
    // Button 16 is not the skip button, so nothing happens.
    skippable.HandleInput(0, &record);
    EXPECT_FALSE(skippable.IsSkipped());
    *record.PressedPtr(LogoGameMode::kSkipButton) = 1;
    // Player 1 may not skip.
    skippable.HandleInput(1, &record);
    EXPECT_FALSE(skippable.IsSkipped());
    skippable.HandleInput(0, &record);
    EXPECT_TRUE(skippable.IsSkipped());
    // A skip clears every button of the record.
    for (uint32_t b = 0; b <= kLastButton; ++b) EXPECT_EQ(record.GetButton(b), 0) << b;
    // Skipping jumps elapsed to 3.0, the 4.0 s display time less the 1.0 s fade, so the fade-out
    // starts at once.
    EXPECT_FLOAT_EQ(skippable.GetElapsed(), 3.0f);
    *record.PressedPtr(LogoGameMode::kSkipButton) = 1;
    series.HandleInput(0, &record);  // elapsed 4.0: allowed at the display time, already past the final fade
    EXPECT_TRUE(series.IsSkipped());
    // Already past 3.0, elapsed stays where it was.
    EXPECT_FLOAT_EQ(series.GetElapsed(), 4.0f);
}

// Application state machine.

TEST_F(GameFlowTest, RequestsWhilePendingAreRefused) {
    // From construction state 1 is requested and still pending, so every further request is
    // refused and no value is stored.
    Make();
    AppState* app = manager->GetAppState();
    EXPECT_EQ(app->GetRequested(), 1);
    EXPECT_FALSE(app->RequestState(11));
    EXPECT_FALSE(app->RequestStateWithValue(9, 12));
    EXPECT_EQ(app->GetRequested(), 1);
    EXPECT_EQ(app->GetValue(), 0u);
    EXPECT_TRUE(app->IsChangePending());
    // NextState maps 13 to 11 and gives kNone for 3 and 19.
    EXPECT_EQ(AppState::NextState(3), AppState::kNone);
    EXPECT_EQ(AppState::NextState(13), 11);
    EXPECT_EQ(AppState::NextState(19), AppState::kNone);
}

TEST_F(GameFlowTest, FromConstructionBootThenLogoThenPlayThenUnportedState5) {
    Make();
    AppState* app = manager->GetAppState();
    struct Frame {
        int32_t state;
        bool boot, logo, play;
        int32_t requested;
    } frames[] = {
        {1, true, false, false, 13},    // the boot mode advances at once: the save system is idle
        {13, false, true, false, 13},   // the logo mode's first frame
        {13, false, true, false, 11},   // its second frame moves on
        {11, false, false, true, 11},
    };
    int n = 0;
    for (const Frame& f : frames) {
        manager->Advance(0.1f);
        ++n;
        EXPECT_EQ(app->GetState(), f.state) << n;
        EXPECT_EQ(dynamic_cast<BootGameMode*>(manager->GetMode()) != nullptr, f.boot) << n;
        EXPECT_EQ(dynamic_cast<LogoGameMode*>(manager->GetMode()) != nullptr, f.logo) << n;
        EXPECT_EQ(dynamic_cast<PlayGameMode*>(manager->GetMode()) != nullptr, f.play) << n;
        EXPECT_EQ(app->GetRequested(), f.requested) << n;
        EXPECT_EQ(app->IsChangePending(), f.state != f.requested) << n;
    }
    EXPECT_TRUE(manager->IsActive());

    // Accepted once no change is pending.
    ASSERT_TRUE(app->RequestState(5));
    for (int i = 1; i <= 3; ++i) {
        // Each frame requesting state 5 leaves the current state at kNone with no mode, and stops
        // a sound planted just before it.
        const int32_t handle = gametest::PlantPlayingSound(manager->GetAudio(), i);
        manager->Advance(0.1f);
        EXPECT_EQ(app->GetState(), AppState::kNone);
        EXPECT_TRUE(app->IsChangePending());
        EXPECT_EQ(app->GetRequested(), 5);
        EXPECT_EQ(manager->GetMode(), nullptr);
        EXPECT_EQ(manager->GetAudio().instances.Lookup(handle), nullptr) << i;  // stopped
    }
}

// Names the save's folders and file as the description's texts do.
struct NamedSaveFlow : gametest::RecordingFlowServices {
    // Returns the one-letter names that build the save path below, and an empty text for any other
    // name.
    fString ReadText(const char* name) override {
        const std::string n = name;
        return fString(n == "GameName" ? "g" : n == "FolderName" ? "s" : n == "FileName" ? "f" : "");
    }
};

TEST_F(GameFlowTest, TheBootModeReadsTheFoundSaveFileBeforeItMovesOn) {
    // The save folder is looked up under XDG_DATA_HOME, which here points into the test's
    // directory.
    setenv("XDG_DATA_HOME", dir.Abs().c_str(), 1);
    // The path joins a fixed top folder with the g and s that NamedSaveFlow returns; f is the file
    // name.
    const std::string folder = dir.Abs() + "/Corvane Developments/g/s";
    std::filesystem::create_directories(folder);
    // A file of exactly kSnapshotSize bytes, all one value except the first four, which hold the
    // version 7 in native byte order.
    std::vector<uint8_t> file(kSnapshotSize, 0x3C);
    const uint32_t version = 7;
    memcpy(file.data(), &version, 4);
    std::ofstream(folder + "/f", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    NamedSaveFlow named;
    GameFlowServices::Install(&named);
    ASSERT_TRUE(GameSaveManager::Create());
    Make();
    GameDataRecord* data = GameDataRecord::Get();
    ASSERT_NE(data, nullptr);
    AppState* app = manager->GetAppState();
    int frames = 0;
    // Runs frames until the boot mode requests state 13, with short sleeps so the load has time
    // between frames; 2000 frames bound the wait.
    while (app->GetRequested() != 13 && frames < 2000) {
        manager->Advance(0.1f);
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(app->GetRequested(), 13);
    EXPECT_GE(frames, 2);  // one frame starts the load, a later one moves on
    // The record's snapshot is the file's bytes, the version included.
    EXPECT_EQ(memcmp(data->Snapshot(), file.data(), kSnapshotSize), 0);
    delete manager;
    manager = nullptr;
    GameSaveManager::Destroy();
    unsetenv("XDG_DATA_HOME");
}

TEST_F(GameFlowTest, States15And17AndAbove18AreEnteredWithoutAMode) {
    Make();
    AppState* app = manager->GetAppState();
    // Four frames reach state 11, as the walk from construction shows.
    for (int i = 0; i < 4; ++i) manager->Advance(0.1f);
    ASSERT_EQ(app->GetState(), 11);
    // Each of these states is entered within one frame and leaves the manager with no mode.
    for (int32_t id : {15, 17, 19, 40}) {
        ASSERT_TRUE(app->RequestState(id)) << id;
        manager->Advance(0.1f);
        EXPECT_EQ(app->GetState(), id);
        EXPECT_FALSE(app->IsChangePending());
        EXPECT_EQ(manager->GetMode(), nullptr);
    }
}

// Deleting the manager writes the call counters to kCallCountFile in the current directory,
// replacing what was there, and empties the list; the test works inside its own directory and
// returns afterwards.
TEST_F(GameFlowTest, CallCountDumpReplacesTheFileWithOneLinePerEntry) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    const std::filesystem::path file = std::filesystem::path(dir.Abs()) / AppState::kCallCountFile;
    ASSERT_EQ(chdir(dir.Abs().c_str()), 0);
    const auto read = [&] {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    { std::ofstream(file) << "an older dump\n"; }

    Make();
    AppState::CallCounters().push_back({"LuaLib", "IsKeyDown", 3});
    AppState::CallCounters().push_back({"Scene", "", 12});
    delete manager;
    manager = nullptr;
    // Each entry is written as its two names and count in the form "A : B - n " and a newline; an
    // empty second name leaves two spaces.
    EXPECT_EQ(read(), "LuaLib : IsKeyDown - 3 \nScene :  - 12 \n");
    EXPECT_TRUE(AppState::CallCounters().empty());

    // An empty list still replaces the file, with no lines.
    Make();
    delete manager;
    manager = nullptr;
    ASSERT_TRUE(std::filesystem::exists(file));
    // The older dump is gone even though no counter was added.
    EXPECT_EQ(read(), "");
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
