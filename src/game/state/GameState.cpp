/*
 * Drives one subgame at a time through a sequence of phases, stepped by Advance once per frame.
 * RequestTransition records the wanted kind, its description and a fade duration. While that
 * request is pending, Advance decides per phase whether to fade out first and when
 * CompleteTransition may swap in the pending description and begin the kind. With nothing pending,
 * RunPhase walks through load, create, settle, start and fade-in, and the fader's state decides
 * when each fade ends. A file-level pointer holds the newest GameState for Get, and PlayGameState
 * feeds its held description in as a request.
 */
#include "game/state/GameState.h"

#include <cstdlib>

#include "core/debug/fReport.h"
#include "game/flow/NamedEventRegistry.h"
#include "game/manager/AppState.h"
#include "game/manager/GameFlowServices.h"
#include "game/manager/GameManager.h"
#include "game/mode/PlayGameMode.h"
#include "game/res/GameResources.h"
#include "game/state/SubgameSetup.h"
#include "game/subgame/SubGame.h"
#include "game/subgame/SubgameServices.h"
#include "input/KeyboardTracker.h"

namespace {

// Set by each constructor and cleared only by the destructor of the object it points to, so Get
// returns the last state constructed while that state lives.
GameState* g_gameState = nullptr;

constexpr uint32_t kFullInputMode = 3;

// Does nothing when no keyboard tracker is current.
void SetInputMode(uint32_t mode) {
    if (KeyboardTracker* t = KeyboardTracker::GetCurrent()) t->inputMode = mode;
}

// Registers the ready-timer event before every start or reset, so the named event exists whichever
// of the two runs first.
void TimerAction(bool start) {
    NamedEventRegistry* r = NamedEventRegistry::Get();
    if (!r) return;
    r->Register(GameState::kReadyTimer);
    if (start)
        r->Start(GameState::kReadyTimer);
    else
        r->Reset(GameState::kReadyTimer);
}

}  // namespace

// m_pending 1 with m_requested 0 makes a later Advance complete a transition to kind 0. That
// happens once the fader reports state 2. BeginKind accepts kind 0 without stopping sounds or
// resetting controllers.
GameState::GameState() : m_fader(0) {
    g_gameState = this;
    StartFadeOut(0.0f);
    m_phase = kFadingOut;
    m_requested = 0;
    m_fadeDuration = 0.0f;
    m_pending = 1;
    m_fade = 1;
}

GameState::~GameState() {
    // Kind 0 skips the unload, and kind -1 unloads only when a subgame exists. The result is
    // ignored, so a subgame whose Shutdown refuses is not deleted here.
    if (m_current != 0) UnloadSubgame(m_current);
    delete m_description;
    delete m_pendingDescription;
    // Clears the global only if no later GameState has replaced it.
    if (g_gameState == this) g_gameState = nullptr;
}

GameState* GameState::Get() { return g_gameState; }

SubGame* GameState::GetSubgame() {
    PlayGameModeBase* mode = PlayGameModeBase::GetCurrent();
    return mode ? mode->GetSubgame() : nullptr;
}

bool GameState::StopGame() {
    switch (m_phase) {
    case kFadingIn:
    case kRunning:
        // Fades out over the duration given with the last accepted request.
        m_fader.FadeOut(m_fadeDuration);
        m_phase = kStopping;
        return true;
    case kFadingOut:
    case kUnloaded: return false;
    default: return true;
    }
}

bool GameState::ClearTransition() {
    m_pending = 0;
    delete m_pendingDescription;
    m_pendingDescription = nullptr;
    return true;
}

bool GameState::IsActive() const {
    GameManager* m = GameManager::Get();
    // Counts as active when there is no game manager.
    return m ? m->IsActive() : true;
}

bool GameState::IsGameKind() const {
    switch (m_current) {
    case 6: case 7: case 9: case 11: case 13: case 15: case 16: return true;
    default: return false;
    }
}

bool GameState::IsRunningPhase() const {
    switch (m_phase) {
    case kFadingIn: case kRunning: case kFadingOut: case kStopping: case kEnterRemoved: return true;
    default: return false;
    }
}

void GameState::StartFadeIn(float duration) {
    m_phase = kFadingIn;
    m_fader.FadeIn(duration);
}

void GameState::StartFadeOut(float duration) {
    m_phase = kFadingOut;
    m_fader.FadeOut(duration);
}

