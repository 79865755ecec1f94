/*
 * Keeps the installed GameFlowServices behind a pointer that never becomes null. It starts at a
 * default instance whose virtuals do nothing, and Install with null returns to it. It also wraps
 * pausing and stopping the game sounds.
 */
#include "game/manager/GameFlowServices.h"

#include "audio/game/GameAudio.h"
#include "audio/game/MusicStream.h"

namespace {

GameFlowServices  g_nullServices;
GameFlowServices* g_services = &g_nullServices;

}  // namespace

GameFlowServices& GameFlowServices::Get() { return *g_services; }

void GameFlowServices::Install(GameFlowServices* services) { g_services = services ? services : &g_nullServices; }

void PauseGameSounds(bool paused) {
    if (MusicStream* music = MusicStream::Get()) music->SetPaused(paused, 1, 0.0f);
    if (GameAudio* audio = GameAudio::Get()) audio->SetPauseAll(paused);
}

void StopAllGameSounds() {
    if (GameAudio* audio = GameAudio::Get()) audio->StopAllSounds();
}
