// What a subgame asks of the modules above the script host: the world of
// script objects it owns, cameras, controllers, audio levels, player
// views, the GUI renderer, glow colours, the level library and the current
// level. The game installs the implementation over those modules;
// until one is installed a null implementation answers (no world content,
// no cameras, no views, no level; the audio calls reach the game audio
// and the music stream while they exist).
#pragma once
#include <cstdint>
#include <vector>

#include "core/math/Matrix44.h"

class fResScope;
class StateSyncSource;

// The per-subgame world: game objects, scenery, water, particles and the
// replication sources.
class SubgameWorld {
public:
    virtual ~SubgameWorld() = default;
    virtual void Reset() {}
    virtual void AdvanceParticles(float) {}
    virtual void AdvanceGameObjects(float /*step*/, float /*dt*/) {}
    virtual void PostAdvanceGameObjects() {}
    virtual void AdvanceScenery(float) {}
    virtual void PostAdvanceScenery() {}
    virtual void AdvanceWaterPhase(float) {}
    // Destroys the game object of the handle.
    virtual void DestroyGameObject(uint32_t /*handle*/) {}
    // Draws the 2D game objects with the transform into the target.
    virtual void Render2D(const Matrix44& /*transform*/, void* /*target*/) {}
    virtual const std::vector<StateSyncSource*>& GetSyncSources() const { return m_noSources; }

private:
    std::vector<StateSyncSource*> m_noSources;
};

class SubgameServices {
public:
    static constexpr uint32_t kCameraCount = 8;

    virtual ~SubgameServices() = default;

    // The installed services, or the null ones.
    static SubgameServices& Get();
    // Installs the services (null: the null ones again); not owned.
    static void Install(SubgameServices* services);

    // A new world over the resource scope; the subgame owns it.
    virtual SubgameWorld* CreateWorld(fResScope*) { return new SubgameWorld; }

    // Audio: the music stream's volume, the game audio's music level and
    // its camera mode, over the game manager's objects (1.0 and nothing
    // done without them).
    virtual void SetMusicStreamLevel(float level);
    virtual float GetGameMusicLevel();
    virtual void SetGameMusicLevel(float level);
    virtual void SetGameAudioMode(uint32_t mode);

    // The camera table: null where a camera does not exist.
    virtual void* GetCamera(uint32_t /*index*/) { return nullptr; }
    virtual void SetCameraMode(uint32_t /*index*/, uint32_t /*mode*/) {}
    virtual void UpdateCamera(uint32_t /*index*/, float /*time*/) {}

    // Player views (players 1 to 4).
    // The 2D transform of the player's view; false when the player has no view record.
    virtual bool GetView2DTransform(uint32_t /*player*/, uint32_t /*viewIndex*/, Matrix44*) { return false; }
    // Offset (0, 0.5), scale 1.0, blend factor 0.0 where the player has a view record.
    virtual void ResetPlayerView(uint32_t /*player*/) {}

    // The GUI renderer.
    virtual void SetGuiTransform(const Matrix44&) {}
    virtual void GuiDrawBegin() {}
    virtual void GuiDrawEnd() {}

    virtual void SetGlowColours(uint32_t /*player*/, float, float, float, float) {}
    // Destroys the level library's level and its shared physics world.
    virtual void ShutdownLevelLibrary() {}
    // Advances the current level when one exists.
    virtual void AdvanceLevel(float) {}
    // Passes the projected-shadow settings to a shadow receiver.
    virtual void SetShadowDirection(void* /*receiver*/, const float /*direction*/[3]) {}
    virtual void SetShadowColour(void* /*receiver*/, uint32_t /*colour*/, float /*fadeScale*/) {}
};
