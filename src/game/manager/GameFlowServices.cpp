#include "game/manager/GameFlowServices.h"

#include "audio/game/GameAudio.h"
#include "game/manager/GameManager.h"

namespace {

GameFlowServices  g_nullServices;
GameFlowServices* g_services = &g_nullServices;

}  // namespace

GameFlowServices& GameFlowServices::Get() { return *g_services; }

void GameFlowServices::Install(GameFlowServices* services) { g_services = services ? services : &g_nullServices; }

void MusicStream::SetPaused(bool paused, bool immediate, float fadeTime) {
    if (paused) {
        if (m_pauses++ == 0) GameFlowServices::Get().SetMusicPaused(true, immediate, fadeTime);
    } else if (m_pauses > 0 && --m_pauses == 0) {
        GameFlowServices::Get().SetMusicPaused(false, immediate, fadeTime);
    }
}

MusicStream* MusicStream::Get() {
    GameManager* m = GameManager::Get();
    return m ? &m->GetMusic() : nullptr;
}

void PauseGameSounds(bool paused) {
    if (MusicStream* music = MusicStream::Get()) music->SetPaused(paused, true, 0.0f);
    if (GameAudio* audio = GameAudio::Get()) audio->SetPauseAll(paused);
}

void StopAllGameSounds() {
    if (GameAudio* audio = GameAudio::Get()) audio->StopAllSounds();
}
