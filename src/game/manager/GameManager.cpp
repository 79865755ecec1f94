/*
 * Owns the game's per-session objects and runs each frame. The constructor builds the options,
 * keyboard, resources, fade objects, Lua environment and AppState, and installs the audio bridge.
 * The destructor tears them down. Advance first lets the AppState switch modes, then advances the
 * mode, the overlay holder, the audio, the controllers and the screen fade. At most one mode is
 * set at a time, and the Start methods fail while one is.
 */
#include "game/manager/GameManager.h"

#include "app/fApplication.h"
#include "audio/AudioDevice.h"
#include "core/debug/fReport.h"
#include "game/flow/NamedEventRegistry.h"
#include "game/flow/ScreenFadeController.h"
#include "game/manager/AppState.h"
#include "game/manager/GameAudioBridge.h"
#include "game/mode/BootGameMode.h"
#include "game/mode/LogoGameMode.h"
#include "game/mode/ModeHolder.h"
#include "game/mode/PlayGameMode.h"
#include "game/res/GameResources.h"
#include "game/save/GameSaveManager.h"
#include "game/save/SaveSnapshot.h"
#include "game/script/GameLuaEnvironment.h"
#include "input/KeyboardTracker.h"
#include "services/options/GraphicsQualityLevels.h"
#include "services/options/Options.h"

namespace {

GameManager* g_manager = nullptr;
// Records whether LoadGameDescription made the GUI system, so it is shut down once, on reload or
// at destruction.
bool         g_guiMadeHere = false;

// Draws nothing yet: the fade levels are not drawn.
class LoggingFadeRenderer : public FadeRenderer {
public:
    void Render() override {
        if (GameFlowServices::Get().HasGuiLayer())
            ReportMessage(kReportMessage, nullptr, "Needs Writing:Fade rendering", "GameManager", 0, __FILE__,
                          __LINE__, "FadeRenderer::Render");
    }
};

// Function-local static quality levels, applied to the options on each LoadGameDescription.
GraphicsQualityLevels& GraphicsOptions() {
    static GraphicsQualityLevels levels;
    return levels;
}

void ReportCaptureNotPorted() {
    for (int i = 0; i < 2; ++i)
        ReportMessage(kReportMessage, nullptr, "Needs Writing:Only the class header has been ported",
                      "Legacy\\ScreenCapture", 0, __FILE__, __LINE__, "ScreenCapture");
}

}  // namespace

GameManager::GameManager(float, float) {
    GameFlowServices::Get().CreateControllers();
    g_manager = this;
    m_data = GameDataRecord::Create();
    m_options = new Options();
    m_options->Load();
    // These options become global; the destructor clears the global only if it still points at
    // them.
    Options::SetGlobal(m_options);
    m_keyboard = new KeyboardTracker();
    m_resources = GameResources::Create();
    m_fadeRenderer = new LoggingFadeRenderer();
    m_fadeController = new ScreenFadeController(m_fadeRenderer);
    m_fader = new ScreenFader(0);
    m_script = GameLuaEnvironment::Create();
    m_appState = new AppState();
    GameAudioHost::Install(&GameAudioBridge::Instance());
    GameFlowServices::Get().InitDisplayInfo(0, 2);
    GameFlowServices::Get().FinishControllerSetUp();
}

GameManager::~GameManager() {
    // The holder goes before the AppState, whose destructor runs a last update that removes the
    // mode it entered.
    DeleteHolder();
    GameFlowServices::Get().DestroyDisplayInfo();
    delete m_appState;
    m_appState = nullptr;
    // A mode the state machine did not own (set directly) goes too.
    delete m_mode;
    m_mode = nullptr;
    if (m_script) GameLuaEnvironment::Destroy(m_script);
    m_script = nullptr;
    GameAudioHost::Install(nullptr);
    delete m_fadeController;
    delete m_fader;
    delete m_fadeRenderer;
    delete m_resources;
    delete m_keyboard;
    if (Options::Get() == m_options) Options::SetGlobal(nullptr);
    delete m_options;
    if (g_guiMadeHere) {
        GameFlowServices::Get().ShutdownGuiSystem();
        g_guiMadeHere = false;
    }
    GameDataRecord::Destroy(m_data);
    g_manager = nullptr;
    GameFlowServices::Get().DestroyControllers();
}

GameManager* GameManager::Get() { return g_manager; }

// Returns the clock reading stored at the start of the last Advance, not a frame count; 0 without
// a manager.
uint64_t GameManager::GetFrameCounter() { return g_manager ? g_manager->m_frameStamp : 0; }

void GameManager::Advance(float dt) {
    m_frameStamp = fApplication::ReadClock();
    // Mode switches run first, so a mode entered this frame is also advanced this frame.
    m_appState->Update();
    if (NamedEventRegistry* timers = NamedEventRegistry::Get()) timers->Advance(dt);
    // The mode advances only with no overlay or when it runs under one.
    if (m_mode && (m_overlayKind == kNoOverlay || m_mode->RunsUnderOverlay())) m_mode->Advance(dt);
    if (m_holder) {
        m_holder->Advance(dt);
        // Re-checked so the second advance is skipped if m_holder became null during the first.
        if (m_holder) m_holder->Advance(dt);
    }
    if (m_script) m_script->StepGarbageCollector();
    m_audio.Update(dt);
    m_music.Update(dt);
    Audio_UpdateListener(dt);
    UpdateControllers(dt);
    UpdateScreenFade();
    m_fadeController->Advance(dt);
    if (NamedEventRegistry* timers = NamedEventRegistry::Get()) timers->EndFrame();
}

