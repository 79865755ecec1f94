// A subgame: one running instance of the game's scripts. SubGame is the
// base with mostly empty defaults; LuaSubgame is the one kind the program
// makes. Exactly one exists at a time, reached through SubGame::GetCurrent.
#pragma once
#include <cstdint>

#include "core/math/Matrix34.h"
#include "core/math/Vector4.h"
#include "core/str/fString.h"
#include "game/flow/ScreenFader.h"
#include "game/post/PostEffectOverrides.h"

class ControllerDeviceState;

// A start transform: three axis rows and a position.
struct SubgameStartTransform {
    Matrix34 axes = Matrix34::Identity();
    Vector4  position = {0.0f, 0.0f, 0.0f, 0.0f};
};

class SubGame {
public:
    static constexpr uint32_t kPlayerCount = 4;

    // Becomes the current subgame.
    SubGame();
    // Clears the current subgame (when it is this one).
    virtual ~SubGame();
    SubGame(const SubGame&) = delete;
    SubGame& operator=(const SubGame&) = delete;

    static SubGame* GetCurrent();

    virtual fString GetName() const { return fString(); }
    // Seconds since the profile timer started; restart starts it again.
    virtual float GetProfileTime(bool restart);

    // n - 1 for n > 0; for 0 the zero-based index of the local player.
    virtual int32_t GetPlayerIndex(int32_t n) const;
    // The local player (the first active one at or above 1) stepped n more
    // times through the active-player mask; -1 when the mask runs out.
    virtual int32_t GetPlayerForView(int32_t view) const;
    // The steps through the active players from the local one to p.
    virtual int32_t GetViewForPlayer(int32_t player) const;

    virtual void Init() {}
    virtual void Advance(float) {}
    virtual void PreRenderWorld(int32_t /*view*/, void* /*shadowReceiver*/) {}
    virtual void RenderWorldPostEffect(int32_t /*view*/) {}
    virtual void Render2D(int32_t /*view*/, void* /*target*/) {}
    virtual void RenderGui(int32_t /*view*/) {}
    virtual void RenderFullScreenGui() {}
    // The record of controller slot 0..3 for this frame.
    virtual void HandleControlInput(uint32_t /*slot*/, ControllerDeviceState* /*record*/) {}
    virtual bool Shutdown() { return true; }

    // Override getters: the enabled flag; the stored record is copied out
    // when it is set.
    virtual bool GetBloomOverride(BloomOverride*) { return false; }
    virtual bool GetPostEffectBlock(float* /*109 values*/) { return false; }
    virtual bool GetFogOverride(FogOverride*) { return false; }
    virtual bool GetWaterFogOverride(WaterFogOverride*) { return false; }
    virtual bool GetDOFOverride(DOFOverride*) { return false; }
    virtual bool GetRenderStyle(fString*) { return false; }
    // Bit 25 of the description's flags word.
    virtual bool HasFeature() const { return false; }
    // Sets the cancel hold-off flag: the Cancel button reads as up to the
    // scripts until controller slot 0 releases it.
    virtual void HoldCancel() {}
    virtual uint16_t GetControlContext() const { return 0; }
    virtual void ResetDisplay() {}

    bool IsAlive() const { return m_alive != 0; }
    bool GetKeep() const { return m_keep != 0; }
    void SetKeep(bool keep) { m_keep = keep ? 1 : 0; }
    uint32_t GetDirty() const { return m_dirty; }
    void SetDirty(uint32_t dirty) { m_dirty = dirty; }
    uint32_t GetActivePlayerMask() const { return m_activePlayers; }
    void SetActivePlayerMask(uint32_t mask) { m_activePlayers = mask; }
    ScreenFader& GetFader(uint32_t player) { return *m_faders[player]; }
    const SubgameStartTransform& GetStartTransform(uint32_t player) const { return m_start[player]; }

protected:
    // The first active player at or above 1; 0 when there is none.
    int32_t GetLocalPlayer() const;

    uint8_t               m_alive = 1;
    uint8_t               m_keep = 0;
    uint8_t               m_flag = 0;
    uint32_t              m_dirty = 1;
    uint32_t              m_activePlayers = 0x3;
    uint32_t              m_field7 = 7;
    uint32_t              m_field0 = 0;
    ScreenFader*          m_faders[kPlayerCount] = {};
    SubgameStartTransform m_start[kPlayerCount];
    uint64_t              m_timerStart = 0;
};
