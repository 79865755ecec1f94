/*
 * Runs a script-driven subgame. The constructor sets audio, lighting and camera state, builds the
 * module search list, creates the world and script contexts 0, 1 and 5, and calls each context's
 * startup hooks. Init, Advance, Shutdown and the render methods then forward to the contexts in a
 * fixed order. Before each call into a context, m_currentContext is set to its index, and
 * GetCurrentPlayerIndex, GetCurrentPlayerCamera and Render2D read it back. Contexts 1 to 4 are
 * players, 0 is the server role, and indices from kFirstMachineLocal up are machine-local.
 */
#include "game/subgame/LuaSubgame.h"

#include <new>
#include <string>
#include <vector>

#include "core/debug/fReport.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "game/res/GameResources.h"
#include "game/res/MagicNumbers.h"
#include "game/subgame/SubgameScriptContext.h"
#include "gui/display/DisplayInfo.h"
#include "input/ControllerDeviceState.h"
#include "luabind/NameRegistry.h"
#include "lualib/physics.h"
#include "script/LuaModule.h"

namespace {

constexpr const char* kMusicLevelName = "Audio_MinigameMusicLevel";

void ReportNeedsPorting(const char* function) {
    ReportMessage(kReportMessage, nullptr, "Needs Porting:", "LuaSubgame", 0, __FILE__, __LINE__, function);
}

bool IsLuaModuleLoaded(const std::string& name) {
    // Without a registered LuaModule resource type, no module counts as loaded.
    if (!LuaModule::GetResType()) return false;
    GameResources* res = GameResources::Get();
    // Looks the name up in the game resources' scope, or in no scope when there are no game
    // resources. The module counts as loaded when the reference resolves.
    fResRef<LuaModule> ref(name.c_str(), res ? static_cast<fResScope*>(res->GetScope()) : nullptr, true);
    return ref.Get() != nullptr;
}

}  // namespace

PostEffectOverrideStore::PostEffectOverrideStore() {
    bloom.Set(0.45f, 0.2f, 2.0f, 0.0f, 1.0f, nullptr, 3, 4, 4, 1.0f, 1.75f, 0.8f, 0.0f, 0.9f, 0.0f, 1.0f, 0.05f,
              0.9f, 0.2f);
    waterFog.Set(0, 231, 255, f3dColour::FromRGBA(0.059f, 0.117f, 0.117f, 1.0f));
}