void GameManager::UpdateControllers(float dt) {
    GameFlowServices& services = GameFlowServices::Get();
    m_keyboard->Update(dt);
    services.UpdateControllers(dt);
    if (services.TakeCaptureFlag()) ReportCaptureNotPorted();
    if (!m_mode) return;
    // While a holder exists the UI control context is used, otherwise the mode's own.
    services.SetControlContext(m_holder ? GameFlowServices::kUiControlContext : m_mode->GetControlContext());
    for (uint32_t p = 0; p < GameFlowServices::kPlayerCount; ++p) {
        ControllerDeviceState* record = services.GetPlayerDevice(p);
        if (!record || !m_mode) continue;
        // With an overlay, only the holder gets input, for the overlay's player or for every
        // player when m_overlayPlayer is kAnyPlayer; the mode gets none.
        if (m_overlayKind != kNoOverlay) {
            if (m_holder && (m_overlayPlayer == kAnyPlayer || m_overlayPlayer == static_cast<int32_t>(p)))
                m_holder->HandleInput(p, record);
        } else {
            m_mode->HandleInput(p, record);
        }
    }
}

void GameManager::UpdateScreenFade() {
    // Rebuilt every frame: cleared, merged with the mode's fader, or given the default fade-in
    // when the mode has no fader, then passed to the controller.
    m_fader->Clear();
    ScreenFader* modeFader = nullptr;
    if (m_mode) {
        m_mode->UpdateFade();
        modeFader = m_mode->GetFader();
        if (modeFader) m_fader->Merge(*modeFader);
    }
    if (!modeFader) m_fader->FadeIn(kDefaultFadeIn);
    m_fadeController->FadeOut(m_fader->GetFadeOut(), 0);
    m_fadeController->FadeIn(m_fader->GetFadeIn(), 0);
}

// Recreates the GUI system after applying graphics quality, then reads the game, folder and file
// names from localised texts for the save manager and lists the save slots; missing texts give
// empty names.
void GameManager::LoadGameDescription() {
    GameFlowServices& services = GameFlowServices::Get();
    if (g_guiMadeHere) {
        services.ShutdownGuiSystem();
        g_guiMadeHere = false;
    }
    if (Options* options = Options::Get()) options->ApplyGraphicalQuality(GraphicsOptions());
    services.CreateGuiSystem();
    g_guiMadeHere = true;
    const fString gameName = services.ReadText("GameName");
    const fString folderName = services.ReadText("FolderName");
    const fString fileName = services.ReadText("FileName");
    GameSaveManager::SetNames(gameName.CStr(), folderName.CStr(), fileName.CStr());
    GameSaveManager::EnumerateSlots();
}

void GameManager::DeleteHolder() {
    delete m_holder;
    m_holder = nullptr;
    m_overlayPlayer = kAnyPlayer;
}

bool GameManager::SetOverlay(int32_t kind) {
    // -1 is accepted and changes nothing, so AppState clears a kNone wait value.
    if (kind == -1) return true;
    // A refusal leaves AppState's wait value set, so the overlay is requested again next frame.
    if (kind != kNoOverlay && m_mode && !m_mode->AllowsOverlay()) return false;
    m_overlayKind = kind;
    if (kind == kNoOverlay) {
        if (m_mode && !m_mode->RunsUnderOverlay()) m_mode->OnOverlay(false);
        DeleteHolder();
        return true;
    }
    // Kind 5 only records the kind: the mode is not told and the current holder stays.
    if (kind == 5) return true;
    if (m_mode && !m_mode->RunsUnderOverlay()) m_mode->OnOverlay(true);
    DeleteHolder();
    // Only these two kinds get a holder; others leave m_holder null after DeleteHolder.
    if (kind == kModeHolder)
        m_holder = new ModeHolder();
    else if (kind == kTransient)
        m_holder = new TransientOverlay();
    return true;
}

// Takes ownership either way: a mode passed while one is set is deleted and false returned.
bool GameManager::SetMode(GameModeBase* mode) {
    if (m_mode) {
        delete mode;
        return false;
    }
    m_mode = mode;
    return true;
}

// Testing m_mode first avoids building a mode that SetMode would only delete.
bool GameManager::StartBootMode() { return !m_mode && SetMode(new BootGameMode()); }

bool GameManager::StartPlayMode(int32_t returnState) { return !m_mode && SetMode(new PlayGameMode(returnState)); }

bool GameManager::StartLogoMode(int32_t kind, const char* imageName, float displayTime, bool skipFlag, float time1,
                                float time2, const char* overlayName, bool loadDescription) {
    return !m_mode && SetMode(new LogoGameMode(kind, imageName, displayTime, skipFlag, time1, time2, overlayName,
                                               loadDescription));
}

bool GameManager::RemoveMode() {
    delete m_mode;
    m_mode = nullptr;
    return true;
}

// With no mode the manager counts as active.
bool GameManager::IsActive() const { return m_mode ? m_mode->IsActive() : true; }

fResScopeSet* GameManager::GetGameResourceScope() const { return m_resources ? m_resources->GetScope() : nullptr; }
