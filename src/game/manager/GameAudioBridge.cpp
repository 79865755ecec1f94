/*
 * Answers the game audio's per-frame queries from the game's singletons: the current subgame, the
 * per-player camera manager and 2D camera, the screen-fade controller and the magic-number table.
 * Each query falls back to player 0, false or fade level 0 when its source is missing.
 */
#include "game/manager/GameAudioBridge.h"

#include "game/flow/ScreenFadeController.h"
#include "game/res/MagicNumbers.h"
#include "game/subgame/SubGame.h"
#include "gui/camera/Camera2D.h"
#include "gui/camera/CameraManager.h"

GameAudioBridge& GameAudioBridge::Instance() {
    // Function-local static, so one bridge serves the program; the game manager installs it as the
    // audio host.
    static GameAudioBridge bridge;
    return bridge;
}

int32_t GameAudioBridge::GetLocalPlayerIndex() {
    const SubGame* subgame = SubGame::GetCurrent();
    // Zero-based, as the camera tables count players.
    return subgame ? subgame->GetPlayerIndex(0) : 0;
}

bool GameAudioBridge::GetCamera3D(int32_t player, GameAudioCamera3D* out) {
    const CameraManager* camera = GetCameraManager(player);
    if (!camera || !out) return false;
    out->position = camera->position;
    // Rows 0, 1 and 2 of the camera orientation are taken as right, up and front.
    out->right = camera->orientation.row[0];
    out->up = camera->orientation.row[1];
    out->front = camera->orientation.row[2];
    return true;
}

bool GameAudioBridge::GetCamera2DPosition(int32_t player, float* x, float* y) {
    const Camera2D* camera = Camera2D::Get(player);
    if (!camera || !x || !y) return false;
    *x = camera->position.x;
    *y = camera->position.y;
    return true;
}

float GameAudioBridge::GetMovieVolumeMultiplier() { return GetMagicNumber("Audio_MovieVolumeMultiplier"); }

float GameAudioBridge::GetScreenFadeLevel() {
    const ScreenFadeController* fades = ScreenFadeController::Get();
    return fades ? fades->GetSlot(0).level : 0.0f;
}