LuaSubgame::LuaSubgame(const SubgameDescription& description) : m_description(description) {
    SubgameServices& services = SubgameServices::Get();
    // Per-subgame state, audio levels and lighting.
    m_currentContext = 0;
    // With nothrow, a failed allocation leaves m_overrides null. Every override getter and setter
    // checks for that and then does nothing or reports no override.
    m_overrides = new (std::nothrow) PostEffectOverrideStore;
    m_shadowColour = f3dColour::FromRGBA(0.2f, 0.2f, 0.2f, 0.2f);
    m_exitCommand = "PM_ExitGame";
    services.SetMusicStreamLevel(1.0f);
    // Scales the game music level by a tuned factor. The destructor divides by the same factor to
    // undo it.
    services.SetGameMusicLevel(services.GetGameMusicLevel() * GetMagicNumber(kMusicLevelName));
    m_lightingMode = 4;
    m_lightDirections[0][0] = -0.00251286f;
    m_lightDirections[0][1] = -0.530806f;
    m_lightDirections[0][2] = 0.84749f;
    m_lightColours[0][0] = f3dColour::FromRGB(0.495f, 0.495f, 0.495f);
    m_lightColours[1][0] = f3dColour::FromRGB(0.42f, 0.395f, 0.38f);
    m_lightColours[2][0] = f3dColour::FromRGB(0.175f, 0.175f, 0.175f);
    // The registry and the running clock of this subgame; both are the
    // current ones while it lives.
    m_registry = new NameRegistry();
    m_timer.Reset();
    ProfileTimer::SetCurrent(&m_timer);
    m_dirty = 1;

    // Start transforms of the four players.
    for (SubgameStartTransform& t : m_start) {
        // Every player's start transform is the same: the description's position with w 0, and its
        // 3x3 orientation split into three rows.
        t.position = {description.startPosition[0], description.startPosition[1], description.startPosition[2], 0.0f};
        for (int r = 0; r < 3; ++r)
            t.axes.row[r] = {description.startOrientation[3 * r], description.startOrientation[3 * r + 1],
                             description.startOrientation[3 * r + 2], 0.0f};
    }
    m_worldTransform.translation = m_start[0].position;
    m_worldTransform.rotation = m_start[0].axes;
    for (CameraSlaveRecord& slave : m_slaves) {
        slave.position = m_start[0].position;
        slave.orientation = m_start[0].axes;
    }
    for (ControllerAxisPair& pair : m_axisPairs) pair.Init(true);
    SubgameView::Install(this);
    // With the slave records set and the view installed, every camera starts
    // the level at the start pose in slave mode.
    for (uint32_t i = 0; i < SubgameServices::kCameraCount; ++i) {
        // Empty camera slots are skipped.
        if (!services.GetCamera(i)) continue;
        services.SetCameraMode(i, 1);
        services.UpdateCamera(i, 0.0f);
    }
    // The module list must be built before the contexts below are created from it.
    LoadScript();

    // Sets bits 0 and 1 and clears bits 2 to 4, leaving higher bits alone. Starting from 0, the
    // mask becomes 3.
    for (uint32_t i = 0; i <= 4; ++i) {
        if (i <= 1) m_activePlayers |= 1u << i;
        else m_activePlayers &= ~(1u << i);
    }
    m_timer.Start();
    GameResources* res = GameResources::Get();
    m_world = services.CreateWorld(res ? static_cast<fResScope*>(res->GetScope()) : nullptr);
    // Falls back to a plain SubgameWorld when the services make none, so Advance and Render2D can
    // use m_world without a null check.
    if (!m_world) m_world = new SubgameWorld;
    m_world->AdvanceParticles(0.0f);

    // Only contexts 0, 1 and 5 are created. Each index is registered with the state sync first and
    // made current while its context is constructed.
    for (int32_t index : {0, 1, 5}) {
        m_sync.Register((uint32_t)index);
        m_currentContext = index;
        m_contexts[index] = new SubgameScriptContext(m_moduleList.CStr(), m_world);
    }

    // Startup order is machine-local contexts, then server context 0, then players 1 to 4. Each
    // context gets GameStartup before its role-specific startup.
    for (int32_t i = kFirstMachineLocal; i <= (int32_t)kLastContext; ++i) {
        if (!m_contexts[i]) continue;
        m_currentContext = i;
        m_contexts[i]->GameStartup();
        m_currentContext = i;
        m_contexts[i]->MachineLocalStartup();
    }
    if (m_contexts[0]) {
        m_currentContext = 0;
        m_contexts[0]->GameStartup();
        m_currentContext = 0;
        m_contexts[0]->ServerStartup();
    }
    for (int32_t p = 1; p <= 4; ++p) {
        if (!m_contexts[p]) continue;
        m_currentContext = p;
        m_contexts[p]->GameStartup();
        m_currentContext = p;
        m_contexts[p]->PlayerStartup(p);
    }
    m_trailingWords[0] = m_trailingWords[1] = 0;
}

LuaSubgame::~LuaSubgame() {
    SubgameServices& services = SubgameServices::Get();
    // The level library is shut down before the world and the contexts are destroyed.
    services.ShutdownLevelLibrary();
    // Context 5 is current while the world is reset and deleted.
    m_currentContext = 5;
    if (m_world) {
        m_world->Reset();
        delete m_world;
        m_world = nullptr;
    }
    // Each context is made current just before it is deleted, in index order.
    for (int32_t i = 0; i < (int32_t)kContextCount; ++i) {
        m_currentContext = i;
        delete m_contexts[i];
        m_contexts[i] = nullptr;
    }
    // The body and joint handles its scripts never gave back go with them.
    physics::FreeScriptHandles();
    delete m_registry;
    m_registry = nullptr;
    // Clears the global profile timer only if it still points at this subgame's timer.
    if (ProfileTimer::GetCurrent() == &m_timer) ProfileTimer::SetCurrent(nullptr);
    m_sync.Shutdown();
    // Players 1 to kPlayerCount get their glow colours reset to white with zero alpha, and their
    // views reset.
    for (uint32_t p = 1; p <= kPlayerCount; ++p) {
        services.SetGlowColours(p, 1.0f, 1.0f, 1.0f, 0.0f);
        services.ResetPlayerView(p);
    }
    services.SetGameAudioMode(1);
    // A level of 0 would turn the music level into infinity or NaN.
    const float level = GetMagicNumber(kMusicLevelName);
    if (level != 0.0f) services.SetGameMusicLevel(services.GetGameMusicLevel() / level);
    delete m_overrides;
    m_overrides = nullptr;
    // Uninstalls the view only if it is still this subgame.
    if (SubgameView::Get() == this) SubgameView::Install(nullptr);
}

