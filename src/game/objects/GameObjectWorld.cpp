/*
 * Wraps one LuaWorld built over this object's sync member and forwards the per-frame steps to its
 * particles, scenery and water bodies. Game-object steps go to whichever LuaGameObjectManager is
 * current and do nothing without one. GameObjects::Startup installs the game's scenery animation,
 * model and light systems and the hooks that forget script boxes of freed objects. Shutdown
 * uninstalls each system only if it is still the one installed, then destroys every object and the
 * manager.
 */
#include "game/objects/GameObjectWorld.h"

#include "game/objects/GameSceneryAnim.h"
#include "game/objects/GameSceneryModels.h"
#include "game/script/GameLuaEnvironment.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/physics/LuaPhyHandles.h"

namespace {

// With no game script environment or no Lua state, the forget is skipped.
void ForgetBoxes(LuaGameObject* object) {
    GameLuaEnvironment* environment = GameLuaEnvironment::Get();
    if (lua_State* L = environment ? environment->GetState() : nullptr) LuaClass<LuaGameObject>::Forget(L, object);
}

// A freed physics handle's box in the game's script state.
void ForgetPhyHandleBoxes(void* handle) {
    GameLuaEnvironment* environment = GameLuaEnvironment::Get();
    if (lua_State* L = environment ? environment->GetState() : nullptr) luabind::ForgetObject(L, handle);
}

}  // namespace

// The world gets m_sync by address. It is deleted in the destructor body, before m_sync itself is
// destroyed.
GameObjectWorld::GameObjectWorld(f3dDevice* device) : m_world(new LuaWorld(device, &m_sync)) {
    m_world->CreateParticleSystem();
}

GameObjectWorld::~GameObjectWorld() { delete m_world; }

void GameObjectWorld::Reset() { m_world->Reset(); }
void GameObjectWorld::AdvanceParticles(float step) { m_world->GetParticles().Advance(step); }
void GameObjectWorld::AdvanceScenery(float step) { m_world->GetScenery().Advance(step); }
void GameObjectWorld::PostAdvanceScenery() { m_world->GetScenery().RequestPoses(); }
void GameObjectWorld::AdvanceWaterPhase(float step) { m_world->GetWaterBodies().AdvancePhase(step); }

void GameObjectWorld::AdvanceGameObjects(float step, float dt) {
    if (LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent()) manager->AdvanceAll(step, dt);
}

void GameObjectWorld::PostAdvanceGameObjects() {
    if (LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent()) manager->PostAdvanceAll();
}

void GameObjectWorld::DestroyGameObject(uint32_t handle) {
    if (LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent())
        if (LuaGameObject* object = manager->Find(handle)) manager->Destroy(object);
}

void GameObjectWorld::Render2D(const Matrix44& transform, void*) {
    if (LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent()) manager->Render2D(&transform, 0);
}

void GameObjects::Startup() {
    LuaGameObjectManager::SetForgetHook(&ForgetBoxes);
    LuaPhyHandles::SetForgetHook(&ForgetPhyHandleBoxes);
    SceneryAnimSystem::Install(&GameSceneryAnimSystem::Instance());
    SceneryModelSystem::Install(&GameSceneryModelSystem::Instance());
    SceneLights::Install(&GameSceneLights::Instance());
    // The new manager is not stored here; Shutdown reaches it only through
    // LuaGameObjectManager::GetCurrent.
    if (!LuaGameObjectManager::GetCurrent()) new LuaGameObjectManager;
}

void GameObjects::Shutdown() {
    // Each system is uninstalled only while the installed one is still the game's instance, so any
    // other installation stays in place.
    if (&SceneryAnimSystem::Get() == &GameSceneryAnimSystem::Instance()) SceneryAnimSystem::Install(nullptr);
    if (&SceneryModelSystem::Get() == &GameSceneryModelSystem::Instance()) SceneryModelSystem::Install(nullptr);
    if (SceneLights::Get() == &GameSceneLights::Instance()) SceneLights::Install(nullptr);
    if (LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent()) {
        manager->DestroyAll();
        delete manager;
    }
}
