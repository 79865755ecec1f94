// What the game audio reads of the game each frame: the running subgame's
// local player, that player's 3D camera and 2D camera, the level of the
// first screen-fade channel and the movies' volume multiplier. Installed while a game manager exists.
#pragma once
#include "audio/game/GameAudioHost.h"

class GameAudioBridge final : public GameAudioHost {
public:
    static GameAudioBridge& Instance();

    int32_t GetLocalPlayerIndex() override;
    bool    GetCamera3D(int32_t player, GameAudioCamera3D* out) override;
    bool    GetCamera2DPosition(int32_t player, float* x, float* y) override;
    float   GetScreenFadeLevel() override;
    // The magic number "Audio_MovieVolumeMultiplier".
    float   GetMovieVolumeMultiplier() override;
};
