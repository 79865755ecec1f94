// What the layers below the game see of the running subgame: the script
// context that is running, the player of a context, the split-screen mode
// and player count, each player's controller record, the cancel hold-off
// flag, the per-player camera slave records, the level's world transform,
// and the setters of the subgame's post-effect overrides, lighting and
// projected shadow that the scripts call. The running subgame installs itself while it exists; without
// one there is no view.
#pragma once
#include <cstdint>

#include "core/math/Matrix34.h"
#include "core/math/Vector4.h"
#include "render/f3d/f3dColour.h"

class ControllerDeviceState;
struct BloomOverride;
struct DOFOverride;
struct FogOverride;
struct WaterFogOverride;

// A player's camera pose that the scripts write and a slaved camera copies.
struct CameraSlaveRecord {
    Vector4  position = {0.0f, 0.0f, 0.0f, 0.0f};
    Matrix34 orientation = Matrix34::Identity();
};

// The level's placement in the world: translation and rotation rows.
struct SubgameWorldTransform {
    Vector4  translation = {0.0f, 0.0f, 0.0f, 0.0f};
    Matrix34 rotation = Matrix34::Identity();
};

class SubgameView {
public:
    static constexpr int32_t kFirstPlayerContext = 1;
    static constexpr int32_t kLastPlayerContext = 4;

    // The installed view; null when no subgame runs.
    static SubgameView* Get();
    // Installs a view (null withdraws it); not owned.
    static void Install(SubgameView* view);

    // 0 server, 1 to 4 players, 5 to 8 machine-local.
    virtual int32_t GetRunningContext() const = 0;
    // Makes a context the running one (the game-object passes run each
    // object in its owner's context); a view that cannot do so ignores it.
    virtual void SetRunningContext(int32_t /*context*/) {}
    // The player index of a context: context - 1 from 1 on; for 0 the
    // player of the first present player context.
    virtual int32_t GetPlayerIndexOfContext(int32_t context) const = 0;
    // The running context's player; machine-local contexts map to the
    // first present player.
    virtual int32_t GetCurrentPlayerIndex() const = 0;
    virtual int32_t GetSplitMode() const = 0;
    virtual int32_t GetPlayerCount() const = 0;
    // The split-screen cell index of a context: the ordinal of its player
    // among the present players, counted from the local one (the view the
    // player is drawn in); the server and the machine-local contexts take
    // the local player's. A view that knows no present players takes
    // players 1 to 4 as present.
    virtual int32_t GetSplitIndexOfContext(int32_t context) const {
        return context >= kFirstPlayerContext && context <= kLastPlayerContext ? context - kFirstPlayerContext : 0;
    }
    // The record last stored for player number 1..4; null before the first
    // control-input step and outside 1..4.
    virtual ControllerDeviceState* GetPlayerRecord(int32_t playerNumber) const = 0;
    virtual bool IsCancelHeldOff() const = 0;
    // Player 0..3; null outside.
    virtual CameraSlaveRecord* GetSlaveRecord(uint32_t player) = 0;
    virtual SubgameWorldTransform* GetWorldTransform() = 0;

    // The post-effect overrides, each an enabled flag and a record. A view
    // that keeps no overrides or lighting ignores these setters.
    virtual void SetBloomOverride(bool /*enabled*/, const BloomOverride& /*values*/) {}
    virtual void SetFogOverride(bool /*enabled*/, const FogOverride& /*values*/) {}
    virtual void SetWaterFogOverride(bool /*enabled*/, const WaterFogOverride& /*values*/) {}
    virtual void SetDOFOverride(bool /*enabled*/, const DOFOverride& /*values*/) {}
    // The lighting: its type (1 to 4) and light n's (0 to 3) direction and
    // three colours.
    static constexpr uint32_t kLightCount = 4;
    virtual void SetLightingType(uint32_t /*type*/) {}
    virtual void SetLightDirection(uint32_t /*light*/, const float* /*direction*/) {}
    virtual void SetLightColours(uint32_t /*light*/, const f3dColour* /*colours*/) {}
    // The projected shadow: flag and direction (null: the view's default
    // direction), fade distance scale and packed colour.
    virtual void SetProjectedShadowDir(bool /*set*/, const float* /*direction*/) {}
    virtual void SetProjectedShadowFadeScale(float /*scale*/) {}
    virtual void SetProjectedShadowColour(f3dColour /*colour*/) {}

    // The split-screen mode the scripts set, the local player number of the
    // start description (0 from a view without one), and the world and
    // script time factors. A view that keeps none ignores the setters.
    virtual void SetSplitMode(int32_t /*mode*/) {}
    virtual int32_t GetLocalPlayerNumber() const { return 0; }
    virtual void SetTimeFactors(float /*world*/, float /*script*/) {}

    // The record of the running player: a player context's stored record;
    // null without a view, from another context or before one was stored.
    static ControllerDeviceState* GetRunningPlayerRecord();

protected:
    ~SubgameView() = default;
};
