/*
 * Holds the process-wide services pointer. Until Install sets one, a default SubgameServices
 * answers. It also implements the base audio calls over the game audio and music stream objects.
 * Each call does nothing, or reports 1.0, when its object is absent.
 */
#include "game/subgame/SubgameServices.h"

#include "audio/game/GameAudio.h"
#include "audio/game/MusicStream.h"

namespace {
SubgameServices g_nullServices;
SubgameServices* g_services = nullptr;
}  // namespace

SubgameServices& SubgameServices::Get() { return g_services ? *g_services : g_nullServices; }

void SubgameServices::Install(SubgameServices* services) { g_services = services; }

void SubgameServices::SetMusicStreamLevel(float level) {
    if (MusicStream* music = MusicStream::Get()) music->volume = level;
}

float SubgameServices::GetGameMusicLevel() {
    const GameAudio* audio = GameAudio::Get();
    return audio ? audio->musicLevel.level : 1.0f;
}

void SubgameServices::SetGameMusicLevel(float level) {
    if (GameAudio* audio = GameAudio::Get()) audio->musicLevel.level = level;
}

void SubgameServices::SetGameAudioMode(uint32_t mode) {
    if (GameAudio* audio = GameAudio::Get()) audio->cameraMode = static_cast<int32_t>(mode);
}
