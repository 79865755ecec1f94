// The play game mode: owns the game state machine and, through it, the
// subgame; keeps a camera per player and advances the subgame in the
// running phases only. One exists at a time (PlayGameModeBase::GetCurrent).
#pragma once
#include <cstdint>

#include "game/mode/GameModeBase.h"
#include "game/post/PostEffectOverrides.h"

class GameState;
class SubGame;

class PlayGameModeBase : public GameModeBase {
public:
    static constexpr uint32_t kPlayerCount = 4;

    // Takes the game state; places the four player cameras.
    explicit PlayGameModeBase(GameState* state);
    // Deletes the game state (which unloads the subgame), then a subgame
    // that refused to shut down, and the cameras.
    ~PlayGameModeBase() override;

    static PlayGameModeBase* GetCurrent();
    // Set whenever a play mode advanced its subgame.
    static bool WasSubgameAdvanced();
    static void ClearSubgameAdvanced();

    void Advance(float dt) override;
    void PreRenderWorld(int32_t view, void* shadowReceiver) override;
    // The subgame's other render entry points, forwarded as PreRenderWorld
    // is: only while the subgame runs. Views are numbered from 0 through
    // the present players (SubGame::GetPlayerForView); GetViewCount is the
    // number of views with a player 1 to 4, 0 when no subgame runs.
    int32_t GetViewCount() const;
    void RenderWorldPostEffect(int32_t view);
    void Render2D(int32_t view, void* target);
    void RenderGui(int32_t view);
    void RenderFullScreenGui();
    void HandleInput(uint32_t player, ControllerDeviceState* record) override;
    bool RunsUnderOverlay() const override;
    bool AllowsOverlay() const override;
    void OnOverlay(bool opened) override;
    uint32_t GetControlContext() const override;
    void UpdateFade() override;

    // Fill the caller's record, the subgame's values over the defaults.
    FogOverride& GetFogOverride(FogOverride& out);
    BloomOverride& GetBloomOverride(BloomOverride& out);
    DOFOverride& GetDOFOverride(DOFOverride& out);

    GameState* GetGameState() const { return m_state; }
    SubGame* GetSubgame() const { return m_subgame; }
    void SetSubgame(SubGame* subgame) { m_subgame = subgame; }
    float GetPlayerFadeLevel(uint32_t player) const { return m_fadeLevels[player]; }
    const ScreenFader& GetPlayerFader(uint32_t player) const { return m_playerFaders[player]; }

private:
    bool SubgameRuns() const;

    GameState*  m_state;
    SubGame*    m_subgame = nullptr;
    float       m_fadeLevels[kPlayerCount] = {-1.0f, -1.0f, -1.0f, -1.0f};
    ScreenFader m_playerFaders[kPlayerCount] = {ScreenFader(1), ScreenFader(2), ScreenFader(3), ScreenFader(4)};
    uint8_t     m_severalLocalPlayers = 0;
    uint8_t     m_lastDofEnabled = 0;
    uint32_t    m_serviceMode = 0;
    bool        m_serviceMade = false;
};

class PlayGameMode : public PlayGameModeBase {
public:
    // A play game state over a new subgame description, returning to the
    // application state (5 or 7).
    explicit PlayGameMode(int32_t returnState);
    bool IsActive() const override { return true; }
};
