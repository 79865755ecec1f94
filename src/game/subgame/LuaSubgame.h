// The subgame of the game's scripts: nine script context slots (0 server,
// 1 to 4 players, 5 to 8 machine-local; only 0, 1 and 5 are made), the world
// of script objects, the post-effect override store, lighting and shadow
// settings, and the per-frame order in which control passes to the scripts.
// Every call into a context sets the current context index first.
#pragma once
#include <cstdint>

#include "game/subgame/SubGame.h"
#include "game/subgame/SubgameDescription.h"
#include "game/subgame/SubgameServices.h"
#include "game/sync/StateSync.h"
#include "gui/control/ControllerAxisPair.h"
#include "gui/subgame/SubgameView.h"
#include "lualib/world/ProfileTimer.h"

class NameRegistry;
class SubgameScriptContext;

// The overrides a subgame's scripts set, each behind its enabled flag.
struct PostEffectOverrideStore {
    static constexpr uint32_t kBlockWords = 109;

    PostEffectOverrideStore();

    bool             bloomEnabled = false;
    BloomOverride    bloom;
    bool             fogEnabled = false;
    FogOverride      fog;
    bool             waterFogEnabled = true;
    WaterFogOverride waterFog;
    bool             dofEnabled = false;
    DOFOverride      dof;
    bool             styleEnabled = false;
    fString          style;
    bool             blockEnabled = false;
    float            block[kBlockWords] = {};
};

// While it exists the subgame is the installed subgame view.
class LuaSubgame : public SubGame, public StateSyncOwner, public SubgameView {
public:
    static constexpr uint32_t kContextCount = 9;
    static constexpr uint32_t kFirstMachineLocal = 5;
    static constexpr uint32_t kLastContext = 8;
    static constexpr uint32_t kFeatureBit = 25;
    static constexpr float kShadowDirection[3] = {-1.0f, -1.0f, -1.0f};

    explicit LuaSubgame(const SubgameDescription& description);
    ~LuaSubgame() override;

    // The current subgame as a LuaSubgame; null when there is none.
    static LuaSubgame* GetCurrent();

    // The timer's elapsed time in seconds; restart resets and starts it.
    float GetProfileTime(bool restart) override;
    void Init() override;
    void Advance(float dt) override;
    void PreRenderWorld(int32_t view, void* shadowReceiver) override;
    void RenderWorldPostEffect(int32_t view) override;
    void Render2D(int32_t view, void* target) override;
    void RenderGui(int32_t view) override;
    void RenderFullScreenGui() override;
    // Stores the record for player slot + 1; slot 0 with Cancel up clears
    // the cancel hold-off flag; the left stick and the D-pad go to the axis
    // pairs; then the player's script callback runs.
    void HandleControlInput(uint32_t slot, ControllerDeviceState* record) override;
    bool Shutdown() override;

    bool GetBloomOverride(BloomOverride* out) override;
    bool GetPostEffectBlock(float* out) override;
    bool GetFogOverride(FogOverride* out) override;
    bool GetWaterFogOverride(WaterFogOverride* out) override;
    bool GetDOFOverride(DOFOverride* out) override;
    bool GetRenderStyle(fString* out) override;
    bool HasFeature() const override { return (m_description.flags >> kFeatureBit) & 1u; }
    void HoldCancel() override { m_cancelHeldOff = 1; }
    uint16_t GetControlContext() const override { return m_description.controlContext; }
    void ResetDisplay() override;

    // Frees a block the replication service hands back.
    void FreeBlock(StateSyncBlock* block) override { StateSyncBlock::Free(block); }

    void SetBloomOverride(bool enabled, const BloomOverride& values) override;
    void SetFogOverride(bool enabled, const FogOverride& values) override;
    void SetWaterFogOverride(bool enabled, const WaterFogOverride& values) override;
    void SetDOFOverride(bool enabled, const DOFOverride& values) override;
    // Without a direction the direction becomes (-1, -1, -1).
    void SetProjectedShadowDir(bool set, const float* direction) override;
    void SetProjectedShadowFadeScale(float scale) override { m_shadowFadeScale = scale; }
    void SetProjectedShadowColour(f3dColour colour) override { m_shadowColour = colour; }
    // Light n's settings; a light outside 0 to 3 changes nothing.
    void SetLightingType(uint32_t type) override { m_lightingMode = type; }
    void SetLightDirection(uint32_t light, const float* direction) override;
    void SetLightColours(uint32_t light, const f3dColour* colours) override;
    // The camera of the running context's player.
    void* GetCurrentPlayerCamera() const;

    // Replication: a created object's payload is released; a destroyed
    // object's game object is destroyed in the world.
    virtual void CreateObject(uint32_t id, uint32_t value, uint8_t flag, StateSyncRef* payload);
    virtual void DestroyObject(uint32_t id);