LuaSubgame* LuaSubgame::GetCurrent() { return dynamic_cast<LuaSubgame*>(SubGame::GetCurrent()); }

float LuaSubgame::GetProfileTime(bool restart) {
    // The elapsed count is scaled by 1e-6, so a count of 2,500,000 gives 2.5 seconds.
    const float seconds = (float)m_timer.GetElapsed() * 1e-6f;
    // With restart, the timer is reset and started, so the next reading counts from this moment.
    if (restart) {
        m_timer.Reset();
        m_timer.Start();
    }
    return seconds;
}

SubgameScriptContext* LuaSubgame::GetContext(int32_t index) const {
    // An out-of-range index gives null instead of reading outside the array.
    return index >= 0 && index < (int32_t)kContextCount ? m_contexts[index] : nullptr;
}

fString LuaSubgame::BuildModuleSearchList(const fString& moduleList) {
    std::string root;
    // The root is the resource lock's root directory (empty without a lock) followed by
    // ..\Resource\.
    if (fResLock* lock = fRes::GetLock()) root = lock->GetRootDirectory().CStr();
    root += "..\\Resource\\";

    std::vector<std::string> entries;
    std::string entry;
    // Splits on ';', space and tab, and runs of separators produce no empty entries. "a; #lua/x/b"
    // yields "a" and "#lua/x/b".
    for (const char* c = moduleList.CStr(); ; ++c) {
        if (*c == ';' || *c == ' ' || *c == '\t' || *c == '\0') {
            if (!entry.empty()) entries.push_back(entry);
            entry.clear();
            if (*c == '\0') break;
        } else {
            entry += *c;
        }
    }
    std::string list;
    for (const std::string& e : entries) {
        if (!list.empty()) list += ';';
        // A plain entry becomes root + entry + ".lua", and entries are joined with ';'.
        if (e[0] != '#') {
            list += root + e + ".lua";
            continue;
        }
        // A '#' entry names a module by its last path component. If that module is already loaded,
        // the entry becomes '@' + name. Otherwise it becomes root + path without the '#' and
        // without ".lua" added. "#lua/x/b" gives "@b" when b is loaded.
        const std::string path = e.substr(1);
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        list += IsLuaModuleLoaded(name) ? "@" + name : root + path;
    }
    return fString(list.c_str());
}

void LuaSubgame::LoadScript() { m_moduleList = BuildModuleSearchList(m_description.moduleList); }

void LuaSubgame::Init() {
    GetProfileTime(false);
    // Init runs in the reverse of startup order: machine-local contexts from the highest index
    // down, then the server, then players 4 to 1. Each runs its role-specific init before
    // GameInit.
    for (int32_t i = kLastContext; i >= (int32_t)kFirstMachineLocal; --i) {
        if (!m_contexts[i]) continue;
        m_currentContext = i;
        m_contexts[i]->MachineLocalInit();
        m_currentContext = i;
        m_contexts[i]->GameInit();
    }
    if (m_contexts[0]) {
        m_currentContext = 0;
        m_contexts[0]->ServerInit();
        m_currentContext = 0;
        m_contexts[0]->GameInit();
    }
    for (int32_t p = 4; p >= 1; --p) {
        if (!m_contexts[p]) continue;
        m_currentContext = p;
        m_contexts[p]->PlayerInit(p);
        m_currentContext = p;
        m_contexts[p]->GameInit();
    }
    m_runFlags[0] = m_runFlags[1] = 0;
    m_runWords[0] = m_runWords[1] = 0;
}