bool GameState::RequestTransition(int32_t kind, SubgameDescriptionBase* description, float fadeDuration) {
    // A description of kind 5 always gets a 2-second fade, whatever the caller passed.
    if (description && description->GetKind() == 5) fadeDuration = 2.0f;
    if (m_pending) {
        // A refused description is deleted here, so the caller must not use it after a false
        // return.
        delete description;
        return false;
    }
    m_requested = kind;
    m_pending = 1;
    m_fadeDuration = fadeDuration;
    // A duration of 0.5 sets the fade flag. A duration of -1.0 clears it, and Advance then
    // completes without waiting for the fader.
    m_fade = fadeDuration >= 0.0f ? 1 : 0;
    // The old pending description is deleted unless it is the very object being stored, which
    // avoids deleting the new one.
    if (m_pendingDescription != description) delete m_pendingDescription;
    m_pendingDescription = description;
    return true;
}

bool GameState::BeginKind(int32_t kind) {
    // Kinds -1 and 0 start nothing and succeed.
    if (kind == kNone || kind == 0) {
        m_settle = 0;
        return true;
    }
    // A subgame still attached to the play mode blocks the start. CompleteTransition then returns
    // with the request still pending and the phase at -1, so every later Advance retries.
    if (GetSubgame()) {
        m_settle = 0;
        return false;
    }
    // Sounds are stopped and controllers reset before phase 0, so the new subgame starts from
    // silence and reset input.
    StopAllGameSounds();
    GameFlowServices::Get().ResetControllersForGame();
    m_phase = kStart;
    m_settle = 0;
    return true;
}

void GameState::CompleteTransition() {
    // The current kind and phase are cleared first, so a refused BeginKind leaves both at -1 until
    // the retry.
    m_current = kNone;
    m_phase = kNone;
    if (m_pendingDescription) {
        // Ownership of the pending description moves into m_description. When a different
        // description is already held, the pending one's contents are copied over it and the
        // pending object is deleted, so m_description keeps its address.
        if (!m_description || m_description == m_pendingDescription) {
            m_description = m_pendingDescription;
        } else {
            m_description->CopyFrom(*m_pendingDescription);
            delete m_pendingDescription;
        }
        m_pendingDescription = nullptr;
    }
    if (!BeginKind(m_requested)) return;
    m_current = m_requested;
    m_pending = 0;
    // Every kind, kind 0 included, enters phase 0 here. With no description held, CreateSubgame
    // later fails and the phase ends at kUnloaded.
    m_phase = kStart;
}

void GameState::Advance(float) {
    if (!m_pending) {
        RunPhase();
        return;
    }
    // Sampled before any fade this frame starts. That is why the kRunning branch reads the fader
    // again after starting its fade-out.
    const bool faded = m_fader.GetState() == 2;
    switch (m_phase) {
    case kNone:
    case kStart:
    case kLoadResources:
    // These phases complete the request at once.
    case kRemoved: CompleteTransition(); break;
    case kUnused:
    case kCreate: break;
    case kSettle:
    case kEnterStart:
    case kStartSubgame:
        // A subgame created but not yet faded in is abandoned without a fade, with kUnloaded set
        // before completing.
        m_phase = kUnloaded;
        CompleteTransition();
        break;
    case kFadingIn:
    case kRunning:
        // A request with a negative duration leaves the running subgame at once.
        if (!m_fade) {
            CompleteTransition();
            break;
        }
        StartFadeOut(m_fadeDuration);
        // A fade that has already finished completes in the same frame. Otherwise the phase is now
        // kFadingOut, and later frames wait for state 2.
        if (m_fader.GetState() == 2) CompleteTransition();
        break;
    case kFadingOut:
    case kStopping:
    case kEnterRemoved:
        // Waits for the fader to reach state 2 unless the request asked for no fade.
        if (!m_fade || faded) CompleteTransition();
        break;
    default: CompleteTransition(); break;
    }
}

void GameState::RunPhase() {
    switch (m_phase) {
    case kStart:
        // Game sounds stay paused from here through the settle frames, until the subgame starts.
        PauseGameSounds(true);
        m_phase = kLoadResources;
        break;
    case kLoadResources:
        if (m_description) {
            const fString name = m_description->GetName();
            // A non-empty description name is loaded into overlay slot 3 before the subgame is
            // created.
            if (!name.IsEmpty()) OverlaySet::Load(kOverlaySlot, name.CStr());
        }
        m_phase = kCreate;
        CreateSubgame();
        break;
    case kCreate: CreateSubgame(); break;
    case kSettle:
        // m_settle counts up from 0, so with kSettleFrames 6 the sixth RunPhase call in this phase
        // starts the subgame.
        if (++m_settle > kSettleFrames - 1) {
            PauseGameSounds(false);
            StartSubgame();
        }
        break;
    case kEnterStart: m_phase = kStartSubgame; break;
    case kStartSubgame: StartSubgame(); break;
    case kFadingIn:
        // The fade-in ends once the fader reports state 0.
        if (m_fader.GetState() == 0) m_phase = kRunning;
        break;
    case kStopping:
        if (m_fade && m_fader.GetState() == 2) m_phase = kEnterRemoved;
        break;
    case kEnterRemoved: m_phase = kRemoved; break;
    // Reaching kRemoved with nothing pending is fatal, because the report call ends the program.
    case kRemoved: ReportRemovedPath(__LINE__);
    default: break;
    }
}

