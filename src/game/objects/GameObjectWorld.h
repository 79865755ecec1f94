// The game's side of the game objects: the subgame world that forwards the
// per-frame calls and destroy messages to the current game-object manager,
// and the making and releasing of that manager at start-up and shutdown.
#pragma once
#include <cstdint>

#include "game/subgame/SubgameServices.h"

class GameObjectWorld : public SubgameWorld {
public:
    void AdvanceGameObjects(float step, float dt) override;
    void PostAdvanceGameObjects() override;
    void DestroyGameObject(uint32_t handle) override;
    void Render2D(const Matrix44& transform, void* target) override;
};

namespace GameObjects {
// Makes the manager (when none exists) and installs the hook that makes the
// game's script state forget a destroyed object's boxes.
void Startup();
// Destroys every object and the manager.
void Shutdown();
}  // namespace GameObjects
