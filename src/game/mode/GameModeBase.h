// A game mode: what the game manager runs for the current application
// state (the boot mode, the logo mode or a play mode). The base answers as a
// mode that takes no overlay and is not active.
#pragma once
#include <cstdint>

#include "game/flow/ScreenFader.h"

class ControllerDeviceState;

class GameModeBase {
public:
    GameModeBase() : m_fader(0) {}
    virtual ~GameModeBase() = default;
    GameModeBase(const GameModeBase&) = delete;
    GameModeBase& operator=(const GameModeBase&) = delete;

    virtual void Advance(float dt) = 0;
    // Before the world of a view is drawn.
    virtual void PreRenderWorld(int32_t /*view*/, void* /*shadowReceiver*/) {}
    // The input of one player for this frame.
    virtual void HandleInput(uint32_t player, ControllerDeviceState* record) = 0;
    // True when the mode keeps advancing while an overlay is open.
    virtual bool RunsUnderOverlay() const { return false; }
    virtual bool AllowsOverlay() const { return false; }
    virtual void OnOverlay(bool /*opened*/) {}
    virtual bool IsActive() const { return false; }
    // The packed colour the screen fades to.
    virtual uint32_t GetFadeColour() const { return 0xFF000000u; }
    virtual uint32_t GetControlContext() const { return 2; }
    // Refills the mode's fader for this frame.
    virtual void UpdateFade() { m_fader.Clear(); }

    // The mode's fader; null for a mode without one.
    virtual ScreenFader* GetFader() { return &m_fader; }

protected:
    ScreenFader m_fader;
};
