// The game manager: the game's top-level object below the application. It
// owns the game data record, the options, the keyboard tracker, the game
// resources, the screen fades, the script environment, the application
// state machine, the current game mode and the overlay holder, and steps
// them once per frame. One instance (GameManager::Get()).
#pragma once
#include <cstdint>

#include "audio/game/GameAudio.h"
#include "audio/game/MusicStream.h"
#include "game/flow/ScreenFader.h"
#include "game/manager/GameFlowServices.h"

class AppState;
class FadeRenderer;
class GameDataRecord;
class GameLuaEnvironment;
class GameModeBase;
class GameResources;
class KeyboardTracker;
class ModeHolder;
class Options;
class ScreenFadeController;
class fResScopeSet;

class GameManager {
public:
    enum OverlayKind : int32_t { kNoOverlay = 0, kModeHolder = 1, kTransient = 2 };
    static constexpr int32_t kAnyPlayer = -1;
    static constexpr float kDefaultFadeIn = 1.0f;

    // The application passes 1/30 and 0.125; nothing uses them.
    GameManager(float a, float b);
    ~GameManager();
    GameManager(const GameManager&) = delete;
    GameManager& operator=(const GameManager&) = delete;

    static GameManager* Get();

    void Advance(float dt);

    // The frame time stamp in microseconds; 0 without a game manager.
    static uint64_t GetFrameCounter();
    // Shuts a GUI system an earlier call made, applies the graphical
    // quality, makes the GUI system, hands the save names over and starts
    // the save-file search.
    static void LoadGameDescription();

    // -1 is accepted and ignored. Any other kind asks the mode whether it
    // allows an overlay first (a refusal answers false); 0 closes the
    // overlay, 5 only stores the kind, 1 and 2 open a holder.
    bool SetOverlay(int32_t kind);
    // Each makes its mode when none is set (true), else answers false.
    bool StartBootMode();
    bool StartPlayMode(int32_t returnState);
    bool StartLogoMode(int32_t kind, const char* imageName, float displayTime, bool skipFlag, float time1,
                       float time2, const char* overlayName, bool loadDescription);
    bool RemoveMode();
    // True without a mode, else the mode's answer.
    bool IsActive() const;
    fResScopeSet* GetGameResourceScope() const;

    int32_t GetOverlayKind() const { return m_overlayKind; }
    ModeHolder* GetModeHolder() const { return m_holder; }
    GameModeBase* GetMode() const { return m_mode; }
    AppState* GetAppState() const { return m_appState; }
    KeyboardTracker* GetKeyboard() const { return m_keyboard; }
    GameAudio& GetAudio() { return m_audio; }
    MusicStream& GetMusic() { return m_music; }
    ScreenFader& GetFader() { return *m_fader; }
    int32_t GetOverlayPlayer() const { return m_overlayPlayer; }
    void SetOverlayPlayer(int32_t player) { m_overlayPlayer = player; }
    uint64_t GetFrameStamp() const { return m_frameStamp; }

    // Takes a mode as the current one (tests and start-up); false when one
    // is set (the given mode is then deleted).
    bool SetMode(GameModeBase* mode);

private:
    void UpdateControllers(float dt);
    void UpdateScreenFade();
    void DeleteHolder();

    int32_t               m_overlayKind = kNoOverlay;
    ModeHolder*           m_holder = nullptr;
    GameModeBase*         m_mode = nullptr;
    GameLuaEnvironment*   m_script = nullptr;
    GameResources*        m_resources = nullptr;
    GameDataRecord*       m_data = nullptr;
    GameAudio             m_audio;
    MusicStream           m_music;
    Options*              m_options = nullptr;
    KeyboardTracker*      m_keyboard = nullptr;
    FadeRenderer*         m_fadeRenderer = nullptr;
    ScreenFadeController* m_fadeController = nullptr;
    ScreenFader*          m_fader = nullptr;
    uint64_t              m_frameStamp = 0;
    AppState*             m_appState = nullptr;
    int32_t               m_overlayPlayer = kAnyPlayer;
};
