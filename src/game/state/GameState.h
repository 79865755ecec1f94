// The game state machine: loads, runs and unloads one subgame at a time. A
// phase machine stepped once per frame: pause the audio, load the
// subgame's overlay, create the subgame, let it settle for six frames,
// initialise it, fade in, run, fade out on request, shut it down. A
// transition to another game kind is requested, then completed once the
// phase allows it. Exactly one exists at a time (GameState::Get()).
#pragma once
#include <cstdint>

#include "game/flow/ScreenFader.h"

class SubGame;
class SubgameDescriptionBase;

class GameState {
public:
    static constexpr int32_t kNone = -1;
    static constexpr int32_t kLoadingScreenKind = 21;
    static constexpr int32_t kPlayKind = 20;
    static constexpr uint32_t kOverlaySlot = 3;
    static constexpr int32_t kSettleFrames = 6;
    static constexpr uint32_t kCameraTableSize = 8;
    static constexpr const char* kReadyTimer = "OnSubGameReady";

    enum Phase : int32_t {
        kStart = 0, kLoadResources = 1, kUnused = 2, kCreate = 3, kSettle = 4, kEnterStart = 5, kStartSubgame = 6,
        kFadingIn = 7, kRunning = 8, kFadingOut = 9, kUnloaded = 10, kStopping = 11, kEnterRemoved = 12,
        kRemoved = 13,
    };

    // Phase 9 with an immediate fade-out, and a pending transition to kind 0.
    GameState();
    // Unloads the subgame (see UnloadSubgame), deletes both descriptions.
    virtual ~GameState();
    GameState(const GameState&) = delete;
    GameState& operator=(const GameState&) = delete;

    static GameState* Get();

    // Leaves the game (the play state returns to its application state).
    virtual bool RequestExit() = 0;
    // Phases 7 and 8 fade out and stop (phase 11); 9 and 10 refuse; others
    // accept with no change.
    virtual bool StopGame();
    virtual bool IsFading() const { return m_fader.GetState() != 0; }
    virtual void ResetFader() { m_fader.Clear(); }
    // Drops the pending transition and its description.
    virtual bool ClearTransition();
    virtual bool IsLoadingScreen() const { return m_current == kLoadingScreenKind; }
    // The game manager's answer.
    virtual bool IsActive() const;
    virtual void Advance(float dt);
    virtual bool IsPhase11() const { return m_phase == kStopping; }
    virtual bool IsPhase12() const { return m_phase == kEnterRemoved; }
    virtual bool IsIdle() const { return m_pending == 0; }
    virtual bool IsMenuKind() const { return m_current == 16 || m_current == 7; }
    virtual bool IsGameKind() const;
    virtual bool BeginKind(int32_t kind);
    // Kind -1 unloads only when a subgame exists, kind 0 never, any other
    // kind always. True when the unload did not run or succeeded.
    virtual bool UnloadSubgame(int32_t kind);

    // Refused (the description deleted) while a transition is pending. A
    // duration of 0.0 or more fades; below 0.0 the transition does not wait.
    bool RequestTransition(int32_t kind, SubgameDescriptionBase* description, float fadeDuration);
    bool IsRunningPhase() const;
    bool IsPhase8() const { return m_phase == kRunning; }
    void StartFadeIn(float duration);
    void StartFadeOut(float duration);
    static void UnloadSubGameResources();

    int32_t GetCurrentKind() const { return m_current; }
    int32_t GetRequestedKind() const { return m_requested; }
    int32_t GetPhase() const { return m_phase; }
    bool IsTransitionPending() const { return m_pending != 0; }
    bool GetFadeFlag() const { return m_fade != 0; }
    float GetFadeDuration() const { return m_fadeDuration; }
    int32_t GetSettleCount() const { return m_settle; }
    ScreenFader& GetFader() { return m_fader; }
    const SubgameDescriptionBase* GetDescription() const { return m_description; }
    const SubgameDescriptionBase* GetPendingDescription() const { return m_pendingDescription; }

    // The subgame of the current play mode; null without one.
    static SubGame* GetSubgame();

private:
    void RunPhase();
    void CompleteTransition();
    void CreateSubgame();
    void StartSubgame();
    // The removed code path: a fatal report, then the program ends.
    [[noreturn]] void ReportRemovedPath(int32_t line);
    bool Unload();

    int32_t                 m_current = kNone;
    int32_t                 m_requested = kNone;
    int32_t                 m_phase = kNone;
    uint8_t                 m_pending = 0;
    uint8_t                 m_fade = 0;
    float                   m_fadeDuration = 0.0f;
    SubgameDescriptionBase* m_description = nullptr;
    SubgameDescriptionBase* m_pendingDescription = nullptr;
    int32_t                 m_settle = 0;
    ScreenFader             m_fader;
    [[maybe_unused]] uint32_t                m_word = 0;
};

// The game state of a play mode: starts the game kind with its description
// as soon as no game runs, and returns to its application state on exit.
class PlayGameState : public GameState {
public:
    // Takes the description.
    PlayGameState(SubgameDescriptionBase* description, int32_t returnState);
    ~PlayGameState() override;

    // Sets the application state's wait to 0 and requests the return state.
    bool RequestExit() override;
    void Advance(float dt) override;

    int32_t GetReturnState() const { return m_returnState; }
    bool HoldsDescription() const { return m_toStart != nullptr; }

private:
    SubgameDescriptionBase* m_toStart;
    int32_t                 m_returnState;
};
