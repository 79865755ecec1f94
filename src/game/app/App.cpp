/*
 * Holds the game application's file-wide state: the suspend and photo-mode flags, the render
 * quality level, and the installed render nodes and frame hooks. Each of those two falls back to a
 * default object, so Get never returns null. The persistent settings go through RegistryReadDword
 * and RegistryWriteDword, driven by the kSettings table. Init runs the start-up steps until a quit
 * signal, and Shutdown runs only the shutdown steps whose start-up step ran. Update and the render
 * hooks copy the player camera, keep the full-rate hold and keep the screen white until the game
 * starts. BrisvellMain installs the HTTP web service around one run of a stack App.
 */
#include "game/app/App.h"

#include <string>

#include "app/fQuitSignal.h"
#include "anim/module/frAnimModule.h"
#include "core/win/fWin32Utils.h"
#include "game/app/AppFrameHooks.h"
#include "game/app/RenderQuality.h"
#include "game/app/AppRenderNodes.h"
#include "game/app/AppStartup.h"
#include "game/app/PersistentSettings.h"
#include "game/app/GameServices.h"
#include "game/app/HttpWebService.h"
#include "game/manager/GameFlowServices.h"
#include "game/manager/GameManager.h"
#include "game/mode/PlayGameMode.h"
#include "game/post/PostEffectOverrides.h"
#include "game/subgame/SubGame.h"
#include "game/util/GameUtil.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dTexture.h"
#include "render/movie/fMovie2PlayerBase.h"
#include "render/font/frFont.h"
#include "services/platform/GamingPlatform.h"

namespace {

bool g_hasBeenSuspended = false;
bool g_photoMode = false;

AppRenderNodes  g_nullNodes;
AppRenderNodes* g_nodes = nullptr;

AppFrameHooks  g_nullHooks;
AppFrameHooks* g_hooks = nullptr;

int32_t g_renderQuality = 0;

// One row per persistent setting: its value name, the App member it fills and the value to use
// when nothing is stored. The setters index kSettings as 0, 1 and 2, so the row order must stay
// ControlMethod, SlowMotion, DPadPosition.
struct SettingName {
    const char* name;
    int32_t App::*member;
    int32_t fallback;
};
constexpr SettingName kSettings[] = {
    {"Brisvell:ControlMethod", &App::controlMethod, 0},
    {"Brisvell:SlowMotion", &App::slowMotionLevel, 1},
    {"Brisvell:DPadPosition", &App::dPadPosition, 1},
};

}  // namespace

// Install(nullptr) returns Get to the default-constructed fallback object, so callers need no null
// check.
AppRenderNodes& AppRenderNodes::Get() { return g_nodes ? *g_nodes : g_nullNodes; }
void AppRenderNodes::Install(AppRenderNodes* nodes) { g_nodes = nodes; }
void AppFrameHooks::WaitForAnimate() { frAnimModule::WaitForAnimate(); }

AppFrameHooks& AppFrameHooks::Get() { return g_hooks ? *g_hooks : g_nullHooks; }
void AppFrameHooks::Install(AppFrameHooks* hooks) { g_hooks = hooks; }
int32_t GetRenderQualityLevel() { return g_renderQuality; }
void SetRenderQualityLevel(int32_t level) { g_renderQuality = level; }

// The full-rate counter and the Lua view are set here and withdrawn in the destructor in reverse
// order.
App::App() : fApplication(kName, false, false, nullptr) {
    SetFullFrameRateCounter(&fullRateRequests);
    AttachLuaView(true);
}

App::~App() {
    AttachLuaView(false);
    SetFullFrameRateCounter(nullptr);
    delete startupClear;  // normally gone at the first game frame
    delete moviePlayer;   // a movie still held when the run ends
    moviePlayer = nullptr;
}

App* App::Get() { return static_cast<App*>(fApplication::GetCurrent()); }

void App::OnSuspend() { g_hasBeenSuspended = true; }

// Reads and clears the flag, so a second call returns false until the next OnSuspend, while
// HasBeenSuspended only reads.
bool App::TakeHasBeenSuspended() {
    const bool was = g_hasBeenSuspended;
    g_hasBeenSuspended = false;
    return was;
}
bool App::HasBeenSuspended() { return g_hasBeenSuspended; }
void App::SetPhotoMode(bool on) { g_photoMode = on; }
bool App::IsPhotoMode() { return g_photoMode; }

void App::LoadPersistentSettings() {
    for (const SettingName& s : kSettings) {
        // The fallback is written first, so a missing or unreadable value still leaves a defined
        // member, e.g. slowMotionLevel 1. A stored 0xFFFFFFFF reads back as -1 through the cast.
        this->*s.member = s.fallback;
        uint32_t stored = 0;
        if (RegistryReadDword(s.name, &stored)) this->*s.member = static_cast<int32_t>(stored);
    }
}

