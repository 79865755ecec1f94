/*
 * Runs a play session. The mode owns a game state and a subgame, and advances the state every
 * frame. It advances the subgame, and forwards rendering to it, only while SubgameRuns finds a
 * current kind other than 0 and kNone in the running phase. A file-level pointer tracks the newest
 * play mode, and a flag records that some subgame was advanced until ClearSubgameAdvanced is
 * called.
 */
#include "game/mode/PlayGameMode.h"

#include "game/manager/GameFlowServices.h"
#include "game/state/GameState.h"
#include "game/state/SubgameSetup.h"
#include "game/subgame/SubGame.h"

namespace {

// Each constructor sets this, and only that same mode's destructor clears it, so destroying an
// older mode leaves a newer one current.
PlayGameModeBase* g_currentPlayMode = nullptr;
bool              g_subgameAdvanced = false;
const float       kOrigin[3] = {0.0f, 0.0f, 0.0f};

}  // namespace

PlayGameModeBase::PlayGameModeBase(GameState* state) : m_state(state) {
    g_currentPlayMode = this;
    // The game data record keeps no start positions yet: every camera starts
    // at the origin.
    for (uint32_t p = 0; p < kPlayerCount; ++p) GameFlowServices::Get().CreatePlayerCamera(p, kOrigin);
}

PlayGameModeBase::~PlayGameModeBase() {
    delete m_state;
    m_state = nullptr;
    // A subgame whose shutdown refused is still ours: nothing outlives the mode.
    delete m_subgame;
    m_subgame = nullptr;
    for (uint32_t p = 0; p < kPlayerCount; ++p) GameFlowServices::Get().DestroyPlayerCamera(p);
    if (g_currentPlayMode == this) g_currentPlayMode = nullptr;
}

PlayGameModeBase* PlayGameModeBase::GetCurrent() { return g_currentPlayMode; }
bool PlayGameModeBase::WasSubgameAdvanced() { return g_subgameAdvanced; }
void PlayGameModeBase::ClearSubgameAdvanced() { g_subgameAdvanced = false; }

bool PlayGameModeBase::SubgameRuns() const {
    if (!m_state || !m_subgame) return false;
    const int32_t kind = m_state->GetCurrentKind();
    return kind != 0 && kind != GameState::kNone && m_state->IsRunningPhase();
}

void PlayGameModeBase::Advance(float dt) {
    // The per-frame service keeps only bit 4 of its mode word and does nothing.
    if (!m_serviceMade) {
        m_serviceMade = true;
        // Runs on the first Advance only; a word of 0x13 becomes 0x10.
        m_serviceMode &= 0x10u;
    }
    if (m_state) m_state->Advance(dt);
    if (SubgameRuns()) {
        g_subgameAdvanced = true;
        // The flag stays set until ClearSubgameAdvanced, whatever mode runs later.
        m_subgame->Advance(dt);
    }
    // Without a pending-exit query on the subgame, the cameras always update.
    GameFlowServices::Get().ClearCurrentCamera();
    for (uint32_t p = 0; p < kPlayerCount; ++p) GameFlowServices::Get().UpdatePlayerCamera(p, dt);
}

void PlayGameModeBase::PreRenderWorld(int32_t view, void* shadowReceiver) {
    if (SubgameRuns()) m_subgame->PreRenderWorld(view, shadowReceiver);
}

int32_t PlayGameModeBase::GetViewCount() const {
    if (!SubgameRuns()) return 0;
    int32_t views = 0;
    // Counts views from 0 until the subgame names a player outside 1 to 4. Players 1, 2, then 0
    // for view 2 give 2 views.
    for (;;) {
        const int32_t player = m_subgame->GetPlayerForView(views);
        if (player < 1 || player > (int32_t)kPlayerCount) return views;
        ++views;
    }
}

void PlayGameModeBase::RenderWorldPostEffect(int32_t view) {
    if (SubgameRuns()) m_subgame->RenderWorldPostEffect(view);
}

void PlayGameModeBase::Render2D(int32_t view, void* target) {
    if (SubgameRuns()) m_subgame->Render2D(view, target);
}

void PlayGameModeBase::RenderGui(int32_t view) {
    if (SubgameRuns()) m_subgame->RenderGui(view);
}

void PlayGameModeBase::RenderFullScreenGui() {
    if (SubgameRuns()) m_subgame->RenderFullScreenGui();
}

void PlayGameModeBase::HandleInput(uint32_t player, ControllerDeviceState* record) {
    GameFlowServices::Get().PlayerCameraInput(player, record);
    // Cameras take every player's input. The subgame gets it only with a kind other than 0 and
    // kNone and the state in phase 8, without the running-phase test the other forwards use.
    if (m_state && m_subgame && record) {
        const int32_t kind = m_state->GetCurrentKind();
        if (kind != 0 && kind != GameState::kNone && m_state->IsPhase8())
            m_subgame->HandleControlInput(player, record);
    }
}

bool PlayGameModeBase::RunsUnderOverlay() const { return false; }

// An overlay is refused while there is no state or its current kind is 0.
bool PlayGameModeBase::AllowsOverlay() const { return m_state && m_state->GetCurrentKind() != 0; }

void PlayGameModeBase::OnOverlay(bool opened) {
    PauseGameSounds(opened);
    // The subgame has no pause operation of its own yet.
}

uint32_t PlayGameModeBase::GetControlContext() const {
    // Outside phase 8, or without a subgame, the UI control context is used.
    if (m_subgame && m_state && m_state->IsPhase8()) return m_subgame->GetControlContext();
    return GameFlowServices::kUiControlContext;
}

void PlayGameModeBase::UpdateFade() {
    m_fader.Clear();
    if (m_state) m_fader.Merge(m_state->GetFader());
    if (!m_subgame) return;
    // Faders in state 0 are skipped, so a player's last active fade stays in m_playerFaders after
    // the subgame's fader returns to state 0.
    for (uint32_t p = 0; p < kPlayerCount; ++p) {
        const ScreenFader& f = m_subgame->GetFader(p);
        if (f.GetState() == 0) continue;
        // The mode's player fade starts from the stored level; the fader
        // keeps its own current level.
        m_playerFaders[p] = f;
    }
}

FogOverride& PlayGameModeBase::GetFogOverride(FogOverride& out) {
    // The subgame's values replace the default only when its query answers true; fog defaults to
    // false, bloom to true.
    out = FogOverride(false);
    if (m_subgame) {
        FogOverride values(false);
        if (m_subgame->GetFogOverride(&values)) out = values;
    }
    return out;
}

BloomOverride& PlayGameModeBase::GetBloomOverride(BloomOverride& out) {
    out = BloomOverride(true);
    if (m_subgame) {
        BloomOverride values(true);
        if (m_subgame->GetBloomOverride(&values)) out = values;
    }
    return out;
}

DOFOverride& PlayGameModeBase::GetDOFOverride(DOFOverride& out) {
    out = DOFOverride(true);
    out.changed = 0;
    if (!m_subgame) return out;
    DOFOverride values = out;
    const uint8_t enabled = m_subgame->GetDOFOverride(&values) ? 1 : 0;
    if (enabled) out = values;
    // Set only on the frame where the subgame's answer flips. Starting from 0, the answers true,
    // true, false give changed 1, 0, 1.
    if (enabled != m_lastDofEnabled) out.changed = 1;
    m_lastDofEnabled = enabled;
    return out;
}

PlayGameMode::PlayGameMode(int32_t returnState)
    : PlayGameModeBase(new PlayGameState(new SetupSubgameDescription(), returnState)) {}