void LuaSubgame::Advance(float dt) {
    SubgameServices& services = SubgameServices::Get();
    // World and script steps scale dt by separate factors. dt 0.016 with a world factor of 0.5
    // gives a world step of 0.008.
    const float worldStep = m_worldTimeFactor * dt;
    const float scriptStep = m_scriptTimeFactor * dt;
    m_timer.Stop();
    services.AdvanceLevel(worldStep);

    for (int32_t i = 0; i < (int32_t)kContextCount; ++i) {
        if (!m_contexts[i]) continue;
        m_currentContext = i;
        // Contexts that have set their remove flag are deleted here, before any script advances
        // this frame.
        if (!m_contexts[i]->GetRemoveFlag()) continue;
        delete m_contexts[i];
        m_contexts[i] = nullptr;
        m_dirty = 1;
        // A player context clears its own bit, and every context above 4 shares bit 5. Context 3
        // clears bit 3, and context 6 clears bit 5.
        m_activePlayers &= ~(1u << (i > 4 ? 5 : i));
        m_sync.Unregister((uint32_t)i);
    }

    // When the description turns worldTime off, objects, scenery and water get a zero step, but
    // AdvanceGameObjects still receives the real dt.
    const float objectStep = m_description.worldTime ? worldStep : 0.0f;
    m_world->AdvanceGameObjects(objectStep, dt);
    m_world->AdvanceScenery(objectStep);
    m_world->AdvanceWaterPhase(objectStep);
    m_world->PostAdvanceGameObjects();
    m_world->PostAdvanceScenery();

    // After the world has moved, scripts advance in the order players 1 to 4, then the server,
    // then machine-local contexts.
    for (int32_t p = 1; p <= 4; ++p) {
        if (!m_contexts[p]) continue;
        m_currentContext = p;
        m_contexts[p]->PlayerAdvance(scriptStep, p);
    }
    if (m_contexts[0]) {
        m_currentContext = 0;
        m_contexts[0]->ServerAdvance(scriptStep);
    }
    for (int32_t i = kFirstMachineLocal; i <= (int32_t)kLastContext; ++i) {
        if (!m_contexts[i]) continue;
        m_currentContext = i;
        m_contexts[i]->MachineLocalAdvance(scriptStep);
    }
    // Particles advance at twice the world rate.
    m_world->AdvanceParticles(2.0f * m_worldTimeFactor * dt);
    StateSync::TickAll(m_world->GetSyncSources());
    for (ControllerAxisPair& pair : m_axisPairs) pair.Update(dt);
    // The countdown is clamped at 0 instead of going negative.
    if (m_countdown > 0.0f) {
        m_countdown -= dt;
        if (m_countdown < 0.0f) m_countdown = 0.0f;
    }
}

// Players up to 4 map to their own context, player 5 to context 5, and anything else to context 8.
// Player 2 gives 2, and player 7 gives 8.
int32_t LuaSubgame::ContextOfPlayer(int32_t player) { return player <= 4 ? player : player == 5 ? 5 : 8; }

void LuaSubgame::PreRenderWorld(int32_t, void* shadowReceiver) {
    const int32_t player = GetLocalPlayer();
    const int32_t index = ContextOfPlayer(player);
    // The hook runs only for a positive local player whose context exists. The shadow settings
    // below apply either way.
    if (player > 0 && m_contexts[index]) {
        m_currentContext = index;
        m_contexts[index]->PreRenderWorld();
    }
    if (!shadowReceiver) return;
    SubgameServices& services = SubgameServices::Get();
    // Without a direction from SetProjectedShadowDir, no direction is sent and a report is written
    // instead. The colour is still set.
    if (m_shadowDirectionSet) services.SetShadowDirection(shadowReceiver, m_shadowDirection);
    else ReportNeedsPorting("PreRenderWorld");
    services.SetShadowColour(shadowReceiver, m_shadowColour.value, m_shadowFadeScale);
}

void LuaSubgame::RenderWorldPostEffect(int32_t view) {
    const int32_t player = GetPlayerForView(view);
    const int32_t index = ContextOfPlayer(player);
    if (player <= 0 || !m_contexts[index]) return;
    m_currentContext = index;
    m_contexts[index]->RenderWorldPostEffect(player);
}

void LuaSubgame::RenderGui(int32_t view) {
    const int32_t player = GetPlayerForView(view);
    const int32_t index = ContextOfPlayer(player);
    if (player <= 0 || !m_contexts[index]) return;
    m_currentContext = index;
    m_contexts[index]->RenderGui(player);
}

void LuaSubgame::RenderFullScreenGui() {
    const int32_t player = GetLocalPlayer();
    const int32_t index = ContextOfPlayer(player);
    if (player <= 0 || !m_contexts[index]) return;
    m_currentContext = index;
    m_contexts[index]->RenderFullScreenGui();
}