// A failed write is not reported: the member keeps the new value.
void App::SetControlMethod(int32_t value) {
    controlMethod = value;
    RegistryWriteDword(kSettings[0].name, static_cast<uint32_t>(value));
}
void App::SetSlowMotionLevel(int32_t value) {
    slowMotionLevel = value;
    RegistryWriteDword(kSettings[1].name, static_cast<uint32_t>(value));
}
void App::SetDPadPosition(int32_t value) {
    dPadPosition = value;
    RegistryWriteDword(kSettings[2].name, static_cast<uint32_t>(value));
}

void App::SetNamedPreference(const char* name, uint32_t value) {
    RegistryWriteDword(EscapePreferenceName(name).c_str(), value);
}

bool App::GetNamedPreference(const char* name, uint32_t* value) const {
    uint32_t stored = 0;
    // A null value pointer returns false before anything is read. The name is passed through
    // EscapePreferenceName before it is used.
    if (!value || !RegistryReadDword(EscapePreferenceName(name).c_str(), &stored)) return false;
    *value = stored;
    return true;
}

void App::NotifySplashMovieFinished() {
    if (gamingPlatform) gamingPlatform->RefreshLocalPlayer();
}

void App::OpenAchievementsGui() {
    GPAchievementsBase* achievements = gamingPlatform ? gamingPlatform->GetAchievements() : nullptr;
    // Only an overlay that opened is followed by OnOverlayClosed, which
    // resumes the sound; without one the sound is not paused at all.
    if (!achievements || !achievements->OpenGui()) return;
    if (MusicStream* music = MusicStream::Get()) music->SetPaused(true, 1, 0.0f);
    if (GameAudio* audio = GameAudio::Get()) audio->SetPauseAll(true);
}

void App::OnPlatformEvent(bool flag) {
    // A false flag or a missing platform does nothing; otherwise the local player record is
    // fetched and the achievements, when present, are asked for their stats.
    if (!flag || !gamingPlatform) return;
    LocalPlayerRecord player;
    gamingPlatform->GetLocalPlayer(&player);
    if (GPAchievementsBase* achievements = gamingPlatform->GetAchievements()) achievements->RequestStats();
}

void App::OnOverlayClosed() {
    // Undoes the pause of OpenAchievementsGui with the same arguments, but with false.
    if (MusicStream* music = MusicStream::Get()) music->SetPaused(false, 1, 0.0f);
    if (GameAudio* audio = GameAudio::Get()) audio->SetPauseAll(false);
}

void App::Init() {
    // The modules the game flow and the subgame reach through their
    // services answer for the whole run.
    GameServices::Install();
    AppStartup& steps = AppStartup::Get();
    // A quit signal ends start-up at the next step: no frame runs, and
    // Shutdown takes down what the steps before made.
    initStepsRun = 0;
    // initStepsRun is raised after each step. Example: if the quit signal appears during step 2,
    // the loop stops with initStepsRun = 3.
    for (uint32_t i = 0; i < AppStartup::kInitStepCount && !IsQuitSignalled(); ++i) {
        steps.RunInitStep(*this, static_cast<AppStartup::InitStep>(i));
        initStepsRun = i + 1;
    }
}

void App::Shutdown() {
    AppStartup& steps = AppStartup::Get();
    for (uint32_t i = 0; i < AppStartup::kShutdownStepCount; ++i) {
        const auto step = static_cast<AppStartup::ShutdownStep>(i);
        // A shutdown step runs only when the start-up step it depends on has run. With
        // initStepsRun = 3, steps needing 0 to 2 run and steps needing 3 or later are skipped. The
        // member starts at kInitStepCount, so without a prior Init every step runs.
        if (AppStartup::ShutdownStepNeeds(step) < initStepsRun) steps.RunShutdownStep(*this, step);
    }
    // Uninstalled only after every shutdown step, since those steps may still reach modules
    // through the services.
    GameServices::Uninstall();
}

void App::Update(float dt) {
    // Stored first so that later steps of this frame can read the frame time.
    frameTime = dt;
    UpdateMainCamera();
    if (gameManager) gameManager->Advance(dt);
    AppFrameHooks::Get().UpdateLights(dt, 1.0f, false);
    if (gamingPlatform) gamingPlatform->Update(dt);
    UpdateFullRateHold(dt);
}

void App::UpdateMainCamera() {
    PlayGameModeBase* play = PlayGameModeBase::GetCurrent();
    SubGame* subgame = play ? play->GetSubgame() : nullptr;
    if (!subgame) return;
    // View 0's player is turned into a player index for the frame hooks. A null camera leaves the
    // main camera as it was.
    const int32_t index = subgame->GetPlayerIndex(subgame->GetPlayerForView(0));
    if (const f3dxCamera* camera = AppFrameHooks::Get().GetPlayerCamera(index)) CopyPlayerCamera(*camera);
}

