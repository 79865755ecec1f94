/*
 * Holds the installed service pointer; Get falls back to a function-local null service when none
 * is installed, and the free lookup forwards to whichever answers.
 */
#include "audio/GameAudioService.h"

#include "audio/null/NullGameAudioService.h"

namespace {

GameAudioService* g_service = nullptr;

}  // namespace

GameAudioService& GameAudioService::Get() {
    if (g_service) return *g_service;
    static NullGameAudioService nullService;
    return nullService;
}

void GameAudioService::Install(GameAudioService* service) { g_service = service; }

const SoundEffectDesc* FindSoundEffectDesc(const fString& name) {
    return GameAudioService::Get().FindSoundEffectDesc(name);
}
