// The game's side of the game objects and the world set: the subgame world
// that owns the subgame's LuaWorld (scenery, water, particles) and forwards
// the per-frame calls and destroy messages to it and to the current
// game-object manager, and the making and releasing of that manager at
// start-up and shutdown.
#pragma once
#include <cstdint>

#include "game/subgame/SubgameServices.h"
#include "lualib/world/LuaWorld.h"

class f3dDevice;

// The game's replication objects are reported through GetSyncSources and
// owned elsewhere: the world has nothing of them to release.
class GameWorldSyncOwner : public WorldStateSyncOwner {
public:
    void ReleaseAll() override {}
};

class GameObjectWorld : public SubgameWorld {
public:
    // Builds the world set on the device and its particle system.
    explicit GameObjectWorld(f3dDevice* device);
    // Deletes the world set.
    ~GameObjectWorld() override;
    GameObjectWorld(const GameObjectWorld&) = delete;
    GameObjectWorld& operator=(const GameObjectWorld&) = delete;

    void Reset() override;
    void AdvanceParticles(float step) override;
    void AdvanceScenery(float step) override;
    void PostAdvanceScenery() override;
    void AdvanceWaterPhase(float step) override;
    void AdvanceGameObjects(float step, float dt) override;
    void PostAdvanceGameObjects() override;
    void DestroyGameObject(uint32_t handle) override;
    void Render2D(const Matrix44& transform, void* target) override;

    LuaWorld* GetWorld() const { return m_world; }

private:
    GameWorldSyncOwner m_sync;
    LuaWorld* m_world = nullptr;
};

namespace GameObjects {
// Makes the manager (when none exists), installs the hook that makes the
// game's script state forget a destroyed object's boxes and the scenery's
// animation system.
void Startup();
// Destroys every object and the manager; removes the scenery's animation
// system.
void Shutdown();
}  // namespace GameObjects