    int32_t GetCurrentContextIndex() const { return m_currentContext; }
    void SetCurrentContextIndex(int32_t index) { m_currentContext = index; }
    // The context of the slot; null for an empty slot or an index outside 0 to 8.
    SubgameScriptContext* GetContext(int32_t index) const;
    const fString& GetModuleSearchList() const { return m_moduleList; }
    SubgameWorld* GetWorld() const { return m_world; }
    NameRegistry* GetNameRegistry() const { return m_registry; }
    ProfileTimer& GetProfileTimer() { return m_timer; }
    StateSyncManager& GetSyncManager() { return m_sync; }
    const PostEffectOverrideStore& GetOverrides() const { return *m_overrides; }
    float GetCountdown() const { return m_countdown; }
    void SetCountdown(float seconds) { m_countdown = seconds; }
    void SetTimeFactors(float world, float script) override {
        m_worldTimeFactor = world;
        m_scriptTimeFactor = script;
    }
    // The subgame view.
    int32_t GetRunningContext() const override { return GetCurrentContextIndex(); }
    void SetRunningContext(int32_t context) override { SetCurrentContextIndex(context); }
    int32_t GetPlayerIndexOfContext(int32_t context) const override { return GetPlayerIndex(context); }
    int32_t GetCurrentPlayerIndex() const override;
    int32_t GetSplitMode() const override { return m_splitMode; }
    // The view of the context's player (GetViewForPlayer): context 1 to 4
    // its own player, any other context the local player. Render2D draws
    // each view with the split index of the view's context, so the 2D pass
    // and the script libraries give a player the same cell.
    int32_t GetSplitIndexOfContext(int32_t context) const override;
    void SetSplitMode(int32_t mode) override { m_splitMode = mode; }
    int32_t GetLocalPlayerNumber() const override { return GetLocalPlayer(); }
    int32_t GetPlayerCount() const override { return m_playerCount; }
    ControllerDeviceState* GetPlayerRecord(int32_t playerNumber) const override;
    bool IsCancelHeldOff() const override { return m_cancelHeldOff != 0; }
    CameraSlaveRecord* GetSlaveRecord(uint32_t player) override {
        return player < kPlayerCount ? &m_slaves[player] : nullptr;
    }
    SubgameWorldTransform* GetWorldTransform() override { return &m_worldTransform; }
    // The two axis pairs (0 the stick's x, 1 its y), one slot per controller.
    static constexpr uint32_t kAxisPairCount = 2;
    const ControllerAxisPair& GetAxisPair(uint32_t pair) const { return m_axisPairs[pair]; }
    uint32_t GetLightingMode() const { return m_lightingMode; }
    const float* GetLightDirection(uint32_t light) const { return m_lightDirections[light & 3]; }
    // Colour table k (0 to 2) of light n.
    f3dColour GetLightColour(uint32_t table, uint32_t light) const { return m_lightColours[table % 3][light & 3]; }
    const float* GetProjectedShadowDirection() const { return m_shadowDirection; }
    bool IsProjectedShadowDirectionSet() const { return m_shadowDirectionSet != 0; }
    float GetProjectedShadowFadeScale() const { return m_shadowFadeScale; }
    f3dColour GetProjectedShadowColour() const { return m_shadowColour; }
    const fString& GetExitCommand() const { return m_exitCommand; }

    // Builds the module search list from a module list: packed modules
    // ("#" + resource path) become "@" + name when that module resource is
    // loaded, else root + path; other entries root + entry + ".lua". The
    // root is the resource root folder followed by "..\Resource\".
    static fString BuildModuleSearchList(const fString& moduleList);

private:
    void LoadScript();
    // The context of player p: p up to 4, 5 for 5, 8 above.
    static int32_t ContextOfPlayer(int32_t player);

    SubgameDescription       m_description;
    fString                  m_moduleList;
    SubgameScriptContext*    m_contexts[kContextCount] = {};
    int32_t                  m_currentContext = 0;
    SubgameWorld*            m_world = nullptr;
    NameRegistry*            m_registry = nullptr;
    ProfileTimer             m_timer;
    ControllerDeviceState*   m_devices[kPlayerCount] = {};  // players 1 to 4
    ControllerAxisPair       m_axisPairs[kAxisPairCount];
    [[maybe_unused]] uint8_t                  m_filterAxes = 0;
    [[maybe_unused]] uint8_t                  m_filterButtons = 0;
    [[maybe_unused]] uint32_t                 m_inputWord = 0;
    StateSyncManager         m_sync;
    PostEffectOverrideStore* m_overrides = nullptr;
    uint32_t                 m_lightingMode = 1;
    float                    m_lightDirections[kLightCount][3] = {};
    f3dColour                m_lightColours[3][kLightCount] = {};  // first, second and third colour of each light
    float                    m_shadowDirection[3] = {-1.0f, -1.0f, -1.0f};
    uint8_t                  m_shadowDirectionSet = 0;
    float                    m_shadowFadeScale = 1.0f;
    f3dColour                m_shadowColour;
    fString                  m_exitCommand;
    float                    m_countdown = 0.0f;
    [[maybe_unused]] float                    m_colours[2][4] = {{1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    uint8_t                  m_cancelHeldOff = 0;
    int32_t                  m_splitMode = 0;
    int32_t                  m_playerCount = 1;
    CameraSlaveRecord        m_slaves[kPlayerCount];
    SubgameWorldTransform    m_worldTransform;
    float                    m_worldTimeFactor = 1.0f;
    float                    m_scriptTimeFactor = 1.0f;
    uint8_t                  m_runFlags[2] = {};
    uint32_t                 m_runWords[2] = {};
    uint32_t                 m_trailingWords[2] = {};
};

// Makes a LuaSubgame over the description (the description's creation operation).
SubGame* CreateLuaSubgame(const SubgameDescription& description);