void LuaSubgame::Render2D(int32_t view, void* target) {
    SubgameServices& services = SubgameServices::Get();
    // The context is switched for the draw and restored afterwards, so the caller's current
    // context is unchanged.
    const int32_t previous = m_currentContext;
    const int32_t player = GetPlayerForView(view);
    m_currentContext = ContextOfPlayer(player);
    Matrix44 transform = Matrix44::Identity();
    const uint32_t split = (uint32_t)GetSplitIndexOfContext(m_currentContext);
    // For a real player, a failed lookup falls back to identity. For player 0 or below, identity
    // is used without a lookup.
    if (player > 0 && !services.GetView2DTransform((uint32_t)player, split, &transform))
        transform = Matrix44::Identity();
    services.SetGuiTransform(transform);
    services.GuiDrawBegin();
    m_world->Render2D(transform, target);
    services.GuiDrawEnd();
    // Identity is restored after drawing, so later GUI draws are not shifted by this view's
    // transform.
    services.SetGuiTransform(Matrix44::Identity());
    m_currentContext = previous;
}

int32_t LuaSubgame::GetSplitIndexOfContext(int32_t context) const {
    // A player context uses its own player, and any other context uses the local player. The
    // result is 0 when that player is not positive.
    const bool own = context >= SubgameView::kFirstPlayerContext && context <= SubgameView::kLastPlayerContext;
    const int32_t player = own ? context : GetLocalPlayer();
    return player > 0 ? GetViewForPlayer(player) : 0;
}

int32_t LuaSubgame::GetCurrentPlayerIndex() const {
    // Machine-local contexts report the local player's zero-based index. Player and server
    // contexts go through GetPlayerIndex.
    if (m_currentContext >= (int32_t)kFirstMachineLocal) return GetLocalPlayer() - 1;
    return GetPlayerIndex(m_currentContext);
}

ControllerDeviceState* LuaSubgame::GetPlayerRecord(int32_t playerNumber) const {
    // Player numbers are 1-based, so player 1 is m_devices[0]. Numbers out of range give null.
    return playerNumber >= 1 && playerNumber <= (int32_t)kPlayerCount ? m_devices[playerNumber - 1] : nullptr;
}

void LuaSubgame::HandleControlInput(uint32_t slot, ControllerDeviceState* record) {
    if (!record || slot >= kPlayerCount) return;
    const int32_t player = (int32_t)slot + 1;
    m_devices[slot] = record;
    // When slot 0 is not holding the cancel button, m_cancelHeldOff is cleared.
    if (slot == 0 && !record->IsHeld(kButtonCancel)) m_cancelHeldOff = 0;
    // Pair 0 the stick's x with the D-pad's right (positive) and left;
    // pair 1 its y (down positive) with the D-pad's down and up.
    const uint32_t directions[kAxisPairCount][2] = {{3, 2}, {1, 0}};
    // Each pair gets this slot's stick axis for that pair, the held state of its positive
    // direction as a bool, and its negative direction as 0 or 1.
    for (uint32_t pair = 0; pair < kAxisPairCount; ++pair)
        m_axisPairs[pair].SetSlot((int32_t)slot, record->GetStick(pair), record->IsHeld(directions[pair][0]),
                                  record->IsHeld(directions[pair][1]) ? 1 : 0);
    // The device record and the axis pairs are updated even when the player's context does not
    // exist. Only the script notification is skipped.
    if (!m_contexts[player]) return;
    m_currentContext = player;
    m_contexts[player]->HandleControlInput(player);
}

bool LuaSubgame::Shutdown() {
    bool result = true;
    // Each shutdown call comes before && result, so every context is still shut down after a
    // failure, and one false makes the whole result false. The order is players 4 to 1, then the
    // server, then machine-local contexts from the highest index down.
    for (int32_t p = 4; p >= 1; --p) {
        if (!m_contexts[p]) continue;
        m_currentContext = p;
        result = m_contexts[p]->PlayerShutdown(p) && result;
        m_currentContext = p;
        result = m_contexts[p]->GameShutdown() && result;
    }
    if (m_contexts[0]) {
        m_currentContext = 0;
        result = m_contexts[0]->ServerShutdown() && result;
        m_currentContext = 0;
        result = m_contexts[0]->GameShutdown() && result;
    }
    for (int32_t i = kLastContext; i >= (int32_t)kFirstMachineLocal; --i) {
        if (!m_contexts[i]) continue;
        m_currentContext = i;
        result = m_contexts[i]->MachineLocalShutdown() && result;
        m_currentContext = i;
        result = m_contexts[i]->GameShutdown() && result;
    }
    return result;
}

bool LuaSubgame::GetBloomOverride(BloomOverride* out) {
    if (!m_overrides || !m_overrides->bloomEnabled) return false;
    if (out) *out = m_overrides->bloom;
    return true;
}

