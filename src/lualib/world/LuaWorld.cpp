#include "lualib/world/LuaWorld.h"

#include "core/res/fGameResourceScope.h"
#include "core/res/fResScopeSet.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/trails/LuaTextureTrail3D.h"

namespace {

LuaWorld* g_currentLuaWorld = nullptr;

// Makes a manager when none exists; answers it (null when one existed).
LuaGameObjectManager* WorldMakeManagerIfNone() {
    return LuaGameObjectManager::GetCurrent() ? nullptr : new LuaGameObjectManager;
}

}  // namespace

LuaWorld::OwnedManager::~OwnedManager() {
    if (!manager) return;
    LuaTextureTrail3D::ReleaseAll(manager);
    manager->DestroyAll();
    delete manager;
}

LuaWorld::LuaWorld(f3dDevice* device, WorldStateSyncOwner* stateSync)
    : owned_{WorldMakeManagerIfNone()},
      manager_(LuaGameObjectManager::GetCurrent()),
      stateSync_(stateSync),
      scenery_(GetGameResourceScope(), kSceneryInitialSlots),
      volumes_(device),
      water_(device) {
    g_currentLuaWorld = this;
}

// The members go in reverse order: water, volume, scenery, particles, then
// the owned manager.
LuaWorld::~LuaWorld() {
    if (g_currentLuaWorld == this) g_currentLuaWorld = nullptr;
}

LuaWorld* LuaWorld::GetCurrent() { return g_currentLuaWorld; }

void LuaWorld::CreateParticleSystem() { particles_.CreateManager(); }

void LuaWorld::Reset() {
    // The 3D trails a finished subgame held go back to their pool, so that
    // they are neither drawn on nor lost to the next one.
    if (!owned_.manager && manager_) {
        LuaTextureTrail3D::ReleaseAll(manager_);
        manager_->DestroyAll();
    }
    if (stateSync_) stateSync_->ReleaseAll();
    particles_.Clear();
}