void GameState::CreateSubgame() {
    SubGame* subgame = m_description ? m_description->Create() : nullptr;
    if (subgame) subgame->SetKeep(false);
    PlayGameModeBase* mode = PlayGameModeBase::GetCurrent();
    // No subgame, a subgame that is not alive, or no current play mode all end in kUnloaded, with
    // any created subgame deleted.
    if (!subgame || !subgame->IsAlive() || !mode) {
        delete subgame;
        UnloadSubGameResources();
        m_phase = kUnloaded;
        return;
    }
    // Each of the 8 camera slots is updated with zero elapsed time before the subgame is attached.
    for (uint32_t i = 0; i < kCameraTableSize; ++i) SubgameServices::Get().UpdateCamera(i, 0.0f);
    // The subgame asks for no input-mode bits to be cleared.
    SetInputMode(kFullInputMode);
    // From here on, GetSubgame and Unload reach the subgame through the play mode.
    mode->SetSubgame(subgame);
    m_phase = kSettle;
}

void GameState::StartSubgame() {
    if (SubGame* subgame = GetSubgame()) subgame->Init();
    // The ready event starts together with the fade-in.
    TimerAction(true);
    StartFadeIn(m_fadeDuration);
}

bool GameState::UnloadSubgame(int32_t kind) {
    if (kind == 0) return true;
    if (kind == kNone && !GetSubgame()) return true;
    return Unload();
}

bool GameState::Unload() {
    SubGame* subgame = GetSubgame();
    if (!subgame) return true;
    // A subgame that refuses to shut down stays loaded and attached, and false is returned.
    if (!subgame->Shutdown()) return false;
    StopAllGameSounds();
    SetInputMode(kFullInputMode);
    // The subgame is deleted before the play mode's pointer is cleared. Nothing in between may
    // reach it through the mode.
    delete subgame;
    UnloadSubGameResources();
    if (PlayGameModeBase* mode = PlayGameModeBase::GetCurrent()) mode->SetSubgame(nullptr);
    TimerAction(false);
    GameFlowServices::Get().ResetFirstCamera();
    if (GameFlowServices::Get().HasGuiLayer())
        ReportMessage(kReportMessage, nullptr, "Needs port of:GUIWrapper", "GameState", 0, __FILE__, __LINE__,
                      "GameState::UnloadSubgame");
    return true;
}

void GameState::UnloadSubGameResources() {
    ReportMessage(kReportMessage, nullptr,
                  "Needs Writing:GameState::UnloadSubGameResources is trying to unload an overlay.", "GameState", 0,
                  __FILE__, __LINE__, "GameState::UnloadSubGameResources");
}

void GameState::ReportRemovedPath(int32_t line) {
    const char* text = TempFormat(
        "***Code has been called that has been cut because it was apparently unused. So if you hit this error, "
        "you'll need to refer to the original code base.  line %1d of %s",
        static_cast<int>(line), __FILE__);
    ReportMessage(kReportFatalError2, nullptr, text, "GameState", 0, __FILE__, line, "GameState::Advance");
    ExitAfterFatalError();
}

PlayGameState::PlayGameState(SubgameDescriptionBase* description, int32_t returnState)
    : m_toStart(description), m_returnState(returnState) {}

PlayGameState::~PlayGameState() { delete m_toStart; }

bool PlayGameState::RequestExit() {
    if (AppState* app = AppState::Get()) {
        app->SetWait(0);
        app->RequestState(m_returnState);
    }
    return true;
}

void PlayGameState::Advance(float dt) {
    // The held description is handed over only while the current kind is 0. Clearing m_toStart
    // first keeps the destructor from deleting a description now owned by the base.
    if (m_toStart && GetCurrentKind() == 0) {
        SubgameDescriptionBase* d = m_toStart;
        m_toStart = nullptr;
        RequestTransition(kPlayKind, d, 0.5f);  // a refused request deletes it
    }
    // The base stepping runs in the same frame, so an accepted request is acted on at once.
    GameState::Advance(dt);
}