void App::PostFrame() { AppFrameHooks::Get().WaitForAnimate(); }

void App::ClearWhite(f3dDevice* device) {
    if (!device) return;
    f3dSurface* target = device->GetRenderTarget(0);
    // The render target is kept referenced for the length of the clear and released afterwards; a
    // null target is simply skipped.
    if (target) target->AddRef();
    device->Clear(15, f3dColour{0xFFFFFFFFu}, 1.0f, 0);
    if (target) target->Release();
}

void App::BeginStartupClear() {
    // The context is made only once. With a null device it holds null, and EndRender's ClearWhite
    // on it then does nothing.
    if (!startupClear) startupClear = new StartupClear{device, nullptr};
    if (!device) return;
    device->BeginFrame();
    ClearWhite(device);
    device->EndFrame();
    device->Present();
}

bool App::BeginRender() {
    if (!fApplication::BeginRender()) return false;
    // The override starts disabled, so without a play mode both blurs are switched off.
    DOFOverride override(false);
    if (PlayGameModeBase* play = PlayGameModeBase::GetCurrent()) play->GetDOFOverride(override);
    ApplyDepthOfField(override);
    AppRenderNodes::Get().SetCameras(mainCamera);
    return true;
}

void App::ApplyDepthOfField(const DOFOverride& override) {
    AppRenderNodes& nodes = AppRenderNodes::Get();
    // Example: a near start of 10 with a near end of 2 turns the near blur on; 2 and 10 turn it
    // off. The far blur needs the opposite order, e.g. start 50 and end 200.
    if (override.enabled && override.nearEnd < override.nearStart)
        nodes.SetNearBlur(true, override.nearStart, override.nearEnd);
    else
        nodes.SetNearBlur(false, 0.0f, 0.0f);
    if (override.enabled && override.farStart < override.farEnd)
        nodes.SetFarBlur(true, override.farStart, override.farEnd);
    else
        nodes.SetFarBlur(false, 0.0f, 0.0f);
}

bool App::HasGameStarted() const { return PlayGameModeBase::WasSubgameAdvanced(); }

void App::EndRender() {
    // Before the game starts, each frame is cleared white again. The first frame after it starts
    // releases the held surface and deletes the context, so this runs once.
    if (startupClear) {
        if (HasGameStarted()) {
            if (startupClear->held) startupClear->held->Release();
            delete startupClear;
            startupClear = nullptr;
        } else {
            ClearWhite(startupClear->device);
        }
    }
    fApplication::EndRender();
}

void App::CopyPlayerCamera(const f3dxCamera& player) {
    // Only right uses the player's up, and right is normalised, so the length of up does not
    // matter. Forward and right are unit and perpendicular, so their cross product needs no
    // normalising.
    const Vector4 forward = Normalise3(player.orientation[2]);
    const Vector4 right = Normalise3(Cross3(player.orientation[1], player.orientation[2]));
    mainCamera.orientation[2] = forward;
    mainCamera.orientation[0] = right;
    mainCamera.orientation[1] = Cross3(forward, right);
    mainCamera.position = player.position;
    mainCamera.fieldOfView = player.fieldOfView;
    // The flags are ORed in, so dirty bits already set stay set.
    mainCamera.dirty |= kCameraDirtyView | kCameraDirtyProjection | kCameraDirtyFrustum | kCameraDirtyViewProjection;
}

void App::UpdateFullRateHold(float dt) {
    // Example: a raised request fills the hold to 1.0. After the release, with dt 0.25 the hold
    // reaches 0 in four frames and the mode then changes from 1 to 3. m_fullRateState starts at
    // -1, so the first frame always sets a mode.
    if (fullRateRequests > 0) {
        fullRateHold = 1.0f;
    } else {
        fullRateHold -= dt;
        if (fullRateHold < 0.0f) fullRateHold = 0.0f;
    }
    const int8_t state = fullRateHold > 0.0f ? 1 : 0;
    if (state != m_fullRateState) SetFrameMode(state ? 1u : 3u);
    m_fullRateState = state;
}

int BrisvellMain(bool* startupFailed) {
    // The start-up request goes out over the HTTP client.
    HttpWebService web;
    // The web service is a local, so it is uninstalled before the return. Both it and app are
    // destroyed at the end of the scope.
    WebService::Install(&web);
    App app;
    app.Run();
    // The font list outlives the font module; the program's exit frees it.
    frFont::ReleaseFontList();
    WebService::Install(nullptr);
    // The result is copied while app still exists; the return value is 0 whatever happened.
    if (startupFailed) *startupFailed = app.startupFailed;
    return 0;
}
