// The world set of a running subgame: everything its scripts place in the
// world besides game objects (particles, scenery, volume and water bodies),
// the game-object manager in use and the owner of the state-replication
// objects. One world per subgame; while it exists it is the current world,
// through which the script functions reach it.
#pragma once
#include "lualib/world/LuaParticleManager.h"
#include "lualib/world/SceneryInstances.h"
#include "lualib/world/VolumeBodies.h"
#include "lualib/world/WaterBodies.h"

class f3dDevice;
class LuaGameObjectManager;

// The owner of the state-replication objects: the game implements it.
class WorldStateSyncOwner {
public:
    virtual ~WorldStateSyncOwner() = default;
    // Releases every object of both lists.
    virtual void ReleaseAll() = 0;
};

class LuaWorld {
public:
    static constexpr uint32_t kSceneryInitialSlots = 256;

    // Makes (and owns) a game-object manager when none exists, and takes
    // the current one as the manager in use; the tables are made on the
    // device, the scenery in the game's resource scope. The world becomes
    // the current one. The sync owner (may be null) is not owned.
    explicit LuaWorld(f3dDevice* device, WorldStateSyncOwner* stateSync = nullptr);
    // Water, volume, scenery and particle tables, then an owned manager
    // (its 3D trails given back and its objects destroyed first); stops
    // being the current world.
    ~LuaWorld();
    LuaWorld(const LuaWorld&) = delete;
    LuaWorld& operator=(const LuaWorld&) = delete;

    static LuaWorld* GetCurrent();

    // Makes the world's particle system.
    void CreateParticleSystem();
    // Gives a borrowed manager's 3D trails back to their pool and destroys
    // its objects, releases the replication objects and clears the
    // particles.
    void Reset();

    bool OwnsObjectManager() const { return owned_.manager != nullptr; }
    LuaGameObjectManager* GetObjectManager() const { return manager_; }
    LuaParticleManager& GetParticles() { return particles_; }
    SceneryInstances& GetScenery() { return scenery_; }
    VolumeBodies& GetVolumeBodies() { return volumes_; }
    WaterBodies& GetWaterBodies() { return water_; }

private:
    // Destroyed last: the manager this world made, its objects first.
    struct OwnedManager {
        LuaGameObjectManager* manager = nullptr;
        ~OwnedManager();
    };

    OwnedManager owned_;
    LuaGameObjectManager* manager_ = nullptr;
    WorldStateSyncOwner* stateSync_ = nullptr;
    LuaParticleManager particles_;
    SceneryInstances scenery_;
    VolumeBodies volumes_;
    WaterBodies water_;
};
