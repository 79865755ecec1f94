// What the game audio controller reads from the game layers above it each
// frame: the running subgame's local player, that player's 3D and 2D
// cameras, the level of the first screen-fade channel and the game's
// multiplier of the movies' volume. The game installs its implementation;
// until then the null one answers (player 0, no cameras, no fade, movies at
// the music's level).
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"

// A 3D camera as the listener takes it: its world position and its three
// rotation rows.
struct GameAudioCamera3D {
    Vector4 position;
    Vector4 right{1, 0, 0};
    Vector4 up{0, 1, 0};
    Vector4 front{0, 0, 1};
};

class GameAudioHost {
public:
    // The installed host, else the null one; never null.
    static GameAudioHost& Get();
    // Installs a host (null withdraws it); not owned.
    static void Install(GameAudioHost* host);

    // The running subgame's local player index; 0 without a subgame.
    virtual int32_t GetLocalPlayerIndex() = 0;
    // The player's 3D camera into out; false when the player has none.
    virtual bool GetCamera3D(int32_t player, GameAudioCamera3D* out) = 0;
    // The player's 2D camera position into x and y; false when it has none.
    virtual bool GetCamera2DPosition(int32_t player, float* x, float* y) = 0;
    // The current level of the first screen-fade channel (0 no fade, 1 full).
    virtual float GetScreenFadeLevel() = 0;
    // What the movies' sound level is multiplied by, on top of the music's.
    virtual float GetMovieVolumeMultiplier() = 0;

protected:
    ~GameAudioHost() = default;
};

class NullGameAudioHost final : public GameAudioHost {
public:
    int32_t GetLocalPlayerIndex() override { return 0; }
    bool    GetCamera3D(int32_t, GameAudioCamera3D*) override { return false; }
    bool    GetCamera2DPosition(int32_t, float*, float*) override { return false; }
    float   GetScreenFadeLevel() override { return 0.0f; }
    float   GetMovieVolumeMultiplier() override { return 1.0f; }
};