bool LuaSubgame::GetPostEffectBlock(float* out) {
    if (!m_overrides || !m_overrides->blockEnabled) return false;
    if (out)
        for (uint32_t i = 0; i < PostEffectOverrideStore::kBlockWords; ++i) out[i] = m_overrides->block[i];
    return true;
}

bool LuaSubgame::GetFogOverride(FogOverride* out) {
    if (!m_overrides || !m_overrides->fogEnabled) return false;
    if (out) *out = m_overrides->fog;
    return true;
}

bool LuaSubgame::GetWaterFogOverride(WaterFogOverride* out) {
    if (!m_overrides || !m_overrides->waterFogEnabled) return false;
    if (out) *out = m_overrides->waterFog;
    return true;
}

bool LuaSubgame::GetDOFOverride(DOFOverride* out) {
    if (!m_overrides || !m_overrides->dofEnabled) return false;
    if (out) *out = m_overrides->dof;
    // Every successful read clears the changed field, even when out is null, so only one read sees
    // a given change.
    m_overrides->dof.changed = 0;
    return true;
}

bool LuaSubgame::GetRenderStyle(fString* out) {
    if (!m_overrides || !m_overrides->styleEnabled) return false;
    if (out) *out = m_overrides->style;
    return true;
}

void LuaSubgame::ResetDisplay() {
    if (DisplayInfo* info = GetDisplayInfo()) info->SetGuiFrameMode(0, DisplayInfo::kGuiFrameCentred);
}

void LuaSubgame::SetBloomOverride(bool enabled, const BloomOverride& values) {
    if (!m_overrides) return;
    m_overrides->bloomEnabled = enabled;
    m_overrides->bloom = values;
}

void LuaSubgame::SetFogOverride(bool enabled, const FogOverride& values) {
    if (!m_overrides) return;
    m_overrides->fogEnabled = enabled;
    m_overrides->fog = values;
}

void LuaSubgame::SetWaterFogOverride(bool enabled, const WaterFogOverride& values) {
    if (!m_overrides) return;
    m_overrides->waterFogEnabled = enabled;
    m_overrides->waterFog = values;
}

void LuaSubgame::SetDOFOverride(bool enabled, const DOFOverride& values) {
    if (!m_overrides) return;
    m_overrides->dofEnabled = enabled;
    m_overrides->dof = values;
}

void LuaSubgame::SetProjectedShadowDir(bool set, const float* direction) {
    m_shadowDirectionSet = set ? 1 : 0;
    // A null direction falls back to kShadowDirection. The set flag is stored independently of
    // which direction is used.
    for (int i = 0; i < 3; ++i) m_shadowDirection[i] = direction ? direction[i] : kShadowDirection[i];
}

void LuaSubgame::SetLightDirection(uint32_t light, const float* direction) {
    if (light >= kLightCount || !direction) return;
    for (int i = 0; i < 3; ++i) m_lightDirections[light][i] = direction[i];
}

void LuaSubgame::SetLightColours(uint32_t light, const f3dColour* colours) {
    if (light >= kLightCount || !colours) return;
    // colours[k] goes to m_lightColours[k][light], so the colour arrays are indexed first by k and
    // then by light.
    for (int k = 0; k < 3; ++k) m_lightColours[k][light] = colours[k];
}

void* LuaSubgame::GetCurrentPlayerCamera() const {
    // A player context is its own player; a machine-local one stands for
    // the local player, the player of view 0.
    const int32_t player = m_currentContext < 5 ? m_currentContext : GetPlayerForView(0);
    if (player <= 0) return nullptr;
    const int32_t camera = GetPlayerIndex(player);
    // A player whose camera index is at or beyond the camera count gets null.
    return camera < (int32_t)SubgameServices::kCameraCount ? SubgameServices::Get().GetCamera((uint32_t)camera)
                                                           : nullptr;
}

void LuaSubgame::CreateObject(uint32_t, uint32_t, uint8_t, StateSyncRef* payload) {
    // Only releases the payload's reference.
    if (payload) payload->Release();
}

void LuaSubgame::DestroyObject(uint32_t id) {
    if (m_world) m_world->DestroyGameObject(id);
}

SubGame* CreateLuaSubgame(const SubgameDescription& description) {
    // With nothrow, allocation failure returns null, which GameState::CreateSubgame handles like
    // any subgame that could not be made.
    return new (std::nothrow) LuaSubgame(description);
}
